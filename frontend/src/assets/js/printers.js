// Print Management: the KOT printer profiles (one card each, at most the
// backend's limit) and the invoice printer with its options, test prints,
// the refresh of the installed printers, the save of both at once, and the
// replay of the order action that waited for printer settings; the KOT print
// menu of the order screen; the two preview dialogs. Printer names, profile
// names, preset labels and category names are set as text.
import {
  callApp,
  GetInstalledPrinters,
  GetKitchenCategories,
  GetKotPrinterProfiles,
  GetPrinterSettings,
  messageOf,
  PrintKot,
  SaveKotPrinterProfiles,
  SavePrinterSettings,
  succeeded,
  TestPrintInvoice,
  TestPrintKotProfile,
} from "./app_methods.js";
import { hideDialog, hideLoading, mountPartial, showDialog, showLoading, toast } from "./dialogs.js";
import { icon } from "./formats.js";
import { printDetourActions } from "./print_setup.js";
import { restoType, storageGet, storageJson, storageSet } from "./storage.js";
import { textEl, toInt } from "./billing_common.js";
import { onClick } from "./clicks.js";
import { callEntry, registerEntries } from "./screens.js";
import { printSetup } from "./page_state.js";
import { menuKeys } from "./screen_stack.js";

// ---- Page state (for the life of the page) ----

const noLimit = 999; // a limit this high or higher means none
let profiles = []; // the profiles being edited, each with a page-only `open`
let limit = 3;
let invoicePresets = [];
let kotPresets = [];
let categories = null; // kitchen categories, loaded once
let openMenu = null; // index of the profile whose category menu is open

const quickService = () => restoType() === 2;
const text = (v) => (v == null ? "" : String(v));
const installedPrinters = () => {
  const list = storageJson("printerNames", []);
  return Array.isArray(list) ? list.map(text).filter((n) => n !== "") : [];
};
const kotPreset = (key) => kotPresets.find((p) => p.key === key) || null;
const invoicePreset = (key) => invoicePresets.find((p) => p.key === key) || null;


function newProfile(position) {
  return {
    id: 0,
    name: "KOT Printer " + (position + 1),
    printer_name: installedPrinters()[0] || "",
    kot_print_option: 1,
    font_size: "medium",
    preset_key: "epson80",
    copies: 1,
    auto_print: true,
    enabled: true,
    category_scope: "all",
    category_ids: [],
    open: true,
  };
}

// A profile of the backend as the dialog edits it.
function editable(p) {
  const ids = Array.isArray(p.category_ids) ? p.category_ids.map(toInt).filter((n) => n > 0) : [];
  return { ...p, category_ids: ids, open: false };
}

// A profile as SaveKotPrinterProfiles reads it: typed fields, no open flag.
function saved(p) {
  return {
    id: toInt(p.id),
    name: text(p.name),
    printer_name: text(p.printer_name),
    kot_print_option: toInt(p.kot_print_option),
    font_size: text(p.font_size),
    preset_key: text(p.preset_key),
    copies: toInt(p.copies),
    auto_print: p.auto_print === true,
    enabled: p.enabled === true,
    category_scope: text(p.category_scope),
    category_ids: p.category_ids.map(toInt),
    sort_order: toInt(p.sort_order),
  };
}

// ---- Controls drawn from data ----

// A select of printer names, the current one kept even when it is no longer
// installed (a save then keeps it as it was).
function fillPrinterSelect(select, current) {
  const names = installedPrinters();
  if (current && !names.includes(current)) names.push(current);
  select.empty().append($("<option>").val("").text("Select Printer"));
  for (const n of names) select.append($("<option>").val(n).text(n));
  select.val(current || "");
}

function fillPresetSelect(select, presets, current) {
  select.empty();
  for (const p of presets) select.append($("<option>").val(text(p.key)).text(text(p.label)));
  if (presets.some((p) => p.key === current)) select.val(current);
  else select.prop("selectedIndex", 0);
}

// A switch whose label is its title (and the description below it).
function switchControl(id, checked, field, title, description) {
  const label = $("<label>").addClass("custom-control-label").attr("for", id).append(textEl("b", "small", title));
  if (description) label.append(textEl("small", "d-block text-muted", description));
  return $("<div>")
    .addClass("custom-control custom-switch")
    .append($("<input type='checkbox'>").addClass("custom-control-input").attr({ id, "data-field": field }).prop("checked", checked), label);
}

