// The order screen: the same screen serves the dine-in page (opened from a
// table card) and the quick-service page (always shown, a counter chosen
// from a select). This module puts the screen together from its parts (the
// menu, the line editor, the saved KOTs and the requests, order_*.js),
// binds its controls, opens and leaves orders, saves, edits and deletes
// KOTs, and registers the entry points the dashboards and the billing
// dialogs call. Menu and store texts are set as text.
import { callApp, DeleteKot, EditKot, GetInvoiceByTableId, SubmitKot, succeeded, UpdateCustomerDetailsOnly } from "./app_methods.js";
import { hideDialog, showDialog, toast } from "./dialogs.js";
import { kotInstanceParts } from "./formats.js";
import { ClearAllUIStates, ShowPOSOrderScreen } from "./screen_stack.js";
import { storageSet } from "./storage.js";
import { callEntry, registerEntries } from "./screens.js";
import { calculateOrderTotals } from "./totals.js";
import { add_sp_inst, installCustomization, isCustomizable, openCustomizationModal } from "./customize.js";
import { countSavedRows, dropCustomerOrders, endInvoiceEdit, isQsr, offerBilling, order, setBillingEnabled, setOrderInvoice, setOrderTable, textOf } from "./order_state.js";
import { applySectionPriceTemplate, change_price_template, fillPriceTemplateSelect, filterSelection, searchMenu, showPriceTemplate } from "./order_menu.js";
import {
  addOrderLine,
  clearNewKotLines,
  clearOrderScreen,
  delSavedKotItem,
  lineAmountRefresh,
  minus_qty,
  plus_qty,
  qtyEntered,
  removeNewLine,
  updateOrderLine,
} from "./order_lines.js";
import { edit_kot, renderRunningOrder, resetKotEditState } from "./order_kots.js";
import { editChanged, editOpen, keepCustomerAsSaved } from "./order_edits.js";
import { customerDetailsRequest, editedKotLines, needsPrinterSetup, newKotRequest, orderLineRequest } from "./order_requests.js";
import { customerOrders, discount, orderScreen, session } from "./page_state.js";

// The main button bills by the order type; its menu by the entries the
// screen offers.
function runBilling(printMode, byOrderType = false) {
  const direct = byOrderType ? isQsr() || Number(orderScreen.currentOrderType) !== 1 : $(".generate-inv-group").attr("data-billing") === "direct";
  callEntry(direct ? "submitInvoice" : "createInvoice", printMode);
}

// ---- The keyboard ----

// Whether the keyboard is on no control the cashier sees (the page itself,
// or a control the screen just hid): a screen that opens may then take it.
function keyboardLost() {
  const el = document.activeElement;
  return !el || el === document.body || el.getClientRects().length === 0;
}

// A table's order opened: the keyboard goes into the menu's search (the
// first tile where the search is not drawn), so that the cashier's next
// keys find items rather than start again from the header.
function keyboardToMenu() {
  if (!keyboardLost()) return;
  const to = $("#item_search:visible")[0] || $("#menu_items .item-tile:visible")[0];
  if (to) to.focus();
}

// ---- Leaving ----

function collapseTotals() {
  $(".totals-full").addClass("d-none");
  $(".totals-up").removeClass("d-none");
  $(".totals-down").addClass("d-none");
}

// The order screen once its bill is done or it is left: its receipts go
// with it.
export function clearPOSModal() {
  $("#q_payment_rcpt .rcpt-row, .rcpt-rows").empty();
  callEntry("clearReceiptRows");
  $(".remove-coupon-btn").addClass("d-none");
  $("#total_inv_pct").val(0);
  $("#total_inv_disc").text("0.00").val("0.00");
  discount.discountType = 0;
  callEntry("resetDiscount");
  $(".pos-order-container").addClass("d-none").hide();
}

// Back to the floor plan (dine-in) or to a fresh order (quick service).
export function hidePOSOrderScreen() {
  if (isQsr()) return back_home_screen();
  orderVisit++;
  ClearAllUIStates();
  dropCustomerOrders();
  countSavedRows(0);
  resetKotEditState();
  clearPOSModal();
  collapseTotals();
  $(".sales-inv-container").addClass("d-none").hide();
  $(".left-pos-container").removeClass("d-none").show();
  // Back on the floor plan, the keyboard is on the card of the table the
  // cashier left, which keeps it through the redraw.
  if (keyboardLost()) $("#pendingTableBtn-" + Number(orderScreen.currentTableId) + ":visible").trigger("focus");
  callEntry("fetchTables");
}

