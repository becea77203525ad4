// Invoice edit mode: a billed invoice corrected on the order screen (lines,
// quantities, charge kind, discount, customer, receipts). Online it is read
// from and written to the back office directly; otherwise the local invoice
// is read and updated through App.
import { callApp, GetInvoiceByInvId, messageOf, PrintInvoice, succeeded, UpdateInvoice } from "./app_methods.js";
import { cloudFailureText, cloudPost, cloudSucceeded } from "./cloud.js";
import { hideDialog, hideLoading, showLoading, toast } from "./dialogs.js";
import { date_formate_invoice, get_current_time, getTableSvgColorHtml, money } from "./formats.js";
import { ShowPOSOrderScreen } from "./screen_stack.js";
import { restoType, storageJson } from "./storage.js";
import { callEntry, registerEntries } from "./screens.js";
import { calculateOrderTotals } from "./totals.js";
import { fieldText, textEl, toInt, toNum } from "./billing_common.js";
import { keepEditBaseline } from "./order_edits.js";
import { nameLineControls } from "./order_lines.js";
import { endInvoiceEdit, setOrderInvoice, startInvoiceEdit } from "./order_state.js";
import { discount, orderScreen, session } from "./page_state.js";

const quickService = () => restoType() === 2;
const text = (v) => (v == null ? "" : String(v));
const hiddenMobiles = new Set(["", "xxxxxxxxxx", "xxxxx-xxxxx", "-"]);

function menuItem(itemId) {
  const index = orderScreen.menuItemIndex;
  if (!index) return null;
  return (index.get ? index.get(Number(itemId)) : index[Number(itemId)]) || null;
}

function parseList(v) {
  if (Array.isArray(v)) return v;
  if (typeof v !== "string" || !v.trim()) return [];
  try {
    const l = JSON.parse(v);
    return Array.isArray(l) ? l : [];
  } catch {
    return v.split(",").map((s) => s.trim()).filter(Boolean);
  }
}

function parseObject(v) {
  if (v && typeof v === "object") return v;
  if (typeof v !== "string" || !v.trim()) return null;
  try {
    return JSON.parse(v);
  } catch {
    return null;
  }
}

// ---- Lines ----

// One line of the edited invoice on the order screen, in the order screen's
// own line form (its quantity buttons, note icon and totals read these
// fields); `kot_id` carries the order-item id of a stored line.
function editLineRow(n, line) {
  const variant = parseObject(line.variant);
  const addons = parseList(line.addons);
  const charged = toInt(line.kot_ncv) !== 0;
  const unit = toNum(line.price);
  const amount = charged ? 0 : toNum(line.qty) * unit;
  const instructions = parseList(line.sp_inst).map(String).join(", ");
  const name = text(line.item_name) + (variant && variant.name ? ` (${variant.name})` : "");
  const hidden = (cls, value, extra = {}) => $("<input type='hidden'>").addClass(cls).attr(extra).val(value);
  const row = $("<tr>")
    .addClass("order-line new-line edit-inv-line")
    .attr({ id: `itm${n}`, "data-row": n, "data-item-id": toInt(line.item_id), "data-unit": money(unit), "data-order": n });
  row.append(
    $("<td class='line-name'>").append(
      textEl("span", "line-label", name),
      textEl("div", "small text-muted line-inst", instructions).attr("id", `spitm${n}`),
      hidden("items_names", toInt(line.item_id)),
      hidden("items_names_value", text(line.item_name)),
      hidden("item_price line-price", money(unit), { id: `price_amount${n}` }),
      hidden("delivery_time", toInt(line.delivery_time)),
      hidden("item_instruction line-instruction", instructions, { id: `item_instruction${n}` }),
      hidden("kot_id", toInt(line.kotId)),
      hidden("itm_rncv line-ncv", toInt(line.kot_ncv), { id: `rncv_v${n}` }),
      hidden("line-tax", typeof line.item_tax === "string" ? line.item_tax : JSON.stringify(line.item_tax || []), {
        id: `item_tax${n}`,
        name: "item_tax[]",
      }),
      $("<input type='hidden' name='variant_id[]'>").val(variant && variant.id != null ? toInt(variant.id) : 0),
      $("<input type='hidden' name='variant_data[]'>").val(variant ? JSON.stringify(variant) : ""),
      $("<input type='hidden' name='addons_data[]'>").val(JSON.stringify(addons)),
    ),
    $("<td class='line-qty-cell text-nowrap'>").append(
      $("<span class='qty-controls'>").append(
        $("<button type='button' class='btn btn-sm btn-light qty-minus'>").text("-"),
        $("<input type='text' readonly class='items_qtys line-qty' size='3'>").attr("id", `qty${n}`).val(toInt(line.qty)),
        $("<button type='button' class='btn btn-sm btn-light qty-plus'>").text("+"),
      ),
      $("<div class='small text-muted'>").append(textEl("span", "", money(charged ? 0 : unit)).attr("id", `unitprice${n}`)),
    ),
    $("<td class='line-amount-cell text-right'>").append(
      textEl("span", "total_price", money(amount)).attr({ id: `subtotalprice${n}`, "data-row": n }),
      $("<span class='line-icons'>").append(
        $("<button type='button' class='material-icons icon-btn line-note' title='Customize'>edit_note</button>"),
        $("<button type='button' class='material-icons icon-btn edit-line-bin' title='Remove'>delete</button>"),
      ),
    ),
  );
  nameLineControls(row, name);
  return row;
}

