// The cashier's billing paths at a dine-in counter, against the page host
// and a stand-in back office: a bill blocked by undelivered kitchen items,
// one-click payments, a short bill settled later, discounts and promo codes,
// the edit of a billed invoice, and the sales list with its details. Each
// step asserts what the screen shows and what the store then holds.
import assert from "node:assert/strict";
import { test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { cashierAt } from "./cashier.mjs";
import { until, usePageHost } from "./program.mjs";
import { entry, kitchenNoticesOff, text } from "./walks.mjs";

const ctx = usePageHost();

const promos = [
  { id: 31, promo_name: "Tenner", promo_code: "TEN10", disc_mode: 2, disc_value: 10, max_disc_amt: 50, min_bill_amt: 0,
    valid_from: "2020-01-01", valid_to: "", excl_days: "", promo_type: 1, tnc: ["Once per bill", "Not with other offers"], status: 1 },
  { id: 32, promo_name: "Regulars", promo_code: "REG20", disc_mode: 1, disc_value: 20, max_disc_amt: 0, min_bill_amt: 0,
    valid_from: "2020-01-01", valid_to: "", excl_days: "", promo_type: 2, tnc: "", status: 1 },
  { id: 33, promo_name: "Big Spender", promo_code: "BIG", disc_mode: 1, disc_value: 100, max_disc_amt: 0, min_bill_amt: 500,
    valid_from: "2020-01-01", valid_to: "", excl_days: "", promo_type: 1, tnc: "", status: 1 },
];

const c = cashierAt(ctx);
const { shot, app, tableStatus, invoices, invoice, lastToast, expectToast, saveKot, openRunningTable, grandTotal, dialogShown, dialogHidden, signIn } = c;
const problems = c.problems;
let page;

test("sign in with promo codes from the back office", async () => {
  ctx.office.route("GET /api/v2/get_disc_promo_list", () => [200, { status: 1, data: promos }]);
  page = await signIn();
  // The counter works offline until the online tests below switch back.
  await c.goOffline();
  // Notices off: a bill marks its undelivered kitchen items delivered itself
  // (the notices at their defaults are the kitchen test's case).
  await kitchenNoticesOff(page);
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("promoCodes")).length), 3);
});

test("one click on a receipt chip pays the bill, marks the kitchen items delivered, frees the table and numbers the bill", async () => {
  await saveKot(1, [11, 12]);
  await openRunningTable(1);
  assert.equal(await grandTotal(), 65);
  await page.click("label[for=rcpt_channel_id1]");
  assert.equal(await page.textContent("label[for=rcpt_channel_id1] .amount-rc"), "₹65");
  assert.equal(await page.getAttribute("#rcpt_channel_id1", "data-rcpt_check"), "1");
  await shot("order-billing");
  await expectAccessible(page, "a running table's order, paid on Cash with one click");
  // A second click takes the payment back, a third puts it there again.
  await page.click("label[for=rcpt_channel_id1]");
  assert.equal(await page.getAttribute("#rcpt_channel_id1", "data-rcpt_check"), "0");
  assert.equal(await page.$$eval("#rcpt_ch_body .rcpt-line", (l) => l.length), 0);
  await page.click("label[for=rcpt_channel_id1]");
  await c.billPaidOnCash(1, 65, 2);
});

