// The sales list of the business day and the invoice details panel, on both
// dashboards. Online (app mode 0) the page reads them from the back office
// itself; otherwise from the local store through App. Every cell and line is
// set as text.
import { callApp, GetInvoiceByInvId, GetInvoiceList, messageOf, PrintInvoice, ShareInvoice, succeeded } from "./app_methods.js";
import { cloudFailureText, cloudPost, cloudSucceeded } from "./cloud.js";
import { hideDialog, hideLoading, showDialog, showLoading, toast } from "./dialogs.js";
import { date_formate_invoice, getTableSvgColorHtml, money } from "./formats.js";
import { detourToPrinterSetup, printerSettingsSaved } from "./print_setup.js";
import { ClearAllUIStates, CurrentUIStateClear, ShowInvoiceReportScreen, UI_CONTEXT } from "./screen_stack.js";
import { restoType, storageJson } from "./storage.js";
import { callEntry, registerEntries } from "./screens.js";
import {
  receiptChannelName,
  shownReceiptChannels,
  signedRupee,
  tableList,
  textEl,
  toInt,
  toNum,
} from "./billing_common.js";
import { session } from "./page_state.js";

const quickService = () => restoType() === 2;
const online = () => session.appModeStatus === 0;
const text = (v) => (v == null ? "" : String(v));

// What a change of an invoice elsewhere (a payment, an edit) reads again:
// the open list with its filter and then the tables, or the floor plan
// after a table's pending menu; nothing once the list has closed. Run
// through the entry `refreshSales`.
let salesRefresh = null;
// Set as the list opens the receipt dialog: after a payment there the list
// is read again, once (the entry `afterReceiptPayment`).
let paymentFollowUp = null;

function refreshSales() {
  if (typeof salesRefresh === "function") salesRefresh();
}

function setSalesRefresh(fn) {
  salesRefresh = typeof fn === "function" ? fn : null;
}

// Answers whether the list had a follow-up for the payment.
function afterReceiptPayment() {
  if (typeof paymentFollowUp !== "function") return false;
  paymentFollowUp();
  return true;
}

let listSettings = { pageLength: 10, order: [[0, "desc"]] };
let lastFilter = { status: -1, channel: 0 };
let salesTable = null;

// Numbers inside a cell's text: everything but digits, "." and "-" dropped,
// the rest read as an integer.
$.fn.dataTable.ext.type.order["qd-num-pre"] = (d) => {
  const n = parseInt(String(d == null ? "" : d).replace(/<[^>]*>/g, "").replace(/[^\d.-]/g, ""), 10);
  return Number.isFinite(n) ? n : 0;
};

function businessDay() {
  const users = storageJson("userInfo", []);
  const u = (Array.isArray(users) && users[0]) || {};
  return { date: text(u.oms_date), dayClosed: toInt(u.is_day_close) };
}

// ---- The list ----

function ensureListMarkup() {
  const c = $(".sales-inv-container");
  if (!c.find("#sales_inv_table").length) {
    c.empty().append(document.getElementById("sales-list-template").content.cloneNode(true));
  }
  return c;
}

// Opens the list in place of the table area with a title and a filter.
export function openSalesList(title, status, channel, button) {
  $(".ts-btn, .noi-btn, .tc-btn, .pc-btn, .rcpt-wise-btn").removeClass("active");
  if (button) $(button).addClass("active");
  $(".left-pos-container, .pos-order-container").addClass("d-none").hide();
  ensureListMarkup().removeClass("d-none").show().find(".title-value").text(title);
  fetchSalesInvoice(status, channel);
  ShowInvoiceReportScreen();
}

function paymentMenu(row, isOnline) {
  const id = toInt(row.id);
  const amount = isOnline ? row.inv_amt : row.inv_total_amt;
  const menu = $("<div class='dropdown-menu'>");
  for (const c of shownReceiptChannels()) {
    menu.append(
      $("<a href='#' class='dropdown-item rcpt-pay-item'>")
        .attr("data-rcpt-id", Number(c.id))
        .text(text(c.rcpt_ch))
        .on("click", (e) => {
          e.preventDefault();
          callEntry("updateInvoiceRcptFull", id, Number(c.id), text(amount), online() ? 1 : 0);
        }),
    );
  }
  menu.append("<div class='dropdown-divider'></div>");
  menu.append(
    $("<a href='#' class='dropdown-item multi-pay-item'>").text("Multi Payment").on("click", (e) => {
      e.preventDefault();
      openRcptModal(id, online() ? 1 : 0);
    }),
  );
  return menu;
}

