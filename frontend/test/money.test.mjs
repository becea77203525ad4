// The money a cashier enters stays as entered: a split receipt keeps its
// lines when the total changes under it, in a running order and in the edit
// of a billed invoice, and only a chip's one click follows the total; the
// edit of an uploaded bill sends back the discount it carries; amounts show
// as the store prints the bill, half paisas too; number fields refuse
// pasted text instead of cutting or zeroing it; the edit of a bill asks
// before a leave drops what was changed in it; the balance of an edited
// bill collected from the sales list goes beside its earlier receipt.
// Against the demonstration back office, which keeps what the counter
// uploads.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { restaurant, startBackOffice } from "../demo/backoffice.mjs";
import { expectAccessible } from "./accessible.mjs";
import { cashierAt } from "./cashier.mjs";
import { logLines, until, usePageHost } from "./program.mjs";
import { browserBack, entry, floorPlan, kitchenNoticesOff } from "./walks.mjs";

const welcome = { id: 31, promo_name: "Welcome", promo_code: "WELCOME10", disc_mode: 2, disc_value: 10, max_disc_amt: 50, min_bill_amt: 0,
  valid_from: "2020-01-01", valid_to: "", excl_days: "", promo_type: 1, tnc: "", status: 1 };

const ctx = usePageHost({ backOffice: () => startBackOffice(restaurant, { promos: [welcome] }) });
const c = cashierAt(ctx);
const { app, tableStatus, invoices, invoice, lastToast, expectToast, saveKot, openRunningTable, grandTotal, dialogShown, dialogHidden, typeAmount } = c;
let page;

test("sign in, offline, with the kitchen's notices off", async () => {
  page = await c.signIn();
  await c.goOffline();
  await kitchenNoticesOff(page);
});

async function openReceipts() {
  await page.click(".multi-rcpt-btn");
  await dialogShown("multipayment_model");
}

async function closeReceipts() {
  await page.click("#multipayment_model .before_order");
  await dialogHidden("multipayment_model");
}

const receiptShown = () =>
  page.evaluate(() => ({
    lines: $("#rcpt_ch_body .rcpt-line").toArray().map((r) => [$(r).find(".rcpt-line-name").text(), $(r).find("input[name='dr_amount[]']").val()]),
    chips: $("#q_payment_rcpt .rcpt-chip").toArray().map((c) => $(c).find(".amount-rc").text()),
    remaining: $("#rcpt_rmg_amt").text(),
  }));

async function openDiscounts() {
  await page.evaluate(() => $(".totals-up").trigger("click"));
  await page.click(".totals-full .promo-btn");
  await dialogShown("promo_discount_modal");
}

async function applyFlat(amount) {
  await openDiscounts();
  await page.click("label.flat-disc-label");
  await page.fill("#promo_amt_val", amount);
  await page.click("#applyPromoCode");
  await dialogHidden("promo_discount_modal");
}

const newestInvoice = async (filter = -1) => {
  const rows = await invoices(filter);
  return rows.reduce((a, b) => (Number(b.id) > Number(a.id) ? b : a));
};

// The edit of the bill `invNo`, opened from the sales list.
async function editFromSalesList(invNo) {
  await page.click(".ts-btn");
  const row = await until("the uploaded bill in the list", async () => {
    const ids = await page.$$eval("#sales_inv_table tbody tr", (rows, no) => rows.filter((r) => r.children[1] && r.children[1].textContent === no).map((r) => r.getAttribute("data-id")), invNo);
    return ids[0];
  });
  await page.click(`#sales_inv_table tbody tr[data-id='${row}'] td:nth-child(2)`);
  await dialogShown("invoiceDetailsModal");
  await page.click(".inv_edit_btn");
  await page.waitForSelector("#new_kot_wise_details .edit-inv-line");
}

