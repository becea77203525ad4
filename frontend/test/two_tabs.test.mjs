// Two tabs on one counter's address: the second is told the counter is open
// in another, and works on nothing until it takes it over; the first then
// says it was taken over, and drives again once the second has closed.
import assert from "node:assert/strict";
import { test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { cashierAt } from "./cashier.mjs";
import { usePageHost } from "./program.mjs";
import { floorPlan, logIn, openPage, shot, text } from "./walks.mjs";

const ctx = usePageHost();
const c = cashierAt(ctx);

const notice = "#other-page";
const refusedCall = (page) => page.evaluate(() => QorvelBridge.call("GetTables", []).then(() => "answered", (e) => e.name));

test("a second tab is told the counter is open in another, takes it over, and the first says so", async () => {
  const first = await c.signIn();
  await floorPlan(first);

  const second = await openPage(ctx, { width: 1366, height: 768 });
  await second.goto(ctx.program.url);
  await second.waitForSelector(notice, { state: "visible" });
  assert.match(await text(second, `${notice} .other-page-text`), /^This counter is open in another tab or browser on this computer/);
  assert.equal(await second.getAttribute(notice, "role"), "alertdialog");
  assert.equal(await second.evaluate(() => document.activeElement.textContent), "Take over here");
  assert.equal(await refusedCall(second), "OtherPage");
  assert.equal(await first.isVisible(notice), false);
  await shot(second, "other-tab");
  await expectAccessible(second, "a second tab on the counter");

  await second.click(`${notice} .other-page-take-over`);
  await second.waitForSelector(notice, { state: "hidden" });
  await first.waitForSelector(notice, { state: "visible" });
  assert.match(await text(first, `${notice} .other-page-text`), /^Another tab or browser took this counter over/);
  assert.equal(await refusedCall(first), "OtherPage");
  await logIn(second, ctx);
  await second.waitForSelector("#pendingTableBtn-1");
  assert.equal(await refusedCall(second), "answered");

  await second.close();
  await first.waitForSelector(notice, { state: "hidden" });
  await floorPlan(first);
  assert.equal(await refusedCall(first), "answered");
  assert.deepEqual(c.problems, []);
  assert.deepEqual(second.problems, []);
});
