// What an edit on the order screen changed and has not saved yet. A KOT in
// edit mode and a billed invoice in edit mode each keep what the screen
// showed once loaded (the baseline); a leave asks only while the screen
// differs from it, so that opening an edit and going back asks nothing,
// and a quantity, a struck-out line, a discount, a receipt or a customer
// field changed asks.
import { discount, orderScreen } from "./page_state.js";

const valueOf = (el) => String($(el).val() ?? "");

// Each line as the saves send it: its stored id, item, quantity, price,
// charge code, instruction, variant and add-ons, and whether it is struck
// out.
function linesOf(rows) {
  return rows.toArray().map((row) => {
    const r = $(row);
    return [
      valueOf(r.find(".kot_id, .edit_kot_id")),
      r.attr("data-item-id"),
      valueOf(r.find(".line-qty")),
      valueOf(r.find(".line-price")),
      valueOf(r.find(".line-ncv")),
      valueOf(r.find(".line-instruction")),
      valueOf(r.find("input[name='variant_data[]']")),
      valueOf(r.find("input[name='addons_data[]']")),
      r.hasClass("line_t"),
    ];
  });
}

const customerOf = () => ["#customer_name", "#customer_mobile", "#customer_address", "#total_person", "#customer_gst"].map(valueOf);

// The edit on screen: which one it is, and what the cashier can change in
// it. A KOT's edit changes its lines only; an invoice's edit its lines,
// charge kind, discount, receipts and customer.
function editOnScreen() {
  const invoiceId = Number(orderScreen.editInvoiceId) || 0;
  if (invoiceId > 0) {
    return {
      key: "invoice " + invoiceId,
      parts: {
        lines: linesOf($("#new_kot_wise_details .order-line")),
        charge: valueOf("#inv_ncv"),
        discount: [Number(discount.discountType) || 0, Number(discount.appliedPromoId) || 0, valueOf("#promo_amt_val")],
        receipts: $("#rcpt_ch_body .rcpt-line")
          .toArray()
          .map((row) => [valueOf($(row).find("input[name='resto_acc_id[]']")), valueOf($(row).find("input[name='dr_amount[]']")).trim()]),
        customer: customerOf(),
      },
    };
  }
  const kotId = Number(orderScreen.editKotId) || 0;
  if (kotId > 0) {
    return { key: "kot " + kotId, parts: { lines: linesOf($("#kot_table_body" + Number(orderScreen.editKotIndex) + " .order-line")) } };
  }
  return null;
}

let baseline = null;

// The edit on screen has loaded: what it shows now is what the store holds.
export function keepEditBaseline() {
  const edit = editOnScreen();
  baseline = edit && { key: edit.key, parts: JSON.stringify(edit.parts) };
}

// The customer block was stored on its own (the customer dialog's save):
// it no longer counts as a change of the edit.
export function keepCustomerAsSaved() {
  const edit = editOnScreen();
  if (!edit || !edit.parts.customer || !baseline || baseline.key !== edit.key) return;
  baseline.parts = JSON.stringify({ ...JSON.parse(baseline.parts), customer: edit.parts.customer });
}

// Whether a KOT or an invoice is in edit mode on the screen.
export const editOpen = () => editOnScreen() !== null;

// Whether the edit on screen differs from what it loaded. An edit whose
// load has not finished has nothing of the cashier's yet.
export function editChanged() {
  const edit = editOnScreen();
  if (!edit || !baseline || baseline.key !== edit.key) return false;
  return JSON.stringify(edit.parts) !== baseline.parts;
}
