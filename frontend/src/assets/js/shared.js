// The wrappers of the App methods: one line each, so that no screen knows
// which host runs it. Each answers a Promise of the method's answer.
/* global QorvelBridge */
import { callEntry, hasEntry } from "./screens.js";

export const UpdateAppMode = (...a) => QorvelBridge.call("UpdateAppMode", a);
export const GetAppMode = (...a) => QorvelBridge.call("GetAppMode", a);
export const GetPOSInitData = (...a) => QorvelBridge.call("GetPOSInitData", a);
export const GetTables = (...a) => QorvelBridge.call("GetTables", a);
export const GetSections = (...a) => QorvelBridge.call("GetSections", a);
export const GetKDSSettings = (...a) => QorvelBridge.call("GetKDSSettings", a);
export const PrintInvoice = (...a) => QorvelBridge.call("PrintInvoice", a);
export const ShareInvoice = (...a) => QorvelBridge.call("ShareInvoice", a);
export const ShareInvoiceNative = (...a) => QorvelBridge.call("ShareInvoiceNative", a);
export const SubmitKot = (...a) => QorvelBridge.call("SubmitKot", a);
export const EditKot = (...a) => QorvelBridge.call("EditKot", a);
export const DeleteKot = (...a) => QorvelBridge.call("DeleteKot", a);
export const MoveKot = (...a) => QorvelBridge.call("MoveKot", a);
export const MoveTable = (...a) => QorvelBridge.call("MoveTable", a);
export const GenerateInvoice = (...a) => QorvelBridge.call("GenerateInvoice", a);
export const SubmitInvoice = (...a) => QorvelBridge.call("SubmitInvoice", a);
export const UpdateInvoice = (...a) => QorvelBridge.call("UpdateInvoice", a);
export const UpdateInvoiceRcpt = (...a) => QorvelBridge.call("UpdateInvoiceRcpt", a);
export const ReassignInvoiceTable = (...a) => QorvelBridge.call("ReassignInvoiceTable", a);
export const GetDashReports = (...a) => QorvelBridge.call("GetDashReports", a);
export const GetInvoiceByTableId = (...a) => QorvelBridge.call("GetInvoiceByTableId", a);
export const GetInvoiceByInvId = (...a) => QorvelBridge.call("GetInvoiceByInvId", a);
export const GetInvoiceList = (...a) => QorvelBridge.call("GetInvoiceList", a);
export const FreeTable = (...a) => QorvelBridge.call("FreeTable", a);
export const HealStaleTable = (...a) => QorvelBridge.call("HealStaleTable", a);
export const ReserverdTable = (...a) => QorvelBridge.call("ReserverdTable", a);
export const ChangeRunningTable = (...a) => QorvelBridge.call("ChangeRunningTable", a);
export const ClosedTable = (...a) => QorvelBridge.call("ClosedTable", a);
export const UpdateCustomerDetailsOnly = (...a) => QorvelBridge.call("UpdateCustomerDetailsOnly", a);
export const QorvelLogin = (...a) => QorvelBridge.call("QorvelLogin", a);
export const GetAppVersionInfo = (...a) => QorvelBridge.call("GetAppVersionInfo", a);
export const CheckUpdateVersion = (...a) => QorvelBridge.call("CheckUpdateVersion", a);
export const RetrySocket = (...a) => QorvelBridge.call("RetrySocket", a);
export const LastSyncDecline = (...a) => QorvelBridge.call("LastSyncDecline", a);
export const LastSyncRestore = (...a) => QorvelBridge.call("LastSyncRestore", a);
export const CheckLogout = (...a) => QorvelBridge.call("CheckLogout", a);
export const QorvelLogout = (...a) => QorvelBridge.call("QorvelLogout", a);
export const SyncInvoices = (...a) => QorvelBridge.call("SyncInvoices", a);
export const CheckPendingInvoices = (...a) => QorvelBridge.call("CheckPendingInvoices", a);
export const GetFailedSyncInvoices = (...a) => QorvelBridge.call("GetFailedSyncInvoices", a);
export const RetrySyncInvoice = (...a) => QorvelBridge.call("RetrySyncInvoice", a);
export const GetSyncReport = (...a) => QorvelBridge.call("GetSyncReport", a);
export const RemoveSyncQueueInvoice = (...a) => QorvelBridge.call("RemoveSyncQueueInvoice", a);
export const GetSyncStatusDetail = (...a) => QorvelBridge.call("GetSyncStatusDetail", a);
export const SendSupportTicket = (...a) => QorvelBridge.call("SendSupportTicket", a);
export const GetDataSyncCenterStatus = (...a) => QorvelBridge.call("GetDataSyncCenterStatus", a);
export const SyncMasterData = (...a) => QorvelBridge.call("SyncMasterData", a);
export const PrintKot = (...a) => QorvelBridge.call("PrintKot", a);
export const GetKotPrinterProfiles = (...a) => QorvelBridge.call("GetKotPrinterProfiles", a);
export const SaveKotPrinterProfiles = (...a) => QorvelBridge.call("SaveKotPrinterProfiles", a);
export const GetKitchenCategories = (...a) => QorvelBridge.call("GetKitchenCategories", a);
export const TestPrintTicket = (...a) => QorvelBridge.call("TestPrintTicket", a);
export const TestPrintInvoice = (...a) => QorvelBridge.call("TestPrintInvoice", a);
export const TestPrintKotProfile = (...a) => QorvelBridge.call("TestPrintKotProfile", a);
export const PrintPendingBill = (...a) => QorvelBridge.call("PrintPendingBill", a);
export const GetPrinterSettings = (...a) => QorvelBridge.call("GetPrinterSettings", a);
export const GetInstalledPrinters = (...a) => QorvelBridge.call("GetInstalledPrinters", a);
export const SavePrinterSettings = (...a) => QorvelBridge.call("SavePrinterSettings", a);
export const CheckDayEnd = (...a) => QorvelBridge.call("CheckDayEnd", a);
export const UpdateOMSDate = (...a) => QorvelBridge.call("UpdateOMSDate", a);
export const QorvelWebLoginURL = (...a) => QorvelBridge.call("QorvelWebLoginURL", a);
export const GetUPIQRCode = (...a) => QorvelBridge.call("GetUPIQRCode", a);
export const SyncCaptain = (...a) => QorvelBridge.call("SyncCaptain", a);
export const GetCaptainList = (...a) => QorvelBridge.call("GetCaptainList", a);
export const GetCaptainDetails = (...a) => QorvelBridge.call("GetCaptainDetails", a);
export const DisconnectCaptain = (...a) => QorvelBridge.call("DisconnectCaptain", a);
export const SaveKDSSettings = (...a) => QorvelBridge.call("SaveKDSSettings", a);
export const PendingKitchenKotItems = (...a) => QorvelBridge.call("PendingKitchenKotItems", a);
export const UpdateDeliveryItemStatus = (...a) => QorvelBridge.call("UpdateDeliveryItemStatus", a);
export const NotifyCustomerOrder = (...a) => QorvelBridge.call("NotifyCustomerOrder", a);
export const UpdateCustOrderMinAgo = (...a) => QorvelBridge.call("UpdateCustOrderMinAgo", a);
export const GetCustomerOrder = (...a) => QorvelBridge.call("GetCustomerOrder", a);

