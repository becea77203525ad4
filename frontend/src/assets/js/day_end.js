// The day end: whether the business day may close (the store's running
// tables, then the back office's own check), the day's summary with the
// next opening date and the report choice, the close itself in the back
// office, and the new business date stored in this terminal's session row.
// Only online: the back office closes the day. Its figures, device names and
// messages are set as text.
import { callApp, CheckDayEnd, gotoWeb, messageOf, succeeded, UpdateOMSDate } from "./app_methods.js";
import { cloudFailureText, cloudPost } from "./cloud.js";
import { confirmStep, hideDialog, hideLoading, mountPartial, showDialog, showLoading, toast } from "./dialogs.js";
import { date_formate_invoice, get_time, getCurrentDateYYYYMMDD, money } from "./formats.js";
import { restoType, storageJson } from "./storage.js";
import { textEl, toInt, toNum } from "./billing_common.js";
import { onClick } from "./clicks.js";
import { callEntry, registerEntries } from "./screens.js";
import { session } from "./page_state.js";

const text = (v) => (v == null ? "" : String(v));
const rupee = (v) => "\u20b9" + text(v);
const rupee2 = (v) => "\u20b9" + money(v);
const isDate = (t) => /^\d{4}-\d\d-\d\d$/.test(t);

// This terminal's session row as the dashboard start stored it.
function sessionRow() {
  const rows = storageJson("userInfo", []);
  return (Array.isArray(rows) && rows[0]) || {};
}

// The business date ("YYYY-MM-DD"), "" when the session has none.
function businessDate() {
  const t = text(sessionRow().oms_date).slice(0, 10);
  return isDate(t) ? t : "";
}

// The day after a "YYYY-MM-DD" date, in the same form (calendar days: no
// zone can shift it).
export function dayAfter(date) {
  const d = new Date(date + "T00:00:00Z");
  d.setUTCDate(d.getUTCDate() + 1);
  return d.toISOString().slice(0, 10);
}


// ---- The dialogs ----

function openWorkLeft(runningTables, pendingInvoices) {
  $("#running_tables_id").text(text(runningTables ?? 0));
  $("#pending_invs_id").text(text(pendingInvoices ?? 0));
  showDialog("#day_end_static_modal");
}

// "10-05-2024 02:05 PM" from the back office's "2024-05-10 14:05:00"; a text
// that does not read as a time is shown as it came.
function lastSyncText(t) {
  const s = text(t).trim();
  const m = s.match(/^(\d{4}-\d\d-\d\d)[ T](\d\d:\d\d(:\d\d)?)/);
  if (!m) return s;
  const at = `${m[1]} ${m[2]}`; // India's wall clock, as the back office writes it
  return `${date_formate_invoice(at)} ${get_time(at)}`;
}

function openActiveDevices(devices) {
  const box = $("#day_end_pos_list").empty();
  for (const d of Array.isArray(devices) ? devices : []) {
    box.append(
      $("<table>")
        .addClass("table table-sm table-bordered de-pos-table mb-2")
        .append(
          $("<tbody>").append(
            $("<tr>").append(textEl("th", "de-pos-name", d && d.pos_name)),
            $("<tr>").append($("<td>").append(textEl("span", "text-muted mr-1", "Last Sync:"), textEl("span", "de-pos-sync", lastSyncText(d && d.last_sync)))),
            $("<tr>").append($("<td>").append(textEl("span", "text-muted", "Running Tables: "), textEl("span", "de-pos-roc", d && d.roc))),
          ),
        ),
    );
  }
  showDialog("#day_end_pos_modal");
}

const put = (id, v) => $("#" + id).text(text(v));

