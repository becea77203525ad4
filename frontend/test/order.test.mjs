// The cashier's dine-in walk: the floor plan, a free table's order with
// plain, variant and add-on items, the totals, saving the KOT, reopening,
// editing and deleting it, and the table actions of the floor plan; what the
// screen shows and what the store then holds.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { usePageHost } from "./program.mjs";
import { browserBack, call, dialogShown, entry, expectToast, floorPlan, furnish, kitchenNoticesOff, logIn, openPage, shot, text, toastText, until } from "./walks.mjs";

const ctx = usePageHost();
let page;

before(async () => {
  await until("the page host", () => ctx.browser, 60000);
  furnish(ctx.office, { invoicing: 1 });
  page = await openPage(ctx);
  await page.clock.install();
  await logIn(page, ctx);
  await page.waitForSelector("#pendingTableBtn-1");
  await kitchenNoticesOff(page);
});

const card = (id) => `#pendingTableBtn-${id}`;
const cardClass = (id) => page.getAttribute(card(id), "class");
const lineCount = () => page.locator("#new_kot_wise_details .order-line").count();
const grand = () => text(page, "#kot_invoice_box span.grand_total");
const focusedText = () => page.evaluate(() => document.activeElement.textContent.trim());

async function storedOrder(tableId) {
  const r = await call(page, "GetInvoiceByTableId", tableId);
  assert.equal(r.success, true, r.message);
  return r.data;
}

const liveItems = (data) =>
  data.kot_instance.flatMap((k) => (k.item || []).filter((i) => !Number(i.soft_delete))).map((i) => [i.item_name, i.item_qty, i.item_price]);

test("the floor plan: one section as a pill, cards by status, the all/active views", async () => {
  assert.equal(await page.locator(".tab_section-pill").count(), 1);
  assert.equal(await page.locator("#select_tab_sections").count(), 0);
  for (const id of [1, 2, 3]) assert.match(await cardClass(id), /tbl-card resto-tbl-card free-tbl/);
  assert.equal(await page.getAttribute(card(1), "data-order-id"), "0");
  await page.click("label:has(#run_tbl_view)");
  await until("the empty active view", () => page.isVisible(".no-active-tbl-msg"));
  assert.match(await text(page, ".no-active-tbl-msg"), /No active tables at the moment\./);
  await page.click("label:has(#all_tbl_view)");
  await until("all tables again", () => page.isVisible(card(1)));
  assert.equal(await page.isVisible(".no-active-tbl-msg"), false);
  await expectAccessible(page, "the floor plan");
  assert.deepEqual(page.problems, []);
});

