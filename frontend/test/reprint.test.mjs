// Reprint on a lost print's warning, on a quick-service counter whose bills
// go up to a back office that takes them: a bill that went up leaves this
// computer with its KOTs, so the KOT or bill the warning names is printed
// again from the back office's copy, on the printer it was meant for, and
// the warning goes once it has printed. Before a KOT printer is set up the
// reprint says so and the warning stays.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { startBackOffice } from "../demo/backoffice.mjs";
import { expectAccessible } from "./accessible.mjs";
import { cashierAt } from "./cashier.mjs";
import { until, usePageHost } from "./program.mjs";
import { furnish, kitchenNoticesOff, logIn, openPage } from "./walks.mjs";

const ctx = usePageHost({ cups: true, backOffice: () => startBackOffice() });
const c = cashierAt(ctx);
let page;

const sections = [{ id: 2, section: "Takeaway", order_type: 2, tab_type: 2, pt_id: 0, disp_order: 1 }];
const tables = [{ id: 2, tab_label: "C1", tab_type: 2, seating: 1, section_id: 2, order_type: 2 }];
const kitchenProfile = { name: "Kitchen", printer_name: "Kitchen", kot_print_option: 1, font_size: "medium", preset_key: "epson80", copies: 1, auto_print: true, enabled: true, category_scope: "all", category_ids: null };

const warning = "#lost-prints .lost-print";
const warnings = () => page.$$eval(`${warning} .lost-print-text`, (l) => l.map((t) => t.textContent));
const status = () => page.textContent(`${warning} .lost-print-status`);

// One Lime Soda billed on Cash at the counter; resolves once the back
// office took the bill and this computer no longer keeps it.
async function billOne() {
  await page.waitForFunction(() => qdPageState.orderScreen.currentTableId === 2);
  await page.click("#menu_items .item-tile[data-item-id='11']");
  await page.click("label[for=rcpt_channel_id1]");
  await page.click("#kot_invoice_box .create_invoice_cls");
  assert.match(await c.lastToast(), /./);
  await until("the bill uploaded and gone from this computer", async () => (await c.invoices(-1)).length === 0 && ctx.office.uploads.length > 0);
}

before(async () => {
  await until("the page host", () => ctx.browser, 60000);
  furnish(ctx.office, { restoType: 2, sections, tables });
  page = await openPage(ctx, { width: 1366, height: 768 });
  c.page = page;
  await logIn(page, ctx);
  await kitchenNoticesOff(page);
  await page.waitForFunction(() => window.qdPageState?.shell.billingScreensReady === true);
});

test("a KOT no printer was set up for reprints, once one is, from the back office's copy of its uploaded bill", async () => {
  await billOne();
  await until("the KOT's warning", async () => (await warnings()).length === 1);
  assert.deepEqual(await warnings(), ["KOT 1 of table C1 did not print (no KOT printer is set up for it: set one up in Print Management)."]);

  await page.click(`${warning} .lost-print-reprint`);
  await until("the reprint's answer", async () => /did not go out/.test(await status()));
  assert.equal(await status(), "The reprint did not go out: no KOT printer is set up: set one up in Print Management, then reprint.");
  assert.equal(await page.locator(warning).count(), 1);
  await expectAccessible(page, "a KOT warning whose reprint found no KOT printer");

  const kitchen = await ctx.cups.addRawQueue("Kitchen");
  const saved = await c.app("SaveKotPrinterProfiles", [kitchenProfile]);
  assert.equal(saved.success, true, saved.message);
  await page.click(`${warning} .lost-print-reprint`);
  const [ticket] = await kitchen.waitForJobs(1);
  assert.ok(ticket.includes("LIME SODA"), ticket.toString("latin1"));
  assert.ok(ticket.includes("C1"));
  await until("the warning gone", async () => (await page.locator(warning).count()) === 0);
  assert.match(await c.lastToast(), /^KOT 1 of table C1 printed again$/);
  assert.deepEqual(page.problems, []);
});

test("a bill its printer did not take reprints on it from the back office's copy once that printer is there", async () => {
  const settings = { invoice_setup_enabled: true, invoice_printer: "Counter", inv_preset_key: "epson80", invoice_copies: 1, print_invoice_enabled: true, logo_on_invoice: false, qr_timing: "", print_captain_name: false, saved_settings: true };
  const saved = await c.app("SavePrinterSettings", settings);
  assert.equal(saved.success, true, saved.message);
  await billOne();
  const number = ctx.office.uploads.at(-1).invNo;
  await until("the bill's warning", async () => (await warnings()).length === 1);
  assert.deepEqual(await warnings(), [`Bill ${number} of table C1 did not print on Counter.`]);

  const counter = await ctx.cups.addRawQueue("Counter");
  await page.focus(`${warning} .lost-print-reprint`);
  await page.keyboard.press("Enter");
  const [bill] = await counter.waitForJobs(1);
  assert.ok(bill.includes(number), bill.toString("latin1"));
  await until("the warning gone", async () => (await page.locator(warning).count()) === 0);
  assert.match(await c.lastToast(), new RegExp(`^Bill ${number} of table C1 printed again$`));
  assert.deepEqual(page.problems, []);
});