export function back_home_screen() {
  if (!isQsr()) return hidePOSOrderScreen();
  dropCustomerOrders();
  countSavedRows(0);
  resetKotEditState();
  $(".qsr-section-box").removeClass("d-none");
  $(".edit-mode-fields, .qsr-close-edit").addClass("d-none");
  $("#update_inv_btn").addClass("d-none");
  collapseTotals();
  ClearAllUIStates();
  callEntry("fetchTables");
}

export function cancel_main_kot() {
  clearNewKotLines();
  dropCustomerOrders();
  const tabType = Number(orderScreen.currentTabType);
  if (tabType === 1 || tabType === 3) {
    setBillingEnabled($("#kot_wise_table .saved-line").length > 0);
    calculateOrderTotals();
  } else {
    setBillingEnabled(false);
    clearOrderScreen();
  }
}

// A new line's bin: the line goes; on the dine-in page the last one takes
// the new KOT with it.
export function delKotItem(n) {
  const left = removeNewLine(n);
  if (isQsr() || left) calculateOrderTotals();
  else cancel_main_kot();
}

// Whether the order on screen holds what the store does not: a new KOT's
// lines, or a KOT or a bill in edit mode that differs from what it loaded.
export function hasUnsavedLines() {
  const box = $("#kot_invoice_box");
  if (!box.is(":visible")) return false;
  if (editOpen()) return editChanged();
  return box.find(".order-line.new-line").length > 0;
}

// ---- The running order ----

// The table's running order read again and drawn; when the store has none
// the screen leaves with the store's message.
// Each opening and each leaving of the order screen starts a new visit: an
// order read that answers after the cashier left the screen (or opened
// another table) is dropped, instead of bringing its screen back over the
// floor plan.
let orderVisit = 0;

export async function loadRunningOrder() {
  const visit = orderVisit;
  const r = await callApp(GetInvoiceByTableId, [parseInt(orderScreen.currentTableId, 10) || 0], { log: "Error GetInvoiceByTableId: " });
  if (r === undefined) return;
  if (visit !== orderVisit) return;
  if (!succeeded(r)) {
    clearOrderScreen();
    hidePOSOrderScreen();
    toast("error", r && r.message);
    return;
  }
  renderRunningOrder(r.data);
  ShowPOSOrderScreen();
}

export function cancel_edit_kot() {
  resetKotEditState();
  return loadRunningOrder();
}

// ---- Saving ----

export async function submitKot(printMode = 0) {
  const pm = parseInt(printMode, 10) || 0;
  if (needsPrinterSetup("submitKot", pm)) return;
  const request = newKotRequest();
  if (!request.kot.length) {
    toast("error", "Please select atleast one item.");
    return;
  }
  const pre = orderScreen.pendingPreOrderIds || [];
  const save = $("#main_table_header .new-kot-save button");
  save.prop("disabled", true);
  const r = await callApp(SubmitKot, [request, pm], { log: "Error saving KOT: " });
  save.prop("disabled", false);
  setBillingEnabled(true);
  if (r === undefined) return;
  if (succeeded(r)) {
    clearNewKotLines();
    toast("success", r.message);
    const ignore = (customerOrders.IgnorePreOrderIds || []).concat(pre);
    customerOrders.IgnorePreOrderIds = ignore;
    storageSet("IgnorePreOrderIds", ignore.join(","));
    hidePOSOrderScreen();
  } else {
    toast("error", r && r.message);
  }
}

export async function updateKot(printMode = 0) {
  const pm = parseInt(printMode, 10) || 0;
  if (needsPrinterSetup("updateKot", pm)) return;
  if (!$("#kot_table_body" + Number(orderScreen.editKotIndex) + " .order-line").length) {
    toast("error", "Please select atleast one item.");
    return;
  }
  const lines = editedKotLines();
  if (!lines.length) {
    // Every line struck out: the KOT goes, without asking again.
    const kot = kotInstanceParts(orderScreen.editKotInstanceId);
    await runDeleteKot(kot.tableId, kot.invoiceId || Number(orderScreen.currentInvoiceId), Number(orderScreen.editKotId), kot.number);
    return;
  }
  const r = await callApp(EditKot, [parseInt(orderScreen.editKotId, 10) || 0, lines, pm], { log: "Error saving KOT: " });
  if (r === undefined) return;
  if (succeeded(r)) {
    toast("success", r.message);
    resetKotEditState();
    await loadRunningOrder();
    setBillingEnabled(true);
    callEntry("fetchPendingKitchenKots");
  } else {
    toast("error", r && r.message);
  }
}

