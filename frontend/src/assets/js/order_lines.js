// The order screen's line editor: the rows of the new KOT and of a saved KOT
// in edit mode (name with variant and add-ons, quantity, amount, note and
// bin), their quantities, and the clearing of the lines and the panel.
// Line names are set as text and wrap inside their row.
import { toast } from "./dialogs.js";
import { icon, money } from "./formats.js";
import { CurrentUIStateClear, ShowAddKotScreen, UI_CONTEXT } from "./screen_stack.js";
import { calculateOrderTotals } from "./totals.js";
import { markSelectedTiles } from "./order_menu.js";
import { countSavedRows, endInvoiceEdit, isQsr, order, setBillingEnabled, textOf } from "./order_state.js";
import { orderScreen } from "./page_state.js";

// The most one order line holds: a quantity field takes three digits, so
// that a slip of the finger cannot bill a million plates.
export const MAX_QTY = 999;

function pillText(variant, addons) {
  const parts = [];
  if (variant && variant.name) parts.push(textOf(variant.name));
  if (addons.length) parts.push("+" + addons.length + " Add-ons");
  return parts.join(" · ");
}

export function linePill(variant, addons) {
  if (!variant && !addons.length) return $();
  const pop = $("<div>").addClass("line-popover d-none");
  if (variant) pop.append($("<div>").text(textOf(variant.name)));
  for (const a of addons) pop.append($("<div>").text(textOf(a.name) + (Number(a.price) ? " ₹" + money(a.price) : "")));
  return $("<span>").addClass("line-pill badge badge-light").attr({ role: "button", tabindex: 0 }).append($("<span>").text(pillText(variant, addons)), pop);
}

// A line's name as the order shows it: the item and its variant.
const lineLabel = (itemName, variant) => textOf(itemName) + (variant ? " (" + textOf(variant.name) + ")" : "");

// A line's controls are named by the line (a screen reader on "+" hears
// "Increase Cold Coffee"), and follow its variant when the dialog changes it.
export function nameLineControls(row, label) {
  row.find(".qty-minus").attr("aria-label", "Decrease " + label);
  row.find(".qty-plus").attr("aria-label", "Increase " + label);
  row.find(".line-qty").attr("aria-label", "Quantity of " + label);
  row.find(".line-note").attr("aria-label", "Customize " + label);
  row.find(".line-bin, .edit-line-bin").attr("aria-label", "Remove " + label);
}

export function parseVariant(text) {
  if (!text) return null;
  try {
    const v = typeof text === "string" ? JSON.parse(text) : text;
    if (!v || typeof v !== "object" || !v.id) return null;
    return { id: Number(v.id), name: textOf(v.name ?? v.n), price: Number(v.price) || 0 };
  } catch {
    return null;
  }
}

// A menu item's taxes as the JSON text a row keeps.
export const itemTaxText = (item) => (item ? (typeof item.item_tax === "string" ? item.item_tax : JSON.stringify(item.item_tax || [])) : "[]");

