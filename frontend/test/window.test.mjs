// The real window under Xvfb: it starts, its page calls App through the
// native message handler, a cashier logs in with the keyboard, reaches the
// dashboard and opens About from the profile menu, and SIGTERM ends it
// through the normal shutdown.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import zlib from "node:zlib";
import { chromium } from "playwright-core";
import { chromiumFlags, chromiumPath, logLines, screenshotDir, start, startPageHost, startStandIn, until, workDir } from "./program.mjs";

// The sanitized program's UBSan settings, with WebKit's false reports left out.
const ubsanOptions = [process.env.UBSAN_OPTIONS, `suppressions=${fileURLToPath(new URL("webkit.ubsan.supp", import.meta.url))}`]
  .filter(Boolean)
  .join(":");

const has = (tool) => spawnSync("sh", ["-c", `command -v ${tool}`]).status === 0;
const missing = ["Xvfb", "xdotool"].filter((t) => !has(t));

// Starts Xvfb on a free display, its screen kept as an XWD file in `fbdir`,
// and resolves with the display's name.
function startXvfb(fbdir) {
  const xvfb = spawn(
    "Xvfb",
    ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-fbdir", fbdir],
    { stdio: ["ignore", "ignore", "ignore", "pipe"] },
  );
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

// The screen's pixels (RGB rows) from Xvfb's XWD file (24-bit depth, 32 bits
// a pixel, as started above).
function readScreen(fbdir) {
  const f = fs.readFileSync(path.join(fbdir, "Xvfb_screen0"));
  const word = (i) => f.readUInt32BE(i * 4);
  const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine, ncolors] = [
    word(0), word(4), word(5), word(7), word(11), word(12), word(19),
  ];
  assert.equal(bitsPerPixel, 32);
  const data = f.subarray(headerSize + ncolors * 12);
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const p = y * bytesPerLine + x * 4;
      const v = byteOrder === 0 ? data.readUInt32LE(p) : data.readUInt32BE(p);
      rgb.writeUIntBE(v & 0xffffff, (y * width + x) * 3, 3);
    }
  }
  return { width, height, rgb };
}

function savePNG({ width, height, rgb }, file) {
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, "latin1");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8); // 8 bits, RGB
  const rows = Buffer.alloc(height * (width * 3 + 1));
  for (let y = 0; y < height; y++) rgb.copy(rows, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(
    file,
    Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk("IHDR", ihdr),
      chunk("IDAT", zlib.deflateSync(rows)),
      chunk("IEND", Buffer.alloc(0)),
    ]),
  );
}

// Resolves once the screen shows more than one colour and has stayed the
// same for half a second: the view is drawn.
async function screenSettled(fbdir) {
  let last = "";
  await until(
    "the window to be drawn",
    async () => {
      const { rgb } = readScreen(fbdir);
      const hash = createHash("sha1").update(rgb).digest("hex");
      const drawn = rgb.some((b, i) => b !== rgb[i % 3]);
      const same = hash === last;
      last = hash;
      if (!(drawn && same)) await new Promise((r) => setTimeout(r, 450));
      return drawn && same;
    },
    60000,
  );
}

const screenHash = (fbdir) => createHash("sha1").update(readScreen(fbdir).rgb).digest("hex");

// Clicks `where` with `click` and resolves once what the click opened is
// drawn: the screen changed and settled. A click that went astray on a
// loaded machine leaves the screen as it was; after `ms` the walk goes on,
// and its next check tells.
async function clickAndDraw(fbdir, click, where, ms = 10000) {
  const before = screenHash(fbdir);
  click(where);
  const changed = await until("the click's view", () => screenHash(fbdir) !== before, ms).then(
    () => true,
    () => false,
  );
  if (changed) await screenSettled(fbdir);
}

