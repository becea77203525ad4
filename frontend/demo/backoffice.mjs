// A stand-in back office on 127.0.0.1 with a free port, seeded with one
// restaurant whose business day is today's date in India: the version
// check, the connectivity probe, `pos_login`, the eight master-data pulls of
// a login, the customer-order poll, the invoice upload, the logout, the
// pages' own calls (the day end among them, with the day's reports it
// serves) and their CORS preflights. The
// browser tests start it for each file; `scripts/run.sh --demo` starts it
// (demo.mjs) so that the counter works on one machine. Every request is
// recorded, every accepted invoice too; a caller may replace any route.
import http from "node:http";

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

function loginData(r, day) {
  return {
    oms_date: day.omsDate,
    user_id: 9,
    user_name: r.user,
    resto_id: r.id,
    is_day_close: day.dayClose,
    token: r.token,
    resto_type: 1,
    short_name: "AN",
    can_day_end: 1,
    oms_date_id: day.omsDateId,
    user_role_id: 1,
    pin: "4321",
    pos_id: 3,
    tat: 30,
    lisn: 41,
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

const fields = (t) => String(t ?? "").split("~");
const amount = (t) => {
  const n = Number(t);
  return Number.isFinite(n) ? n : 0;
};

// The receipts of an uploaded invoice: [{channel, amount}].
function receiptsOf(w) {
  let list = w;
  if (typeof w === "string") {
    try {
      list = JSON.parse(w);
    } catch {
      list = [];
    }
  }
  return Array.isArray(list) ? list.map((r) => ({ channel: Number(r && r.acc_id), amount: amount(r && r.amt) })) : [];
}

// One accepted invoice of `gen_inv`, from its compact form: the fields the
// counter joined with "~" (invoice: number first, table label eighth,
// payment state eleventh; guests the fourth customer field; discount, tax
// and the billed amount the sixth, eighth and tenth amount fields; a line:
// price fourth, quantity fifth, deleted tenth) and the receipts.
function uploadedInvoice(compact, id) {
  const x = fields(compact.x);
  const y = fields(compact.y);
  const z = fields(compact.z);
  const kept = (compact.kot ?? []).map((k) => fields(k && k.x)).filter((l) => amount(l[9]) === 0);
  return {
    id,
    invNo: x[0] ?? "",
    table: x[7] ?? "",
    amount: amount(z[9]),
    lines: (compact.kot ?? []).length,
    paid: amount(x[10]) === 1,
    guests: amount(y[3]),
    discount: amount(z[5]),
    tax: amount(z[7]),
    items: kept.reduce((n, l) => n + amount(l[4]), 0),
    freeItems: kept.filter((l) => amount(l[3]) === 0).length,
    receipts: receiptsOf(compact.w),
  };
}

const receiptChannels = [{ id: 1, is_show: 1, rcpt_ch: "Cash" }, { id: 2, is_show: 1, rcpt_ch: "UPI" }];

// The figures of the business day from its uploads, as `day_end_check`
// answers them. The demo keeps no purchases, stock issues or expenses.
function dayFigures(invoices) {
  const sum = (f) => invoices.reduce((n, inv) => n + f(inv), 0);
  return {
    sales_today: {
      total_sales: sum((i) => i.amount).toFixed(2),
      inv_count: invoices.length,
      item_count: sum((i) => i.items),
      discount: sum((i) => i.discount).toFixed(2),
      tax: sum((i) => i.tax).toFixed(2),
      zero_item_count: sum((i) => i.freeItems),
      foot_fall: sum((i) => i.guests),
    },
    collection_today: receiptChannels.map((c) => ({
      name: c.rcpt_ch,
      amount: sum((i) => i.receipts.filter((r) => r.channel === c.id).reduce((n, r) => n + r.amount, 0)).toFixed(2),
    })),
    pending_collection_today: sum((i) => (i.paid ? 0 : i.amount)),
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

// A one-page PDF of text lines (ASCII), written by hand: the day's report.
function pdfOf(lines) {
  const esc = (t) => t.replace(/[\\()]/g, (c) => "\\" + c);
  const content = `BT /F1 12 Tf 16 TL 50 800 Td ${lines.map((l) => `(${esc(l)}) '`).join(" ")} ET`;
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
    `<< /Length ${Buffer.byteLength(content)} >>\nstream\n${content}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  let out = "%PDF-1.4\n";
  const offsets = objects.map((o, i) => {
    const at = Buffer.byteLength(out);
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
    return at;
  });
  const xref = Buffer.byteLength(out);
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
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
    return new FileBody("application/pdf", pdfOf(lines), `dsr-${date}.pdf`);
  }
  const csv = [["Daily Sales Report", date], ...rows].map((row) => row.join(",")).join("\r\n") + "\r\n";
  return new FileBody("text/csv; charset=utf-8", csv, `dsr-${date}.csv`);
}

const formOf = (req) => new URLSearchParams(req.body);
const isDate = (t) => /^\d{4}-\d\d-\d\d$/.test(String(t));

// The routes of one restaurant: "METHOD /path" -> (request) -> [status, body].
// `accept(invoice)` is told of every invoice `gen_inv` accepts, `uploads`
// holds them.
function routesFor(r, uploads, accept, day) {
  const ok = (data) => () => [200, { status: 1, data }];
  const closedDays = new Map(); // business date -> its figures at the close
  const dayUploads = () => uploads.slice(day.firstUpload);
  return {
    "POST /api/v2/chk_app_version_neo": () => [200, { status: 1, new_ver: 0 }],
    "HEAD /probe": () => [204, null],
    "POST /api/v2/pos_login": (req) => {
      const body = jsonBody(req);
      if (body.user_name !== r.user || body.password !== r.password) {
        return [200, { status: 0, message: "Invalid credentials" }];
      }
      return [200, { status: 1, message: "ok", data: loginData(r, day) }];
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
          id: r.id, resto_type: 1, resto_name: r.name, resto_cp_mobile: "9876543210", resto_add: "MG Road",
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
    "GET /api/v2/get_disc_promo_list": ok([]),
    "POST /api/v2/get_dsbd_right_pan_data": ok({ stats: { noi: 4, ts: "1250.00", tc: "1000.00", tpc: "250.00" }, rcpt: [] }),
    "POST /api/v2/get_cust_order_list": ok([]),
    "POST /api/v2/logout_pos": () => [200, { status: 1, message: "Logged out" }],
    // The day end: the day's figures, then the close onto the next opening
    // date (after the business date), with links to the day's reports.
    "POST /api/v2/day_end_check": () => [200, { status: 1, message: "ok", data: dayFigures(dayUploads()) }],
    "POST /api/v2/end_the_day": (req) => {
      const form = formOf(req);
      const next = form.get("new_oms_date");
      if (!isDate(next) || next <= day.omsDate) {
        return [200, { status: 0, message: `The next opening date must come after ${day.omsDate}` }];
      }
      const closed = day.omsDate;
      closedDays.set(closed, dayFigures(dayUploads()));
      const base = `http://${req.headers.host}`;
      const reports = {};
      if (form.get("download_pdf") === "true") reports.pdf_url = `${base}/reports/dsr-${closed}.pdf`;
      if (form.get("download_excel") === "true") reports.excel_url = `${base}/reports/dsr-${closed}.csv`;
      Object.assign(day, { omsDate: next, omsDateId: day.omsDateId + 1, firstUpload: uploads.length });
      return [200, { status: 1, message: "Day closed", data: { reports, new_day: next, oms_date_id: day.omsDateId } }];
    },
    "GET /reports/*": (req) => {
      const m = req.path.match(/^\/reports\/dsr-(\d{4}-\d\d-\d\d)\.(pdf|csv)$/);
      const figures = m && closedDays.get(m[1]);
      if (!figures) return [404, { status: 0, message: "no such report" }];
      return [200, reportFile(r, m[1], figures, m[2])];
    },
    // Accepts every invoice sent, with an id of its own.
    "POST /api/v2/gen_inv": (req) => {
      let invoices = [];
      try {
        invoices = JSON.parse(jsonBody(req).inv);
      } catch {}
      if (!Array.isArray(invoices) || invoices.length === 0) return [200, { status: 0, message: "no invoice", error: { msg: "no invoice" } }];
      const data = invoices.map((compact) => {
        const inv = uploadedInvoice(compact, 1001 + uploads.length);
        uploads.push(inv);
        accept(inv);
        return { inv_no: inv.invNo, inv_id: inv.id, sync: true, error: "" };
      });
      return [200, { status: 1, message: "ok", data }];
    },
  };
}

// `onUpload(invoice)`, when given, is told of each accepted invoice
// ({id, invNo, table, amount, lines}).
export async function startBackOffice(r = restaurant, { onUpload = () => {} } = {}) {
  const requests = [];
  const uploads = [];
  const day = businessDay();
  const routes = routesFor(r, uploads, onUpload, day);
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const path = req.url.split("?")[0];
      const record = { method: req.method, path, headers: req.headers, body };
      requests.push(record);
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
      const [status, reply] = route ? route(record) : [404, { status: 0, message: "no such route" }];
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
      res.setHeader("Content-Type", "application/json");
      res.end(JSON.stringify(reply));
    });
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    requests,
    uploads,
    restaurant: r,
    // The business day of the next login: {omsDate, omsDateId, dayClose,
    // firstUpload}.
    day,
    requestsTo: (path) => requests.filter((q) => q.path === path),
    // Replaces (or adds) a route: handler(request) -> [status, body or null].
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