// Deletes a saved KOT and follows the answer: the remaining KOTs, or the
// floor plan when none is left.
// (The table and KOT number travel with the call as the delete dialog holds
// them; the store needs only the invoice and the KOT.)
export async function runDeleteKot(_tableId, invoiceId, kotId, _kotNumber) {
  const r = await callApp(DeleteKot, [parseInt(invoiceId, 10) || 0, parseInt(kotId, 10) || 0], { log: "Error DeleteKot: " });
  if (r === undefined) return;
  if (succeeded(r)) {
    toast("success", r.message);
    resetKotEditState();
    setBillingEnabled(true);
    const left = Number(r.data && r.data.count_kots) || 0;
    if (left > 0) {
      await loadRunningOrder();
      callEntry("fetchPendingKitchenKots");
    } else hidePOSOrderScreen();
  } else {
    clearOrderScreen();
    hidePOSOrderScreen();
    toast("error", r && r.message);
  }
}

// ---- Opening an order ----

function tablesOfSection(sectionId) {
  return (orderScreen.tableList || []).filter((t) => (t.section_id == null ? 1 : Number(t.section_id)) === Number(sectionId));
}

function fillTableSelect(sectionId, current, enabled) {
  const select = $("#room_dine_select").empty();
  for (const t of tablesOfSection(sectionId)) {
    const s = Number(t.tab_status);
    if (s === 4 || s === 5) continue;
    select.append(
      $("<option>")
        .val(Number(t.id))
        .attr({ "data-tab-type": Number(t.tab_type), "data-order-type": Number(t.order_type), "data-tbl-label": textOf(t.tab_label) })
        .text(textOf(t.tab_label)),
    );
  }
  select.val(String(current)).prop("disabled", !enabled);
}

// The dine-in page's opening of a table's order, from its card's values:
// {tableId, sectionId, tabType, orderType, status}.
export async function openTableOrder(card) {
  const s = Number(card.status);
  if (s !== 1 && s !== 2 && s !== 3) return;
  const visit = ++orderVisit;
  $("#inv_ncv").val("0");
  setOrderTable(card);
  applySectionPriceTemplate(card.sectionId);
  fillTableSelect(card.sectionId, card.tableId, s === 1);
  clearOrderScreen();
  // The receipts belong to the order on screen: none of an earlier one may
  // count against this one's totals, a customer's order added to it included.
  callEntry("resetReceiptDialog");
  $(".edit-mode-fields").addClass("d-none");
  $(".grand_total").not("input").text("0.00");
  $(".left-pos-container").addClass("d-none");
  $(".pos-order-container").removeClass("d-none");
  if (s === 1) {
    offerBilling(Number(orderScreen.currentOrderType) === 1 ? "kot" : "direct");
    setOrderInvoice(0);
    setBillingEnabled(false);
    ShowPOSOrderScreen();
  } else {
    offerBilling("kot");
    setBillingEnabled(true);
    await loadRunningOrder();
  }
  callEntry("addCustOrderToTableOrder", orderScreen.currentTableId);
  callEntry("drawReceiptChips");
  if (visit === orderVisit) keyboardToMenu();
}

// The quick-service page's counter select: a fresh order on that counter.
export function openCounter() {
  const option = $("#room_dine_select option:selected");
  if (!option.length) return;
  $("#inv_ncv").val("0");
  setOrderTable({ tableId: option.val(), sectionId: Number($("#select_tab_sections").val()) || 0, tabType: option.attr("data-tab-type"), orderType: option.attr("data-order-type") });
  applySectionPriceTemplate(orderScreen.currentSectionId);
  clearOrderScreen();
  callEntry("resetReceiptDialog");
  offerBilling("direct");
  setOrderInvoice(0);
  setBillingEnabled(false);
  callEntry("drawReceiptChips");
  calculateOrderTotals();
}

function onTableSelectChange() {
  if (isQsr()) return openCounter();
  if ($("#kot_wise_table .saved-line").length > 0) {
    callEntry("change_move_table");
    return;
  }
  const option = $("#room_dine_select option:selected");
  setOrderTable({ tableId: option.val(), tabType: option.attr("data-tab-type"), orderType: option.attr("data-order-type") });
}

// ---- Customer dialog ----

export function open_cust_modal() {
  $(".cust-address-group").toggleClass("d-none", Number(orderScreen.currentTabType) !== 4);
  showDialog("#customer_details", { backdrop: "static" });
}

