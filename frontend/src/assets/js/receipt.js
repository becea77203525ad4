// Receipt collection and billing: the "Receipt Collection" dialog that
// splits an invoice's amount over the receipt channels, the receipt chips of
// the order screen (the whole bill on one channel with one click), the
// payment of a billed invoice (locally or at the back office), freeing a
// table, and the two billing actions of the order screen.
import { callApp, FreeTable, GenerateInvoice, GetInvoiceByInvId, messageOf, SubmitInvoice, succeeded, UpdateInvoiceRcpt } from "./app_methods.js";
import { cloudFailureText, cloudPost, cloudSucceeded } from "./cloud.js";
import { hideDialog, hideLoading, showDialog, showLoading, toast } from "./dialogs.js";
import { date_formate_invoice, get_current_time, money } from "./formats.js";
import { detourToPrinterSetup, printerSettingsSaved } from "./print_setup.js";
import { restoType } from "./storage.js";
import { callEntry, registerEntries } from "./screens.js";
import {
  fieldText,
  receiptChannelName,
  shownReceiptChannels,
  tableList,
  textEl,
  toInt,
  toNum,
} from "./billing_common.js";
import { pointAtTable, setOrderInvoice } from "./order_state.js";
import { discount, orderScreen } from "./page_state.js";

const quickService = () => restoType() === 2;
// The dialog's invoice total (the order screen keeps a field of the same
// name for its grand total).
const totalEl = () => $("#multipayment_model").find("#receipt_total_amt");
const receiptTotal = () => toNum(totalEl().text());
const orderGrandTotal = () => toNum($(".grand_total").not("input").first().text() || $("#grand_total").val());
const wholePart = (v) => Math.trunc(toNum(v));
const amountField = (id) => $(`#amount${Number(id)}`);
const chip = (id) => $(`#rcpt_channel_id${Number(id)}`);
const chipLabel = (id, text) => chip(id).closest(".rcpt-chip").find(".amount-rc").text("₹" + text);

function selectChip(id, on) {
  chip(id).prop("checked", on).attr("data-rcpt_check", on ? "1" : "0").closest(".rcpt-chip").toggleClass("selected", on);
}

function unselectAllChips() {
  $(".rcpt_rdo").prop("checked", false).attr("data-rcpt_check", "0");
  $("#q_payment_rcpt .rcpt-chip").removeClass("selected");
}

// ---- Billing controls ----

// The order screen's billing controls, and the chips blocked with them.
function billingControls(on) {
  callEntry("setBillingEnabled", on);
  $("#q_payment_rcpt").toggleClass("event_ptr", !on);
}

// ---- Channel boxes and chips ----

function drawChannelBoxes() {
  const box = $("#rcpt_ch_sl_box").empty();
  for (const c of shownReceiptChannels()) {
    const id = Number(c.id);
    box.append(
      $("<div>")
        .addClass(`receipt_box rcpt_id${id}`)
        .attr({ "data-id": id, role: "button", tabindex: 0 })
        .text(String(c.rcpt_ch))
        .on("click", () => add_rcpt_ch(id, String(c.rcpt_ch))),
    );
  }
}

// The strip of receipt chips on the order screen.
export function drawReceiptChips() {
  const strip = $("#q_payment_rcpt").empty();
  for (const c of shownReceiptChannels()) {
    const id = Number(c.id);
    const radio = $("<input type='radio' name='rcpt_rdo'>")
      .addClass("rcpt_rdo")
      .attr({ id: `rcpt_channel_id${id}`, "data-rcpt_check": "0", "data-id": id })
      .on("click", () => add_single_channel(id, String(c.rcpt_ch)));
    strip.append(
      $("<label>")
        .addClass("rcpt-chip")
        .attr("for", `rcpt_channel_id${id}`)
        .append(radio, textEl("span", "rcpt-chip-name", c.rcpt_ch), textEl("span", "amount-rc", "₹0")),
    );
  }
}

// The receipt dialog's form for an order still on the order screen.
export function receiptBeforeOrderForm() {
  $("#multipayment_model .before_order").show();
  $("#multipayment_model .after_order").hide();
}