// The payment menu of an unpaid row, laid over the page so that the list's
// scrolling body does not clip it.
function closePaymentMenu() {
  $(".sales-pay-menu").remove();
}

function openPaymentMenu(icon, menu) {
  closePaymentMenu();
  const r = icon.getBoundingClientRect();
  menu
    .addClass("sales-pay-menu show")
    .attr("data-id", $(icon).closest("tr").attr("data-id"))
    .css({ position: "fixed", top: r.bottom + 2, left: Math.max(r.right - 180, 4), right: "auto", zIndex: 1060 })
    .on("click", ".dropdown-item", () => closePaymentMenu())
    .appendTo(document.body);
}

$(document).on("click", (e) => {
  if (!$(e.target).closest(".sales-pay-menu").length) closePaymentMenu();
});

function actionsCell(td, row, isOnline) {
  const id = toInt(row.id);
  const pdf = $("<button type='button' class='material-icons icon-btn inv-pdf-btn mr-2' title='Download PDF' aria-label='Download PDF'>picture_as_pdf</button>").on("click", () =>
    shareInvoice(id, isOnline),
  );
  let pay;
  if (toInt(row.pymt_status) === 1) {
    pay = $("<button type='button' class='material-icons icon-btn text-success inv-paid-btn' title='Paid: see the receipts' aria-label='Paid: see the receipts'>check_circle</button>").on("click", () =>
      openRcptModal(id, online() ? 1 : 0),
    );
  } else {
    pay = $("<button type='button' class='material-icons icon-btn text-warning inv-unpaid-btn' title='Unpaid: collect the payment' aria-label='Unpaid: collect the payment'>schedule</button>").on("click", function (e) {
      e.stopPropagation();
      openPaymentMenu(this, paymentMenu(row, isOnline));
    });
  }
  $(td).empty().append(pdf, pay);
}

function drawList(rows, isOnline) {
  const table = $("#sales_inv_table");
  if (salesTable) {
    listSettings = { pageLength: salesTable.page.len(), order: salesTable.order() };
    salesTable.destroy();
    table.find("tbody").empty();
  }
  const data = rows.map((r) => ({
    raw: r,
    date: r.inv_date ? date_formate_invoice(String(r.inv_date).replace(" ", "T")) : "",
    no: text(r.inv_no),
    table: text(r.tab_label),
    guest: text(r.cust_name),
    // With its paise, whether the back office sent text or the store a number.
    amount: "₹" + money(Number(isOnline ? r.inv_amt : r.inv_total_amt)),
  }));
  const asText = $.fn.dataTable.render.text();
  salesTable = table.DataTable({
    data,
    columns: [
      { data: "date", render: asText },
      // The row opens the invoice; its number is the row's button for the keyboard.
      { data: "no", render: asText, type: "qd-num", createdCell: (td, v) => $(td).empty().append($("<button type='button' class='btn btn-link btn-sm p-0 inv-open-btn'>").text(v)) },
      { data: "table", render: asText },
      { data: "guest", render: asText },
      { data: "amount", render: asText, type: "qd-num" },
      { data: null, orderable: false, searchable: false, defaultContent: "", createdCell: (td, _v, d) => actionsCell(td, d.raw, isOnline) },
    ],
    pageLength: listSettings.pageLength,
    order: listSettings.order,
    info: false,
    scrollY: "55vh",
    scrollCollapse: true,
    dom: "ltp",
    language: { emptyTable: "No data available in table" },
    createdRow: (tr, d) => {
      $(tr).attr("data-id", toInt(d.raw.id));
      $(tr).children("td").slice(0, 5).addClass("inv-open-cell").on("click", () => openInvDetails(toInt(d.raw.id)));
    },
  });
  const q = String($("#sales_inv_search_input").val() || "");
  if (q) salesTable.search(q).draw();
}

