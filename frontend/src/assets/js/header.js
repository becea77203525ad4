// The header bar of every signed-in screen: the restaurant and the user,
// the connectivity icon with its dialogs and the reactions to the network
// events, the invoice sync badge, the web back-office link, the payment QR
// code, the data sync centre, the logout, the LAN server's retry, and the
// profile menu that opens the back-office dialogs through the table of
// screen entry points. The mode
// shown is always the backend's last answer or push. Names and texts from
// the store and the back office are set as text.
import {
  callApp,
  CheckPendingInvoices,
  GetDataSyncCenterStatus,
  GetPOSInitData,
  GetUPIQRCode,
  gotoWeb,
  gotoWebPage,
  QorvelLogout,
  QorvelWebLoginURL,
  RetrySocket,
  succeeded,
  SyncMasterData,
  UpdateAppMode,
} from "./app_methods.js";
import { readAppMode, readSessionFromStorage, setAppMode } from "./cloud.js";
import { alertText, hideDialog, hideLoading, mountPartial, showDialog, showLoading, toast } from "./dialogs.js";
import { utcAge } from "./formats.js";
import { leaveWithoutAsking } from "./leaving.js";
import { clearPageStorage, storageGet, storageSet } from "./storage.js";
import { onClick } from "./clicks.js";
import { callEntry, hasEntry, registerEntries } from "./screens.js";
import { session, shell } from "./page_state.js";

const modeOf = () => session.appModeStatus;

// ---- Connectivity icon ----

const modeClasses = ["wifi_on", "wifi_off", "wifi_gone"];
const classOfMode = (mode) => (mode === 1 ? "wifi_off" : mode === 2 ? "wifi_gone" : "wifi_on");
// What the icon shows, for a screen reader.
const nameOfMode = (mode) => "Connectivity: " + (mode === 1 ? "offline mode" : mode === 2 ? "no internet" : "online");

export function updateNetStatusUI(mode) {
  const m = Number(mode);
  $(".nav-wifi").removeClass(modeClasses.join(" ")).addClass(classOfMode(m)).attr("aria-label", nameOfMode(m));
  // The day's figures come from the back office online, from the store
  // otherwise.
  if (shell.pageName === "dashboard" && hasEntry("fetchDashReports")) callEntry("fetchDashReports");
  $("body").toggleClass("off-mode", m !== 0);
}

// UpdateAppMode with `target`: on success `done(answer)`, then the page
// takes the answer's mode and repaints; a refusal (the backend refuses a
// mode the internet does not allow) or a failed call is an alert.
const modeNotUpdated = "Error updating app mode. Please try again.";
async function updateAppMode(target, done) {
  showLoading();
  try {
    const r = await callApp(UpdateAppMode, [target], { alert: modeNotUpdated });
    if (r === undefined) return;
    if (!(succeeded(r) && r.data)) {
      alertText("error", modeNotUpdated);
      return;
    }
    done(r);
    setAppMode(r.data.app_mode);
    updateNetStatusUI(modeOf());
  } finally {
    hideLoading();
  }
}

// The mode switch with a toast: the way back online.
export function switchAppMode(target) {
  const t = Number(target);
  return updateAppMode(t, () => toast("success", "Switched to " + (t === 0 ? "Online" : "Offline") + " mode."));
}

// "Go Offline": mode 1 without a toast, a line in the program's log.
export function setOfflineMode() {
  hideDialog("#offlineModeAlert");
  return updateAppMode(1, (r) => QorvelBridge.log("UpdateAppMode Wifi off time: " + JSON.stringify(r)));
}

function openStaticDialog(id) {
  showDialog(id, { backdrop: "static", keyboard: false, show: true });
}

// Invoices billed offline and not yet uploaded, by CheckPendingInvoices' answer.
const somethingToSync = (d) => Number((d && d.pending_invoices) || 0) !== 0 || Number((d && d.pending_sync_invoices) || 0) > 0;

// The offline icon: back online, or first the upload of the invoices the
// counter billed meanwhile.
async function offerOnline() {
  const r = await callApp(CheckPendingInvoices, [], { alert: true });
  if (r === undefined) return;
  if (!succeeded(r) || r.error !== undefined) {
    toast("error", "Pending Sync Invoice Failed: " + ((r && r.message) || ""));
    return;
  }
  if (somethingToSync(r.data)) openStaticDialog("#internet_available_alert");
  else switchAppMode(0);
}

