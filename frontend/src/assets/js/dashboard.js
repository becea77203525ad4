// The dine-in dashboard: its start data, the floor plan (table cards by
// section) and the Today panel. Store and back-office texts are set as text.
import {
  callApp,
  ChangeRunningTable,
  ClosedTable,
  GetDashReports,
  GetInvoiceByInvId,
  GetKDSSettings,
  GetPOSInitData,
  GetTables,
  HealStaleTable,
  ReserverdTable,
  succeeded,
} from "./app_methods.js";
import { cloudPost, cloudSucceeded } from "./cloud.js";
import { checkRequiredSetup, toast } from "./dialogs.js";
import { calculateTimeSinceMH, date_formate_invoice, icon, money, optionFormat, sectionIcons } from "./formats.js";
import { storageJson, storageSet } from "./storage.js";
import { callEntry, registerEntries } from "./screens.js";
import { onDoublePress } from "./billing_common.js";
import { menuKeys } from "./screen_stack.js";
import { mountOrderScreen } from "./order.js";
import { keepTableList, pointAtTable } from "./order_state.js";
import { kitchen, session } from "./page_state.js";

let tables = [];
const keepTables = (list) => {
  tables = list;
  keepTableList(list);
};
let pollTimer = null;

const tabIcons = { 1: "table_restaurant", 2: "chair", 3: "bed", 4: "local_shipping", 8: "local_shipping", 9: "local_shipping" };
const statusClass = { 1: "free-tbl", 2: "running-tbl", 3: "close-tbl", 4: "reserve-tbl", 5: "pending-rc-tbl" };
// What a card's colour says, for a screen reader.
const statusWords = { 1: "free", 2: "running", 3: "closed", 4: "reserved", 5: "waiting for payment" };

export function getCurrentTabSectionId() {
  const select = $("#select_tab_sections");
  if (select.length) return Number(select.val());
  const checked = $(".tab_section:checked");
  if (!checked.length) {
    console.log("No tab is currently checked.");
    return undefined;
  }
  return Number(checked.val());
}

function tableCard(t) {
  const status = Number(t.tab_status);
  const sectionId = t.section_id == null ? 1 : Number(t.section_id);
  const card = $("<button type='button'>")
    .addClass("tbl-card resto-tbl-card " + (statusClass[status] || "unknown-tbl"))
    .attr({
      id: "pendingTableBtn-" + Number(t.id),
      "data-section-id": sectionId,
      "data-order-id": Math.max(0, Number(t.inv_id) || 0),
      "data-oiid": Math.max(0, Number(t.oiid) || 0),
      "data-tbl-id": Number(t.id),
      "data-tab-type": Number(t.tab_type),
      "data-order-type": Number(t.order_type),
      "data-tbl-label": t.tab_label == null ? "" : String(t.tab_label),
      "data-tbl-status": status,
    });
  const face = tabIcons[Number(t.tab_type)];
  const turnaround = t.tat === true || Number(t.tat) === 1;
  const label = t.tab_label == null ? "" : String(t.tab_label);
  if (face) {
    card.append(icon(face, "d-block").toggleClass("blinktat", turnaround));
    card.append($("<span>").text(label));
  } else {
    card.append($("<span>").text(`${t.tab_type} -> ${label}`));
  }
  // The card is named by its table and its state, which its colour and
  // its icon's blinking show.
  card.attr("aria-label", `Table ${label}, ${statusWords[status] || "state unknown"}` + (turnaround ? ", past its turnaround time" : ""));
  if (status === 2 || status === 3 || status === 5) {
    card.addClass("tbl-hvr-ext");
    const since = t.invoice_created_at ? calculateTimeSinceMH(t.invoice_created_at) : "";
    card.append(
      $("<span>")
        .addClass("tbl-hover-card")
        .append(
          $("<span>").addClass("hvr-time").append(icon("schedule"), $("<span>").text(since)),
          $("<span>").addClass("hvr-amt").append(icon("currency_rupee"), $("<span>").text(String(t.inv_total_amt == null ? 0 : t.inv_total_amt))),
        ),
    );
  }
  return $("<div>")
    .addClass("col-6 col-md-3 col-lg-2 tbl-col tbl-col-typ-" + sectionId)
    .toggleClass("tbl-col-active", status !== 1)
    .append(card);
}

