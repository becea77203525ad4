// Prints how the page host bears idle connections: 200 connections that
// send nothing are opened to it (QD_IDLE_CONNECTIONS others), with the
// program held to the usual 1024 descriptors (QD_PROGRAM_NOFILE); then a
// normal page call is made and timed; the program must still be alive;
// after the host's request deadline its descriptors must be back to their
// count before the connections (they are read from /proc). Printed, not
// asserted. Run after building, with QD_PROGRAM naming the executable (a
// Release build gives the figures that matter):
//   QD_PROGRAM=$PWD/build/release/backend/shell/qorvel-dide node frontend/bench/page_host_load.mjs
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import { startPageHost, startStandIn, workDir } from "../test/program.mjs";

const IDLE = Number(process.env.QD_IDLE_CONNECTIONS || 200);
const NOFILE = Number(process.env.QD_PROGRAM_NOFILE || 1024);
const DEADLINE_MS = 15000; // the page host's request deadline

// NaN once the program is gone.
const descriptors = (pid) => (fs.existsSync(`/proc/${pid}/fd`) ? fs.readdirSync(`/proc/${pid}/fd`).length : NaN);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One page call on a connection of its own (not one kept alive from before).
function pageCall(origin, token) {
  const t = performance.now();
  const body = JSON.stringify({ id: 1, method: "GetAppVersionInfo", args: [] });
  return new Promise((resolve) => {
    const req = http.request(
      `${origin}/__bridge/call`,
      {
        method: "POST",
        agent: false,
        timeout: 30000,
        headers: { "Content-Type": "application/json", "X-Bridge-Token": token, "Content-Length": Buffer.byteLength(body) },
      },
      (res) => {
        let text = "";
        res.on("data", (c) => (text += c));
        res.on("end", () => {
          let ok = false;
          try {
            ok = res.statusCode === 200 && JSON.parse(text).ok === true;
          } catch {}
          resolve({ ms: performance.now() - t, ok, status: res.statusCode });
        });
      },
    );
    req.on("timeout", () => req.destroy(new Error("no answer in 30 s")));
    req.on("error", (e) => resolve({ ms: NaN, ok: false, error: e.message }));
    req.end(body);
  });
}

const office = await startStandIn();
const dir = workDir(office.base);
const program = await startPageHost(dir);
const url = new URL(program.url);
const origin = url.origin;
const token = url.searchParams.get("bt");
const pid = program.child.pid;
execFileSync("prlimit", ["--pid", String(pid), `--nofile=${NOFILE}:${NOFILE}`]);
const limits = fs.readFileSync(`/proc/${pid}/limits`, "utf8").match(/Max open files\s+(\d+)/)[1];

await pageCall(origin, token); // warm
await sleep(500);
const before = descriptors(pid);

const sockets = [];
let closedByHost = 0;
let busy = 0; // answered 503: past the host's cap
await Promise.all(
  Array.from({ length: IDLE }, () =>
    new Promise((resolve) => {
      const s = net.connect(Number(url.port), "127.0.0.1", resolve);
      s.on("error", resolve);
      s.on("data", (d) => {
        if (String(d).startsWith("HTTP/1.1 503")) busy++;
      });
      s.on("close", () => closedByHost++);
      sockets.push(s);
    }),
  ),
);
const opened = performance.now();
await sleep(500);
const loaded = descriptors(pid);
const call = await pageCall(origin, token);
const alive = program.child.exitCode === null && program.child.signalCode === null && fs.existsSync(`/proc/${pid}`);

while (descriptors(pid) > before && performance.now() - opened < DEADLINE_MS + 15000) await sleep(100);
const after = descriptors(pid);
const backAfter = performance.now() - opened;

console.log(
  `page host, ${IDLE} idle connections (descriptor limit ${limits}): descriptors ${before} idle, ${loaded} with them; ` +
    `${busy} answered 503; a page call ${call.ok ? "served" : `FAILED (${call.status ?? call.error})`} in ${call.ms.toFixed(1)} ms; ` +
    `program ${alive ? "alive" : "DEAD"}; ` +
    `descriptors ${after} ${(backAfter / 1000).toFixed(1)} s after they opened (deadline ${DEADLINE_MS / 1000} s), ` +
    `${closedByHost} of ${IDLE} connections closed by the host`,
);

for (const s of sockets) s.destroy();
program.child.kill("SIGTERM");
await program.exited;
await office.close();
fs.rmSync(dir, { recursive: true, force: true });