test("a short bill leaves the table pending; a short settle is refused, the right one frees the table", async () => {
  await saveKot(2, [11]);
  await openRunningTable(2);
  assert.equal(await grandTotal(), 40);

  // Cash 20 of 40, through the receipt dialog before billing.
  await page.click(".multi-rcpt-btn");
  await dialogShown("multipayment_model");
  assert.equal(await page.textContent("#multipayment_model #receipt_total_amt"), "40.00");
  // The order screen and the billing dialogs together name each id once.
  const twice = await page.evaluate(() => {
    const seen = new Set();
    return [...document.querySelectorAll("[id]")].map((e) => e.id).filter((id) => seen.has(id) || !seen.add(id));
  });
  assert.deepEqual(twice, []);
  assert.equal(await page.isVisible("#multipayment_model .before_order"), true);
  assert.equal(await page.isVisible("#free_table_id"), false);
  await page.click("#rcpt_ch_sl_box .rcpt_id1");
  assert.equal(await page.inputValue("#amount1"), "40");
  assert.equal(await page.textContent("#rcpt_rmg_amt"), "0.00");
  await page.fill("#amount1", "2");
  await page.press("#amount1", "0");
  assert.equal(await page.textContent("#rcpt_rmg_amt"), "20.00");
  await shot("receipt-collection");
  await expectAccessible(page, "Receipt Collection before billing");
  await page.click("#multipayment_model .before_order");
  await dialogHidden("multipayment_model");
  await page.click(".create_invoice_cls");
  await lastToast();
  await until("the table pending collection", async () => (await tableStatus(2)) === 5);
  const [row] = await invoices(0);
  const id = Number(row.id);
  assert.equal(Number((await invoice(id)).pymt_status), 0);

  // The stored invoice's dialog: Cash 20 stored, 20 remaining.
  await page.waitForSelector("#pendingTableBtn-2.pending-rc-tbl");
  await entry(page, "fetchTables");
  await entry(page, "openRcptModalLocal", id);
  await dialogShown("multipayment_model");
  assert.equal(await page.inputValue("#amount1"), "20");
  assert.equal(await page.textContent("#rcpt_rmg_amt"), "20.00");
  assert.equal(await page.isVisible(".settle-after-order"), true);
  assert.equal(await page.isVisible("#free_table_id"), true);
  await expectAccessible(page, "Receipt Collection of a stored bill");

  // Settle as it is: refused, nothing stored.
  await page.click(".settle-after-order");
  await expectToast("Receipt amount is less than Invoice amount..");
  await dialogHidden("multipayment_model");
  assert.deepEqual(JSON.parse((await invoice(id)).receipt), [{ acc_id: 1, amt: 20 }]);
  assert.equal(await tableStatus(2), 5);

  // The rest on UPI: the line starts with the remainder.
  await entry(page, "openRcptModalLocal", id);
  await dialogShown("multipayment_model");
  await page.click("#rcpt_ch_sl_box .rcpt_id2");
  assert.equal(await page.inputValue("#amount2"), "20");
  await page.click("#rcpt_ch_sl_box .rcpt_id2");
  await expectToast("this record already exists.");
  await page.click(".settle-after-order");
  assert.match(await lastToast(), /./);
  await until("the invoice paid", async () => Number((await invoice(id)).pymt_status) === 1);
  assert.deepEqual(JSON.parse((await invoice(id)).receipt), [{ acc_id: 1, amt: 20 }, { acc_id: 2, amt: 20 }]);
  await until("the table freed", async () => (await tableStatus(2)) === 1);
});

test("billing refuses a received sum above the bill, and a printed bill while no printer is set up", async () => {
  await saveKot(1, [12]);
  await openRunningTable(1);
  await page.click(".multi-rcpt-btn");
  await dialogShown("multipayment_model");
  await page.click("#rcpt_ch_sl_box .rcpt_id1");
  await c.typeAmount(1, "90");
  await expectToast("Receipt amount is more than Invoice amount.");
  await page.click("#multipayment_model .before_order");
  await dialogHidden("multipayment_model");
  await page.click(".create_invoice_cls");
  await expectToast("Receipt amount is more than Invoice amount.");
  assert.equal(await tableStatus(1), 2);
  // Paid exactly, "Generate & Print Invoice" waits for the printers to be
  // set up, and nothing is billed; without printing, it bills.
  await page.click("label[for=rcpt_channel_id2]");
  await page.click("#kot_invoice_box .generate-inv-group .dropdown-toggle-split");
  await page.waitForSelector("#kot_invoice_box .generate-inv-group .dropdown-menu.show");
  await expectAccessible(page, "the Generate Invoice menu");
  await page.click("#kot_invoice_box .gen-inv-print");
  await dialogShown("printer_box_dialog");
  assert.equal(await page.evaluate(() => qdPageState.printSetup.pendingPrintAction), "createInvoice|1");
  await expectAccessible(page, "Print Management with no printer set up");
  await page.click("#printer_box_dialog .modal-footer [data-dismiss=modal]");
  await dialogHidden("printer_box_dialog");
  assert.equal(await tableStatus(1), 2);
  await page.click(".create_invoice_cls");
  await lastToast();
  await until("the table freed", async () => (await tableStatus(1)) === 1);
});

// Opens the discount dialog from the order screen.
async function openDiscounts() {
  await page.evaluate(() => $(".totals-up").trigger("click"));
  await page.click(".totals-full .promo-btn");
  await dialogShown("promo_discount_modal");
}

async function pageTotals() {
  return page.evaluate(() => ({
    disc: Number($("#total_inv_disc").text()),
    beforeTax: Number($("#total_b_tax").text()),
    grand: Number($(".grand_total").not("input").first().text()),
  }));
}

