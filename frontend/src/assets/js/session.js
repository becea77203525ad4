// The dialogs at the start and the end of a session: the logout
// confirmation (what is still open decides what it warns of), "Last Synced
// Miss" (the orders an earlier session left in the store, restored by
// uploading or declined by discarding them), the start-up version check with
// the update dialog and the invalid-version alert, and About with its own
// update check. Texts from the back office and the store are set as text.
import { callApp, CheckLogout, CheckUpdateVersion, closeApp, GetAppVersionInfo, gotoWeb, LastSyncDecline, LastSyncRestore, messageOf, succeeded } from "./app_methods.js";
import { confirmStep, hideDialog, hideLoading, mountPartial, showDialog, toast } from "./dialogs.js";
import { icon } from "./formats.js";
import { onClick } from "./clicks.js";
import { callEntry, registerEntries } from "./screens.js";
import { textEl } from "./billing_common.js";
import { session } from "./page_state.js";

const text = (v) => (v == null ? "" : String(v));
const count = (v) => Number(v) || 0;

// ---- Logout confirmation ----

// The block the counts and the mode call for: open work first, then
// invoices waiting for upload, then the warning of working offline.
function logoutBlock(d, mode) {
  if (count(d.pending_invoices) !== 0 || count(d.pending_tables) !== 0) return "running-lo-msg";
  if (count(d.pending_sync_invoices) > 0) return "sync-lo-msg";
  if (mode === 2) return "offline-lo-msg";
  return "normal-lo-msg";
}

export async function openLogoutConfirm() {
  const r = await callApp(CheckLogout, [], { alert: true });
  if (r === undefined) return;
  if (!succeeded(r) || r.error !== undefined) {
    toast("error", "Logout Failed: " + messageOf(r));
    return;
  }
  const d = r.data || {};
  const dialog = $("#logoutConfirmModal");
  dialog.find(".lo-msg").hide();
  dialog.find(".runing_tables").text(String(count(d.pending_tables)));
  dialog.find(".pen_collection_inv").text(String(count(d.pending_invoices)));
  dialog.find("." + logoutBlock(d, session.appModeStatus)).show();
  showDialog(dialog);
}

function confirmLogout() {
  hideDialog("#logoutConfirmModal");
  callEntry("logoutBtn");
}

// ---- Last Synced Miss ----

// What the earlier session left, as the login's answer counted it: the
// question shows it, and Decline says what it discards.
const earlierSession = { tables: 0, invoices: 0 };

// The question, when the login's answer counts orders of an earlier
// session: restore (upload) or decline (discard) them.
function askAboutEarlierSession(tables, invoices) {
  earlierSession.tables = count(tables);
  earlierSession.invoices = count(invoices);
  $(".pen-inv-num").text(String(earlierSession.invoices));
  $(".pen-order-num").text(String(earlierSession.tables));
  showDialog("#pendingInvoicesAlertModal", { backdrop: "static", keyboard: false });
}

// One answer to the question at a time: the buttons wait for the call.
async function answerLastSync(method, failure, done) {
  const buttons = $("#decline-last-sync, #restore-last-sync");
  if (buttons.prop("disabled")) return;
  buttons.prop("disabled", true);
  try {
    const r = await callApp(method, [], { alert: true });
    if (r === undefined) return;
    if (succeeded(r)) {
      done(r);
      hideDialog("#pendingInvoicesAlertModal");
      window.location.hash = "#dashboard";
    } else {
      toast("error", failure + messageOf(r));
    }
  } finally {
    buttons.prop("disabled", false);
  }
}

const counted = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// What Decline throws away.
function declineLoss() {
  const { tables, invoices } = earlierSession;
  const lost = [];
  if (tables > 0) lost.push(counted(tables, "running order", "running orders"));
  if (invoices > 0) lost.push(counted(invoices, "bill awaiting collection", "bills awaiting collection"));
  return lost.length ? lost.join(" and ") : "the orders of the earlier session";
}

// Decline discards for good: it asks first.
async function declineLastSync() {
  if ($("#decline-last-sync").prop("disabled")) return;
  const sure = await confirmStep({
    title: "Discard the earlier orders?",
    text: `Decline discards ${declineLoss()} left on this counter. This cannot be undone.`,
    confirm: "Discard",
  });
  if (!sure) return;
  await answerLastSync(LastSyncDecline, "Last Sync Decline Failed: ", () => {});
}