test("a split receipt keeps both lines when a discount changes the total; billing asks for the difference", async () => {
  await saveKot(1, [11, 11, 12]);
  await openRunningTable(1);
  assert.equal(await grandTotal(), 105);
  await openReceipts();
  await page.click("#rcpt_ch_sl_box .rcpt_id1");
  await typeAmount(1, "50");
  await page.click("#rcpt_ch_sl_box .rcpt_id2");
  assert.equal(await page.inputValue("#amount2"), "55");
  await expectAccessible(page, "Receipt Collection with two lines");
  await closeReceipts();

  await applyFlat("5");
  assert.equal(await grandTotal(), 100);
  assert.deepEqual(await receiptShown(), { lines: [["Cash", "50"], ["UPI", "55"]], chips: ["₹50", "₹55"], remaining: "0.00" });
  await expectToast("Receipts are ₹5.00 more than the new total ₹100.00.");
  await page.click(".create_invoice_cls");
  await expectToast("Receipt amount is more than Invoice amount.");
  assert.equal(await tableStatus(1), 2);

  // The cashier settles the difference on UPI; the bill keeps both lines.
  await openReceipts();
  await typeAmount(2, "50");
  assert.equal(await page.textContent("#rcpt_rmg_amt"), "0.00");
  await closeReceipts();
  await page.click(".create_invoice_cls");
  await lastToast();
  await until("the table freed", async () => (await tableStatus(1)) === 1);
  const billed = await invoice(Number((await newestInvoice(1)).id));
  assert.equal(Number(billed.inv_total_amt), 100);
  assert.deepEqual(JSON.parse(billed.receipt), [{ acc_id: 1, amt: 50 }, { acc_id: 2, amt: 50 }]);
  assert.deepEqual(c.problems, []);
});

test("the edit of a bill paid on two channels keeps both when an item is added", async () => {
  await saveKot(2, [11, 12]);
  await openRunningTable(2);
  await openReceipts();
  await page.click("#rcpt_ch_sl_box .rcpt_id1");
  await typeAmount(1, "40");
  await page.click("#rcpt_ch_sl_box .rcpt_id2");
  await closeReceipts();
  await page.click(".create_invoice_cls");
  await lastToast();
  await until("the table freed", async () => (await tableStatus(2)) === 1);
  const bill = await newestInvoice(1);
  const id = Number(bill.id);
  assert.deepEqual(JSON.parse((await invoice(id)).receipt), [{ acc_id: 1, amt: 40 }, { acc_id: 2, amt: 25 }]);

  await editFromSalesList(String(bill.inv_no));
  assert.equal(await grandTotal(), 65);
  const chai = await page.$$eval("#new_kot_wise_details .edit-inv-line", (rows) =>
    rows.find((r) => r.querySelector(".line-label").textContent === "Masala Chai").getAttribute("data-row"));
  await page.click(`#itm${chai} .qty-plus`);
  assert.equal(await grandTotal(), 90);
  assert.deepEqual(await receiptShown(), { lines: [["Cash", "40"], ["UPI", "25"]], chips: ["₹40", "₹25"], remaining: "25.00" });
  await expectToast("Receipts are ₹25.00 short of the new total ₹90.00.");

  await openReceipts();
  await expectAccessible(page, "Receipt Collection of an edited bill, two lines short of its total");
  await typeAmount(2, "50");
  assert.equal(await page.textContent("#rcpt_rmg_amt"), "0.00");
  await closeReceipts();
  await page.click("#update_inv_btn");
  assert.match(await lastToast(), /./);
  await page.waitForSelector(".sales-inv-container", { state: "visible" });
  const edited = await invoice(id);
  assert.equal(Number(edited.inv_total_amt), 90);
  assert.equal(Number(edited.pymt_status), 1);
  assert.deepEqual(JSON.parse(edited.receipt), [{ acc_id: 1, amt: 40 }, { acc_id: 2, amt: 50 }]);
  await page.click(".cls-pen-inv-btn");
  await page.waitForSelector(".left-pos-container", { state: "visible" });
  assert.deepEqual(c.problems, []);
});