// One OrderLineRow. `saved` rows carry the `edit_` classes and the
// order-item id; `line` = {itemId, name, price, qty, variant, addons,
// instruction, ncv, tax, delivery, orderItemId, order, shownUnit, isd}.
export function lineRow(n, line, saved) {
  const p = saved ? "edit_" : "";
  const variant = line.variant;
  const addons = line.addons || [];
  const amount = Number(line.ncv) > 0 ? 0 : Number(line.qty) * Number(line.price);
  const hidden = (cls, value, extra = {}) => $("<input type='hidden'>").addClass(cls).attr(extra).val(value);
  const row = $("<tr>")
    .addClass("order-line " + (saved ? "saved-line" : "new-line"))
    .attr({ id: "itm" + n, "data-row": n, "data-item-id": Number(line.itemId), "data-unit": money(line.price), "data-order": line.order });
  const name = $("<td>").addClass("line-name");
  const label = lineLabel(line.name, variant);
  name.append($("<span>").addClass("line-label").text(label));
  name.append(" ", linePill(variant, addons));
  if (saved) name.append(icon("check", "kot-tick view-only", "Delivered").toggleClass("d-none", !Number(line.isd)));
  name.append($("<div>").addClass("small text-muted line-inst").attr("id", "spitm" + n).text(textOf(line.instruction)));
  name.append(
    hidden(p + "items_names", Number(line.itemId)),
    hidden(p + "items_names_value", textOf(line.name)),
    hidden(p + "item_price line-price", money(line.price), { id: "price_amount" + n }),
    hidden(p + "delivery_time", Number(line.delivery) || 0),
    hidden(p + "item_instruction line-instruction", textOf(line.instruction), { id: "item_instruction" + n }),
    hidden(p + "kot_id", Number(line.orderItemId) || 0),
    hidden(p + "itm_rncv line-ncv", Number(line.ncv) || 0, { id: "rncv_v" + n }),
    hidden("line-tax", textOf(line.tax), { id: "item_tax" + n, name: "item_tax[]" }),
    hidden("", variant ? variant.id : 0, { name: "variant_id[]" }),
    hidden("", variant ? JSON.stringify(variant) : "", { name: "variant_data[]" }),
    hidden("", JSON.stringify(addons), { name: "addons_data[]" }),
  );
  const qty = $("<td>").addClass("line-qty-cell text-nowrap");
  const qtyControls = $("<span>")
    .addClass("qty-controls" + (saved ? " edit-only" : ""))
    .append(
      $("<button type='button'>").addClass("btn btn-sm btn-light qty-minus").text("-"),
      $("<input type='text' inputmode='numeric'>").addClass(p + "items_qtys line-qty only-numeric").attr({ id: "qty" + n, size: 3, maxlength: String(MAX_QTY).length }).val(Number(line.qty)),
      $("<button type='button'>").addClass("btn btn-sm btn-light qty-plus").text("+"),
    );
  qty.append(qtyControls);
  const shownUnit = line.shownUnit != null ? line.shownUnit : line.price;
  const unit = $("<span>").attr("id", "unitprice" + n).text(money(shownUnit));
  if (saved) qty.append($("<span>").addClass("view-only small").append($("<span>").text(Number(line.qty) + " x "), unit));
  else qty.append($("<div>").addClass("small text-muted").append(unit));
  const amt = $("<td>").addClass("line-amount-cell text-right");
  amt.append($("<span>").addClass("total_price").attr({ id: "subtotalprice" + n, "data-row": n }).text(money(amount)));
  const icons = $("<span>").addClass("line-icons" + (saved ? " edit-only" : ""));
  const iconButton = (cls, title, iconName) => $("<button type='button'>").addClass("material-icons icon-btn " + cls).attr("title", title).text(iconName);
  icons.append(iconButton("line-note", "Customize", "edit_note"), iconButton("line-bin", "Remove", "delete"));
  amt.append(icons);
  row.append(name, qty, amt);
  nameLineControls(row, label);
  return row;
}

export function lineAmountRefresh(n) {
  const row = $("#itm" + n);
  const qty = Number(row.find(".line-qty").val()) || 0;
  const price = Number(row.find(".line-price").val()) || 0;
  const ncv = Number(row.find(".line-ncv").val()) || 0;
  const regular = Number($("#inv_ncv").val() || 0) === 0;
  row.find(".total_price").text(money(ncv > 0 || !regular ? 0 : qty * price));
}

// A new line: at the top of the new KOT, or of the KOT in edit mode.
// `choice.qty`, when given, is the line's quantity (at least 1).
export function addOrderLine(choice) {
  const { item } = choice;
  setBillingEnabled(!(Number(orderScreen.editInvoiceId) === 0 && Number(orderScreen.currentOrderType) === 1));
  const n = order.nextRow++;
  const editing = Number(orderScreen.editKotId) > 0;
  const line = {
    itemId: item.id,
    name: item.item_name,
    price: Number(choice.price) || 0,
    qty: Math.max(1, parseInt(choice.qty, 10) || 1),
    variant: choice.variant || null,
    addons: choice.addons || [],
    instruction: choice.instruction || "",
    ncv: Number(choice.ncv) || 0,
    tax: itemTaxText(item),
    delivery: item.delivery_time,
    orderItemId: 0,
    order: editing ? Number(orderScreen.editKotIndex) * 10000 + 5000 + ++order.newLineSeq : 1e9 + ++order.newLineSeq,
  };
  if (editing) {
    const row = lineRow(n, line, true);
    $("#kot_table_body" + Number(orderScreen.editKotIndex)).prepend(row);
  } else {
    $("#new_kot_wise_details").prepend(lineRow(n, line, false));
    markSelectedTiles();
    $("#main_table_header .new-kot-save").toggleClass("d-none", Number(orderScreen.currentOrderType) !== 1 || isQsr());
    if (Number(orderScreen.editInvoiceId) === 0) $("#main_table_header").removeClass("d-none");
    if (!isQsr()) ShowAddKotScreen();
  }
  calculateOrderTotals();
}