// The upload's outcome text is a warning whatever it says: invoices it
// could not upload stay in the sync queue.
function restoreLastSync() {
  return answerLastSync(LastSyncRestore, "Last Sync Restore Failed: ", (r) => {
    const message = messageOf(r);
    if (message) toast("warning", "Some invoices need attention: " + message + " \u2014 check Pending Sync Report.");
  });
}

// ---- Application update ----

// "Later" and the close cross for an optional update; only the second
// "Update Now" for a forced one.
function setUpdateButtons(force) {
  const optional = force === 0;
  $("#updateAppModal .later-update, #updateApp").toggle(optional);
  $("#closeAppUpdate").toggle(!optional);
}

// The version line and one item per change the back office listed.
function fillChangelog(data) {
  const list = $("<ul>").addClass("changelog");
  if (Array.isArray(data.version_msg)) for (const m of data.version_msg) list.append(textEl("li", "", m));
  const line = $("<div>")
    .addClass("changelog-version font-weight-bold mb-1")
    .append(icon("settings", "align-middle mr-1"), textEl("span", "", "Version: " + text(data.version_code)));
  $("#updateAppModal .changelog-box").empty().append(line, list);
}

function openUpdateDialog(data) {
  setUpdateButtons(Number(data.force) || 0);
  $("#updateAppUrl").val(text(data.download_link));
  fillChangelog(data);
  showDialog("#updateAppModal");
}

function openInvalidVersionAlert(data) {
  $("#invalidAppAlert .invalid-msg").text(text(data.version_msg));
  showDialog("#invalidAppAlert");
  console.log("Invalid App Version detected.");
}

// The start-up check: a version the back office announced, or declared
// invalid, since this program started.
export async function checkAppVersionPrompt() {
  const r = await callApp(CheckUpdateVersion, [], { log: "Check Version API error:" });
  hideLoading();
  if (!succeeded(r) || !r.data) return;
  if ((Number(r.data.force) || 0) === 9) openInvalidVersionAlert(r.data);
  else openUpdateDialog(r.data);
}

// ---- About ----

export async function openAboutModal() {
  const v = await callApp(GetAppVersionInfo, [], { onFail: () => $("#about_app_version").text("Error") });
  if (v !== undefined) {
    const info = v || {};
    $("#about_app_version").text(text(info.version) || "Unknown");
    $("#about_app_buildtime").text("Build: " + (text(info.build_time) || "Unknown"));
  }
  $("#update_check_status").empty();
  showDialog("#aboutAppModal");
}

function updateStatus(cls, iconName, line) {
  const status = $("#update_check_status").empty().attr("class", "small mt-2 " + cls);
  if (iconName) status.append(icon(iconName, "align-middle mr-1"));
  status.append(textEl("span", "", line));
}

export async function triggerAppUpdateCheck() {
  $("#update_check_status")
    .empty()
    .attr("class", "small mt-2")
    .append($("<span>").addClass("spinner-border spinner-border-sm mr-1"), textEl("span", "", "Checking for updates..."));
  const r = await callApp(CheckUpdateVersion, [], { onFail: () => updateStatus("text-danger", "", "Failed to check for updates.") });
  if (r === undefined) return;
  if (!succeeded(r) || !r.data) {
    updateStatus("text-success", "check_circle", "Your version is up to date");
    return;
  }
  const data = r.data;
  if ((Number(data.force) || 0) === 9) {
    // This version is no longer accepted: the back office's words, not a
    // new version that it did not name.
    updateStatus("text-danger", "dangerous", text(data.version_msg));
    return;
  }
  updateStatus("text-warning", "", "New version " + text(data.version_code) + " available!");
  hideDialog("#aboutAppModal");
  openUpdateDialog(data);
}

// ---- Start ----

// Bound once on the document, so that they work on whichever page shows.
function bindOnce() {
  onClick(".logout-confirm-btn", confirmLogout);
  onClick("#decline-last-sync", declineLastSync);
  onClick("#restore-last-sync", restoreLastSync);
  onClick("#updateApp, #closeAppUpdate", () => gotoWeb($("#updateAppUrl").val()));
  onClick("#invalidAppAlert .close-app-btn", () => closeApp());
  onClick("#check_update_link", () => triggerAppUpdateCheck());
}

await mountPartial("session_dialogs");
bindOnce();
registerEntries({ openLogoutConfirm, askAboutEarlierSession, checkAppVersionPrompt, openAboutModal, triggerAppUpdateCheck });