test("a discount of half a paisa shows as the store prints the bill, on the order screen and in the bill's details", async () => {
  // 12.5 % of 25.00 is 3.125, exact in binary: the store prints 3.12.
  await saveKot(1, [12]);
  await openRunningTable(1);
  await openDiscounts();
  await page.click("label.pct-disc-label");
  await page.fill("#promo_amt_val", "12.5");
  await page.click("#applyPromoCode");
  await dialogHidden("promo_discount_modal");
  const screen = { discount: await page.textContent("#total_inv_disc"), beforeTax: await page.textContent("#total_b_tax") };
  await page.click("label[for=rcpt_channel_id1]");
  await page.click(".create_invoice_cls");
  await lastToast();
  await until("the table freed", async () => (await tableStatus(1)) === 1);
  const id = Number((await newestInvoice(1)).id);
  assert.equal(Number((await invoice(id)).inv_disc), 3.125);

  // The store's own account of the bill, as it prints amounts.
  const line = await until("the bill's calculation in the log", () =>
    logLines(ctx.dir).findLast((l) => l.includes(`Invoice ID ${id} Calculation:`)));
  const [, discount, beforeTax] = line.match(/Discount=([\d.]+) \([\d.]+%\), Total Before Tax=([\d.]+)/);
  assert.deepEqual(screen, { discount, beforeTax });
  assert.deepEqual(screen, { discount: "3.12", beforeTax: "21.88" });

  await entry(page, "openInvDetails", id);
  await dialogShown("invoiceDetailsModal");
  const totals = await page.$$eval("#invoice_total_details tr", (rows) => Object.fromEntries(rows.map((r) => [r.children[0].textContent, r.children[1].textContent])));
  // 21.875 billed as 22: the round-off adds the rest, rounded as the store rounds.
  assert.deepEqual(totals, { "Total Amount:": "₹25.00", "Discount:": `₹${discount}`, "Sub Total:": `₹${beforeTax}`, "Round Off:": "+₹0.12" });
  await page.evaluate(() => $("#invoiceDetailsModal").modal("hide"));
  await dialogHidden("invoiceDetailsModal");
  assert.deepEqual(c.problems, []);
});

// Puts `text` on the clipboard and pastes it into `selector` as the
// cashier does, with the keyboard.
async function paste(selector, text) {
  await page.evaluate((t) => navigator.clipboard.writeText(t), text);
  await page.focus(selector);
  await page.keyboard.press("Control+V");
}

test("number fields take a pasted number and refuse pasted text with a word", async () => {
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
  await c.openTable(2);
  await page.click("#menu_items .item-tile[data-item-id='11']");

  // A mobile number pasted with its space.
  await page.click("#kot_invoice_box .cust-btn");
  await dialogShown("customer_details");
  await paste("#customer_mobile", "98450 12345");
  assert.equal(await page.inputValue("#customer_mobile"), "9845012345");
  await paste("#customer_mobile", "x");
  await expectToast("Only digits can be entered here.");
  assert.equal(await page.inputValue("#customer_mobile"), "9845012345");
  await page.click("#customer_details .cust-save-btn");
  await dialogHidden("customer_details");

  // "ten" as a discount: refused, the field keeps its number, nothing applied.
  await openDiscounts();
  await page.click("label.flat-disc-label");
  await page.fill("#promo_amt_val", "10");
  await paste("#promo_amt_val", "ten");
  await expectToast("Only a number can be entered here.");
  assert.equal(await page.inputValue("#promo_amt_val"), "10");
  await page.type("#promo_amt_val", ".5.");
  await expectToast("Only a number can be entered here.");
  assert.equal(await page.inputValue("#promo_amt_val"), "10.5");
  // A lone point is no amount: Apply refuses it and the dialog stays.
  await page.fill("#promo_amt_val", ".");
  await page.click("#applyPromoCode");
  await page.waitForSelector(".swal2-popup:not(.swal2-toast) .swal2-html-container", { state: "visible" });
  assert.equal(await page.textContent(".swal2-html-container"), "please enter value");
  await expectAccessible(page, "the alert of a discount that is no amount");
  await page.click(".swal2-confirm");
  await page.waitForSelector(".swal2-container", { state: "detached" });
  assert.equal(await page.isVisible("#promo_discount_modal"), true);
  assert.equal(await page.textContent("#total_inv_disc"), "0.00");
  await page.fill("#promo_amt_val", "10.5");
  await page.click("#applyPromoCode");
  await dialogHidden("promo_discount_modal");
  assert.equal(await page.textContent("#total_inv_disc"), "10.50");

  // A quantity takes at most three digits: a pasted million is refused.
  const qty = "#new_kot_wise_details .line-qty";
  await paste(qty, "999999");
  await expectToast("This field takes at most 3 digits.");
  assert.equal(await page.inputValue(qty), "1");
  await page.fill(qty, "999");
  await page.click("#new_kot_wise_details .qty-plus");
  await expectToast("A line holds at most 999.");
  assert.equal(await page.inputValue(qty), "999");
  assert.equal(await page.textContent("#new_kot_wise_details .total_price"), "39960.00");
  await page.click("#new_kot_wise_details .line-bin");
  await page.click("#kot_invoice_box .back-arrow");
  await until("the floor plan", () => page.isVisible(".left-pos-container"));
  assert.deepEqual(c.problems, []);
});