function selectControl(field, options, current) {
  const s = $("<select>").addClass("form-control form-control-sm").attr("data-field", field);
  for (const [value, label] of options) s.append($("<option>").val(String(value)).text(label));
  s.val(String(current));
  return s;
}

// A label above its control, tied to it by an id of its own.
let fieldIds = 0;
const labelled = (label, control) => {
  const id = `kot_profile_field_${++fieldIds}`;
  return [textEl("label", "small font-weight-bold mb-1", label).attr("for", id), control.attr("id", id)];
};

const formRow = (label, control, hint) => {
  const row = $("<div>").addClass("form-group col-md-6 mb-2").append(labelled(label, control));
  if (hint != null) row.append(textEl("small", "form-text text-muted kot-preset-hint", hint));
  return row;
};

// "Font A: 48 cols · Font B: 64 cols · 576 dots raster"
const kotPresetHint = (p) => (p ? `Font A: ${p.cols_a} cols \u00b7 Font B: ${p.cols_b} cols \u00b7 ${p.dots} dots raster` : "");

function profileSubLine(p) {
  const preset = kotPreset(p.preset_key) || {};
  const copies = toInt(p.copies);
  return [
    p.printer_name ? text(p.printer_name) : "No printer selected",
    `${text(preset.paper)} / ${text(preset.cols_a)} col`,
    `${copies} ${copies === 1 ? "copy" : "copies"}`,
  ].join(" \u00b7 ");
}

const profileName = (p, i) => (text(p.name) !== "" ? text(p.name) : "Printer " + (i + 1));

// ---- Category picker ----

function categoryName(id) {
  const c = (categories || []).find((k) => toInt(k.id) === id);
  return c ? text(c.kitchen_cat_name) : "#" + id;
}

// The picker's field, pressed anywhere, opens the menu; its keyboard stops
// are each chip's remove button and the menu's button at its end (a button
// inside a button would hide the chips' from the keyboard).
function fillChips(trigger, p) {
  trigger.empty();
  if (p.category_ids.length === 0) trigger.append(textEl("span", "text-muted kot-cat-placeholder", "Select kitchen categories\u2026"));
  for (const id of p.category_ids) {
    const name = categoryName(id);
    trigger.append(
      $("<span>")
        .addClass("kot-cat-chip")
        .append(
          textEl("span", "", name),
          $("<button type='button'>").addClass("kot-cat-chip-remove").attr({ "data-cat-id": id, title: "Remove", "aria-label": "Remove " + name }).text("\u00d7"),
        ),
    );
  }
  trigger.append(
    $("<button type='button'>")
      .addClass("material-icons icon-btn kot-cat-open ml-auto")
      .attr({ "aria-haspopup": "true", "aria-expanded": String(openMenu === toInt(trigger.attr("data-index"))), "aria-label": "Choose kitchen categories" })
      .text("arrow_drop_down"),
  );
}

function fillMenu(menu, p) {
  menu.empty();
  const list = categories || [];
  if (list.length === 0) {
    menu.append(textEl("span", "dropdown-item-text small text-muted", "No kitchen categories configured yet."));
    return;
  }
  for (const c of list) {
    const id = toInt(c.id);
    const chosen = p.category_ids.includes(id);
    menu.append(
      $("<a href='#'>")
        .addClass("dropdown-item kot-cat-option")
        .toggleClass("chosen", chosen)
        .attr({ "data-cat-id": id, role: "checkbox", "aria-checked": String(chosen) })
        .append(icon(chosen ? "check_box" : "check_box_outline_blank", "kot-cat-tick"), textEl("span", "", c.kitchen_cat_name)),
    );
  }
}

export function closeKotCatMenus() {
  $("body > .kot-cat-menu").remove();
  $("#kot_profile_list .kot-cat-open").attr("aria-expanded", "false");
  openMenu = null;
}

const triggerOf = (i) => $(`#kot_profile_list .kot-cat-trigger[data-index='${i}']`);

// The category menu's keys: Space or Enter ticks an option; Escape and Tab
// go back to the menu's button, and the dialog stays open.
function catMenuKeys(menu, e) {
  menuKeys(e, menu.find(".kot-cat-option"), () => {
    const button = triggerOf(toInt(menu.attr("data-index"))).find(".kot-cat-open");
    closeKotCatMenus();
    button.trigger("focus");
  });
}