function showSection() {
  const section = getCurrentTabSectionId();
  const cols = $("#table_container .tbl-col");
  cols.removeClass("active").hide();
  const inSection = cols.filter(".tbl-col-typ-" + section).addClass("active");
  const activeOnly = $("input[name=tbl_view]:checked").val() === "2";
  const shown = activeOnly ? inSection.filter(".tbl-col-active") : inSection;
  shown.show();
  $(".no-active-tbl-msg").toggleClass("d-none", !(activeOnly && shown.length === 0));
}

// A card that holds the keyboard keeps it through the redraw: its table's
// new card takes it, when that is shown.
function drawGrid() {
  const focused = $(document.activeElement).filter("#table_container .tbl-card").attr("id");
  const grid = $("#table_container").empty();
  for (const t of tables) grid.append(tableCard(t));
  showSection();
  if (focused) $("#" + focused + ":visible").trigger("focus");
}

export async function fetchTables() {
  $(".rldOMS").addClass("rotate");
  try {
    const r = await callApp(GetTables, [], { log: "Failed to fetch tables:" });
    if (r === undefined) return;
    if (succeeded(r)) {
      keepTables((r.data && r.data.tables) || []);
      drawGrid();
      callEntry("renderCaptainList");
      callEntry("renderPlaceOrderContainer");
      callEntry("fetchPendingKitchenKots");
      fetchDashReports();
    } else {
      console.log("Failed to fetch tables:", r && r.message);
    }
  } finally {
    setTimeout(() => $(".rldOMS").removeClass("rotate"), 500);
  }
}

// Every figure of the panel with its paise, whether the back office sent
// text or the store a number.
const rupees = (v) => "₹" + money(v == null ? 0 : Number(v));

export function genrateTotalcollectionChart(rows) {
  const chart = $("#ttlClctChart").empty();
  if (!Array.isArray(rows) || rows.length === 0) return;
  const sorted = [...rows].sort((a, b) => Number(a.id) - Number(b.id));
  const total = sorted.reduce((s, r) => s + (Number(r.amount) || 0), 0);
  for (const r of sorted) {
    const amount = Number(r.amount) || 0;
    if (amount <= 0) continue;
    const pct = total === 0 ? 0 : ((amount * 100) / total).toFixed(2);
    // Each channel's bar opens its settled bills: a button, inside which
    // only phrasing markup belongs (spans drawn as blocks).
    chart.append(
      $("<button type='button'>")
        .addClass("rcpt-wise-btn mb-2")
        .attr({ "data-rcpt-id": Number(r.id), "data-rcpt-name": r.name == null ? "" : String(r.name) })
        .append(
          $("<span>").addClass("d-flex justify-content-between small").append(
            $("<span>").text(r.name == null ? "" : String(r.name)),
            $("<span>").text("₹" + money(amount)),
          ),
          $("<span>").addClass("bar").append($("<span>").css("width", pct + "%")),
        ),
    );
  }
}

export async function fetchDashReports() {
  // Offline the store counts only the bills it still keeps: those already
  // uploaded are the back office's, so the panel says whose figures it shows.
  $("#today_local_note").prop("hidden", session.appModeStatus === 0);
  if (session.appModeStatus === 0) {
    try {
      const r = await cloudPost("get_dsbd_right_pan_data");
      if (!cloudSucceeded(r)) return;
      const stats = (r.data && r.data.stats) || {};
      $("#no_of_inv").text(String(stats.noi == null ? 0 : stats.noi));
      $("#ttl_sales").text(rupees(stats.ts));
      $("#ttl_clct").text(rupees(stats.tc));
      $("#pnd_clct").text(rupees(stats.tpc));
      genrateTotalcollectionChart(r.data && r.data.rcpt);
    } catch {
      // the panel stays as it was
    }
    return;
  }
  const r = await callApp(GetDashReports, [], { log: "Failed to fetch dashboard reports:" });
  if (r === undefined) return;
  if (!succeeded(r)) {
    console.log("Failed to fetch dashboard reports:", r && r.message);
    return;
  }
  const s = (r.data && r.data.summary) || {};
  $("#no_of_inv").text(String(s.TotalInvoices));
  $("#ttl_sales").text(rupees(s.TotalSalesAmount));
  $("#ttl_clct").text(rupees(s.TotalCollectedAmount));
  $("#pnd_clct").text(rupees(s.TotalPendingAmount));
  genrateTotalcollectionChart(r.data && r.data.rcpt);
}