export async function fetchSalesInvoice(status, channel) {
  const filter = status === undefined ? lastFilter : { status: toInt(status), channel: toInt(channel) };
  lastFilter = filter;
  salesRefresh = () => fetchSalesInvoice(filter.status, filter.channel);
  callEntry("fetchTables");
  ensureListMarkup();
  if (online()) {
    const day = businessDay();
    showLoading();
    try {
      const reply = await cloudPost("get_sales_inv", {
        frm_date: day.date,
        to_date: day.date,
        day_flag: day.dayClosed,
        pymt_status: filter.status,
        rcpt_acc_id: filter.channel,
      });
      if (cloudSucceeded(reply)) {
        const rows = reply.data && Array.isArray(reply.data.pending_invoice) ? reply.data.pending_invoice : [];
        drawList(rows, true);
      } else toast("error", messageOf(reply));
    } catch (e) {
      console.log("Error get_sales_inv: ", e);
      const told = cloudFailureText(e);
      if (told) toast("error", told);
    } finally {
      hideLoading();
    }
    return;
  }
  const r = await callApp(GetInvoiceList, [filter.status, filter.channel], { log: "Error GetInvoiceList: " });
  if (r === undefined) return;
  if (succeeded(r)) drawList((r.data && r.data.invoices) || [], false);
  else toast("error", messageOf(r));
}

export function hideReportScreen() {
  $(".sales-inv-container").addClass("d-none").hide();
  $(".left-pos-container").removeClass("d-none").show();
  salesRefresh = null;
  $(".ts-btn, .noi-btn, .tc-btn, .pc-btn, .rcpt-wise-btn").removeClass("active");
}

function closeList() {
  $("#sales_inv_search_input").val("");
  if (salesTable) salesTable.search("").draw();
  hideReportScreen();
  if (quickService()) ClearAllUIStates();
  else CurrentUIStateClear(UI_CONTEXT.REPORT_SCREEN);
}

// ---- Receipt dialog of a listed invoice ----

export function openRcptModal(invoiceId, onlineFlag) {
  paymentFollowUp = () => {
    refreshSales();
    paymentFollowUp = null;
  };
  if (toInt(onlineFlag) === 1) callEntry("openRcptModalOnline", toInt(invoiceId));
  else callEntry("openRcptModalLocal", toInt(invoiceId));
}

// ---- Details panel ----

export function getNcvBadgeHtml(code) {
  const c = toInt(code);
  if (c === 0) return $();
  const [letter, cls] = c === 2 ? ["C", "badge-success"] : c === 3 ? ["V", "badge-danger"] : ["N", "badge-warning"];
  return $("<span>").addClass("badge ncv-badge ml-1 " + cls).text(letter);
}

export function openInvDetails(invoiceId) {
  if (online()) return renderOnlineInvoiceDetails(invoiceId);
  return renderOfflineInvoiceDetails(invoiceId);
}

function closeDetails() {
  hideDialog("#invoiceDetailsModal");
}

function parseJson(v, fallback) {
  if (v == null || v === "") return fallback;
  if (typeof v !== "string") return v;
  try {
    return JSON.parse(v);
  } catch {
    return fallback;
  }
}

function lineCell(line, code, showOptions) {
  const cell = $("<td>").append(textEl("span", "", line.name), getNcvBadgeHtml(code));
  if (showOptions) {
    const v = parseJson(line.variant, null);
    if (v && v.name) cell.append(textEl("div", "small text-muted", `Variant: ${v.name}(${text(v.price)})`));
    const a = parseJson(line.addons, []);
    if (Array.isArray(a) && a.length) {
      cell.append(textEl("div", "small text-muted", "Addons: " + a.map((x) => `${text(x.name)}(${text(x.price)})`).join(", ")));
    }
  }
  return cell;
}

function totalRow(label, amount, shown = "₹" + money(amount)) {
  return $("<tr>").append($("<td colspan='3'>").text(label), $("<td class='text-right'>").text(shown));
}

// The round-off with its sign, so that the rows add up to the grand total;
// null when there is none (0.00). The store and the back office keep its
// size: the grand total less the amount before tax and the taxes says which
// way the total was rounded (without those two, the value as it came).
function signedRoundOff(d) {
  const kept = toNum(d.roundOff);
  if (money(Math.abs(kept)) === "0.00") return null;
  const absent = (v) => v == null || String(v).trim() === "";
  if (absent(d.beforeTax) || absent(d.taxTotal)) return kept;
  const moved = toNum(d.total) - (toNum(d.beforeTax) + toNum(d.taxTotal));
  if (money(Math.abs(moved)) === "0.00") return kept;
  return moved < 0 ? -Math.abs(kept) : Math.abs(kept);
}

function taxRows(taxes, inclusive) {
  const list = parseJson(taxes, undefined);
  const holder = $("#inclusive_tax_details").empty();
  // The store's text for an invoice without tax lines is "null".
  if (list === null) return;
  if (!Array.isArray(list)) {
    if (taxes != null && taxes !== "") toast("warning", "Failed to display tax details due to data format.");
    return;
  }
  const rows = list.map((t) => totalRow(`${text(t.tax)} @ ${text(t.tax_rate)}% :`, t.tax_amt));
  if (inclusive) {
    const table = $("<table class='table table-sm small'>").append(
      $("<thead>").append($("<tr>").append($("<th colspan='4'>").text("TAX Details"))),
      $("<tbody>").append(rows),
    );
    holder.append(table);
  } else $("#invoice_total_details").append(rows);
}