test("a free table's new order: plain, variant and add-on items with their totals, then saved as a KOT", async () => {
  await page.click(card(1));
  await page.waitForSelector(".pos-order-container #kot_invoice_box", { state: "visible" });
  assert.equal(await page.isVisible(".left-pos-container"), false);
  assert.equal(await page.isDisabled("#room_dine_select"), false);
  assert.equal(await page.isDisabled("#kot_invoice_box .create_invoice_cls"), true);
  assert.equal(await grand(), "0.00");

  // The menu: "All" shows a frequently sold item once; the tiles' prices
  // follow the price entry, then the variant's own price.
  assert.equal(await page.locator("#menu_items .item-tile:visible", { hasText: "Masala Chai" }).count(), 1);
  assert.equal(await text(page, "#menu_items .item-tile[data-item-id='21'] .item-price"), "₹210.00");
  await page.fill("#item_search", "roll");
  assert.deepEqual(await page.locator("#menu_items .item-tile:visible .item-name").allTextContents(), ["Chicken Roll"]);
  await page.fill("#item_search", "");
  await page.click("#menu_categories .cat-box:has-text('Drinks')");
  assert.equal(await page.isVisible("#menu_items .item-tile[data-item-id='21']"), false);
  await page.click("#menu_categories .cat-box:has-text('All')");

  // A plain item, then one more of it.
  await page.click("#menu_items .item-tile[data-item-id='11']");
  assert.equal(await lineCount(), 1);
  assert.equal(await page.isVisible("#main_table_header"), true);
  assert.match(await page.getAttribute("#menu_items .item-tile[data-item-id='11']", "class"), /select_item/);
  await page.click("#new_kot_wise_details .order-line .qty-plus");
  assert.equal(await text(page, "#new_kot_wise_details .total_price"), "80.00");
  await page.click("#new_kot_wise_details .order-line .qty-minus");
  await page.click("#new_kot_wise_details .order-line .qty-minus"); // stays at 1
  assert.equal(await page.inputValue("#new_kot_wise_details .line-qty"), "1");
  await page.click("#new_kot_wise_details .order-line .qty-plus");

  // A variant with an add-on: the marked variant is chosen, the entry's
  // prices apply, a third add-on beyond the group's maximum is refused.
  await page.click("#menu_items .item-tile[data-item-id='21']");
  await dialogShown(page, "itemCustomizationModal");
  assert.equal(await text(page, "#btnAddToKOT"), "Add Item");
  assert.equal(await page.isChecked("#variant_32"), true);
  assert.equal(await text(page, "#modalTotalAmount"), "₹210.00");
  assert.match(await text(page, "#modalAddonsArea"), /Extras\(Choose up to 2\)/);
  assert.match(await text(page, "#modalAddonsArea .addon-row[data-addon-id='42']"), /Free/);
  await page.click("#modalAddonsArea .addon-row[data-addon-id='41']");
  assert.equal(await text(page, "#modalTotalAmount"), "₹240.00");
  assert.equal(await page.inputValue("#d_amt"), "240.00");
  await page.click("#modalAddonsArea .addon-row[data-addon-id='42']");
  await page.click("#modalAddonsArea .addon-row[data-addon-id='43']");
  await expectToast(page, "You can only select up to 2 options.");
  assert.equal(await page.isChecked("#addon_43"), false);
  await page.click("#sp_inst_data .sp-chip:has-text('Spicy')");
  assert.equal(await page.inputValue("#spinst_array_list"), "Spicy");
  await shot(page, "customization");
  await expectAccessible(page, "the item's variants and add-ons");
  await page.click("#btnAddToKOT");
  await page.waitForSelector("#itemCustomizationModal", { state: "hidden" });
  const tikka = page.locator("#new_kot_wise_details .order-line").first();
  assert.equal(await tikka.locator(".line-label").textContent(), "Paneer Tikka (Full)");
  assert.equal((await tikka.locator(".line-pill > span").first().textContent()).trim(), "Full · +2 Add-ons");
  assert.equal(await tikka.locator(".total_price").textContent(), "240.00");

  // A group that needs exactly two: refused with none, accepted with two.
  await page.click("#menu_items .item-tile[data-item-id='22']");
  await dialogShown(page, "itemCustomizationModal");
  assert.match(await text(page, "#modalAddonsArea"), /Sides\*\(Choose exactly 2\)/);
  assert.equal(await page.isVisible("#modalVariantsWrapper"), false);
  assert.equal(await page.isVisible("#rncv_3"), false); // Void only while a saved KOT is edited
  await page.click("#btnAddToKOT");
  await expectToast(page, 'Please select at least 2 option(s) in "Sides".');
  await page.click("#modalAddonsArea .addon-row[data-addon-id='51']");
  await page.click("#modalAddonsArea .addon-row[data-addon-id='52']");
  await page.click("#btnAddToKOT");
  await page.waitForSelector("#itemCustomizationModal", { state: "hidden" });

  // A complimentary item: rate 0, charge code 2, no part in the totals.
  await page.click("#menu_items .item-tile[data-item-id='22']");
  await dialogShown(page, "itemCustomizationModal");
  await page.click("#modalAddonsArea .addon-row[data-addon-id='52']");
  await page.click("#modalAddonsArea .addon-row[data-addon-id='53']");
  await page.click("#rncv_2");
  assert.equal(await page.inputValue("#d_amt"), "0");
  await page.click("#btnAddToKOT");
  await page.waitForSelector("#itemCustomizationModal", { state: "hidden" });
  assert.equal(await lineCount(), 4);

  // 80 + 240 + 150 = 470, 5% tax exclusive = 23.50, 493.50 rounds up.
  await page.click("#kot_invoice_box .totals-up");
  assert.equal(await text(page, "#total_inv_amount"), "470.00");
  assert.equal(await text(page, "#total_b_tax"), "470.00");
  assert.equal(await text(page, "#take_sgst_val"), "23.50");
  assert.equal(await grand(), "494.00");
  await page.click("#kot_invoice_box .tax-info-btn");
  assert.deepEqual(await page.locator("#tax_info_rows tr td:first-child").allTextContents(), ["SGST (2.50%)", "CGST (2.50%)"]);
  await shot(page, "order-new");
  await expectAccessible(page, "a new order with its totals open");

  // Saved: the screen leaves, the table is running, the store holds the lines.
  await page.click("#main_table_header .check_save_kot");
  assert.match(await toastText(page), /.+/);
  await floorPlan(page);
  await until("a running card", async () => /running-tbl/.test(await cardClass(1)));
  const stored = await storedOrder(1);
  assert.deepEqual(liveItems(stored).sort(), [
    ["Lime Soda", 2, 40],
    ["Paneer Tikka", 1, 240],
    ["Thali", 1, 0],
    ["Thali", 1, 150],
  ]);
  const tikkaItem = stored.kot_instance[0].item.find((i) => i.item_name === "Paneer Tikka");
  assert.deepEqual(JSON.parse(tikkaItem.vrnt_json), { id: 32, name: "Full", price: 210 });
  assert.deepEqual(JSON.parse(tikkaItem.aoi_json).map((a) => a.name), ["Cheese", "Mint Dip"]);
  assert.equal(stored.invoice_details.inv_total_amt, 494);
  await shot(page, "dashboard-running");
  assert.deepEqual(page.problems, []);
});