// The searchable select of sections with an icon by tab type.
export function sectionSelect(sections, onChange, box) {
  const select = $("<select>").attr("id", "select_tab_sections").addClass("sel_tab_sections form-control form-control-sm");
  for (const s of sections) {
    select.append(
      $("<option>").val(Number(s.id)).attr("data-tab-type", Number(s.tab_type)).text(s.section == null ? "" : String(s.section)),
    );
  }
  select.on("change", onChange);
  box.prepend(select);
  if ($.fn.select2) {
    select.select2({ templateResult: optionFormat, templateSelection: optionFormat, width: "100%" });
  }
  return select;
}

function buildSectionChooser() {
  const sections = storageJson("sections", []);
  const box = $(".sel_tab_sectionsbox").empty();
  if (sections.length > 1) {
    sectionSelect(sections, showSection, box);
  } else {
    const nav = $("<div>").addClass("tab-sections-nav");
    sections.forEach((s, i) => {
      const id = Number(s.id);
      const radio = $("<input type='radio'>")
        .addClass("tab_section sr-only")
        .attr({ name: "tab_section[]", id: "tab_section" + id, value: id })
        .prop("checked", i === 0);
      const pill = $("<label>")
        .addClass("tab_section-pill btn btn-sm btn-outline-secondary mr-1 mb-0")
        .toggleClass("active", i === 0)
        .append(radio, icon(sectionIcons[Number(s.tab_type)] || "", "align-middle"), $("<span>").text(s.section == null ? "" : String(s.section)));
      nav.append(pill);
    });
    box.append(nav);
    nav.on("click", ".tab_section-pill", function () {
      nav.find(".tab_section-pill").removeClass("active");
      nav.find(".tab_section").prop("checked", false);
      $(this).addClass("active").find(".tab_section").prop("checked", true);
      showSection();
    });
  }
  return fetchTables();
}

// One customer-order poll per page; each tick asks whether the app is
// online now, not when the poll started.
function startCustomerOrderPoll() {
  if (pollTimer) clearInterval(pollTimer);
  const tick = () => {
    if (session.appModeStatus === 0) callEntry("fetchCustmorOrderNoty");
  };
  tick();
  pollTimer = setInterval(tick, 60000);
}

const startLists = ["sections", "menus", "invoiceTemplates", "restoPrinterSettings", "receiptChannels", "userInfo", "promoCodes", "printerNames"];

