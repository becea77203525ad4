// Starts the program for a browser test: in a fresh working directory with
// its own pos.ini pointing every outbound address at a stand-in back office
// on loopback, and ends both afterwards.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const programPath = process.env.QD_PROGRAM || path.join(root, "build/test/backend/shell/qorvel-dide");

// A stand-in back office: answers the version check and records requests.
export async function startStandIn() {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      requests.push({ method: req.method, url: req.url, body });
      res.setHeader("Access-Control-Allow-Origin", "*");
      res.setHeader("Content-Type", "application/json");
      if (req.url.endsWith("/chk_app_version_neo")) res.end(JSON.stringify({ status: 1, new_ver: 0 }));
      else {
        res.statusCode = 404;
        res.end(JSON.stringify({ status: 0, message: "no such route" }));
      }
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, requests, close: () => new Promise((r) => server.close(r)) };
}

export function workDir(standInBase) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qd-browser-"));
  fs.writeFileSync(path.join(dir, "pos.ini"), `ep=${standInBase}/api/v2/\nls=${standInBase}\n`);
  return dir;
}

// The program's day log, without the date and time of each line.
export function logLines(dir) {
  const logs = path.join(dir, "logs");
  if (!fs.existsSync(logs)) return [];
  return fs
    .readdirSync(logs)
    .flatMap((f) => fs.readFileSync(path.join(logs, f), "utf8").split("\n"))
    .map((l) => l.slice(20));
}

export function start(args, dir, env = {}) {
  const child = spawn(programPath, args, { cwd: dir, env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(code ?? 128 + os.constants.signals[signal])));
  let stderr = "";
  child.stderr.on("data", (c) => (stderr += c));
  return { child, exited, stderr: () => stderr };
}

// The page host: resolves with its address once the program prints it.
export async function startPageHost(dir) {
  const p = start(["--ui-host", "127.0.0.1:0", "--headless"], dir);
  const url = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("no address printed: " + p.stderr())), 30000);
    p.child.stdout.on("data", (c) => {
      out += c;
      const m = out.match(/UI host: (http:\/\/127\.0\.0\.1:\d+\/index\.html\?bt=[0-9a-f]{32}#login)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
  });
  return { ...p, url };
}

export async function until(what, check, ms = 30000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await check();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("timed out waiting for " + what);
}
