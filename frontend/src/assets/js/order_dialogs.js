// The dialogs that act on the orders of the order screen: delete a saved
// KOT, move a table's order, move one KOT, and correct the table of an
// edited invoice. Each keeps its arguments in hidden fields from opening to
// confirming and reports the answer's message in a toast.
import { callApp, messageOf, MoveKot, MoveTable, ReassignInvoiceTable, ReserverdTable, succeeded } from "./app_methods.js";
import { hideDialog, showDialog, toast } from "./dialogs.js";
import { callEntry, registerEntries } from "./screens.js";
import { fieldText, onDoublePress, tableButton, tableList, toInt } from "./billing_common.js";
import { pointAtTable, setOrderInvoice } from "./order_state.js";
import { orderScreen, session } from "./page_state.js";

const hiddenInt = (id) => toInt($("#" + id).val());

// The floor plan again, with the order screen closed and the tables re-read.
function backToFloorPlan() {
  callEntry("clearPOSModal");
  $(".sales-inv-container").addClass("d-none").hide();
  $(".pos-order-container").addClass("d-none").hide();
  $(".left-pos-container").removeClass("d-none").show();
  callEntry("fetchTables");
}

// ---- Delete KOT ----

export function open_delete_kot(tableId, invoiceId, kotId, kotNumber) {
  $("#del_table_id").val(toInt(tableId));
  $("#order_id").val(toInt(invoiceId));
  $("#del_order_instance_id").val(toInt(kotId));
  $("#del_inst_index").val(toInt(kotNumber));
  showDialog("#delete_kot");
}

export function delete_kot() {
  hideDialog("#delete_kot");
  return callEntry("runDeleteKot", hiddenInt("del_table_id"), hiddenInt("order_id"), hiddenInt("del_order_instance_id"), hiddenInt("del_inst_index"));
}

// ---- Table lists ----

// Fills a list with table buttons; `choose(table)` runs for a free or
// running table, reserved ones unreserve on a double click or a press of
// the keyboard.
function fillMoveList(list, tables, choose) {
  list.empty();
  for (const t of tables) {
    const status = Number(t.tab_status);
    const b = tableButton(t);
    if (status === 1 || status === 2) b.on("click", () => choose(t));
    if (status === 4) {
      b.attr("title", "Double Click to unreserve");
      onDoublePress(b, null, () => unreserve(Number(t.id), list));
    }
    list.append(b);
  }
}

async function unreserve(tableId, list) {
  const r = await callApp(ReserverdTable, [tableId, 1], { log: "Error ReserverdTable: " });
  if (r === undefined) return;
  if (succeeded(r)) {
    toast("success", messageOf(r));
    callEntry("fetchTables");
    list.find(`[data-tbl-id=${tableId}]`).removeClass("reserve-tbl").addClass("free-tbl").attr("data-tbl-status", 1);
  } else toast("error", messageOf(r));
}

// ---- Move Table ----

// A table's label as the tables were last read ("" when unknown).
function tableLabel(id) {
  const t = tableList().find((x) => Number(x.id) === id);
  return t && t.tab_label != null ? String(t.tab_label) : "";
}

// The confirmation, naming the table moved and where it goes, before any
// move: a click on the wrong card of a list must not move an order.
function confirmMove(source, dest) {
  $("#src_table_id").val(source);
  $("#des_table_id").val(dest);
  $("#move_table_from").text(tableLabel(source));
  $("#move_table_to").text(tableLabel(dest));
  showDialog("#move_table");
}

export function openMoveTableModal(tableId) {
  const source = toInt(tableId);
  setOrderInvoice(0);
  $("#src_table_id").val(source);
  $("#des_table_id").val(0);
  $("#move_tbl_source").text(tableLabel(source));
  const tables = tableList().filter((t) => Number(t.order_type) === 1 && Number(t.tab_status) !== 0 && Number(t.id) !== source);
  fillMoveList($("#move_all_tbl"), tables, (t) => {
    $("#moveTBLModal").one("hidden.bs.modal", () => confirmMove(source, Number(t.id)));
    hideDialog("#moveTBLModal");
  });
  showDialog("#moveTBLModal");
}

// The order screen's table select changed while saved KOTs are on screen:
// the change is a move of the table's order, once confirmed.
export function change_move_table() {
  confirmMove(toInt(orderScreen.currentTableId), toInt($("#room_dine_select").val()));
}