function receiptAfterOrderForm() {
  $("#multipayment_model .after_order").show();
  $("#multipayment_model .before_order").hide();
}

export function clearReceiptRows() {
  $("#rcpt_ch_body").empty();
  $(".receipt_box").removeClass("active");
  unselectAllChips();
  $(".amount-rc").text("₹0");
}

// A table opened on the order screen: the dialog in its before-billing
// form, without the lines of an earlier order.
function resetReceiptDialog() {
  receiptBeforeOrderForm();
  clearReceiptRows();
}

// ---- Receipt lines ----

// Each line's channel and amount text, and whether it is a chip's whole
// bill (see add_single_channel).
function receiptLines() {
  return $("#rcpt_ch_body .rcpt-line")
    .toArray()
    .map((row) => ({
      acc_id: toInt($(row).find("input[name='resto_acc_id[]']").val()),
      text: String($(row).find("input[name='dr_amount[]']").val() || "").trim(),
      wholeBill: $(row).attr("data-whole-bill") === "1",
    }));
}

// The sum of the amounts that read as numbers other than 0 (on the
// quick-service page, of their whole parts).
export function get_amount_sum() {
  let sum = 0;
  for (const l of receiptLines()) {
    const n = Number(l.text);
    if (l.text === "" || !Number.isFinite(n) || n === 0) continue;
    sum += quickService() ? Math.trunc(n) : n;
  }
  return sum;
}

function setRemaining(v) {
  $("#rcpt_rmg_amt").text(money(v));
}

function remainingAfterLines() {
  const total = quickService() ? wholePart(receiptTotal()) : receiptTotal();
  setRemaining(Math.max(total - get_amount_sum(), 0));
}

function receiptLineRow(id, name, amount) {
  const field = $("<input type='text' name='dr_amount[]' placeholder='Amount' autocomplete='off'>")
    .attr("id", `amount${id}`)
    .addClass("form-control form-control-sm rcpt_ch_amt_sum decimal-validation")
    .attr({ "data-id": id, "aria-label": `${name} amount` })
    .val(amount)
    .on("focus", function () {
      remove_rch_amt(id, 0, this);
    });
  return $("<div>")
    .addClass("rcpt-line d-flex align-items-center mb-2")
    .attr("id", `rcpt_ch_row_id_${id}`)
    .append(
      $("<button type='button' class='material-icons icon-btn text-danger mr-2 rcpt-del' title='Remove' aria-label='Remove'>delete</button>").on("click", () =>
        delete_rcpt_ch_row(id, "receipt_total_amt", "rcpt_rmg_amt", 0),
      ),
      textEl("span", "rcpt-line-name mr-auto", name),
      $("<input type='hidden' name='resto_acc_id[]'>").val(id),
      field,
    );
}

// A stored receipt as a line of the dialog, its box marked and its chip
// showing the amount; answers false when the channel already has a line.
export function putReceiptLine(channelId, amount) {
  const id = toInt(channelId);
  if ($(`#rcpt_ch_row_id_${id}`).length) {
    toast("error", "this record already exists.");
    return false;
  }
  const a = toNum(amount) > 0 ? String(amount) : "";
  const name = $(`.rcpt_id${id}`).first().text() || receiptChannelName(id) || "";
  $("#rcpt_ch_body").append(receiptLineRow(id, name, a));
  $(`.rcpt_id${id}`).addClass("active");
  chipLabel(id, a);
  selectChip(id, true);
  return true;
}

export function add_rcpt_ch(channelId, name, amount) {
  const id = toInt(channelId);
  let a = toNum(amount) > 0 ? String(amount) : "";
  if ($(`#rcpt_ch_row_id_${id}`).length) {
    toast("error", "this record already exists.");
    return;
  }
  $(`.rcpt_id${id}`).addClass("active");
  let usable = true;
  let s = 0;
  for (const l of receiptLines()) {
    const n = Number(l.text);
    if (l.text === "" || !Number.isFinite(n)) usable = false;
    else s += Math.trunc(n);
  }
  const total = receiptTotal();
  if (usable && s <= total) a = String(Math.trunc(total) - s);
  setRemaining(0);
  $("#rcpt_ch_body").append(receiptLineRow(id, name, a));
  chipLabel(id, a);
  selectChip(id, true);
  amountField(id).trigger("focus");
}

