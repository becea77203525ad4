// A dine-in bill with the kitchen display's settings at their defaults:
// items the kitchen has not delivered block the bill and nothing is billed;
// once they are marked delivered the same bill goes through.
import assert from "node:assert/strict";
import { test } from "node:test";
import { cashierAt } from "./cashier.mjs";
import { usePageHost } from "./program.mjs";

const ctx = usePageHost();
const c = cashierAt(ctx);

// The kitchen lines of table `id` not yet delivered, as the kitchen sees them.
async function undelivered(id) {
  const r = await c.app("PendingKitchenKotItems");
  assert.equal(r.success, true, r.message);
  return (r.data.pending_kots || []).filter((k) => Number(k.table_id) === id);
}

test("undelivered kitchen items block the bill and are listed; once delivered, the bill goes through", async () => {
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

  // The page has no pending-deliveries dialog yet: the kitchen's own method
  // marks the two lines delivered, and the cashier presses billing again.
  const pending = await undelivered(1);
  assert.deepEqual(pending.map((k) => Number(k.item_id)).sort(), [11, 12]);
  const marked = await c.app("UpdateDeliveryItemStatus", pending.map((k) => Number(k.kot_item_id)), 1);
  assert.equal(marked.success, true, marked.message);
  assert.deepEqual(await undelivered(1), []);
  await c.billPaidOnCash(1, 65, 2);
  assert.deepEqual(c.problems, []);
});