test("reopening the running table shows the saved KOT with the store's totals; an edit changes the store", async () => {
  await page.click(card(1));
  await page.waitForSelector("#kot_wise_table .saved-kot");
  assert.match(await text(page, "#kot_wise_table .kot-title"), /^KOT 1 \(AN\)$/);
  assert.equal(await page.isDisabled("#room_dine_select"), true);
  assert.equal(await page.isDisabled("#kot_invoice_box .create_invoice_cls"), false);
  assert.equal(await page.locator("#kot_table_body0 .order-line").count(), 4);
  const stored = await storedOrder(1);
  assert.equal(await grand(), stored.invoice_details.inv_total_amt.toFixed(2));
  assert.equal(await page.isVisible("#kot_table_body0 .qty-plus"), false);
  await shot(page, "order-saved");
  await expectAccessible(page, "a running table's saved KOT");

  // Edit: one more soda, the complimentary thali struck out.
  await page.click("#kot_wise_table .kot-edit");
  assert.equal(await page.isVisible("#kot_table_body0 .qty-plus"), true);
  const soda = page.locator("#kot_table_body0 .order-line", { hasText: "Lime Soda" });
  await soda.locator(".qty-plus").click();
  const freeThali = page.locator("#kot_table_body0 .order-line:has(.line-ncv[value='2'])");
  await freeThali.locator(".line-bin").click();
  assert.match(await freeThali.getAttribute("class"), /line_t/);
  assert.equal(await grand(), "536.00"); // 510 + 25.50 = 535.50
  await expectAccessible(page, "a KOT in edit mode with a line struck out");
  await page.click("#kot_wise_table .saved-kot .dropdown-toggle-split");
  await page.waitForSelector("#kot_wise_table .saved-kot .dropdown-menu.show");
  await expectAccessible(page, "the KOT edit's Save menu");
  await page.click("#kot_wise_table .kot-update-noprint");
  assert.match(await toastText(page), /.+/);
  await until("edit mode left", async () => !(await page.isVisible("#kot_table_body0 .qty-plus")));
  const edited = await storedOrder(1);
  assert.deepEqual(liveItems(edited).sort(), [
    ["Lime Soda", 3, 40],
    ["Paneer Tikka", 1, 240],
    ["Thali", 1, 150],
  ]);
  assert.equal(edited.invoice_details.inv_total_amt, 536);
  assert.equal(await grand(), "536.00");

  // A second KOT on the running table.
  await page.click("#menu_items .item-tile[data-item-id='23']");
  await page.click("#main_table_header .check_save_kot");
  await toastText(page);
  await floorPlan(page);
  const two = await storedOrder(1);
  assert.equal(two.kot_instance.length, 2);
  await page.click(card(1));
  await page.waitForSelector("#kot_table_body1 .order-line");
  assert.deepEqual(await page.locator("#kot_wise_table .kot-title").allTextContents(), ["KOT 2 (AN)", "KOT 1 (AN)"]);
  assert.equal(await grand(), two.invoice_details.inv_total_amt.toFixed(2));
  assert.deepEqual(page.problems, []);
});

test("an edited KOT saved with Save & Print waits for Print Management and is stored once it is saved", async () => {
  const newest = () => page.locator("#kot_wise_table .saved-kot").first();
  await newest().locator(".kot-edit").click();
  await page.locator("#kot_table_body1 .order-line .qty-plus").first().click();
  const [name, qty] = await page.$eval("#kot_table_body1 .order-line", (r) => [r.querySelector(".edit_items_names_value").value, Number(r.querySelector(".line-qty").value)]);
  await newest().locator(".kot-update-print").click();
  // No printer settings were saved: Print Management first, the action kept.
  assert.equal(await page.evaluate(() => qdPageState.printSetup.pendingPrintAction), "updateKot|1");
  await dialogShown(page, "printer_box_dialog");
  await expectAccessible(page, "Print Management over a KOT edit");
  assert.deepEqual(liveItems(await storedOrder(1)).filter(([n]) => n === name).map(([, q]) => q), [qty - 1]);
  // This counter has no printer: its one profile is saved switched off.
  await page.click("#kot_profile_list label[for=kot_enabled_0]");
  await page.click(".pm-save-btn");
  await page.waitForSelector("#printer_box_dialog", { state: "hidden" });
  await until("the edit stored", async () => liveItems(await storedOrder(1)).some(([n, q]) => n === name && q === qty));
  assert.equal(await page.evaluate(() => qdPageState.printSetup.pendingPrintAction), null);
  await until("edit mode left", async () => !(await page.isVisible("#kot_table_body1 .qty-plus")));
  assert.deepEqual(page.problems, []);
});

