// The restaurant keeps India time on a computer set to another zone, on
// screen: a restaurant that does not close its days at the counter shows
// today's date in its Today panel, and the receipt dialog dates and times
// the bill, both by India's clock. The page's clock starts at 01:30 in
// India, when New York still has the day before.
import assert from "node:assert/strict";
import { test } from "node:test";
import { indiaToday } from "../demo/backoffice.mjs";
import { cashierAt } from "./cashier.mjs";
import { until, usePageHost } from "./program.mjs";

const ctx = usePageHost();
const c = cashierAt(ctx);

test("the Today panel's date and the receipt dialog's clock are India's on a computer in New York", async () => {
  ctx.office.day.dayClose = 0;
  const today = indiaToday();
  const dashed = today.split("-").reverse().join("-");
  const page = await c.signIn({ timezoneId: "America/New_York", clockAt: new Date(`${today}T01:30:00+05:30`) });
  // New York's own date is the day before.
  assert.notEqual(await page.evaluate(() => new Date().toLocaleDateString("en-CA")), today);
  assert.equal(await page.isVisible("#day-end-container .day-end-btn"), false);
  assert.equal(await until("the Today panel's date", async () => (await page.textContent("#omsDate")).trim() || null), dashed);

  await c.saveKot(1, [11]);
  await c.openRunningTable(1);
  await page.click(".multi-rcpt-btn");
  await c.dialogShown("multipayment_model");
  assert.equal(await page.textContent("#multipayment_model #date_val"), dashed);
  // The clock ran on from 01:30 while the cashier signed in and ordered.
  assert.match(await page.textContent("#multipayment_model #time_val"), /^01:[3-5]\d:\d\d AM$/);
  assert.deepEqual(c.problems, []);
});