// Bills the table on screen with the whole amount on Cash and answers the
// stored invoice.
async function billOnCash(tableId) {
  await page.click("label[for=rcpt_channel_id1]");
  await page.click(".create_invoice_cls");
  await lastToast();
  await until("the table freed", async () => (await tableStatus(tableId)) === 1);
  const rows = await invoices(1);
  const newest = rows.reduce((a, b) => (Number(b.id) > Number(a.id) ? b : a));
  return invoice(Number(newest.id));
}

test("discounts: a percentage, a flat amount and promo codes, with the store's totals equal to the page's", async () => {
  // 105.00: a manual 10 % is 10.50, the grand total 94.50 rounded up.
  await saveKot(1, [11, 11, 12]);
  await openRunningTable(1);
  await openDiscounts();
  assert.equal(await page.isVisible("#btn_remove_promo"), false);
  // Mobile-bound codes are not offered offline; the code above its minimum bill is faded.
  assert.deepEqual(await page.$$eval("#promoDiscListContainer .promo-name", (e) => e.map((x) => x.textContent)), ["Tenner", "Big Spender"]);
  assert.equal(await page.getAttribute("#promo_card_33", "class").then((c) => c.includes("promo-disabled")), true);
  assert.match(await page.textContent("#promo_card_33"), /Offer applicable on total amount above ₹500\(exclusive of any tax\)/);
  assert.match(await page.textContent("#promo_card_31"), /Max ₹50 OFF/);
  await page.click("#promo_card_31 .tnc-toggle");
  assert.equal(await page.textContent("#promo_card_31 .tnc-toggle"), "Hide T&C");
  await page.fill("#promo_search", "zzz");
  assert.equal(await page.textContent("#promoDiscListContainer .no-coupons"), "No coupons found matching your search.");
  await page.fill("#promo_search", "");
  await shot("discounts");
  await expectAccessible(page, "Discount & Promo");

  await page.click("label.pct-disc-label");
  assert.equal(await page.textContent("#promo_percent_append"), "%");
  // A discount that cannot apply says why under the field, and Apply waits.
  const refusal = async () => [await page.isDisabled("#applyPromoCode"), (await page.isVisible("#promo_amt_error")) ? await text(page, "#promo_amt_error") : ""];
  await page.fill("#promo_amt_val", "150");
  assert.deepEqual(await refusal(), [true, "A discount of 150% cannot apply: a percentage discount is at most 100%."]);
  await page.click("label.flat-disc-label");
  await page.fill("#promo_amt_val", "105.50");
  assert.deepEqual(await refusal(), [true, "A discount of ₹105.50 cannot apply: it is more than the bill's total of ₹105.00."]);
  // Applied all the same, it is refused with the reason, the dialog and the totals as they were.
  await entry(page, "apply_promo_code");
  await page.waitForSelector(".swal2-popup:not(.swal2-toast) .swal2-html-container", { state: "visible" });
  assert.equal(await text(page, ".swal2-html-container"), "A discount of ₹105.50 cannot apply: it is more than the bill's total of ₹105.00.");
  await page.evaluate(() => Swal.close());
  assert.equal(await page.isVisible("#promo_discount_modal"), true);
  assert.equal(await text(page, "#total_inv_disc"), "0.00");
  await page.fill("#promo_amt_val", "105");
  assert.deepEqual(await refusal(), [false, ""]);
  await page.click("label.pct-disc-label");
  await page.fill("#promo_amt_val", "10");
  assert.deepEqual(await refusal(), [false, ""]);
  await page.click("#applyPromoCode");
  await dialogHidden("promo_discount_modal");
  assert.deepEqual(await pageTotals(), { disc: 10.5, beforeTax: 94.5, grand: 95 });
  let inv = await billOnCash(1);
  assert.equal(Number(inv.inv_disc), 10.5);
  assert.equal(Number(inv.inv_total_amt), 95);
  assert.equal(Number(inv.inv_disc_type), 2);

  // A flat 20.
  await saveKot(1, [11, 11, 12]);
  await openRunningTable(1);
  await openDiscounts();
  await page.click("label.flat-disc-label");
  assert.equal(await page.textContent("#promo_percent_append"), "₹");
  await page.fill("#promo_amt_val", "20");
  await page.click("#applyPromoCode");
  await dialogHidden("promo_discount_modal");
  assert.deepEqual(await pageTotals(), { disc: 20, beforeTax: 85, grand: 85 });
  inv = await billOnCash(1);
  assert.equal(Number(inv.inv_disc), 20);
  assert.equal(Number(inv.inv_total_amt), 85);

  // The percentage code on 105.00, and the mobile-bound code checked with the back office.
  await saveKot(1, [11, 11, 12]);
  await openRunningTable(1);
  await page.evaluate(() => (qdPageState.session.appModeStatus = 0));
  ctx.office.route("POST /api/v2/check_cust_promo", (req) => {
    const f = new URLSearchParams(req.body);
    return [200, f.get("mobile") === "9876543210" && f.get("promo_id") === "32" ? { status: 1 } : { status: 0, message: "Not a regular" }];
  });
  await openDiscounts();
  await page.click("#promo_card_32");
  await dialogShown("promoMobileModal");
  await expectAccessible(page, "the promo code's mobile dialog over Discount & Promo");
  await page.fill("#promo_mobile", "12345");
  await page.click(".promo-mobile-apply");
  assert.equal(await page.textContent("#promo_mobile_error"), "Please enter a valid 10-digit mobile number.");
  await page.fill("#promo_mobile", "9999999999");
  await page.click(".promo-mobile-apply");
  await until("the refusal", async () => (await page.textContent("#promo_mobile_error")) === "Not a regular");
  assert.equal(await page.evaluate(() => qdPageState.discount.appliedPromoId), 0);
  await page.fill("#promo_mobile", "9876543210");
  await page.click(".promo-mobile-apply");
  await dialogHidden("promoMobileModal");
  assert.equal(await page.evaluate(() => qdPageState.discount.appliedPromoId), 32);
  assert.equal(await page.inputValue("#customer_mobile"), "9876543210");
  const check = ctx.office.requestsTo("/api/v2/check_cust_promo").at(-1);
  assert.equal(check.bearer, "restaurant");

  // Back to the percentage code instead: 10 % of 105.00 is 10.50.
  await page.click("#promo_card_31");
  await page.click("#applyPromoCode");
  await dialogHidden("promo_discount_modal");
  assert.deepEqual(await pageTotals(), { disc: 10.5, beforeTax: 94.5, grand: 95 });
  assert.notEqual(await page.evaluate(() => $("#btn_remove_promo").css("display")), "none");
  await page.evaluate(() => (qdPageState.session.appModeStatus = 1));
  inv = await billOnCash(1);
  assert.equal(Number(inv.inv_disc_code_id), 31);
  assert.equal(Number(inv.inv_disc), 10.5);
  assert.equal(Number(inv.inv_total_amt), 95);
  assert.deepEqual(problems, []);
});