test("an edited KOT whose lines are all struck out is deleted", async () => {
  const before = await storedOrder(1);
  await page.locator("#kot_wise_table .saved-kot").first().locator(".kot-edit").click();
  for (const bin of await page.locator("#kot_table_body1 .line-bin").all()) await bin.click();
  await page.locator("#kot_wise_table .saved-kot").first().locator(".kot-update-print").click();
  assert.match(await toastText(page), /.+/);
  await until("one KOT left", async () => (await storedOrder(1)).kot_instance.length === before.kot_instance.length - 1);
  await until("one KOT shown", async () => (await page.locator("#kot_wise_table .saved-kot:not(.d-none)").count()) === 1);
  assert.deepEqual(page.problems, []);
});

test("a new line removed again leaves billing off and every total at 0.00", async () => {
  await page.click("#kot_invoice_box .back-arrow");
  await floorPlan(page);
  await page.click(card(2));
  await page.waitForSelector("#kot_invoice_box", { state: "visible" });
  await page.click("#menu_items .item-tile[data-item-id='24']"); // a zero-priced item is a line too
  await page.click("#menu_items .item-tile.classItem5[data-item-id='12']");
  assert.equal(await lineCount(), 2);
  await page.locator("#new_kot_wise_details .line-bin").first().click();
  assert.equal(await page.isVisible("#main_table_header"), true);
  await page.locator("#new_kot_wise_details .line-bin").first().click();
  assert.equal(await lineCount(), 0);
  assert.equal(await page.isVisible("#main_table_header"), false);
  assert.equal(await page.isDisabled("#kot_invoice_box .create_invoice_cls"), true);
  assert.equal(await grand(), "0.00");
  assert.equal(await text(page, "#total_inv_amount"), "0.00");
  await page.keyboard.press("Escape");
  await floorPlan(page);
});

test("the floor plan's table actions: close and continue a running table, the pending-receipt menu", async () => {
  await page.click(card(1), { button: "right" });
  await page.waitForSelector("#customContextMenu.show");
  assert.deepEqual((await page.locator("#customContextMenu .dropdown-item").allTextContents()).map((s) => s.trim()), ["Move Table", "Close Table"]);
  await expectAccessible(page, "a running card's menu");
  await page.click("#customContextMenu .ctx-close-table");
  assert.match(await toastText(page), /.+/);
  await until("a closed card", async () => /close-tbl/.test(await cardClass(1)));
  // The closed card's menu from the keyboard: Space chooses, and the
  // keyboard is back on the card, which keeps it through the redraw.
  await page.focus(card(1));
  await page.keyboard.press("Shift+F10");
  await page.waitForSelector("#dynamicPendingMenu.show");
  assert.equal(await text(page, "#dynamicPendingMenu"), "Continue Table");
  assert.equal(await focusedText(), "Continue Table");
  await page.keyboard.press(" ");
  await toastText(page);
  await until("a running card", async () => /running-tbl/.test(await cardClass(1)));
  assert.equal(await page.isVisible("#dynamicPendingMenu"), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), "pendingTableBtn-1");

  // A bill left unpaid: the card offers the shown receipt channels.
  const bill = await call(page, "GenerateInvoice", {
    order_details: { inv_id: 0, table_id: 1, disc_val: 0, disc_type: 0, disc_code_id: 0, inv_ncv: 0, total_rcpt_amount: 0 },
    cust_details: {},
    rcpt_data: [],
  }, 0, 2);
  assert.equal(bill.success, true, bill.message);
  await entry(page, "fetchTables");
  await until("a pending card", async () => /pending-rc-tbl/.test(await cardClass(1)));
  // Pressed with the keyboard, its menu opens under the card.
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await tabTo(card(1));
  await page.keyboard.press("Enter");
  await page.waitForSelector("#dynamicPendingMenu.show .dropdown-header");
  const [cardBox, menuBox] = [await page.locator(card(1)).boundingBox(), await page.locator("#dynamicPendingMenu").boundingBox()];
  assert.ok(Math.abs(menuBox.y - (cardBox.y + cardBox.height)) <= 2 && Math.abs(menuBox.x - cardBox.x) <= 2, `the menu ${JSON.stringify(menuBox)} under the card ${JSON.stringify(cardBox)}`);
  const items = (await page.locator("#dynamicPendingMenu .dropdown-item").allTextContents()).map((s) => s.trim());
  assert.deepEqual(items, ["Cash", "UPI", "Multi Payment", "Free Table"]);
  assert.match(await text(page, "#dynamicPendingMenu .dropdown-header"), /^Amount: ₹\d+\.00$/);
  // Its items, once read, take the keyboard; Escape gives it back.
  await until("the keyboard on the first item", async () => (await focusedText()) === "Cash");
  await page.keyboard.press("ArrowDown");
  assert.equal(await focusedText(), "UPI");
  await shot(page, "dashboard-pending-menu");
  await expectAccessible(page, "the pending-receipt menu of a card");
  await page.keyboard.press("Escape");
  assert.equal(await page.isVisible("#dynamicPendingMenu"), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), "pendingTableBtn-1");
  assert.deepEqual(page.problems, []);
});

