// A KOT that did not print, on the dine-in dashboard against a private CUPS:
// the KOT is saved and answered, its ticket reaches the kitchen printer that
// works, and the cashier sees a warning toast that names the KOT, its table
// and the printer that did not take it, with the way out; the printer's name
// comes from the store and is drawn as text.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { until, usePageHost } from "./program.mjs";
import { expectAccessible } from "./accessible.mjs";
import { cashierAt } from "./cashier.mjs";
import { floorPlan, shot } from "./walks.mjs";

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

before(async () => {
  await until("the page host", () => ctx.browser, 60000);
  kitchen = await ctx.cups.addRawQueue("Kitchen");
  page = await c.signIn();
  const saved = await c.app("SaveKotPrinterProfiles", [profile("Hot", "Kitchen"), profile("Drinks", missing)]);
  assert.equal(saved.success, true, saved.message);
});

test("a KOT that one printer did not take is saved, printed on the other and told in a warning toast", async () => {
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

  const title = ".swal2-toast .swal2-title";
  await page.waitForSelector(title, { state: "visible" });
  const want = `KOT 1 of table ${table.tab_label} did not print on ${missing}: reprint from the order screen.`;
  assert.equal((await page.textContent(title)).trim(), want);
  assert.equal(await page.isVisible(".swal2-toast .swal2-icon.swal2-warning"), true);
  // Drawn as text: no element came of the name, nothing of it ran.
  assert.equal(await page.locator(`${title} *`).count(), 0);
  assert.equal(await page.evaluate(() => window.injected), undefined);
  // On screen, whole, where the cashier looks.
  const box = await page.locator(".swal2-toast").boundingBox();
  const view = page.viewportSize();
  assert.ok(box && box.width > 0 && box.height > 0, "the toast has a box");
  assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= view.width && box.y + box.height <= view.height, JSON.stringify(box));
  await expectAccessible(page, "the toast of a KOT that did not print");
  await shot(page, "print-failure-toast");
  assert.equal(kitchen.jobs.length, 1);
  assert.deepEqual(c.problems, []);
});