export async function moveTable() {
  hideDialog("#move_table");
  const source = hiddenInt("src_table_id");
  const dest = hiddenInt("des_table_id");
  if (source === dest) {
    toast("error", "Source and Destination table cannot be the same.");
    return;
  }
  const r = await callApp(MoveTable, [source, dest, toInt(orderScreen.currentInvoiceId)], { log: "Error Move Table: " });
  if (r === undefined) return;
  if (succeeded(r)) {
    toast("success", messageOf(r));
    $("#src_table_id, #des_table_id").val(0);
    backToFloorPlan();
  } else toast("error", messageOf(r));
}

// ---- Move KOT ----

export function openMoveKotModal(tableId, invoiceId, kotInstanceId) {
  const source = toInt(tableId);
  $("#move_s_table_id").val(source);
  $("#move_order_id").val(toInt(invoiceId));
  $("#move_instance").val(kotInstanceId == null ? "" : String(kotInstanceId));
  $("#move_d_table_id").val(0);
  const tables = tableList().filter(
    (t) => Number(t.tab_type) === 1 && Number(t.order_type) === 1 && Number(t.tab_status) !== 0 && Number(t.id) !== source,
  );
  fillMoveList($("#move_all_table"), tables, (t) => {
    $("#move_d_table_id").val(Number(t.id));
    hideDialog("#move_table_modal");
    showDialog("#move_kot_confirm_modal");
  });
  showDialog("#move_table_modal");
}

export async function moveKot() {
  hideDialog("#move_kot_confirm_modal");
  const dest = hiddenInt("move_d_table_id");
  const r = await callApp(MoveKot, [hiddenInt("move_order_id"), String($("#move_instance").val()), hiddenInt("move_s_table_id"), dest], { log: "Error MoveKot JS: " });
  if (r === undefined) return;
  if (succeeded(r)) {
    toast("success", messageOf(r));
    callEntry("fetchTables");
    pointAtTable(dest);
    $("#room_dine_select").val(String(dest));
    callEntry("loadRunningOrder", dest);
  } else toast("error", messageOf(r));
}

// ---- Reassign an edited invoice's table ----

export function openReassignTableModal() {
  const invoiceId = toInt(orderScreen.editInvoiceId);
  if (invoiceId === 0) {
    toast("error", "No invoice is open to reassign.");
    return;
  }
  const current = fieldText("#tab_label");
  const list = $("#reassign_all_tbl").empty();
  for (const t of tableList()) {
    const b = tableButton(t);
    const label = t.tab_label == null ? "" : String(t.tab_label);
    if (label === current) {
      b.addClass("current-tbl").append($("<small class='d-block'>").text("Current"));
    } else {
      b.on("click", () => {
        $("#reassign_inv_id").val(invoiceId);
        $("#reassign_new_table_id").val(Number(t.id));
        $("#reassign_new_table_label").text(label);
        hideDialog("#reassignTableModal");
        showDialog("#reassign_table_confirm_modal");
      });
    }
    list.append(b);
  }
  showDialog("#reassignTableModal");
}

export async function reassignInvoiceTable() {
  hideDialog("#reassign_table_confirm_modal");
  const invoiceId = toInt(orderScreen.editInvoiceId);
  const invoiceNo = fieldText("#edit_inv_no").replace(/^#/, "").trim();
  const online = session.appModeStatus === 0;
  const currentLabel = fieldText("#tab_label");
  const newTableId = hiddenInt("reassign_new_table_id");
  if (newTableId === 0 || (online && !invoiceNo) || (!online && invoiceId === 0)) {
    toast("error", "Missing invoice or table selection.");
    return;
  }
  const r = await callApp(ReassignInvoiceTable, [invoiceId, invoiceNo, online, currentLabel, newTableId], {
    log: "ReassignInvoiceTable error:",
    toast: (message) => message || "Failed to reassign table",
  });
  if (r === undefined) return;
  if (succeeded(r)) {
    toast("success", messageOf(r, "Table reassigned successfully"));
    if (online) callEntry("renderOnlineEditInvoiceModal", invoiceId);
    else callEntry("renderEditInvoiceModal", invoiceId);
    callEntry("fetchSalesInvoice");
  } else toast("error", messageOf(r, "Failed to reassign table"));
}

registerEntries({
  open_delete_kot,
  delete_kot,
  openMoveTableModal,
  change_move_table,
  moveTable,
  openMoveKotModal,
  moveKot,
  openReassignTableModal,
  reassignInvoiceTable,
});

$(document).on("click", ".delete-kot-confirm", () => delete_kot());
$(document).on("click", ".move-table-confirm", () => moveTable());
$(document).on("click", ".move-kot-confirm", () => moveKot());
$(document).on("click", ".reassign-table-confirm", () => reassignInvoiceTable());
$(document).on("click", "#reassign_table_btn", () => openReassignTableModal());