// The bin icon: strike the line out (quantity 0, counted as 0, its old
// amount left visible) or, on a second click, restore it with quantity 1,
// as a saved KOT line is struck out.
export function delEditKotItem(n) {
  callEntry("delSavedKotItem", n);
}

// ---- Loading ----

function beginLoad(invoiceId) {
  callEntry("clearOrderScreen");
  startInvoiceEdit(toInt(invoiceId));
  $(".inv_print_btn").attr("data-id", toInt(invoiceId));
  callEntry("receiptBeforeOrderForm");
  callEntry("clearReceiptRows");
  callEntry("drawReceiptChips");
  $("#room_dine_select").addClass("d-none");
}

function showEditScreen() {
  hideDialog("#invoiceDetailsModal");
  if (quickService()) {
    $(".sales-inv-container").addClass("d-none").hide();
    $(".pos-order-container").removeClass("d-none").show();
    $("#select_tab_sections").hide();
    $(".qsr-close-edit").removeClass("d-none");
  } else {
    $(".pos-order-container").removeClass("d-none");
    ShowPOSOrderScreen();
  }
  // The Default price template's menu, also when the screen has drawn no
  // menu yet (the dashboard just opened): its items are there to add.
  callEntry("showPriceTemplate", 0);
}

function fillCustomer(inv) {
  $("#customer_name").val(text(inv.cust_name));
  const mobile = text(inv.cust_mobile);
  $("#customer_mobile").val(hiddenMobiles.has(mobile) ? "" : mobile);
  $("#customer_address").val(text(inv.cust_add));
  $(".cust-address-group").toggleClass("d-none", toInt(inv.order_type) !== 4);
  $("#total_person").val(text(inv.no_of_ppl) || "1");
  $("#customer_gst").val(text(inv.cust_gst_no));
}

// The bill's discount as the cashier entered it, the value the update sends
// back: a flat amount, a percentage or a code's value. The back office keeps
// it as `discount_percentage`; a bill that carries only its discount amount
// gets the entered value back from the amount over the lines' total.
function enteredDiscount(inv, type, lines) {
  const entered = toNum(inv.discount_percentage);
  if (entered > 0) return entered;
  const amount = toNum(inv.inv_disc);
  if (!(amount > 0)) return 0;
  if (type !== 2) return amount;
  const gross = lines.reduce((sum, l) => (toInt(l.kot_ncv) === 0 ? sum + toNum(l.qty) * toNum(l.price) : sum), 0);
  // Twelve digits drop the binary noise of the division (10.000000000000002).
  return gross > 0 ? Number(((amount * 100) / gross).toPrecision(12)) : 0;
}

