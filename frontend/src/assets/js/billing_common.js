// What the order and billing dialogs share: the conversions of field texts
// to the method heads' types, money texts, the cached receipt channels, the
// table buttons and the tables as last read.
import { storageJson } from "./storage.js";
import { money } from "./formats.js";
import { orderScreen } from "./page_state.js";

// A field's text as an integer (0 when it reads as none).
export function toInt(v) {
  const n = parseInt(v, 10);
  return Number.isFinite(n) ? n : 0;
}

// A field's text as a number (0 when it reads as none).
export function toNum(v) {
  const n = Number(String(v == null ? "" : v).trim());
  return Number.isFinite(n) ? n : 0;
}

// Money texts come from the one formatter of the page set (formats.js),
// which prints amounts as the store prints the bill.
export const rupee = (v) => "₹" + money(v);
// An amount with its sign in front of the rupee sign, as a bill shows a
// correction: "+₹0.25", "-₹0.35"; "₹0.00" when it is zero at two decimals.
export function signedRupee(v) {
  const n = Number(v) || 0;
  const size = money(Math.abs(n));
  return (size === "0.00" ? "" : n < 0 ? "-" : "+") + "₹" + size;
}

// The element's text or value, trimmed.
export const fieldText = (sel) => {
  const el = $(sel);
  return String((el.is("input, select, textarea") ? el.val() : el.text()) || "").trim();
};

// The receipt channels the page offers, in stored order.
export function shownReceiptChannels() {
  const list = storageJson("receiptChannels", []);
  return Array.isArray(list) ? list.filter((c) => Number(c.is_show) === 1) : [];
}

export function receiptChannelName(id) {
  const list = storageJson("receiptChannels", []);
  const c = Array.isArray(list) ? list.find((x) => Number(x.id) === Number(id)) : null;
  return c ? String(c.rcpt_ch) : null;
}

// An element made from parts, its texts set as text.
export const textEl = (tag, cls, text) => $(`<${tag}>`).addClass(cls || "").text(text == null ? "" : String(text));

// One table button of the move and reassign lists, coloured by status.
const statusClass = { 1: "free-tbl", 2: "running-tbl", 3: "close-tbl", 4: "reserve-tbl", 5: "pending-rc-tbl" };
export function tableButton(t) {
  const status = Number(t.tab_status);
  return $("<button type='button'>")
    .addClass("btn move-tbl-btn " + (statusClass[status] || "free-tbl"))
    .attr({ "data-tbl-id": Number(t.id), "data-tbl-status": status })
    .text(t.tab_label == null ? "" : String(t.tab_label));
}

// A step the mouse takes by a double click, so that a stray click does not
// take it, and the keyboard by a press of the button (Enter or Space: a
// click that comes with no pointer). `selector` delegates both as jQuery's
// on() does; null binds them to the elements themselves.
export function onDoublePress(el, selector, fn) {
  el.on("dblclick", selector, fn).on("click", selector, function (e) {
    if (e.detail === 0) fn.call(this, e);
  });
}

export const tableList = () => {
  const l = orderScreen.tableList;
  return Array.isArray(l) ? l : [];
};
