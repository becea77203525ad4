// The page end of the bridge when a reply is lost: the call ends at its
// deadline, the screen that waited on it says so and stops waiting, a reply
// that comes after the deadline changes nothing, and later calls work. The
// page's clock is Playwright's, moved on by hand, so the 60 s deadline
// costs the test no minute.
import assert from "node:assert/strict";
import { test } from "node:test";
import { until, usePageHost } from "./program.mjs";
import { openPage, text } from "./walks.mjs";

const ctx = usePageHost();

test("a call whose reply never comes fails after 60 s and the login form is usable again", async () => {
  await until("the page host", () => ctx.browser, 60000);
  const page = await openPage(ctx, { width: 1366, height: 768 });
  const errors = [];
  page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  await page.clock.install();
  // The login's call reaches the page host's door and is held there: its
  // reply is lost. Every other call goes through.
  const held = [];
  await page.route("**/__bridge/call", (route) => {
    const sent = JSON.parse(route.request().postData() || "{}");
    if (sent.method === "QorvelLogin") held.push({ route, id: sent.id });
    else route.continue();
  });
  await page.goto(ctx.program.url);
  await page.waitForSelector("#loginForm");
  await page.fill("#username", ctx.office.restaurant.user);
  await page.fill("#password", ctx.office.restaurant.password);
  await page.click("#loginForm button[type=submit]");
  await until("the login call sent", () => held.length === 1);

  // Just short of the deadline the form still waits, saying nothing.
  await page.clock.fastForward(59000);
  assert.equal(await text(page, "#login-error-message"), "");
  assert.deepEqual(errors, []);

  // At the deadline the call fails with a reason that names it, and the
  // form says what to do.
  await page.clock.fastForward(1500);
  await until("the form's answer", async () => (await text(page, "#login-error-message")) !== "");
  assert.equal(await text(page, "#login-error-message"), "An unexpected error occurred. Please try again later.");
  assert.ok(
    errors.some((e) => e.includes("no reply from the program to QorvelLogin within 60 s")),
    `the console names the lost call: ${JSON.stringify(errors)}`,
  );
  await page.waitForSelector("#pleaseWaitDialog", { state: "hidden" });

  // The lost reply turns up late, claiming a login: it is dropped.
  await held[0].route.fulfill({
    contentType: "application/json",
    body: JSON.stringify({ id: held[0].id, ok: true, result: { success: true, data: {} } }),
  });
  await page.clock.fastForward(1000);
  assert.equal(await page.evaluate(() => location.hash), "#login");

  // The bridge still carries calls: the cashier logs in.
  await page.unroute("**/__bridge/call");
  await page.click("#loginForm button[type=submit]");
  await page.waitForFunction(() => location.hash === "#dashboard", null, { timeout: 60000 });
  assert.deepEqual(page.problems, []);
});