function onConnectivityClick() {
  const m = modeOf();
  if (m === 1) offerOnline();
  else if (m !== 2) openStaticDialog("#offlineModeAlert");
}

// ---- Network events ----

// The header follows the network events from its first start on (a signed-in
// route); the login view that a logout reloads into does not.
let started = false;

async function onNetRestored() {
  if (!started) return;
  const d = await readAppMode();
  if (!d) return;
  updateNetStatusUI(modeOf());
  if (d.show_internet_on_alert !== true) return;
  // The question is whether to upload what was billed offline: with nothing
  // to upload it is not asked (the offline icon still leads back online).
  // Unknown counts ask, as a doubt must not leave invoices unsent.
  const r = await callApp(CheckPendingInvoices, [], { log: "CheckPendingInvoices failed:" });
  if (succeeded(r) && !somethingToSync(r.data)) return;
  openStaticDialog("#internet_available_alert");
}

async function onNetLost() {
  if (!started) return;
  const d = await readAppMode();
  if (!d) return;
  if (d.show_internet_gone_alert === true) showDialog("#internet_gone_alert");
  updateNetStatusUI(modeOf());
}

function onNetStatus(payload) {
  if (!started) return;
  const m = payload && payload.app_mode;
  if (m == null || Number(m) === modeOf()) return;
  setAppMode(m);
  updateNetStatusUI(modeOf());
}

// ---- Invoice sync badge ----

export async function updateInvoiceSyncBadge() {
  const r = await callApp(CheckPendingInvoices, [], { log: "CheckPendingInvoices failed:" });
  if (!succeeded(r)) return;
  const n = Number((r.data && r.data.pending_sync_invoices) || 0);
  $("#invoice-sync-btn").attr("aria-label", `Sync queue: ${n} pending`);
  const badge = $("#invoiceSyncCount");
  if (n > 99) badge.text("99+").show();
  else if (n >= 1) badge.text(String(n)).show();
  else badge.text("").hide();
}

// ---- Web back office ----

// The one-time link logs the user in: it goes to the browser and nowhere
// else (not into the console, not into storage).
export async function openWebLogin() {
  showLoading();
  const r = await callApp(QorvelWebLoginURL, [], { onFail: () => gotoWebPage("/login?error=NOTFUNDGENURL") });
  if (succeeded(r) && r.data && r.data.redirect_url) gotoWeb(String(r.data.redirect_url));
  hideLoading();
}

// ---- Logout ----

export async function logoutBtn() {
  const r = await callApp(QorvelLogout, [], { toast: "An error occurred during logout!" });
  if (r === undefined) return;
  if (succeeded(r)) {
    // Signed out already: the page goes to the login without asking.
    leaveWithoutAsking();
    localStorage.removeItem("authToken");
    clearPageStorage();
    window.location.hash = "#login";
    window.location.reload();
  } else {
    toast("error", (r && r.message) || "Logout failed!");
  }
}

// ---- Payment QR code ----

