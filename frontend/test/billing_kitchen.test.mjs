// A dine-in bill with the kitchen display's settings at their defaults:
// items the kitchen has not delivered block the bill, and nothing is billed.
import assert from "node:assert/strict";
import { test } from "node:test";
import { cashierAt } from "./cashier.mjs";
import { usePageHost } from "./program.mjs";

const ctx = usePageHost();
const c = cashierAt(ctx);

test("undelivered kitchen items block the bill and are listed; nothing is billed", async () => {
  const page = await c.signIn();
  await c.saveKot(1, [11, 12]);
  await c.openRunningTable(1);
  await page.click("label[for=rcpt_channel_id1]");
  await page.click(".create_invoice_cls");
  assert.equal(await c.lastToast(), "Items not yet delivered: Lime Soda, Masala Chai");
  assert.equal(await c.tableStatus(1), 2);
  assert.deepEqual(await c.invoices(), []);
  // The receipt line stays as entered and billing can be tried again.
  assert.equal(await page.inputValue("#amount1"), "65");
  assert.equal(await page.isDisabled(".create_invoice_cls"), false);
  assert.deepEqual(c.problems, []);
});