const listRows = () =>
  page.$$eval("#sales_inv_table tbody tr", (rows) => rows.map((r) => [...r.children].slice(0, 5).map((c) => c.textContent)));

test("offline, the Today panel shows the store's figures with their paise and says they are only this computer's", async () => {
  const all = await invoices(-1);
  const sum = (key) => all.reduce((s, i) => s + Number(i[key] || 0), 0);
  await page.click(".rldOMS");
  await until("the store's figures", async () => (await text(page, "#no_of_inv")) === String(all.length));
  assert.equal(await text(page, "#ttl_sales"), "₹" + sum("inv_total_amt").toFixed(2));
  assert.equal(await text(page, "#ttl_clct"), "₹" + sum("rcpt_amt").toFixed(2));
  assert.equal(await text(page, "#pnd_clct"), "₹" + (sum("inv_total_amt") - sum("rcpt_amt")).toFixed(2));
  assert.equal(await page.isVisible("#today_local_note"), true);
  assert.match(await text(page, "#today_local_note"), /only the bills kept on this computer, not those already uploaded/);
  await expectAccessible(page, "the Today panel offline");
});

test("the sales list with its filters and the invoice details, local", async () => {
  const all = await invoices(-1);
  await page.click(".ts-btn");
  await page.waitForSelector(".sales-inv-container #sales_inv_table");
  assert.equal(await page.textContent(".sales-inv-container .title-value"), "All Sales");
  assert.equal(await page.isVisible(".left-pos-container"), false);
  await until("the rows", async () => (await listRows()).length === all.length);
  assert.equal(await page.getAttribute("#sales_inv_search_input", "placeholder"), "Search invoice, table, guest, amount");
  await shot("sales-list");
  await expectAccessible(page, "the sales list");

  // Net Amt sorts by its number.
  await page.click("#sales_inv_table_wrapper th:nth-child(5)");
  const amounts = (await listRows()).map((r) => Number(r[4].replace("₹", "")));
  assert.deepEqual(amounts, [...amounts].sort((a, b) => a - b));
  // Each with its paise, as the bill's details show it.
  assert.deepEqual((await listRows()).map((r) => r[4]), amounts.map((a) => "₹" + a.toFixed(2)));

  // Nothing is pending collection any more.
  await page.click(".pc-btn");
  await until("the pending title", async () => (await page.textContent(".title-value")) === "Pending Collection");
  await until("the empty table", async () => (await page.textContent("#sales_inv_table tbody")) === "No data available in table");

  // Settled: every invoice, with a check icon that opens the receipt dialog.
  await page.click(".tc-btn");
  await until("the settled rows", async () => (await listRows()).length === all.length);
  assert.equal(await page.textContent(".title-value"), "Settled Invoices");

  // The details of the first bill: Lime Soda and Masala Chai, 65.00, paid on Cash.
  const first = all.reduce((a, b) => (Number(b.id) < Number(a.id) ? b : a));
  await page.fill("#sales_inv_search_input", String(first.inv_no));
  await until("the one row", async () => (await listRows()).length === 1);
  await page.click("#sales_inv_table tbody tr td:nth-child(2)");
  await dialogShown("invoiceDetailsModal");
  assert.equal(await page.textContent("#ds_inv_no"), String(first.inv_no));
  const items = await page.$$eval("#all_item tr", (rows) => rows.map((r) => [...r.children].map((c) => c.textContent)));
  assert.deepEqual(items.sort(), [
    ["Lime Soda", "1", "₹40.00", "₹40.00"],
    ["Masala Chai", "1", "₹25.00", "₹25.00"],
  ]);
  assert.equal(await page.textContent("#ds_inv_amt"), "₹65.00");
  assert.equal(await page.textContent("#ds_rcpt_collection"), "Cash|₹65.00");
  // An untaxed bill: the store's "null" means no tax lines, and no warning.
  assert.equal((await invoice(Number(first.id))).inv_tax, "null");
  assert.deepEqual(await page.$$eval("#invoice_total_details tr td:first-child", (c) => c.map((x) => x.textContent)), ["Total Amount:", "Discount:", "Sub Total:"]);
  assert.equal(await page.locator(".swal2-toast").count(), 0);
  assert.equal(await page.getAttribute(".inv_edit_btn", "data-id"), String(first.id));
  assert.equal(await page.isVisible("#ds_address_row"), false);
  await shot("invoice-details");
  await expectAccessible(page, "Invoice Details");

  // The edit: one more Masala Chai, the whole 90 typed on Cash, then Update.
  await page.click(".inv_edit_btn");
  await page.waitForSelector("#new_kot_wise_details .edit-inv-line");
  await dialogHidden("invoiceDetailsModal");
  assert.equal(await page.textContent("#edit_inv_no"), "#" + first.inv_no);
  assert.equal(await page.isVisible("#update_inv_btn"), true);
  assert.equal(await page.isVisible(".generate-inv-group"), false);
  assert.equal(await grandTotal(), 65);
  const chai = await page.$$eval("#new_kot_wise_details .edit-inv-line", (rows) =>
    rows.find((r) => r.querySelector(".line-label").textContent === "Masala Chai").getAttribute("data-row"),
  );
  await page.click(`#itm${chai} .qty-plus`);
  assert.equal(await grandTotal(), 90);
  // The stored receipt is the channel and amount the bill was paid with: it
  // stays, and the difference is told.
  await expectToast("Receipts are ₹25.00 short of the new total ₹90.00.");
  await shot("invoice-edit");
  await expectAccessible(page, "a billed invoice in edit mode");
  await page.click(".multi-rcpt-btn");
  await dialogShown("multipayment_model");
  assert.equal(await page.inputValue("#amount1"), "65");
  assert.equal(await page.textContent("#rcpt_rmg_amt"), "25.00");
  await c.typeAmount(1, "90");
  assert.equal(await page.textContent("#rcpt_rmg_amt"), "0.00");
  await page.click("#multipayment_model .before_order");
  await dialogHidden("multipayment_model");
  await page.click("#update_inv_btn");
  assert.match(await lastToast(), /./);
  await page.waitForSelector(".sales-inv-container", { state: "visible" });
  const edited = await invoice(Number(first.id));
  assert.equal(Number(edited.inv_total_amt), 90);
  assert.deepEqual(JSON.parse(edited.receipt), [{ acc_id: 1, amt: 90 }]);
  assert.equal(await page.evaluate(() => qdPageState.orderScreen.editInvoiceId), 0);
  await page.click(".cls-pen-inv-btn");
  await page.waitForSelector(".left-pos-container", { state: "visible" });
  assert.deepEqual(problems, []);
});

