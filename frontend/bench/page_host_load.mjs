// Prints how the page host bears idle connections: 200 connections that
// send nothing are opened to it; then a normal page call is made and timed;
// the program must still be alive; after the host's request deadline its
// descriptors must be back to their count before the connections (they are
// read from /proc). Printed, not asserted. Run after building, with
// QD_PROGRAM naming the executable (a Release build gives the figures that
// matter):
//   QD_PROGRAM=$PWD/build/release/backend/shell/qorvel-dide node frontend/bench/page_host_load.mjs
import fs from "node:fs";
import net from "node:net";
import { startPageHost, startStandIn, workDir } from "../test/program.mjs";

const IDLE = Number(process.env.QD_IDLE_CONNECTIONS || 200);
const DEADLINE_MS = 15000; // the page host's request deadline

const descriptors = (pid) => fs.readdirSync(`/proc/${pid}/fd`).length;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function pageCall(origin, token) {
  const t = performance.now();
  const r = await fetch(`${origin}/__bridge/call`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Bridge-Token": token },
    body: JSON.stringify({ id: 1, method: "GetAppVersionInfo", args: [] }),
    signal: AbortSignal.timeout(30000),
  });
  const body = await r.json();
  return { ms: performance.now() - t, ok: r.status === 200 && body.ok === true };
}

const office = await startStandIn();
const dir = workDir(office.base);
const program = await startPageHost(dir);
const url = new URL(program.url);
const origin = url.origin;
const token = url.searchParams.get("bt");
const pid = program.child.pid;
const limits = fs.readFileSync(`/proc/${pid}/limits`, "utf8").match(/Max open files\s+(\d+)/)[1];

await pageCall(origin, token); // warm
await sleep(500);
const before = descriptors(pid);

const sockets = [];
let closedByHost = 0;
await Promise.all(
  Array.from({ length: IDLE }, () =>
    new Promise((resolve) => {
      const s = net.connect(Number(url.port), "127.0.0.1", resolve);
      s.on("error", () => {});
      s.on("close", () => closedByHost++);
      sockets.push(s);
    }),
  ),
);
const opened = performance.now();
await sleep(500);
const loaded = descriptors(pid);
const call = await pageCall(origin, token).catch((e) => ({ ms: NaN, ok: false, error: e.message }));
const alive = program.child.exitCode === null;

while (descriptors(pid) > before && performance.now() - opened < DEADLINE_MS + 15000) await sleep(100);
const after = descriptors(pid);
const backAfter = performance.now() - opened;

console.log(
  `page host, ${IDLE} idle connections (descriptor limit ${limits}): descriptors ${before} idle, ${loaded} with them; ` +
    `a page call ${call.ok ? "served" : "FAILED"} in ${call.ms.toFixed(1)} ms; program ${alive ? "alive" : "DEAD"}; ` +
    `descriptors ${after} ${(backAfter / 1000).toFixed(1)} s after they opened (deadline ${DEADLINE_MS / 1000} s), ` +
    `${closedByHost} of ${IDLE} connections closed by the host`,
);

for (const s of sockets) s.destroy();
program.child.kill("SIGTERM");
await program.exited;
await office.close();
fs.rmSync(dir, { recursive: true, force: true });