// The page's clock stands still while the pointer moves and goes on by
// hand: the second is the page's, however slow the machine.
test("hovering a running card for a second expands it; a short hover does not", async () => {
  const col = page.locator("#table_container .tbl-col").first();
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  try {
    await col.hover();
    await page.clock.runFor(400);
    await page.mouse.move(2, 2);
    await page.clock.runFor(800);
    assert.doesNotMatch(await cardClass(1), /hover-active/);
    await col.hover();
    await page.clock.runFor(999);
    assert.doesNotMatch(await cardClass(1), /hover-active/);
    await page.clock.runFor(1);
    assert.match(await cardClass(1), /hover-active/);
    await page.mouse.move(2, 2);
    assert.doesNotMatch(await cardClass(1), /hover-active/);
  } finally {
    await page.clock.resume();
  }
});

// Tab until the keyboard is on `selector`, which shows it (a ring or a
// shadow around it); answers how many presses it took.
async function tabTo(selector) {
  for (let i = 1; i <= 120; i++) {
    await page.keyboard.press("Tab");
    const on = await page.evaluate((sel) => {
      const el = document.activeElement;
      if (!el || !el.matches(sel)) return null;
      const s = getComputedStyle(el);
      return (s.outlineStyle !== "none" && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== "none";
    }, selector);
    if (on === null) continue;
    assert.equal(on, true, `the keyboard's place on ${selector} shows`);
    return i;
  }
  assert.fail(`Tab never reaches ${selector}`);
}

// Waits until the keyboard is on `selector` (a dialog closing gives it back).
const keyboardOn = (selector) =>
  until(`the keyboard on ${selector}`, () => page.evaluate((sel) => !!document.activeElement && document.activeElement.matches(sel), selector));

const tile = (id) => `#menu_items .item-tile[data-item-id='${id}']`;
const newLine = (id) => `#new_kot_wise_details .order-line[data-item-id='${id}']`;

// What the keyboard's order below saves, as liveItems reads it.
const keyboardOrder = [
  ["Chicken Roll", 1, 90],
  ["Paneer Tikka", 1, 120],
  ["Thali", 1, 150],
];

test("with the keyboard alone a table is opened, items with their dialogs added a few keys apart, a line customized and removed, the KOT saved", async () => {
  await page.mouse.move(2, 2);
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await tabTo(card(2));
  await page.keyboard.press("Enter");
  await page.waitForSelector("#kot_invoice_box", { state: "visible" });
  // The opened table puts the keyboard in the menu's search.
  await keyboardOn("#item_search");
  await tabTo("#menu_categories .cat-box[data-filter='classItem6']");
  await page.keyboard.press("Enter");
  await until("the mains alone", async () => !(await page.isVisible(tile(11))));

  // A variant: the dialog gives the keyboard back to the item's tile.
  await tabTo(tile(21));
  await page.keyboard.press("Enter");
  await dialogShown(page, "itemCustomizationModal");
  await tabTo("#variant_32");
  await page.keyboard.press("ArrowUp");
  assert.equal(await page.isChecked("#variant_31"), true);
  await tabTo("#btnAddToKOT");
  await page.keyboard.press("Enter");
  await page.waitForSelector("#itemCustomizationModal", { state: "hidden" });
  await keyboardOn(tile(21));

  // Add-ons: the next tile is a key away, and the keyboard is back on it.
  assert.ok((await tabTo(tile(22))) <= 2, "the next item a key or two away");
  await page.keyboard.press("Enter");
  await dialogShown(page, "itemCustomizationModal");
  await tabTo("#addon_51");
  await page.keyboard.press(" ");
  await tabTo("#addon_52");
  await page.keyboard.press(" ");
  await tabTo("#btnAddToKOT");
  await page.keyboard.press("Enter");
  await page.waitForSelector("#itemCustomizationModal", { state: "hidden" });
  await keyboardOn(tile(22));

  // A plain item, then its instruction through its line's note: the
  // dialog gives the keyboard back to that note.
  assert.ok((await tabTo(tile(23))) <= 2, "the next item a key or two away");
  await page.keyboard.press("Enter");
  await tabTo(`${newLine(23)} .line-note`);
  await page.keyboard.press("Enter");
  await dialogShown(page, "itemCustomizationModal");
  await tabTo("#spinst_array_list");
  await page.keyboard.type("No onion");
  await tabTo("#btnAddToKOT");
  await page.keyboard.press("Enter");
  await page.waitForSelector("#itemCustomizationModal", { state: "hidden" });
  await keyboardOn(`${newLine(23)} .line-note`);
  assert.equal(await text(page, `${newLine(23)} .line-inst`), "No onion");

  await tabTo("#menu_categories .cat-box[data-filter='all']");
  await page.keyboard.press(" ");
  await tabTo(tile(11));
  await page.keyboard.press(" ");
  assert.equal(await lineCount(), 4);
  // The new line on top: its note opens its dialog, which Escape closes
  // with the keyboard back on the note; its bin removes it.
  await tabTo(`${newLine(11)} .line-note`);
  await page.keyboard.press("Enter");
  await dialogShown(page, "itemCustomizationModal");
  await page.keyboard.press("Escape");
  await page.waitForSelector("#itemCustomizationModal", { state: "hidden" });
  await keyboardOn(`${newLine(11)} .line-note`);
  await tabTo(`${newLine(11)} .line-bin`);
  await page.keyboard.press("Enter");
  assert.equal(await lineCount(), 3);
  await tabTo("#kot_invoice_box .totals-up");
  await page.keyboard.press("Enter");
  assert.equal(await page.isVisible("#total_inv_amount"), true);
  await tabTo("#kot_invoice_box .totals-down");
  await page.keyboard.press("Enter");
  await tabTo("#submit_kot_btn");
  await page.keyboard.press("Enter");
  await expectToast(page, "SuccessFully Submit Kot");
  await until("a running card", async () => /running-tbl/.test(await cardClass(2)));
  // Back on the floor plan, the keyboard is on the table's card.
  await keyboardOn(card(2));
  const stored = await storedOrder(2);
  assert.deepEqual(liveItems(stored).sort(), keyboardOrder);
  const roll = stored.kot_instance[0].item.find((i) => i.item_name === "Chicken Roll");
  assert.match(roll.sp_inst, /No onion/);
  assert.deepEqual(page.problems, []);
});

test("a table moved from the floor plan, then its only KOT deleted through the dialog", async () => {
  await floorPlan(page);

  await page.click(card(2), { button: "right" });
  await page.click("#customContextMenu .ctx-move-table");
  await dialogShown(page, "moveTBLModal");
  assert.equal(await text(page, "#moveTBLModal .move-tbl-what"), "Choose where the order of table T2 goes.");
  await expectAccessible(page, "Move Table");
  // A destination chosen names both tables and moves nothing until confirmed.
  // As on a busy machine, the browser has taken the keyboard off the chosen
  // button, hidden with its dialog, before the confirmation opens: the
  // keyboard still goes back to the card in the end.
  await page.evaluate(() => $("#moveTBLModal").one("hidden.bs.modal", () => document.activeElement.blur()));
  await page.click("#move_all_tbl [data-tbl-id='3']");
  await dialogShown(page, "move_table");
  assert.equal(await text(page, "#move_table_names"), "Table T2 moves to table T3.");
  assert.match(await cardClass(2), /running-tbl/);
  assert.match(await cardClass(3), /free-tbl/);
  await expectAccessible(page, "Move Table's confirmation from the floor plan");
  await shot(page, "move-table-confirm");
  await page.click("#move_table .move-table-confirm");
  assert.match(await toastText(page), /.+/);
  await until("the order on T3", async () => /running-tbl/.test(await cardClass(3)) && /free-tbl/.test(await cardClass(2)));
  assert.deepEqual(liveItems(await storedOrder(3)).sort(), keyboardOrder);
  // The dialog gave the keyboard back to the card its menu was opened
  // for, drawn again since.
  await keyboardOn(card(2));

  await page.click(card(3));
  await page.waitForSelector("#kot_wise_table .saved-kot");
  await page.click("#kot_wise_table .kot-delete");
  await dialogShown(page, "delete_kot");
  await expectAccessible(page, "the KOT delete dialog");
  await page.click("#delete_kot .delete-kot-confirm");
  assert.match(await toastText(page), /.+/);
  await floorPlan(page);
  await until("T3 free", async () => /free-tbl/.test(await cardClass(3)));
  assert.deepEqual(page.problems, []);
});

test("a KOT struck out in full goes from the store also where its invoice and table ids differ", async () => {
  // Two KOTs on table 2, whose invoice has an id of its own (not 2).
  await page.click(card(2));
  await page.waitForSelector("#kot_invoice_box", { state: "visible" });
  await page.click("#menu_items .item-tile[data-item-id='11']");
  await page.click("#main_table_header .check_save_kot");
  await toastText(page);
  await floorPlan(page);
  await page.click(card(2));
  await page.waitForSelector("#kot_wise_table .saved-kot");
  await page.click("#menu_items .item-tile[data-item-id='23']");
  await page.click("#main_table_header .check_save_kot");
  await toastText(page);
  await floorPlan(page);
  const before = await storedOrder(2);
  assert.equal(before.kot_instance.length, 2);
  assert.notEqual(Number(before.invoice_details.id), 2, "the invoice's id differs from the table's");
  const [first, second] = before.kot_instance;

  // The newer KOT, every line struck out, saved: it is deleted, the older stays.
  await page.click(card(2));
  await page.waitForSelector("#kot_table_body1 .order-line");
  const newest = page.locator("#saved_kot_1");
  await newest.locator(".kot-edit").click();
  for (const bin of await page.locator("#kot_table_body1 .line-bin").all()) await bin.click();
  await newest.locator(".dropdown-toggle-split").click();
  await newest.locator(".kot-update-noprint").click();
  assert.match(await toastText(page), /.+/);
  await until("one KOT shown", async () => (await page.locator("#kot_wise_table .saved-kot:not(.d-none)").count()) === 1);
  const after = await storedOrder(2);
  assert.deepEqual(after.kot_instance.map((k) => Number(k.id)), [Number(first.id)]);
  assert.ok(!after.kot_instance.some((k) => Number(k.id) === Number(second.id)), "no row of the deleted KOT");
  assert.deepEqual(liveItems(after), [["Lime Soda", 1, 40]]);
  assert.equal(Number(after.invoice_details.inv_total_amt), 42);
  await page.click("#kot_invoice_box .back-arrow");
  await floorPlan(page);
  assert.deepEqual(page.problems, []);
});

test("a quantity below 1 never stays on a line: the minus stops at 1, a typed 0 becomes 1, a -2 is refused", async () => {
  await page.click(card(3));
  await page.waitForSelector("#kot_invoice_box", { state: "visible" });
  await page.click("#menu_items .item-tile[data-item-id='11']");
  const line = page.locator("#new_kot_wise_details .order-line").first();
  const qty = line.locator(".line-qty");
  // What is no whole number is refused with a word; the line keeps its quantity.
  for (const [entered, shown, amount, refused] of [
    ["0", "1", "40.00"],
    ["-2", "1", "40.00", true],
    ["3", "3", "120.00"],
    ["abc", "3", "120.00", true],
  ]) {
    await qty.fill(entered);
    if (refused) await expectToast(page, "Only digits can be entered here.", `entered ${entered}`);
    assert.equal(await qty.inputValue(), shown, `entered ${entered}`);
    assert.equal(await line.locator(".total_price").textContent(), amount, `entered ${entered}`);
  }
  await qty.fill("1");
  // Emptied to type another number: it waits, and becomes 1 when left.
  await qty.fill("");
  assert.equal(await qty.inputValue(), "");
  await qty.blur();
  assert.equal(await qty.inputValue(), "1");
  await line.locator(".qty-minus").click();
  assert.equal(await qty.inputValue(), "1");
  assert.equal(await grand(), "42.00");

  // Saved, the store holds quantity 1; in KOT edit mode the same rules hold.
  await page.click("#main_table_header .check_save_kot");
  await toastText(page);
  await floorPlan(page);
  assert.deepEqual(liveItems(await storedOrder(3)), [["Lime Soda", 1, 40]]);
  await page.click(card(3));
  await page.waitForSelector("#kot_wise_table .saved-kot");
  await page.click("#kot_wise_table .kot-edit");
  const saved = page.locator("#kot_table_body0 .order-line .line-qty").first();
  await saved.fill("0");
  assert.equal(await saved.inputValue(), "1");
  await saved.fill("-5");
  await expectToast(page, "Only digits can be entered here.");
  assert.equal(await saved.inputValue(), "1");
  await page.click("#kot_wise_table .clk-kot-cancel");
  await page.click("#kot_invoice_box .back-arrow");
  await floorPlan(page);
  assert.deepEqual(page.problems, []);
});

test("an order read that answers after the cashier went back leaves the floor plan on screen", async () => {
  const running = page.locator("#table_container .tbl-card.running-tbl").first();
  const savedKot = page.locator("#kot_wise_table .saved-kot:visible").first();
  await running.click();
  await savedKot.waitFor();
  await savedKot.locator(".kot-edit").click();
  // The table's order answers late, as on a busy counter computer. Each
  // late answer is counted once the page has taken it (a task after the
  // answer's own continuations).
  await page.evaluate(() => {
    const real = QorvelBridge.call;
    window.lateAnswers = 0;
    QorvelBridge.call = (name, args) =>
      name === "GetInvoiceByTableId"
        ? new Promise((r) => setTimeout(r, 1500))
            .then(() => real(name, args))
            .finally(() => setTimeout(() => window.lateAnswers++))
        : real(name, args);
    window.restoreBridgeCall = () => (QorvelBridge.call = real);
  });
  try {
    await page.click("#kot_wise_table .clk-kot-cancel:visible");
    await page.click("#kot_invoice_box .back-arrow");
    await floorPlan(page);
    await until("the late answer taken", () => page.evaluate(() => window.lateAnswers > 0), 10000);
    assert.equal(await page.isVisible(".left-pos-container"), true);
    assert.equal(await page.isVisible(".pos-order-container"), false);
    await running.click();
    await savedKot.waitFor();
  } finally {
    await page.evaluate(() => window.restoreBridgeCall());
  }
  await page.click("#kot_invoice_box .back-arrow");
  await floorPlan(page);
  assert.deepEqual(page.problems, []);
});

// The browser's Back button or a reload would drop a new KOT's lines: the
// page asks first. Staying keeps them; leaving opens the floor plan afresh.
// With no unsaved line nothing asks.
test("leaving an order with unsaved lines asks first: the browser's Back, a reload", async () => {
  const asked = [];
  const onDialog = (d) => asked.push(d.type()); // the page's own handler dismisses it: the page stays
  page.on("dialog", onDialog);
  try {
    await floorPlan(page);
    await page.locator("#table_container .tbl-card.free-tbl, #table_container .tbl-card.running-tbl").first().click();
    await page.waitForSelector("#kot_invoice_box", { state: "visible" });
    await page.click("#menu_items .item-tile[data-item-id='11']");
    assert.equal(await lineCount(), 1);

    const back = async () => {
      await page.evaluate(() => history.back());
      await page.waitForSelector(".swal2-popup .swal2-title:text-is('Leave this order?')", { state: "visible" });
    };
    await back();
    await expectAccessible(page, "Leave this order?");
    await page.click(".swal2-popup .swal2-cancel");
    await page.waitForSelector(".swal2-container", { state: "detached" });
    assert.equal(await lineCount(), 1);
    assert.equal(await page.isVisible("#kot_invoice_box"), true);
    assert.equal(await page.evaluate(() => location.hash), "#dashboard");

    // A reload: the browser's own question, dismissed.
    await page.evaluate(() => setTimeout(() => location.reload()));
    await until("the browser asked", () => asked.includes("beforeunload"));
    assert.equal(await lineCount(), 1);

    await back();
    await page.click(".swal2-popup .swal2-confirm");
    await floorPlan(page);
    assert.equal(await page.evaluate(() => location.hash), "#dashboard");
    assert.equal(await lineCount(), 0);

    // Nothing unsaved: a reload goes through without a question.
    const before = asked.length;
    await page.reload();
    await page.waitForSelector("#pendingTableBtn-1");
    assert.equal(asked.length, before);
    assert.deepEqual(page.problems, []);
  } finally {
    page.off("dialog", onDialog);
  }
});

// A KOT in edit mode holds unsaved lines only once it differs from what
// it loaded: opening the edit and going back asks nothing.
test("a KOT in edit mode asks before a leave only while it differs from the KOT it loaded", async () => {
  const openRunning = async () => {
    await page.locator("#table_container .tbl-card.running-tbl").first().click();
    await page.waitForSelector("#kot_wise_table .saved-kot");
  };
  const editNewest = async () => {
    await openRunning();
    await page.locator("#kot_wise_table .saved-kot:visible").first().locator(".kot-edit").click();
    await page.waitForSelector("#kot_wise_table .kot-editing .qty-plus", { state: "visible" });
  };
  const line = "#kot_wise_table .kot-editing .order-line";
  await floorPlan(page);
  await editNewest();
  assert.equal(await browserBack(page), "left");
  // The dashboard opened afresh has no KOT in edit mode: an item goes to a new KOT.
  await openRunning();
  await page.click("#menu_items .item-tile[data-item-id='11']");
  assert.equal(await lineCount(), 1);
  await page.click("#main_table_header .new-kot-cancel");
  await page.click("#kot_invoice_box .back-arrow");
  await floorPlan(page);
  await editNewest();
  await page.locator(`${line} .qty-plus`).first().click();
  assert.equal(await browserBack(page), "asked");
  assert.equal(await page.isVisible(`${line} .qty-plus`), true);
  await page.locator(`${line} .qty-minus`).first().click();
  assert.equal(await browserBack(page), "left");
  await editNewest();
  await page.locator(`${line} .line-bin`).first().click();
  assert.equal(await browserBack(page), "asked");
  await page.click("#kot_wise_table .clk-kot-cancel");
  await until("edit mode left", async () => !(await page.isVisible(`${line} .qty-plus`)));
  await page.click("#kot_invoice_box .back-arrow");
  await floorPlan(page);
  assert.deepEqual(page.problems, []);
});

test("a group of at most one add-on refuses a second one, in good English", async () => {
  await floorPlan(page);
  await page.locator("#table_container .tbl-card.free-tbl, #table_container .tbl-card.running-tbl").first().click();
  await page.waitForSelector("#kot_invoice_box", { state: "visible" });
  await page.evaluate(async () => {
    const { openCustomizationModal } = await import("/assets/js/customize.js");
    const dip = { id: 6, n: "Dip", min: 0, max: 1, i: [{ id: 61, n: "Mint" }, { id: 62, n: "Chilli" }] };
    openCustomizationModal({ ...qdPageState.orderScreen.menuItemIndex[22], aoi: [dip] });
  });
  await dialogShown(page, "itemCustomizationModal");
  assert.match(await text(page, "#modalAddonsArea"), /Dip\(Choose up to 1\)/);
  await page.click("#modalAddonsArea .addon-row[data-addon-id='61']");
  await page.click("#modalAddonsArea .addon-row[data-addon-id='62']");
  await expectToast(page, "You can only select up to 1 option.");
  assert.equal(await page.isChecked("#addon_62"), false);
  await page.click("#itemCustomizationModal [data-dismiss=modal]");
  await page.waitForSelector("#itemCustomizationModal", { state: "hidden" });
  await page.click("#kot_invoice_box .back-arrow");
  await floorPlan(page);
  assert.deepEqual(page.problems, []);
});