// The start data of both dashboards. `kind` "dine" or "qsr" decides the
// kitchen settings, the business date shown and the section chooser.
export async function loadStartData(kind = "dine", buildChooser = buildSectionChooser) {
  const r = await callApp(GetPOSInitData, [], { log: "Failed to fetch start data:" });
  if (r === undefined) return;
  if (!succeeded(r)) {
    callEntry("logoutBtn");
    return;
  }
  const d = r.data || {};
  if (d.defaultInvoiceTemplate) {
    // The template arrives as its JSON text.
    let tmpl = d.defaultInvoiceTemplate;
    try {
      if (typeof tmpl === "string") tmpl = JSON.parse(tmpl);
    } catch {
      tmpl = {};
    }
    storageSet("def_invoice_template", JSON.stringify(tmpl));
    storageSet("def_invoice_type", tmpl && tmpl.invoicing != null ? tmpl.invoicing : "");
  }
  for (const key of startLists) storageSet(key, JSON.stringify(d[key] == null ? [] : d[key]));
  storageSet("priceTemplates", JSON.stringify(d.priceTemplates || []));
  callEntry("fillPriceTemplateSelect", d.priceTemplates || []);
  callEntry("loadPrinterSettingsForm");
  const user = (Array.isArray(d.userInfo) && d.userInfo[0]) || {};
  const role = Number(user.user_role_id);
  $("#navWebBtn").toggle(role === 1 || role === 2);
  kitchen.KDSSettings = { enable_kds: true, show_kds_screen: true, show_kds_noti: true };
  $(".kds-settings-btn").show();
  callApp(GetKDSSettings, [], { log: "Failed to fetch KDS settings:" }).then((k) => {
    if (k === undefined) return;
    if (succeeded(k)) {
      kitchen.KDSSettings = k.data.kds_settings;
      // The panel follows the switches read now: hidden, then drawn again
      // when they allow it (a panel load may have answered before them).
      if (kind === "dine") {
        callEntry("applyKDSScreenVisibility");
        callEntry("fetchPendingKitchenKots");
      }
    } else console.log("Failed to fetch KDS settings:", k && k.message);
  });
  const omsDate = user.oms_date;
  $(".crnt-oms-date").text(omsDate ? date_formate_invoice(omsDate) : "");
  const business = omsDate ? date_formate_invoice(omsDate) : "";
  // "Day End" lives in the header's profile menu; the header binds its click.
  if (Number(user.is_day_close || 0) === 1) {
    $("#day-end-container").empty().append($("<a href='#'>").addClass("dropdown-item day-end-btn").append(icon("event_available"), document.createTextNode("Day End"))).removeClass("d-none");
    $("#omsDate").text(business);
  } else {
    $("#day-end-container").empty().addClass("d-none");
    // Today in the same day-month-year form as the business date.
    $("#omsDate").text(kind === "qsr" ? business : date_formate_invoice());
  }
  await buildChooser();
  const p = d.restoPrinterSettings || {};
  $(".create_invoice_cls").text(p.invoice_setup_enabled && p.print_invoice_enabled ? "Generate & Print Invoice" : "Generate Invoice");
  $(".check_save_kot").text(d.kotAutoPrintEnabled ? "Save & Print" : "Save");
  if (kind === "dine") {
    $("#all_tbl_view").prop("checked", true);
    showSection();
    callEntry("applyKDSScreenVisibility", []);
  }
  checkRequiredSetup(d);
}

// ---- Table actions ----

const cardOf = (el) => $(el).closest(".tbl-card");
const cardTableId = (card) => Number(card.attr("data-tbl-id"));

function cardValues(card) {
  return {
    tableId: cardTableId(card),
    sectionId: Number(card.attr("data-section-id")),
    tabType: Number(card.attr("data-tab-type")),
    orderType: Number(card.attr("data-order-type")),
    status: Number(card.attr("data-tbl-status")),
    orderId: Number(card.attr("data-order-id")),
  };
}

// The table whose card opened the menu that is open: a menu that holds the
// keyboard gives it back to that card as it closes (on Escape, Tab or a
// choice), and the choice then acts from there.
let menuTable = 0;
const menuCard = () => $("#pendingTableBtn-" + menuTable);
const menuItems = (menu) => menu.find("a.dropdown-item");

function closeMenus() {
  const menus = $("#customContextMenu, #dynamicPendingMenu");
  const held = menus.has(document.activeElement).length > 0;
  menus.removeClass("show").hide();
  if (held) menuCard().trigger("focus");
}

// A floating menu at the pointer, kept 20 px inside the right and bottom
// edges and 10 px from the top and left.
function placeMenu(menu, x, y) {
  menu.css({ position: "fixed", left: x, top: y, display: "block" }).addClass("show");
  const w = menu.outerWidth();
  const h = menu.outerHeight();
  const left = Math.max(10, Math.min(x, window.innerWidth - w - 20));
  const top = Math.max(10, Math.min(y, window.innerHeight - h - 20));
  menu.css({ left, top });
}

// A table action's answer: the grid again and the message, or the error.
async function tableAction(method, args) {
  const r = await callApp(method, args, { log: "Table action failed:" });
  if (r === undefined) return;
  if (succeeded(r)) {
    fetchTables();
    toast("success", r.message);
  } else toast("error", r && r.message);
}

function menuItem(label, onClick) {
  return $("<a href='#'>")
    .addClass("dropdown-item")
    .text(label)
    .on("click", (e) => {
      e.preventDefault();
      closeMenus();
      onClick();
    });
}