function fillDiscount(inv, type, codeId, lines) {
  const value = enteredDiscount(inv, type, lines);
  $("#total_inv_pct").val(type === 2 ? value : 0).text(String(type === 2 ? value : 0));
  // The shown discount is what the store makes of the entered value (the
  // totals compute a percentage again from the field above).
  const shown = type === 1 ? value : type === 2 ? toNum(inv.inv_disc) : 0;
  $("#total_inv_disc").val(money(shown)).text(money(shown));
  $("#promo_amt_val").val(String(value));
  $(".promo-card").removeClass("promo-selected");
  if (codeId === 0) {
    $("#manual_discount_main").prop("checked", true);
    const percentage = type === 2;
    $("#percentage_disc").prop("checked", percentage).closest("label").toggleClass("active", percentage);
    $("#flat_disc").prop("checked", !percentage).closest("label").toggleClass("active", !percentage);
    $("#promo_percent_append").text(percentage ? "%" : "₹");
  } else {
    $("#manual_discount_main, #flat_disc, #percentage_disc").prop("checked", false);
    $("#flat_disc, #percentage_disc").closest("label").removeClass("active");
    $(`#promo_card_${codeId}`).addClass("promo-selected");
  }
  const meta = parseObject(inv.promo_meta) || {};
  // A bill's code stays the chosen code: "Apply" without choosing again
  // keeps its mode and value instead of reading the amount as a manual one.
  const code = codeId !== 0 && (type === 1 || type === 2);
  Object.assign(discount, {
    discountType: type,
    appliedPromoId: codeId,
    promoMode: code ? 1 : 0,
    promoDiscMode: code ? type : 0,
    promoDiscValue: code ? value : 0,
    MaxDiscAmt: toNum(meta.max_disc_amt),
    MinBillAmt: toNum(meta.min_bill_amt),
  });
}

function fillHeader(inv) {
  $(".generate-inv-group").addClass("d-none");
  $("#update_inv_btn").removeClass("d-none");
  $("#cust_invoice_no").text(text(inv.inv_no));
  const when = inv.inv_date ? String(inv.inv_date).replace(" ", "T") : null;
  $("#date_val").text(when ? date_formate_invoice(when) : "");
  $("#time_val").text(when ? get_current_time(when) : "");
  $("#rcpt_cust_name").text(text(inv.cust_name));
  $("#inv_ncv").val(String(toInt(inv.inv_ncv)));
  $("#edit_inv_no").text("#" + text(inv.inv_no)).show();
  const label = $("#tab_label").empty();
  const chip = inv.order_type != null ? getTableSvgColorHtml(inv.order_type, inv.tab_label) : $();
  if (chip.length) label.append(chip);
  else label.text(text(inv.tab_label));
  label.show();
  $("#ed_oms_date")
    .empty()
    .append(textEl("span", "badge badge-info", inv.oms_date ? date_formate_invoice(String(inv.oms_date)) : ""))
    .show();
  $("#reassign_table_btn").show();
  $(".edit-mode-fields").removeClass("d-none");
}

// The stored receipts as lines of the receipt dialog.
function fillReceipts(receipts) {
  const total = Math.trunc(toNum($("#multipayment_model").find("#receipt_total_amt").text()));
  for (const r of receipts) {
    if (!callEntry("putReceiptLine", r.acc_id, r.amt)) continue;
    let sum = 0;
    $("#rcpt_ch_body input[name='dr_amount[]']").each(function () {
      sum += Math.trunc(toNum(this.value));
    });
    if (sum <= total) $("#rcpt_rmg_amt").text(money(total - sum));
  }
}

function fillLines(lines) {
  const body = $("#new_kot_wise_details").empty();
  $("#main_table_header").addClass("d-none");
  lines
    .slice()
    .reverse()
    .forEach((line, i) => body.append(editLineRow(i + 1, line)));
  calculateOrderTotals(true);
  callEntry("setBillingEnabled", true);
}

function receiptsOf(v) {
  if (Array.isArray(v)) return v;
  return parseList(v).filter((x) => x && typeof x === "object");
}

function showInvoice(inv, type, codeId, receipts, lines) {
  showEditScreen();
  fillCustomer(inv);
  fillDiscount(inv, type, codeId, lines);
  fillHeader(inv);
  fillReceipts(receipts);
  fillLines(lines);
  keepEditBaseline();
}

// A stored line with the menu item's delivery time.
function storedLine(fields) {
  const m = menuItem(fields.item_id);
  return { ...fields, delivery_time: m ? m.delivery_time : 0 };
}

export async function renderEditInvoiceModal(invoiceId) {
  beginLoad(invoiceId);
  const r = await callApp(GetInvoiceByInvId, [toInt(invoiceId)], { log: "Error GetInvoiceByInvId: ", toast: "Server Error! refresh after try" });
  if (r === undefined) return;
  if (!succeeded(r) || !r.data || !r.data.invoice_details) {
    callEntry("clearOrderScreen");
    callEntry(quickService() ? "back_home_screen" : "hidePOSOrderScreen");
    toast("error", messageOf(r));
    return;
  }
  const inv = r.data.invoice_details;
  startInvoiceEdit(toInt(invoiceId));
  const lines = [];
  for (const kot of r.data.kot_instance || []) {
    for (const it of kot.item || []) {
      if (toInt(it.soft_delete) !== 0) continue;
      const m = menuItem(it.item_id);
      lines.push(
        storedLine({
          kotId: it.id,
          item_id: it.item_id,
          item_name: it.item_name,
          price: it.item_price,
          qty: it.item_qty,
          kot_ncv: it.kot_ncv,
          item_tax: m ? m.item_tax : "",
          sp_inst: it.sp_inst,
          variant: it.vrnt_json,
          addons: it.aoi_json,
        }),
      );
    }
  }
  showInvoice(inv, toInt(inv.inv_disc_type), toInt(inv.inv_disc_code_id), receiptsOf(inv.receipt), lines);
}