// Opens the profile's category menu at the top level of the page, under its
// trigger and as wide (above it when the room below is short and the room
// above is larger), or closes it when it is open. Opened from the keyboard,
// the keyboard goes to its first option.
export function toggleKotCatMenu(index, byKeyboard = false) {
  const i = toInt(index);
  const wasOpen = openMenu === i;
  closeKotCatMenus();
  const p = profiles[i];
  const trigger = triggerOf(i);
  if (wasOpen || !p || !trigger.length) return;
  const menu = $("<div>").addClass("dropdown-menu show kot-cat-menu").attr("data-index", i);
  fillMenu(menu, p);
  // Outside the dialog, whose hold on the keyboard would take it back from
  // the menu: the dialog is not told of a focus inside it.
  menu.on("focusin", (e) => e.stopPropagation()).on("keydown", (e) => catMenuKeys(menu, e));
  $("body").append(menu);
  const r = trigger[0].getBoundingClientRect();
  const below = window.innerHeight - r.bottom - 10;
  const above = r.top - 10;
  const up = below < 220 && above > below;
  const height = Math.max(80, Math.min(220, up ? above : below));
  menu.css({ position: "fixed", left: r.left, width: r.width, minWidth: 0, maxHeight: height, overflowY: "auto", margin: 0 });
  if (up) menu.css({ top: "auto", bottom: window.innerHeight - r.top });
  else menu.css({ top: r.bottom, bottom: "auto" });
  openMenu = i;
  trigger.find(".kot-cat-open").attr("aria-expanded", "true");
  if (byKeyboard) menu.find(".kot-cat-option").first().trigger("focus");
}

export function toggleKotProfileCategoryOption(index, categoryId) {
  const p = profiles[toInt(index)];
  const id = toInt(categoryId);
  if (!p || id <= 0) return;
  p.category_ids = p.category_ids.includes(id) ? p.category_ids.filter((c) => c !== id) : [...p.category_ids, id];
  fillChips(triggerOf(toInt(index)), p);
  const menu = $(`body > .kot-cat-menu[data-index='${toInt(index)}']`);
  if (menu.length) {
    const focused = menu[0].contains(document.activeElement);
    fillMenu(menu, p);
    if (focused) menu.find(`.kot-cat-option[data-cat-id='${id}']`).trigger("focus");
  }
}

// ---- Profile cards ----

function cardBody(p, i) {
  const body = $("<div>").addClass("kot-profile-body form-row px-2 pt-2");
  const printer = $("<select>").addClass("form-control form-control-sm").attr("data-field", "printer_name");
  fillPrinterSelect(printer, text(p.printer_name));
  const preset = $("<select>").addClass("form-control form-control-sm").attr("data-field", "preset_key");
  fillPresetSelect(preset, kotPresets, p.preset_key);
  body.append(
    formRow("Profile Name", $("<input type='text'>").addClass("form-control form-control-sm").attr({ "data-field": "name", maxlength: 60 }).val(text(p.name))),
    // The print server's printers, on either counter (there is no Windows
    // driver here to name).
    formRow("Select Printer", printer),
    formRow("Printer Type", preset, kotPresetHint(kotPreset(p.preset_key))),
    formRow("KOT Layout", selectControl("kot_print_option", [[1, "Kot Print 1"], [2, "Kot Print 2"]], toInt(p.kot_print_option) || 1)),
    formRow("Font Size", selectControl("font_size", [["normal", "Small"], ["medium", "Medium (Default)"], ["large", "Large"]], text(p.font_size) || "medium")),
    formRow("Copies", selectControl("copies", [1, 2, 3, 4, 5].map((n) => [n, String(n)]), toInt(p.copies) || 1)),
  );
  body.append(
    $("<div>")
      .addClass("col-md-6 mb-2 pt-md-3")
      .append(switchControl(`kot_auto_print_${i}`, p.auto_print === true, "auto_print", "Auto Print", "Prints when KOT is submitted")),
  );
  const scope = selectControl("category_scope", [["all", "All Items"], ["categories", "Specific Kitchen Categories"]], p.category_scope === "categories" ? "categories" : "all");
  const scopeRow = $("<div>").addClass("form-group col-12 mb-2").append(labelled("Items this profile prints", scope));
  if (p.category_scope === "categories") {
    const trigger = $("<div>").addClass("form-control form-control-sm kot-cat-trigger mt-1").attr("data-index", i);
    fillChips(trigger, p);
    scopeRow.append($("<div>").addClass("kot-cat-picker").append(trigger));
  }
  body.append(scopeRow);
  body.append(
    $("<div>")
      .addClass("col-12 d-flex justify-content-between pb-2")
      .append(
        $("<button type='button'>").addClass("btn btn-sm btn-outline-secondary kot-test-btn").text("Test Print"),
        $("<button type='button'>").addClass("btn btn-sm btn-outline-danger kot-remove-btn").text("Remove Printer"),
      ),
  );
  return body;
}

