// A stand-in back office on 127.0.0.1 with a free port, seeded with one
// restaurant whose business day is today's date in India: the version
// check, the connectivity probe, `pos_login`, the eight master-data pulls of
// a login, the online customer orders (their poll, list and removal), the
// invoice upload, the logout, the pages' own calls (answered from the
// uploads; the day end among them, with the day's reports it serves) and
// their CORS preflights, the program's reading back of an uploaded invoice
// (to print or share it) and its move to another table, the one-time web
// login with small pages of the web back office, and support tickets. The
// browser tests start it for each file; `scripts/run.sh --demo` starts it
// (demo.mjs) so that the counter works on one machine, keeping what it holds
// in a file across restarts. The recent requests are kept for the tests to
// read, without their secrets; every accepted invoice is kept too; a caller
// may replace any route.
import { randomBytes } from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import { computeOrderTotals } from "../src/assets/js/totals.js";
import { textPdf } from "./text_pdf.mjs";

export const restaurant = {
  id: 12,
  name: "Spice Garden",
  user: "anil",
  password: "pw-7f3a-secret",
  token: "tok-91c2-secret",
};

// Today's date in India ("YYYY-MM-DD"), whatever the machine's zone: the
// restaurant's business day. India keeps UTC+05:30 all year.
export function indiaToday(now = Date.now()) {
  return new Date(now + 330 * 60000).toISOString().slice(0, 10);
}

// The business day the back office answers at login: today's date in India,
// with its id, for a restaurant that closes its days at the counter
// (`is_day_close` 1: the dashboards offer "Day End"). A day end moves it to
// the next opening date; routes and tests may move it too. `firstUpload` is
// where the day's uploads start in the list of all uploads.
function businessDay() {
  return { omsDate: indiaToday(), omsDateId: 5, dayClose: 1, firstUpload: 0 };
}

function loginData(r, day, uploads) {
  return {
    oms_date: day.omsDate,
    user_id: 9,
    user_name: r.user,
    resto_id: r.id,
    is_day_close: day.dayClose,
    token: r.token,
    resto_type: r.restoType ?? 1,
    short_name: "AN",
    can_day_end: 1,
    oms_date_id: day.omsDateId,
    user_role_id: 1,
    pin: "4321",
    pos_id: 3,
    tat: 30,
    // The last serial it has seen from the counter: a counter that lost its
    // own serial file still numbers on from there.
    lisn: Math.max(41, ...uploads.map((u) => u.serial)),
  };
}

const invoiceTemplate = {
  id: 2, cgst: "2.5", igst: "0", inv_foot_note: "", inv_no_len: 5, inv_no_start: 1, inv_prfx: "INV", inv_sufx: "",
  inv_template: "classic", inv_title: "Tax Invoice", inv_top_note: "", invoicing: 1, pos_id: 3, pymt_qrc: "",
  sgst: "2.5", show_tip: 0,
};

function jsonBody(req) {
  try {
    return JSON.parse(req.body) ?? {};
  } catch {
    return {};
  }
}

// The body of a form post (the pages' own calls) as an object of texts.
const formBody = (req) => Object.fromEntries(new URLSearchParams(req.body));