// A chip's one click asks for the whole bill on its channel, whatever the
// bill comes to: it follows the total. Once the cashier typed the line's
// amount, the line is theirs, even an amount equal to the whole bill.
test("a chip's whole bill follows a new total; an amount the cashier typed stays as typed", async () => {
  await saveKot(1, [11, 12]);
  await openRunningTable(1);
  assert.equal(await grandTotal(), 65);
  await page.click("label[for=rcpt_channel_id1]");
  await applyFlat("5");
  assert.equal(await grandTotal(), 60);
  assert.deepEqual(await receiptShown(), { lines: [["Cash", "60"]], chips: ["₹60", "₹0"], remaining: "0.00" });

  // The same amount typed again: the cashier's now.
  await openReceipts();
  await typeAmount(1, "60");
  await closeReceipts();
  await applyFlat("10");
  assert.equal(await grandTotal(), 55);
  assert.deepEqual(await receiptShown(), { lines: [["Cash", "60"]], chips: ["₹60", "₹0"], remaining: "0.00" });
  await expectToast("Receipts are ₹5.00 more than the new total ₹55.00.");

  // Settled as typed, the bill holds it.
  await openReceipts();
  await typeAmount(1, "55");
  await closeReceipts();
  await page.click(".create_invoice_cls");
  await lastToast();
  await until("the table freed", async () => (await tableStatus(1)) === 1);
  const billed = await invoice(Number((await newestInvoice(1)).id));
  assert.deepEqual([Number(billed.inv_total_amt), JSON.parse(billed.receipt)], [55, [{ acc_id: 1, amt: 55 }]]);
  assert.deepEqual(c.problems, []);
});

// The remaining amount and the chip labels follow every change of an amount,
// also one pasted: before, only a digit's or Backspace's key release set them.
test("an amount pasted into a receipt line sets its chip and the remaining amount, as one typed does", async () => {
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
  const kotWarnings = page.locator(".lost-print", { hasText: "KOT 1 of table T2 did not print" });
  const warned = await kotWarnings.count();
  await saveKot(2, [11]);
  await openRunningTable(2);
  assert.equal(await grandTotal(), 40);
  await openReceipts();
  await page.click("#rcpt_ch_sl_box .rcpt_id1");
  await page.fill("#amount1", "");
  await paste("#amount1", "25");
  assert.deepEqual(await receiptShown(), { lines: [["Cash", "25"]], chips: ["₹25", "₹0"], remaining: "15.00" });
  await page.click("#rcpt_ch_sl_box .rcpt_id2");
  await page.fill("#amount2", "");
  await paste("#amount2", "15");
  assert.deepEqual(await receiptShown(), { lines: [["Cash", "25"], ["UPI", "15"]], chips: ["₹25", "₹15"], remaining: "0.00" });
  await expectAccessible(page, "the receipts with pasted amounts");
  await closeReceipts();
  await page.click(".create_invoice_cls");
  await lastToast();
  await until("the table freed", async () => (await tableStatus(2)) === 1);
  const billed = await invoice(Number((await newestInvoice(1)).id));
  assert.deepEqual(JSON.parse(billed.receipt), [{ acc_id: 1, amt: 25 }, { acc_id: 2, amt: 15 }]);
  // The KOT's warning (no KOT printer here) is dismissed, as a cashier would.
  await until("the KOT's warning", async () => (await kotWarnings.count()) === warned + 1);
  await kotWarnings.last().locator(".lost-print-dismiss").click();
  await until("the warning dismissed", async () => (await kotWarnings.count()) === warned);
  assert.deepEqual(c.problems, []);
});