function profileCard(p, i) {
  const head = $("<div>")
    .addClass("kot-profile-head d-flex align-items-center px-2 py-2")
    .append(
      $("<div>").addClass("flex-grow-1 kot-profile-title").append(textEl("div", "font-weight-bold kot-profile-name", profileName(p, i)), textEl("small", "text-muted kot-profile-sub", profileSubLine(p))),
      $("<div>").addClass("mr-2 kot-enable-switch").append(switchControl(`kot_enabled_${i}`, p.enabled === true, "enabled", "Enable Printer")),
      $("<button type='button'>")
        .addClass("material-icons icon-btn kot-profile-chevron")
        .attr({ "aria-expanded": String(!!p.open), "aria-label": "Printer settings" })
        .text(p.open ? "expand_less" : "expand_more"),
    );
  const card = $("<div>").addClass("kot-profile-card border rounded mb-2").toggleClass("kot-profile-disabled", p.enabled !== true).toggleClass("open", !!p.open).attr("data-index", i).append(head);
  if (p.open) card.append(cardBody(p, i));
  return card;
}

function renderKotProfiles() {
  closeKotCatMenus();
  const list = $("#kot_profile_list").empty();
  if (profiles.length === 0) {
    list.append(textEl("div", "text-muted small p-2", 'No KOT printers configured yet \u2014 click "Add Printer" to add one.'));
  }
  profiles.forEach((p, i) => list.append(profileCard(p, i)));
  const n = profiles.length;
  const unlimited = limit >= noLimit;
  $("#kot_profile_count").text(unlimited ? `${n} ${n === 1 ? "printer" : "printers"}` : `${n} of ${limit}`);
  const full = !unlimited && n >= limit;
  $("#kot_profile_add_btn").prop("disabled", full);
  $("#kot_profile_limit_note").text(full ? `Maximum ${limit} KOT printers reached.` : "");
}

const numberFields = new Set(["kot_print_option", "copies"]);
const booleanFields = new Set(["auto_print", "enabled"]);
const editableFields = new Set(["name", "printer_name", "preset_key", "font_size", "category_scope", ...numberFields, ...booleanFields]);

export function setKotProfileField(index, field, value) {
  const p = profiles[toInt(index)];
  if (!p || !editableFields.has(field)) return;
  if (numberFields.has(field)) p[field] = toInt(value);
  else if (booleanFields.has(field)) p[field] = value === true || value === "true";
  else p[field] = text(value);
  renderKotProfiles();
}

// A click on a card's head opens it and closes the others, or closes it.
export function toggleKotProfileOpen(index) {
  const i = toInt(index);
  if (!profiles[i]) return;
  const open = !profiles[i].open;
  profiles.forEach((p, j) => (p.open = open && j === i));
  renderKotProfiles();
}

export function addKotPrinterProfile() {
  if (limit < noLimit && profiles.length >= limit) return;
  profiles.forEach((p) => (p.open = false));
  profiles.push(newProfile(profiles.length));
  renderKotProfiles();
}

export function removeKotPrinterProfile(index) {
  const i = toInt(index);
  if (profiles.length <= 1) {
    toast("warning", "At least one KOT printer profile is required");
    return;
  }
  if (!profiles[i]) return;
  profiles.splice(i, 1);
  renderKotProfiles();
}

// ---- Invoice panel ----

