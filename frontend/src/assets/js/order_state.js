// The order screen's state, shared by its parts (menu, line editor, saved
// KOTs, requests, and the screen itself in order.js).
//
// The values other screens read as well (the billing, discount and
// invoice-edit dialogs, the dashboards, the customer orders) live in
// `orderScreen` and `discount` of the page state (page_state.js). The
// screen's own values live in `order`.

import { orderScreen } from "./page_state.js";

export const order = {
  kind: "dine", // "dine" or "qsr"
  nextRow: 1, // row numbers are unique on the screen
  newLineSeq: 0, // the order new lines were added in
  menuRendered: false,
};

export const textOf = (v) => (v == null ? "" : String(v));
export const isQsr = () => order.kind === "qsr";

// ---- The order screen's table and invoice: who changes what ----
//
// `orderScreen` changes only through these; every module reads it freely.
// The page set's lint refuses a write to it anywhere but here.

// A table's order opens (the floor plan's card, the table select, the
// quick-service counter select). The table select leaves the section as it
// is: it gives none.
export function setOrderTable({ tableId, sectionId, tabType, orderType }) {
  orderScreen.currentTableId = Number(tableId);
  if (sectionId !== undefined) orderScreen.currentSectionId = Number(sectionId);
  orderScreen.currentTabType = Number(tabType);
  orderScreen.currentOrderType = Number(orderType);
}

// The table a step acts on without its order on screen: the floor plan's
// menu (Multi Payment, Free Table), Pending Collection's Free Table, the
// table a KOT moved to; 0 once the table is freed.
export function pointAtTable(tableId) {
  orderScreen.currentTableId = Number(tableId);
}

// The running invoice on screen (its KOTs drawn), or none (0): a free
// table, a fresh counter, Move Table from the floor plan, a bill made, an
// invoice edit ended.
export function setOrderInvoice(invoiceId) {
  orderScreen.currentInvoiceId = Number(invoiceId) || 0;
}

// How many saved rows the running order drew; 0 once the screen is cleared.
export function countSavedRows(n) {
  orderScreen.savedRowCount = Number(n) || 0;
}

// A saved KOT in edit mode (its id, its place on screen, its instance), and
// none again.
export function startKotEdit(kotId, index, instanceId) {
  orderScreen.editKotId = Number(kotId);
  orderScreen.editKotIndex = Number(index);
  orderScreen.editKotInstanceId = instanceId;
}

export function endKotEdit() {
  orderScreen.editKotId = 0;
  orderScreen.editKotIndex = 0;
  orderScreen.editKotInstanceId = 0;
}

// A billed invoice open for editing (the sales list's Edit), and none again
// (the edit saved or left, the screen cleared or mounted afresh).
export function startInvoiceEdit(invoiceId) {
  orderScreen.editInvoiceId = Number(invoiceId) || 0;
}

export function endInvoiceEdit() {
  orderScreen.editInvoiceId = 0;
}

// The online customer orders taken into the lines on screen (the customer
// orders' dialogs), dropped once the lines are saved, cancelled or left.
export function takeCustomerOrders(ids) {
  orderScreen.pendingPreOrderIds = ids;
}

export function dropCustomerOrders() {
  orderScreen.pendingPreOrderIds = [];
}

// The tables of the floor plan or the counters, as the dashboard last read
// them.
export function keepTableList(list) {
  orderScreen.tableList = list;
}

// The menu as drawn: its price template and its items by id.
export function keepMenu(templateId, itemIndex) {
  orderScreen.currentPriceTemplateId = Number(templateId) || 0;
  orderScreen.menuItemIndex = itemIndex;
}

// ---- Billing controls ----

export function setBillingEnabled(on) {
  $("#kot_invoice_box .create_inv_btn, #q_payment_rcpt .rcpt-chip, #q_payment_rcpt button").prop("disabled", !on);
}

// Which billing the "Generate Invoice" menu offers: "kot" (createInvoice)
// or "direct" (submitInvoice).
export function offerBilling(kind) {
  $(".generate-inv-group").attr("data-billing", kind);
}
