// A dine-in bill with the kitchen display's settings at their defaults:
// items the kitchen has not delivered block the bill and nothing is billed;
// the pending-deliveries dialog lists them, and once it marked them
// delivered the same bill goes through.
import assert from "node:assert/strict";
import { test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { cashierAt } from "./cashier.mjs";
import { usePageHost } from "./program.mjs";
import { entry, shot } from "./walks.mjs";

const ctx = usePageHost();
const c = cashierAt(ctx);

// The kitchen lines of table `id` not yet delivered, as the kitchen sees them.
async function undelivered(id) {
  const r = await c.app("PendingKitchenKotItems");
  assert.equal(r.success, true, r.message);
  return (r.data.pending_kots || []).filter((k) => Number(k.table_id) === id);
}

// Each row of the dialog: its texts, the name and the quantity badge apart.
const pendingRows = () =>
  c.page.$$eval("#pending-items-container .pending-item-row", (rows) =>
    rows.map((r) => (r.children.length ? [...r.children].map((e) => e.textContent) : [r.textContent])),
  );

test("undelivered kitchen items block the bill and are listed; marked delivered there, the bill goes through", async () => {
  const page = await c.signIn();
  await c.saveKot(1, [11, 12]);
  await c.openRunningTable(1);
  await page.click("label[for=rcpt_channel_id1]");
  await page.click(".create_invoice_cls");
  await c.dialogShown("pendingDeliveriesModal");
  assert.deepEqual(await pendingRows(), [["2 Items Are Still Not Delivered."], ["Lime Soda", "X1"], ["Masala Chai", "X1"]]);
  await shot(page, "pending-deliveries");
  await expectAccessible(page, "Pending Deliveries");
  assert.equal(await c.tableStatus(1), 2);
  assert.deepEqual(await c.invoices(), []);
  // The receipt line stays as entered and billing can be tried again.
  assert.equal(await page.inputValue("#amount1"), "65");
  assert.equal(await page.isDisabled(".create_invoice_cls"), false);

  // A refused update leaves the items pending and says why.
  await page.evaluate(() => {
    const real = QorvelBridge.call;
    QorvelBridge.call = (m, a) => (m === "UpdateDeliveryItemStatus" ? Promise.resolve({ success: false, message: "the store is busy" }) : real(m, a));
    window.restoreBridge = () => (QorvelBridge.call = real);
  });
  await page.click("#markedInvItemDrd");
  await c.expectToast("Failed to update delivery status: the store is busy");
  await c.dialogHidden("pendingDeliveriesModal");
  await page.evaluate(() => window.restoreBridge());
  assert.equal((await undelivered(1)).length, 2);

  // Billing again opens the dialog again; "Marks all as Delivered" delivers
  // both lines in the store, and the cashier's next press bills the table.
  await page.click(".create_invoice_cls");
  await c.dialogShown("pendingDeliveriesModal");
  await page.click("#markedInvItemDrd");
  await c.expectToast("Items marked as delivered successfully");
  await c.dialogHidden("pendingDeliveriesModal");
  assert.deepEqual(await undelivered(1), []);
  await c.billPaidOnCash(1, 65, 2);

  // One item left: its count in the singular.
  await entry(page, "showPendingDeliveries", [{ kot_item_id: 9, item_id: 11, item_qty: 1 }]);
  await c.dialogShown("pendingDeliveriesModal");
  assert.deepEqual(await pendingRows(), [["1 Item Is Still Not Delivered."], ["Lime Soda", "X1"]]);
  await page.click("#pendingDeliveriesModal .modal-footer [data-dismiss=modal]");
  await c.dialogHidden("pendingDeliveriesModal");
  assert.deepEqual(c.problems, []);
});
