// The kitchen screens of the dashboards: the KDS settings dialog (both
// dashboards), the kitchen delivery panel beside the dine-in floor plan (the
// items the kitchen has not delivered, how long each has waited, marking
// them delivered), and the pending-deliveries dialog that billing opens when
// undelivered items keep a bill from going through. Menu, table, captain and
// instruction texts are set as text.
import { callApp, GetKDSSettings, PendingKitchenKotItems, SaveKDSSettings, succeeded, UpdateDeliveryItemStatus } from "./app_methods.js";
import { hideDialog, mountPartial, showDialog, toast } from "./dialogs.js";
import { calculateTimeMinute, calculateTimeSince, optionFormat } from "./formats.js";
import { storageJson } from "./storage.js";
import { onClick } from "./clicks.js";
import { registerEntries } from "./screens.js";
import { kitchen, orderScreen } from "./page_state.js";

const textOf = (v) => (v == null ? "" : String(v));

// ---- KDS Settings dialog ----

const hintOn = "Uncheck both options below and the master toggle will switch off automatically.";
const hintOff = 'KDS features are off \u2014 turn on "Enable KDS Features" to choose display options.';

export function applyKDSMainState() {
  const on = $("#kds_enable").is(":checked");
  const options = $("#kds_show_screen, #kds_show_noti");
  if (!on) options.prop("checked", false);
  options.prop("disabled", !on);
  $("#kds_sub_settings_box").toggleClass("disabled", !on);
  $("#kds_hint_text").text(on ? hintOn : hintOff);
}

export function checkKDSAutoDisable() {
  if ($("#kds_enable").is(":checked") && !$("#kds_show_screen").is(":checked") && !$("#kds_show_noti").is(":checked")) {
    $("#kds_enable").prop("checked", false);
    applyKDSMainState();
  }
}

export async function openKDSSettingsModel() {
  const r = await callApp(GetKDSSettings, [], { log: "Failed to fetch KDS settings:" });
  if (r === undefined) return;
  if (!succeeded(r)) {
    toast("error", r && r.message);
    return;
  }
  const s = (r.data && r.data.kds_settings) || {};
  $("#kds_enable").prop("checked", s.enable_kds === true);
  $("#kds_show_screen").prop("checked", s.show_kds_screen === true);
  $("#kds_show_noti").prop("checked", s.show_kds_noti === true);
  applyKDSMainState();
  showDialog("#kds_settings_modal");
}

export async function saveKDSSettings() {
  const on = $("#kds_enable").is(":checked");
  const record = {
    enable_kds: on,
    show_kds_screen: on && $("#kds_show_screen").is(":checked"),
    show_kds_noti: on && $("#kds_show_noti").is(":checked"),
  };
  const r = await callApp(SaveKDSSettings, [record], { log: "Error saving KDS settings: " });
  if (r === undefined) return;
  if (!succeeded(r)) {
    toast("error", r && r.message);
    return;
  }
  kitchen.KDSSettings = (r.data && r.data.kds_settings) || record;
  // Hidden, then shown again by the reload when the switches allow it and
  // items are pending (the quick-service dashboard has no panel).
  applyKDSScreenVisibility();
  fetchPendingKitchenKots();
  hideDialog("#kds_settings_modal");
  toast("success", r.message);
}

// ---- The menu items the kitchen names ----

// Menu item id -> {item_name, is_nonveg, delivery_time}, from the menus the
// dashboard stored; built once a menu is there and kept for the page's life.
let kitchenMenuLookup = null;

function menuLookup() {
  if (kitchenMenuLookup) return kitchenMenuLookup;
  const lookup = new Map();
  for (const c of storageJson("menus", [])) {
    for (const item of Array.isArray(c && c.items) ? c.items : []) lookup.set(Number(item.id), item);
  }
  if (lookup.size) kitchenMenuLookup = lookup;
  return lookup;
}

function menuItemOf(itemId) {
  const item = menuLookup().get(Number(itemId));
  return {
    name: item && item.item_name != null ? String(item.item_name) : "Item " + textOf(itemId),
    nonVeg: Number(item && item.is_nonveg) || 0,
    serviceTime: Number(item && item.delivery_time) || 0,
  };
}

const qtyText = (q) => String(Math.trunc(Number(q) || 0));

// ---- The kitchen delivery panel ----

const panel = {
  chip: "all", // kitchenChipFilter: "all", "wst" or "bst"
  items: [], // the last list loaded
  timer: null, // kitchenDelayCheck
  load: 0, // the newest load; an older answer is not drawn
};