export function invPresetChanged() {
  const p = invoicePreset($("#printer1").val());
  $("#invStationeryHint").toggle(!!(p && p.preprinted));
  let hint = "";
  if (p && p.pipeline === "pdf") hint = "A5 sheet \u2014 printed as PDF through the print server (no column calibration needed)";
  else if (p) hint = `Font A: ${p.cols_a} cols \u00b7 ${p.dots} dots raster`;
  $("#invPresetHint").text(hint);
}

export function toggleInvoiceSetupEnabled() {
  const on = $("#invoice_setup_enabled").is(":checked");
  $("#invoice_settings_body").toggle(on);
  $("#invoice_setup_disabled_note").toggle(!on);
}

// The dashboard's own arrangement: on quick service "Auto Print Invoice"
// stands before "Print Captain Name", and the samples show the counter's
// ticket.
function arrangeForDashboard() {
  const qsr = quickService();
  const rows = $("#invoice_settings_body .pm-invoice-rows");
  if (qsr) rows.find(".pm-autoprint-row").insertBefore(rows.find(".pm-captain-row"));
  else rows.find(".pm-autoprint-row").insertAfter(rows.find(".pm-captain-row"));
  $(".pm-qsr").toggle(qsr);
  $(".pm-dine").toggle(!qsr);
}

// The form from the cached settings and the installed printers; the profile
// cards from the dialog's list.
export function loadPrinterSettingsForm() {
  const s = storageJson("restoPrinterSettings", {}) || {};
  arrangeForDashboard();
  fillPrinterSelect($("#installedPrinterName2"), text(s.invoice_printer));
  fillPresetSelect($("#printer1"), invoicePresets, s.inv_preset_key);
  invPresetChanged();
  const copies = Math.min(5, Math.max(1, toInt(s.invoice_copies) || 1));
  $("#invoice_copy2").val(String(copies));
  $("#print_status").prop("checked", s.print_invoice_enabled === true);
  $("#logo_on_invoice").prop("checked", s.logo_on_invoice !== false);
  $("#qr_timing").val(text(s.qr_timing) || "both");
  $("#print_captain_name").prop("checked", s.print_captain_name !== false);
  $("#invoice_setup_enabled").prop("checked", s.invoice_setup_enabled === true);
  $("#invoice_logo_row").toggle(storageGet("printerHasLogo") === "1");
  $("#invoice_qr_row").toggle(storageGet("printerHasQr") === "1");
  toggleInvoiceSetupEnabled();
  renderKotProfiles();
}

// ---- Opening ----

const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));

export async function openPrinterSettingModel() {
  showLoading();
  let loaded;
  try {
    const [settings, profileList, kitchen] = await Promise.all([
      settle(GetPrinterSettings()),
      settle(GetKotPrinterProfiles()),
      categories === null ? settle(GetKitchenCategories()) : Promise.resolve(null),
    ]);
    const ok = (a) => a === null || succeeded(a.value);
    if (ok(settings)) {
      const d = settings.value.data || {};
      storageSet("restoPrinterSettings", JSON.stringify(d.printer_settings || {}));
      storageSet("printerHasLogo", d.has_logo === true ? "1" : "0");
      storageSet("printerHasQr", d.has_qr === true ? "1" : "0");
      invoicePresets = Array.isArray(d.invoice_presets) ? d.invoice_presets : [];
    }
    if (ok(profileList)) {
      const d = profileList.value.data || {};
      limit = toInt(d.max_profiles) || 3;
      kotPresets = Array.isArray(d.kot_presets) ? d.kot_presets : [];
      profiles = (Array.isArray(d.profiles) ? d.profiles : []).map(editable);
      if (profiles.length === 0) profiles = [newProfile(0)];
    }
    if (kitchen && ok(kitchen)) {
      const d = kitchen.value.data || {};
      categories = Array.isArray(d.categories) ? d.categories : [];
    }
    loaded = ok(settings) && ok(profileList) && ok(kitchen);
    if (loaded) loadPrinterSettingsForm();
    else {
      for (const a of [settings, profileList, kitchen]) if (a && !ok(a)) console.log("Print Management:", a.error ? a.error.message : messageOf(a.value));
      toast("error", "Failed to load printer settings");
    }
  } finally {
    hideLoading();
  }
  if (loaded) showDialog("#printer_box_dialog");
}

// ---- Test prints and the printer list ----