// Opened from the keyboard, the menu takes it once its items are read,
// unless the keyboard has left the card meanwhile.
async function openPendingMenu(card, x, y, byKeyboard) {
  const tableId = cardTableId(card);
  const invoiceId = Number(card.attr("data-order-id"));
  menuTable = tableId;
  callEntry("setSalesRefresh", fetchTables);
  const menu = $("#dynamicPendingMenu").empty();
  menu.append($("<span>").addClass("dropdown-item-text").append($("<span>").addClass("spinner-border spinner-border-sm mr-1"), $("<span>").text("Loading options...")));
  placeMenu(menu, x, y);
  const r = await callApp(GetInvoiceByInvId, [invoiceId], {
    toast: "Server Error! refresh after try",
    onFail: () => menu.empty().append($("<span>").addClass("dropdown-item-text text-danger").text("Server Error!")),
  });
  if (r === undefined) return;
  if (!succeeded(r)) {
    closeMenus();
    // A heal that fails or does not help: the invoice's own refusal.
    const h = await callApp(HealStaleTable, [tableId], { toast: () => r && r.message });
    if (h === undefined) return;
    if (succeeded(h)) {
      toast("info", h.message);
      fetchTables();
    } else toast("error", r && r.message);
    return;
  }
  const inv = (r.data && r.data.invoice_details) || {};
  const amount = Number(inv.inv_total_amt) || 0;
  menu.empty();
  menu.append($("<h6>").addClass("dropdown-header").text("Amount: ₹" + money(amount)), $("<div>").addClass("dropdown-divider"));
  if (Number(inv.pymt_status) === 1) {
    menu.append($("<span>").addClass("dropdown-item-text").text("Payment Status: Paid"));
    menu.append(menuItem("View Receipt", () => callEntry("openRcptModal", invoiceId, 0)));
  } else {
    for (const ch of storageJson("receiptChannels", [])) {
      if (Number(ch.is_show) !== 1) continue;
      menu.append(menuItem(ch.rcpt_ch == null ? "" : String(ch.rcpt_ch), () => callEntry("updateInvoiceRcptFull", invoiceId, Number(ch.id), amount, 0)));
    }
    menu.append($("<div>").addClass("dropdown-divider"));
    menu.append(
      menuItem("Multi Payment", () => {
        pointAtTable(tableId);
        callEntry("openRcptModalLocal", invoiceId);
      }),
    );
  }
  menu.append(
    menuItem("Free Table", () => {
      pointAtTable(tableId);
      callEntry("freeTable");
    }),
  );
  placeMenu(menu, x, y);
  if (byKeyboard && menuTable === tableId && document.activeElement === menuCard()[0]) menuItems(menu).first().trigger("focus");
}

// Hover expansion: after a second's rest a running, closed or pending card
// grows; the last card of its row grows to the left.
const hoverDelay = 1000;
function installHover(grid) {
  grid.on("mouseenter", ".tbl-col", function () {
    const col = $(this);
    const card = col.find(".tbl-card");
    if (!card.hasClass("tbl-hvr-ext")) return;
    clearTimeout(col.data("hoverTimer"));
    col.data(
      "hoverTimer",
      setTimeout(() => {
        const shown = grid.find(".tbl-col:visible");
        const first = shown.first();
        const perRow = Math.max(1, Math.round(grid.width() / (first.outerWidth(true) || 1)));
        const position = shown.index(col) + 1;
        card.addClass("hover-active").toggleClass("expand-left", position % perRow === 0);
      }, hoverDelay),
    );
  });
  grid.on("mouseleave", ".tbl-col", function () {
    const col = $(this);
    clearTimeout(col.data("hoverTimer"));
    col.find(".tbl-card").removeClass("hover-active expand-left");
  });
}

// Where a card's menu opens: at the pointer, or under the card when the
// keyboard opened it (a press without a pointer, or the menu key and
// Shift+F10, whose point is the browser's choice: Chromium's is the card's
// middle).
function menuPoint(cardEl, e, byKeyboard) {
  const r = cardEl.getBoundingClientRect();
  return byKeyboard ? [r.left, r.bottom] : [e.clientX, e.clientY];
}