// The fields of a call that both the pages (a form) and the program (JSON)
// make.
const fieldsOf = (req) => (/^\s*\{/.test(req.body) ? jsonBody(req) : formBody(req));

// The fields of a multipart form post, as texts.
function multipartFields(req) {
  const boundary = (String(req.headers["content-type"] || "").match(/boundary=(?:"([^"]+)"|([^;]+))/) || []).slice(1).find(Boolean);
  if (!boundary) return {};
  const fields = {};
  for (const part of req.body.split("--" + boundary)) {
    const m = part.match(/^\r\nContent-Disposition: form-data; name="([^"]*)"[^\r]*\r\n(?:[^\r]+\r\n)*\r\n([\s\S]*)\r\n$/i);
    if (m) fields[m[1]] = m[2];
  }
  return fields;
}

const parseJson = (text, fallback) => {
  try {
    return JSON.parse(text) ?? fallback;
  } catch {
    return fallback;
  }
};
const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
const money = (v) => num(v).toFixed(2);

// India Standard Time wall clock ("YYYY-MM-DD HH:MM:SS"), as the back office
// dates its orders.
export function indiaWallClock(at = Date.now()) {
  return new Date(at + 330 * 60000).toISOString().slice(0, 19).replace("T", " ");
}

// Two online orders that guests placed a few minutes ago: one for a table of
// the hall, one to take away. Their lines' taxes are the menu's (the list
// answers them).
export function seededCustomerOrders(now = Date.now()) {
  return [
    {
      pre_order_id: 501, order_type: 1, table: "2,T2", order_date: indiaWallClock(now - 4 * 60000),
      cust_name: "Meera Nair", cust_mobile: "9845012345", cust_add: "",
      pre_order_data: [
        { item_id: 11, item_name: "Lime Soda", price: 40, qty: 2, kot_sp_inst: "Less ice", variant: null, addons: [] },
        { item_id: 12, item_name: "Masala Chai", price: 25, qty: 1, kot_sp_inst: "", variant: null, addons: [] },
      ],
    },
    {
      pre_order_id: 502, order_type: 2, table: "", order_date: indiaWallClock(now - 9 * 60000),
      cust_name: "Arjun Rao", cust_mobile: "9900011122", cust_add: "",
      pre_order_data: [{ item_id: 12, item_name: "Masala Chai", price: 25, qty: 3, kot_sp_inst: "", variant: null, addons: [] }],
    },
  ];
}

// The online customer orders a back office holds (`orders`, newest last):
// the poll's notice of orders after the page's marker, the list of the last
// minutes (each line with its item's taxes, `itemTaxes(id)`, as the order
// screen shows and the counter bills them), and the removal of an order.
function customerOrderRoutes(orders, itemTaxes) {
  const id = (o) => Number(o.pre_order_id) || 0;
  return {
    "POST /api/v2/chk_cust_order": (req) => {
      const lst = Number(formBody(req).lst) || 0;
      const fresh = orders.filter((o) => id(o) > lst);
      if (!fresh.length) return [200, { status: 1, data: { noti: false, lst, cn: 0 } }];
      return [200, { status: 1, data: { noti: true, lst: Math.max(...fresh.map(id)), cn: fresh.length } }];
    },
    "POST /api/v2/get_cust_order_list": (req) => {
      const minutes = Number(jsonBody(req).min);
      const since = indiaWallClock(Date.now() - (Number.isFinite(minutes) ? minutes : 0) * 60000);
      const withTaxes = (o) => ({
        ...o,
        pre_order_data: (Array.isArray(o.pre_order_data) ? o.pre_order_data : []).map((l) => ({ ...l, item_tax: itemTaxes(l.item_id) })),
      });
      return [200, { status: 1, data: orders.filter((o) => String(o.order_date) >= since).map(withTaxes) }];
    },
    "POST /api/v2/update_cust_order_done": (req) => {
      const f = formBody(req);
      const at = orders.findIndex((o) => id(o) === Number(f.pre_order_ids));
      if (at < 0) return [200, { status: 0, message: "Order not found" }];
      if (Number(f.status) === 9) orders.splice(at, 1);
      return [200, { status: 1, message: "Order updated" }];
    },
  };
}

// One accepted invoice of `gen_inv`, from its compact form: the fields the
// counter joined with "~" (invoice: number, serial, template, tax mode,
// date, order type, table id, table label, status, received by, payment
// status, ...; customer: name, mobile, address, people, GST number; amounts:
// discount, discount code, discount type, complimentary code, item total,
// invoice discount, before tax, tax, round-off, billed amount, received),
// its lines (KOT, item id, name, price, quantity, complimentary code, ...,
// deleted, deleted at, taken at) and its receipts. `omsDate` is the business
// day it was uploaded on.
function uploadedInvoice(compact, id, omsDate) {
  const split = (t) => String(t ?? "").split("~");
  const x = split(compact.x);
  const y = split(compact.y);
  const z = split(compact.z);
  const items = (compact.kot ?? [])
    .map((k, i) => ({ f: split(k.x), k, i }))
    .filter(({ f }) => num(f[9]) !== 1)
    .map(({ f, k, i }) => ({
      id: id * 100 + i + 1, kot: num(f[0]) || 1, itemId: num(f[1]), name: f[2] ?? "", price: num(f[3]), qty: num(f[4]), ncv: num(f[5]),
      takenAt: f[11] ?? "", spInst: k.y || "[]", variant: k.v || "", addons: k.a || "[]",
    }));
  return {
    id, invNo: x[0] ?? "", serial: num(x[1]), template: num(x[2]), invoicing: num(x[3]) || 1, date: x[4] ?? "", omsDate,
    orderType: num(x[5]) || 1, table: x[7] ?? "", status: num(x[8]), paid: num(x[10]) === 1,
    customer: { name: y[0] ?? "", mobile: y[1] ?? "", address: y[2] ?? "", people: num(y[3]) || 1, gst: y[4] ?? "" },
    discount: { value: num(z[0]), codeId: num(z[1]), type: num(z[2]), amount: num(z[5]) },
    ncv: num(z[3]), itemTotal: num(z[4]), beforeTax: num(z[6]), tax: num(z[7]), roundOff: num(z[8]), amount: num(z[9]),
    receipts: Array.isArray(parseJson(compact.w, [])) ? parseJson(compact.w, []) : [],
    items, lines: (compact.kot ?? []).length,
  };
}

const escapeHtml = (t) => String(t).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
const htmlPage = (title, lines) =>
  `<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title></head>` +
  `<body style="font-family:sans-serif;max-width:40em;margin:4em auto"><h1>${escapeHtml(title)}</h1>` +
  lines.map((l) => `<p>${escapeHtml(l)}</p>`).join("") + "</body></html>";

const receiptChannels = [{ id: 1, is_show: 1, rcpt_ch: "Cash" }, { id: 2, is_show: 1, rcpt_ch: "UPI" }];

// What the guests paid on an invoice, and what is still to collect.
const received = (inv) => inv.receipts.reduce((sum, l) => sum + num(l.amt), 0);
const pending = (inv) => (inv.paid ? 0 : Math.max(0, inv.amount - received(inv)));
const sumOf = (invoices, f) => invoices.reduce((n, inv) => n + f(inv), 0);
const channelTotals = (invoices) =>
  receiptChannels.map((c) => ({
    id: c.id,
    name: c.rcpt_ch,
    amount: sumOf(invoices, (i) => i.receipts.filter((l) => num(l.acc_id) === c.id).reduce((n, l) => n + num(l.amt), 0)),
  }));

// The dashboard's Today panel (`get_dsbd_right_pan_data`) for the
// business day's invoices: sales, what was collected on them and what is
// still to collect, and the collection by channel.
export function todayPanel(invoices) {
  return {
    stats: {
      noi: invoices.length,
      ts: money(sumOf(invoices, (i) => i.amount)),
      tc: money(sumOf(invoices, received)),
      tpc: money(sumOf(invoices, pending)),
    },
    rcpt: channelTotals(invoices).filter((c) => c.amount !== 0),
  };
}

// The figures of the business day from its uploads, as `day_end_check`
// answers them. The demo keeps no purchases, stock issues or expenses.
function dayFigures(invoices) {
  const sum = (f) => sumOf(invoices, f);
  return {
    sales_today: {
      total_sales: sum((i) => i.amount).toFixed(2),
      inv_count: invoices.length,
      item_count: sum((i) => i.items.reduce((n, l) => n + l.qty, 0)),
      discount: sum((i) => i.discount.amount).toFixed(2),
      tax: sum((i) => i.tax).toFixed(2),
      zero_item_count: sum((i) => i.items.filter((l) => l.price === 0).length),
      foot_fall: sum((i) => i.customer.people),
    },
    collection_today: channelTotals(invoices).map((c) => ({ name: c.name, amount: money(c.amount) })),
    pending_collection_today: sum(pending),
    purchase_today: { purc_total: 0, purc_inv_count: 0, purc_rtn_total: 0, purc_rtn_count: 0 },
    consumption_today: { consumption_total: 0, issue_vch_count: 0 },
    expenses_today: 0,
  };
}

// A body that is not JSON: a file the back office serves.
class FileBody {
  constructor(type, body, name) {
    Object.assign(this, { type, body, name });
  }
}

// The daily sales report of a closed day, as PDF or as a table to open in a
// spreadsheet.
function reportFile(r, date, figures, kind) {
  const s = figures.sales_today;
  const rows = [
    ["Invoices", s.inv_count],
    ["Items", s.item_count],
    ["Total sales", s.total_sales],
    ["Discount", s.discount],
    ["Tax", s.tax],
    ["Foot fall", s.foot_fall],
    ...figures.collection_today.map((c) => [`Collected on ${c.name}`, c.amount]),
    ["Pending collection", figures.pending_collection_today.toFixed(2)],
  ];
  if (kind === "pdf") {
    const lines = [`${r.name}: Daily Sales Report`, `Business date ${date}`, "", ...rows.map(([k, v]) => `${k}: ${v}`)];
    return new FileBody("application/pdf", textPdf(lines), `dsr-${date}.pdf`);
  }
  const csv = [["Daily Sales Report", date], ...rows].map((row) => row.join(",")).join("\r\n") + "\r\n";
  return new FileBody("text/csv; charset=utf-8", csv, `dsr-${date}.csv`);
}


// What the back office answers from what the counter uploaded, and its web
// side: the pages' own calls (sales list, invoice details, payments, edits,
// promo checks), the one-time web login with its pages, and support
// tickets. `state` holds the uploads, the promotions and the tickets;
// `itemTaxes(id)` gives an item's taxes as the menu lists them, which the
// counter billed the lines with: the lines carry them, and an edit
// recomputes the bill with them as the counter computes it.
function officeRoutesFor(r, state, itemTaxes) {
  const { uploads } = state;
  const billLines = (u) =>
    u.ncv !== 0 ? [] : u.items.map((i, order) => ({ qty: i.qty, price: i.price, ncv: i.ncv, taxes: parseJson(itemTaxes(i.itemId), []), order }));
  // The invoice discount as a share of the lines' total, as the counter
  // spreads it over the lines.
  const shareOf = (u) => (u.itemTotal > 0 ? (u.discount.amount / u.itemTotal) * 100 : 0);
  const lineTax = (u, i) =>
    u.ncv !== 0 ? 0 : computeOrderTotals([{ qty: i.qty, price: i.price, ncv: i.ncv, taxes: parseJson(itemTaxes(i.itemId), []) }], { percent: shareOf(u) }, u.invoicing).tax;
  // An edit's discount as the counter holds it: a percentage (capped by its
  // offer's most) or an amount.
  const discountOf = (type, value, codeId) => {
    if (type !== 2) return { flat: value };
    const offer = state.promos.find((p) => num(p.id) === codeId);
    return { percent: value, max: offer ? num(offer.max_disc_amt) : 0 };
  };
  const find = (req) => uploads.find((u) => u.id === num(fieldsOf(req).inv_id));
  const missing = [404, { status: 0, message: "Invoice not found" }];
  const takeReceipts = (u, text) => {
    const lines = parseJson(text, null);
    if (!Array.isArray(lines)) return false;
    u.receipts = lines.map((l) => ({ acc_id: num(l.acc_id), amt: num(l.amt) }));
    u.paid = received(u) >= u.amount;
    return true;
  };
  const channelName = (id) => (receiptChannels.find((c) => c.id === num(id)) || { rcpt_ch: "Other" }).rcpt_ch;
  // The invoice's tax as the counter's template splits it: half state, half
  // central GST.
  const taxLines = (u) => {
    if (u.tax === 0) return "null";
    const rate = money((u.tax * 50) / (u.beforeTax || 1));
    const state = Math.round(u.tax * 50) / 100;
    return JSON.stringify([
      { tax_id: 1, tax: "SGST", tax_rate: rate, tax_amt: money(state) },
      { tax_id: 2, tax: "CGST", tax_rate: rate, tax_amt: money(u.tax - state) },
    ]);
  };
  // The lines of an invoice by KOT, as `get_inv_details` lists them.
  const kotsOf = (u) =>
    [...new Set(u.items.map((i) => i.kot))].map((kot) => {
      const lines = u.items.filter((i) => i.kot === kot);
      return {
        kot_instance: kot, kot_by: "AN", kot_time: String(lines[0].takenAt || u.date).slice(11, 16),
        kots: lines.map((i) => ({
          id: i.id, item_id: i.itemId, item_name: i.name, qty: String(i.qty), price: money(i.price), sp_inst: i.spInst, user_id: 9,
          created_at: i.takenAt || u.date, kot_ncv: i.ncv, item_disc_type: 0, item_disc: "0.00", item_disc_amt: "0.00", item_tax: itemTaxes(i.itemId),
          item_tax_amt: money(lineTax(u, i)), token_no: 0, vrnt_json: i.variant, aoi_json: i.addons,
        })),
      };
    });
  const tokens = new Set();
  return {
    "POST /api/v2/get_sales_inv": (req) => {
      const f = formBody(req);
      const status = num(f.pymt_status ?? -1);
      const channel = num(f.rcpt_acc_id);
      const rows = uploads
        .filter((u) => status === -1 || (status === 1) === u.paid)
        .filter((u) => channel === 0 || u.receipts.some((l) => num(l.acc_id) === channel))
        .map((u) => ({ id: u.id, inv_date: u.date, inv_no: u.invNo, tab_label: u.table, cust_name: u.customer.name, inv_amt: money(u.amount), pymt_status: u.paid ? 1 : 0 }));
      return [200, { status: 1, data: { pending_invoice: rows } }];
    },
    // The pages post a form, the program JSON (to print or share a bill):
    // amounts travel as texts, ids and codes as numbers.
    "POST /api/v2/get_inv_details": (req) => {
      const u = find(req);
      if (!u) return missing;
      return [200, { status: 1, data: {
        inv_details: {
          id: u.id, inv_sr_no: u.serial, inv_tmpl_id: u.template, invoicing: u.invoicing, inv_no: u.invNo, cust_name: u.customer.name,
          cust_add: u.customer.address, cust_mobile: u.customer.mobile, cust_gst_no: u.customer.gst, order_type: u.orderType,
          tab_label: u.table, no_of_ppl: u.customer.people, oms_date: u.omsDate || String(u.date).slice(0, 10), inv_date: u.date,
          total_amt: money(u.itemTotal), disc_type: u.discount.type, disc_code_id: u.discount.codeId, discount_percentage: "0.00",
          promo_meta: "", inv_disc: money(u.discount.amount), amt_bf_tax: money(u.beforeTax), inv_tax: taxLines(u),
          inv_tax_amt: money(u.tax), round_off: money(u.roundOff), inv_amt: money(u.amount), pymt_status: u.paid ? 1 : 0,
          rcpt_details: JSON.stringify(u.receipts), rcpt_amt: money(received(u)), inv_ncv: u.ncv, inv_status: u.status, tot: 0,
          token_no: 0, apc: money(u.itemTotal), inv_by: r.user, pymt_rcvd_by: r.user,
        },
        inv_by: r.user,
        pymt_rcvd_by: r.user,
        rcpt_details: u.receipts.map((l) => ({ name: channelName(l.acc_id), amount: num(l.amt) })),
        order_details: kotsOf(u),
      } }];
    },
    // A billed invoice moved to another table (the program's JSON).
    "POST /api/v2/update_inv_table": (req) => {
      const f = jsonBody(req);
      const u = uploads.find((i) => (num(f.inv_id) !== 0 ? i.id === num(f.inv_id) : i.invNo === String(f.inv_no ?? "")));
      if (!u) return [200, { status: 0, message: "Invoice not found" }];
      u.table = String(f.new_table_label ?? "");
      return [200, { status: 1, message: "Table updated", data: { inv_no: u.invNo, table_id: num(f.new_table_id), tab_label: u.table } }];
    },
    "POST /api/v2/get_invoice": (req) => {
      const u = find(req);
      if (!u) return missing;
      return [200, { status: 1, data: {
        inv_details: {
          id: u.id, inv_no: u.invNo, cust_name: u.customer.name, cust_mobile: u.customer.mobile, cust_add: u.customer.address,
          order_type: u.orderType, no_of_ppl: u.customer.people, cust_gst_no: u.customer.gst, disc_type: u.discount.type,
          disc_code_id: u.discount.codeId, discount_percentage: u.discount.value, inv_disc: u.discount.amount, promo_meta: "", inv_date: u.date,
          inv_amt: money(u.amount), inv_ncv: u.ncv, tab_label: u.table, oms_date: String(u.date).slice(0, 10),
          rcpt_details: JSON.stringify(u.receipts),
        },
        kot: u.items.map((i) => ({
          id: i.id, item_id: i.itemId, item_name: i.name, price: money(i.price), qty: String(i.qty), kot_ncv: i.ncv, item_tax: itemTaxes(i.itemId),
          sp_inst: i.spInst, vrnt_json: i.variant, aoi_json: i.addons,
        })),
      } }];
    },
    "POST /api/v2/update_inv_rcpt": (req) => {
      const u = find(req);
      if (!u) return missing;
      if (!takeReceipts(u, formBody(req).rcpt_data)) return [200, { status: 0, message: "Invalid receipt data" }];
      return [200, { status: 1, message: "Receipt updated" }];
    },
    // The edited lines (a quantity of 0 drops one), customer and discount;
    // the bill is computed again as the counter computes it: the discount,
    // the lines' taxes on the discounted amounts, the total rounded to
    // whole rupees.
    "POST /api/v2/edit_invoice": (req) => {
      const u = find(req);
      if (!u) return missing;
      const f = formBody(req);
      const lines = parseJson(f.kot, null);
      if (!Array.isArray(lines)) return [200, { status: 0, message: "Invalid item data" }];
      u.items = lines
        .map((l) => ({ old: u.items.find((i) => i.id === num(l.kot_id)), l }))
        .filter(({ l }) => num(l.item_qty) > 0)
        .map(({ old, l }) => ({
          id: old ? old.id : u.id * 100 + 50 + num(l.item_id), itemId: num(l.item_id), name: String(l.item_name ?? ""), price: num(l.item_price),
          qty: num(l.item_qty), ncv: num(l.kot_ncv), spInst: String(l.sp_inst || "[]"), variant: String(l.variant_json || ""), addons: String(l.addons_json || "[]"),
        }));
      const dash = (v) => (v === "-" ? "" : String(v ?? ""));
      u.customer = { name: dash(f.cust_name), mobile: dash(f.cust_mobile), address: String(f.cust_add ?? ""), people: num(f.no_of_persons) || 1, gst: String(f.cust_gst_no ?? "") };
      u.ncv = num(f.inv_ncv);
      // `discount` is the value as entered: a percentage for type 2.
      const value = num(f.discount);
      const [type, codeId] = [num(f.disc_type), num(f.disc_code_id)];
      const t = computeOrderTotals(billLines(u), discountOf(type, value, codeId), u.invoicing);
      u.itemTotal = t.gross;
      u.discount = { value, codeId, type, amount: t.discount };
      u.beforeTax = t.beforeTax;
      u.tax = t.tax;
      u.roundOff = t.grand - t.unrounded;
      u.amount = t.grand;
      takeReceipts(u, f.rcpt_data);
      return [200, { status: 1, message: "Invoice updated" }];
    },
    // A customer's offer: once per mobile number, by the uploads that used it.
    "POST /api/v2/check_cust_promo": (req) => {
      const f = formBody(req);
      const promo = state.promos.find((p) => num(p.id) === num(f.promo_id));
      if (!promo) return [200, { status: 0, message: "This offer is not available" }];
      const used = uploads.some((u) => u.discount.codeId === num(promo.id) && u.customer.mobile === String(f.mobile ?? ""));
      return used ? [200, { status: 0, message: "This offer was already used by this number" }] : [200, { status: 1, message: "Offer applicable" }];
    },
    "GET /api/v2/get_disc_promo_list": () => [200, { status: 1, data: state.promos }],
    // The web back office: a one-time login link, and the pages it opens.
    "POST /api/v2/gen_desk_login_token": () => {
      const token = randomBytes(16).toString("hex");
      tokens.add(token);
      return [200, { status: 1, data: { token } }];
    },
    "GET /desk-login": (req) => {
      const known = tokens.delete(String(req.query.token ?? ""));
      return known
        ? [200, htmlPage("Qorvel Plus", [`Signed in as ${r.user} of ${r.name}.`, "This is the demonstration back office: nothing here leaves this computer."])]
        : [403, htmlPage("Qorvel Plus", ["This sign-in link was used already or is not valid. Sign in from the counter again."])];
    },
    "GET /login": (req) =>
      [200, htmlPage("Qorvel Plus login", [
        req.query.error ? "The counter could not sign you in directly; sign in here." : "Sign in with the user name and password of the counter.",
        "This is the demonstration back office.",
      ])],
    "GET /inquiry": () => [200, htmlPage("Register with Qorvel", ["The demonstration back office takes no registrations."])],
    // A support ticket, numbered in order.
    "POST /api/v4/create_tkt": (req) => {
      const fields = multipartFields(req);
      if (!fields.subject || !fields.problem_desc) return [200, { status: 0, message: "Subject and description are required" }];
      const ticketNo = `TKT-${1001 + state.tickets.length}`;
      state.tickets.push({ ticketNo, ...redactFields(fields) });
      return [200, { status: 1, message: `Ticket created, ticket no is ${ticketNo}`, data: { ticket_no: ticketNo } }];
    },
  };
}

// The routes of one restaurant: "METHOD /path" -> (request) -> [status, body].
// `accept(invoice)` is told of every invoice `gen_inv` accepts,
// `state.uploads` holds them; `state.day` is the business day and
// `state.closedDays` the figures of each closed day by its date.
const isDate = (t) => /^\d{4}-\d\d-\d\d$/.test(String(t));

function routesFor(r, state, accept) {
  const { uploads, day, closedDays } = state;
  const ok = (data) => () => [200, { status: 1, data }];
  const dayUploads = () => uploads.slice(day.firstUpload);
  return {
    "POST /api/v2/chk_app_version_neo": () => [200, { status: 1, new_ver: 0 }],
    "HEAD /probe": () => [204, null],
    "POST /api/v2/pos_login": (req) => {
      const body = jsonBody(req);
      if (body.user_name !== r.user || body.password !== r.password) {
        return [200, { status: 0, message: "Invalid credentials" }];
      }
      return [200, { status: 1, message: "ok", data: loginData(r, day, uploads) }];
    },
    "POST /api/v2/get_cap_version_neo": ok([]),
    "POST /api/v2/get_users": ok([
      { id: 7, role_id: 2, role_name: "Captain", user_name: "ravi", name: "Ravi", short_name: "RV", email: "r@x",
        mobile: "98", status: 1, aa: 1, app_gf: "", device_lock: 0, user_time_out: 0, can_day_end: 0,
        can_do_billing: 1 },
    ]),
    "GET /api/v2/get_pos_devices": ok([{ def_inv_tmpl_id: 2, en: 1, id: 3, pos_device_id: "D3", pos_name: "Counter" }]),
    "POST /api/v2/get_login_sync_data": (req) => {
      const body = jsonBody(req);
      // Every member the import stores, as the back office sends them: the
      // profile read after a login takes all but the address as required.
      if (body.sync_req === "resto_profile") {
        return [200, { status: 1, data: { resto_profile: {
          id: r.id, resto_type: r.restoType ?? 1, resto_name: r.name, resto_cp_mobile: "9876543210", resto_add: "MG Road",
          resto_cp: "Anil", resto_pin: "560001", resto_city: "Bengaluru",
        } } }];
      }
      return [200, { status: 1, data: {
        rcpt_channels: receiptChannels,
        invoice_settings: {
          inv_settings: { id: 1, def_inv_tmpl: 2, en_token: 0, fssi_lic_no: "F1", inv_template: "classic",
                          resto_gst_no: "GST", resto_gst_type: "R", sac_code: 996331 },
          invoice_templates: [invoiceTemplate],
        },
        oms_user: [], price_templates: [],
        item_kitchen_cat: [{ id: 1, item_kitchen_cat: "Main Kitchen" }, { id: 2, item_kitchen_cat: "Bar" }],
      } }];
    },
    "POST /api/v2/get_oms_menu_pos": ok([
      { cn: "Drinks", ic_id: 5, items: [{ x: "11~Lime Soda~40~0~5~1~1~0~0~0~5~0" }, { x: "12~Masala Chai~25~0~5~1~1~0~0~0~5~0" }] },
    ]),
    "POST /api/v2/get_pos_tables_new": ok({
      tables: [
        { id: 1, tab_label: "T1", tab_type: 1, seating: 4, section_id: 1, order_type: 1 },
        { id: 2, tab_label: "T2", tab_type: 1, seating: 4, section_id: 1, order_type: 1 },
        { id: 3, tab_label: "T3", tab_type: 2, seating: 2, section_id: 1, order_type: 1 },
      ],
      tab_sections: [{ id: 1, section: "Hall", order_type: 1, tab_type: 1, pt_id: 0, disp_order: 1 }],
    }),
    "POST /api/v2/get_dsbd_right_pan_data": ok({ stats: { noi: 4, ts: "1250.00", tc: "1000.00", tpc: "250.00" }, rcpt: [] }),
    "POST /api/v2/logout_pos": () => [200, { status: 1, message: "Logged out" }],
    // The day end: the day's figures, then the close onto the next opening
    // date (after the business date), with links to the day's reports.
    "POST /api/v2/day_end_check": () => [200, { status: 1, message: "ok", data: dayFigures(dayUploads()) }],
    "POST /api/v2/end_the_day": (req) => {
      const form = new URLSearchParams(req.body);
      const next = form.get("new_oms_date");
      if (!isDate(next) || next <= day.omsDate) {
        return [200, { status: 0, message: `The next opening date must come after ${day.omsDate}` }];
      }
      const closed = day.omsDate;
      closedDays[closed] = dayFigures(dayUploads());
      const base = `http://${req.headers.host}`;
      const reports = {};
      if (form.get("download_pdf") === "true") reports.pdf_url = `${base}/reports/dsr-${closed}.pdf`;
      if (form.get("download_excel") === "true") reports.excel_url = `${base}/reports/dsr-${closed}.csv`;
      Object.assign(day, { omsDate: next, omsDateId: day.omsDateId + 1, firstUpload: uploads.length });
      return [200, { status: 1, message: "Day closed", data: { reports, new_day: next, oms_date_id: day.omsDateId } }];
    },
    "GET /reports/*": (req) => {
      const m = req.path.match(/^\/reports\/dsr-(\d{4}-\d\d-\d\d)\.(pdf|csv)$/);
      const figures = m && closedDays[m[1]];
      if (!figures) return [404, { status: 0, message: "no such report" }];
      try {
        return [200, reportFile(r, m[1], figures, m[2])];
      } catch (e) {
        return [500, { status: 0, message: e.message }]; // no font to write the PDF in
      }
    },
    // Accepts every invoice sent, with an id of its own. The invoice number
    // is the bill's identity: a number it holds already (an upload the
    // counter sent again after its answer was lost) answers the id it gave
    // the first time and changes nothing.
    "POST /api/v2/gen_inv": (req) => {
      let invoices = [];
      try {
        invoices = JSON.parse(jsonBody(req).inv);
      } catch {}
      if (!Array.isArray(invoices) || invoices.length === 0) return [200, { status: 0, message: "no invoice", error: { msg: "no invoice" } }];
      const data = invoices.map((compact) => {
        const sent = uploadedInvoice(compact, 1001 + uploads.length, day.omsDate);
        const held = uploads.find((u) => u.invNo === sent.invNo);
        if (!held) {
          uploads.push(sent);
          accept(sent);
        }
        const inv = held || sent;
        return { inv_no: inv.invNo, inv_id: inv.id, sync: true, error: "" };
      });
      return [200, { status: 1, message: "ok", data }];
    },
  };
}

// ---- The requests it keeps ----

// A request's body is read up to `bodyBytes` and within `bodyMs`; a bigger
// or slower one is refused (413, 408) and its connection closed. The
// requests kept for the tests are the last `requests`, each body cut at
// `keptBodyBytes`.
const defaultLimits = { bodyBytes: 8 * 1024 * 1024, bodyMs: 15000, requests: 1000 };
const keptBodyBytes = 16 * 1024;

// The fields that carry a secret (a password, a PIN, a token), by their
// names in JSON bodies, forms and queries: kept only as `redacted`.
const secretField = /^(?:(?:.*_)?(?:password|passwd|pwd|secret|otp)|(?:user_|login_)?pin|(?:api_|access_|auth_)?token)$/i;
export const redacted = "[redacted]";

function redactValue(v) {
  if (Array.isArray(v)) return v.map(redactValue);
  if (v === null || typeof v !== "object") return v;
  return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, secretField.test(k) ? redacted : redactValue(x)]));
}