// A print call under the please-wait dialog, its message in a toast; a call
// without an answer only goes to the console (under the wrapper's name,
// which is its method's).
async function printing(method, args) {
  showLoading();
  const r = await callApp(method, args, { log: method.name + " failed:" });
  if (r !== undefined) toast(succeeded(r) ? "success" : "error", messageOf(r));
  hideLoading();
}

export function testPrintInvoicePrinter() {
  const printer = text($("#installedPrinterName2").val());
  if (!printer) {
    toast("warning", "Select an invoice printer first");
    return undefined;
  }
  return printing(TestPrintInvoice, [printer, text($("#printer1").val())]);
}

export function testPrintKotProfile(index) {
  const p = profiles[toInt(index)];
  if (!p) return undefined;
  if (!p.printer_name) {
    toast("warning", "Select a printer for this profile first");
    return undefined;
  }
  return printing(TestPrintKotProfile, [text(p.printer_name), text(p.preset_key)]);
}

export async function refreshInstalledPrinters() {
  const r = await callApp(GetInstalledPrinters, [], { log: "GetInstalledPrinters failed:" });
  if (r === undefined) return;
  if (!succeeded(r)) {
    toast("error", messageOf(r, "Failed to refresh printer list"));
    return;
  }
  const names = r.data && Array.isArray(r.data.printers) ? r.data.printers : [];
  storageSet("printerNames", JSON.stringify(names));
  loadPrinterSettingsForm();
  toast("success", "Printer list refreshed");
}

// ---- Saving ----

function invoiceSettings() {
  return {
    invoice_setup_enabled: $("#invoice_setup_enabled").is(":checked"),
    invoice_printer: text($("#installedPrinterName2").val()),
    inv_preset_key: text($("#printer1").val()),
    invoice_copies: toInt($("#invoice_copy2").val()) || 1,
    print_invoice_enabled: $("#print_status").is(":checked"),
    logo_on_invoice: $("#logo_on_invoice").is(":checked"),
    qr_timing: text($("#qr_timing").val()),
    print_captain_name: $("#print_captain_name").is(":checked"),
  };
}

// The order screen's buttons say whether they print.
function setPrintLabels(settings, kotAutoPrint) {
  const printsInvoice = settings.invoice_setup_enabled === true && settings.print_invoice_enabled === true;
  $(".create_invoice_cls").text(printsInvoice ? "Generate & Print Invoice" : "Generate Invoice");
  if (!quickService()) $("#update_inv_btn").text(printsInvoice ? "Update & Print Invoice" : "Update Invoice");
  $(".check_save_kot").text(kotAutoPrint ? "Save & Print" : "Save");
}

// The order action that waited for printer settings, run once: only the
// actions that detour here, with a whole-number argument; anything else is
// dropped.
function replayPendingPrintAction() {
  const pending = printSetup.pendingPrintAction;
  printSetup.pendingPrintAction = null;
  if (pending == null || pending === "") return;
  const parts = String(pending).split("|");
  if (parts.length !== 2 || !printDetourActions.includes(parts[0]) || !/^\d+$/.test(parts[1])) {
    console.log("Pending print action dropped:", String(pending));
    return;
  }
  callEntry(parts[0], Number(parts[1]));
}

export async function savePrinterSettings() {
  if (profiles.length === 0) {
    toast("warning", "Add at least one KOT printer profile");
    return;
  }
  const settings = invoiceSettings();
  if (settings.invoice_setup_enabled && !settings.invoice_printer) {
    toast("warning", "Select an invoice printer");
    return;
  }
  if (settings.invoice_setup_enabled && !settings.inv_preset_key) {
    toast("warning", "Select a printer type");
    return;
  }
  showLoading();
  let answers;
  try {
    answers = await Promise.all([settle(SavePrinterSettings(settings)), settle(SaveKotPrinterProfiles(profiles.map(saved)))]);
  } finally {
    hideLoading();
  }
  const [s, k] = answers;
  if (s.error) {
    console.log("SavePrinterSettings failed:", s.error.message);
    return;
  }
  // The settings' answer decides, unless the profiles were not saved.
  let failure = succeeded(s.value) ? null : messageOf(s.value);
  if (failure === null && k.error) {
    console.log("SaveKotPrinterProfiles failed:", k.error.message);
    return;
  }
  if (failure === null && !succeeded(k.value)) failure = messageOf(k.value);
  if (failure !== null) {
    toast("error", failure);
    return;
  }
  const stored = (s.value.data && s.value.data.printer_settings) || {};
  storageSet("restoPrinterSettings", JSON.stringify(stored));
  setPrintLabels(stored, !!(k.value.data && k.value.data.kot_auto_print_enabled === true));
  hideDialog("#printer_box_dialog");
  toast("success", messageOf(s.value));
  replayPendingPrintAction();
}