const hasPanel = () => $("#kitchen-table").length > 0;

// Shows the panel's column when the switches allow it and `hasItems` holds
// (an empty list counts as none); otherwise hides it.
export function applyKDSScreenVisibility(hasItems) {
  const s = kitchen.KDSSettings;
  const any = Array.isArray(hasItems) ? hasItems.length > 0 : !!hasItems;
  $(".delivery-track-col").toggle(!!(s && s.enable_kds && s.show_kds_screen && any));
}

export async function fetchPendingKitchenKots() {
  const s = kitchen.KDSSettings;
  if (!hasPanel() || !(s && s.enable_kds && s.show_kds_screen)) return;
  const load = ++panel.load;
  const r = await callApp(PendingKitchenKotItems, [], { log: "Failed to fetch PendingKitchenKotItems data:" });
  if (r === undefined) return;
  if (load !== panel.load) return;
  if (!succeeded(r)) {
    console.log("Failed to fetch PendingKitchenKotItems data:", r && r.message);
    return;
  }
  const list = Array.isArray(r.data && r.data.pending_kots) ? r.data.pending_kots : [];
  applyKDSScreenVisibility(list.length > 0);
  panel.items = list;
  drawPanel(false);
}

function parsed(text) {
  if (text == null || text === "") return null;
  if (typeof text !== "string") return text;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function variantOf(k) {
  const v = parsed(k.vrnt);
  return v && typeof v === "object" && !Array.isArray(v) && (v.name != null || v.n != null) ? textOf(v.name ?? v.n) : null;
}

function addonsOf(k) {
  const a = parsed(k.aoi);
  return Array.isArray(a) ? a.filter((x) => x && typeof x === "object").map((x) => textOf(x.name ?? x.n)) : [];
}

function instructionText(k) {
  const raw = k.sp_inst;
  if (raw == null || raw === "" || raw === "[]") return "";
  const v = parsed(raw);
  if (Array.isArray(v)) return v.map(textOf).join(", ");
  return textOf(raw);
}

// The variant and add-ons pill with its popover.
function choicePill(variant, addons) {
  if (variant == null && !addons.length) return $();
  const parts = [];
  if (variant != null) parts.push(variant);
  if (addons.length) parts.push("+" + addons.length + " Add-ons");
  const pop = $("<div>").addClass("kitchen-popover d-none");
  if (variant != null) pop.append($("<div>").append($("<b>").text("Variant: "), $("<span>").text(variant)));
  if (addons.length) {
    pop.append($("<div>").addClass("font-weight-bold mt-1").text("Add-ons (" + addons.length + ")"));
    for (const a of addons) pop.append($("<div>").text("\u2022 " + a));
  }
  return $("<span>").addClass("kitchen-pill badge badge-light").attr({ role: "button", tabindex: 0 }).append($("<span>").text(parts.join(" \u00b7 ")), pop);
}

function vegIcon(nonVeg) {
  return $("<img>")
    .addClass("veg-icon mr-1")
    .attr({ src: nonVeg ? "assets/images/nonVeg.svg" : "assets/images/veg.svg", alt: nonVeg ? "Non-veg" : "Veg" });
}

const isBeyond = (minutes, serviceTime) => minutes > serviceTime;

function itemRow(k, m, minutes, beyond, label, ticked) {
  const id = Number(k.kot_item_id);
  const name = $("<td>").addClass("kit-item-name");
  name.append(vegIcon(m.nonVeg), $("<span>").text(m.name));
  const variant = variantOf(k);
  const addons = addonsOf(k);
  if (variant != null) name.append(" ", $("<small>").addClass("text-muted").text("(" + variant + ")"));
  name.append(" ", $("<span>").addClass("badge badge-secondary").text("x" + qtyText(k.item_qty)));
  const pill = choicePill(variant, addons);
  if (pill.length) name.append($("<div>").append(pill));
  const inst = instructionText(k);
  if (inst) name.append($("<div>").addClass("small text-muted kit-inst").text(inst));
  const created = textOf(k.created_at);
  return $("<tr>")
    .addClass("kit-itm-row")
    .toggleClass("bst-item", beyond)
    .attr({ "data-kot-id": id, "data-status": beyond ? "bst" : "wst" })
    .append(
      name,
      $("<td>").text(label),
      $("<td>").text(textOf(k.captain)),
      $("<td>").text(m.serviceTime + " Min"),
      $("<td>")
        .attr("data-order", minutes)
        .append($("<span>").addClass("duration").attr({ "data-created": created, "data-service": m.serviceTime }).text(calculateTimeSince(created))),
      $("<td>").append($("<input type='checkbox'>").addClass("chk-kitm").attr({ "data-kot-id": id, "aria-label": `${m.name}, ${label}` }).prop("checked", ticked)),
    );
}

const emptyImages = { bst: "no-found-bst-items.png", wst: "no-found-wst-items.png", all: "no-found-tst-items.png" };

// Draws the panel from the last list. A load starts with no ticks; the
// filters' redraws keep them.
function drawPanel(keepTicks) {
  const table = $("#kitchen-table");
  if (!table.length) return;
  const ticked = new Set(keepTicks ? $("#kitchen-table .chk-kitm:checked").toArray().map((b) => Number($(b).attr("data-kot-id"))) : []);
  let order = [[0, "asc"]];
  if ($.fn.dataTable && $.fn.dataTable.isDataTable(table[0])) {
    const dt = table.DataTable();
    order = dt.order();
    dt.destroy();
  }
  const list = panel.items;
  let tableFilter = Number($("#sel-table-dt").val()) || 0;
  if (tableFilter && !list.some((k) => Number(k.table_id) === tableFilter)) tableFilter = 0;

  const tables = new Map((orderScreen.tableList || []).map((t) => [Number(t.id), t]));
  const found = new Map(); // table id -> {tabType, label}, in the order first seen
  const counts = { all: 0, wst: 0, bst: 0 };
  const rows = [];
  for (const k of list) {
    const m = menuItemOf(k.item_id);
    const minutes = Number(calculateTimeMinute(k.created_at)) || 0;
    const beyond = isBeyond(minutes, m.serviceTime);
    counts.all++;
    counts[beyond ? "bst" : "wst"]++;
    const tableId = Number(k.table_id);
    const t = tables.get(tableId);
    const label = t && t.tab_label != null && String(t.tab_label) !== "" ? String(t.tab_label) : "--";
    if (t && !found.has(tableId)) found.set(tableId, { tabType: Number(t.tab_type), label });
    if (panel.chip === "wst" && beyond) continue;
    if (panel.chip === "bst" && !beyond) continue;
    if (tableFilter && tableId !== tableFilter) continue;
    rows.push(itemRow(k, m, minutes, beyond, label, ticked.has(Number(k.kot_item_id))));
  }

  const select = $("#sel-table-dt");
  if (select.hasClass("select2-hidden-accessible")) select.select2("destroy");
  select.empty().append($("<option>").val(0).text("All Tables"));
  for (const [id, t] of found) select.append($("<option>").val(id).attr("data-tab-type", t.tabType).text(t.label));
  select.val(String(tableFilter));
  if ($.fn.select2) select.select2({ templateResult: optionFormat, templateSelection: optionFormat, width: "100%" });

  $("#tst-count").text(String(counts.all));
  $("#wst-count").text(String(counts.wst));
  $("#bst-count").text(String(counts.bst));

  table.find("tbody").empty().append(rows);
  if ($.fn.dataTable) {
    const image = emptyImages[panel.chip] || emptyImages.all;
    table.DataTable({
      searching: false,
      paging: false,
      lengthChange: false,
      info: false,
      ordering: true,
      order,
      autoWidth: false,
      columnDefs: [{ orderable: false, targets: [2, 3, 5] }],
      // The page set's own markup: the picture of an empty view.
      language: { emptyTable: `<img class="kitchen-empty-img" src="assets/images/${image}" alt="No items">` },
    });
  }
  onTickChange();
  startDelayCheck();
}

function onTickChange() {
  const n = $("#kitchen-table .chk-kitm:checked").length;
  if (n > 0) {
    $("#sel-all-delivery-btn").hide();
    $("#mark-dl-btn").text("Mark Delivery (" + n + ")");
    $("#mark-delivery-btn").show();
  } else {
    resetMarkButton();
    $("#sel-all-delivery-btn").show();
  }
}

function resetMarkButton() {
  $("#mark-dl-btn").text("Mark Delivery");
  $("#mark-delivery-btn").hide();
}

// kitchenDelayCheck: at once and every 10 seconds each duration is written
// again and its row marked beyond time or not; counts, chips and statuses
// wait for the next load.
function kitchenDelayCheck() {
  $("#kitchen-table .duration").each(function () {
    const el = $(this);
    const created = el.attr("data-created");
    el.text(calculateTimeSince(created));
    const minutes = Number(calculateTimeMinute(created)) || 0;
    el.closest("tr").toggleClass("bst-item", isBeyond(minutes, Number(el.attr("data-service")) || 0));
  });
}

function startDelayCheck() {
  clearInterval(panel.timer);
  kitchenDelayCheck();
  panel.timer = setInterval(kitchenDelayCheck, 10000);
}

function selectAll() {
  const boxes = $("#kitchen-table .chk-kitm");
  if (!boxes.length || boxes.filter(":checked").length === boxes.length) return;
  boxes.prop("checked", true);
  onTickChange();
}

async function markDelivery() {
  const ids = $("#kitchen-table .chk-kitm:checked")
    .toArray()
    .map((b) => Number($(b).attr("data-kot-id")));
  if (!ids.length) {
    toast("error", "Please select at least one item to mark as delivered");
    return;
  }
  const r = await callApp(UpdateDeliveryItemStatus, [ids, 1], { toast: (message) => "Failed to update delivery status: " + textOf(message) });
  if (r === undefined) return;
  if (succeeded(r)) toast("success", "Items marked as delivered successfully");
  else toast("error", "Failed to update delivery status: " + textOf(r && r.message));
  resetMarkButton();
  fetchPendingKitchenKots();
}

function chooseChip(chip) {
  const which = chip.attr("data-chip");
  $(".kitchen-tab-chip").removeClass("active").attr("aria-pressed", "false");
  chip.addClass("active").attr("aria-pressed", "true");
  panel.chip = which === "wst" || which === "bst" ? which : "all";
  resetMarkButton();
  drawPanel(true);
}

// ---- Pending deliveries ----

let pendingList = [];

export function showPendingDeliveries(items) {
  pendingList = Array.isArray(items) ? items : [];
  const box = $("#pending-items-container").empty();
  box.append($("<div>").addClass("pending-item-row px-3 py-2 font-weight-bold").text(pendingList.length + (pendingList.length === 1 ? " Item Is Still Not Delivered." : " Items Are Still Not Delivered.")));
  for (const k of pendingList) {
    box.append(
      $("<div>")
        .addClass("pending-item-row d-flex align-items-center px-3 py-2 border-top")
        .append($("<span>").addClass("mr-auto").text(menuItemOf(k.item_id).name), $("<span>").addClass("badge badge-secondary").text("X" + qtyText(k.item_qty))),
    );
  }
  showDialog("#pendingDeliveriesModal");
}

async function markAllDelivered() {
  const ids = pendingList.map((k) => Number(k.kot_item_id));
  const r = await callApp(UpdateDeliveryItemStatus, [ids, 1], { toast: (message) => "Failed to update delivery status: " + textOf(message) });
  if (r === undefined) return;
  if (succeeded(r)) {
    toast("success", "Items marked as delivered successfully");
    hideDialog("#pendingDeliveriesModal");
    fetchPendingKitchenKots();
  } else {
    toast("error", "Failed to update delivery status: " + textOf(r && r.message));
  }
}

// ---- Start ----

function bindOnce() {
  $(document).on("change", "#kds_enable", applyKDSMainState);
  $(document).on("change", "#kds_show_screen, #kds_show_noti", checkKDSAutoDisable);
  onClick(".kds-save-btn", () => saveKDSSettings());
  onClick("#markedInvItemDrd", () => markAllDelivered());
  $(document).on("change", "#kitchen-table .chk-kitm", onTickChange);
  $(document).on("change", "#sel-table-dt", () => drawPanel(true));
  onClick(".kitchen-tab-chip", (chip) => chooseChip(chip));
  onClick(".sel-all-dl-btn", () => selectAll());
  onClick("#mark-dl-btn", () => markDelivery());
  $(document).on("click", "#kitchen-table .kitchen-pill", function (e) {
    e.stopPropagation();
    const pop = $(this).find(".kitchen-popover");
    const open = pop.hasClass("d-none");
    $(".kitchen-popover").addClass("d-none");
    if (open) {
      const below = window.innerHeight - this.getBoundingClientRect().bottom;
      pop.toggleClass("upwards", below < 180).removeClass("d-none");
    }
  });
  $(document).on("click", () => $(".kitchen-popover").addClass("d-none"));
}

await mountPartial("kitchen_dialogs");
bindOnce();
registerEntries({
  openKDSSettingsModel,
  saveKDSSettings,
  applyKDSMainState,
  checkKDSAutoDisable,
  applyKDSScreenVisibility,
  fetchPendingKitchenKots,
  showPendingDeliveries,
});
