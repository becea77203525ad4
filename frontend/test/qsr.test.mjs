// The quick-service dashboard: takeaway sections only, the counter select,
// the order screen as the main view, and the page events it follows.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { usePageHost } from "./program.mjs";
import { furnish, logIn, openPage, shot, text, until } from "./walks.mjs";

const ctx = usePageHost();
let page;

const sections = [
  { id: 1, section: "Hall", order_type: 1, tab_type: 1, pt_id: 0, disp_order: 1 },
  { id: 2, section: "Takeaway", order_type: 2, tab_type: 2, pt_id: 0, disp_order: 2 },
  { id: 3, section: "Parcel", order_type: 2, tab_type: 2, pt_id: 0, disp_order: 3 },
];
const tables = [
  { id: 1, tab_label: "T1", tab_type: 1, seating: 4, section_id: 1, order_type: 1 },
  { id: 2, tab_label: "C1", tab_type: 2, seating: 1, section_id: 2, order_type: 2 },
  { id: 3, tab_label: "C2", tab_type: 2, seating: 1, section_id: 2, order_type: 2 },
  { id: 4, tab_label: "P1", tab_type: 2, seating: 1, section_id: 3, order_type: 2 },
];

before(async () => {
  await until("the page host", () => ctx.browser, 60000);
  furnish(ctx.office, { restoType: 2, sections, tables });
  page = await openPage(ctx);
  await logIn(page, ctx);
  await page.waitForFunction(() => document.querySelectorAll("#room_dine_select option").length > 0, null, { timeout: 30000 });
});

const options = (sel) => page.locator(`${sel} option`).allTextContents();

test("the quick-service dashboard offers takeaway sections and their counters, with the business date", async () => {
  assert.equal(await page.evaluate(() => localStorage.getItem("resto_type")), "2");
  assert.match(await text(page, ".qsr-order-card .card-header"), /Invoice \/ KOT \(Kitchen Order Ticket\)/);
  assert.equal(await page.locator("#table_container").count(), 0);
  assert.deepEqual(await options("#select_tab_sections"), ["Takeaway", "Parcel"]);
  assert.deepEqual(await options("#room_dine_select"), ["C1", "C2"]);
  assert.equal(await page.inputValue("#room_dine_select"), "2");
  // The business date is the back office's: today in India, day-month-year.
  assert.equal(await text(page, "#omsDate"), ctx.office.day.omsDate.split("-").reverse().join("-"));
  assert.equal(await page.evaluate(() => qdPageState.orderScreen.currentTableId), 2);
  assert.equal(await page.isVisible("#kot_invoice_box .back-arrow"), false);
  await shot(page, "dashboard-qsr");
  await expectAccessible(page, "the quick-service dashboard");
  assert.deepEqual(page.problems, []);
});

test("an order on a counter: billing opens once a line exists, there is no KOT to save", async () => {
  assert.equal(await page.isDisabled("#kot_invoice_box .create_invoice_cls"), true);
  await page.click("#menu_items .item-tile[data-item-id='11']");
  await page.click("#menu_items .item-tile[data-item-id='23']");
  assert.equal(await page.isVisible("#main_table_header .new-kot-save"), false);
  assert.equal(await page.isDisabled("#kot_invoice_box .create_invoice_cls"), false);
  assert.equal(await text(page, "#kot_invoice_box span.grand_total"), "137.00"); // 130 + 6.50
  assert.equal(await page.getAttribute(".generate-inv-group", "data-billing"), "direct");
  // Removing the last line only recomputes.
  await page.locator("#new_kot_wise_details .line-bin").first().click();
  await page.locator("#new_kot_wise_details .line-bin").first().click();
  assert.equal(await text(page, "#kot_invoice_box span.grand_total"), "0.00");
  await page.click("#menu_items .item-tile[data-item-id='11']");
  assert.equal(await text(page, "#kot_invoice_box span.grand_total"), "42.00");
  await shot(page, "order-qsr");
  await expectAccessible(page, "a quick-service order");
});

test("another section lists its counters and starts a fresh order on the first", async () => {
  await page.evaluate(() => $("#select_tab_sections").val("3").trigger("change"));
  assert.deepEqual(await options("#room_dine_select"), ["P1"]);
  await until("the counter taken", () => page.evaluate(() => qdPageState.orderScreen.currentTableId === 4));
  assert.equal(await page.locator("#new_kot_wise_details .order-line").count(), 0);
  assert.equal(await text(page, "#kot_invoice_box span.grand_total"), "0.00");
});

test("page events: captain changes leave the page alone, table changes refresh the counters and keep the order", async () => {
  await page.click("#menu_items .item-tile.classItem5[data-item-id='12']");
  await page.evaluate(() => QorvelBridge.emit({ event: "serverUpdate", payload: { action: "1" } }));
  assert.equal(await page.locator("#new_kot_wise_details .order-line").count(), 1);
  await page.evaluate(() => $("#room_dine_select").append("<option value='99'>stale</option>"));
  await page.evaluate(() => QorvelBridge.emit({ event: "serverUpdate", payload: { action: "3" } }));
  await until("the counters redrawn", async () => (await options("#room_dine_select")).length === 1);
  assert.deepEqual(await options("#room_dine_select"), ["P1"]);
  assert.equal(await page.locator("#new_kot_wise_details .order-line").count(), 1);
  // With no line on screen the refresh starts a fresh order.
  await page.locator("#new_kot_wise_details .line-bin").first().click();
  await page.evaluate(() => (qdPageState.orderScreen.currentTableId = 0));
  await page.evaluate(() => QorvelBridge.emit({ event: "serverUpdate", payload: { action: "12" } }));
  await until("the counter taken again", () => page.evaluate(() => qdPageState.orderScreen.currentTableId === 4));
  assert.deepEqual(page.problems, []);
});