export function add_single_channel(channelId, name) {
  const id = toInt(channelId);
  const c = chip(id);
  if (c.attr("data-rcpt_check") === "1") {
    selectChip(id, false);
    $("#rcpt_ch_body").empty();
    $(".receipt_box").removeClass("active");
    chipLabel(id, "0");
    return;
  }
  unselectAllChips();
  $(".amount-rc").text("₹0");
  selectChip(id, true);
  $(".receipt_box").removeClass("active");
  $("#rcpt_ch_body").empty();
  const total = orderGrandTotal();
  totalEl().text(money(total));
  add_rcpt_ch(id, name, String(total));
  // The cashier asked for the whole bill on this channel, whatever it comes
  // to, until they type an amount of their own into the line.
  $(`#rcpt_ch_row_id_${id}`).attr("data-whole-bill", "1");
}

// The order total changed to `total` under the receipt lines. A chip's
// one click that is still the only line (no amount typed into it) pays the
// new whole bill on its channel. Any other lines are what the cashier
// entered or chose, typed or stored: they stay as they are, whatever their
// amounts, and the remaining amount and a warning say what is left to
// settle.
export function receiptsAfterTotalChange(total) {
  const lines = receiptLines();
  if (!lines.length) return;
  if (lines.length === 1 && lines[0].wholeBill) {
    const id = lines[0].acc_id;
    const whole = String(Math.trunc(total));
    amountField(id).val(whole);
    chipLabel(id, whole);
    setRemaining(0);
    return;
  }
  remainingAfterLines();
  const sum = get_amount_sum();
  const due = quickService() ? wholePart(total) : toNum(total);
  if (sum < due) toast("warning", `Receipts are ₹${money(due - sum)} short of the new total ₹${money(due)}.`);
  else if (sum > due) toast("warning", `Receipts are ₹${money(sum - due)} more than the new total ₹${money(due)}.`);
}

export function delete_rcpt_ch_row(channelId) {
  const id = toInt(channelId);
  $(`#rcpt_ch_row_id_${id}`).remove();
  $(`.rcpt_id${id}`).removeClass("active");
  chipLabel(id, "0");
  selectChip(id, false);
  remainingAfterLines();
}

export function remove_rch_amt(_channelId, _unused, field) {
  const el = field && field.nodeType ? field : null;
  if (!el) return;
  const end = String(el.value || "").length;
  setTimeout(() => el.setSelectionRange && el.setSelectionRange(end, end));
}

// Every change of an amount, whether typed, pasted, cut or deleted, sets
// the remaining amount and the line's chip label (on key releases alone a
// pasted amount left both as they were).
function onAmountChange(e) {
  const sum = get_amount_sum();
  const total = quickService() ? wholePart(receiptTotal()) : receiptTotal();
  if (sum <= total) setRemaining(total - sum);
  else {
    toast("error", "Receipt amount is more than Invoice amount.");
    setRemaining(0);
  }
  chipLabel(toInt($(e.target).attr("data-id")), String(e.target.value));
}

// ---- Opening the dialog ----

export function open_modal_rcpt_modal() {
  showDialog("#multipayment_model");
  drawChannelBoxes();
  for (const l of receiptLines()) $(`.rcpt_id${l.acc_id}`).addClass("active");
  const g = orderGrandTotal();
  totalEl().text(money(g));
  // The lines already in the dialog count against the total.
  remainingAfterLines();
  const name = fieldText("#customer_name");
  if (name) $("#rcpt_cust_name").text(name);
  const now = new Date();
  $("#date_val").text(date_formate_invoice(now));
  $("#time_val").text(get_current_time(now));
}