// Back in the edit of a billed invoice asks only when the cashier changed
// something the update would send: each change on a fresh opening of the
// edit. The customer block the customer dialog stored at once (offline) is
// no change of the edit.
test("the edit of a bill asks before a leave drops what the cashier changed, and only then", async () => {
  await saveKot(3, [11]);
  await openRunningTable(3);
  await page.click("label[for=rcpt_channel_id1]");
  await c.billPaidOnCash(3, 40, 1);
  const { inv_no: invNo } = await newestInvoice(1);

  const line = "#new_kot_wise_details .edit-inv-line";
  const customer = async (name, button) => {
    await page.click("#kot_invoice_box .cust-btn");
    await dialogShown("customer_details");
    await page.fill("#customer_name", name);
    await page.click(`#customer_details ${button}`);
    await dialogHidden("customer_details");
  };
  const cases = [
    ["nothing", async () => {}, "left"],
    ["a quantity, then back as it was", async () => {
      await page.click(`${line} .qty-plus`);
      await page.click(`${line} .qty-minus`);
    }, "left"],
    ["a quantity", () => page.click(`${line} .qty-plus`), "asked"],
    ["a line struck out", () => page.click(`${line} .edit-line-bin`), "asked"],
    ["a line added", () => page.click("#menu_items .item-tile[data-item-id='12']"), "asked"],
    ["a discount", () => applyFlat("5"), "asked"],
    ["a receipt's amount", async () => {
      await openReceipts();
      await typeAmount(1, "30");
      await closeReceipts();
    }, "asked"],
    ["the customer's name, its dialog closed unsaved", () => customer("Meena", "[data-dismiss=modal]"), "asked"],
    ["the customer's name, stored by its dialog", async () => {
      await customer("Meena", ".cust-save-btn");
      await expectToast("Customer details updated successfully");
    }, "left"],
  ];
  for (const [what, change, expected] of cases) {
    await editFromSalesList(String(invNo));
    await change();
    assert.equal(await browserBack(page), expected, what);
    if (expected === "asked") {
      assert.equal(await page.isVisible("#update_inv_btn"), true, `${what}: the edit stays on screen`);
      await page.click("#kot_invoice_box .back-arrow");
      await floorPlan(page);
    }
  }
  assert.deepEqual(c.problems, []);
});

const form = (req) => Object.fromEntries(new URLSearchParams(req.body));

