// The order screen: the menu, the lines of the new KOT, the saved KOTs of a
// running table with KOT editing, the customer dialog and the saving of
// KOTs. The same screen serves the dine-in page (opened from a table card)
// and the quick-service page (always shown, a counter chosen from a select).
//
// Its state lives in page globals (window.currentTableId and the others of
// `orderState` below) because the billing, discount and invoice-edit screens
// read and set the same values. Menu and store texts are set as text.
/* global $ */
import {
  EditKot,
  DeleteKot,
  GetInvoiceByTableId,
  SubmitKot,
  UpdateCustomerDetailsOnly,
  callIfDefined,
  detourToPrinterSetup,
  get_current_time,
  mnt_diff,
  printerSettingsSaved,
  storageJson,
  storageSet,
  toast,
  ShowPOSOrderScreen,
  ShowEditKotScreen,
  ShowAddKotScreen,
  ClearAllUIStates,
  CurrentUIStateClear,
} from "./shared.js";
import { calculateOrderTotals, money } from "./totals.js";
import { installCustomization, isCustomizable, itemPrice, listOf, tileVariant, vegMark } from "./customize.js";

// ---- Page state ----

const orderState = {
  currentTableId: 0,
  currentSectionId: 0,
  currentTabType: 0,
  currentOrderType: 0,
  currentInvoiceId: 0,
  editInvoiceId: 0,
  editKotId: 0,
  editKotIndex: 0,
  editKotInstanceId: 0,
  savedRowCount: 0,
  currentPriceTemplateId: 0,
  menuItemIndex: {},
  tableList: [],
  discountType: 0,
  pendingPreOrderIds: [],
};
for (const [k, v] of Object.entries(orderState)) if (window[k] === undefined) window[k] = v;

let pageKind = "dine"; // "dine" or "qsr"
let nextRow = 1; // row numbers are unique on the screen
let newLineSeq = 0; // the order new lines were added in
let menuRendered = false;

const textOf = (v) => (v == null ? "" : String(v));
const isQsr = () => pageKind === "qsr";

// ---- Menu ----

export function fillPriceTemplateSelect(templates) {
  const select = $("#price_template_id").empty().append($("<option>").val(0).text("Default"));
  for (const t of Array.isArray(templates) ? templates : []) {
    if (Number(t.id) === 0) continue;
    select.append($("<option>").val(Number(t.id)).text(textOf(t.pt_name)));
  }
  select.val(String(window.currentPriceTemplateId || 0));
}

export function filterSelection(categoryClass) {
  $("#menu_categories .cat-box").removeClass("active");
  $(`#menu_categories .cat-box[data-filter='${categoryClass === "all" ? "all" : String(categoryClass).replace(/[^A-Za-z0-9_-]/g, "")}']`).addClass("active");
  const tiles = $("#menu_items .item-tile");
  if (categoryClass === "all") {
    tiles.show();
    tiles.filter(".classItem-1").hide();
  } else {
    tiles.hide();
    tiles.filter("." + categoryClass).show();
  }
}

export function renderMenu(templateId) {
  const t = Number(templateId) || 0;
  window.currentPriceTemplateId = t;
  const menus = storageJson("menus", []);
  const cats = $("#menu_categories").empty();
  const items = $("#menu_items").empty();
  cats.append($("<div>").addClass("cat-box active").attr("data-filter", "all").text("All"));
  window.menuItemIndex = {};
  for (const c of Array.isArray(menus) ? menus : []) {
    const list = Array.isArray(c.items) ? c.items : [];
    if (!list.length) continue;
    const cls = "classItem" + Number(c.item_cat_id);
    cats.append($("<div>").addClass("cat-box").attr("data-filter", cls).text(textOf(c.category_name)));
    for (const item of list) {
      const price = itemPrice(item, t, tileVariant(item));
      item.current_price = money(price);
      window.menuItemIndex[Number(item.id)] = item;
      const tile = $("<div>")
        .addClass("item-tile " + cls)
        .attr({ "data-item-id": Number(item.id), "data-name": textOf(item.item_name).toLowerCase() })
        .append(vegMark(item), $("<span>").addClass("item-name").text(textOf(item.item_name)));
      if (isCustomizable(item)) tile.append($("<span>").addClass("material-icons sparkle").text("auto_awesome"));
      tile.append($("<div>").addClass("item-price").text("₹" + money(price)));
      items.append(tile);
    }
  }
  menuRendered = true;
  markSelectedTiles();
  filterSelection("all");
}