const redactFields = (fields) => Object.fromEntries(Object.entries(fields).map(([k, v]) => [k, secretField.test(k) ? redacted : v]));

// A body as it is kept: a JSON body, or any other text read as a form (as
// the pages and the program post them), with its secret fields redacted
// (the text unchanged when it has none); a multipart form (a support
// ticket, kept by its route) only by its size.
function keptBody(body, type) {
  if (body === "") return "";
  if (/^multipart\//i.test(type || "")) return `[${Buffer.byteLength(body)} bytes of a multipart form]`;
  if (/^\s*[{[]/.test(body)) {
    try {
      const value = JSON.parse(body);
      const clean = redactValue(value);
      return JSON.stringify(clean) === JSON.stringify(value) ? body : JSON.stringify(clean);
    } catch {
      // not JSON after all: read as a form below
    }
  }
  const form = new URLSearchParams(body);
  if (![...form.keys()].some((k) => secretField.test(k))) return body;
  for (const k of new Set(form.keys())) if (secretField.test(k)) form.set(k, redacted);
  return form.toString();
}

// The request as the tests read it: method, path, query and body with
// their secrets redacted, the headers but the credentials, and the bearer
// token told only by whose it is ("restaurant": the restaurant's own,
// "other": any other, null: none).
const credentialHeaders = new Set(["authorization", "cookie", "proxy-authorization"]);

function keptRequest(r, req, path, query, body) {
  const headers = Object.fromEntries(Object.entries(req.headers).filter(([k]) => !credentialHeaders.has(k)));
  const authorization = req.headers.authorization;
  const bearer = authorization === undefined ? null : authorization === `Bearer ${r.token}` ? "restaurant" : "other";
  const kept = keptBody(body, req.headers["content-type"]);
  const cut = Buffer.byteLength(kept) > keptBodyBytes;
  return { method: req.method, path, query: redactFields(query), headers, bearer, body: cut ? kept.slice(0, keptBodyBytes) : kept, cut };
}

// Reads a request's body as UTF-8 text within the size and time bounds:
// calls `done(text)`, or answers the refusal itself and closes the
// connection.
function readBody(req, res, limits, done) {
  const chunks = [];
  let size = 0;
  let over = false;
  const refuse = (status, message) => {
    if (over) return;
    over = true;
    clearTimeout(timer);
    res.writeHead(status, { "Content-Type": "application/json", Connection: "close" });
    res.end(JSON.stringify({ status: 0, message }), () => req.destroy());
  };
  const timer = setTimeout(() => refuse(408, `the request's body did not arrive within ${limits.bodyMs / 1000} s`), limits.bodyMs);
  req.on("data", (c) => {
    if (over) return;
    size += c.length;
    if (size > limits.bodyBytes) refuse(413, `a request's body takes at most ${limits.bodyBytes} bytes`);
    else chunks.push(c);
  });
  req.on("end", () => {
    if (over) return;
    over = true;
    clearTimeout(timer);
    done(Buffer.concat(chunks).toString("utf8"));
  });
  req.on("error", () => {
    over = true;
    clearTimeout(timer);
  });
}

// ---- State ----

// What a back office holds, read from `file`; a file that is missing gives
// `fresh`. A file that cannot be read stops the start rather than being
// overwritten.
function loadState(file, fresh) {
  let text;
  try {
    text = fs.readFileSync(file, "utf8");
  } catch (e) {
    if (e.code === "ENOENT") return fresh;
    throw new Error(`cannot read ${file} (${e.message})`);
  }
  const kept = parseJson(text, null);
  const shapes = { uploads: Array.isArray, tickets: Array.isArray, orders: Array.isArray, day: isObject, closedDays: isObject };
  const bad = kept === null || !isObject(kept) ? "not a JSON object" : Object.keys(shapes).find((k) => !shapes[k](kept[k]));
  if (bad) throw new Error(`cannot read ${file} (${bad === "not a JSON object" ? bad : `no ${bad} in it`}): move it away to start afresh`);
  return { ...fresh, ...kept, day: { ...fresh.day, ...kept.day } };
}
const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

// Writes `text` to `file` whole: a temporary file beside it, flushed, then
// renamed over it, so that a kill at any instant leaves the old or the new.
function writeWhole(file, text) {
  const temp = `${file}.tmp`;
  const fd = fs.openSync(temp, "w", 0o600);
  try {
    fs.writeSync(fd, text);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(temp, file);
}

// `onUpload(invoice)`, when given, is told of each accepted invoice
// ({id, invNo, table, amount, lines, ...}); `promos` are the promotions the
// back office offers; `customerOrders` the online orders it holds at start
// (none unless given). With `stateFile`, what it holds (the uploads, the
// business day and the closed days' figures, the online orders, the
// tickets) is read from that file at start, when it exists, and written
// back after every request that changed it. `limits` replaces some of
// defaultLimits ({bodyBytes, bodyMs, requests}).
export async function startBackOffice(r = restaurant, { onUpload = () => {}, promos = [], customerOrders = [], stateFile = null, limits = {} } = {}) {
  const bounds = { ...defaultLimits, ...limits };
  const requests = [];
  const fresh = { uploads: [], tickets: [], orders: [...customerOrders], day: businessDay(), closedDays: {} };
  const state = stateFile ? loadState(stateFile, fresh) : fresh;
  const { uploads, tickets, day, orders } = state;
  let written = stateFile ? JSON.stringify(state) : null;
  const keepState = () => {
    if (!stateFile) return;
    const now = JSON.stringify(state);
    if (now === written) return;
    try {
      writeWhole(stateFile, now);
      written = now;
    } catch (e) {
      console.error(`Demo back office: could not save to ${stateFile} (${e.message}); a restart would lose the latest changes`);
    }
  };
  // An item's taxes as the menu this back office serves now lists them (the
  // JSON text of the list), "[]" when it lists none.
  const itemTaxes = (itemId) => {
    const [, reply] = routes["POST /api/v2/get_oms_menu_pos"]({ method: "POST", path: "/api/v2/get_oms_menu_pos", query: {}, headers: {}, body: "{}" });
    const items = (Array.isArray(reply && reply.data) ? reply.data : []).flatMap((c) => (Array.isArray(c.items) ? c.items : []));
    const item = items.find((i) => num(String(i.x ?? "").split("~")[0]) === num(itemId));
    const listed = item ? item.y : null;
    const taxes = typeof listed === "string" ? parseJson(listed, null) : listed;
    return JSON.stringify(Array.isArray(taxes) ? taxes : []);
  };
  const routes = {
    ...routesFor(r, state, onUpload),
    ...officeRoutesFor(r, { uploads, promos, tickets }, itemTaxes),
    ...customerOrderRoutes(orders, itemTaxes),
  };
  const server = http.createServer((req, res) => {
    // The answer of a route, sent as it comes.
    const send = ([status, reply]) => {
      keepState();
      res.statusCode = status;
      if (reply === null) {
        res.end();
        return;
      }
      if (reply instanceof FileBody) {
        res.setHeader("Content-Type", reply.type);
        res.setHeader("Content-Disposition", `inline; filename="${reply.name}"`);
        res.end(reply.body);
        return;
      }
      if (typeof reply === "string") {
        res.setHeader("Content-Type", "text/html; charset=utf-8");
        res.end(reply);
        return;
      }
      res.setHeader("Content-Type", "application/json");
      res.end(JSON.stringify(reply));
    };
    readBody(req, res, bounds, (body) => {
      const url = new URL(req.url, "http://127.0.0.1");
      const path = url.pathname;
      const query = Object.fromEntries(url.searchParams);
      const record = { method: req.method, path, query, headers: req.headers, body };
      requests.push(keptRequest(r, req, path, query, body));
      if (requests.length > bounds.requests) requests.shift();
      res.setHeader("Access-Control-Allow-Origin", req.headers.origin || "*");
      res.setHeader("Vary", "Origin");
      if (req.method === "OPTIONS") {
        res.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        res.setHeader("Access-Control-Allow-Headers", "Authorization, Content-Type, X-Requested-With");
        res.setHeader("Access-Control-Max-Age", "600");
        res.statusCode = 204;
        res.end();
        return;
      }
      // A route ending in "/*" answers every path below it.
      const folder = `${req.method} ${path.slice(0, path.lastIndexOf("/") + 1)}*`;
      const route = routes[`${req.method} ${path}`] || routes[folder];
      const answer = route ? route(record) : [404, { status: 0, message: "no such route" }];
      if (answer instanceof Promise) answer.then(send);
      else send(answer);
    });
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    // The most recent requests (at most `limits.requests`), oldest first, as
    // keptRequest makes them: {method, path, query, headers, bearer, body, cut}.
    requests,
    uploads,
    tickets,
    restaurant: r,
    // The business day of the next login: {omsDate, omsDateId, dayClose,
    // firstUpload}.
    day,
    // The business day's invoices.
    dayUploads: () => uploads.slice(day.firstUpload),
    // The online customer orders it holds (a test may add or remove some).
    customerOrders: orders,
    requestsTo: (path) => requests.filter((q) => q.path === path),
    // Replaces (or adds) a route: handler(request) -> [status, body or
    // null], or a promise of it, which holds the request unanswered until
    // it settles (a back office that does not answer).
    route: (key, handler) => (routes[key] = handler),
    // The handler answering a route now (to wrap it).
    routeOf: (key) => routes[key],
    // Ends idle keep-alive connections too (a browser's), so closing never waits on them.
    close: () =>
      new Promise((done) => {
        server.close(done);
        server.closeAllConnections();
      }),
  };
}