export async function renderOnlineEditInvoiceModal(invoiceId) {
  beginLoad(invoiceId);
  let reply;
  try {
    reply = await cloudPost("get_invoice", { inv_id: toInt(invoiceId) });
  } catch (e) {
    console.log("Error get_invoice: ", e);
    toast("error", cloudFailureText(e, "Server Error! Please contact qorvel support team."));
    return;
  }
  if (!cloudSucceeded(reply) || !reply.data || !reply.data.inv_details) {
    toast("error", "Server Error! Please contact qorvel support team.");
    return;
  }
  const inv = reply.data.inv_details;
  startInvoiceEdit(toInt(invoiceId));
  $("#multipayment_model").find("#receipt_total_amt").text(money(inv.inv_amt));
  const lines = (reply.data.kot || []).map((it) =>
    storedLine({
      kotId: it.id,
      item_id: it.item_id,
      item_name: it.item_name,
      price: it.price,
      qty: it.qty,
      kot_ncv: it.kot_ncv,
      item_tax: it.item_tax,
      sp_inst: it.sp_inst,
      variant: it.vrnt_json,
      addons: it.aoi_json,
    }),
  );
  showInvoice(inv, toInt(inv.disc_type), toInt(inv.disc_code_id), receiptsOf(inv.rcpt_details), lines);
}

// ---- Update ----

function editRows() {
  return $("#new_kot_wise_details tr")
    .toArray()
    .filter((tr) => $(tr).find(".items_names").length)
    .reverse()
    .map((tr) => $(tr));
}

const field = (row, sel) => String(row.find(sel).val() == null ? "" : row.find(sel).val());

function receiptsForUpdate() {
  const lines = $("#rcpt_ch_body .rcpt-line")
    .toArray()
    .map((row) => ({
      acc_id: toInt($(row).find("input[name='resto_acc_id[]']").val()),
      text: String($(row).find("input[name='dr_amount[]']").val() || "").trim(),
    }))
    .filter((l) => l.text !== "")
    .map((l) => ({ acc_id: l.acc_id, amt: toNum(l.text) }));
  return { lines, sum: lines.reduce((s, l) => s + l.amt, 0) };
}

function printAfterOnlineUpdate() {
  const p = storageJson("restoPrinterSettings", {}) || {};
  if (!(p.saved_settings && p.invoice_setup_enabled && p.print_invoice_enabled)) return Promise.resolve();
  return callApp(PrintInvoice, [toInt(orderScreen.editInvoiceId), true], { log: "Error PrintInvoice: " }).then((r) => {
    if (r !== undefined && !succeeded(r)) toast("error", messageOf(r));
  });
}

