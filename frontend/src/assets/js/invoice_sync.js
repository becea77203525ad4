// The invoice upload queue as the cashier works it: "Invoice Sync" (what is
// waiting, the failed invoices that can still be retried, and the upload of
// everything), "Pending Sync Report" (every waiting, failed, escalated or
// today's synced invoice, filtered, searched and paged, with the actions
// each row allows) and "Contact Support" (one invoice's attempts, a ticket
// through the back office, and the support team's phone, chat and e-mail).
// Every value of an answer is set as text.
import {
  callApp,
  CheckPendingInvoices,
  GetFailedSyncInvoices,
  GetSyncReport,
  GetSyncStatusDetail,
  gotoWeb,
  messageOf,
  RemoveSyncQueueInvoice,
  RetrySyncInvoice,
  SendSupportTicket,
  succeeded,
  SyncInvoices,
} from "./app_methods.js";
import { hideDialog, hideLoading, mountPartial, showDialog, showLoading, toast } from "./dialogs.js";
import { date_formate_invoice, get_current_time, icon, readUtcTime, utcAge } from "./formats.js";
import { onClick } from "./clicks.js";
import { callEntry, hasEntry, registerEntries } from "./screens.js";
import { rupee, textEl } from "./billing_common.js";
import { pageSettings } from "./page_settings.js";
import { session, shell } from "./page_state.js";

const text = (v) => (v == null ? "" : String(v));
const whole = (v) => Number(v) || 0;
const EM_DASH = "\u2014";
const DOT = " \u00b7 ";
const supportSubject = "Qorvel Dide Sync Invoice Support";
const errorText = (e, fallback) => (e && e.message) || fallback;
// The toast of a failed call: the error's text, else `fallback`.
const orElse = (fallback) => (message) => message || fallback;

// The attempt limit shown: the last answer's, until one carries it.
let attemptLimit = 5;

function takeAttemptLimit(data) {
  const n = Number(data && (data.max_sync_attempts != null ? data.max_sync_attempts : data.max_attempts));
  if (Number.isInteger(n) && n > 0) attemptLimit = n;
}

const attemptsOf = (count) => whole(count) + " of " + attemptLimit;

const triggerLabels = {
  generate: "Generated",
  submit: "Submitted",
  payment_full: "Payment (full)",
  payment_split: "Payment (split)",
  free_table: "Table freed",
  reconnect_batch: "Bulk sync",
  retry_manual: "Manual retry",
};

const statusLabels = {
  ready: "Unsynced",
  awaiting_payment: "Awaiting payment",
  failed: "Failed",
  needs_support: "Needs support",
  synced: "Synced",
};

// A value that is not in the table is shown unchanged.
const labelIn = (table, v) => (Object.hasOwn(table, text(v)) ? table[text(v)] : text(v));
const triggerLabel = (v) => labelIn(triggerLabels, v);

const badge = () => callEntry("updateInvoiceSyncBadge");

// ---- Retry of one invoice (both dialogs) ----

function retryButton(invNo) {
  return $("<button type='button'>")
    .addClass("btn btn-sm btn-outline-secondary sync-retry-btn")
    .attr({ title: "Retry sync", "aria-label": `Retry sync of invoice ${text(invNo)}`, "data-inv-no": text(invNo) })
    .append(icon("refresh"));
}

function setBusy(button, busy) {
  button.data("busy", busy).prop("disabled", busy).find(".material-icons").toggleClass("spinning", busy);
}

// Uploads the invoice of the button again; `after` redraws the dialog.
async function retryInvoice(button, after) {
  const b = $(button);
  if (b.data("busy")) return;
  setBusy(b, true);
  const r = await callApp(RetrySyncInvoice, [text(b.attr("data-inv-no"))], { toast: orElse("Retry failed") });
  if (r !== undefined) {
    const ok = succeeded(r);
    toast(ok ? "success" : "error", messageOf(r, ok ? "Invoice synced successfully" : "Retry failed"));
  }
  setBusy(b, false);
  await after();
  badge();
}

// ---- Invoice Sync ----

function hideFailedList() {
  $("#invoiceSyncAttentionLabel").hide();
  $("#invoiceSyncFailedList").empty().hide();
}