// Fills the dialog for a stored invoice: header, total and its receipts.
function fillStoredInvoice(inv, total, receipts, online) {
  showDialog("#multipayment_model");
  $("#rcpt_ch_body").empty();
  drawChannelBoxes();
  $("#cust_invoice_no").text(inv.inv_no == null ? "" : String(inv.inv_no));
  $("#rcpt_cust_name").text(inv.cust_name == null ? "" : String(inv.cust_name));
  const when = inv.inv_date ? String(inv.inv_date).replace(" ", "T") : null;
  $("#date_val").text(when ? date_formate_invoice(when) : "");
  $("#time_val").text(when ? get_current_time(when) : "");
  $("#cust_inv_id").val(toInt(inv.id));
  $("#onlineMode").val(online ? 1 : 0);
  totalEl().text(money(total));
  let sum = 0;
  for (const r of receipts) {
    const whole = Math.trunc(toNum(r.amt));
    putReceiptLine(r.acc_id, whole);
    sum += whole;
  }
  setRemaining(toNum(total) - sum);
  receiptAfterOrderForm();
}

function parseReceipts(v) {
  if (Array.isArray(v)) return v;
  if (typeof v !== "string" || !v.trim()) return [];
  try {
    const list = JSON.parse(v);
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

function offerFreeTable(match) {
  const t = tableList().find(match);
  pointAtTable(t ? Number(t.id) : 0);
  $("#free_table_id").toggle(!!t);
}

function leaveForHome(message) {
  callEntry("clearOrderScreen");
  callEntry(quickService() ? "back_home_screen" : "hidePOSOrderScreen");
  toast("error", message);
}

export async function openRcptModalLocal(invoiceId) {
  try {
    const r = await callApp(GetInvoiceByInvId, [toInt(invoiceId)], {
      onFail: (e) => {
        if (quickService()) console.log("Error GetInvoiceByInvId: ", e && e.message);
        else leaveForHome("Server Error! refresh after try");
      },
    });
    if (r === undefined) return;
    if (succeeded(r) && r.data && r.data.invoice_details) {
      const inv = r.data.invoice_details;
      fillStoredInvoice(inv, inv.inv_total_amt, parseReceipts(inv.receipt), false);
      const label = inv.tab_label == null ? "" : String(inv.tab_label);
      if (quickService()) $("#free_table_id").hide();
      else offerFreeTable((t) => String(t.tab_label) === label && Number(t.tab_status) === 5);
    } else {
      leaveForHome(messageOf(r));
    }
  } finally {
    $("#submit_kot_btn, #submit_kot_btn2").prop("disabled", false);
  }
}

export async function openRcptModalOnline(invoiceId) {
  showLoading();
  try {
    const reply = await cloudPost("get_invoice", { inv_id: toInt(invoiceId) });
    if (!cloudSucceeded(reply) || !reply.data || !reply.data.inv_details) return;
    const inv = reply.data.inv_details;
    fillStoredInvoice(inv, inv.inv_amt, parseReceipts(inv.rcpt_details), true);
    const label = inv.tab_label == null ? "" : String(inv.tab_label);
    const id = toInt(inv.id || invoiceId);
    if (quickService()) $("#free_table_id").hide();
    else offerFreeTable((t) => String(t.tab_label) === label && Number(t.tab_status) === 5 && Number(t.oiid) === id);
  } catch (e) {
    console.log("Error get_invoice: ", e);
    const told = cloudFailureText(e);
    if (told) toast("error", told);
  } finally {
    hideLoading();
  }
}

// ---- Settle, one-channel payment, Free Table ----

function checkReceiptTotal() {
  hideDialog("#multipayment_model");
  const sum = get_amount_sum();
  const total = receiptTotal();
  const low = quickService() ? sum < wholePart(total) : sum < total;
  if (low) {
    toast("error", "Receipt amount is less than Invoice amount..");
    return false;
  }
  if (sum > wholePart(total)) {
    toast("error", "Receipt amount is more than Invoice amount.");
    return false;
  }
  return true;
}

// Lines with an amount that is not 0, as the store and the back office take them.
function settledLines() {
  return receiptLines()
    .filter((l) => l.text !== "" && !(Number.isFinite(Number(l.text)) && Number(l.text) === 0))
    .map((l) => ({ acc_id: l.acc_id, amt: toNum(l.text) }));
}

function runOnceCallback() {
  if (!callEntry("afterReceiptPayment")) callEntry("fetchTables");
}

export async function updateInvoiceRcpt() {
  const invoiceId = toInt($("#cust_inv_id").val());
  const lines = settledLines();
  if (!lines.length) {
    toast("error", "Please select receipt collection account.");
    return;
  }
  if (!checkReceiptTotal()) return;
  if (toInt($("#onlineMode").val()) === 1) {
    showLoading();
    try {
      const reply = await cloudPost("update_inv_rcpt", { rcpt_data: lines, inv_id: invoiceId });
      if (cloudSucceeded(reply)) {
        toast("success", "Transaction Complete successfully.");
        hideDialog("#multipayment_model");
        const tableId = toInt(orderScreen.currentTableId);
        if (tableId !== 0 && !quickService()) {
          const f = await callApp(FreeTable, [tableId], { log: "Error update_inv_rcpt: ", toast: "" });
          if (f === undefined) return;
          if (succeeded(f)) {
            hideDialog("#multipayment_model");
            callEntry("fetchTables");
          } else toast("error", messageOf(f));
        }
        callEntry("afterReceiptPayment");
      } else toast("error", messageOf(reply));
    } catch (e) {
      console.log("Error update_inv_rcpt: ", e);
      toast("error", cloudFailureText(e));
    } finally {
      hideLoading();
    }
    return;
  }
  showLoading();
  try {
    const r = await callApp(UpdateInvoiceRcpt, [invoiceId, lines, "payment_split"], { toast: true });
    if (r === undefined) return;
    if (succeeded(r)) {
      toast("success", messageOf(r));
      hideDialog("#multipayment_model");
      if (!quickService()) {
        $("#rcpt_ch_body").empty();
        $(".receipt_box").removeClass("active");
      }
      runOnceCallback();
    } else toast("error", messageOf(r));
  } finally {
    hideLoading();
    callEntry("updateInvoiceSyncBadge");
  }
}

// What a bill comes to and the receipts it holds, from where it lives: the
// back office (online) or the store. Nothing when it cannot be read (the
// failure already told).
async function heldReceipts(invoiceId, online) {
  if (online) {
    const reply = await cloudPost("get_invoice", { inv_id: invoiceId });
    const inv = cloudSucceeded(reply) && reply.data && reply.data.inv_details;
    if (!inv) {
      toast("error", messageOf(reply));
      return null;
    }
    return { total: toNum(inv.inv_amt), lines: parseReceipts(inv.rcpt_details) };
  }
  const r = await callApp(GetInvoiceByInvId, [invoiceId], { toast: true });
  if (r === undefined) return null;
  const inv = succeeded(r) && r.data && r.data.invoice_details;
  if (!inv) {
    toast("error", messageOf(r));
    return null;
  }
  return { total: toNum(inv.inv_total_amt), lines: parseReceipts(inv.receipt) };
}

const paise = (v) => Math.round(toNum(v) * 100) / 100;

// The receipts of a quick entry of `channel` on a bill of `total` that holds
// `held`: with none, the whole amount on that channel; otherwise the held
// receipts kept and the balance beside them (added to that channel's own
// line when it has one), so that an earlier payment is never wiped. Nothing
// when the held receipts are more than the bill (Multi Payment corrects
// them). `balance` is what the entry adds.
function quickEntryReceipts(held, channel, total) {
  const lines = held.map((l) => ({ acc_id: toInt(l.acc_id), amt: toNum(l.amt) }));
  const balance = paise(total - lines.reduce((sum, l) => sum + l.amt, 0));
  if (balance < 0) return null;
  const same = lines.find((l) => l.acc_id === channel);
  if (same) same.amt = paise(same.amt + balance);
  else if (balance > 0 || lines.length === 0) lines.push({ acc_id: channel, amt: balance });
  return { lines, balance };
}

export async function updateInvoiceRcptFull(invoiceId, channelId, amount, online) {
  const id = toInt(channelId);
  if (id === 0 || amount === undefined || amount === null || String(amount).trim() === "") {
    toast("error", "Please Refresh Try again Invalid Amount.");
    return;
  }
  const atOffice = Number(online) === 1;
  const done = () => {
    hideDialog("#multipayment_model");
    callEntry("refreshSales");
  };
  showLoading();
  try {
    const held = await heldReceipts(toInt(invoiceId), atOffice);
    if (!held) return;
    // The bill as it is now: a list drawn before an edit shows its old total.
    const entry = quickEntryReceipts(held.lines, id, held.total);
    if (!entry) {
      toast("error", "Receipt amount is more than Invoice amount.");
      return;
    }
    if (atOffice) {
      const reply = await cloudPost("update_inv_rcpt", { rcpt_data: entry.lines, inv_id: toInt(invoiceId) });
      if (cloudSucceeded(reply)) {
        toast("success", "Transaction Complete successfully.");
        done();
      } else toast("error", messageOf(reply));
    } else {
      const r = await callApp(UpdateInvoiceRcpt, [toInt(invoiceId), entry.lines, "payment_full"], { toast: true });
      if (r === undefined) return;
      if (succeeded(r)) {
        toast("success", messageOf(r));
        done();
      } else toast("error", messageOf(r));
    }
  } catch (e) {
    toast("error", cloudFailureText(e)); // the back office's call failed
  } finally {
    hideLoading();
    callEntry("updateInvoiceSyncBadge");
  }
}

export async function freeTable() {
  try {
    const r = await callApp(FreeTable, [toInt(orderScreen.currentTableId)], { log: "Error FreeTable: " });
    if (r === undefined) return;
    if (succeeded(r)) {
      hideDialog("#multipayment_model");
      pointAtTable(0);
      callEntry("fetchTables");
      toast("success", messageOf(r));
    } else toast("error", messageOf(r));
  } finally {
    hideLoading();
    callEntry("updateInvoiceSyncBadge");
  }
}

// ---- Billing ----

// The customer block as the order screen builds it for its requests.
const customerDetails = () => callEntry("customerDetailsRequest") || {};

// Billing sends every line that has an amount, a 0 included.
function billingLines() {
  return receiptLines()
    .filter((l) => l.text !== "")
    .map((l) => ({ acc_id: l.acc_id, amt: toNum(l.text) }));
}

// A received sum above the bill is refused as "Settle" refuses it: an
// overpaid bill must not be stored as unpaid with its table freed.
function overpaid(sum) {
  if (sum <= wholePart(receiptTotal())) return false;
  toast("error", "Receipt amount is more than Invoice amount.");
  return true;
}

function afterBilling() {
  billingControls(true);
}

export async function createInvoice(print) {
  const P = toInt(print);
  if (P === 1 && !printerSettingsSaved()) {
    detourToPrinterSetup("createInvoice", 1);
    return;
  }
  const lines = billingLines();
  const sum = lines.reduce((s, l) => s + l.amt, 0);
  if (overpaid(sum)) return;
  billingControls(false);
  showLoading();
  try {
    const request = {
      order_details: {
        inv_id: toInt(orderScreen.currentInvoiceId),
        table_id: toInt(orderScreen.currentTableId),
        disc_val: toNum(fieldText("#promo_amt_val")),
        disc_type: toInt(discount.discountType),
        disc_code_id: toInt(discount.appliedPromoId),
        inv_ncv: toInt(fieldText("#inv_ncv")),
        total_rcpt_amount: sum,
      },
      cust_details: { ...customerDetails(), cust_mobile: fieldText("#customer_mobile") },
      rcpt_data: lines,
    };
    const r = await callApp(GenerateInvoice, [request, 1, P], { log: "Error GenerateInvoice: " });
    afterBilling();
    if (r === undefined) return;
    if (succeeded(r)) {
      toast("success", messageOf(r));
      callEntry("fetchTables");
      setOrderInvoice(0);
      callEntry("clearPOSModal");
      $(".sales-inv-container").addClass("d-none").hide();
      $(".pos-order-container").addClass("d-none").hide();
      $(".left-pos-container").removeClass("d-none").show();
    } else {
      const pending = r && r.data && Array.isArray(r.data.pending_items) ? r.data.pending_items : [];
      if (pending.length) showPending(pending);
      else toast("error", messageOf(r));
    }
  } finally {
    hideLoading();
    callEntry("updateInvoiceSyncBadge");
  }
}

// Undelivered kitchen items block the bill: the kitchen display's
// pending-deliveries dialog lists them.
function showPending(items) {
  callEntry("showPendingDeliveries", items);
}

// The new order lines as the order screen builds them for its requests,
// in the reverse of the screen order; a charge kind on the whole invoice
// overrides each line's.
function newOrderLines(charge) {
  return $("#new_kot_wise_details .order-line")
    .toArray()
    .map((row) => {
      const line = callEntry("orderLineRequest", row);
      return charge !== 0 ? { ...line, kot_ncv: charge } : line;
    })
    .filter(Boolean)
    .reverse();
}

export async function submitInvoice(print) {
  const P = toInt(print);
  if (P === 1 && !printerSettingsSaved()) {
    detourToPrinterSetup("submitInvoice", 1);
    return;
  }
  const lines = billingLines();
  const sum = lines.reduce((s, l) => s + l.amt, 0);
  if (overpaid(sum)) return;
  billingControls(false);
  const charge = toInt(fieldText("#inv_ncv"));
  const kot = newOrderLines(charge);
  if (!kot.length) {
    toast("error", "Please select atleast one item.");
    return;
  }
  $("#submit_kot_btn, #submit_kot_btn2").prop("disabled", true);
  showLoading();
  try {
    const preOrders = orderScreen.pendingPreOrderIds;
    const orderDetails = {
      order_id: toInt(orderScreen.currentInvoiceId),
      table_id: toInt(orderScreen.currentTableId),
      disc_val: toNum(fieldText("#promo_amt_val")),
      disc_type: toInt(discount.discountType),
      disc_code_id: toInt(discount.appliedPromoId),
      inv_ncv: charge,
      total_rcpt_amount: sum,
      tab_type: toInt(orderScreen.currentTabType),
    };
    if (!quickService()) orderDetails.pre_order_id = Array.isArray(preOrders) && preOrders.length ? JSON.stringify(preOrders) : "";
    const request = { order_details: orderDetails, cust_details: customerDetails(), kot, rcpt_data: lines };
    const r = await callApp(SubmitInvoice, [request, P], { log: "Error SubmitInvoice: " });
    afterBilling();
    if (r === undefined) return;
    if (succeeded(r)) {
      callEntry("clearNewKotLines");
      toast("success", messageOf(r));
      callEntry(quickService() ? "back_home_screen" : "hidePOSOrderScreen");
    } else toast("error", messageOf(r));
  } finally {
    hideLoading();
    $("#submit_kot_btn, #submit_kot_btn2").prop("disabled", false);
    callEntry("updateInvoiceSyncBadge");
  }
}

// A bill's or a payment's upload goes out after its answer: the badge
// refreshed right after the answer may still count it, so it is refreshed
// again when the upload has ended.
QorvelBridge.on("invoiceUploadEnded", () => callEntry("updateInvoiceSyncBadge"));

registerEntries({
  resetReceiptDialog,
  openMultiReceiptModal: open_modal_rcpt_modal,
  drawReceiptChips,
  receiptBeforeOrderForm,
  putReceiptLine,
  clearReceiptRows,
  receiptsAfterTotalChange,
  open_modal_rcpt_modal,
  openRcptModalLocal,
  openRcptModalOnline,
  add_rcpt_ch,
  add_single_channel,
  delete_rcpt_ch_row,
  remove_rch_amt,
  get_amount_sum,
  updateInvoiceRcpt,
  updateInvoiceRcptFull,
  freeTable,
  createInvoice,
  submitInvoice,
});

// An amount typed or pasted into a chip's line makes it the cashier's own.
$(document).on("input", ".rcpt_ch_amt_sum", function (e) {
  $(this).closest(".rcpt-line").removeAttr("data-whole-bill");
  onAmountChange(e);
});
$(document).on("click", ".settle-after-order", () => updateInvoiceRcpt());
$(document).on("click", "#free_table_id", () => freeTable());