export async function saveCustomerDetails() {
  hideDialog("#customer_details");
  const inv = Number(orderScreen.currentInvoiceId) > 0 ? Number(orderScreen.currentInvoiceId) : Number(orderScreen.editInvoiceId) > 0 && session.appModeStatus !== 0 ? Number(orderScreen.editInvoiceId) : 0;
  if (!inv) return;
  const c = customerDetailsRequest();
  const persons = parseInt($("#total_person").val(), 10);
  const args = [inv, c.cust_name, String($("#customer_mobile").val() || ""), c.cust_address, Number.isInteger(persons) ? persons : 1, c.cust_gst_no];
  const r = await callApp(UpdateCustomerDetailsOnly, args, { toast: (message) => "Error: " + message });
  if (r === undefined) return;
  if (succeeded(r)) {
    keepCustomerAsSaved();
    toast("success", "Customer details updated successfully");
  } else toast("error", (r && r.message) || "Failed to update customer details");
}

// ---- Invoice charge kind ----

export function inv_ncv_change() {
  const v = Number($("#inv_ncv").val()) || 0;
  if (v !== 0) {
    $("#kot_invoice_box .total_price").text("0.00");
    $("#total_inv_pct").val(0);
    $("#total_inv_disc").text("0.00").val("0.00");
    discount.discountType = 0;
    callEntry("resetDiscount");
    calculateOrderTotals();
    return;
  }
  if (Number(orderScreen.editInvoiceId) > 0) {
    $("#new_kot_wise_details .line-ncv").val(0);
  } else if (!isQsr() && Number(orderScreen.currentOrderType) === 1 && $("#kot_wise_table .saved-line").length) {
    loadRunningOrder();
  }
  $("#kot_invoice_box .order-line").each(function () {
    lineAmountRefresh(Number($(this).attr("data-row")));
  });
  calculateOrderTotals();
}

// ---- Start ----

export function checkAndAddKOTItem(itemId) {
  const item = orderScreen.menuItemIndex[Number(itemId)];
  if (!item) return;
  if (isCustomizable(item)) {
    $("#rncv_id").val(0);
    $("#rncv_2, #rncv_3").removeClass("active");
    $("#spinst_array_list").val("");
    openCustomizationModal(item, null, []);
    return;
  }
  addOrderLine({ item, price: Number(item.current_price) || 0, variant: null, addons: [], instruction: "", ncv: 0 });
}

const rowOf = (el) => Number($(el).closest(".order-line").attr("data-row"));

