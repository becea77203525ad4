// What the order-taking walks share: a menu with variants, add-ons and
// taxes in the stand-in back office, a login through the view, calls
// through the page's own bridge, screenshots and the browser's Back.
import fs from "node:fs";
import path from "node:path";
import { screenshotDir, until } from "./program.mjs";
import { missingEntryText } from "../src/assets/js/screens.js";

const gst = JSON.stringify([
  { tax_id: 1, tax: "SGST", tax_rate: "2.5" },
  { tax_id: 2, tax: "CGST", tax_rate: "2.5" },
]);
const vat = JSON.stringify([{ tax_id: 3, tax: "VAT", tax_rate: "12.5" }]);

// id~name~price~is_nonveg~item_cat_id~kitchen_cat_id~menu_type~tax_tmpl_id~
// tax_tmpl_mast_id~is_fsi~delivery_time~is_na
const compact = (id, name, price, cat, nonVeg = 0, fsi = 0) => `${id}~${name}~${price}~${nonVeg}~${cat}~1~1~0~0~${fsi}~5~0`;

export const menu = [
  {
    cn: "Drinks",
    ic_id: 5,
    items: [
      { x: compact(11, "Lime Soda", "40", 5), y: gst },
      { x: compact(12, "Masala Chai", "25", 5, 0, 1), y: "null" },
      { x: compact(13, "Cold Coffee", "33.33", 5), y: vat },
    ],
  },
  {
    cn: "Mains",
    ic_id: 6,
    items: [
      {
        x: compact(21, "Paneer Tikka", "200", 6),
        y: gst,
        z: JSON.stringify(["Spicy", "Less Oil"]),
        v: JSON.stringify([
          { id: 31, n: "Half", d: 0, prc: "120" },
          { id: 32, n: "Full", d: 1, price: "190" },
        ]),
        a: JSON.stringify([{ id: 4, n: "Extras", min: 0, max: 2, i: [{ id: 41, n: "Cheese" }, { id: 42, n: "Mint Dip" }, { id: 43, n: "Onion" }] }]),
        p: JSON.stringify({ 0: { b: "200", v: { 32: "210" }, a: { 41: "30" } } }),
      },
      {
        x: compact(22, "Thali", "150", 6),
        y: gst,
        a: JSON.stringify([{ id: 5, n: "Sides", min: 2, max: 2, i: [{ id: 51, n: "Dal" }, { id: 52, n: "Raita" }, { id: 53, n: "Salad" }] }]),
      },
      { x: compact(23, "Chicken Roll", "90", 6, 1), y: gst },
      { x: compact(24, "Water", "0", 5), y: "null" },
    ],
  },
];

// The stand-in's menu becomes `menu` and its default invoice template takes
// the tax mode `invoicing`; `tables` replaces the floor when given.
export function furnish(office, { invoicing = 1, tables, sections, restoType } = {}) {
  office.route("POST /api/v2/get_oms_menu_pos", () => [200, { status: 1, data: menu }]);
  const sync = office.routeOf("POST /api/v2/get_login_sync_data");
  office.route("POST /api/v2/get_login_sync_data", (req) => {
    const [status, reply] = sync(req);
    const s = reply && reply.data && reply.data.invoice_settings;
    if (s) s.invoice_templates = s.invoice_templates.map((t) => ({ ...t, invoicing }));
    if (restoType && reply.data.resto_profile) reply.data.resto_profile.resto_type = restoType;
    return [status, reply];
  });
  if (restoType) {
    const login = office.routeOf("POST /api/v2/pos_login");
    office.route("POST /api/v2/pos_login", (req) => {
      const [status, reply] = login(req);
      if (reply && reply.data) reply.data.resto_type = restoType;
      return [status, reply];
    });
  }
  if (tables || sections) {
    const floor = office.routeOf("POST /api/v2/get_pos_tables_new");
    office.route("POST /api/v2/get_pos_tables_new", (req) => {
      const [status, reply] = floor(req);
      if (tables) reply.data.tables = tables;
      if (sections) reply.data.tab_sections = sections;
      return [status, reply];
    });
  }
}

// Uncaught errors of the page, and every lookup of a screen entry point
// that nothing registered, go into `problems`, which the tests check.
export function watchProblems(page, problems) {
  page.on("pageerror", (e) => problems.push(e.message));
  page.on("console", (m) => {
    if (m.type() === "error" && m.text().startsWith(missingEntryText)) problems.push(m.text());
  });
}

// An address the page opens (a report, the web back office) opens in a tab
// of its own, which hides the page: a hidden page draws no frames, and every
// later action on it waits seconds for one. The page comes back to the
// front; the tab stays open for a test that reads it.
export function keepInFront(page) {
  page.on("popup", () => page.bringToFront().catch(() => {}));
}

