// The saved KOTs of a running table on the order screen: one card per KOT,
// newest first, with its lines, its actions (delete, move, print, edit) and
// the edit mode of one KOT; and the customer block of the running invoice.
// Store texts are set as text.
import { get_current_time, mnt_diff } from "./formats.js";
import { CurrentUIStateClear, ShowEditKotScreen, UI_CONTEXT } from "./screen_stack.js";
import { calculateOrderTotals } from "./totals.js";
import { listOf } from "./customize.js";
import { clearNewKotLines, itemTaxText, lineRow, parseVariant } from "./order_lines.js";
import { keepEditBaseline } from "./order_edits.js";
import { countSavedRows, endKotEdit, order, setOrderInvoice, startKotEdit, textOf } from "./order_state.js";
import { orderScreen } from "./page_state.js";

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

// The "Print KOT" menu of one KOT: filled by print management when opened.
function printMenu(kotId) {
  return $("<span>")
    .addClass("dropdown d-inline-block")
    .append(
      kotButton("kot-print dropdown-toggle", "Print KOT").attr({ id: "kotPrintDd" + kotId, "data-toggle": "dropdown", "data-kot-id": kotId }),
      $("<div>")
        .addClass("dropdown-menu kot-print-menu")
        .attr("id", "kotPrintMenu" + kotId)
        .append($("<span>").addClass("dropdown-item-text small").text("Loading\u2026")),
    );
}

function kotCard(kot, i, firstRow) {
  const k = i + 1;
  const kotId = Number(kot.id) || 0;
  const created = kot.created_at || kot.order_date;
  const head = $("<div>").addClass("kot-head d-flex align-items-center flex-wrap px-2 py-1");
  head.append($("<b>").addClass("mr-2 kot-title").text(`KOT ${k} (${textOf(kot.short_name)})`));
  head.append($("<small>").addClass("text-muted mr-auto").text(created ? `${get_current_time(created)} (${mnt_diff(created, Date.now())} min)` : ""));
  const view = $("<span>").addClass("kot-actions view-only");
  view.append(kotButton("kot-delete", "Delete KOT").attr("data-kot-id", kotId), kotButton("kot-move", "Move KOT"), printMenu(kotId), kotButton("kot-edit", "Edit KOT"));
  const editing = $("<span>").addClass("kot-actions edit-only btn-group btn-group-sm");
  editing.append(
    $("<button type='button'>").addClass("btn btn-outline-secondary clk-kot-cancel").text("Cancel"),
    $("<button type='button'>").addClass("btn btn-primary kot-update-print").text("Save & Print"),
    $("<button type='button'>").addClass("btn btn-primary dropdown-toggle dropdown-toggle-split").attr({ "data-toggle": "dropdown", "aria-label": "More ways to save" }),
    $("<div>").addClass("dropdown-menu dropdown-menu-right").append($("<a href='#'>").addClass("dropdown-item kot-update-noprint").text("Save")),
  );
  head.append(view, editing);
  const body = $("<tbody>").attr("id", "kot_table_body" + i);
  const items = Array.isArray(kot.item) ? kot.item : [];
  let n = firstRow;
  let live = 0;
  for (let j = items.length - 1; j >= 0; j--) {
    const it = items[j];
    if (Number(it.soft_delete) !== 0 && it.soft_delete != null) continue;
    live++;
    const menuItem = orderScreen.menuItemIndex[Number(it.item_id)];
    const price = Number(it.item_price) || 0;
    const ncv = Number(it.kot_ncv) || 0;
    const shownUnit = price === 0 && ncv === 0 && menuItem ? Number(menuItem.item_price) || 0 : price;
    body.append(
      lineRow(
        n++,
        {
          itemId: it.item_id,
          name: it.item_name,
          price,
          qty: Number(it.item_qty) || 0,
          variant: parseVariant(it.vrnt_json),
          addons: listOf(it.aoi_json),
          instruction: listOf(it.sp_inst).join(", "),
          ncv,
          tax: itemTaxText(menuItem),
          delivery: it.est,
          orderItemId: it.id,
          order: i * 10000 + j,
          shownUnit,
          isd: it.isd,
        },
        true,
      ),
    );
  }
  const card = $("<div>")
    .addClass("saved-kot border-top")
    .toggleClass("d-none", live === 0)
    .attr({ "data-kot-id": kotId, "data-index": i, "data-instance": textOf(kot.kot_instance_id), id: "saved_kot_" + i });
  card.append(head, $("<table>").addClass("table table-sm order-table mb-0").append(body));
  return { card, rows: n - firstRow, live };
}

// The running invoice's KOTs and customer from GetInvoiceByTableId's data.
export function renderRunningOrder(data) {
  const inv = (data && data.invoice_details) || {};
  const kots = Array.isArray(data && data.kot_instance) ? data.kot_instance : [];
  setOrderInvoice(inv.id);
  fillCustomer(inv);
  const box = $("#kot_wise_table").empty();
  let n = 1;
  let drawn = 0;
  for (let i = kots.length - 1; i >= 0; i--) {
    const { card, rows, live } = kotCard(kots[i], i, n);
    n += rows;
    drawn += live;
    box.append(card);
  }
  order.nextRow = Math.max(order.nextRow, n);
  countSavedRows(drawn);
  calculateOrderTotals();
}

export function resetKotEditState() {
  endKotEdit();
  $("#kot_wise_table .saved-kot").removeClass("kot-editing");
  $("#rncv_3").addClass("d-none");
  CurrentUIStateClear(UI_CONTEXT.EDIT_KOT_SCREEN);
}

export function edit_kot(kotId, index, instanceId) {
  clearNewKotLines();
  resetKotEditState();
  startKotEdit(kotId, index, instanceId);
  $("#saved_kot_" + Number(index)).addClass("kot-editing");
  $("#rncv_3").removeClass("d-none");
  keepEditBaseline();
  ShowEditKotScreen();
}
