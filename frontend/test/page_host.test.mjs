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
  await page.goto(ctx.program.url);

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

  // An event raised by a call reaches the page's listener.
  const update = await page.evaluate(
    () =>
      new Promise((resolve) => {
        QorvelBridge.on("serverUpdate", resolve);
        QorvelBridge.call("RetrySocket", []);
      }),
  );
  // The LAN server reports its start ("SKT200") or a port it could not take
  // ("E041"); either way the event reached the page.
  assert.ok(["SKT200", "E041"].includes(update.action), update.action);

  // The host's token stays out of the page's storage.
  assert.equal(await page.evaluate(() => JSON.stringify(localStorage) + JSON.stringify(sessionStorage)), "{}{}");
  assert.deepEqual(problems, []);

  await page.evaluate(() => QorvelBridge.quit());
  assert.equal(await ctx.program.exited, 0);
  const lines = logLines(ctx.dir);
  assert.ok(lines.includes("Application is shutting down, database connection closed."));
});
