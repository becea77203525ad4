// A KOT or bill that did not print, on the dine-in dashboard against a
// private CUPS: the KOT is saved and answered, its ticket reaches the
// kitchen printer that works, and the cashier sees a warning that names the
// KOT, its table and the printer that did not take it, with the way out;
// the printer's name comes from the store and is drawn as text. A warning
// is not a toast: later toasts and time leave it, it stays until the
// cashier dismisses it (by keyboard too), several lost prints are several
// warnings (newest on top, the oldest counted past five), a reload the
// page makes keeps them, and their area covers neither the header nor the
// order panel at the counter's screen sizes.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { until, usePageHost } from "./program.mjs";
import { expectAccessible } from "./accessible.mjs";
import { cashierAt } from "./cashier.mjs";
import { floorPlan, moveClock, shot } from "./walks.mjs";

const ctx = usePageHost({ cups: true });
const c = cashierAt(ctx);
let page;
let kitchen;

// A printer name no queue has, written as markup: the print server refuses
// it at once, and the page must show it as it is.
const missing = `<img src=x onerror="window.injected=1">Bar`;

const profile = (name, printer) => ({
  name,
  printer_name: printer,
  kot_print_option: 1,
  font_size: "medium",
  preset_key: "epson80",
  copies: 1,
  auto_print: true,
  enabled: true,
  category_scope: "all",
  category_ids: null,
});

const area = "#lost-prints";
const warning = `${area} .lost-print`;

// The warnings' texts, top first, and which of them are alerts.
const warnings = () => page.$$eval(`${warning} .lost-print-text`, (l) => l.map((t) => t.textContent));
const alerts = () => page.$$eval(warning, (l) => l.map((w) => w.getAttribute("role") === "alert"));
const shown = (n) => until(`${n} warnings`, async () => (await page.locator(warning).count()) === n);

// A print failure as the backend raises it, through the page's bridge.
const emit = (payload) => page.evaluate((p) => QorvelBridge.emit({ event: "printFailed", payload: p }), payload);
const kotLost = (id, printer, more = {}) => ({ kind: "kot", id, number: String(id), table: "T" + id, profile: "Hot", printer, error: "refused", ...more });

// One failure event after another, each on top before the next comes (a
// moment's events are told together).
const top = () => page.evaluate((w) => document.querySelector(w)?.dataset.lostPrint ?? null, warning);
async function lose(...payloads) {
  for (const p of payloads) {
    const before = await top();
    await emit(p);
    await until("the new warning on top", async () => (await top()) !== before);
  }
}

async function dismissAll() {
  while ((await page.locator(warning).count()) > 0) await page.locator(`${warning} .lost-print-dismiss`).first().click();
}

const boxOf = (selector) => page.locator(selector).boundingBox();
const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

// The warnings' area drawn whole inside the window and clear of the header.
async function clearOfHeader(what) {
  const box = await boxOf(area);
  const view = page.viewportSize();
  assert.ok(box && box.width > 0 && box.height > 0, `${what}: the area has a box`);
  assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= view.width && box.y + box.height <= view.height, `${what}: ${JSON.stringify(box)} inside ${JSON.stringify(view)}`);
  const header = await boxOf("#app-header");
  assert.ok(!overlap(box, header), `${what}: ${JSON.stringify(box)} clear of the header ${JSON.stringify(header)}`);
  return box;
}

before(async () => {
  await until("the page host", () => ctx.browser, 60000);
  kitchen = await ctx.cups.addRawQueue("Kitchen");
  // The page's clock runs on from now, and a test can move it ahead.
  page = await c.signIn({ clockAt: Date.now() });
  const saved = await c.app("SaveKotPrinterProfiles", [profile("Hot", "Kitchen"), profile("Drinks", missing)]);
  assert.equal(saved.success, true, saved.message);
});