function failedRow(inv) {
  return $("<div>")
    .addClass("sync-failed-row d-flex align-items-start")
    .attr("data-inv-no", text(inv.inv_no))
    .append(
      icon("error", "text-danger mr-2"),
      $("<div>")
        .addClass("sync-failed-text flex-grow-1")
        .append(
          $("<div>").append(textEl("b", "sync-inv-no", inv.inv_no), textEl("span", "sync-tab", DOT + text(inv.tab_label))),
          textEl("div", "small", rupee(inv.amount)),
          textEl("div", "small text-muted sync-attempts", "attempt " + attemptsOf(inv.attempt_count)),
          textEl("div", "small text-danger sync-error", text(inv.last_error) || "Sync failed"),
        ),
      textEl("span", "badge badge-danger mx-2", "Sync failed"),
      retryButton(inv.inv_no),
    );
}

async function loadFailedList() {
  const r = await callApp(GetFailedSyncInvoices, [], { log: "GetFailedSyncInvoices failed:" });
  const list = succeeded(r) && r.data && Array.isArray(r.data.invoices) ? r.data.invoices : [];
  if (!list.length) return hideFailedList();
  $("#invoiceSyncFailedList").empty().append(list.map(failedRow)).show();
  $("#invoiceSyncAttentionLabel").show();
}

async function refreshInvoiceSync() {
  const r = await callApp(CheckPendingInvoices, [], { log: "CheckPendingInvoices failed:" });
  if (!succeeded(r)) return;
  const d = r.data || {};
  takeAttemptLimit(d);
  const ready = whole(d.pending_sync_invoices);
  $("#invoiceSyncReadyCount").text(String(ready));
  $("#invoiceSyncAwaitingCount").text(String(whole(d.awaiting_payment_invoices)));
  $("#invoiceSyncFailedCount").text(String(whole(d.failed_sync_invoices)));
  $("#invoiceSyncSyncedCount").text(String(whole(d.synced_today_invoices)));
  $("#invoiceSyncPushLabel").text(ready > 0 ? "Push " + ready + " to Server" : "Push to Server");
  const age = utcAge(d.last_sync_attempt_at);
  $("#invoiceSyncLastAttempt").text(age ? "Today" + DOT + "last attempt " + age : "Today");
  if (whole(d.failed_sync_invoices) > 0) await loadFailedList();
  else hideFailedList();
}

export async function openInvoiceSyncModal() {
  await refreshInvoiceSync();
  showDialog("#invoice_sync_modal");
}

// Uploads every finished invoice. Whatever the upload answered, a counter
// that stays offline only by choice (the internet is back) returns online:
// invoices the back office refused stay in the queue and on the badge, and
// one refused invoice must not keep the counter offline. With the network
// gone the backend would refuse the switch; a failed upload leaves it.
export async function syncInvoice() {
  showLoading();
  const icon = $("#invoice-sync-btn .sync-icon").addClass("spinning");
  let failure = "";
  const r = await callApp(SyncInvoices, [], { onFail: (e) => (failure = errorText(e, "")) });
  if (r !== undefined && !succeeded(r)) failure = messageOf(r);
  hideLoading();
  icon.removeClass("spinning");
  const ok = succeeded(r);
  const mode = session.appModeStatus;
  if (mode !== 0 && (ok || mode === 1)) await callEntry("switchAppMode", 0);
  if (shell.pageName === "dashboard") callEntry("fetchTables");
  hideDialog("#internet_available_alert");
  if (ok) {
    if (messageOf(r)) toast("success", messageOf(r));
    hideDialog("#invoice_sync_modal");
  } else {
    toast("error", failure);
    if ($("#invoice_sync_modal").hasClass("show")) refreshInvoiceSync();
  }
  badge();
}

// ---- Pending Sync Report ----

const pageSize = 10;
const report = { rows: [], filter: "all", page: 1 };
const reportCounts = {
  ready: "#syncReportReadyCount",
  awaiting_payment: "#syncReportAwaitingCount",
  failed: "#syncReportFailedCount",
  needs_support: "#syncReportSupportCount",
  synced: "#syncReportSyncedCount",
};

const waitingStatus = (s) => s === "ready" || s === "awaiting_payment";

function actionButton(cls, title, iconName, row) {
  return $("<button type='button'>")
    .addClass("btn btn-sm btn-light sync-row-action " + cls)
    .attr({
      title,
      "aria-label": `${title}: invoice ${text(row.inv_no)}`,
      "data-inv-no": text(row.inv_no),
      "data-inv-id": whole(row.inv_id),
      "data-online-inv-id": whole(row.online_inv_id),
    })
    .append(icon(iconName));
}

