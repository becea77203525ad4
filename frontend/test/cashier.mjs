// What a cashier does on the dine-in dashboard, as steps of the browser
// tests: sign in, save a KOT, open a running table, wait for a dialog or a
// toast, and read the store through the App as the screens do.
import assert from "node:assert/strict";
import { until } from "./program.mjs";
import { call, dialogShown as dialogShownOn, floorPlan, keepInFront, readToast, recordToasts, shot as shotOf, watchProblems, withoutMotion } from "./walks.mjs";

// The steps of one cashier on the page host of `ctx` (see usePageHost);
// `c.page` is the signed-in page once `signIn` has run.
export function cashierAt(ctx) {
  const c = { page: null, problems: [] };
  const shot = (name) => shotOf(c.page, name);

  // The App, called through the page's bridge as the screens call it.
  const app = (method, ...args) => call(c.page, method, ...args);

  async function tableStatus(id) {
    const r = await app("GetTables");
    const t = r.data.tables.find((x) => Number(x.id) === id);
    return Number(t.tab_status);
  }

  async function invoices(filter = -1) {
    const r = await app("GetInvoiceList", filter, 0);
    assert.equal(r.success, true, r.message);
    return r.data.invoices || [];
  }

  async function invoice(id) {
    const r = await app("GetInvoiceByInvId", id);
    assert.equal(r.success, true, r.message);
    return r.data.invoice_details;
  }

  // The newest title of a toast or an alert since the last read, once one
  // has shown (recordToasts).
  const lastToast = () => readToast(c.page, { any: true, gone: true });
  // Waits until the toast or alert `expected` (a text, a pattern or a test
  // of the text) has shown since the last read; fails with what showed
  // instead.
  const expectToast = (expected, why) => readToast(c.page, { expected, any: true, why, gone: true });

  async function openTable(id) {
    await c.page.click(`#pendingTableBtn-${id}`);
    await c.page.waitForSelector("#kot_invoice_box", { state: "visible" });
  }

  // A new KOT on a free table: one tile click per entry of `items`.
  async function saveKot(tableId, items) {
    await openTable(tableId);
    for (const id of items) await c.page.click(`#menu_items .item-tile[data-item-id='${id}']`);
    await c.page.click("#main_table_header .check_save_kot");
    await expectToast("SuccessFully Submit Kot");
    await until("the floor plan", () => c.page.isVisible(`#pendingTableBtn-${tableId}`));
    await floorPlan(c.page);
    await until("the table running", async () => (await tableStatus(tableId)) === 2);
  }

  // A running table's saved KOTs on the order screen.
  async function openRunningTable(id) {
    await openTable(id);
    await c.page.waitForSelector("#kot_wise_table .saved-line");
  }

  const grandTotal = () => c.page.evaluate(() => Number($(".grand_total").not("input").first().text()));

  const dialogShown = (id) => dialogShownOn(c.page, id);

  // Types `amount` into the receipt line of `channel` as the cashier does:
  // the field's focus puts the caret at the end, Backspace empties it, then
  // the keys.
  async function typeAmount(channel, amount) {
    const field = `#amount${channel}`;
    await c.page.focus(field);
    for (let n = (await c.page.inputValue(field)).length; n > 0; n--) await c.page.press(field, "Backspace");
    await c.page.type(field, amount);
  }

  async function dialogHidden(id) {
    await c.page.waitForSelector(`#${id}`, { state: "hidden" });
  }

  // `options`: more options of the page (its `timezoneId`); `clockAt`, the
  // instant the page's clock starts from (it runs on from there).
  async function signIn({ clockAt, ...options } = {}) {
    c.page = await ctx.browser.newPage({ viewport: { width: 1366, height: 860 }, ...options });
    if (clockAt !== undefined) await c.page.clock.install({ time: clockAt });
    watchProblems(c.page, c.problems);
    c.page.on("dialog", (d) => d.dismiss());
    keepInFront(c.page);
    await withoutMotion(c.page);
    await recordToasts(c.page);
    await c.page.goto(ctx.program.url);
    await c.page.fill("#username", ctx.office.restaurant.user);
    await c.page.fill("#password", ctx.office.restaurant.password);
    await c.page.click("#loginForm button[type=submit]");
    await c.page.waitForFunction(() => location.hash === "#dashboard", null, { timeout: 60000 });
    await c.page.waitForSelector("#pendingTableBtn-1");
    await c.page.waitForFunction(() => window.qdPageState?.shell.billingScreensReady === true);
    return c.page;
  }
  // The cashier switches to offline mode from the header, as before working
  // on the store alone; the page then reads and writes through App only.
  async function goOffline() {
    await c.page.waitForSelector(".nav-wifi.wifi_on");
    await c.page.click(".nav-wifi");
    await dialogShown("offlineModeAlert");
    await c.page.click("#offlineModeAlert .go-offline-btn");
    await c.page.waitForSelector(".nav-wifi.wifi_off");
    await dialogHidden("offlineModeAlert");
    assert.equal(await c.page.evaluate(() => qdPageState.session.appModeStatus), 1);
  }
  // Bills the running table on screen, its whole `total` already on Cash,
  // and checks the stored bill: numbered, paid, that receipt, and each of
  // its `lines` kitchen lines delivered.
  async function billPaidOnCash(tableId, total, lines) {
    await c.page.click(".create_invoice_cls");
    assert.match(await lastToast(), /./);
    await until("the table freed", async () => (await tableStatus(tableId)) === 1);
    const rows = await invoices(1);
    const newest = rows.reduce((a, b) => (Number(b.id) > Number(a.id) ? b : a));
    const r = await app("GetInvoiceByInvId", Number(newest.id));
    assert.equal(r.success, true, r.message);
    const inv = r.data.invoice_details;
    assert.notEqual(String(inv.inv_no || ""), "");
    assert.equal(Number(inv.inv_total_amt), total);
    assert.equal(Number(inv.pymt_status), 1);
    assert.deepEqual(JSON.parse(inv.receipt), [{ acc_id: 1, amt: total }]);
    // The state says how late a delivery was: any state but pending (0).
    const kitchen = r.data.kot_instance.flatMap((k) => k.item.map((i) => Number(i.isd)));
    assert.equal(kitchen.length, lines);
    assert.ok(kitchen.every((s) => s !== 0), "every kitchen item delivered");
  }
  Object.assign(c, { shot, app, tableStatus, invoices, invoice, lastToast, expectToast, openTable, saveKot, openRunningTable, grandTotal, dialogShown, dialogHidden, typeAmount, signIn, goOffline, billPaidOnCash });
  return c;
}
