// The real window under Xvfb: it starts, its page calls App through the
// native message handler, and SIGTERM ends it through the normal shutdown.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { chromium } from "playwright-core";
import { chromiumFlags, chromiumPath, logLines, start, startPageHost, startStandIn, until, workDir } from "./program.mjs";

const hasXvfb = spawnSync("sh", ["-c", "command -v Xvfb"]).status === 0;

// Starts Xvfb on a free display and resolves with its number.
function startXvfb() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = new Promise((resolve, reject) => {
    let out = "";
    xvfb.stdio[3].on("data", (c) => {
      out += c;
      if (out.includes("\n")) resolve(":" + out.trim());
    });
    xvfb.on("exit", () => reject(new Error("Xvfb ended")));
  });
  return { xvfb, display };
}

test("the window shows the pages and answers them natively", { skip: !hasXvfb && "no Xvfb" }, async () => {
  const office = await startStandIn();
  const dir = workDir(office.base);
  const { xvfb, display } = startXvfb();
  let program;
  try {
    program = start([], dir, { DISPLAY: await display, NO_AT_BRIDGE: "1", GDK_BACKEND: "x11" });
    await until("the page's log line", () => logLines(dir).includes("DEBUG: page ready: version 2.0.0.0 over native"), 60000);

    // A second launch opens no window: it asks the first to come forward.
    const second = start([], dir, { DISPLAY: await display, NO_AT_BRIDGE: "1", GDK_BACKEND: "x11" });
    assert.equal(await second.exited, 0);
    await until("the raise", () =>
      logLines(dir).includes("User tried to open a second instance. Bringing existing window to front."),
    );
    program.child.kill("SIGTERM");
    assert.equal(await program.exited, 0, program.stderr());
    const lines = logLines(dir);
    const down = lines.indexOf("Application is shutting down, database connection closed.");
    assert.ok(down > 0);
    assert.ok(lines.indexOf("Event 'appShutdown' emitted with message: Application is shutting down") > down);
  } finally {
    if (program && program.child.exitCode === null) program.child.kill("SIGKILL");
    xvfb.kill();
    await office.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// The window is driven by the pointer and the keyboard (xdotool). Where to
// click is measured on the same pages in Chromium at the window's size: both
// lay out the same embedded markup, styles and fonts.
const hasXdotool = spawnSync("sh", ["-c", "command -v xdotool"]).status === 0;

async function measureLayout() {
  const office = await startStandIn();
  const dir = workDir(office.base);
  const host = await startPageHost(dir);
  const browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumFlags });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(host.url);
    const centre = async (sel) => {
      const b = await page.locator(sel).first().boundingBox();
      return [Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)];
    };
    const at = { username: await centre("#username"), password: await centre("#password") };
    await page.fill("#username", office.restaurant.user);
    await page.fill("#password", office.restaurant.password);
    await page.click("#loginForm button[type=submit]");
    await page.waitForSelector("#pendingTableBtn-1");
    at.table = await centre("#pendingTableBtn-1");
    await page.click("#pendingTableBtn-1");
    await page.waitForSelector("#menu_items .item-tile[data-item-id='11']");
    at.tile = await centre("#menu_items .item-tile[data-item-id='11']");
    await page.click("#menu_items .item-tile[data-item-id='11']");
    at.save = await centre("#main_table_header .check_save_kot");
    at.back = await centre("#kot_invoice_box .back-arrow");
    return at;
  } finally {
    await browser.close();
    host.child.kill("SIGKILL");
    await office.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const storeRows = (dir, sql) => {
  const stores = fs.readdirSync(path.join(dir, "data"), { recursive: true }).filter((f) => /\.(db|sqlite3?)$/.test(f));
  const r = spawnSync("sqlite3", ["-cmd", ".timeout 5000", path.join(dir, "data", stores[0]), sql], { encoding: "utf8" });
  return r.stdout.trim();
};

// Clicking blind, the walk misses now and then on a loaded machine: it runs
// when QD_WINDOW_WALK=1 asks for it.
const walkSkip = (!hasXvfb || !hasXdotool) ? "no Xvfb or xdotool" : process.env.QD_WINDOW_WALK !== "1" && "set QD_WINDOW_WALK=1 to run it";

test("in the window the cashier logs in and saves a KOT", { skip: walkSkip }, async () => {
  const at = await measureLayout();
  const office = await startStandIn();
  const dir = workDir(office.base);
  const { xvfb, display } = startXvfb();
  let program;
  try {
    const env = { DISPLAY: await display, NO_AT_BRIDGE: "1", GDK_BACKEND: "x11" };
    program = start([], dir, env);
    await until("the page's log line", () => logLines(dir).includes("DEBUG: page ready: version 2.0.0.0 over native"), 60000);
    const x = (...a) => spawnSync("xdotool", a, { env: { ...process.env, DISPLAY: env.DISPLAY }, encoding: "utf8" }).stdout.trim();
    const win = x("search", "--onlyvisible", "--name", "Qorvel").split("\n")[0];
    assert.ok(win, "the window");
    // Xvfb has no window manager to maximise it.
    x("windowsize", "--sync", win, "1280", "800");
    x("windowfocus", "--sync", win);
    await new Promise((r) => setTimeout(r, 1000));
    const click = ([cx, cy]) => {
      x("mousemove", "--window", win, String(cx), String(cy));
      x("click", "1");
    };
    click(at.username);
    x("type", "--delay", "20", office.restaurant.user);
    click(at.password);
    x("type", "--delay", "20", office.restaurant.password);
    x("key", "Return");
    await until("the login", () => logLines(dir).some((l) => l.startsWith("LatestLisn after login")), 60000);
    await until("the floor plan", () => office.requestsTo("/api/v2/get_pos_tables_new").length > 0);
    await until("the tables stored", () => storeRows(dir, "SELECT count(*) FROM tables") === "3", 30000);
    // The floor plan draws after the start data; nothing outside the window
    // tells when, so the walk waits and, failing, goes back to the floor plan
    // (the order screen's back arrow lies on an empty bar of the floor plan)
    // and walks again.
    const saved = () => storeRows(dir, "SELECT item_name, item_qty FROM order_items").split("\n").includes("Lime Soda|1");
    for (let attempt = 0; attempt < 3 && !saved(); attempt++) {
      if (attempt > 0) click(at.back);
      await new Promise((r) => setTimeout(r, 5000));
      click(at.table);
      await new Promise((r) => setTimeout(r, 3000));
      click(at.tile);
      await new Promise((r) => setTimeout(r, 1000));
      click(at.save);
      await until("the KOT in the store", saved, 20000).catch(() => {});
    }
    assert.equal(saved(), true, "the KOT in the store");
    assert.match(storeRows(dir, "SELECT group_concat(tab_status) FROM tables"), /2/);
    program.child.kill("SIGTERM");
    assert.equal(await program.exited, 0, program.stderr());
  } finally {
    if (program && program.child.exitCode === null) program.child.kill("SIGKILL");
    xvfb.kill();
    await office.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