test("a KOT that one printer did not take is saved, printed on the other and told in a warning that stays", async () => {
  await floorPlan(page);
  const tables = (await c.app("GetTables")).data.tables;
  const table = tables.find((t) => Number(t.tab_status) === 1);
  const request = {
    order_details: { table_id: Number(table.id) },
    kot: [{ item_id: 11, item_name: "Lime Soda", item_price: 40, item_qty: 1, kitchen_cat_id: 1 }],
  };
  const saved = await c.app("SubmitKot", request, 0);
  assert.equal(saved.success, true, saved.message);
  assert.equal(saved.message, "SuccessFully Submit Kot");
  await kitchen.waitForJobs(1);

  await shown(1);
  const want = `KOT 1 of table ${table.tab_label} did not print on ${missing}.`;
  assert.deepEqual(await warnings(), [want]);
  assert.equal(await page.isVisible(`${warning} .lost-print-icon`), true);
  // Drawn as text: no element came of the name, nothing of it ran.
  assert.equal(await page.locator(`${warning} .lost-print-text *`).count(), 0);
  assert.equal(await page.evaluate(() => window.injected), undefined);
  await clearOfHeader("one warning");
  await expectAccessible(page, "the warning of a KOT that did not print");
  await shot(page, "print-failure-warning");

  // A later toast, and then more time than any toast stays: the warning is
  // still there, as it was. (The toast stays long enough to be seen on a
  // loaded machine; the clock then runs past it. Not awaited: the toast's
  // promise settles only when it closes.)
  await page.evaluate(async () => {
    (await import("/assets/js/dialogs.js")).Toast.fire({ icon: "success", title: "Successfully Synced", timer: 60000 });
  });
  await page.waitForSelector(".swal2-toast .swal2-title:text-is('Successfully Synced')");
  assert.deepEqual(await warnings(), [want]);
  await moveClock(page, 10 * 60 * 1000, "runFor");
  await page.waitForSelector(".swal2-toast", { state: "detached" });
  assert.deepEqual(await warnings(), [want]);
  assert.equal(await page.isVisible(warning), true);

  assert.equal(kitchen.jobs.length, 1);
  assert.deepEqual(c.problems, []);
});