test("an uploaded bill with a promotion, edited online with no change, keeps its discount", async () => {
  assert.equal((await app("UpdateAppMode", 0)).success, true);
  await page.evaluate(() => (qdPageState.session.appModeStatus = 0));
  await saveKot(3, [11, 12]);
  await openRunningTable(3);
  await openDiscounts();
  await page.click(`#promo_card_${welcome.id}`);
  await page.click("#applyPromoCode");
  await dialogHidden("promo_discount_modal");
  assert.equal(await page.textContent("#total_inv_disc"), "6.50");
  assert.equal(await grandTotal(), 59);
  await page.click("label[for=rcpt_channel_id1]");
  await page.click(".create_invoice_cls");
  await lastToast();
  const upload = await until("the bill uploaded", () => ctx.office.uploads.find((u) => u.table === "T3"));
  assert.equal(upload.discount.amount, 6.5);

  await editFromSalesList(upload.invNo);
  assert.equal(await page.textContent("#total_inv_disc"), "6.50");
  assert.equal(await grandTotal(), 59);
  // The discount dialog shows the bill's code chosen; Apply keeps it.
  await openDiscounts();
  assert.match(await page.getAttribute(`#promo_card_${welcome.id}`, "class"), /promo-selected/);
  assert.equal(await page.inputValue("#promo_amt_val"), "10");
  await page.click("#applyPromoCode");
  await dialogHidden("promo_discount_modal");
  assert.equal(await page.textContent("#total_inv_disc"), "6.50");
  assert.equal(await grandTotal(), 59);
  await page.click("#update_inv_btn");
  await expectToast("Invoice updated");
  const sent = form(ctx.office.requestsTo("/api/v2/edit_invoice").at(-1));
  assert.deepEqual([sent.discount, sent.disc_type, sent.disc_code_id], ["10", "2", String(welcome.id)]);
  assert.equal(upload.discount.amount, 6.5);
  assert.equal(upload.paid, true);
  await page.waitForSelector(".sales-inv-container", { state: "visible" });

  // A back office that answers the discount's amount only: the entered
  // percentage comes back from the amount over the lines.
  const full = ctx.office.routeOf("POST /api/v2/get_invoice");
  ctx.office.route("POST /api/v2/get_invoice", (req) => {
    const [status, reply] = full(req);
    delete reply.data.inv_details.discount_percentage;
    return [status, reply];
  });
  await page.click(".cls-pen-inv-btn");
  await editFromSalesList(upload.invNo);
  assert.equal(await page.inputValue("#promo_amt_val"), "10");
  assert.equal(await page.textContent("#total_inv_disc"), "6.50");
  await page.click("#update_inv_btn");
  await expectToast("Invoice updated");
  assert.equal(form(ctx.office.requestsTo("/api/v2/edit_invoice").at(-1)).discount, "10");
  assert.equal(upload.discount.amount, 6.5);
  ctx.office.route("POST /api/v2/get_invoice", full);
  await page.evaluate(() => (qdPageState.session.appModeStatus = 1));
  assert.deepEqual(c.problems, []);
});

// The cashier bills the running table on Cash (the whole bill), edits the
// bill to one more Lime Soda (its receipts now short) and collects what is
// left from the sales list's unpaid entry on UPI. `billed` finds the bill
// once paid: its id and number. Answers the id, the first and the edited
// total, and what the collection told.
async function collectAnEditedBillsBalance(tableId, billed) {
  // From the floor plan, whatever list an earlier walk left open.
  if (await page.isVisible(".sales-inv-container")) await page.click(".cls-pen-inv-btn");
  await floorPlan(page);
  await saveKot(tableId, [12, 12, 12]);
  await openRunningTable(tableId);
  const first = await grandTotal();
  await page.click("label[for=rcpt_channel_id1]");
  await page.click(".create_invoice_cls");
  await lastToast();
  const bill = await billed();

  await editFromSalesList(String(bill.invNo));
  await page.click("#menu_items .item-tile[data-item-id='11']");
  const edited = await grandTotal();
  assert.ok(edited > first);
  await expectToast(`Receipts are ₹${(edited - first).toFixed(2)} short of the new total ₹${edited.toFixed(2)}.`);
  await page.click("#update_inv_btn");
  assert.match(await lastToast(), /./);
  const row = `#sales_inv_table tbody tr[data-id='${bill.id}']`;
  await page.waitForSelector(`${row} .inv-unpaid-btn`);

  await page.click(`${row} .inv-unpaid-btn`);
  await page.click(".sales-pay-menu .rcpt-pay-item[data-rcpt-id='2']");
  const told = await lastToast();
  await page.waitForSelector(`${row} .inv-paid-btn`);
  await page.click(".cls-pen-inv-btn");
  await page.waitForSelector(".left-pos-container", { state: "visible" });
  return { id: bill.id, first, edited, told };
}

test("an edited bill's balance collected from the sales list goes beside its cash, in the store", async () => {
  assert.equal((await app("UpdateAppMode", 1)).success, true);
  await page.evaluate(() => (qdPageState.session.appModeStatus = 1));
  const { id, first, edited, told } = await collectAnEditedBillsBalance(1, async () => {
    const newest = await until("the bill paid", () => newestInvoice(1));
    return { id: Number(newest.id), invNo: newest.inv_no };
  });
  const held = await invoice(id);
  assert.deepEqual(JSON.parse(held.receipt), [{ acc_id: 1, amt: first }, { acc_id: 2, amt: edited - first }]);
  assert.equal(Number(held.pymt_status), 1);
  assert.equal(told, "Successfully Updated Payment");
  assert.deepEqual(c.problems, []);
});

