// The quick-service counter: an order billed in one step with the whole
// amount on one receipt channel, the store's bill equal to the page's, and
// a fresh order on the counter afterwards. No KOT printer is set up yet
// (Print Management opens only from a menu here), so the bill's KOT, which
// the kitchen does not get, is told in a warning that says where to set one
// up.
import assert from "node:assert/strict";
import { test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { cashierAt } from "./cashier.mjs";
import { until, usePageHost } from "./program.mjs";
import { furnish, kitchenNoticesOff, logIn, openPage } from "./walks.mjs";

const ctx = usePageHost();
const c = cashierAt(ctx);

const sections = [{ id: 2, section: "Takeaway", order_type: 2, tab_type: 2, pt_id: 0, disp_order: 1 }];
const tables = [{ id: 2, tab_label: "C1", tab_type: 2, seating: 1, section_id: 2, order_type: 2 }];

test("a quick-service order is billed in one step and the counter starts a fresh order", async () => {
  furnish(ctx.office, { restoType: 2, sections, tables });
  const page = await openPage(ctx);
  c.page = page;
  await logIn(page, ctx);
  await kitchenNoticesOff(page);
  await page.waitForFunction(() => window.qdPageState?.shell.billingScreensReady === true && qdPageState.orderScreen.currentTableId === 2);
  await page.click("#menu_items .item-tile[data-item-id='11']");
  const total = await c.grandTotal();
  assert.ok(total > 0);
  await page.click("label[for=rcpt_channel_id1]");
  assert.equal(await page.inputValue("#multipayment_model #amount1"), String(total));
  await c.shot("qsr-billing");
  await expectAccessible(page, "the quick-service order paid on Cash");
  await page.click("#kot_invoice_box .create_invoice_cls");
  assert.match(await c.lastToast(), /./);
  await until("the fresh order", async () => (await page.$$("#new_kot_wise_details .order-line")).length === 0);

  const [row] = await c.invoices(1);
  const inv = await c.invoice(Number(row.id));
  assert.equal(Number(inv.inv_total_amt), total);
  assert.deepEqual(JSON.parse(inv.receipt), [{ acc_id: 1, amt: total }]);
  assert.equal(await c.tableStatus(2), 1);
  const warnings = () => page.$$eval("#lost-prints .lost-print-text", (l) => l.map((t) => t.textContent));
  await until("the KOT's warning", async () => (await warnings()).length > 0);
  assert.deepEqual(await warnings(), [
    "KOT 1 of table C1 did not print (no KOT printer is set up for it: set one up in Print Management).",
  ]);
  await expectAccessible(page, "the warning of a quick-service KOT that no KOT printer is set up for");
  assert.deepEqual(page.problems, []);
});
