// Starts the program for a browser test: in a fresh working directory with
// its own pos.ini pointing every outbound address at a stand-in back office
// on loopback, and ends both afterwards.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startBackOffice } from "../demo/backoffice.mjs";
import { startPrivateCups } from "../demo/cups.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const programPath = process.env.QD_PROGRAM || path.join(root, "build/asan/backend/shell/qorvel-dide");

// The tests' back office takes no uploads unless a test routes `gen_inv`
// itself: a bill then stays in the store, where the test reads it.
export async function startStandIn(...args) {
  const office = await startBackOffice(...args);
  office.route("POST /api/v2/gen_inv", () => [404, { status: 0, message: "no such route" }]);
  return office;
}

const backOfficeOf = new Map(); // working directory -> its back office's address

// `ini`: more lines of its pos.ini (such as the LAN server's "Port=").
export function workDir(standInBase, ini = "") {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qd-browser-"));
  fs.writeFileSync(path.join(dir, "pos.ini"), `ep=${standInBase}/api/v2/\nls=${standInBase}\n${ini}`);
  backOfficeOf.set(dir, standInBase);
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

// The program's own folders (keys, device id) stay in the working
// directory, and its connectivity probe goes to the back office.
function programEnv(dir) {
  const env = { HOME: dir, XDG_CONFIG_HOME: path.join(dir, "config"), XDG_DATA_HOME: path.join(dir, "share") };
  const office = backOfficeOf.get(dir);
  if (office) env.QD_PROBE_URLS = `${office}/probe`;
  return env;
}

export function start(args, dir, env = {}) {
  const child = spawn(programPath, args, {
    cwd: dir,
    env: { ...process.env, ...programEnv(dir), ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(code ?? 128 + os.constants.signals[signal])));
  let stderr = "";
  child.stderr.on("data", (c) => (stderr += c));
  return { child, exited, stderr: () => stderr };
}

// The page host: resolves with its address once the program prints it.
export async function startPageHost(dir, env = {}) {
  const p = start(["--ui-host", "127.0.0.1:0", "--headless"], dir, env);
  const url = await new Promise((resolve, reject) => {
    let out = "";
    // A program that never prints its address is ended here: no one else
    // holds it, and a live child would keep the test run from ever ending.
    const timer = setTimeout(() => {
      p.child.kill("SIGKILL");
      reject(new Error("no address printed: " + p.stderr()));
    }, 120000);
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

// The addresses the page asked the headless program to open in the system
// browser, in order.
export async function openedURLs(program) {
  const url = new URL(program.url);
  const res = await fetch(`${url.origin}/__bridge/opened`, { headers: { "X-Bridge-Token": url.searchParams.get("bt") } });
  return res.json();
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

// Screenshots of the main screens go to the build folder (kept by CI).
export const screenshotDir = process.env.QD_SCREENSHOTS || path.join(path.dirname(programPath), "../../browser-screens");

// The pages open links in new tabs (the back office's web pages, a chat, a
// download): no name resolves but loopback's, so that no test reaches out.
export const chromiumFlags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
];

export const chromiumPath = process.env.QD_CHROMIUM || "/usr/bin/chromium";

// One Chromium for every case of a test file (each file runs in a process of
// its own): launched for the first that asks, closed once the last that
// asked has let it go. Each case opens pages (a context each) of its own.
let sharedBrowser = null;
let browserUsers = 0;
export function openBrowser() {
  browserUsers++;
  if (!sharedBrowser) sharedBrowser = chromium.launch({ executablePath: chromiumPath, args: chromiumFlags });
  return sharedBrowser;
}
export async function closeBrowser() {
  if (--browserUsers > 0 || !sharedBrowser) return;
  const browser = sharedBrowser;
  sharedBrowser = null;
  await (await browser.catch(() => null))?.close();
}
// The shared Chromium for the cases of a file that start their own
// programs: `ctx.browser` once the file's first case runs.
export function useBrowser() {
  const ctx = {};
  before(async () => {
    ctx.browser = await openBrowser();
  });
  after(closeBrowser);
  return ctx;
}

// The usual set-up of a browser test file: a back office, a fresh working
// directory, the page host and the file's Chromium, all ended after the
// file's tests.
// With `cups`, the program prints through a private CUPS server of its own
// (`ctx.cups`, see ../demo/cups.mjs), which has no queue until the test adds some.
// `ini`: more lines of the program's pos.ini; `env`: more of its
// environment. `backOffice` starts another back office than the tests'
// stand-in (one that keeps uploads, say). Answers the object the tests read
// them from once started.
export function usePageHost({ cups = false, ini = "", env = {}, backOffice = startStandIn } = {}) {
  const ctx = {};
  before(async () => {
    ctx.office = await backOffice();
    ctx.dir = workDir(ctx.office.base, ini);
    if (cups) ctx.cups = await startPrivateCups();
    ctx.program = await startPageHost(ctx.dir, { ...env, ...(ctx.cups ? ctx.cups.env : {}) });
    ctx.browser = await openBrowser();
  });
  after(async () => {
    if (ctx.browser) await closeBrowser();
    if (ctx.program && ctx.program.child.exitCode === null) ctx.program.child.kill("SIGKILL");
    await ctx.office?.close();
    await ctx.cups?.close();
    if (ctx.dir) fs.rmSync(ctx.dir, { recursive: true, force: true });
  });
  return ctx;
}