// The order kind of the table a bill was on, which its icon shows. A bill's
// own `order_type` is its table's type (a dine-in hall may hold tables of
// the counter type, which is the takeaway's number), so the table as the
// floor plan knows it decides: by its id, else by its label; a table no
// longer there leaves the bill's own.
function orderKindOf(d) {
  const id = toInt(d.table_id);
  const label = text(d.tab_label);
  const t = tableList().find((x) => (id > 0 ? toInt(x.id) === id : label !== "" && text(x.tab_label) === label));
  return t ? t.order_type : d.order_type;
}

// Shows one invoice from either source, normalised by the caller.
function renderDetails(d) {
  showDialog("#invoiceDetailsModal");
  $(".inv_print_btn, .inv_edit_btn").attr("data-id", toInt(d.id));
  $("#ds_inv_no").empty().append(document.createTextNode(text(d.inv_no)), getNcvBadgeHtml(d.inv_ncv));
  const when = text(d.inv_date);
  $("#ds_inv_date").text(when ? date_formate_invoice(when.replace(" ", "T")) : "");
  const timePart = when.includes(" ") ? when.split(" ")[1] : "";
  $("#ds_inv_time").text(timePart ? timePart.slice(0, 5) : "");
  $("#ds_cust_name").text(text(d.cust_name));
  $("#ds_cust_mobile").text(text(d.cust_mobile));
  $("#ds_no_of_pple").text(text(d.no_of_ppl));
  $("#ds_gst_no").text(text(d.cust_gst_no));
  $("#ds_gst_row").toggle(!!text(d.cust_gst_no));
  $("#ds_address").text(text(d.cust_add));
  $("#ds_address_row").toggle(!!text(d.cust_add));
  const chip = getTableSvgColorHtml(orderKindOf(d), d.tab_label);
  $("#ds_tab_lable").empty().append(chip.length ? chip : document.createTextNode(text(d.tab_label)));
  $("#ds_rc_created").text(text(d.pymt_rcvd_by));
  const chips = $("#ds_rcpt_collection").empty();
  for (const r of d.receipts) {
    chips.append(
      $("<span class='badge badge-light border mr-1 rcpt-chip-ds'>").append(
        textEl("span", "", r.name),
        textEl("span", "mx-1", "|"),
        textEl("span", "", "₹" + money(r.amount)),
      ),
    );
  }
  const body = $("#all_item").empty();
  const invCode = toInt(d.inv_ncv);
  for (const line of d.lines) {
    const code = invCode !== 0 ? invCode : toInt(line.kot_ncv);
    const qty = toNum(line.qty);
    const price = toNum(line.price);
    body.append(
      $("<tr>").append(
        lineCell(line, code, d.showOptions),
        textEl("td", "", text(line.qty)),
        textEl("td", "", "₹" + money(price)),
        textEl("td", "text-right", "₹" + (code !== 0 ? "0.00" : money(qty * price))),
      ),
    );
  }
  $("#invoice_total_details")
    .empty()
    .append(totalRow("Total Amount:", d.itemTotal), totalRow("Discount:", d.discount), totalRow("Sub Total:", d.beforeTax));
  taxRows(d.taxes, toInt(d.invoicing) === 2);
  const roundOff = signedRoundOff(d);
  if (roundOff !== null) $("#invoice_total_details").append(totalRow("Round Off:", roundOff, signedRupee(roundOff)));
  $("#ds_inv_amt").text("₹" + money(d.total));
}