// ---- KOT print menu of the order screen ----

export async function printKotDirect(kotId, profileId) {
  return printing(PrintKot, [toInt(kotId), toInt(profileId)]);
}

function kotMenuEntry(label, onClick) {
  return $("<a href='#'>")
    .addClass("dropdown-item")
    .text(label)
    .on("click", (e) => {
      e.preventDefault();
      onClick();
    });
}

export async function loadKotPrintDropdown(kotId) {
  const id = toInt(kotId);
  const menu = $("#kotPrintMenu" + id);
  menu.empty().append(textEl("span", "dropdown-item-text small", "Loading\u2026"));
  const r = await callApp(GetKotPrinterProfiles, [], {
    log: "GetKotPrinterProfiles failed:",
    onFail: () => menu.empty().append(textEl("span", "dropdown-item-text small text-danger", "Failed to load printers")),
  });
  if (r === undefined) return;
  const list = succeeded(r) && r.data && Array.isArray(r.data.profiles) ? r.data.profiles : [];
  const enabled = list.filter((p) => p.enabled === true);
  menu.empty();
  if (enabled.length === 1) {
    $("#kotPrintDd" + id).dropdown("hide");
    printKotDirect(id, toInt(enabled[0].id));
    return;
  }
  if (enabled.length === 0) {
    menu.append(kotMenuEntry("No enabled printers \u2014 open Print Management", () => openPrinterSettingModel()));
    return;
  }
  menu.append(kotMenuEntry(`All Printers (${enabled.length})`, () => printKotDirect(id, 0)), $("<div>").addClass("dropdown-divider"));
  for (const p of enabled) menu.append(kotMenuEntry(text(p.name), () => printKotDirect(id, toInt(p.id))));
}

// ---- Preview dialogs ----

function switchTab(dialog, tab) {
  const d = $(dialog);
  d.find(".pv-tab").each(function () {
    $(this).toggleClass("active", String($(this).attr("data-tab")) === String(tab));
  });
  d.find(".pv-pane").each(function () {
    $(this).toggle(String($(this).attr("data-tab")) === String(tab));
  });
}

export function switchKotPreview(tab) {
  switchTab("#view_kot_option", toInt(tab) === 2 ? 2 : 1);
}

const invoiceTabs = new Set(["thermal", "a5plain", "a5pre"]);

export function switchInvPreview(tab) {
  switchTab("#view_invoice_preview", invoiceTabs.has(tab) ? tab : "thermal");
}

export function toggleKotLegend() {
  $("#kot_legend_box").toggle();
}

function openKotPreview() {
  arrangeForDashboard();
  switchKotPreview(1);
  showDialog("#view_kot_option");
}

// Opens on the tab of the chosen invoice printer type.
function openInvoicePreview() {
  const key = text($("#printer1").val());
  switchInvPreview(key === "a5plain" || key === "a5pre" ? key : "thermal");
  showDialog("#view_invoice_preview");
}

// ---- Handlers, bound once ----

const indexOf = (el) => toInt($(el).closest(".kot-profile-card").attr("data-index"));