async function loadUPIQRCode() {
  const none = () => {
    $(".upi-qrc-btn").hide();
    $("#upiQrcImg").removeAttr("src");
    $("#qrCodeErrorMessage").show();
  };
  const r = await callApp(GetUPIQRCode, [], { onFail: none });
  if (r === undefined) return;
  const uri = succeeded(r) && r.data ? String(r.data.upi_qrc_url || "").trim() : "";
  // Only an image of our own store: a data URI of an image.
  if (!/^data:image\//i.test(uri)) return none();
  $("#upiQrcImg").attr("src", uri);
  $("#qrCodeErrorMessage").hide();
  $(".upi-qrc-btn").show();
}

export function openUPIQRCode() {
  showDialog("#UPIQRCModal");
}

// ---- Data sync centre ----

const syncOptions = [
  ["tables_sections", "#dataSyncTablesChk"],
  ["menu", "#dataSyncMenuChk"],
  ["promo", "#dataSyncPromoChk"],
  ["users", "#dataSyncUsersChk"],
  ["rcpt_channels", "#dataSyncRcptChk"],
];
let tablesSynced = false;

function syncNowBusy(busy) {
  $("#dataSyncNowBtn").prop("disabled", busy);
  $("#dataSyncNowBtn .sync-now-icon").toggleClass("spinning", busy);
}

function serverPill(online, text) {
  $("#data_sync_center_modal .server-pill").toggleClass("online", online).toggleClass("offline", !online);
  $("#data_sync_center_modal .server-status-text").text(text);
}

export async function openDataSyncCenterModal() {
  const dialog = $("#data_sync_center_modal");
  dialog.find(".sync-options-view, .sync-options-footer").show();
  dialog.find(".sync-results-view, .sync-results-footer").hide();
  $("#dataSyncSummary").empty();
  syncNowBusy(false);
  serverPill(true, "Checking server status\u2026");
  dialog.find(".last-sync").text("Never synced");
  showDialog(dialog);
  const r = await callApp(GetDataSyncCenterStatus, [], { log: "GetDataSyncCenterStatus failed:" });
  if (!succeeded(r) || !r.data) return;
  if (r.data.is_online === true) serverPill(true, "Server Status: Connected (Online)");
  else {
    serverPill(false, "Server Status: Offline");
    $("#dataSyncNowBtn").prop("disabled", true);
  }
  const times = r.data.last_synced || {};
  for (const [key] of syncOptions) {
    const age = utcAge(times[key]);
    dialog.find(`.last-sync[data-sync-key='${key}']`).text(age ? "Last synced " + age : "Never synced");
  }
}

const count = (data, key) => {
  const n = Number(data && data[key]);
  return Number.isFinite(n) ? n : 0;
};

// A count with its noun: "1 section", "3 sections".
const counted = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// One line of the update summary: label, detail, total and status.
const summaryRows = {
  tables_sections: (d) => [
    "Dining Sections & Tables",
    `${counted(count(d, "sections"), "section", "sections")} \u00b7 ${counted(count(d, "tables"), "table", "tables")}`,
    count(d, "tables"),
  ],
  menu: (d) => [
    "Menu Categories & Items",
    [
      counted(count(d, "categories"), "category", "categories"),
      counted(count(d, "items"), "item", "items"),
      counted(count(d, "price_templates"), "price template", "price templates"),
    ].join(" \u00b7 "),
    count(d, "items"),
  ],
  promo: (d) => ["Promo Codes", "Discount codes and offers", count(d, "promos")],
  users: (d) => ["Users", "Staff and captain accounts", count(d, "users_total")],
  rcpt_channels: (d) => ["Receipt Channels", "Payment channels", count(d, "rcpt_channels_total")],
};

function statusOf(key, result) {
  if (key === "tables_sections" && result.skipped === true) return ["Skipped", "badge-warning", "skipped"];
  if (result.synced === true) return ["Up to date", "badge-success", "synced"];
  return ["Failed", "badge-danger", "failed"];
}

function summaryRow(key, result, data) {
  const [label, detail, total] = summaryRows[key](data);
  const [status, badgeClass, state] = statusOf(key, result);
  const row = $("<div>").addClass(`sync-summary-row d-flex align-items-start border-bottom py-2 sync-${state}`).attr("data-sync-key", key);
  const text = $("<div>").addClass("flex-grow-1").append($("<b>").text(label), $("<small>").addClass("d-block text-muted").text(detail));
  if (result.reason != null && String(result.reason) !== "") {
    text.append($("<small>").addClass("d-block sync-reason").toggleClass("text-danger", state === "failed").text(String(result.reason)));
  }
  row.append(text, $("<span>").addClass("sync-total mr-2").text(total + " Total"), $("<span>").addClass("badge " + badgeClass).text(status));
  return row;
}

// The start data after a menu or promotions sync: the screens read menus,
// price templates and promo codes from storage.
async function refreshStartData(menu, promo) {
  const r = await callApp(GetPOSInitData, [], { log: "GetPOSInitData after a sync failed:" });
  if (!succeeded(r) || !r.data) return;
  if (menu) {
    storageSet("menus", JSON.stringify(r.data.menus == null ? [] : r.data.menus));
    storageSet("priceTemplates", JSON.stringify(r.data.priceTemplates || []));
  }
  if (promo) storageSet("promoCodes", JSON.stringify(r.data.promoCodes == null ? [] : r.data.promoCodes));
}

export async function runDataSync() {
  const ticks = syncOptions.map(([, box]) => $(box).is(":checked"));
  if (!ticks.some(Boolean)) {
    toast("error", "Select at least one category to sync.");
    return;
  }
  syncNowBusy(true);
  const r = await callApp(SyncMasterData, ticks, { toast: (message) => message || "Sync failed" });
  syncNowBusy(false);
  if (r === undefined) return;
  if (!succeeded(r)) {
    toast("error", (r && r.message) || "Sync failed");
    return;
  }
  const data = r.data || {};
  const summary = $("#dataSyncSummary").empty();
  const synced = {};
  syncOptions.forEach(([key], i) => {
    if (!ticks[i]) return;
    const result = data[key] && typeof data[key] === "object" ? data[key] : {};
    synced[key] = result.synced === true;
    summary.append(summaryRow(key, result, data));
  });
  const dialog = $("#data_sync_center_modal");
  dialog.find(".sync-options-view, .sync-options-footer").hide();
  dialog.find(".sync-results-view, .sync-results-footer").show();
  if (synced.tables_sections) tablesSynced = true;
  if (synced.users && hasEntry("renderCaptainList")) callEntry("renderCaptainList");
  if (synced.menu || synced.promo) refreshStartData(synced.menu, synced.promo);
}

// ---- The LAN server ----

// Starts the LAN server again; its outcome arrives as the page events
// "SKT200" (started) or "E041" (the port is still taken).
export async function retrySocket() {
  hideDialog("#socketErrorAlert");
  showLoading();
  const r = await callApp(RetrySocket, [], { log: "RetrySocket failed:" });
  if (r !== undefined) console.log("RetrySocket:", r);
  hideLoading();
}

// ---- Start ----

// The header's start, each time the dashboard or the captain page opens.
export function init() {
  started = true;
  readSessionFromStorage();
  $("#resto-name").text(session.restoName == null ? "" : String(session.restoName));
  $(".user_name").text(storageGet("user_name") || "");
  readAppMode().then((d) => {
    if (d) updateNetStatusUI(modeOf());
  });
  updateInvoiceSyncBadge();
  loadUPIQRCode();
}

// Handlers bound once, on the document, so that a start run again binds
// nothing twice.
function bindOnce() {
  onClick(".nav-wifi", onConnectivityClick);
  onClick(".go-offline-btn", () => setOfflineMode());
  onClick(".sync-offline-invoices-btn", () => callEntry("syncInvoice"));
  onClick(".nav-web, .go-qorvel-plus", () => openWebLogin());
  onClick("#invoice-sync-btn", () => callEntry("openInvoiceSyncModal"));
  onClick("#cust-odr-mdl", () => callEntry("openCustomerOrders"));
  onClick(".upi-qrc-btn", () => openUPIQRCode());
  onClick(".kds-settings-btn", () => callEntry("openKDSSettingsModel"));
  onClick(".printer-settings-btn", () => callEntry("openPrinterSettingModel"));
  onClick(".data-sync-center-btn", () => openDataSyncCenterModal());
  onClick(".about-app-btn", () => callEntry("openAboutModal"));
  onClick(".day-end-btn", () => callEntry("checkDayEnd"));
  onClick("#logoutBtn", () => callEntry("openLogoutConfirm"));
  onClick("#dataSyncNowBtn", () => runDataSync());
  onClick(".retry-socket-btn", () => retrySocket());
  $(document).on("hidden.bs.modal", "#data_sync_center_modal", () => {
    if (!tablesSynced) return;
    tablesSynced = false;
    window.location.reload();
  });
  QorvelBridge.on("netRestored", onNetRestored);
  QorvelBridge.on("netLost", onNetLost);
  QorvelBridge.on("netStatus", onNetStatus);
}

await mountPartial("header_dialogs");
bindOnce();
registerEntries({
  initHeader: init,
  updateNetStatusUI,
  switchAppMode,
  setOfflineMode,
  logoutBtn,
  openWebLogin,
  openDataSyncCenterModal,
  runDataSync,
  openUPIQRCode,
  updateInvoiceSyncBadge,
  retrySocket,
});
