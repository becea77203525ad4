// Chromium loads the page host and calls App through bridge.js, as the
// counter's pages do.
import assert from "node:assert/strict";
import { test } from "node:test";
import { logLines, until, usePageHost } from "./program.mjs";

const ctx = usePageHost();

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
