// Online customer orders on the dine-in dashboard: the check for new orders
// that the dashboard's poll runs while the app is online (the header icon's
// dot, a tone, and the count for the waiters' apps), the dialog of the
// orders of the last minutes, taking orders onto a table's order (their
// items become new KOT lines, their customer fills the customer block), and
// deleting an order at the back office. On the quick-service dashboard the
// icon does nothing. Every text of an order comes from guests and is set as
// text; ids reach the handlers as numbers from data attributes.
import { callApp, GetCustomerOrder, NotifyCustomerOrder, succeeded, UpdateCustOrderMinAgo } from "./app_methods.js";
import { cloudFailureText, cloudPost, cloudSucceeded } from "./cloud.js";
import { hideDialog, mountPartial, showDialog, toast } from "./dialogs.js";
import { calculateTimeSinceAgo, getTableSvgColorHtml, icon } from "./formats.js";
import { restoType, storageJson, storageSet } from "./storage.js";
import { onClick } from "./clicks.js";
import { callEntry, registerEntries } from "./screens.js";
import { takeCustomerOrders } from "./order_state.js";
import { customerOrders, orderScreen, session } from "./page_state.js";

const textOf = (v) => (v == null ? "" : String(v));
const wholeId = (v) => {
  const n = parseInt(v, 10);
  return Number.isFinite(n) ? n : null;
};

// ---- The tone ----