// Reprint on the warning prints the KOT again on the profile that did not
// print it, and there only: a printer that refuses it again leaves the
// warning, saying so (and no second warning of it); once the profile's
// printer takes it, the warning goes.
test("Reprint prints the KOT again on the profile that lost it and the warning goes once it printed", async () => {
  await shown(1);
  const [first] = await warnings();
  assert.match(first, /^KOT 1 of table \S+ did not print on /);
  const reprint = `${warning} .lost-print-reprint`;
  assert.equal(await page.getAttribute(reprint, "aria-describedby"), await page.getAttribute(`${warning} .lost-print-text`, "id"));

  await page.click(reprint);
  await until("the reprint's failure", async () => /did not print either/.test(await page.textContent(`${warning} .lost-print-status`)));
  assert.match(await page.textContent(`${warning} .lost-print-status`), /^The reprint did not print either \(<img src=x onerror="window\.injected=1">Bar: /);
  assert.deepEqual(await warnings(), [first], "the warning stays, and no second one comes of the reprint");
  await expectAccessible(page, "a warning whose reprint did not print");

  const bar = await ctx.cups.addRawQueue("Bar");
  const saved = await c.app("SaveKotPrinterProfiles", [profile("Hot", "Kitchen"), profile("Drinks", "Bar")]);
  assert.equal(saved.success, true, saved.message);
  await page.keyboard.press("Enter"); // the keyboard is still on Reprint
  await bar.waitForJobs(1);
  await shown(0);
  await c.expectToast(/^KOT 1 of table \S+ printed again$/);
  assert.ok(bar.jobs[0].includes("LIME SODA"));
  assert.equal(kitchen.jobs.length, 1, "the profile that printed it is not printed again");
  await c.app("SaveKotPrinterProfiles", [profile("Hot", "Kitchen"), profile("Drinks", missing)]);
  assert.deepEqual(c.problems, []);
});

test("two lost prints are two warnings, newest on top; the keyboard dismisses one and leaves the other", async () => {
  await dismissAll();
  // A KOT that two printers did not take, in one moment: one warning with both.
  await emit(kotLost(7, "Kitchen"));
  await emit(kotLost(7, "Bar"));
  await shown(1);
  await lose({ kind: "bill", id: 3, number: "INV0003", table: "T2", profile: "", printer: "Counter", error: "timed out" });
  await shown(2);
  const kot = "KOT 7 of table T7 did not print on Kitchen, Bar.";
  const bill = "Bill INV0003 of table T2 did not print on Counter.";
  assert.deepEqual(await warnings(), [bill, kot]);
  assert.deepEqual(await alerts(), [true, false]);
  assert.equal(await page.getAttribute(area, "role"), "region");
  assert.equal(await page.getAttribute(area, "aria-label"), "Prints that did not go out");
  await expectAccessible(page, "two warnings of prints that did not go out");

  // Tab goes from one warning's dismiss button to the next warning's
  // Reprint and then its dismiss button; Enter dismisses the one it is on,
  // and the keyboard stays in the warnings.
  const dismissOf = (i) => page.locator(`${warning} .lost-print-dismiss`).nth(i);
  await dismissOf(0).focus();
  await page.keyboard.press("Tab");
  assert.equal(await page.locator(`${warning} .lost-print-reprint`).nth(1).evaluate((b) => b === document.activeElement), true, "Tab reaches the second warning");
  await page.keyboard.press("Tab");
  assert.equal(await dismissOf(1).evaluate((b) => b === document.activeElement), true, "Tab reaches its dismiss button");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Dismiss");
  await page.keyboard.press("Enter");
  await shown(1);
  assert.deepEqual(await warnings(), [bill]);
  assert.equal(await dismissOf(0).evaluate((b) => b === document.activeElement), true, "the keyboard is on the warning left");
  await page.keyboard.press("Space");
  await shown(0);
  assert.equal(await page.isVisible(area), false);
  assert.deepEqual(c.problems, []);
});

// Told after a restart: the program stopped before the printer answered,
// so the ticket may be out; the warning says so rather than "did not print".
test("a print still owed when the program stopped is told as not confirmed printed", async () => {
  await dismissAll();
  const error = "not confirmed printed before the program stopped: reprint from the order screen";
  await lose(kotLost(3, "Kitchen", { error }), { kind: "bill", id: 2, number: "INV0002", table: "T2", profile: "", printer: "Counter", error });
  await shown(2);
  assert.deepEqual(await warnings(), [
    "Bill INV0002 of table T2 on Counter was not confirmed printed before the program stopped: reprint it if it did not come out.",
    "KOT 3 of table T3 on Kitchen was not confirmed printed before the program stopped: reprint it if it did not come out.",
  ]);
  // The login that told them clears the page's storage as it answers; the
  // warnings a reload draws again outlive that. (The session's keys are put
  // back after, for the tests that follow.)
  const kept = await page.evaluate(async () => {
    const saved = [{ ...localStorage }, { ...sessionStorage }];
    (await import("/assets/js/storage.js")).clearPageStorage();
    const lost = JSON.parse(localStorage.getItem("LostPrints")).warnings.map((w) => w.text);
    for (const [store, keys] of [[localStorage, saved[0]], [sessionStorage, saved[1]]]) {
      for (const [k, v] of Object.entries(keys)) store.setItem(k, v);
    }
    return lost;
  });
  assert.deepEqual(kept, await warnings());
  await dismissAll();
  assert.deepEqual(c.problems, []);
});

// The print server took the whole ticket and stopped answering: it may
// print once the server goes on, so the warning does not say it did not.
test("a ticket the print server took and then did not answer for is told as not confirmed printed", async () => {
  await dismissAll();
  const error = "not confirmed printed by the print server: /run/cups/cups.sock took the whole job and did not answer within 15000 ms";
  await lose(kotLost(5, "Kitchen", { error }), { kind: "bill", id: 4, number: "INV0004", table: "T4", profile: "", printer: "Counter", error: "error while printing thermal: " + error });
  await shown(2);
  assert.deepEqual(await warnings(), [
    "Bill INV0004 of table T4 on Counter was not confirmed printed by the print server: reprint it if it did not come out.",
    "KOT 5 of table T5 on Kitchen was not confirmed printed by the print server: reprint it if it did not come out.",
  ]);
  await dismissAll();
  assert.deepEqual(c.problems, []);
});

test("Escape on a warning dismisses it and leaves the order screen open", async () => {
  await dismissAll();
  await page.click("#pendingTableBtn-2");
  await page.waitForSelector("#kot_invoice_box", { state: "visible" });
  await lose(kotLost(4, "Kitchen"), kotLost(5, "Kitchen"));
  await page.locator(`${warning} .lost-print-dismiss`).first().focus();
  await page.keyboard.press("Escape");
  await shown(1);
  assert.deepEqual(await warnings(), ["KOT 4 of table T4 did not print on Kitchen."]);
  assert.equal(await page.isVisible("#kot_invoice_box"), true);
  await dismissAll();
  await page.click("#kot_invoice_box .back-arrow");
  await floorPlan(page);
  assert.deepEqual(c.problems, []);
});

test("past five warnings the oldest are counted; a reload keeps them, no longer as alerts", async () => {
  await dismissAll();
  for (let id = 1; id <= 7; id++) await lose(kotLost(id, "Kitchen"));
  const lost = (id) => `KOT ${id} of table T${id} did not print on Kitchen.`;
  const counted = "2 earlier prints that did not go out are not listed here: reprint from the order screen or the sales list.";
  assert.deepEqual(await warnings(), [lost(7), lost(6), lost(5), lost(4), lost(3), counted]);
  assert.deepEqual(await alerts(), [true, false, false, false, false, false]);
  await lose(kotLost(8, "Kitchen"));
  assert.deepEqual(await warnings(), [lost(8), lost(7), lost(6), lost(5), lost(4), counted.replace(/^2/, "3")]);

  await page.reload();
  await page.waitForSelector("#pendingTableBtn-1");
  await shown(6);
  assert.deepEqual(await warnings(), [lost(8), lost(7), lost(6), lost(5), lost(4), counted.replace(/^2/, "3")]);
  assert.deepEqual(await alerts(), [false, false, false, false, false, false]);
  // The counting line dismissed, a new warning counts afresh.
  await page.locator(`${warning}:last-child .lost-print-dismiss`).click();
  await lose(kotLost(9, "Kitchen"));
  const one = "1 earlier print that did not go out is not listed here: reprint from the order screen or the sales list.";
  assert.deepEqual(await warnings(), [lost(9), lost(8), lost(7), lost(6), lost(5), one]);
  await dismissAll();
  assert.deepEqual(c.problems, []);
});

// The most the area shows (five long warnings and the counting line), on
// the floor plan and on the order screen: inside the window, under the
// header, and clear of the order panel with its Save and Generate Invoice.
for (const viewport of [
  { width: 1366, height: 768 },
  { width: 1280, height: 800 },
  { width: 1440, height: 900 },
  { width: 1366, height: 860 },
]) {
  test(`the warnings keep clear of the header and the order panel at ${viewport.width}x${viewport.height}`, async () => {
    await page.setViewportSize(viewport);
    await dismissAll();
    const printer = (id) => `Kitchen printer ${id} on the first floor beside the tandoor station`;
    for (let id = 1; id <= 6; id++) await lose(kotLost(id, printer(id), { table: `Terrace garden table ${id}` }));
    await shown(6);
    await floorPlan(page);
    await clearOfHeader(`the floor plan at ${viewport.width}x${viewport.height}`);

    // A new KOT's line on the order screen: the panel shows its Save.
    await page.click("#pendingTableBtn-3");
    await page.click("#menu_items .item-tile[data-item-id='11']");
    await page.waitForSelector("#main_table_header .check_save_kot", { state: "visible" });
    const box = await clearOfHeader(`the order screen at ${viewport.width}x${viewport.height}`);
    const panel = await boxOf("#kot_invoice_box");
    assert.ok(panel.x + panel.width <= viewport.width && panel.y + panel.height <= viewport.height, `the order panel ${JSON.stringify(panel)} is on screen`);
    assert.ok(!overlap(box, panel), `${JSON.stringify(box)} clear of the order panel ${JSON.stringify(panel)}`);
    if (viewport.height === 768) {
      await shot(page, "print-failure-warnings-order");
      await expectAccessible(page, "the order screen with six warnings");
    }
    await page.click("#main_table_header .new-kot-cancel");
    await page.click("#kot_invoice_box .back-arrow");
    await floorPlan(page);
    await dismissAll();
    assert.deepEqual(c.problems, []);
  });
}