export function change_price_template(select) {
  renderMenu($(select).val());
}

function applySectionPriceTemplate(sectionId) {
  const section = storageJson("sections", []).find((s) => Number(s.id) === Number(sectionId));
  const pt = section && section.pt_id != null ? Number(section.pt_id) || 0 : 0;
  if (!menuRendered || Number($("#price_template_id").val()) !== pt) {
    $("#price_template_id").val(String(pt));
    renderMenu(pt);
  }
}

function markSelectedTiles() {
  $("#menu_items .item-tile").removeClass("select_item");
  $("#new_kot_wise_details .order-line").each(function () {
    $(`#menu_items .item-tile[data-item-id='${Number($(this).attr("data-item-id"))}']`).addClass("select_item");
  });
}

// ---- Billing controls ----

export function setBillingEnabled(on) {
  $("#kot_invoice_box .create_inv_btn, #q_payment_rcpt .rcpt-chip, #q_payment_rcpt button").prop("disabled", !on);
}

// Which billing the "Generate Invoice" menu offers: "kot" (createInvoice)
// or "direct" (submitInvoice).
function offerBilling(kind) {
  $(".generate-inv-group").attr("data-billing", kind);
}

// The main button bills by the order type; its menu by the entries the
// screen offers.
function runBilling(printMode, byOrderType = false) {
  const direct = byOrderType ? isQsr() || Number(window.currentOrderType) !== 1 : $(".generate-inv-group").attr("data-billing") === "direct";
  callIfDefined(direct ? "submitInvoice" : "createInvoice", printMode);
}

// ---- Order lines ----

function pillText(variant, addons) {
  const parts = [];
  if (variant && variant.name) parts.push(textOf(variant.name));
  if (addons.length) parts.push("+" + addons.length + " Add-ons");
  return parts.join(" · ");
}

function linePill(variant, addons) {
  if (!variant && !addons.length) return $();
  const pop = $("<div>").addClass("line-popover d-none");
  if (variant) pop.append($("<div>").text(textOf(variant.name)));
  for (const a of addons) pop.append($("<div>").text(textOf(a.name) + (Number(a.price) ? " ₹" + money(a.price) : "")));
  return $("<span>").addClass("line-pill badge badge-light").append($("<span>").text(pillText(variant, addons)), pop);
}

function parseVariant(text) {
  if (!text) return null;
  try {
    const v = typeof text === "string" ? JSON.parse(text) : text;
    if (!v || typeof v !== "object" || !v.id) return null;
    return { id: Number(v.id), name: textOf(v.name ?? v.n), price: Number(v.price) || 0 };
  } catch {
    return null;
  }
}

// One OrderLineRow. `saved` rows carry the `edit_` classes and the
// order-item id; `line` = {itemId, name, price, qty, variant, addons,
// instruction, ncv, tax, delivery, orderItemId, order, shownUnit, isd}.
function lineRow(n, line, saved) {
  const p = saved ? "edit_" : "";
  const variant = line.variant;
  const addons = line.addons || [];
  const amount = Number(line.ncv) > 0 ? 0 : Number(line.qty) * Number(line.price);
  const hidden = (cls, value, extra = {}) => $("<input type='hidden'>").addClass(cls).attr(extra).val(value);
  const row = $("<tr>")
    .addClass("order-line " + (saved ? "saved-line" : "new-line"))
    .attr({ id: "itm" + n, "data-row": n, "data-item-id": Number(line.itemId), "data-unit": money(line.price), "data-order": line.order });
  const name = $("<td>").addClass("line-name");
  name.append($("<span>").addClass("line-label").text(textOf(line.name) + (variant ? " (" + textOf(variant.name) + ")" : "")));
  name.append(" ", linePill(variant, addons));
  if (saved) name.append($("<span>").addClass("material-icons kot-tick view-only").toggleClass("d-none", !Number(line.isd)).text("check"));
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
      $("<input type='text'>").addClass(p + "items_qtys line-qty only-numeric").attr({ id: "qty" + n, size: 3 }).val(Number(line.qty)),
      $("<button type='button'>").addClass("btn btn-sm btn-light qty-plus").text("+"),
    );
  qty.append(qtyControls);
  const shownUnit = line.shownUnit != null ? line.shownUnit : line.price;
  const unit = $("<span>").attr("id", "unitprice" + n).text(money(shownUnit));
  if (saved) qty.append($("<span>").addClass("view-only small").append($("<span>").text(Number(line.qty) + " x "), unit));
  else qty.append($("<div>").addClass("small text-muted").append(unit));
  const amt = $("<td>").addClass("text-right text-nowrap");
  amt.append($("<span>").addClass("total_price").attr({ id: "subtotalprice" + n, "data-row": n }).text(money(amount)));
  const icons = $("<span>").addClass("line-icons" + (saved ? " edit-only" : ""));
  icons.append($("<span>").addClass("material-icons line-note").attr("title", "Customize").text("edit_note"));
  icons.append($("<span>").addClass("material-icons line-bin").attr("title", "Remove").text("delete"));
  amt.append(icons);
  row.append(name, qty, amt);
  return row;
}

