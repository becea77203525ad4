// A stand-in back office on 127.0.0.1 with a free port, seeded with one
// restaurant whose business day is today's date in India: the version
// check, the connectivity probe, `pos_login`, the eight master-data pulls of
// a login, the online customer orders (their poll, list and removal), the
// invoice upload, the logout, the
// pages' own calls and their CORS preflights. The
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
// open (not closed). Routes and tests may move it (a day end does).
function businessDay() {
  return { omsDate: indiaToday(), dayClose: 0 };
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
    oms_date_id: 5,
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

// The fields of a form-encoded body (the pages' own calls).
function formBody(req) {
  return Object.fromEntries(new URLSearchParams(req.body || ""));
}

// India Standard Time wall clock ("YYYY-MM-DD HH:MM:SS"), as the back office
// dates its orders.
export function indiaWallClock(at = Date.now()) {
  return new Date(at + 330 * 60000).toISOString().slice(0, 19).replace("T", " ");
}

// Two online orders that guests placed a few minutes ago: one for a table of
// the hall, one to take away.
export function seededCustomerOrders(now = Date.now()) {
  return [
    {
      pre_order_id: 501, order_type: 1, table: "2,T2", order_date: indiaWallClock(now - 4 * 60000),
      cust_name: "Meera Nair", cust_mobile: "9845012345", cust_add: "",
      pre_order_data: [
        { item_id: 11, item_name: "Lime Soda", price: 40, qty: 2, kot_sp_inst: "Less ice", item_tax: "[]", variant: null, addons: [] },
        { item_id: 12, item_name: "Masala Chai", price: 25, qty: 1, kot_sp_inst: "", item_tax: "[]", variant: null, addons: [] },
      ],
    },
    {
      pre_order_id: 502, order_type: 2, table: "", order_date: indiaWallClock(now - 9 * 60000),
      cust_name: "Arjun Rao", cust_mobile: "9900011122", cust_add: "",
      pre_order_data: [{ item_id: 12, item_name: "Masala Chai", price: 25, qty: 3, kot_sp_inst: "", item_tax: "[]", variant: null, addons: [] }],
    },
  ];
}

// The online customer orders a back office holds (`orders`, newest last):
// the poll's notice of orders after the page's marker, the list of the last
// minutes, and the removal of an order.
function customerOrderRoutes(orders) {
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
      return [200, { status: 1, data: orders.filter((o) => String(o.order_date) >= since) }];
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
// counter joined with "~" (number first, table label eighth; the billed
// amount is the tenth amount field).
function uploadedInvoice(compact, id) {
  const x = String(compact.x ?? "").split("~");
  const z = String(compact.z ?? "").split("~");
  return { id, invNo: x[0] ?? "", table: x[7] ?? "", amount: Number(z[9] ?? 0), lines: (compact.kot ?? []).length };
}

// The routes of one restaurant: "METHOD /path" -> (request) -> [status, body].
// `accept(invoice)` is told of every invoice `gen_inv` accepts, `uploads`
// holds them.
function routesFor(r, uploads, accept, day) {
  const ok = (data) => () => [200, { status: 1, data }];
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
        rcpt_channels: [{ id: 1, is_show: 1, rcpt_ch: "Cash" }, { id: 2, is_show: 1, rcpt_ch: "UPI" }],
        invoice_settings: {
          inv_settings: { id: 1, def_inv_tmpl: 2, en_token: 0, fssi_lic_no: "F1", inv_template: "classic",
                          resto_gst_no: "GST", resto_gst_type: "R", sac_code: 996331 },
          invoice_templates: [invoiceTemplate],
        },
        oms_user: [], item_kitchen_cat: [], price_templates: [],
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
    "POST /api/v2/logout_pos": () => [200, { status: 1, message: "Logged out" }],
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
// ({id, invNo, table, amount, lines}); `customerOrders` are the online
// orders it holds at start (none unless given).
export async function startBackOffice(r = restaurant, { onUpload = () => {}, customerOrders = [] } = {}) {
  const requests = [];
  const uploads = [];
  const day = businessDay();
  const orders = [...customerOrders];
  const routes = { ...routesFor(r, uploads, onUpload, day), ...customerOrderRoutes(orders) };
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
      const route = routes[`${req.method} ${path}`];
      const [status, reply] = route ? route(record) : [404, { status: 0, message: "no such route" }];
      res.statusCode = status;
      if (reply === null) {
        res.end();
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
    // The business day of the next login: {omsDate, dayClose}.
    day,
    // The online customer orders it holds (a test may add or remove some).
    customerOrders: orders,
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