test("online, the balance goes beside the cash in the back office, on the receipt and in the day's figures", async () => {
  assert.equal((await app("UpdateAppMode", 0)).success, true);
  await page.evaluate(() => (qdPageState.session.appModeStatus = 0));
  const uploaded = ctx.office.uploads.length;
  const collected = async () => {
    const r = await fetch(`${ctx.office.base}/api/v2/day_end_check`, { method: "POST", body: new URLSearchParams({ pos_id: "3" }) });
    return Object.fromEntries((await r.json()).data.collection_today.map((ch) => [ch.name, Number(ch.amount)]));
  };
  const dayBefore = await collected();
  let upload;
  const { first, edited, told } = await collectAnEditedBillsBalance(2, async () => {
    upload = await until("the bill uploaded", () => ctx.office.uploads.slice(uploaded).find((u) => u.table === "T2" && u.paid));
    return { id: upload.id, invNo: upload.invNo };
  });
  const balance = edited - first;
  assert.deepEqual(upload.receipts, [{ acc_id: 1, amt: first }, { acc_id: 2, amt: balance }]);
  assert.equal(upload.paid, true);
  assert.equal(told, "Transaction Complete successfully.");

  // The receipt the cashier shares lists both payments.
  const shared = await app("ShareInvoice", upload.id, true);
  assert.equal(shared.success, true, shared.message);
  const receipt = execFileSync("pdftotext", ["-layout", shared.data.pdf_path, "-"], { encoding: "utf8" }).split("\n").map((l) => l.trim());
  assert.ok(receipt.includes(`Cash : ${first.toFixed(2)}`) && receipt.includes(`UPI : ${balance.toFixed(2)}`), receipt.join("\n"));

  // Day End counts the cash once and the UPI balance, as the drawer holds them.
  const dayAfter = await collected();
  assert.deepEqual({ Cash: dayAfter.Cash - dayBefore.Cash, UPI: dayAfter.UPI - dayBefore.UPI }, { Cash: first, UPI: balance });
  await page.evaluate(() => (qdPageState.session.appModeStatus = 1));
  assert.equal((await app("UpdateAppMode", 1)).success, true);
  assert.deepEqual(c.problems, []);
});

// A bill rounded down shows its round-off taken off, so that its rows add
// up to the grand total.
test("a bill's details show its round-off with the sign that adds up to the grand total", async () => {
  // 3 % off 25.00 is 24.25, billed as 24.
  await saveKot(3, [12]);
  await openRunningTable(3);
  await openDiscounts();
  await page.click("label.pct-disc-label");
  await page.fill("#promo_amt_val", "3");
  await page.click("#applyPromoCode");
  await dialogHidden("promo_discount_modal");
  await page.click("label[for=rcpt_channel_id1]");
  await page.click(".create_invoice_cls");
  await lastToast();
  await until("the table freed", async () => (await tableStatus(3)) === 1);
  const id = Number((await newestInvoice(1)).id);
  assert.equal(Number((await invoice(id)).round_off), 0.25);

  await entry(page, "openInvDetails", id);
  await dialogShown("invoiceDetailsModal");
  const totals = await page.$$eval("#invoice_total_details tr", (rows) => Object.fromEntries(rows.map((r) => [r.children[0].textContent, r.children[1].textContent])));
  assert.deepEqual(totals, { "Total Amount:": "₹25.00", "Discount:": "₹0.75", "Sub Total:": "₹24.25", "Round Off:": "-₹0.25" });
  assert.equal(await page.textContent("#ds_inv_amt"), "₹24.00");
  await page.evaluate(() => $("#invoiceDetailsModal").modal("hide"));
  await dialogHidden("invoiceDetailsModal");
  assert.deepEqual(c.problems, []);
});