function lineAmountRefresh(n) {
  const row = $("#itm" + n);
  const qty = Number(row.find(".line-qty").val()) || 0;
  const price = Number(row.find(".line-price").val()) || 0;
  const ncv = Number(row.find(".line-ncv").val()) || 0;
  const regular = Number($("#inv_ncv").val() || 0) === 0;
  row.find(".total_price").text(money(ncv > 0 || !regular ? 0 : qty * price));
}

// A new line: at the top of the new KOT, or of the KOT in edit mode.
export function addOrderLine(choice) {
  const { item } = choice;
  setBillingEnabled(!(Number(window.editInvoiceId) === 0 && Number(window.currentOrderType) === 1));
  const n = nextRow++;
  const editing = Number(window.editKotId) > 0;
  const line = {
    itemId: item.id,
    name: item.item_name,
    price: Number(choice.price) || 0,
    qty: 1,
    variant: choice.variant || null,
    addons: choice.addons || [],
    instruction: choice.instruction || "",
    ncv: Number(choice.ncv) || 0,
    tax: typeof item.item_tax === "string" ? item.item_tax : JSON.stringify(item.item_tax || []),
    delivery: item.delivery_time,
    orderItemId: 0,
    order: editing ? Number(window.editKotIndex) * 10000 + 5000 + ++newLineSeq : 1e9 + ++newLineSeq,
  };
  if (editing) {
    const row = lineRow(n, line, true);
    $("#kot_table_body" + Number(window.editKotIndex)).prepend(row);
  } else {
    $("#new_kot_wise_details").prepend(lineRow(n, line, false));
    markSelectedTiles();
    $("#main_table_header .new-kot-save").toggleClass("d-none", Number(window.currentOrderType) !== 1 || isQsr());
    if (Number(window.editInvoiceId) === 0) $("#main_table_header").removeClass("d-none");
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
  row.find(".line-label").text(textOf(item.item_name) + (variant ? " (" + textOf(variant.name) + ")" : ""));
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

export function minus_qty(n) {
  const f = $("#qty" + n);
  const q = Number(f.val()) || 0;
  if (q <= 1) return;
  f.val(q - 1);
  lineAmountRefresh(n);
  calculateOrderTotals();
}

export function plus_qty(n) {
  const f = $("#qty" + n);
  f.val((Number(f.val()) || 0) + 1);
  lineAmountRefresh(n);
  calculateOrderTotals();
}

export function delKotItem(n) {
  $("#itm" + n).remove();
  markSelectedTiles();
  if (isQsr()) {
    calculateOrderTotals();
    return;
  }
  if ($("#new_kot_wise_details .order-line").length === 0) cancel_main_kot();
  else calculateOrderTotals();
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

// ---- Requests ----

function instructionList(text) {
  return JSON.stringify(
    String(text || "")
      .split(",")
      .map((w) => w.trim())
      .filter(Boolean),
  );
}

// One order line of a request, from its row. Billing and invoice edit read
// lines through the same function.
export function orderLineRequest(row, withId = false) {
  const r = $(row);
  const saved = r.hasClass("saved-line");
  const p = saved ? "edit_" : "";
  const itemId = parseInt(r.find("." + p + "items_names").val(), 10) || 0;
  const item = window.menuItemIndex[itemId];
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

// A print-mode-1 action waits for Print Management when no printer
// settings were ever saved.
export function needsPrinterSetup(action, printMode) {
  if (Number(printMode) !== 1 || printerSettingsSaved()) return false;
  detourToPrinterSetup(action, printMode);
  return true;
}

// ---- Saving ----

export async function submitKot(printMode = 0) {
  const pm = parseInt(printMode, 10) || 0;
  if (needsPrinterSetup("submitKot", pm)) return;
  const rows = $("#new_kot_wise_details .order-line").toArray().reverse();
  if (!rows.length) {
    toast("error", "Please select atleast one item.");
    return;
  }
  const pre = window.pendingPreOrderIds || [];
  const request = {
    order_details: {
      order_id: parseInt(window.currentInvoiceId, 10) || 0,
      table_id: parseInt(window.currentTableId, 10) || 0,
      tab_type: parseInt(window.currentTabType, 10) || 0,
      pre_order_id: pre.length ? JSON.stringify(pre) : "",
    },
    cust_details: customerDetailsRequest(),
    kot: rows.map((r) => orderLineRequest(r)),
  };
  const save = $("#main_table_header .new-kot-save button");
  save.prop("disabled", true);
  let r;
  try {
    r = await SubmitKot(request, pm);
  } catch (e) {
    console.log("Error saving KOT: ", e);
    return;
  } finally {
    save.prop("disabled", false);
    setBillingEnabled(true);
  }
  if (r && r.success) {
    clearNewKotLines();
    toast("success", r.message);
    const ignore = (window.IgnorePreOrderIds || []).concat(pre);
    window.IgnorePreOrderIds = ignore;
    storageSet("IgnorePreOrderIds", ignore.join(","));
    hidePOSOrderScreen();
  } else {
    toast("error", r && r.message);
  }
}

function editedKotRows() {
  return $("#kot_table_body" + Number(window.editKotIndex) + " .order-line").toArray();
}

export async function updateKot(printMode = 0) {
  const pm = parseInt(printMode, 10) || 0;
  if (needsPrinterSetup("updateKot", pm)) return;
  const rows = editedKotRows();
  if (!rows.length) {
    toast("error", "Please select atleast one item.");
    return;
  }
  // Every line not struck out with a quantity goes, a zero-priced one too.
  const lines = rows
    .reverse()
    .filter((r) => !$(r).hasClass("line_t"))
    .map((r) => orderLineRequest(r, true))
    .filter((l) => l.item_qty > 0);
  if (!lines.length) {
    // Every line struck out: the KOT goes, without asking again.
    const [tableId, invoiceId, kotNumber] = String(window.editKotInstanceId).split("_").map((x) => parseInt(x, 10) || 0);
    await runDeleteKot(tableId, invoiceId, Number(window.editKotId), kotNumber);
    return;
  }
  let r;
  try {
    r = await EditKot(parseInt(window.editKotId, 10) || 0, lines, pm);
  } catch (e) {
    console.log("Error saving KOT: ", e);
    return;
  }
  if (r && r.success) {
    toast("success", r.message);
    resetKotEditState();
    await loadRunningOrder();
    setBillingEnabled(true);
    callIfDefined("fetchPendingKitchenKots");
  } else {
    toast("error", r && r.message);
  }
}

// Deletes a saved KOT and follows the answer: the remaining KOTs, or the
// floor plan when none is left.
// (The table and KOT number travel with the call as the delete dialog holds
// them; the store needs only the invoice and the KOT.)
export async function runDeleteKot(_tableId, invoiceId, kotId, _kotNumber) {
  let r;
  try {
    r = await DeleteKot(parseInt(invoiceId, 10) || 0, parseInt(kotId, 10) || 0);
  } catch (e) {
    console.log("Error DeleteKot: ", e);
    return;
  }
  if (r && r.success) {
    toast("success", r.message);
    resetKotEditState();
    setBillingEnabled(true);
    const left = Number(r.data && r.data.count_kots) || 0;
    if (left > 0) {
      await loadRunningOrder();
      callIfDefined("fetchPendingKitchenKots");
    } else hidePOSOrderScreen();
  } else {
    clearOrderScreen();
    hidePOSOrderScreen();
    toast("error", r && r.message);
  }
}

// ---- Saved KOTs ----

const blankMobile = (m) => !m || ["xxxxxxxxxx", "xxxxx-xxxxx", "-"].includes(String(m));

function fillCustomer(inv) {
  $("#customer_name").val(textOf(inv.cust_name));
  $("#customer_mobile").val(blankMobile(inv.cust_mobile) ? "" : textOf(inv.cust_mobile));
  $("#total_person").val(inv.no_of_ppl ? textOf(inv.no_of_ppl) : "1");
  $("#customer_gst").val(textOf(inv.cust_gst_no));
  $("#customer_address").val(textOf(inv.cust_add));
}

function kotButton(cls, label) {
  return $("<button type='button'>").addClass("btn btn-sm btn-outline-secondary mr-1 " + cls).text(label);
}

export function renderRunningOrder(data) {
  const inv = (data && data.invoice_details) || {};
  const kots = Array.isArray(data && data.kot_instance) ? data.kot_instance : [];
  window.currentInvoiceId = Number(inv.id) || 0;
  fillCustomer(inv);
  const box = $("#kot_wise_table").empty();
  let n = 1;
  let drawn = 0;
  for (let i = kots.length - 1; i >= 0; i--) {
    const kot = kots[i];
    const k = i + 1;
    const created = kot.created_at || kot.order_date;
    const head = $("<div>").addClass("kot-head d-flex align-items-center flex-wrap px-2 py-1");
    head.append($("<b>").addClass("mr-2 kot-title").text(`KOT ${k} (${textOf(kot.short_name)})`));
    head.append($("<small>").addClass("text-muted mr-auto").text(created ? `${get_current_time(created)} (${mnt_diff(created, Date.now())} min)` : ""));
    const view = $("<span>").addClass("kot-actions view-only");
    view.append(
      kotButton("kot-delete", "Delete KOT").attr("data-kot-id", Number(kot.id)),
      kotButton("kot-move", "Move KOT"),
      $("<span>").addClass("dropdown d-inline-block").append(
        kotButton("kot-print dropdown-toggle", "Print KOT").attr("data-toggle", "dropdown"),
        $("<div>").addClass("dropdown-menu kot-print-menu").append($("<span>").addClass("dropdown-item-text small").text("Loading...")),
      ),
      kotButton("kot-edit", "Edit KOT"),
    );
    const editing = $("<span>").addClass("kot-actions edit-only btn-group btn-group-sm");
    editing.append(
      $("<button type='button'>").addClass("btn btn-outline-secondary clk-kot-cancel").text("Cancel"),
      $("<button type='button'>").addClass("btn btn-primary kot-update-print").text("Save & Print"),
      $("<button type='button'>").addClass("btn btn-primary dropdown-toggle dropdown-toggle-split").attr("data-toggle", "dropdown"),
      $("<div>").addClass("dropdown-menu dropdown-menu-right").append($("<a href='#'>").addClass("dropdown-item kot-update-noprint").text("Save")),
    );
    head.append(view, editing);
    const body = $("<tbody>").attr("id", "kot_table_body" + i);
    const items = Array.isArray(kot.item) ? kot.item : [];
    let live = 0;
    for (let j = items.length - 1; j >= 0; j--) {
      const it = items[j];
      if (Number(it.soft_delete) !== 0 && it.soft_delete != null) continue;
      live++;
      const variant = parseVariant(it.vrnt_json);
      const addons = listOf(it.aoi_json);
      const menuItem = window.menuItemIndex[Number(it.item_id)];
      const price = Number(it.item_price) || 0;
      const ncv = Number(it.kot_ncv) || 0;
      const shownUnit = price === 0 && ncv === 0 && menuItem ? Number(menuItem.item_price) || 0 : price;
      const row = lineRow(n++, {
        itemId: it.item_id,
        name: it.item_name,
        price,
        qty: Number(it.item_qty) || 0,
        variant,
        addons,
        instruction: listOf(it.sp_inst).join(", "),
        ncv,
        tax: menuItem ? (typeof menuItem.item_tax === "string" ? menuItem.item_tax : JSON.stringify(menuItem.item_tax || [])) : "[]",
        delivery: it.est,
        orderItemId: it.id,
        order: i * 10000 + j,
        shownUnit,
        isd: it.isd,
      }, true);
      body.append(row);
    }
    drawn += live;
    const card = $("<div>")
      .addClass("saved-kot border-top")
      .toggleClass("d-none", live === 0)
      .attr({ "data-kot-id": Number(kot.id), "data-index": i, "data-instance": textOf(kot.kot_instance_id), id: "saved_kot_" + i });
    card.append(head, $("<table>").addClass("table table-sm order-table mb-0").append(body));
    box.append(card);
  }
  nextRow = Math.max(nextRow, n);
  window.savedRowCount = drawn;
  callIfDefined("loadKotPrintDropdown");
  calculateOrderTotals();
}

export async function loadRunningOrder() {
  let r;
  try {
    r = await GetInvoiceByTableId(parseInt(window.currentTableId, 10) || 0);
  } catch (e) {
    console.log("Error GetInvoiceByTableId: ", e);
    return;
  }
  if (!r || !r.success) {
    clearOrderScreen();
    hidePOSOrderScreen();
    toast("error", r && r.message);
    return;
  }
  renderRunningOrder(r.data);
  ShowPOSOrderScreen();
}

function resetKotEditState() {
  window.editKotId = 0;
  window.editKotIndex = 0;
  window.editKotInstanceId = 0;
  $("#kot_wise_table .saved-kot").removeClass("kot-editing");
  $("#rncv_3").addClass("d-none");
  CurrentUIStateClear(window.UI_CONTEXT.EDIT_KOT_SCREEN);
}

export function edit_kot(kotId, index, instanceId) {
  clearNewKotLines();
  resetKotEditState();
  window.editKotId = Number(kotId);
  window.editKotIndex = Number(index);
  window.editKotInstanceId = instanceId;
  $("#saved_kot_" + Number(index)).addClass("kot-editing");
  $("#rncv_3").removeClass("d-none");
  ShowEditKotScreen();
}

export function cancel_edit_kot() {
  resetKotEditState();
  return loadRunningOrder();
}

// ---- Leaving and clearing ----

export function clearNewKotLines() {
  $("#new_kot_wise_details").empty();
  $("#main_table_header").addClass("d-none");
  markSelectedTiles();
  $("#o_d_amt").val(0);
  $("#rncv_id").val(0);
  $("#rncv_2, #rncv_3").removeClass("active");
  CurrentUIStateClear(window.UI_CONTEXT.ADD_KOT_SCREEN);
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
  window.editInvoiceId = 0;
  window.savedRowCount = 0;
}

export function cancel_main_kot() {
  clearNewKotLines();
  window.pendingPreOrderIds = [];
  const tabType = Number(window.currentTabType);
  if (tabType === 1 || tabType === 3) {
    setBillingEnabled($("#kot_wise_table .saved-line").length > 0);
    calculateOrderTotals();
  } else {
    setBillingEnabled(false);
    clearOrderScreen();
  }
}

export function clearPOSModal() {
  $("#q_payment_rcpt .rcpt-row, .rcpt-rows").empty();
  $(".remove-coupon-btn").addClass("d-none");
  $("#total_inv_pct").val(0);
  $("#total_inv_disc").text("0.00").val("0.00");
  window.discountType = 0;
  callIfDefined("resetDiscount");
  $(".pos-order-container").addClass("d-none").hide();
}

function collapseTotals() {
  $(".totals-full").addClass("d-none");
  $(".totals-up").removeClass("d-none");
  $(".totals-down").addClass("d-none");
}

// Back to the floor plan (dine-in) or to a fresh order (quick service).
export function hidePOSOrderScreen() {
  if (isQsr()) return back_home_screen();
  ClearAllUIStates();
  window.pendingPreOrderIds = [];
  window.savedRowCount = 0;
  resetKotEditState();
  clearPOSModal();
  collapseTotals();
  $(".sales-inv-container").addClass("d-none").hide();
  $(".left-pos-container").removeClass("d-none").show();
  callIfDefined("fetchTables");
}

export function back_home_screen() {
  if (!isQsr()) return hidePOSOrderScreen();
  window.pendingPreOrderIds = [];
  window.savedRowCount = 0;
  resetKotEditState();
  $(".qsr-section-box").removeClass("d-none");
  $(".edit-mode-fields, .qsr-close-edit").addClass("d-none");
  $("#update_inv_btn").addClass("d-none");
  collapseTotals();
  ClearAllUIStates();
  callIfDefined("fetchTables");
}

// ---- Opening an order ----

function tablesOfSection(sectionId) {
  return (window.tableList || []).filter((t) => (t.section_id == null ? 1 : Number(t.section_id)) === Number(sectionId));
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
  $("#inv_ncv").val("0");
  window.currentTableId = Number(card.tableId);
  window.currentSectionId = Number(card.sectionId);
  window.currentTabType = Number(card.tabType);
  window.currentOrderType = Number(card.orderType);
  applySectionPriceTemplate(card.sectionId);
  fillTableSelect(card.sectionId, card.tableId, s === 1);
  clearOrderScreen();
  $(".edit-mode-fields").addClass("d-none");
  $(".grand_total").not("input").text("0.00");
  $(".left-pos-container").addClass("d-none");
  $(".pos-order-container").removeClass("d-none");
  if (s === 1) {
    offerBilling(Number(window.currentOrderType) === 1 ? "kot" : "direct");
    window.currentInvoiceId = 0;
    setBillingEnabled(false);
    ShowPOSOrderScreen();
  } else {
    offerBilling("kot");
    setBillingEnabled(true);
    await loadRunningOrder();
  }
  callIfDefined("addCustOrderToTableOrder", window.currentTableId);
  callIfDefined("resetReceiptDialog");
  callIfDefined("drawReceiptChips");
}

// The quick-service page's counter select: a fresh order on that counter.
export function openCounter() {
  const option = $("#room_dine_select option:selected");
  if (!option.length) return;
  $("#inv_ncv").val("0");
  window.currentTableId = Number(option.val());
  window.currentSectionId = Number($("#select_tab_sections").val()) || 0;
  window.currentTabType = Number(option.attr("data-tab-type"));
  window.currentOrderType = Number(option.attr("data-order-type"));
  applySectionPriceTemplate(window.currentSectionId);
  clearOrderScreen();
  offerBilling("direct");
  window.currentInvoiceId = 0;
  setBillingEnabled(false);
  callIfDefined("drawReceiptChips");
  calculateOrderTotals();
}

function onTableSelectChange() {
  if (isQsr()) return openCounter();
  if ($("#kot_wise_table .saved-line").length > 0) {
    if (typeof window.change_move_table === "function") window.change_move_table();
    return;
  }
  const option = $("#room_dine_select option:selected");
  window.currentTableId = Number(option.val());
  window.currentTabType = Number(option.attr("data-tab-type"));
  window.currentOrderType = Number(option.attr("data-order-type"));
}

// ---- Customer dialog ----

export function open_cust_modal() {
  $(".cust-address-group").toggleClass("d-none", Number(window.currentTabType) !== 4);
  $("#customer_details").modal({ backdrop: "static", show: true });
}

export async function saveCustomerDetails() {
  $("#customer_details").modal("hide");
  const inv = Number(window.currentInvoiceId) > 0 ? Number(window.currentInvoiceId) : Number(window.editInvoiceId) > 0 && window.config.appModeStatus !== 0 ? Number(window.editInvoiceId) : 0;
  if (!inv) return;
  const c = customerDetailsRequest();
  const persons = parseInt($("#total_person").val(), 10);
  try {
    const r = await UpdateCustomerDetailsOnly(inv, c.cust_name, String($("#customer_mobile").val() || ""), c.cust_address, Number.isInteger(persons) ? persons : 1, c.cust_gst_no);
    if (r && r.success) toast("success", "Customer details updated successfully");
    else toast("error", (r && r.message) || "Failed to update customer details");
  } catch (e) {
    toast("error", "Error: " + e.message);
  }
}

// ---- Invoice charge kind ----

export function inv_ncv_change() {
  const v = Number($("#inv_ncv").val()) || 0;
  if (v !== 0) {
    $("#kot_invoice_box .total_price").text("0.00");
    $("#total_inv_pct").val(0);
    $("#total_inv_disc").text("0.00").val("0.00");
    window.discountType = 0;
    callIfDefined("resetDiscount");
    calculateOrderTotals();
    return;
  }
  if (Number(window.editInvoiceId) > 0) {
    $("#new_kot_wise_details .line-ncv").val(0);
  } else if (!isQsr() && Number(window.currentOrderType) === 1 && $("#kot_wise_table .saved-line").length) {
    loadRunningOrder();
  }
  $("#kot_invoice_box .order-line").each(function () {
    lineAmountRefresh(Number($(this).attr("data-row")));
  });
  calculateOrderTotals();
}

// ---- Start ----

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
      const q = String(this.value || "").toLowerCase();
      const tiles = $("#menu_items .item-tile");
      if (!q) {
        filterSelection("all");
        return;
      }
      tiles.each(function () {
        $(this).toggle(String($(this).attr("data-name")).includes(q));
      });
    });
  $("#price_template_id").on("change", function () {
    change_price_template(this);
  });
  box.on("click", ".qty-minus", function () {
    minus_qty(Number($(this).closest(".order-line").attr("data-row")));
  });
  box.on("click", ".qty-plus", function () {
    plus_qty(Number($(this).closest(".order-line").attr("data-row")));
  });
  box.on("input", ".line-qty", function () {
    const n = Number($(this).closest(".order-line").attr("data-row"));
    lineAmountRefresh(n);
    calculateOrderTotals();
  });
  box.on("click", ".line-bin", function () {
    const row = $(this).closest(".order-line");
    const n = Number(row.attr("data-row"));
    if (row.hasClass("saved-line")) delSavedKotItem(n, Number(row.attr("data-item-id")), 0);
    else delKotItem(n, Number(row.attr("data-item-id")), 0);
  });
  box.on("click", ".line-note", function () {
    const row = $(this).closest(".order-line");
    window.add_sp_inst(row.find(".line-label").text(), Number(row.attr("data-row")), Number(row.attr("data-item-id")), row.find(".line-instruction").val());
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
  box.on("click", ".clk-kot-cancel", function () {
    cancel_edit_kot(Number($(this).closest(".saved-kot").attr("data-index")), window.currentTableId);
  });
  box.on("click", ".kot-update-print", () => updateKot(1));
  box.on("click", ".kot-update-noprint", (e) => {
    e.preventDefault();
    updateKot(2);
  });
  box.on("click", ".kot-delete", function () {
    const card = $(this).closest(".saved-kot");
    callIfDefined("open_delete_kot", Number(window.currentTableId), Number(window.currentInvoiceId), Number(card.attr("data-kot-id")), Number(card.attr("data-index")) + 1);
  });
  box.on("click", ".kot-move", function () {
    const card = $(this).closest(".saved-kot");
    callIfDefined("openMoveKotModal", Number(window.currentTableId), Number(window.currentInvoiceId), card.attr("data-instance"));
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
  box.find(".printer-setting-btn").on("click", () => callIfDefined("openPrinterSettingModel"));
  box.find(".multi-rcpt-btn").on("click", () => callIfDefined("openMultiReceiptModal"));
  box.find(".promo-btn").on("click", () => callIfDefined("open_promo_code_modal"));
  box.find(".create_invoice_cls").on("click", () => runBilling(0, true));
  box.find(".gen-inv-print").on("click", (e) => {
    e.preventDefault();
    runBilling(1);
  });
  box.find(".gen-inv-noprint").on("click", (e) => {
    e.preventDefault();
    runBilling(2);
  });
  $("#update_inv_btn").on("click", () => callIfDefined("updateInvoice"));
}

export function checkAndAddKOTItem(itemId) {
  const item = window.menuItemIndex[Number(itemId)];
  if (!item) return;
  if (isCustomizable(item)) {
    $("#rncv_id").val(0);
    $("#rncv_2, #rncv_3").removeClass("active");
    $("#spinst_array_list").val("");
    window.openCustomizationModal(item, null, []);
    return;
  }
  addOrderLine({ item, price: Number(item.current_price) || 0, variant: null, addons: [], instruction: "", ncv: 0 });
}

// Puts the order screen into `.pos-order-container` and starts it. `kind`
// is "dine" or "qsr".
export async function mountOrderScreen(kind) {
  pageKind = kind;
  menuRendered = false;
  nextRow = 1;
  const res = await fetch("views/order.html", { cache: "no-store" });
  if (!res.ok) throw new Error("Failed to load view: order.html status: " + res.status);
  $(".pos-order-container").html(await res.text()); // the page set's own markup
  $(document).off("click.orderpill");
  if (kind === "qsr") $(".dine-only").addClass("d-none");
  installCustomization();
  installHandlers();
  Object.assign(window, {
    fillPriceTemplateSelect,
    renderMenu,
    filterSelection,
    change_price_template,
    checkAndAddKOTItem,
    addOrderLine,
    updateOrderLine,
    minus_qty,
    plus_qty,
    delKotItem,
    delSavedKotItem,
    submitKot,
    edit_kot,
    cancel_edit_kot,
    updateKot,
    cancel_main_kot,
    open_cust_modal,
    saveCustomerDetails,
    inv_ncv_change,
    hidePOSOrderScreen,
    back_home_screen,
    clearPOSModal,
    clearOrderScreen,
    clearNewKotLines,
    loadRunningOrder,
    renderRunningOrder,
    openTableOrder,
    openCounter,
    setBillingEnabled,
    orderLineRequest,
    customerDetailsRequest,
    needsPrinterSetup,
    runDeleteKot,
  });
}