test("Invoice Details shows the icon of the kind of the bill's table: a counter-type table in the dine-in hall is dine-in", async () => {
  const t3 = await page.evaluate(() => qdPageState.orderScreen.tableList.find((t) => t.tab_label === "T3"));
  assert.deepEqual([Number(t3.tab_type), Number(t3.order_type)], [2, 1]);
  const chip = () => page.$eval("#ds_tab_lable", (e) => [e.firstElementChild ? e.firstElementChild.className : "", e.textContent.replace(/^[a-z_]+/, "")]);
  // A bill of the back office carries its table's type as its order type.
  await page.evaluate(() => (qdPageState.session.appModeStatus = 0));
  ctx.office.route("POST /api/v2/get_inv_details", () => [200, { status: 1, data: {
    inv_details: { id: 601, inv_no: "INV00601", inv_ncv: 0, inv_date: "2025-03-07 14:05:00", cust_name: "", cust_mobile: "", no_of_ppl: 2,
      cust_gst_no: "", cust_add: "", order_type: 2, tab_label: "T3", pymt_rcvd_by: "anil", total_amt: 40, inv_disc: 0, amt_bf_tax: 40,
      inv_amt: 40, inv_tax: "[]", invoicing: 1 },
    rcpt_details: [{ name: "Cash", amount: 40 }],
    order_details: [{ kots: [{ item_name: "Lime Soda", qty: 1, price: 40, kot_ncv: 0, vrnt_json: "", aoi_json: "[]" }] }],
  } }]);
  await entry(page, "openInvDetails", 601);
  await dialogShown("invoiceDetailsModal");
  await until("the table", async () => (await chip())[1] === "T3");
  assert.deepEqual(await chip(), ["dine_in_status", "T3"]);
  await page.evaluate(() => $("#invoiceDetailsModal").modal("hide"));
  await dialogHidden("invoiceDetailsModal");
  // A bill of the store: its table's kind too.
  await page.evaluate(() => (qdPageState.session.appModeStatus = 1));
  const first = (await invoices(-1)).reduce((a, b) => (Number(b.id) < Number(a.id) ? b : a));
  await entry(page, "openInvDetails", Number(first.id));
  await dialogShown("invoiceDetailsModal");
  await until("the table", async () => (await chip())[1] === String(first.tab_label));
  assert.deepEqual(await chip(), ["dine_in_status", String(first.tab_label)]);
  await page.evaluate(() => $("#invoiceDetailsModal").modal("hide"));
  await dialogHidden("invoiceDetailsModal");
});