// ---- What every screen uses ---------------------------------------------------
// Page-wide state, storage, the please-wait dialog, toasts, the dialog and
// screen-context stacks, the display helpers, the input filters, the app
// mode and the pages' own calls to the back office. The router, the
// page-event handlers and the start are the shell's (shell.js), above every
// screen; screens reach one another through screens.js.
//
// Every text that comes from outside (the back office, the store, companion
// apps) is set as text, never as markup: the page holds the token and the
// whole App.
/* global $, Swal, dayjs */

// ---- Page-wide state ----

window.ApiBasePath = null;
window.ApiToken = null;
window.pageName = null;
window.config = { appModeStatus: 1 };
window.restoName = "";
window.MaxDiscAmt = 0;
window.MinBillAmt = 0;
window.uiStateStack = [];
window.UI_CONTEXT = {
  REPORT_SCREEN: "report-screen",
  POS_ORDER_SCREEN: "pos-order-screen",
  BOOTSTRAP_MODAL: "bootstrap-modal",
  ADD_KOT_SCREEN: "add-kot-screen",
  EDIT_KOT_SCREEN: "edit-kot-screen",
};

// The stored comma-separated ids as numbers ("12,15" -> [12, 15]).
export function parseIdList(text) {
  if (!text) return [];
  return String(text)
    .split(",")
    .map((s) => s.trim())
    .filter((s) => /^-?\d+$/.test(s))
    .map(Number);
}

window.PreOrderLST = localStorage.getItem("PreOrderLST") || 0;
window.IgnorePreOrderIds = parseIdList(localStorage.getItem("IgnorePreOrderIds"));

// The one storage key kept for the window's session only.
const sessionKeys = new Set(["ApiToken"]);

export function storageSet(key, value) {
  (sessionKeys.has(key) ? sessionStorage : localStorage).setItem(key, value == null ? "" : String(value));
}

