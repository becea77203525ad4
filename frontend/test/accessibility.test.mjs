// axe-core's audit of the dialogs no other walk opens: moving one KOT to
// another table, the table's move from the order screen's table select,
// correcting the table of a billed invoice, the please-wait dialog and
// "Setup Incomplete". The other walks audit their own screens
// where they open them.
import assert from "node:assert/strict";
import { test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { cashierAt } from "./cashier.mjs";
import { usePageHost } from "./program.mjs";
import { kitchenNoticesOff } from "./walks.mjs";

const ctx = usePageHost();
const c = cashierAt(ctx);

test("Move Kot: the list of tables, then its confirmation", async () => {
  const page = await c.signIn();
  // Offline the sales list and the invoice edit are the store's.
  await c.goOffline();
  await kitchenNoticesOff(page);
  await c.saveKot(1, [11]);
  await c.openRunningTable(1);
  await page.click("#kot_wise_table .kot-move");
  await c.dialogShown("move_table_modal");
  await expectAccessible(page, "Move Kot");
  await page.click("#move_all_table [data-tbl-id='2']");
  await c.dialogShown("move_kot_confirm_modal");
  await expectAccessible(page, "Move Kot's confirmation");
  await page.click("#move_kot_confirm_modal [data-dismiss=modal]");
  await c.dialogHidden("move_kot_confirm_modal");
});

// The table select is enabled only for a free table, whose order has no
// saved KOT yet; the move's confirmation opens when a change of it finds
// saved KOTs on the screen, so the test enables it on the running table.
test("Move Table's confirmation after the table select changed under saved KOTs", async () => {
  const page = c.page;
  await page.evaluate(() => $("#room_dine_select").prop("disabled", false));
  await page.selectOption("#room_dine_select", "2");
  await c.dialogShown("move_table");
  assert.equal((await page.textContent("#move_table_names")).trim(), "Table T1 moves to table T2.");
  await expectAccessible(page, "Move Table's confirmation");
  await page.click("#move_table [data-dismiss=modal]");
  await c.dialogHidden("move_table");
  await page.evaluate(() => $("#room_dine_select").val("1").prop("disabled", true));
});

test("Change Table of a billed invoice in edit mode, then its confirmation", async () => {
  const page = c.page;
  await page.click("label[for=rcpt_channel_id1]");
  await c.billPaidOnCash(1, 40, 1);
  const [bill] = await c.invoices(1);
  await page.click(".ts-btn");
  await page.waitForSelector(`#sales_inv_table tbody tr[data-id='${bill.id}']`);
  await page.click(`#sales_inv_table tbody tr[data-id='${bill.id}'] td:nth-child(2)`);
  await c.dialogShown("invoiceDetailsModal");
  await page.click(".inv_edit_btn");
  await page.waitForSelector("#new_kot_wise_details .edit-inv-line");
  await c.dialogHidden("invoiceDetailsModal");
  await page.click("#reassign_table_btn");
  await c.dialogShown("reassignTableModal");
  // The invoice's own table is drawn as not to be chosen.
  await expectAccessible(page, "Change Table");
  await page.click("#reassign_all_tbl [data-tbl-id='2']");
  await c.dialogShown("reassign_table_confirm_modal");
  await expectAccessible(page, "Change Table's confirmation");
  await page.click("#reassign_table_confirm_modal [data-dismiss=modal]");
  await c.dialogHidden("reassign_table_confirm_modal");
});

test("the please-wait dialog and Setup Incomplete", async () => {
  const page = c.page;
  await page.evaluate(async () => (await import("/assets/js/dialogs.js")).showLoading());
  await c.dialogShown("pleaseWaitDialog");
  await expectAccessible(page, "the please-wait dialog");
  await page.evaluate(async () => (await import("/assets/js/dialogs.js")).hideLoading());
  await c.dialogHidden("pleaseWaitDialog");
  await page.evaluate(async () => (await import("/assets/js/dialogs.js")).checkRequiredSetup({ sections: [1] }));
  await c.dialogShown("incompleteSetupAlert");
  await expectAccessible(page, "Setup Incomplete");
});