test("the window shows the pages, logs a cashier in and answers natively", { skip: missing.length > 0 && `no ${missing.join(", ")}`, timeout: 300000 }, async () => {
  const at = await measureLayout();
  const office = await startStandIn();
  const dir = workDir(office.base);
  const fbdir = fs.mkdtempSync(path.join(os.tmpdir(), "qd-xvfb-"));
  const { xvfb, display } = startXvfb(fbdir);
  const env = { DISPLAY: await display, NO_AT_BRIDGE: "1", GDK_BACKEND: "x11", UBSAN_OPTIONS: ubsanOptions };
  // Each step is bounded: a window that never shows or never takes the size
  // fails the test instead of stalling it.
  const xdotool = (...args) =>
    execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: env.DISPLAY }, timeout: 30000 }).toString();
  let program;
  try {
    program = start([], dir, env);
    // A program that ends at once found another window of this user running
    // (the single-instance lock) and only raised it.
    await Promise.race([
      until("the page's log line", () => logLines(dir).includes("DEBUG: page ready: version 2.0.0.0 over native"), 60000),
      program.exited.then((code) => {
        throw new Error(`the window ended (${code}) before its page was ready: another one of this user may be running`);
      }),
    ]);

    // A second launch opens no window: it asks the first to come forward.
    const second = start([], dir, env);
    assert.equal(await second.exited, 0);
    await until("the raise", () =>
      logLines(dir).includes("User tried to open a second instance. Bringing existing window to front."),
    );

    // The login view, typed into as a cashier would. Without a window manager
    // the window is neither maximised nor focused: the test does both.
    const window = xdotool("search", "--sync", "--onlyvisible", "--name", "^Qorvel Dide").trim().split("\n")[0];
    xdotool("windowsize", "--sync", window, "1280", "800");
    xdotool("windowfocus", "--sync", window);
    await screenSettled(fbdir);
    savePNG(readScreen(fbdir), path.join(screenshotDir, "window-login.png"));
    const { user, password } = office.restaurant;
    // A click on the page's empty corner gives the page the keyboard; the
    // first Tab then reaches the user name. Each field's text is replaced, so
    // that an attempt whose keys went astray (focus not yet settled on a
    // loaded machine) can be made again.
    const typeLogin = () => {
      xdotool("windowfocus", "--sync", window);
      xdotool("mousemove", "--window", window, "--sync", "4", "4", "click", "1");
      for (const [key, text] of [["Tab", user], ["Tab", password]]) {
        xdotool("key", key, "ctrl+a");
        xdotool("type", "--delay", "30", text);
      }
      xdotool("key", "Return");
    };
    let attempts = 0;
    await until(
      "the login request",
      async () => {
        if (office.requestsTo("/api/v2/pos_login").length > 0) return true;
        if (attempts === 3) return false;
        attempts++;
        typeLogin();
        return until("the login request", () => office.requestsTo("/api/v2/pos_login").length > 0, 10000).then(
          () => true,
          () => false,
        );
      },
      60000,
    ).catch((e) => {
      savePNG(readScreen(fbdir), path.join(screenshotDir, "window-login-failed.png"));
      throw new Error(`${e.message} (window ${program.child.exitCode === null ? "running" : "ended"}): ${program.stderr().slice(-20000)}`);
    });

    // The login reaches the back office through App; the dashboard, online
    // after the login as the backend reports, then reads the day's figures
    // from the back office itself with the session's bearer token.
    assert.equal(JSON.parse(office.requestsTo("/api/v2/pos_login").at(-1).body).user_name, user);
    const figures = () => office.requestsTo("/api/v2/get_dsbd_right_pan_data").filter((q) => q.method === "POST");
    await until("the dashboard's figures", () => figures().length > 0, 60000);
    assert.equal(figures()[0].bearer, "restaurant");
    await screenSettled(fbdir);
    savePNG(readScreen(fbdir), path.join(screenshotDir, "window-dashboard.png"));

    // The profile menu and its About dialog, clicked where the same pages lie
    // in Chromium: About's update check reaches the back office. A click that
    // went astray on a loaded machine is made again after Escape.
    const click = ([cx, cy]) => {
      try {
        xdotool("mousemove", "--window", window, "--sync", String(cx), String(cy), "click", "1");
      } catch (e) {
        throw new Error(`${e.message} (window ${program.child.exitCode === null ? "running" : "ended"}): ${program.stderr().slice(-20000)}`);
      }
    };
    const versionChecks = () => office.requestsTo("/api/v2/chk_app_version_neo").length;
    let checked = false;
    for (let attempt = 0; attempt < 3 && !checked; attempt++) {
      const before = versionChecks();
      await clickAndDraw(fbdir, click, at.profile, 5000);
      await clickAndDraw(fbdir, click, at.about, 5000);
      click(at.checkUpdates);
      checked = await until("About's update check", () => versionChecks() > before, 4000).then(
        () => true,
        () => false,
      );
      if (!checked) xdotool("key", "Escape");
    }
    assert.ok(checked, `About's update check from the window (window ${program.child.exitCode === null ? "running" : "ended"}): ${program.stderr().slice(-20000)}`);
    await screenSettled(fbdir);
    savePNG(readScreen(fbdir), path.join(screenshotDir, "window-about.png"));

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
    fs.rmSync(fbdir, { recursive: true, force: true });
  }
});