function installHandlers() {
  const box = $("#kot_invoice_box");
  $("#menu_categories").on("click", ".cat-box", function () {
    filterSelection($(this).attr("data-filter"));
  });
  $("#menu_items").on("click", ".item-tile", function () {
    checkAndAddKOTItem(Number($(this).attr("data-item-id")));
  });
  $("#item_search")
    .on("focus", () => filterSelection("all"))
    .on("input", function () {
      searchMenu(this.value);
    });
  $("#price_template_id").on("change", function () {
    change_price_template(this);
  });
  box.on("click", ".qty-minus", function () {
    minus_qty(rowOf(this));
  });
  box.on("click", ".qty-plus", function () {
    plus_qty(rowOf(this));
  });
  // A quantity below 1 is never kept: typed or pasted, it becomes 1 (an
  // emptied field waits for the next digit, and becomes 1 when left).
  box.on("input", ".line-qty", function () {
    qtyEntered(rowOf(this), true);
  });
  box.on("change blur", ".line-qty", function () {
    qtyEntered(rowOf(this), false);
  });
  box.on("click", ".line-bin", function () {
    const row = $(this).closest(".order-line");
    const n = Number(row.attr("data-row"));
    if (row.hasClass("saved-line")) delSavedKotItem(n);
    else delKotItem(n);
  });
  box.on("click", ".line-note", function () {
    const row = $(this).closest(".order-line");
    add_sp_inst(row.find(".line-label").text(), Number(row.attr("data-row")), Number(row.attr("data-item-id")), row.find(".line-instruction").val());
  });
  box.on("click", ".line-pill", function (e) {
    e.stopPropagation();
    const pop = $(this).find(".line-popover");
    const open = pop.hasClass("d-none");
    $(".line-popover").addClass("d-none");
    if (open) {
      const below = window.innerHeight - this.getBoundingClientRect().bottom;
      pop.toggleClass("upwards", below < 180).removeClass("d-none");
    }
  });
  $(document).on("click.orderpill", () => $(".line-popover").addClass("d-none"));
  box.on("click", ".kot-edit", function () {
    const card = $(this).closest(".saved-kot");
    edit_kot(Number(card.attr("data-kot-id")), Number(card.attr("data-index")), card.attr("data-instance"));
  });
  box.on("click", ".clk-kot-cancel", () => cancel_edit_kot());
  box.on("click", ".kot-update-print", () => updateKot(1));
  box.on("click", ".kot-update-noprint", (e) => {
    e.preventDefault();
    updateKot(2);
  });
  box.on("click", ".kot-delete", function () {
    const card = $(this).closest(".saved-kot");
    callEntry("open_delete_kot", Number(orderScreen.currentTableId), Number(orderScreen.currentInvoiceId), Number(card.attr("data-kot-id")), Number(card.attr("data-index")) + 1);
  });
  box.on("click", ".kot-move", function () {
    const card = $(this).closest(".saved-kot");
    callEntry("openMoveKotModal", Number(orderScreen.currentTableId), Number(orderScreen.currentInvoiceId), card.attr("data-instance"));
  });
  // Filled on every opening. Not on the button's click: once its dropdown
  // exists, the button's own click handler stops the click from bubbling.
  box.on("show.bs.dropdown", (e) => {
    const toggle = $(e.relatedTarget);
    if (toggle.hasClass("kot-print")) callEntry("loadKotPrintDropdown", Number(toggle.attr("data-kot-id")));
  });
  $("#main_table_header .check_save_kot").on("click", () => submitKot(0));
  $("#main_table_header .save-kot-print").on("click", (e) => {
    e.preventDefault();
    submitKot(1);
  });
  $("#main_table_header .save-kot-noprint").on("click", (e) => {
    e.preventDefault();
    submitKot(2);
  });
  $("#main_table_header .new-kot-cancel").on("click", () => cancel_main_kot());
  box.find(".back-arrow").on("click", () => hidePOSOrderScreen());
  box.find(".cust-btn").on("click", open_cust_modal);
  $("#customer_details .cust-save-btn").on("click", saveCustomerDetails);
  $("#inv_ncv").on("change", inv_ncv_change);
  $("#room_dine_select").on("change", onTableSelectChange);
  box.find(".totals-up").on("click", () => {
    $(".totals-full").removeClass("d-none");
    $(".totals-up").addClass("d-none");
    $(".totals-down").removeClass("d-none");
  });
  box.find(".totals-down").on("click", collapseTotals);
  box.find(".tax-info-btn").on("click", () => $("#taxInfoBox").toggleClass("d-none"));
  box.find(".printer-setting-btn").on("click", () => callEntry("openPrinterSettingModel"));
  box.find(".multi-rcpt-btn").on("click", () => callEntry("openMultiReceiptModal"));
  box.find(".promo-btn").on("click", () => callEntry("open_promo_code_modal"));
  box.find(".create_invoice_cls").on("click", () => runBilling(0, true));
  box.find(".gen-inv-print").on("click", (e) => {
    e.preventDefault();
    runBilling(1);
  });
  box.find(".gen-inv-noprint").on("click", (e) => {
    e.preventDefault();
    runBilling(2);
  });
  $("#update_inv_btn").on("click", () => callEntry("updateInvoice"));
}

// Puts the order screen into `.pos-order-container` and starts it. `kind`
// is "dine" or "qsr".
export async function mountOrderScreen(kind) {
  order.kind = kind;
  order.menuRendered = false;
  order.nextRow = 1;
  const res = await fetch("views/order.html", { cache: "no-store" });
  if (!res.ok) throw new Error("Failed to load view: order.html status: " + res.status);
  $(".pos-order-container").html(await res.text()); // the page set's own markup
  $(document).off("click.orderpill");
  if (kind === "qsr") $(".dine-only").addClass("d-none");
  installCustomization({ add: addOrderLine, update: updateOrderLine });
  installHandlers();
  // A screen mounted afresh (the dashboard opened again after a leave) has
  // no edit open: its lines go to a new KOT.
  resetKotEditState();
  endInvoiceEdit();
  registerEntries({
    addOrderLine,
    fillPriceTemplateSelect,
    change_price_template,
    showPriceTemplate,
    delSavedKotItem,
    submitKot,
    updateKot,
    cancel_main_kot,
    hidePOSOrderScreen,
    back_home_screen,
    clearPOSModal,
    clearOrderScreen,
    clearNewKotLines,
    loadRunningOrder,
    openTableOrder,
    openCounter,
    setBillingEnabled,
    orderLineRequest,
    customerDetailsRequest,
    runDeleteKot,
    hasUnsavedLines,
  });
}
