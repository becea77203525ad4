// The order screen's requests: order lines and the customer block as the
// store's methods take them (SubmitKot, EditKot; billing and the invoice
// edit read their lines through the same function), and the printer-setup
// check of an action that would print.
import { detourToPrinterSetup, printerSettingsSaved } from "./print_setup.js";
import { listOf } from "./customize.js";
import { parseVariant } from "./order_lines.js";
import { orderScreen } from "./page_state.js";

function instructionList(text) {
  return JSON.stringify(
    String(text || "")
      .split(",")
      .map((w) => w.trim())
      .filter(Boolean),
  );
}

// One order line of a request, from its row.
export function orderLineRequest(row, withId = false) {
  const r = $(row);
  const saved = r.hasClass("saved-line");
  const p = saved ? "edit_" : "";
  const itemId = parseInt(r.find("." + p + "items_names").val(), 10) || 0;
  const item = orderScreen.menuItemIndex[itemId];
  const variant = parseVariant(r.find("input[name='variant_data[]']").val());
  const addons = listOf(r.find("input[name='addons_data[]']").val());
  const line = {
    item_id: itemId,
    item_name: String(r.find("." + p + "items_names_value").val() || ""),
    item_price: Number(r.find(".line-price").val()) || 0,
    item_qty: parseInt(r.find(".line-qty").val(), 10) || 0,
    sp_inst: instructionList(r.find(".line-instruction").val()),
    kot_ncv: parseInt(r.find(".line-ncv").val(), 10) || 0,
    kit_cat: item ? parseInt(item.kitchen_cat_id, 10) || 0 : 0,
    variant_id: variant ? variant.id : 0,
    variant_json: variant ? JSON.stringify(variant) : "",
    addons_json: addons.length ? JSON.stringify(addons) : "[]",
  };
  if (withId) return { id: parseInt(r.find("." + p + "kot_id").val(), 10) || 0, ...line };
  return line;
}

// The customer block of a request, from the screen's fields.
export function customerDetailsRequest() {
  const persons = parseInt($("#total_person").val(), 10);
  return {
    cust_name: String($("#customer_name").val() || ""),
    cust_mobile: String($("#customer_mobile").val() || "") || "-",
    cust_address: String($("#customer_address").val() || ""),
    no_of_persons: Number.isInteger(persons) && persons > 0 ? persons : 1,
    cust_gst_no: String($("#customer_gst").val() || ""),
  };
}

// The new KOT's request: its lines oldest first, the table and invoice, the
// online customer orders taken onto it.
export function newKotRequest() {
  const rows = $("#new_kot_wise_details .order-line").toArray().reverse();
  const pre = orderScreen.pendingPreOrderIds || [];
  return {
    order_details: {
      order_id: parseInt(orderScreen.currentInvoiceId, 10) || 0,
      table_id: parseInt(orderScreen.currentTableId, 10) || 0,
      tab_type: parseInt(orderScreen.currentTabType, 10) || 0,
      pre_order_id: pre.length ? JSON.stringify(pre) : "",
    },
    cust_details: customerDetailsRequest(),
    kot: rows.map((r) => orderLineRequest(r)),
  };
}

// The lines of the KOT in edit mode that stay: every line not struck out
// with a quantity, a zero-priced one too.
export function editedKotLines() {
  return $("#kot_table_body" + Number(orderScreen.editKotIndex) + " .order-line")
    .toArray()
    .reverse()
    .filter((r) => !$(r).hasClass("line_t"))
    .map((r) => orderLineRequest(r, true))
    .filter((l) => l.item_qty > 0);
}

// A print-mode-1 action waits for Print Management when no printer
// settings were ever saved.
export function needsPrinterSetup(action, printMode) {
  if (Number(printMode) !== 1 || printerSettingsSaved()) return false;
  detourToPrinterSetup(action, printMode);
  return true;
}