function fillSummary(data) {
  const sales = data.sales_today || {};
  put("de_total_sales", rupee(sales.total_sales));
  put("de_inv_count", sales.inv_count);
  put("de_item_count", sales.item_count);
  put("de_discount", rupee(sales.discount));
  put("de_tax", rupee(sales.tax));
  put("de_zero_item_count", sales.zero_item_count);
  put("de_foot_fall", sales.foot_fall);

  const rows = $("#de_collection_rows").empty();
  let collected = 0;
  for (const c of Array.isArray(data.collection_today) ? data.collection_today : []) {
    collected += toNum(c && c.amount);
    rows.append($("<tr>").append(textEl("td", "", c && c.name), textEl("td", "text-right", rupee(c && c.amount))));
  }
  put("de_collection_total", rupee2(collected));

  const pending = toNum(data.pending_collection_today);
  put("de_pending_collection", rupee2(pending));
  $(".de-pending-card").toggleClass("de-amber", pending > 0);

  const purchase = data.purchase_today && data.purchase_today.purc_total != null ? data.purchase_today : null;
  put("de_purc_total", purchase ? rupee2(purchase.purc_total) : "");
  put("de_purc_total_row", purchase ? rupee2(purchase.purc_total) : "");
  put("de_purc_inv_count", purchase ? purchase.purc_inv_count : "");
  put("de_purc_rtn_total", purchase ? rupee2(purchase.purc_rtn_total) : "");
  put("de_purc_rtn_count", purchase ? purchase.purc_rtn_count : "");

  // The back office counts issue vouchers; an item count shows when it
  // sends one.
  const consumption = data.consumption_today && data.consumption_today.consumption_total != null ? data.consumption_today : null;
  put("de_consumption_total", consumption ? rupee2(consumption.consumption_total) : "");
  put("de_consumption_total_row", consumption ? rupee2(consumption.consumption_total) : "");
  put("de_issue_item_count", consumption ? (consumption.issue_item_count ?? "\u2014") : "");
  put("de_issue_vch_count", consumption ? consumption.issue_vch_count : "");

  const hasExpenses = Object.prototype.hasOwnProperty.call(data, "expenses_today");
  $(".de-expense-card").toggle(hasExpenses);
  put("de_expenses", hasExpenses ? rupee2(data.expenses_today) : "");
}

function setReportChoice(ticked) {
  $("#generateDSRCheckbox").prop("checked", ticked);
  $(".de-dsr-formats").toggle(ticked).find("input[name=dsr_format]").prop("disabled", !ticked);
}

// The next opening dates offered, each shown as day-month-year: from the
// day after the business date (offered, and chosen, also when it lies after
// today) up to today, India's date; today alone without a business date. A
// list rather than the browser's date field, which shows dates in the
// browser's own form.
const mostOpeningDates = 3660;

function fillOpeningDates(business) {
  const today = getCurrentDateYYYYMMDD();
  const first = business ? dayAfter(business) : today;
  const select = $("#new_oms_date").empty();
  for (let d = first, n = 0; n < mostOpeningDates; d = dayAfter(d), n++) {
    select.append($("<option>").val(d).text(date_formate_invoice(d)));
    if (d >= today) break;
  }
  select.val(first);
}

function openSummary(data) {
  fillSummary(data || {});
  fillOpeningDates(businessDate());
  setReportChoice(false);
  $("#dsr_pdf").prop("checked", true);
  $(".de-summary-header, .de-summary-body, .de-summary-footer").show();
  $(".de-success-view").hide();
  $(".de-submit-btn").show();
  showDialog("#day_end_details_modal");
}

// ---- The flow ----

export async function checkDayEnd() {
  // The back office closes the day: offline the page does not ask it.
  if (session.appModeStatus !== 0) {
    showDialog("#day_end_offline_modal");
    return;
  }
  let next = null; // what to open once the please-wait dialog is gone
  showLoading();
  try {
    const local = await callApp(CheckDayEnd, [], { log: "CheckDayEnd failed:" });
    const d = local && local.data;
    if (d && toInt(d.pending_tables) > 0) {
      next = () => openWorkLeft(d.pending_tables, d.pending_invoices);
      return;
    }
    if (local !== undefined && !succeeded(local)) console.log("CheckDayEnd:", messageOf(local));
    let reply;
    try {
      reply = await cloudPost("day_end_check", { pos_id: toInt(sessionRow().pos_id) });
    } catch (e) {
      console.log("day_end_check failed:", e && e.message);
      const told = cloudFailureText(e);
      if (told) next = () => toast("error", told);
      return;
    }
    const data = (reply && reply.data) || {};
    const status = Number(reply && reply.status);
    if (status === 1) next = () => openSummary(data);
    else if (status === 2) next = () => openWorkLeft(data.running_tables, data.pending_invs);
    else if (status === 3) next = () => openActiveDevices(data.pos);
    else next = () => toast("error", messageOf(reply));
  } finally {
    hideLoading();
    if (next) next();
  }
}