export function storageGet(key) {
  return (sessionKeys.has(key) ? sessionStorage : localStorage).getItem(key);
}

// A stored JSON text, or `fallback` when absent or unreadable.
export function storageJson(key, fallback = null) {
  try {
    const v = JSON.parse(storageGet(key));
    return v == null ? fallback : v;
  } catch {
    return fallback;
  }
}

export function clearPageStorage() {
  localStorage.clear();
  sessionStorage.clear();
}

export function restoType() {
  const t = parseInt(localStorage.getItem("resto_type"), 10);
  return Number.isFinite(t) && t !== 0 ? t : 1;
}

// ---- Printer-setup detour ----

// The printer settings were saved once in Print Management.
export function printerSettingsSaved() {
  const p = storageJson("restoPrinterSettings", {});
  return !!(p && p.saved_settings);
}

// The page actions that may wait for printer settings, each a screen entry
// that Print Management runs again with its argument once they are saved.
// An action detours only when it is listed here, so that none is kept
// that would not be replayed.
export const printDetourActions = Object.freeze(["submitKot", "updateKot", "createInvoice", "submitInvoice", "printInvoice"]);

// An action that would print while printer settings were never saved:
// remember it for Print Management to replay, and open Print Management.
export function detourToPrinterSetup(action, arg) {
  if (!printDetourActions.includes(action)) throw new Error(`${action} cannot wait for printer settings`);
  window.pendingPrintAction = `${action}|${parseInt(arg, 10) || 0}`;
  callEntry("openPrinterSettingModel");
}

// ---- Leaving an order with unsaved lines ----

let leavingOnPurpose = false;

// The page goes elsewhere on purpose (a logout, the program's shutdown, a
// leave the cashier confirmed): nothing asks before it.
export function leaveWithoutAsking() {
  leavingOnPurpose = true;
}

// A route opened afresh: from here on a leave asks again.
export function askBeforeLeaving() {
  leavingOnPurpose = false;
}

// Whether leaving the page or its route now drops lines the cashier entered
// on the order screen and the store does not hold yet.
export function leavingDropsLines() {
  return !leavingOnPurpose && hasEntry("hasUnsavedLines") && callEntry("hasUnsavedLines") === true;
}

// Asks whether to leave the order with its unsaved lines; resolves true to
// leave.
export async function confirmLeavingOrder() {
  const r = await Swal.fire({
    icon: "warning",
    titleText: "Leave this order?",
    text: "The lines not saved yet will be lost.",
    showCancelButton: true,
    confirmButtonText: "Leave",
    cancelButtonText: "Stay",
    focusCancel: true,
  });
  return r.isConfirmed === true;
}

// ---- Please-wait dialog ----

export function showLoading() {
  const d = $("#pleaseWaitDialog");
  d.modal("hide");
  d.modal("show");
  setTimeout(() => d.modal("hide"), 100000);
}

export function hideLoading() {
  const d = $("#pleaseWaitDialog");
  d.modal("hide");
  setTimeout(() => d.modal("hide"), 500);
}

// ---- Toasts ----

// Top right, below the header (whose icons stay in sight) and above every
// dialog, however many are stacked (style.css, .qd-toast).
const toastPreset = () =>
  Swal.mixin({ toast: true, position: "top-end", showConfirmButton: false, showCloseButton: true, timer: 3000, customClass: { container: "qd-toast" } });

// The alert library reads `title` as markup: a toast always shows its
// title as text.
export const Toast = {
  fire(options) {
    const o = { ...options };
    if ("title" in o) {
      o.titleText = o.title == null ? "" : String(o.title);
      delete o.title;
    }
    delete o.html;
    return toastPreset().fire(o);
  },
};
window.Toast = Toast;

export function toast(icon, text) {
  return Toast.fire({ icon, title: text });
}

// An alert of the alert library with its message as text. It has no title,
// which names a dialog of the library: its message names it instead.
export const alertText = (icon, text) =>
  Swal.fire({ icon, text: text == null ? "" : String(text), didRender: (popup) => popup.setAttribute("aria-labelledby", "swal2-html-container") });

// The alert of a page call that failed outright (no answer at all).
export const networkErrorAlert = (e) => alertText("error", "Network or internal error: " + ((e && e.message) || "Unknown error"));

// ---- Dialog stacking ----

const openDialogs = [];

// The dialog opened last is drawn above the others, wherever the page holds
// its markup (all dialogs share one layer otherwise, and the later markup
// covers the earlier).
function restack() {
  openDialogs.forEach((d, i) => $(d).toggleClass("modal-blur", i !== openDialogs.length - 1).css("z-index", 1050 + i));
  if (openDialogs.length === 0) $(".modal-blur").removeClass("modal-blur");
}