// ---- Online: the page reads and writes the back office itself ----

const cloudRows = [
  { id: 501, inv_date: "2025-03-07 13:05:00", inv_no: "INV00501", tab_label: "T1", cust_name: "<img src=x onerror=alert(1)>", inv_amt: "99.50", pymt_status: 1 },
  { id: 502, inv_date: "2025-03-07 13:40:00", inv_no: "INV00502", tab_label: "T2", cust_name: "Meera", inv_amt: "100.00", pymt_status: 0 },
];

const cloudInvoice = {
  id: 502, inv_no: "INV00502", cust_name: "Meera", cust_mobile: "9876543210", cust_add: "", order_type: 1, no_of_ppl: 2,
  cust_gst_no: "", disc_type: 1, disc_code_id: 0, discount_percentage: 0, inv_disc: 0, promo_meta: "", inv_date: "2025-03-07 13:40:00",
  inv_amt: "100.00", inv_ncv: 0, tab_label: "T2", oms_date: "2025-03-07", rcpt_details: JSON.stringify([{ acc_id: 1, amt: 40 }]),
};

const form = (req) => Object.fromEntries(new URLSearchParams(req.body));

test("online: the sales list, the details, a cloud payment and a cloud invoice edit, through the back office", async () => {
  await page.evaluate(() => (qdPageState.session.appModeStatus = 0));
  ctx.office.route("POST /api/v2/get_sales_inv", () => [200, { status: 1, data: { pending_invoice: cloudRows } }]);
  ctx.office.route("POST /api/v2/update_inv_rcpt", () => [200, { status: 1, message: "ok" }]);
  ctx.office.route("POST /api/v2/get_invoice", () => [200, {
    status: 1,
    data: {
      inv_details: cloudInvoice,
      kot: [
        { id: 71, item_id: 11, item_name: "Lime Soda", price: "12.50", qty: "2", kot_ncv: 0, item_tax: "[]", sp_inst: "[\"less ice\"]", vrnt_json: "", aoi_json: "[]" },
        { id: 72, item_id: 12, item_name: "Masala Chai", price: "25", qty: "3", kot_ncv: 0, item_tax: "[]", sp_inst: "[]", vrnt_json: "", aoi_json: "[]" },
      ],
    },
  }]);
  ctx.office.route("POST /api/v2/edit_invoice", () => [200, { status: 1, message: "Invoice updated" }]);
  ctx.office.route("POST /api/v2/get_inv_details", (req) =>
    form(req).inv_id === "404"
      ? [404, { status: 0, message: "missing" }]
      : [200, { status: 1, data: {
        inv_details: { id: 501, inv_no: "INV00501", inv_ncv: 2, inv_date: "2025-03-07 13:05:00", cust_name: "<b>Guest</b>", cust_mobile: "", no_of_ppl: 1,
          cust_gst_no: "", cust_add: "", order_type: 1, tab_label: "T1", pymt_rcvd_by: "anil", total_amt: 99.5, inv_disc: 0, amt_bf_tax: 99.5,
          inv_amt: 99.5, inv_tax: "[]", invoicing: 1 },
        rcpt_details: [{ name: "Cash", amount: 99.5 }],
        order_details: [{ kots: [{ item_name: "Lime Soda", qty: 2, price: 40, kot_ncv: 0, vrnt_json: "", aoi_json: "[]" }] }],
      } }]);

  // The list: the business day and the filter go to the back office.
  await page.click(".pc-btn");
  await until("the cloud rows", async () => (await listRows()).length === 2);
  const asked = form(ctx.office.requestsTo("/api/v2/get_sales_inv").at(-1));
  const user = await page.evaluate(() => JSON.parse(localStorage.getItem("userInfo"))[0]);
  assert.deepEqual(asked, { frm_date: user.oms_date, to_date: user.oms_date, day_flag: String(user.is_day_close), pymt_status: "0", rcpt_acc_id: "0" });
  // An outside text is shown as text, never run.
  assert.ok((await listRows()).some((r) => r[3] === cloudRows[0].cust_name));
  assert.equal(await page.$("#sales_inv_table img"), null);
  // Net amounts 99.50 and 100.00 sort as 99 and 100.
  await page.click("#sales_inv_table_wrapper th:nth-child(5)");
  const dir = await page.evaluate(() => $("#sales_inv_table").DataTable().order()[0][1]);
  assert.deepEqual((await listRows()).map((r) => r[4]), dir === "asc" ? ["₹99.50", "₹100.00"] : ["₹100.00", "₹99.50"]);

  // The unpaid row's menu: one entry per shown channel, then "Multi Payment".
  const unpaid = "#sales_inv_table tbody tr[data-id='502']";
  await page.click(`${unpaid} .inv-unpaid-btn`);
  assert.deepEqual(await page.$$eval(".sales-pay-menu .dropdown-item", (l) => l.map((x) => x.textContent)), ["Cash", "UPI", "Multi Payment"]);
  await expectAccessible(page, "the back office's sales list with an unpaid bill's payment menu");
  const lists = ctx.office.requestsTo("/api/v2/get_sales_inv").length;
  // The bill holds Cash 40 already: UPI takes the balance beside it.
  await page.click(".sales-pay-menu .rcpt-pay-item[data-rcpt-id='2']");
  await expectToast("Transaction Complete successfully.");
  assert.deepEqual(form(ctx.office.requestsTo("/api/v2/update_inv_rcpt").at(-1)), {
    rcpt_data: JSON.stringify([{ acc_id: 1, amt: 40 }, { acc_id: 2, amt: 60 }]),
    inv_id: "502",
  });
  await until("the list read again", () => ctx.office.requestsTo("/api/v2/get_sales_inv").length > lists);

  // Multi Payment of the cloud invoice: Cash 40 stored; a short settle is refused, nothing sent.
  await page.click(`${unpaid} .inv-unpaid-btn`);
  await page.click(".sales-pay-menu .multi-pay-item");
  await dialogShown("multipayment_model");
  assert.equal(await page.textContent("#multipayment_model #receipt_total_amt"), "100.00");
  assert.equal(await page.inputValue("#amount1"), "40");
  assert.equal(await page.textContent("#rcpt_rmg_amt"), "60.00");
  const payments = ctx.office.requestsTo("/api/v2/update_inv_rcpt").length;
  await page.click(".settle-after-order");
  await expectToast("Receipt amount is less than Invoice amount..");
  assert.equal(ctx.office.requestsTo("/api/v2/update_inv_rcpt").length, payments);
  await page.click(`${unpaid} .inv-unpaid-btn`);
  await page.click(".sales-pay-menu .multi-pay-item");
  await dialogShown("multipayment_model");
  await page.click("#rcpt_ch_sl_box .rcpt_id2");
  assert.equal(await page.inputValue("#amount2"), "60");
  await page.click(".settle-after-order");
  await expectToast("Transaction Complete successfully.");
  assert.deepEqual(JSON.parse(form(ctx.office.requestsTo("/api/v2/update_inv_rcpt").at(-1)).rcpt_data), [{ acc_id: 1, amt: 40 }, { acc_id: 2, amt: 60 }]);

  // The details from the back office: the no-charge code shows its badge and zero totals.
  await page.click("#sales_inv_table tbody tr[data-id='501'] td:nth-child(1)");
  await dialogShown("invoiceDetailsModal");
  assert.equal(await page.textContent("#ds_inv_no"), "INV00501C");
  assert.deepEqual(await page.$$eval("#all_item tr", (rows) => rows.map((r) => [...r.children].map((c) => c.textContent))), [
    ["Lime SodaC", "2", "₹40.00", "₹0.00"],
  ]);
  assert.equal(await page.textContent("#ds_cust_name"), "<b>Guest</b>");
  assert.equal(await page.textContent("#ds_rc_created"), "anil");
  await expectAccessible(page, "Invoice Details of a complimentary bill from the back office");
  await page.evaluate(() => $("#invoiceDetailsModal").modal("hide"));
  await dialogHidden("invoiceDetailsModal");
  await entry(page, "openInvDetails", 404);
  await expectToast("Invoice not found.");

  // The cloud invoice edit: 12.50 × 2 loads as 25.00; a line struck out is sent with quantity 0.
  await page.evaluate(() => {
    $(".inv_edit_btn").attr("data-id", 502);
    $(".inv_edit_btn").trigger("click");
  });
  await page.waitForSelector("#new_kot_wise_details .edit-inv-line");
  assert.equal(await page.textContent("#edit_inv_no"), "#INV00502");
  const soda = await page.$$eval("#new_kot_wise_details .edit-inv-line", (rows) =>
    rows.find((r) => r.querySelector(".line-label").textContent === "Lime Soda").getAttribute("data-row"));
  assert.equal(await page.textContent(`#subtotalprice${soda}`), "25.00");
  assert.equal(await grandTotal(), 100);
  const chai = await page.$$eval("#new_kot_wise_details .edit-inv-line", (rows) =>
    rows.find((r) => r.querySelector(".line-label").textContent === "Masala Chai").getAttribute("data-row"));
  await page.click(`#itm${chai} .edit-line-bin`);
  assert.equal(await grandTotal(), 25);
  await page.click("#update_inv_btn");
  await expectToast("Invoice updated");
  const sent = form(ctx.office.requestsTo("/api/v2/edit_invoice").at(-1));
  assert.equal(sent.inv_id, "502");
  const kot = JSON.parse(sent.kot);
  assert.deepEqual(kot.map((l) => [l.kot_id, l.item_name, l.item_qty]), [["71", "Lime Soda", "2"], ["72", "Masala Chai", "0"]]);
  assert.equal(kot[0].sp_inst, "less ice");
  assert.equal(sent.cust_mobile, "9876543210");
  await page.waitForSelector(".sales-inv-container", { state: "visible" });
  await page.evaluate(() => (qdPageState.session.appModeStatus = 1));
  await page.click(".cls-pen-inv-btn");
  assert.deepEqual(problems, []);
});

test("online: a paid bill is uploaded, the back office accepts it and it leaves the store", async () => {
  ctx.office.route("POST /api/v2/gen_inv", (req) => {
    // The upload carries the invoice in its compact form; the stand-in
    // accepts the invoice number it finds there.
    const no = (JSON.parse(req.body).inv.match(/INV\d+/) || [""])[0];
    return [200, { status: 1, message: "ok", data: [{ inv_no: no, inv_id: 9001, sync: true }] }];
  });
  assert.equal((await app("UpdateAppMode", 0)).success, true);
  await page.evaluate(() => (qdPageState.session.appModeStatus = 0));
  await saveKot(2, [11]);
  await openRunningTable(2);
  const before = (await invoices(-1)).length;
  await page.click("label[for=rcpt_channel_id2]");
  await page.click(".create_invoice_cls");
  await lastToast();
  await until("the table freed", async () => (await tableStatus(2)) === 1);
  await until("the upload", () => ctx.office.requestsTo("/api/v2/gen_inv").length > 0);
  await until("the bill gone from the store", async () => (await invoices(-1)).length === before);
  await page.evaluate(() => (qdPageState.session.appModeStatus = 1));
  assert.deepEqual(problems, []);
});