function rowActions(row) {
  const s = text(row.status);
  const cell = $("<td>").addClass("sync-row-actions text-nowrap");
  if (whole(row.inv_id) !== 0 || (s === "synced" && whole(row.online_inv_id) !== 0)) {
    cell.append(actionButton("sync-view-btn", "View invoice", "visibility", row));
  }
  if (s === "failed" || s === "needs_support") cell.append(actionButton("sync-retry-btn", "Retry sync", "refresh", row));
  if (s === "needs_support") cell.append(actionButton("sync-support-btn", "Contact support", "support_agent", row));
  if (s === "failed" || s === "needs_support" || s === "synced") {
    cell.append(actionButton("sync-remove-btn", "Remove from queue", "delete", row));
  }
  return cell;
}

function reportRow(row) {
  const s = text(row.status);
  const waiting = waitingStatus(s);
  const trigger = text(row.trigger_source) ? triggerLabel(row.trigger_source) : waiting ? "Not attempted yet" : EM_DASH;
  const reason = s === "awaiting_payment" ? "Table not left yet" : text(row.last_error) || EM_DASH;
  const status = textEl("span", "badge sync-status", labelIn(statusLabels, s));
  if (Object.hasOwn(statusLabels, s)) status.addClass(s);
  return $("<tr>")
    .toggleClass("row-escalate", s === "needs_support")
    .toggleClass("row-awaiting", s === "awaiting_payment")
    .attr("data-inv-no", text(row.inv_no))
    .append(
      textEl("td", "", row.inv_no),
      textEl("td", "", row.tab_label),
      textEl("td", "", trigger),
      textEl("td", "text-right", rupee(row.amount)),
      textEl("td", "", waiting ? EM_DASH : attemptsOf(row.attempt_count)),
      $("<td>").append(status),
      textEl("td", "sync-reason-cell", reason).attr("title", reason),
      rowActions(row),
    );
}

function visibleReportRows() {
  const q = String($("#syncReportSearch").val() || "").trim().toLowerCase();
  return report.rows.filter(
    (r) =>
      (report.filter === "all" || text(r.status) === report.filter) &&
      (q === "" || (text(r.inv_no) + " " + text(r.tab_label)).toLowerCase().includes(q)),
  );
}

function drawReport() {
  const rows = visibleReportRows();
  const pages = Math.max(1, Math.ceil(rows.length / pageSize));
  report.page = Math.min(Math.max(1, report.page), pages);
  const body = $("#syncReportRows").empty();
  $("#syncReportEmpty").toggle(rows.length === 0);
  if (rows.length === 0) {
    $("#syncReportPagerInfo").text("Nothing to show");
    $("#syncReportPrevPage, #syncReportNextPage").prop("disabled", true);
    return;
  }
  const first = (report.page - 1) * pageSize;
  const shown = rows.slice(first, first + pageSize);
  body.append(shown.map(reportRow));
  $("#syncReportPagerInfo").text("Showing " + (first + 1) + "\u2013" + (first + shown.length) + " of " + rows.length);
  $("#syncReportPrevPage").prop("disabled", report.page === 1);
  $("#syncReportNextPage").prop("disabled", report.page === pages);
}

async function loadReport() {
  let rows = [];
  const r = await callApp(GetSyncReport, [], { toast: orElse("Failed to load sync report") });
  if (succeeded(r)) {
    const d = r.data || {};
    takeAttemptLimit(d);
    if (Array.isArray(d.rows)) rows = d.rows;
  } else if (r !== undefined) {
    toast("error", messageOf(r, "Failed to load sync report"));
  }
  report.rows = rows;
  for (const [status, box] of Object.entries(reportCounts)) {
    $(box).text(String(rows.filter((r) => text(r.status) === status).length));
  }
  drawReport();
}

function markTab() {
  $("#syncReportTabs [data-filter]").each(function () {
    $(this).toggleClass("active", $(this).attr("data-filter") === report.filter);
  });
}

export async function openSyncReportModal() {
  report.filter = "all";
  report.page = 1;
  $("#syncReportSearch").val("");
  markTab();
  await loadReport();
  const open = () => showDialog("#sync_report_modal");
  const summary = $("#invoice_sync_modal");
  if (summary.hasClass("show")) {
    summary.one("hidden.bs.modal", () => setTimeout(open));
    hideDialog(summary);
  } else open();
}