// As a dialog (or the please-wait dialog) starts to close, the one it
// leaves on top takes the keyboard again: Escape closes it and Tab stays in
// it (the library hands neither back to a dialog below). After the
// library's own steps of the closing, which release the keyboard.
function refocusDialogBelow(closing) {
  setTimeout(() => {
    if (dialogOpen(closing)) return; // its closing was called off
    const top = openDialogs.filter((d) => d !== closing).pop();
    const modal = top && $(top).data("bs.modal");
    if (!modal || !modal._isShown) return;
    modal._enforceFocus();
    if (!top.contains(document.activeElement)) top.focus();
  });
}

function dropLeftoverBackdrops() {
  if (openDialogs.length === 0 && !$("#pleaseWaitDialog").hasClass("show")) {
    $(".modal-backdrop").remove();
    $("body").removeClass("modal-open").css("padding-right", "");
  }
}

export function installDialogStacking() {
  $(document).on("show.bs.modal", ".modal", function (e) {
    if (e.target !== this || this.id === "pleaseWaitDialog") return;
    if (!openDialogs.includes(this)) openDialogs.push(this);
    restack();
    pushUIState(window.UI_CONTEXT.BOOTSTRAP_MODAL, {});
  });
  $(document).on("hidden.bs.modal", ".modal", function (e) {
    if (e.target !== this) return;
    if (this.id !== "pleaseWaitDialog") {
      const i = openDialogs.indexOf(this);
      if (i >= 0) openDialogs.splice(i, 1);
      $(this).css("z-index", "");
      restack();
      if (topUIState() === window.UI_CONTEXT.BOOTSTRAP_MODAL) window.uiStateStack.pop();
    }
    dropLeftoverBackdrops();
  });
  $(document).on("click", ".modal-backdrop", () => dropLeftoverBackdrops());
  $(document).on("hide.bs.modal", ".modal", function (e) {
    if (e.target !== this) return;
    $(this).data("qd-hiding", true);
    refocusDialogBelow(this);
  });
  $(document).on("hidden.bs.modal", ".modal", function (e) {
    if (e.target === this) $(this).removeData("qd-hiding");
  });
}

// Opens a dialog (Bootstrap's `modal` options), also one that is still
// closing: the library ignores a show during the closing fade, and a show
// before its backdrop is gone loses the backdrop and never ends, so the
// dialog opens once it has closed and every handler of the close has run.
export function showDialog(selector, options = "show") {
  const d = $(selector);
  if (d.data("qd-hiding")) d.one("hidden.bs.modal", () => setTimeout(() => d.modal(options)));
  else d.modal(options);
}

// Whether a dialog is shown or on its way in (its opening fade has begun),
// and not on its way out.
export function dialogOpen(selector) {
  const modal = $(selector).data("bs.modal");
  return !!(modal && modal._isShown);
}

// Closes a dialog, also one still opening: the library ignores a hide
// during the opening fade, so such a dialog closes once it has opened.
export function hideDialog(selector) {
  const d = $(selector);
  const modal = d.data("bs.modal");
  if (modal && modal._isShown && modal._isTransitioning) d.one("shown.bs.modal", () => d.modal("hide"));
  else d.modal("hide");
}

// ---- Screen-context stack ----

function topUIState() {
  const s = window.uiStateStack;
  return s.length ? s[s.length - 1].name : null;
}

export function pushUIState(name, options = {}) {
  const entry = {
    name,
    onEscape: options.onEscape || null,
    keys: options.keys || {},
    onShow: options.onShow || null,
    onHide: options.onHide || null,
  };
  window.uiStateStack.push(entry);
  if (entry.onShow) entry.onShow();
}

export function popUIState() {
  const s = window.uiStateStack;
  if (!s.length) {
    alertText(undefined, "No more screens to go back to. Exiting app (demo).");
    return;
  }
  const top = s.pop();
  if (top.onEscape) top.onEscape();
  if (top.onHide) top.onHide();
  const now = s[s.length - 1];
  if (now && now.onShow) now.onShow();
}

export function ClearAllUIStates() {
  window.uiStateStack.length = 0;
}

export function CurrentUIStateClear(name) {
  if (!window.uiStateStack.length) return;
  if (!name || topUIState() === name) window.uiStateStack.pop();
}

