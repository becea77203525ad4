// The order screen's state, shared by its parts (menu, line editor, saved
// KOTs, requests, and the screen itself in order.js).
//
// The values other screens read and set as well (the billing, discount and
// invoice-edit dialogs) live in `orderScreen` and `discount` of the page
// state (page_state.js). The screen's own values live in `order`.

export const order = {
  kind: "dine", // "dine" or "qsr"
  nextRow: 1, // row numbers are unique on the screen
  newLineSeq: 0, // the order new lines were added in
  menuRendered: false,
};

export const textOf = (v) => (v == null ? "" : String(v));
export const isQsr = () => order.kind === "qsr";

// ---- Billing controls ----

export function setBillingEnabled(on) {
  $("#kot_invoice_box .create_inv_btn, #q_payment_rcpt .rcpt-chip, #q_payment_rcpt button").prop("disabled", !on);
}

// Which billing the "Generate Invoice" menu offers: "kot" (createInvoice)
// or "direct" (submitInvoice).
export function offerBilling(kind) {
  $(".generate-inv-group").attr("data-billing", kind);
}