function viewInvoice(button) {
  const id = whole($(button).attr("data-inv-id"));
  const onlineId = whole($(button).attr("data-online-inv-id"));
  if (id !== 0) {
    if (hasEntry("renderOfflineInvoiceDetails")) callEntry("renderOfflineInvoiceDetails", id);
  } else if (onlineId !== 0 && hasEntry("renderOnlineInvoiceDetails")) {
    callEntry("renderOnlineInvoiceDetails", onlineId);
  }
}

async function removeFromQueue(button) {
  const b = $(button);
  if (b.prop("disabled")) return;
  b.prop("disabled", true);
  const r = await callApp(RemoveSyncQueueInvoice, [text(b.attr("data-inv-no"))], { toast: orElse("Failed to remove") });
  if (r !== undefined) {
    const ok = succeeded(r);
    toast(ok ? "success" : "error", messageOf(r, ok ? "Removed from queue" : "Failed to remove"));
  }
  await loadReport();
  badge();
}

// ---- Contact Support ----

let supportRecord = null; // the `status` record of the last detail read

// The text that goes to support by every way: the ticket, the copy, the
// chat and the mail.
export function supportDetails(rec, note) {
  const lines = [
    "Invoice " + text(rec.inv_no) + " (" + text(rec.tab_label) + ") " + EM_DASH + " " + rupee(rec.amount),
    "Trigger: " + triggerLabel(rec.trigger_source),
    "Attempts: " + attemptsOf(rec.attempt_count),
    "Last error: " + text(rec.last_error),
  ];
  const n = String(note == null ? "" : note).trim();
  if (n) lines.push("Note: " + n);
  return lines.join("\n");
}

const currentDetails = () => supportDetails(supportRecord, $("#supportNote").val());

// An attempt's time (the sync record's UTC) as India's date and time; a
// text that cannot be read is shown as it came.
function localTime(t) {
  const d = readUtcTime(t);
  return d ? date_formate_invoice(d) + " " + get_current_time(d) : text(t);
}

function drawAttemptHistory(attempts) {
  const box = $("#supportAttemptHistory").empty();
  if (!attempts.length) {
    box.append(textEl("div", "small text-muted", "No attempt history recorded."));
    return;
  }
  for (const a of attempts) {
    const synced = text(a.status) === "synced";
    const item = $("<div>")
      .addClass("support-attempt")
      .append(textEl("div", "", localTime(a.attempted_at) + DOT + (synced ? "Synced" : "Failed")));
    if (!synced) item.append(textEl("div", "small text-danger support-error", a.error_message));
    box.append(item);
  }
}

const phoneDigits = () => text(pageSettings.supportPhone).replace(/\D/g, "");
const supportEmail = () => text(pageSettings.supportEmail).trim();

// The mail carries the note as it stands: its link follows the note.
function updateEmailLink() {
  const address = supportEmail();
  const link = $("#supportEmailBtn").toggle(address !== "" && supportRecord !== null);
  if (!address || !supportRecord) return;
  const subject = supportSubject + " " + EM_DASH + " " + text(supportRecord.inv_no);
  link.attr(
    "href",
    "mailto:" + encodeURIComponent(address).replace(/%40/g, "@") + "?subject=" + encodeURIComponent(subject) + "&body=" + encodeURIComponent(currentDetails()),
  );
}

function showTicketState() {
  const no = text(supportRecord && supportRecord.support_ticket_no);
  $("#supportTicketNo").text(no);
  $("#supportSentStatus").toggle(no !== "");
  $("#supportSendBtn").prop("disabled", no !== "");
  $("#supportSendBtnLabel").text(no ? "Already Sent" : "Send to Support");
}