function bindOnce() {
  onClick(".pm-refresh-btn", () => refreshInstalledPrinters());
  onClick("#kot_profile_add_btn", () => addKotPrinterProfile());
  $(document).on("change", "#invoice_setup_enabled", () => toggleInvoiceSetupEnabled());
  $(document).on("change", "#printer1", () => invPresetChanged());
  onClick(".pm-test-inv-btn", () => testPrintInvoicePrinter());
  onClick(".pm-save-btn", () => savePrinterSettings());
  onClick(".pm-preview-kot", () => openKotPreview());
  onClick(".pm-preview-inv", () => openInvoicePreview());
  onClick(".kot-pv-tab", (el) => switchKotPreview($(el).attr("data-tab")));
  onClick(".inv-pv-tab", (el) => switchInvPreview($(el).attr("data-tab")));
  onClick(".kot-legend-btn", () => toggleKotLegend());
  $(document).on("hidden.bs.modal", "#view_kot_option", () => $("#kot_legend_box").hide());
  $(document).on("hide.bs.modal", "#printer_box_dialog", () => closeKotCatMenus());

  const list = $("#kot_profile_list");
  list.on("click", ".kot-profile-head", function (e) {
    // The head's switch and controls do their own work; its chevron is the
    // head's own button.
    if ($(e.target).closest("input, select, button:not(.kot-profile-chevron), label, a, .custom-control").length) return;
    toggleKotProfileOpen(indexOf(this));
  });
  list.on("change", "[data-field]:not([data-field='name'])", function () {
    const value = this.type === "checkbox" ? this.checked : $(this).val();
    setKotProfileField(indexOf(this), $(this).attr("data-field"), value);
  });
  // The name is written as it is typed and shows in the head at once; the
  // field keeps its focus (no redraw under the cashier's fingers).
  list.on("input", "[data-field='name']", function () {
    const i = indexOf(this);
    if (!profiles[i]) return;
    profiles[i].name = text($(this).val());
    $(this).closest(".kot-profile-card").find(".kot-profile-name").text(profileName(profiles[i], i));
  });
  list.on("click", ".kot-test-btn", function () {
    testPrintKotProfile(indexOf(this));
  });
  list.on("click", ".kot-remove-btn", function () {
    removeKotPrinterProfile(indexOf(this));
  });
  list.on("click", ".kot-cat-chip-remove", function (e) {
    e.stopPropagation();
    const field = $(this).closest(".kot-cat-trigger");
    const at = field.find(".kot-cat-chip-remove").index(this);
    toggleKotProfileCategoryOption(indexOf(this), $(this).attr("data-cat-id"));
    // The button went with its chip: the keyboard goes on to the next
    // chip's, or to the menu's button.
    const next = field.find(".kot-cat-chip-remove").eq(at);
    (next.length ? next : field.find(".kot-cat-open")).trigger("focus");
  });
  list.on("click", ".kot-cat-trigger", function (e) {
    toggleKotCatMenu($(this).attr("data-index"), e.detail === 0);
  });
  $(document).on("click", "body > .kot-cat-menu .kot-cat-option", function (e) {
    e.preventDefault();
    toggleKotProfileCategoryOption($(this).closest(".kot-cat-menu").attr("data-index"), $(this).attr("data-cat-id"));
  });
  // Any click outside a picker and any scroll (but the menu's own) close
  // the menus. A choice redraws its menu before the click gets here: a
  // target no longer in the page was inside it.
  $(document).on("click", (e) => {
    if (openMenu !== null && e.target.isConnected && !$(e.target).closest(".kot-cat-trigger, .kot-cat-menu").length) closeKotCatMenus();
  });
  window.addEventListener(
    "scroll",
    (e) => {
      if (openMenu !== null && !(e.target instanceof Element && e.target.closest(".kot-cat-menu"))) closeKotCatMenus();
    },
    true,
  );
}

await mountPartial("printers_dialogs");
// The two KOT samples share their ticket head; both A5 samples show the
// same invoice, the pre-printed one without the header on its paper.
$(".kot-pv-pane[data-tab='2'] .ts-head").replaceWith($(".kot-pv-pane[data-tab='1'] .ts-head").clone());
$(".inv-pv-pane[data-tab='a5pre'] .a5-body").replaceWith($(".inv-pv-pane[data-tab='a5plain'] .a5-body").clone());
bindOnce();
registerEntries({
  openPrinterSettingModel,
  loadPrinterSettingsForm,
  refreshInstalledPrinters,
  toggleInvoiceSetupEnabled,
  invPresetChanged,
  testPrintInvoicePrinter,
  addKotPrinterProfile,
  removeKotPrinterProfile,
  setKotProfileField,
  toggleKotProfileOpen,
  toggleKotCatMenu,
  toggleKotProfileCategoryOption,
  testPrintKotProfile,
  savePrinterSettings,
  loadKotPrintDropdown,
  printKotDirect,
  switchKotPreview,
  switchInvPreview,
  toggleKotLegend,
});