export function ShowPOSOrderScreen() {
  $(".left-pos-container, .sales-inv-container").hide();
  $(".pos-order-container").show();
  if (topUIState() === window.UI_CONTEXT.POS_ORDER_SCREEN) return;
  ClearAllUIStates();
  pushUIState(window.UI_CONTEXT.POS_ORDER_SCREEN, { onEscape: () => callEntry("back_home_screen") });
}

export function ShowInvoiceReportScreen() {
  if (topUIState() === window.UI_CONTEXT.REPORT_SCREEN) return;
  window.uiStateStack.pop();
  pushUIState(window.UI_CONTEXT.REPORT_SCREEN, { onEscape: () => callEntry("hideReportScreen") });
}

export function ShowAddKotScreen() {
  if (topUIState() === window.UI_CONTEXT.ADD_KOT_SCREEN) return;
  pushUIState(window.UI_CONTEXT.ADD_KOT_SCREEN, { onEscape: () => callEntry("cancel_main_kot") });
}

export function ShowEditKotScreen() {
  if (topUIState() === window.UI_CONTEXT.EDIT_KOT_SCREEN) return;
  pushUIState(window.UI_CONTEXT.EDIT_KOT_SCREEN, { onEscape: () => $(".clk-kot-cancel:visible").first().trigger("click") });
}

// The key combination of a key press: the modifiers held, then the key in
// capitals, joined by "+" ("Ctrl+S", "Alt+Shift+P", "F2").
export function keyCombination(e) {
  const parts = [];
  if (e.altKey) parts.push("Alt");
  if (e.ctrlKey) parts.push("Ctrl");
  if (e.metaKey) parts.push("Meta");
  if (e.shiftKey) parts.push("Shift");
  let key = e.key || "";
  if (/^F([1-9]|1[0-2])$/.test(key)) key = key.toUpperCase();
  else if (key.length === 1) key = key.toUpperCase();
  if (!["Alt", "Control", "Meta", "Shift"].includes(key)) parts.push(key);
  return parts.join("+");
}

export function installKeyboard() {
  $(document).on("keydown", (e) => {
    if ($(e.target).closest(".modal").length || openDialogs.length) return;
    const s = window.uiStateStack;
    if (!s.length) return;
    if (e.key === "Escape") {
      popUIState();
      return;
    }
    const action = s[s.length - 1].keys[keyCombination(e)];
    if (typeof action === "function") {
      e.preventDefault();
      action(e);
    }
  });
}

// ---- Display helpers ----

const two = (n) => String(n).padStart(2, "0");
const asDate = (t) => (t instanceof Date ? t : new Date(t === undefined ? Date.now() : t));

// The restaurant keeps India time (Asia/Kolkata: UTC+05:30, without daylight
// saving), and so does every date and time the pages show, whatever zone the
// computer is set to. The parts of a time on India's clock: a wall-clock text
// as the store and the back office write them ("2025-03-07 18:05:09",
// "2025-03-07T18:05", a bare date "2025-03-07") as it reads; an instant (a
// Date, a number, a text with a zone; now when none is given) moved to
// India's clock.
const indiaOffsetMs = 330 * 60000;
const wallClockText = /^(\d{4})-(\d\d)-(\d\d)(?:[ T](\d\d):(\d\d)(?::(\d\d)(?:\.\d+)?)?)?$/;

function indiaClock(t) {
  const m = typeof t === "string" ? t.trim().match(wallClockText) : null;
  if (m) return { year: +m[1], month: +m[2], day: +m[3], hours: +(m[4] || 0), minutes: +(m[5] || 0), seconds: +(m[6] || 0) };
  const at = new Date(asDate(t).getTime() + indiaOffsetMs);
  return { year: at.getUTCFullYear(), month: at.getUTCMonth() + 1, day: at.getUTCDate(), hours: at.getUTCHours(), minutes: at.getUTCMinutes(), seconds: at.getUTCSeconds() };
}

const twelveHours = (c) => two(c.hours % 12 || 12);
const meridiem = (c) => (c.hours < 12 ? "AM" : "PM");

export function getCurrentDateYYYYMMDD() {
  const c = indiaClock();
  return `${c.year}-${two(c.month)}-${two(c.day)}`;
}

export function get_time(t) {
  const c = indiaClock(t);
  return `${twelveHours(c)}:${two(c.minutes)} ${meridiem(c)}`;
}

export function get_current_time(t) {
  const c = indiaClock(t);
  return `${twelveHours(c)}:${two(c.minutes)}:${two(c.seconds)} ${meridiem(c)}`;
}