export async function openContactSupportModal(invNo) {
  const r = await callApp(GetSyncStatusDetail, [text(invNo)], { toast: orElse("Could not load invoice detail") });
  if (r === undefined) return;
  if (!succeeded(r) || !r.data || !r.data.status) {
    toast("error", messageOf(r, "Could not load invoice detail"));
    return;
  }
  const rec = r.data.status;
  supportRecord = rec;
  $("#supportInvName").text(text(rec.inv_no) + DOT + text(rec.tab_label));
  $("#supportInvAmt").text(rupee(rec.amount));
  $("#supportInvMeta").text(triggerLabel(rec.trigger_source) + DOT + "attempt " + attemptsOf(rec.attempt_count));
  $("#supportInvError").text(text(rec.last_error) || "Sync failed");
  $("#supportNote").val("Qorvel Dide Sync Invoice Issue");
  drawAttemptHistory(Array.isArray(rec.attempts) ? rec.attempts : []);
  const phone = text(pageSettings.supportPhone).trim();
  $("#supportCallBtn")
    .toggle(phoneDigits() !== "")
    .attr("href", "tel:" + phone.replace(/[^\d+]/g, ""));
  $("#supportWhatsAppBtn").toggle(phoneDigits() !== "");
  updateEmailLink();
  // Without a phone number or an address to reach support by, the heading
  // of those ways goes with them.
  $(".support-direct-head, .support-direct").toggle(phoneDigits() !== "" || supportEmail() !== "");
  showTicketState();
  showDialog("#contact_support_modal");
}

async function sendToSupport() {
  const b = $("#supportSendBtn");
  if (!supportRecord || b.prop("disabled")) return;
  const rec = supportRecord;
  b.prop("disabled", true).find(".material-icons").addClass("spinning");
  const r = await callApp(SendSupportTicket, [text(rec.inv_no), currentDetails()], { toast: orElse("Could not create support ticket") });
  if (r !== undefined) {
    const ok = succeeded(r);
    toast(ok ? "success" : "error", messageOf(r, ok ? "Support ticket created" : "Could not create support ticket"));
    if (ok) rec.support_ticket_no = text(r.data && r.data.ticket_no);
  }
  b.find(".material-icons").removeClass("spinning");
  showTicketState();
}

// The clipboard of the page where it has one, else the copy command of a
// selected text field (the window's pages may have no clipboard object).
async function copyText(value) {
  try {
    if (navigator.clipboard && window.isSecureContext) {
      await navigator.clipboard.writeText(value);
      return true;
    }
  } catch (e) {
    console.log("Clipboard write refused:", errorText(e, ""));
  }
  const area = $("<textarea readonly>").addClass("support-copy-area").val(value).appendTo("#contact_support_modal .modal-body");
  area[0].select();
  let copied;
  try {
    copied = document.execCommand("copy");
  } catch {
    copied = false;
  }
  area.remove();
  return copied;
}

async function copyDetails() {
  if (!supportRecord) return;
  if (await copyText(currentDetails())) toast("success", "Copied to clipboard");
  else toast("error", "Could not copy to clipboard");
}

function openWhatsApp() {
  const digits = phoneDigits();
  if (!supportRecord || !digits) return;
  gotoWeb("https://wa.me/" + digits + "?text=" + encodeURIComponent(currentDetails()));
}

// ---- Start ----

function bindOnce() {
  onClick(".sync-push-btn", () => syncInvoice());
  onClick(".sync-report-link", () => openSyncReportModal());
  onClick("#invoiceSyncFailedList .sync-retry-btn", (b) => retryInvoice(b, refreshInvoiceSync));
  onClick("#syncReportRows .sync-retry-btn", (b) => retryInvoice(b, loadReport));
  onClick("#syncReportRows .sync-view-btn", (b) => viewInvoice(b));
  onClick("#syncReportRows .sync-support-btn", (b) => openContactSupportModal($(b).attr("data-inv-no")));
  onClick("#syncReportRows .sync-remove-btn", (b) => removeFromQueue(b));
  onClick("#syncReportTabs [data-filter]", (b) => {
    report.filter = text($(b).attr("data-filter"));
    report.page = 1;
    markTab();
    drawReport();
  });
  onClick("#syncReportPrevPage", () => {
    report.page -= 1;
    drawReport();
  });
  onClick("#syncReportNextPage", () => {
    report.page += 1;
    drawReport();
  });
  $(document).on("input", "#syncReportSearch", () => {
    report.page = 1;
    drawReport();
  });
  onClick("#supportSendBtn", () => sendToSupport());
  onClick("#supportCopyBtn", () => copyDetails());
  onClick("#supportWhatsAppBtn", () => openWhatsApp());
  $(document).on("input", "#supportNote", () => updateEmailLink());
}

await mountPartial("invoice_sync_dialogs");
bindOnce();
registerEntries({ syncInvoice, openInvoiceSyncModal, openSyncReportModal, openContactSupportModal });