export async function updateInvoice() {
  const invoiceId = toInt(orderScreen.editInvoiceId);
  if (invoiceId === 0) return;
  const button = $("#update_inv_btn").prop("disabled", true);
  const name = fieldText("#customer_name");
  const mobile = fieldText("#customer_mobile");
  const persons = toInt(fieldText("#total_person")) || 1;
  const discountAmount = toNum(fieldText("#promo_amt_val"));
  const gst = fieldText("#customer_gst");
  const charge = toInt(fieldText("#inv_ncv"));
  const address = fieldText("#customer_address");
  const receipts = receiptsForUpdate();
  if (session.appModeStatus === 0) {
    const kot = editRows().map((row) => ({
      kot_id: field(row, ".kot_id"),
      item_id: field(row, ".items_names"),
      item_name: field(row, ".items_names_value"),
      item_price: field(row, ".item_price"),
      item_qty: field(row, ".items_qtys"),
      item_disc_type: 0,
      item_disc: 0,
      sp_inst: field(row, ".item_instruction"),
      kot_ncv: field(row, ".itm_rncv"),
      variant_json: field(row, "input[name='variant_data[]']"),
      addons_json: field(row, "input[name='addons_data[]']"),
    }));
    let reply;
    try {
      reply = await cloudPost("edit_invoice", {
        kot: JSON.stringify(kot),
        inv_id: invoiceId,
        cust_name: name || "-",
        cust_mobile: mobile || "-",
        cust_add: address,
        no_of_persons: persons,
        discount: discountAmount,
        cust_gst_no: gst,
        inv_tmpl_id: "",
        inv_ncv: charge,
        rcpt_data: JSON.stringify(receipts.lines),
        disc_type: toInt(discount.discountType),
        disc_code_id: toInt(discount.appliedPromoId),
      });
    } catch (e) {
      console.log("Error edit_invoice: ", e);
      button.prop("disabled", false);
      const told = cloudFailureText(e);
      if (told) toast("error", told);
      return;
    }
    button.prop("disabled", false);
    if (cloudSucceeded(reply)) {
      toast("success", messageOf(reply));
      await printAfterOnlineUpdate();
      endEdit();
    } else toast("error", messageOf(reply));
    return;
  }
  const kot = editRows()
    .filter((row) => toInt(field(row, ".items_qtys")) > 0)
    .map((row) => {
      const line = callEntry("orderLineRequest", row[0], true);
      return charge === 0 ? line : { ...line, kot_ncv: charge };
    });
  const request = {
    order_details: {
      order_id: invoiceId,
      table_id: 0,
      disc_val: discountAmount,
      disc_type: toInt(discount.discountType),
      disc_code_id: toInt(discount.appliedPromoId),
      inv_ncv: charge,
      total_rcpt_amount: receipts.sum,
    },
    cust_details: {
      cust_name: name || "-",
      cust_mobile: mobile || "-",
      cust_address: address || null,
      no_of_persons: persons,
      cust_gst_no: gst,
    },
    kot,
    rcpt_data: receipts.lines,
  };
  showLoading();
  try {
    const r = await callApp(UpdateInvoice, [request, 0], { log: "Error UpdateInvoice: ", onFail: () => button.prop("disabled", false) });
    if (r === undefined) return;
    callEntry("setBillingEnabled", true);
    button.prop("disabled", false);
    if (succeeded(r)) {
      toast("success", messageOf(r));
      endEdit();
    } else toast("error", messageOf(r));
  } finally {
    hideLoading();
  }
}

function endEdit() {
  if (quickService()) {
    callEntry("clearReceiptRows");
    callEntry("resetPromoCode");
  } else {
    callEntry("clearPOSModal");
    $(".left-pos-container, .pos-order-container").addClass("d-none").hide();
    $(".sales-inv-container").removeClass("d-none").show();
  }
  Object.assign(discount, { discountType: 0, appliedPromoId: 0, MaxDiscAmt: 0, MinBillAmt: 0 });
  endInvoiceEdit();
  setOrderInvoice(0);
  $("#customer_name").val("");
  $("#promo_amt_val").val("0");
  $("#inv_ncv").val("0");
  restoreOrderControls();
  $(".totals-down:not(.d-none)").trigger("click");
  callEntry("refreshSales");
}

// The order screen's own controls again, after an edit ends or is left.
function restoreOrderControls() {
  $(".edit-mode-fields").addClass("d-none");
  $("#room_dine_select").removeClass("d-none");
  $(".generate-inv-group").removeClass("d-none");
  $("#update_inv_btn").addClass("d-none");
  if (quickService()) {
    $("#select_tab_sections").show();
    $(".qsr-close-edit").addClass("d-none");
  }
}

registerEntries({
  renderEditInvoiceModal,
  renderOnlineEditInvoiceModal,
  delEditKotItem,
  updateInvoice,
});

// Leaving the screen drops the edit.
$(document).on("click", "#kot_invoice_box .back-arrow, .qsr-close-edit", () => {
  if (toInt(orderScreen.editInvoiceId) === 0) return;
  restoreOrderControls();
  if (quickService()) endInvoiceEdit();
});
$(document).on("click", "#kot_invoice_box .edit-line-bin", function () {
  delEditKotItem(toInt($(this).closest(".order-line").attr("data-row")));
});
$(document).on("click", ".inv_edit_btn", function () {
  const id = toInt($(this).attr("data-id"));
  if (id === 0) return;
  startInvoiceEdit(id);
  if (!quickService()) {
    $(".generate-inv-group").attr("data-billing", "kot");
    callEntry("setBillingEnabled", true);
  }
  if (session.appModeStatus === 0) renderOnlineEditInvoiceModal(id);
  else renderEditInvoiceModal(id);
});