export async function renderOfflineInvoiceDetails(invoiceId) {
  const r = await callApp(GetInvoiceByInvId, [toInt(invoiceId)], { log: "Error GetInvoiceByInvId: " });
  if (r === undefined) return;
  if (!succeeded(r)) return;
  const inv = r.data && r.data.invoice_details;
  if (!inv) {
    toast("error", "Invoice details not found in the response.");
    closeDetails();
    return;
  }
  const lines = [];
  for (const kot of (r.data && r.data.kot_instance) || []) {
    for (const it of kot.item || []) {
      if (toInt(it.soft_delete) !== 0) continue;
      lines.push({ name: it.item_name, qty: it.item_qty, price: it.item_price, kot_ncv: it.kot_ncv, variant: it.vrnt_json, addons: it.aoi_json });
    }
  }
  const receipts = (parseJson(inv.receipt, []) || []).map((x) => ({
    name: receiptChannelName(x.acc_id) || "Unknown Channel",
    amount: x.amt,
  }));
  renderDetails({
    ...inv,
    receipts,
    lines,
    showOptions: !quickService(),
    itemTotal: inv.item_total_amt,
    discount: inv.inv_disc,
    beforeTax: inv.inv_amt_bf_tax,
    taxTotal: inv.inv_tax_amt,
    roundOff: inv.round_off,
    total: inv.inv_total_amt,
    taxes: inv.inv_tax,
  });
}

const detailsFailure = {
  400: "Invalid invoice ID provided.",
  404: "Invoice not found.",
  500: "Server error occurred. Please try again later.",
};

export async function renderOnlineInvoiceDetails(invoiceId) {
  let reply;
  try {
    reply = await cloudPost("get_inv_details", { inv_id: toInt(invoiceId) });
  } catch (e) {
    const status = e && e.status;
    const message = e && e.reply && e.reply.message;
    toast("error", cloudFailureText(e, detailsFailure[status] || message || "An unknown error occurred while fetching invoice. Please contact support."));
    closeDetails();
    return;
  }
  const data = reply && reply.data;
  if (!data) {
    toast("error", "Could not fetch invoice details: Invalid response.");
    closeDetails();
    return;
  }
  const inv = data.inv_details;
  if (!inv) {
    toast("error", "Invoice details not found in the response.");
    closeDetails();
    return;
  }
  const lines = [];
  for (const entry of data.order_details || []) {
    for (const it of entry.kots || []) {
      lines.push({ name: it.item_name, qty: it.qty, price: it.price, kot_ncv: it.kot_ncv, variant: it.vrnt_json, addons: it.aoi_json });
    }
  }
  const receipts = (Array.isArray(data.rcpt_details) ? data.rcpt_details : []).map((x) => ({ name: x.name, amount: x.amount }));
  renderDetails({
    ...inv,
    id: inv.id == null ? invoiceId : inv.id,
    receipts,
    lines,
    showOptions: true,
    itemTotal: inv.total_amt,
    discount: inv.inv_disc,
    beforeTax: inv.amt_bf_tax,
    taxTotal: inv.inv_tax_amt,
    roundOff: inv.round_off,
    total: inv.inv_amt,
    taxes: inv.inv_tax,
  });
}

// ---- Print and PDF ----

export async function printInvoice(invoiceId) {
  const id = toInt(invoiceId);
  if (!printerSettingsSaved()) {
    detourToPrinterSetup("printInvoice", id);
    return;
  }
  const r = await callApp(PrintInvoice, [id, online()], { log: "Error PrintInvoice: " });
  if (r !== undefined) toast(succeeded(r) ? "success" : "error", messageOf(r));
}

export async function shareInvoice(invoiceId, onlineFlag) {
  showLoading();
  try {
    const r = await callApp(ShareInvoice, [toInt(invoiceId), onlineFlag === true || Number(onlineFlag) === 1], { log: "Error ShareInvoice: " });
    if (r === undefined) return;
    if (!succeeded(r)) toast("error", messageOf(r));
    else {
      toast("success", messageOf(r));
      const p = r.data && r.data.pdf_path;
      // The path as a file address: its blanks and signs encoded.
      if (p) QorvelBridge.openURL("file://" + String(p).split("/").map(encodeURIComponent).join("/"));
    }
  } finally {
    hideLoading();
  }
}

registerEntries({
  refreshSales,
  setSalesRefresh,
  afterReceiptPayment,
  openSalesList,
  fetchSalesInvoice,
  hideReportScreen,
  openInvDetails,
  renderOfflineInvoiceDetails,
  renderOnlineInvoiceDetails,
  openRcptModal,
  printInvoice,
  shareInvoice,
  getNcvBadgeHtml,
});

$(document).on("click", ".cls-pen-inv-btn", () => closeList());
$(document).on("input", "#sales_inv_search_input", function () {
  if (salesTable) salesTable.search(String(this.value || "")).draw();
});
$(document).on("click", ".inv_print_btn", function () {
  const id = Number($(this).attr("data-id"));
  if (!Number.isInteger(id) || id === 0) {
    toast("error", "Invalid Invoice ID for printing. Please refresh.");
    return;
  }
  printInvoice(id);
});