function installTableActions() {
  const grid = $("#table_container");
  grid.on("click", ".tbl-card", function (e) {
    const card = cardOf(this);
    const v = cardValues(card);
    if (v.status === 5) {
      e.stopPropagation();
      const byKeyboard = e.detail === 0;
      openPendingMenu(card, ...menuPoint(this, e, byKeyboard), byKeyboard);
      return;
    }
    if (v.status === 1 || v.status === 2 || v.status === 3) callEntry("openTableOrder", v);
  });
  grid.on("contextmenu", ".tbl-card", function (e) {
    const card = cardOf(this);
    const status = Number(card.attr("data-tbl-status"));
    if (status !== 2 && status !== 3) return;
    e.preventDefault();
    closeMenus();
    const tableId = cardTableId(card);
    menuTable = tableId;
    // A menu the keyboard opens comes without the right button, and takes
    // the keyboard.
    const byKeyboard = e.button !== 2;
    const [x, y] = menuPoint(this, e, byKeyboard);
    let menu;
    if (status === 2) {
      menu = $("#customContextMenu").attr("data-tbl-id", tableId);
    } else {
      menu = $("#dynamicPendingMenu").empty();
      menu.append(menuItem("Continue Table", () => tableAction(ChangeRunningTable, [tableId])));
    }
    placeMenu(menu, x, y);
    if (byKeyboard) menuItems(menu).first().trigger("focus");
  });
  $("#customContextMenu, #dynamicPendingMenu").on("keydown", function (e) {
    menuKeys(e, menuItems($(this)), closeMenus);
  });
  // A reserved card frees its table on a double click or the keyboard's
  // press; a single click does nothing.
  onDoublePress(grid, ".tbl-card.reserve-tbl", function () {
    tableAction(ReserverdTable, [cardTableId(cardOf(this)), 1]);
  });
  $("#customContextMenu .ctx-move-table").on("click", (e) => {
    e.preventDefault();
    const tableId = Number($("#customContextMenu").attr("data-tbl-id"));
    closeMenus();
    callEntry("openMoveTableModal", tableId);
  });
  $("#customContextMenu .ctx-close-table").on("click", (e) => {
    e.preventDefault();
    const tableId = Number($("#customContextMenu").attr("data-tbl-id"));
    closeMenus();
    tableAction(ClosedTable, [tableId]);
  });
  $(document)
    .off("click.tblmenu")
    .on("click.tblmenu", (e) => {
      if (!$(e.target).closest(".ctx-menu").length) closeMenus();
    });
  installHover(grid);
}

// ---- Today panel ----

// The Today panel's markup, the same on both dashboards, into its slot.
export async function mountTodayPanel() {
  const res = await fetch("views/today.html", { cache: "no-store" });
  if (!res.ok) throw new Error("Failed to load view: today.html status: " + res.status);
  $(".today-slot").html(await res.text()); // the page set's own markup
}

// Each opens the sales list with its filter; the list itself belongs to
// the sales screen (`openSalesList(title, paymentStatus, channelId, button)`).
export function installTodayButtons() {
  const open = (title, status, channel, button) => callEntry("openSalesList", title, status, channel, button);
  $(".ts-btn, .noi-btn").on("click", function () {
    open("All Sales", -1, 0, this);
  });
  $(".tc-btn").on("click", function () {
    open("Settled Invoices", 1, 0, this);
  });
  $(".pc-btn").on("click", function () {
    open("Pending Collection", 0, 0, this);
  });
  $("#ttlClctChart").on("click", ".rcpt-wise-btn", function () {
    open("Settled Invoices (" + $(this).attr("data-rcpt-name") + ")", 1, Number($(this).attr("data-rcpt-id")), this);
  });
}

export async function init() {
  registerEntries({ fetchTables, fetchDashReports });
  await mountTodayPanel();
  await mountOrderScreen("dine");
  installTableActions();
  installTodayButtons();
  $("input[name=tbl_view]").on("change", showSection);
  $(".rldOMS").on("click", () => fetchTables());
  callApp(GetTables, [], { log: "Failed to fetch tables:" }).then((r) => {
    if (succeeded(r)) keepTables((r.data && r.data.tables) || []);
  });
  startCustomerOrderPoll();
  await loadStartData();
}
