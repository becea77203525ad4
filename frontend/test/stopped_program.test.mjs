// The program stopped under an open tab (Ctrl-C in its terminal): the page
// says it is not running and where its new address will be, and a login
// then says so too rather than taking it for a wrong password.
import assert from "node:assert/strict";
import { test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { until, usePageHost } from "./program.mjs";
import { openPage, shot, text } from "./walks.mjs";

const ctx = usePageHost();

const notRunning = /^The counter program is not running, or this page is not at its address: the address changes at every start\. Start it again and open the address that the terminal which started it prints last \(“UI host: http:\/\/127\.0\.0\.1:…”\)\.$/;

test("a program stopped under the open tab is told as not running, also to a login", async () => {
  await until("the page host", () => ctx.program, 60000);
  const page = await openPage(ctx, { width: 1366, height: 768 });
  await page.goto(ctx.program.url);
  await page.waitForSelector("#loginForm");
  await page.waitForFunction(() => qdPendingCalls() === 0);
  assert.equal(await page.isVisible("#host-lost"), false);

  ctx.program.child.kill("SIGINT");
  assert.equal(await ctx.program.exited, 0);
  await page.waitForSelector("#host-lost", { state: "visible" });
  assert.match(await text(page, "#host-lost"), notRunning);
  assert.equal(await page.getAttribute("#host-lost", "role"), "alert");

  await page.fill("#username", ctx.office.restaurant.user);
  await page.fill("#password", ctx.office.restaurant.password);
  await page.click("#loginForm button[type=submit]");
  await until("the login's error", () => page.isVisible("#login-error-message"));
  assert.match(await text(page, "#login-error-message"), notRunning);
  await shot(page, "program-stopped");
  await expectAccessible(page, "the login of a program that stopped");
  assert.deepEqual(page.problems, []);
});
