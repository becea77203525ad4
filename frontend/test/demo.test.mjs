// The demonstration as scripts/run.sh --demo starts it (page host): its back
// office on loopback, the printed credentials that log in, and an uploaded
// invoice that the back office reports and counts.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { chromiumFlags, chromiumPath, programPath, until } from "./program.mjs";
import { indiaToday } from "../demo/backoffice.mjs";

const demoScript = fileURLToPath(new URL("../demo/demo.mjs", import.meta.url));

test("the demo logs in with the printed credentials and takes uploads", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qd-demo-"));
  fs.writeFileSync(path.join(dir, "pos.ini"), "ep=https://api.example.com/api/v2/\nPort=0\n");
  const demo = spawn("node", [demoScript, programPath, "--ui-host", "127.0.0.1:0", "--headless"], {
    cwd: dir,
    env: { ...process.env, HOME: dir },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const exited = new Promise((resolve) => demo.on("exit", (code) => resolve(code)));
  let out = "";
  demo.stdout.on("data", (c) => (out += c));
  let browser;
  try {
    const url = await until("the page host's address", () => out.match(/UI host: (\S+)/)?.[1]);
    const [, user, password] = out.match(/user name "(.+?)" and password "(.+?)"/);
    const base = out.match(/Demo back office: (http:\/\/127\.0\.0\.1:\d+) /)[1];

    // pos.ini now names the demo's back office and keeps its other lines.
    assert.equal(fs.readFileSync(path.join(dir, "pos.ini"), "utf8"), `ep=${base}/api/v2/\nls=${base}\nPort=0\n`);

    browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumFlags });
    const page = await browser.newPage();
    await page.goto(url);
    await page.fill("#username", user);
    await page.fill("#password", password);
    await page.click("#loginForm button[type=submit]");
    await page.waitForFunction(() => location.hash === "#dashboard", null, { timeout: 60000 });
    assert.equal(await page.textContent("#resto-name"), "Spice Garden");
    // The business day is today's in India, and the counter closes it:
    // "Day End" is offered.
    await page.waitForFunction(() => localStorage.getItem("userInfo"));
    const session = await page.evaluate(() => JSON.parse(localStorage.getItem("userInfo"))[0]);
    assert.deepEqual([session.oms_date, Number(session.is_day_close)], [indiaToday(), 1]);

    // An invoice uploaded as the counter sends it (the compact form as JSON
    // text) is accepted by number, printed, and counted on the Today panel.
    const compact = [{ kot: [{ x: "1~11~Lime Soda~40.00~2" }], x: "INV00007~7~2~1~2025-03-07~1~1~T1", z: "0.00~0~0~0~80.00~0.00~76.19~3.81~0.00~80.00~0.00" }];
    const sent = await fetch(`${base}/api/v2/gen_inv`, {
      method: "POST",
      body: JSON.stringify({ pid: "3", roc: 1, inv: JSON.stringify(compact) }),
    }).then((r) => r.json());
    assert.deepEqual(sent, { status: 1, message: "ok", data: [{ inv_no: "INV00007", inv_id: 1001, sync: true, error: "" }] });
    await until("the upload line", () => out.includes("Demo back office: invoice INV00007 (table T1, 80.00) uploaded, id 1001"));
    const today = await fetch(`${base}/api/v2/get_dsbd_right_pan_data`, { method: "POST" }).then((r) => r.json());
    assert.deepEqual(today.data.stats, { noi: 1, ts: "80.00", tc: "80.00", tpc: "0.00" });

    // SIGTERM reaches the program through the demo; both end.
    demo.kill("SIGTERM");
    assert.equal(await exited, 0);
  } finally {
    await browser?.close();
    if (demo.exitCode === null) demo.kill("SIGKILL");
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test("the demo's business day is the date in India, whatever the machine's zone", () => {
  for (const [utc, india] of [
    ["2025-03-07T18:29:59Z", "2025-03-07"], // 23:59:59 in India
    ["2025-03-07T18:30:00Z", "2025-03-08"], // midnight in India, still the 7th in UTC
    ["2025-12-31T20:00:00Z", "2026-01-01"],
    ["2025-03-07T00:00:00Z", "2025-03-07"],
  ]) {
    assert.equal(indiaToday(Date.parse(utc)), india, utc);
  }
});