// Animations and transitions off, as Playwright's screenshots take them: a
// test judges the state a fade or a slide ends in, and on a loaded machine
// waiting out each of them took a third of the run.
export async function withoutMotion(page) {
  await page.addInitScript(() => {
    document.addEventListener("DOMContentLoaded", () => {
      const style = document.createElement("style");
      style.textContent = "*, *::before, *::after { animation: none !important; transition: none !important; }";
      document.head.appendChild(style);
    });
  });
}

// Every title the alert library shows (toasts, alerts, questions), kept in
// the page in the order it showed them, as it shows them: a test waits for
// the one its action brings among them, not for whatever is on screen when
// it looks (a toast of an earlier step still showing, or the awaited one
// already gone on a loaded machine).
export async function recordToasts(page) {
  await page.addInitScript(() => {
    window.qdShown = { titles: [], read: 0 };
    document.addEventListener("DOMContentLoaded", () => {
      new MutationObserver((records) => {
        const titles = new Set();
        for (const r of records) {
          const at = r.target.nodeType === Node.ELEMENT_NODE ? r.target : r.target.parentElement;
          if (at && at.closest(".swal2-title")) titles.add(at.closest(".swal2-title"));
          for (const n of r.addedNodes) {
            if (n.nodeType === Node.ELEMENT_NODE) n.querySelectorAll(".swal2-title").forEach((t) => titles.add(t));
          }
        }
        for (const t of titles) {
          if (t.textContent) window.qdShown.titles.push({ text: t.textContent, toast: !!t.closest(".swal2-toast") });
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
  });
}

// The title shown since the last read that `expected` names (a text, a
// pattern or a test of the text; none: the newest), of a toast or (`any`) of any alert; every
// title shown so far counts as read then, and the one on screen is closed
// (with `gone`, the read ends once it has left the page).
export async function readToast(page, { expected, any = false, why = "", gone = false } = {}) {
  const matches = (t) =>
    expected === undefined ? true : expected instanceof RegExp ? expected.test(t) : typeof expected === "function" ? expected(t) : t === expected;
  const what = expected === undefined ? "a toast" : typeof expected === "function" ? "the toast" : `the toast ${expected}`;
  let shown = [];
  const title = await until(`${what}${why ? ` (${why})` : ""}`, async () => {
    shown = await page.evaluate((anyKind) => window.qdShown.titles.slice(window.qdShown.read).filter((t) => anyKind || t.toast).map((t) => t.text), any);
    const found = expected === undefined ? shown.at(-1) : shown.findLast(matches);
    return found === undefined ? null : { found };
  }).catch((e) => {
    throw new Error(`${e.message}; shown since the last: ${JSON.stringify(shown)}`);
  });
  await page.evaluate(() => {
    window.qdShown.read = window.qdShown.titles.length;
    if (window.Swal) window.Swal.close();
  });
  if (gone) await page.waitForSelector(".swal2-container", { state: "detached" });
  return title.found;
}

export async function openPage(ctx, viewport = { width: 1440, height: 900 }) {
  const page = await ctx.browser.newPage({ viewport });
  page.problems = [];
  watchProblems(page, page.problems);
  page.on("dialog", (d) => d.dismiss());
  keepInFront(page);
  await withoutMotion(page);
  await recordToasts(page);
  return page;
}

// Calls a screen entry point of the page through the table, as another
// screen would; answers nothing.
export const entry = (page, name, ...args) =>
  page.evaluate(async ([n, a]) => {
    const { callEntry } = await import("/assets/js/screens.js");
    await callEntry(n, ...a);
  }, [name, args]);


export async function logIn(page, ctx) {
  await page.goto(ctx.program.url);
  await page.waitForSelector("#loginForm");
  await page.fill("#username", ctx.office.restaurant.user);
  await page.fill("#password", ctx.office.restaurant.password);
  await page.click("#loginForm button[type=submit]");
  await page.waitForFunction(() => location.hash === "#dashboard", null, { timeout: 60000 });
  await page.waitForSelector("#kot_invoice_box", { state: "attached" });
}

// A call of an App method through the page's bridge, as a screen makes it.
export const call = (page, method, ...args) => page.evaluate(([m, a]) => QorvelBridge.call(m, a), [method, args]);

// Answers `method` in the page's bridge with `value` from now on, for an
// answer the stand-in and the store cannot cause: {reject: text} makes the
// call fail outright; undefined lets the App answer again.
export async function answerIn(page, method, value) {
  await page.evaluate(([m, v]) => {
    if (!window.realBridgeCall) {
      window.realBridgeCall = QorvelBridge.call;
      window.bridgeAnswers = {};
      QorvelBridge.call = (name, args) => {
        if (!(name in window.bridgeAnswers)) return window.realBridgeCall(name, args);
        const a = window.bridgeAnswers[name];
        return a && typeof a.reject === "string" ? Promise.reject(new Error(a.reject)) : Promise.resolve(a);
      };
    }
    if (v === undefined) delete window.bridgeAnswers[m];
    else window.bridgeAnswers[m] = v;
  }, [method, value]);
}

export async function shot(page, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, name + ".png") });
}

export const text = async (page, selector) => ((await page.textContent(selector)) || "").trim();

// The newest toast's text since the last read, once one has shown.
export const toastText = (page) => readToast(page);

// Waits until the toast `expected` (a text, a pattern or a test of the
// text) has shown since the last read, and answers its text; fails with
// what showed instead.
export const expectToast = (page, expected, why) => readToast(page, { expected, why });

export { until };

// Moves the page's fake clock on by `time` once every bridge call has its
// reply: a call still in flight on a loaded machine (a log line) would
// otherwise be cut off by its own deadline, which the jump passes.
export async function moveClock(page, time, how = "fastForward") {
  await until("the bridge calls answered", () => page.evaluate(() => qdPendingCalls() === 0));
  await page.clock[how](time);
}

// The floor plan on screen with its cards drawn: every fetch of the tables
// empties the grid and draws every card again, and a click whose press lands
// on a card the redraw then replaces never reaches the card (the fetch turns
// the reload mark until half a second after it has drawn).
export async function floorPlan(page) {
  await until("the floor plan", () => page.isVisible(".left-pos-container"));
  await page.waitForFunction(() => !document.querySelector(".rldOMS.rotate"), null, { timeout: 30000 });
}

// A dialog open and done opening: Bootstrap ignores a close (a dismiss
// button's click among them) while the dialog is still fading in, which a
// loaded machine makes long enough for a test's click to land in.
export async function dialogShown(page, id) {
  await page.waitForSelector(`#${id}.show`);
  await page.waitForFunction((i) => {
    const m = $(`#${i}`).data("bs.modal");
    return m && m._isShown && !m._isTransitioning;
  }, id);
}

// The kitchen display's billing notices switched off through the App, as
// the kitchen settings screen saves them: bills then go through without
// waiting for the kitchen, which marks their lines delivered itself.
export async function kitchenNoticesOff(page) {
  const r = await call(page, "SaveKDSSettings", { enable_kds: true, show_kds_screen: true, show_kds_noti: false });
  if (!r || !r.success) throw new Error("SaveKDSSettings: " + (r && r.message));
}

// The restaurant's kitchen printer, set up as the cashier's Print Management
// saves it: a queue "Kitchen" on the test's print server (usePageHost with
// `cups`) and a KOT printer profile that prints every KOT on it at once.
// Resolves with the queue's job sink.
export async function kitchenPrinter(page, cups) {
  const sink = await cups.addRawQueue("Kitchen");
  const profile = { name: "Kitchen", printer_name: "Kitchen", kot_print_option: 1, font_size: "medium", preset_key: "epson80", copies: 1, auto_print: true, enabled: true, category_scope: "all", category_ids: null };
  const r = await call(page, "SaveKotPrinterProfiles", [profile]);
  if (!r || !r.success) throw new Error("SaveKotPrinterProfiles: " + (r && r.message));
  return sink;
}

// The browser's Back on the order screen: "asked" when the page asks
// before leaving (answered "Stay": the screen stays as it was), "left"
// when it goes without a word (the dashboard opened afresh, its floor plan
// drawn).
export async function browserBack(page) {
  const question = ".swal2-popup .swal2-title:text-is('Leave this order?')";
  await page.evaluate(() => history.back());
  const outcome = await until("the question or the floor plan", async () => {
    if (await page.isVisible(question)) return "asked";
    return (await page.isVisible(".left-pos-container")) && !(await page.isVisible("#kot_invoice_box")) ? "left" : null;
  });
  if (outcome === "asked") {
    await page.click(".swal2-popup .swal2-cancel");
    await page.waitForSelector(".swal2-container", { state: "detached" });
  } else {
    await page.waitForSelector("#pleaseWaitDialog", { state: "hidden" });
    await floorPlan(page);
  }
  return outcome;
}

// The question a step that cannot be undone asks first, answered
// "confirm", "cancel" or "Escape": answers its title and text once it has
// gone.
export async function answerQuestion(page, answer) {
  const popup = ".swal2-popup:not(.swal2-toast)";
  await page.waitForSelector(`${popup} .swal2-confirm`, { state: "visible" });
  const asked = { title: await text(page, `${popup} .swal2-title`), text: await text(page, `${popup} .swal2-html-container`) };
  if (answer === "Escape") await page.keyboard.press("Escape");
  else await page.click(`${popup} .swal2-${answer}`);
  // Gone, or replaced by what the answer shows next (an alert, a toast).
  await page.waitForFunction((title) => ![...document.querySelectorAll(".swal2-popup .swal2-title")].some((t) => t.offsetParent !== null && t.textContent === title), asked.title);
  return asked;
}