// Our own clip: a two-note chime in a three-second loop, as an 8 kHz
// 8-bit WAV built once and carried as a data URI.
function chimeDataURI() {
  const rate = 8000;
  const n = rate * 3;
  const bytes = new Uint8Array(44 + n);
  const view = new DataView(bytes.buffer);
  const ascii = (at, s) => [...s].forEach((c, i) => (bytes[at + i] = c.charCodeAt(0)));
  ascii(0, "RIFF");
  view.setUint32(4, 36 + n, true);
  ascii(8, "WAVEfmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true); // PCM
  view.setUint16(22, 1, true); // mono
  view.setUint32(24, rate, true);
  view.setUint32(28, rate, true);
  view.setUint16(32, 1, true);
  view.setUint16(34, 8, true);
  ascii(36, "data");
  view.setUint32(40, n, true);
  const notes = [
    [0, 880],
    [0.45, 660],
  ];
  for (let i = 0; i < n; i++) {
    const t = i / rate;
    let v = 0;
    for (const [start, f] of notes) {
      const d = t - start;
      if (d >= 0 && d < 0.4) v += Math.sin(2 * Math.PI * f * d) * Math.exp(-6 * d);
    }
    bytes[44 + i] = Math.round(128 + 90 * v);
  }
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return "data:audio/wav;base64," + btoa(binary);
}

function addToneElement() {
  if (document.getElementById("notificationSound")) return;
  const audio = document.createElement("audio");
  audio.id = "notificationSound";
  audio.loop = true;
  audio.preload = "auto";
  audio.hidden = true;
  audio.src = chimeDataURI();
  document.body.appendChild(audio);
  audio.pause();
}

let toneStop = null;
let retryOnClick = null; // a play the web view refused, waiting for a click

// Plays the tone; for `n` not 0 it stops after n times 3 seconds. A play the
// web view refuses (nothing was clicked on the page yet) is tried again,
// with the same `n`, at the next click anywhere.
export function playNotiSound(n = 0) {
  const audio = document.getElementById("notificationSound");
  if (!audio) return;
  const times = Number(n) || 0;
  clearTimeout(toneStop);
  Promise.resolve(audio.play()).then(
    () => {
      if (times) toneStop = setTimeout(() => audio.pause(), times * 3000);
    },
    (e) => {
      if (!e || e.name !== "NotAllowedError" || retryOnClick) return;
      retryOnClick = () => {
        retryOnClick = null;
        playNotiSound(times);
      };
      document.addEventListener("click", retryOnClick, { once: true, capture: true });
    },
  );
}

export function pauseNotiSound() {
  clearTimeout(toneStop);
  const audio = document.getElementById("notificationSound");
  if (audio) audio.pause();
}

// ---- The check for new orders ----

const minutesText = () => textOf($("#order_mnt").val());

// The header icon's dot for new orders, which its name says too.
function markNewOrders(waiting) {
  $("#noty-noo").toggle(waiting);
  $("#cust-odr-mdl").attr("aria-label", waiting ? "Customer orders: new orders waiting" : "Customer orders");
}

export async function fetchCustmorOrderNoty() {
  let r;
  try {
    r = await cloudPost("chk_cust_order", { min: minutesText(), lst: customerOrders.PreOrderLST });
  } catch {
    return;
  }
  const d = r && r.data;
  if (!cloudSucceeded(r) || !d || d.noti !== true) return;
  markNewOrders(true);
  playNotiSound(2);
  customerOrders.PreOrderLST = d.lst == null ? 0 : d.lst;
  storageSet("PreOrderLST", customerOrders.PreOrderLST);
  callApp(NotifyCustomerOrder, [parseInt(d.cn, 10) || 0], { log: "NotifyCustomerOrder failed:" });
}

// ---- The dialog ----

const ignored = (id) => (customerOrders.IgnorePreOrderIds || []).includes(id);

function showEmpty(on) {
  $("#no-cust-order").toggle(on);
}

export async function loadCustomerOrders() {
  const t = minutesText();
  $("#lastCustOrderMin").text(t + " minutes");
  const area = $("#customer_order_screen").empty();
  const r = await callApp(GetCustomerOrder, [t], {
    onFail: () => {
      area.empty();
      showEmpty(true);
    },
  });
  if (r === undefined) return;
  const orders = succeeded(r) && r.data ? r.data.orders : null;
  if (Array.isArray(orders) && orders.length) {
    storageSet("customer_online_data", JSON.stringify(orders));
    renderCustomerOrders();
    showEmpty(false);
  } else {
    showEmpty(true);
    $("#custOrderCount").text("");
  }
}

const kindLabels = { 2: "Takeaway", 4: "Delivery" };

// The table id and label of a dine-in or room order's `table` ("7,T7").
function tableOf(order) {
  const parts = textOf(order.table).split(",");
  return parts.length === 2 ? { id: wholeId(parts[0]), label: parts[1] } : { id: null, label: "-" };
}

function orderCard(order) {
  const id = wholeId(order.pre_order_id);
  if (id === null) throw new Error("an order without a number");
  const kind = Number(order.order_type);
  const onTable = kind === 1 || kind === 3;
  const table = tableOf(order);
  const label = onTable ? table.label : kindLabels[kind] || "-";
  const head = $("<div>")
    .addClass("d-flex align-items-center cust-order-head")
    .append(
      $("<input type='checkbox'>").addClass("cust-order-chk mr-2").attr("aria-label", "Order #" + id).val(String(id)),
      getTableSvgColorHtml(kind, label),
      $("<b>").addClass("ml-2 mr-auto cust-order-no").text("#" + id),
      $("<small>").addClass("text-muted").append(icon("schedule", "align-middle mr-1 small"), $("<span>").addClass("cust-order-age").text(calculateTimeSinceAgo(Date.now(), order.order_date))),
    );
  const actions = $("<span>").addClass("ml-auto cust-order-actions");
  actions.append($("<button type='button'>").addClass("btn btn-sm btn-outline-danger del-cust-order-btn").attr({ "data-pre-order-id": id, title: "Delete", "aria-label": `Delete order #${id}` }).append(icon("delete", "align-middle")));
  if (onTable) {
    actions.append(
      $("<button type='button'>")
        .addClass("btn btn-sm btn-outline-primary ml-1 add-cust-order-btn")
        .attr({ "data-pre-order-id": id, "data-table-id": table.id === null ? 0 : table.id, title: "Add to table", "aria-label": `Add order #${id} to table ${label}` })
        .append(icon("add", "align-middle")),
    );
  }
  const name = textOf(order.cust_name).trim();
  const customer = $("<div>").addClass("d-flex align-items-center mt-1").append($("<span>").addClass("cust-order-name").text(name || "N/A"), actions);
  const items = $("<div>").addClass("cust-order-items small mt-1");
  for (const it of Array.isArray(order.pre_order_data) ? order.pre_order_data : []) {
    items.append($("<div>").addClass("d-flex cust-order-item").append($("<span>").addClass("mr-auto").text(textOf(it && it.item_name)), $("<span>").text("X" + textOf(it && it.qty))));
  }
  return $("<div>").addClass("card cust-order-card mb-2").attr("data-pre-order-id", id).append($("<div>").addClass("card-body p-2").append(head, customer, items));
}

export function renderCustomerOrders() {
  const area = $("#customer_order_screen").empty();
  const note = (text) => area.append($("<div>").addClass("text-center text-muted py-3 cust-order-note").text(text));
  try {
    const orders = storageJson("customer_online_data", null);
    if (!Array.isArray(orders)) {
      note("No orders found");
      return;
    }
    let count = 0;
    for (const order of orders) {
      if (!order || typeof order !== "object") continue;
      const id = wholeId(order.pre_order_id);
      if (id !== null && ignored(id)) continue;
      let card;
      try {
        card = orderCard(order);
      } catch (e) {
        console.log("Customer order skipped:", e && e.message);
        continue;
      }
      count++;
      area.append(card);
    }
    $("#custOrderCount").text("(" + count + ")");
    if (!count) note("No orders matching the filter");
  } catch (e) {
    console.log("Customer orders:", e && e.message);
    area.empty();
    note("Error loading orders");
  }
}

export function openCustomerOrders() {
  if (restoType() === 2) return; // the quick-service dashboard's icon does nothing
  pauseNotiSound();
  markNewOrders(false);
  if (session.appModeStatus !== 0) {
    toast("error", "Customer order list not found. App is not in online mode");
    return;
  }
  loadCustomerOrders();
  showDialog("#cust_order_modal");
}

async function minutesChanged() {
  await callApp(UpdateCustOrderMinAgo, [parseInt(minutesText(), 10) || 0], { alert: true });
}

// ---- Taking orders onto a table ----

// One order onto its own table: the table's card opens its order screen,
// which then takes the order's items.
export function addCustOrder(tableId, preOrderId) {
  const card = $("#pendingTableBtn-" + Number(tableId));
  const status = Number(card.attr("data-tbl-status"));
  if (!card.length || ![1, 2, 3].includes(status)) {
    // Nothing would open: the orders must not wait for the next table the
    // cashier opens.
    takeCustomerOrders([]);
    toast("error", "This order's table cannot take orders now. Choose a table with Add Order.");
    return;
  }
  takeCustomerOrders([Number(preOrderId)]);
  card.trigger("click");
  $("#customer_order_screen .cust-order-chk").prop("checked", false);
  hideDialog("#cust_order_modal");
}

// The section tabs of "Place Order", from the stored sections; the tables
// join them when the dialog opens.
export function renderPlaceOrderContainer() {
  const sections = storageJson("sections", []);
  const tabs = $("<ul>").addClass("nav nav-tabs place-order-tabs").attr("role", "tablist");
  const panes = $("<div>").addClass("tab-content pt-2");
  (Array.isArray(sections) ? sections : []).forEach((s, i) => {
    const id = Number(s.id);
    const pane = "place-order-section" + id;
    tabs.append(
      $("<li>")
        .addClass("nav-item")
        .attr("role", "presentation")
        .append($("<a href='#'>").addClass("nav-link").toggleClass("active", i === 0).attr({ "data-toggle": "tab", "data-target": "#" + pane, role: "tab", "aria-selected": i === 0 }).text(textOf(s.section))),
    );
    panes.append($("<div>").addClass("tab-pane fade").toggleClass("show active", i === 0).attr({ id: pane, role: "tabpanel" }).append($("<div>").addClass("d-flex flex-wrap place-order-tables").attr({ id: "section" + id + "_body", "data-section-id": id })));
  });
  $("#onl-place-order-container").empty().append(tabs, panes);
}

const statusClass = { 1: "free-tbl", 2: "running-tbl" };

function fillPlaceOrderTables() {
  $("#onl-place-order-container .place-order-tables").empty();
  for (const t of orderScreen.tableList || []) {
    const status = Number(t.tab_status);
    if (status !== 1 && status !== 2) continue;
    const section = t.section_id == null ? 1 : Number(t.section_id);
    $("#section" + section + "_body").append(
      $("<button type='button'>")
        .addClass("btn place-order-table mr-2 mb-2 " + statusClass[status])
        .attr({ "data-tbl-id": Number(t.id), "data-tbl-status": status, "data-order-type": Number(t.order_type), "data-tab-type": Number(t.tab_type), "data-section-id": section })
        .text(textOf(t.tab_label)),
    );
  }
}

export function add_to_order() {
  const ids = $("#customer_order_screen .cust-order-chk:checked")
    .toArray()
    .map((b) => wholeId(b.value))
    .filter((id) => id !== null);
  takeCustomerOrders(ids);
  if (!ids.length) {
    toast("error", "Please select atleast one order.");
    return;
  }
  fillPlaceOrderTables();
  showDialog("#place_order_modal");
}

// Shows the section on the floor plan: the section select, or its pill.
function showFloorSection(sectionId) {
  const select = $("#select_tab_sections");
  if (select.length) {
    if (select.find(`option[value='${Number(sectionId)}']`).length) select.val(String(Number(sectionId))).trigger("change");
    return;
  }
  const radio = $("#tab_section" + Number(sectionId));
  if (radio.length) radio.closest(".tab_section-pill").trigger("click");
}

// The chosen table's order screen with the chosen orders on it: the order
// screen's own opening of a table, which ends by taking the orders.
export function choose_table(tableId, status, orderKind, tabType, sectionId) {
  showFloorSection(sectionId);
  hideDialog("#cust_order_modal");
  hideDialog("#place_order_modal");
  callEntry("openTableOrder", {
    tableId: Number(tableId),
    sectionId: Number(sectionId),
    tabType: Number(tabType),
    orderType: Number(orderKind),
    status: Number(status),
  });
}

function lineChoice(it) {
  const v = it.variant && typeof it.variant === "object" && it.variant.id ? it.variant : null;
  const variant = v ? { id: Number(v.id), name: textOf(v.name ?? v.n) } : null;
  const addons = (Array.isArray(it.addons) ? it.addons : []).filter((a) => a && typeof a === "object").map((a) => ({ ...a, name: textOf(a.name ?? a.n) }));
  const instruction = Array.isArray(it.kot_sp_inst) ? it.kot_sp_inst.map(textOf).join(", ") : textOf(it.kot_sp_inst);
  return {
    item: { id: Number(it.item_id) || 0, item_name: textOf(it.item_name), delivery_time: 0, item_tax: it.item_tax == null ? "[]" : it.item_tax },
    price: Number(it.price) || 0,
    qty: it.qty,
    variant,
    addons,
    instruction,
    ncv: 0,
  };
}

// The chosen orders onto the open order screen: their items as new KOT
// lines and their customer in the customer block.
export function addCustOrderToTableOrder() {
  const ids = Array.isArray(orderScreen.pendingPreOrderIds) ? orderScreen.pendingPreOrderIds : [];
  if (!ids.length) return;
  const orders = storageJson("customer_online_data", null);
  if (!Array.isArray(orders)) return;
  for (const id of ids) {
    const order = orders.find((o) => o && wholeId(o.pre_order_id) === Number(id));
    if (!order) continue;
    $("#customer_name").val(textOf(order.cust_name));
    $("#customer_mobile").val(textOf(order.cust_mobile));
    if (Number(order.order_type) === 4) $("#customer_address").val(textOf(order.cust_add));
    for (const it of Array.isArray(order.pre_order_data) ? order.pre_order_data : []) {
      if (it && typeof it === "object") callEntry("addOrderLine", lineChoice(it));
    }
  }
}

// ---- Deleting at the back office ----

export function confirmDeleteOnlineOrder(preOrderId) {
  $("#del_pre_onl_id").val(String(Number(preOrderId) || 0));
  showDialog("#cnfm_del_onl_order_modal");
}

export async function del_onl_order() {
  const id = parseInt($("#del_pre_onl_id").val(), 10) || 0;
  if (!id) return;
  let r;
  try {
    r = await cloudPost("update_cust_order_done", { pre_order_ids: id, status: 9 });
  } catch (e) {
    const told = cloudFailureText(e);
    if (told) toast("error", told);
    return;
  }
  if (cloudSucceeded(r)) {
    toast("success", "Successfully Deleted Order.");
    loadCustomerOrders();
  } else {
    toast("error", r && r.message);
  }
}

// ---- Start ----

function bindOnce() {
  onClick("#filterToggle", () => $("#filterPopover").toggle());
  onClick("#filterPopover .filter-cancel-btn", () => $("#filterPopover").hide());
  onClick("#filterPopover .filter-apply-btn", () => {
    $("#filterPopover").hide();
    loadCustomerOrders();
  });
  $(document).on("change", "#order_mnt", () => minutesChanged());
  onClick("#cust_order_modal .add-cust-orders-btn", () => add_to_order());
  onClick("#customer_order_screen .add-cust-order-btn", (b) => addCustOrder(Number(b.attr("data-table-id")), Number(b.attr("data-pre-order-id"))));
  onClick("#customer_order_screen .del-cust-order-btn", (b) => confirmDeleteOnlineOrder(Number(b.attr("data-pre-order-id"))));
  onClick("#cnfm_del_onl_order_modal .del-onl-order-btn", () => del_onl_order());
  onClick("#onl-place-order-container .place-order-table", (b) =>
    choose_table(Number(b.attr("data-tbl-id")), Number(b.attr("data-tbl-status")), Number(b.attr("data-order-type")), Number(b.attr("data-tab-type")), Number(b.attr("data-section-id"))),
  );
}

await mountPartial("customer_order_dialogs");
addToneElement();
bindOnce();
registerEntries({
  openCustomerOrders,
  fetchCustmorOrderNoty,
  playNotiSound,
  pauseNotiSound,
  loadCustomerOrders,
  renderCustomerOrders,
  addCustOrder,
  add_to_order,
  choose_table,
  addCustOrderToTableOrder,
  renderPlaceOrderContainer,
  confirmDeleteOnlineOrder,
  del_onl_order,
});