// The dialog's changes to line n.
export function updateOrderLine(n, choice) {
  const row = $("#itm" + n);
  if (!row.length) return;
  const variant = choice.variant || null;
  const addons = choice.addons || [];
  const item = choice.item;
  const label = lineLabel(item.item_name, variant);
  row.find(".line-label").text(label);
  nameLineControls(row, label);
  row.find(".line-pill").remove();
  row.find(".line-label").after(linePill(variant, addons));
  row.find(".line-inst").text(choice.instruction || "");
  row.find(".line-instruction").val(choice.instruction || "");
  row.find("input[name='variant_id[]']").val(variant ? variant.id : 0);
  row.find("input[name='variant_data[]']").val(variant ? JSON.stringify(variant) : "");
  row.find("input[name='addons_data[]']").val(JSON.stringify(addons));
  row.find(".line-ncv").val(Number(choice.ncv) || 0);
  const price = Number(choice.price) || 0;
  row.find(".line-price").val(money(price));
  $("#unitprice" + n).text(money(price));
  if (!(Number(choice.ncv) > 0)) row.attr("data-unit", money(price));
  lineAmountRefresh(n);
  calculateOrderTotals();
}

// ---- Quantities ----

// A line's quantity is a whole number of at least 1; only a saved line
// struck out in edit mode holds 0. `typing` leaves an emptied field alone
// while the cashier types the next digits (the field's filter refuses what
// is no digit); anything else below 1 or not a number (a typed "0") becomes
// 1, and one above MAX_QTY becomes MAX_QTY.
export function correctQty(n, typing = false) {
  const row = $("#itm" + n);
  const field = row.find(".line-qty");
  if (!field.length || row.hasClass("line_t")) return;
  const text = String(field.val() == null ? "" : field.val()).trim();
  if (typing && text === "") return;
  if (!/^\d+$/.test(text) || parseInt(text, 10) < 1) field.val(1);
  else if (parseInt(text, 10) > MAX_QTY) field.val(MAX_QTY);
  else if (text !== String(parseInt(text, 10))) field.val(parseInt(text, 10));
}

export function minus_qty(n) {
  const f = $("#qty" + n);
  const q = Number(f.val()) || 0;
  if (q <= 1) {
    correctQty(n);
    lineAmountRefresh(n);
    calculateOrderTotals();
    return;
  }
  f.val(q - 1);
  lineAmountRefresh(n);
  calculateOrderTotals();
}

export function plus_qty(n) {
  const f = $("#qty" + n);
  const q = Math.max(0, parseInt(f.val(), 10) || 0);
  if (q >= MAX_QTY) {
    toast("warning", `A line holds at most ${MAX_QTY}.`);
    return;
  }
  f.val(q + 1);
  lineAmountRefresh(n);
  calculateOrderTotals();
}

// A quantity typed or pasted into line n.
export function qtyEntered(n, typing) {
  correctQty(n, typing);
  lineAmountRefresh(n);
  calculateOrderTotals();
}

// ---- Removing ----

// A new line removed; answers whether the new KOT has lines left.
export function removeNewLine(n) {
  $("#itm" + n).remove();
  markSelectedTiles();
  return $("#new_kot_wise_details .order-line").length > 0;
}

// A saved line in KOT edit mode: struck out (quantity and price 0), or
// restored with quantity 1 at its unit price.
export function delSavedKotItem(n) {
  const row = $("#itm" + n);
  if (row.hasClass("line_t")) {
    row.removeClass("line_t");
    row.find(".line-qty").val(1);
    row.find(".line-price").val(row.attr("data-unit"));
    lineAmountRefresh(n);
  } else {
    row.addClass("line_t");
    row.find(".line-qty").val(0);
    row.find(".line-price").val(0);
  }
  calculateOrderTotals();
}

// ---- Clearing ----

export function clearNewKotLines() {
  $("#new_kot_wise_details").empty();
  $("#main_table_header").addClass("d-none");
  markSelectedTiles();
  $("#o_d_amt").val(0);
  $("#rncv_id").val(0);
  $("#rncv_2, #rncv_3").removeClass("active");
  CurrentUIStateClear(UI_CONTEXT.ADD_KOT_SCREEN);
}

export function clearOrderScreen() {
  $("#new_kot_wise_details").empty();
  $("#kot_wise_table").empty();
  $("#main_table_header").addClass("d-none");
  $("#total_inv_amount, #total_inv_disc, #total_b_tax, #take_sgst_val").text("0.00");
  $("#total_inv_pct").val(0);
  $(".grand_total").not("input").text("0.00");
  $("input.grand_total").val("0.00");
  $("#receipt_total_amt").text("0.00");
  $("#tax_info_rows").empty();
  $("#customer_name, #customer_mobile, #customer_gst, #customer_address").val("");
  $("#total_person").val("1");
  markSelectedTiles();
  $(".generate-inv-group").removeClass("d-none");
  $("#update_inv_btn").addClass("d-none");
  endInvoiceEdit();
  countSavedRows(0);
}
