// Prints the program's start-up, memory and bridge figures, each host once:
//  - time from start to the login page shown (page host: Chromium sees the
//    login form and the version in the title; window: its page logs that it
//    is ready), in ms;
//  - resident memory at idle (the window with its web processes), in MB;
//  - the mean round trip of one small bridge call from the page (page host).
// Run after building, with QD_PROGRAM naming the executable (a Release build
// gives the figures that matter):
//   QD_PROGRAM=$PWD/build/release/backend/shell/qorvel-dide node frontend/bench/shell_figures.mjs
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import { chromium } from "playwright-core";
import { logLines, start, startPageHost, startStandIn, until, workDir } from "../test/program.mjs";

function rssMB(pid) {
  const ids = [pid];
  for (let i = 0; i < ids.length; i++) {
    const kids = `/proc/${ids[i]}/task/${ids[i]}/children`;
    if (fs.existsSync(kids)) ids.push(...fs.readFileSync(kids, "utf8").trim().split(/\s+/).filter(Boolean).map(Number));
  }
  let kb = 0;
  for (const id of ids) {
    const m = fs.existsSync(`/proc/${id}/status`) && fs.readFileSync(`/proc/${id}/status`, "utf8").match(/VmRSS:\s+(\d+)/);
    if (m) kb += Number(m[1]);
  }
  return (kb / 1024).toFixed(1);
}

const office = await startStandIn();

{
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const page = await browser.newPage();
  const dir = workDir(office.base);
  const t0 = performance.now();
  const program = await startPageHost(dir);
  await page.goto(program.url);
  // The login form is there and the version call has answered (the title).
  await page.waitForFunction(() => document.getElementById("loginForm") && document.title.startsWith("Qorvel Dide - V"));
  const shown = performance.now() - t0;
  const trip = await page.evaluate(async () => {
    for (let i = 0; i < 20; i++) await QorvelBridge.call("GetAppVersionInfo", []);
    const n = 500;
    const t = performance.now();
    for (let i = 0; i < n; i++) await QorvelBridge.call("GetAppVersionInfo", []);
    return (performance.now() - t) / n;
  });
  await new Promise((r) => setTimeout(r, 2000));
  console.log(`page host: login page shown after ${shown.toFixed(0)} ms; idle RSS ${rssMB(program.child.pid)} MB; bridge round trip ${trip.toFixed(3)} ms`);
  program.child.kill("SIGTERM");
  await program.exited;
  await browser.close();
  fs.rmSync(dir, { recursive: true, force: true });
}

if (spawnSync("sh", ["-c", "command -v Xvfb"]).status === 0) {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  const display = await new Promise((resolve) => {
    let out = "";
    xvfb.stdio[3].on("data", (c) => {
      out += c;
      if (out.includes("\n")) resolve(":" + out.trim());
    });
  });
  const dir = workDir(office.base);
  const t0 = performance.now();
  const program = start([], dir, { DISPLAY: display, NO_AT_BRIDGE: "1", GDK_BACKEND: "x11" });
  await until("the window's page", () => logLines(dir).some((l) => l.startsWith("DEBUG: page ready:")), 60000);
  const shown = performance.now() - t0;
  await new Promise((r) => setTimeout(r, 2000));
  console.log(`window: login page shown after ${shown.toFixed(0)} ms; idle RSS ${rssMB(program.child.pid)} MB (with its web processes)`);
  program.child.kill("SIGTERM");
  await program.exited;
  xvfb.kill();
  fs.rmSync(dir, { recursive: true, force: true });
}
await office.close();
