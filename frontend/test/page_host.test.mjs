// Chromium loads the page host and calls App through bridge.js, as the
// counter's pages do, and opens the links the pages open in new tabs.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { cashierAt } from "./cashier.mjs";
import { logLines, openedURLs, until, usePageHost } from "./program.mjs";
import { kitchenNoticesOff } from "./walks.mjs";

// The download folder's name has a blank, as a desktop in many languages
// gives it.
const downloads = fs.mkdtempSync(path.join(os.tmpdir(), "qd downloads "));
after(() => fs.rmSync(downloads, { recursive: true, force: true }));
const ctx = usePageHost({ env: { XDG_DOWNLOAD_DIR: downloads } });
const c = cashierAt(ctx);

test("a link the login view opens comes up in a new tab", async () => {
  const page = await ctx.browser.newPage();
  await page.goto(ctx.program.url);
  await page.waitForSelector(".register-link");
  const [tab] = await Promise.all([page.waitForEvent("popup"), page.click(".register-link")]);
  await tab.waitForLoadState();
  assert.equal(tab.url(), `${ctx.office.base}/inquiry`);
  assert.match(await tab.textContent("body"), /takes no registrations/);
  // Still listed for the tests, as opened.
  assert.equal((await openedURLs(ctx.program)).at(-1), `${ctx.office.base}/inquiry`);
  await page.close();
});

test("a bill's PDF from the sales list comes up in a new tab, from the download folder through the host under the token", async () => {
  const page = await c.signIn();
  await kitchenNoticesOff(page);
  await c.saveKot(1, [11]);
  await c.openRunningTable(1);
  await page.click("label[for=rcpt_channel_id1]");
  await page.evaluate(() => (qdPageState.session.appModeStatus = 1)); // the bill stays in the store
  await c.billPaidOnCash(1, 40, 1);
  await page.click(".ts-btn");
  await page.waitForSelector("#sales_inv_table tbody .inv-pdf-btn");
  const [tab] = await Promise.all([page.waitForEvent("popup"), page.click("#sales_inv_table tbody .inv-pdf-btn")]);
  const opened = new URL(tab.url());
  assert.equal(opened.origin, new URL(ctx.program.url).origin);
  const file = decodeURIComponent(opened.pathname).replace(/^\/__bridge\/downloads/, "");
  assert.equal(path.dirname(file), downloads);
  assert.match(path.basename(file), /^Invoice-.+\.pdf$/);
  const served = await fetch(opened);
  assert.equal(served.status, 200);
  assert.equal(served.headers.get("content-type"), "application/pdf");
  assert.deepEqual(Buffer.from(await served.arrayBuffer()), fs.readFileSync(file));
  opened.searchParams.delete("bt");
  assert.equal((await fetch(opened)).status, 403);
  assert.deepEqual(c.problems, []);
  await page.close();
});

test("the page calls App, gets events and quits through bridge.js", async () => {
  const page = await ctx.browser.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  // The page's event channel opens late, as on a loaded machine: the page's
  // calls wait for it, so an event raised by the very first call still
  // reaches the page (the host starts App only when the channel opens).
  await page.addInitScript(() => {
    const Real = window.WebSocket;
    window.WebSocket = function (url) {
      setTimeout(() => {
        const ws = new Real(url);
        for (const on of ["onopen", "onmessage", "onclose"]) ws[on] = (e) => this[on] && this[on](e);
      }, 1500);
    };
  });
  await page.goto(ctx.program.url);
  const update = await page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        QorvelBridge.on("serverUpdate", resolve);
        QorvelBridge.call("RetrySocket", []);
        setTimeout(() => reject(new Error("no serverUpdate event reached the page")), 20000);
      }),
  );
  // The LAN server reports its start ("SKT200") or a port it could not take
  // ("E041"); either way the event reached the page.
  assert.ok(["SKT200", "E041"].includes(update.action), update.action);

  // The title comes from GetAppVersionInfo over the bridge.
  await page.waitForFunction(() => document.title !== "Qorvel Dide");
  assert.equal(await page.title(), "Qorvel Dide - V2.0.0.0");
  assert.equal(await page.evaluate(() => QorvelBridge.transport), "http");
  await until("the page's log line", () => logLines(ctx.dir).includes("DEBUG: page ready: version 2.0.0.0 over http"));

  // A mistyped argument rejects the promise with the decoder's text.
  assert.equal(
    await page.evaluate(() => QorvelBridge.call("UpdateAppMode", ["5"]).then(() => "resolved", (e) => e.message)),
    "UpdateAppMode: argument 1: expected integer, got string",
  );

  // The host's token stays out of the page's storage.
  assert.equal(await page.evaluate(() => JSON.stringify(localStorage) + JSON.stringify(sessionStorage)), "{}{}");
  assert.deepEqual(problems, []);

  await page.evaluate(() => QorvelBridge.quit());
  assert.equal(await ctx.program.exited, 0);
  const lines = logLines(ctx.dir);
  assert.ok(lines.includes("Application is shutting down, database connection closed."));
});