// The window is driven by the pointer and the keyboard (xdotool). Where to
// click is measured on the same pages in Chromium at the window's size: both
// lay out the same embedded markup, styles and fonts.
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
    // The profile menu, its About entry and About's update link.
    at.profile = await centre("#profileMenuBtn");
    await page.click("#profileMenuBtn");
    await page.waitForSelector(".profile-dropdown .about-app-btn", { state: "visible" });
    at.about = await centre(".profile-dropdown .about-app-btn");
    await page.click(".profile-dropdown .about-app-btn");
    await page.waitForFunction(() => {
      const m = $("#aboutAppModal").data("bs.modal");
      return m && m._isShown && !m._isTransitioning;
    });
    at.checkUpdates = await centre("#check_update_link");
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
const walkSkip = missing.length > 0 ? `no ${missing.join(", ")}` : process.env.QD_WINDOW_WALK !== "1" && "set QD_WINDOW_WALK=1 to run it";

test("in the window the cashier logs in and saves a KOT", { skip: walkSkip }, async () => {
  const at = await measureLayout();
  const office = await startStandIn();
  const dir = workDir(office.base);
  const fbdir = fs.mkdtempSync(path.join(os.tmpdir(), "qd-xvfb-"));
  const { xvfb, display } = startXvfb(fbdir);
  let program;
  try {
    const env = { DISPLAY: await display, NO_AT_BRIDGE: "1", GDK_BACKEND: "x11", UBSAN_OPTIONS: ubsanOptions };
    program = start([], dir, env);
    await until("the page's log line", () => logLines(dir).includes("DEBUG: page ready: version 2.0.0.0 over native"), 60000);
    const x = (...a) => spawnSync("xdotool", a, { env: { ...process.env, DISPLAY: env.DISPLAY }, encoding: "utf8" }).stdout.trim();
    const win = x("search", "--onlyvisible", "--name", "Qorvel").split("\n")[0];
    assert.ok(win, "the window");
    // Xvfb has no window manager to maximise it.
    x("windowsize", "--sync", win, "1280", "800");
    x("windowfocus", "--sync", win);
    await screenSettled(fbdir);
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
    // tells when but the screen, so each step waits for what its click drew
    // and, failing, the walk goes back to the floor plan (the order screen's
    // back arrow lies on an empty bar of the floor plan) and walks again.
    const saved = () => storeRows(dir, "SELECT item_name, item_qty FROM order_items").split("\n").includes("Lime Soda|1");
    for (let attempt = 0; attempt < 3 && !saved(); attempt++) {
      if (attempt > 0) await clickAndDraw(fbdir, click, at.back);
      await screenSettled(fbdir);
      await clickAndDraw(fbdir, click, at.table);
      await clickAndDraw(fbdir, click, at.tile);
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
    fs.rmSync(fbdir, { recursive: true, force: true });
  }
});