// The instant of a time for an elapsed-time rule. Order times come from the
// store as India Standard Time wall clock ("2025-03-07 18:05:09"), whatever
// the computer's zone: read as such, they age alike on every computer. The
// display helpers above show that wall clock as it is.
const storedWallClock = /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/;
const asInstant = (t) =>
  typeof t === "string" && storedWallClock.test(t) ? new Date(t.replace(" ", "T") + "+05:30") : asDate(t);

export function mnt_diff(a, b) {
  return Math.floor(Math.abs(asInstant(a) - asInstant(b)) / 60000);
}

export function date_formate_invoice(t, sep = "-") {
  const c = indiaClock(t);
  return [two(c.day), two(c.month), String(c.year).padStart(4, "0")].join(sep);
}

export function setDateLimits(id, min) {
  const el = document.getElementById(id);
  if (!el) {
    console.log("Element with ID '" + id + "' not found.");
    return;
  }
  el.min = min;
  el.max = getCurrentDateYYYYMMDD();
  el.value = min;
}

export function calculateTimeSinceAgo(now, t) {
  const then = asInstant(t);
  const at = asInstant(now);
  if (Number.isNaN(then.getTime()) || Number.isNaN(at.getTime())) return "some time ago";
  const ms = at - then;
  const minutes = Math.floor(ms / 60000);
  const hours = Math.floor(ms / 3600000);
  const days = Math.floor(ms / 86400000);
  if (days > 7) {
    const opts = { month: "short", day: "numeric" };
    if (days > 365) opts.year = "numeric";
    return then.toLocaleDateString("en-US", { ...opts, timeZone: "Asia/Kolkata" });
  }
  if (days > 1) return days + " days";
  if (days === 1) return "yesterday";
  if (hours > 1) return hours + " hours";
  if (hours === 1) return "1 hour";
  if (minutes > 1) return minutes + " min";
  if (minutes === 1) return "1 min";
  return "just now";
}

function minutesSince(t) {
  return Math.floor((Date.now() - asInstant(t)) / 60000);
}

export function calculateTimeSince(t) {
  const m = minutesSince(t);
  if (m >= 120) {
    const h = Math.floor(m / 60);
    return h + " hours";
  }
  return m + (m > 1 ? " mins" : " min");
}

export function calculateTimeSinceMH(t) {
  const m = minutesSince(t);
  return m >= 120 ? Math.floor(m / 60) + "h" : m + "m";
}

export function calculateTimeMinute(t) {
  return String(minutesSince(t));
}

// A stored order time (India Standard Time wall clock) is read as such, like
// the elapsed-time helpers above.
export function formatTimeAgo(t) {
  return dayjs(asInstant(t)).fromNow();
}

// A time text of the store's sync records as an instant: a text without a
// zone is UTC (a blank between date and time reads as "T"). Null when it
// is empty or cannot be read.
export function readUtcTime(text) {
  const t = String(text == null ? "" : text).trim();
  if (!t) return null;
  const iso = t.replace(" ", "T");
  const at = Date.parse(/[zZ]$|[+-]\d\d:?\d\d$/.test(iso) ? iso : iso + "Z");
  return Number.isNaN(at) ? null : new Date(at);
}