function showSuccess(date) {
  $(".de-summary-header, .de-summary-body, .de-summary-footer").hide();
  $(".de-reopen-text").text("Your restaurant will reopen on " + date_formate_invoice(date));
  $(".de-success-view").show();
}

// The close cannot be undone: the cashier confirms the day it closes and
// the day it opens.
function confirmClose(next) {
  const closing = businessDate();
  return confirmStep({
    title: "Close the business day?",
    text:
      (closing ? `Day End closes the business day of ${date_formate_invoice(closing)}` : "Day End closes the business day") +
      ` at the back office, and the restaurant reopens on ${date_formate_invoice(next)}. This cannot be undone.`,
    confirm: "Close the Day",
  });
}

export async function dayEnd() {
  const button = $(".de-submit-btn");
  if (!button.is(":visible")) return;
  const date = text($("#new_oms_date").val());
  if (!isDate(date)) {
    toast("warning", "Select Next Opening Date");
    return;
  }
  button.hide();
  if (!(await confirmClose(date))) {
    button.show();
    return;
  }
  const format = $("#generateDSRCheckbox").is(":checked") ? text($("input[name=dsr_format]:checked").val()) : "";
  const fields = {
    new_oms_date: date,
    download_pdf: String(format === "pdf" || format === "both"),
    download_excel: String(format === "excel" || format === "both"),
  };
  showLoading();
  let reply;
  try {
    reply = await cloudPost("end_the_day", fields);
  } catch (e) {
    console.log("end_the_day failed:", e && e.message);
    hideLoading();
    toast("error", cloudFailureText(e, "Failed to connect to the server for Day End. Please try again."));
    button.show();
    return;
  }
  const status = Number(reply && reply.status);
  if (status !== 1) {
    hideLoading();
    toast("error", status === 2 || status === 0 ? messageOf(reply) : "An unexpected response was received from the server.");
    button.show();
    return;
  }
  // The back office has closed the day: the button stays hidden whatever
  // follows.
  const d = (reply && reply.data) || {};
  const reports = d.reports || {};
  // One after the other, so that the reports open in this order; a report
  // that does not open does not keep the new date from being stored.
  for (const url of [reports.pdf_url, reports.excel_url]) {
    if (url) await callApp(gotoWeb, [url], { log: "A report did not open:" });
  }
  const newDay = text(d.new_day) || date;
  const stored = succeeded(await callApp(UpdateOMSDate, [newDay, toInt(d.oms_date_id)], { log: "UpdateOMSDate failed:" }));
  hideLoading();
  if (!stored) {
    toast("error", "SuccessFully Day End. but some error. Please Logout and again Login.");
    return;
  }
  // The dashboard starts again on the new business date; the dialog stays
  // with its success view.
  callEntry("reopenRoute");
  showSuccess(date);
}

export function reloadDashboard() {
  window.location.reload();
}

// "Settle Now" and the pending-collection card: the sales list of the
// invoices awaiting payment.
export function openPendingCollection() {
  hideDialog("#day_end_static_modal, #day_end_details_modal");
  callEntry("openSalesList", "Pending Collection", 0, 0, $(".pc-btn").get(0));
}

// "View Orders": the dine-in floor plan showing the running tables; the
// quick-service dashboard has none.
export function openPendingTable() {
  hideDialog("#day_end_static_modal");
  if (restoType() === 2) return;
  callEntry("hidePOSOrderScreen");
  $("#run_tbl_view").prop("checked", true).trigger("change").closest(".btn").addClass("active").siblings(".btn").removeClass("active");
}

// ---- Handlers, bound once ----

function bindOnce() {
  onClick(".de-submit-btn", () => dayEnd());
  onClick(".de-back-btn", () => reloadDashboard());
  onClick(".de-settle-now, .de-pending-card", () => openPendingCollection());
  onClick(".de-view-orders", () => openPendingTable());
  $(document).on("change", "#generateDSRCheckbox", function () {
    setReportChoice(this.checked);
  });
}

await mountPartial("day_end_dialogs");
bindOnce();
registerEntries({ checkDayEnd, dayEnd, reloadDashboard, openPendingCollection, openPendingTable });