// How long ago such a time was: "just now", "5m ago", "2h ago", "3d ago"
// (whole units, rounded down); null when the time cannot be read.
export function utcAge(text, now = Date.now()) {
  const at = readUtcTime(text);
  if (!at) return null;
  const minutes = Math.floor((now - at) / 60000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return minutes + "m ago";
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return hours + "h ago";
  return Math.floor(hours / 24) + "d ago";
}

const orderTypeChips = {
  1: ["dine_in_status", "restaurant"],
  2: ["takeaway_status", "takeout_dining"],
  3: ["rooms_status", "hotel"],
  4: ["delivery_status", "delivery_dining"],
};

// A chip element (not markup) with the order type's icon and the label.
export function getTableSvgColorHtml(orderType, label) {
  const chip = orderTypeChips[Number(orderType)];
  if (!chip) return $();
  return $("<span>")
    .addClass(chip[0])
    .append($("<span>").addClass("material-icons").text(chip[1]), $("<span>").text(label == null ? "" : String(label)));
}

// The icon of a section's or table's tab type, for the searchable selects.
export const sectionIcons = { 1: "table_restaurant", 2: "takeout_dining", 3: "bed", 4: "delivery_dining" };

// The shared option format of the searchable selects: the option's icon by
// its `data-tab-type` and its text, built as elements (the name is text).
export function optionFormat(state) {
  if (!state.id) return state.text;
  const type = Number($(state.element).attr("data-tab-type"));
  return $("<span>").append($("<span>").addClass("material-icons align-middle mr-1 small").text(sectionIcons[type] || ""), $("<span>").text(state.text));
}

// Opens a web address in the system browser: http and https only, anything
// else is not passed on.
export function gotoWeb(url) {
  const text = String(url == null ? "" : url).trim();
  if (!/^https?:\/\//i.test(text)) {
    console.log("Not a web address; not opened");
    return Promise.resolve(false);
  }
  return QorvelBridge.openURL(text);
}

export function closeApp() {
  return QorvelBridge.quit();
}

// A KOT's instance text "invoice_table_number" (as the store numbers KOTs:
// invoice id, table id, the KOT's number on the invoice) as numbers; 0 for
// a part that is missing or not a whole number.
export function kotInstanceParts(text) {
  const [invoiceId, tableId, number] = String(text == null ? "" : text)
    .split("_")
    .map((p) => (/^\d+$/.test(p.trim()) ? Number(p.trim()) : 0));
  return { invoiceId: invoiceId || 0, tableId: tableId || 0, number: number || 0 };
}

// Puts a markup file of the page set (views/partials/NAME.html) at the end
// of the page's body, in a holder whose id is NAME with dashes for
// underscores. Answers the holder. The markup is the page set's own, never
// outside text.
export async function mountPartial(name) {
  const res = await fetch(`views/partials/${name}.html`, { cache: "no-store" });
  if (!res.ok) throw new Error(`Failed to load view: partials/${name}.html status: ${res.status}`);
  const holder = document.createElement("div");
  holder.id = name.replace(/_/g, "-");
  holder.innerHTML = await res.text();
  document.body.appendChild(holder);
  return holder;
}

// ---- Input filters ----

// Digit fields and number fields: what the cashier types, pastes or drops
// goes in only when the field then still holds a number that fits it;
// anything else is refused with a word and the field keeps what it held,
// never a part of the entry. Spaces inside a pasted or dropped number are
// dropped ("98450 12345" is a mobile number).
const numberFields = [
  { selector: ".only-numeric", form: /^\d*$/, refused: "Only digits can be entered here.", unit: "digits" },
  { selector: ".decimal-validation", form: /^\d*\.?\d*$/, refused: "Only a number can be entered here.", unit: "characters" },
];

const heldValues = new WeakMap(); // field -> the last value it took

// The filter of a text field the event is for; none for a number input,
// which has its own caret rules and takes numbers only.
function numberFieldOf(e) {
  const field = e.target;
  if (!(field instanceof HTMLInputElement) || field.selectionStart == null) return null;
  return numberFields.find((f) => field.matches(f.selector)) || null;
}

const fitsIn = (field, f, value) => f.form.test(value) && value.length <= (field.maxLength > 0 ? field.maxLength : Infinity);

// Says why `value` does not fit the field.
function refuseEntry(field, f, value) {
  toast("warning", f.form.test(value) ? `This field takes at most ${field.maxLength} ${f.unit}.` : f.refused);
}

function filterInsertion(e) {
  const f = numberFieldOf(e);
  if (!f) return;
  const field = e.target;
  heldValues.set(field, field.value);
  if (!String(e.inputType || "").startsWith("insert")) return;
  const data = e.data != null ? e.data : e.dataTransfer ? e.dataTransfer.getData("text/plain") : null;
  if (data == null) return; // judged once it is in the field
  const clean = e.inputType === "insertText" ? data : data.replace(/\s+/g, "");
  const at = field.selectionStart;
  const next = field.value.slice(0, at) + clean + field.value.slice(field.selectionEnd);
  if (fitsIn(field, f, next)) {
    if (clean === data) return;
    e.preventDefault();
    field.value = next;
    field.setSelectionRange(at + clean.length, at + clean.length);
    field.dispatchEvent(new Event("input", { bubbles: true }));
    return;
  }
  e.preventDefault();
  refuseEntry(field, f, next);
}

// What reached the field another way is judged before any screen sees it.
function checkEntered(e) {
  const f = numberFieldOf(e);
  if (!f) return;
  const field = e.target;
  if (fitsIn(field, f, field.value)) {
    heldValues.set(field, field.value);
    return;
  }
  e.stopImmediatePropagation();
  refuseEntry(field, f, field.value);
  field.value = heldValues.has(field) ? heldValues.get(field) : "";
}

export function installInputFilters() {
  // On the document, before the event reaches the field: the screens'
  // own handlers only ever see a value that fits.
  document.addEventListener("focusin", (e) => numberFieldOf(e) && heldValues.set(e.target, e.target.value), true);
  document.addEventListener("beforeinput", filterInsertion, true);
  document.addEventListener("input", checkEntered, true);
  $(document).on("keypress", ".only-character", function (e) {
    if (!/^[A-Za-z ]$/.test(e.key)) {
      e.preventDefault();
      return;
    }
    const field = this;
    setTimeout(() => {
      const v = field.value;
      if (v) field.value = v.charAt(0).toUpperCase() + v.slice(1);
    });
  });
}

// ---- The pages' own calls to the back office ----

let bearerInstalled = false;

// The bearer header goes only to requests for the back office's API
// address, never to any other.
export function installBearerHeader() {
  if (bearerInstalled) return;
  bearerInstalled = true;
  $.ajaxPrefilter((options, _original, xhr) => {
    const base = window.ApiBasePath;
    if (base && window.ApiToken && String(options.url).startsWith(base)) {
      xhr.setRequestHeader("Authorization", "Bearer " + window.ApiToken);
    }
  });
}

// The header's start, first step: the session values from storage (they
// outlive a reload of the page) and the bearer header for the back office's
// calls.
export function readSessionFromStorage() {
  window.ApiBasePath = storageGet("ApiBasePath");
  window.ApiToken = storageGet("ApiToken");
  window.restoName = storageGet("resto_name") || "";
  installBearerHeader();
}

// ---- The app mode ----

// The page's copy of the backend's mode (0 online, 1 offline with the
// internet back, 2 offline) is always the backend's last answer or push:
// `setAppMode` takes it from an answer's `app_mode`, and `readAppMode` asks
// GetAppMode. The header repaints its icon after either.
export function setAppMode(mode) {
  const m = Number(mode);
  if (!Number.isInteger(m)) return window.config.appModeStatus;
  window.config.appModeStatus = m;
  return m;
}

// GetAppMode; on success the page takes its `app_mode`. Answers the data of
// the answer, or null when the call failed (the mode then stays).
export async function readAppMode() {
  try {
    const r = await GetAppMode();
    if (!r || !r.success || !r.data) return null;
    setAppMode(r.data.app_mode);
    return r.data;
  } catch (e) {
    console.log("GetAppMode failed:", e && e.message);
    return null;
  }
}

export const cloudSucceeded = (reply) => reply != null && (reply.status === 1 || reply.status === "1");

// POSTs form fields to ApiBasePath + endpoint and resolves with the JSON
// answer. Lists and records travel as one JSON text each. Only while the app
// is online (mode 0); otherwise the screens use App.
export function cloudPost(endpoint, fields = {}) {
  if (window.config.appModeStatus !== 0) return Promise.reject(new Error("the back office is reached only online"));
  if (!window.ApiBasePath) return Promise.reject(new Error("no back office address"));
  const data = {};
  for (const [k, v] of Object.entries(fields)) data[k] = v !== null && typeof v === "object" ? JSON.stringify(v) : v;
  return new Promise((resolve, reject) => {
    $.ajax({ url: window.ApiBasePath + endpoint, method: "POST", data, dataType: "json" })
      .done(resolve)
      .fail((xhr, status, err) => {
        // The HTTP status and the answer travel with the error for the
        // screens that tell failures apart by them.
        const e = new Error(`${endpoint}: ${status}${err ? " " + err : ""}`);
        e.status = xhr.status;
        e.reply = xhr.responseJSON;
        reject(e);
      });
  });
}

// ---- "Setup Incomplete" ----

const requiredSetup = [
  ["cmpt-tables", "sections", "Tables", " - add at least one table"],
  ["cmpt-menu", "menus", "Menu Items", " - add at least one item"],
  ["cmpt-rcpt", "receiptChannels", "Receipt Accounts", " - add at least one account"],
  ["cmpt-inv-tmp", "invoiceTemplates", "Invoice Templates", " - add at least one template"],
];

const hasElement = (v) => Array.isArray(v) && v.length > 0;

// The dashboards' check of their start data: when a required list is
// empty, the four lines (ticked when present) and the dialog. Answers
// whether it opened.
export function checkRequiredSetup(data) {
  const d = data || {};
  if (requiredSetup.every(([, key]) => hasElement(d[key]))) return false;
  const list = $("#requiredItems").empty();
  for (const [cls, key, label, hint] of requiredSetup) {
    const present = hasElement(d[key]);
    list.append(
      $("<li>")
        .addClass(cls)
        .append(
          $("<span>")
            .addClass("material-icons align-middle mr-1")
            .toggleClass("cmpt-ok", present)
            .text(present ? "check_box" : "check_box_outline_blank"),
          $("<b>").text(label),
          $("<span>").text(hint),
        ),
    );
  }
  $("#incompleteSetupAlert").modal("show");
  return true;
}
