// The counter's screen sizes. Long names from the back office: an item
// name with an unbroken token wraps inside its menu tile, and on the order
// panel inside its line, new or saved, so that the line's quantity, amount
// and bin stay on screen. The quick-service dashboard: the page never
// scrolls, and with an order longer than its list the order panel and its
// buttons ("Generate Invoice") stay inside the window.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { usePageHost } from "./program.mjs";
import { expectToast, floorPlan, furnish, logIn, openPage, shot, until } from "./walks.mjs";

const ctx = usePageHost();
const quick = usePageHost();
let page;
let quickPage;

const sizes = [
  { width: 1366, height: 768 },
  { width: 1280, height: 800 },
  { width: 1920, height: 1080 },
];

const long = "Chettinad" + "PepperMasalaDosaWithExtraGheeRoast".repeat(3);
// id~name~price~is_nonveg~item_cat_id~kitchen_cat_id~menu_type~tax_tmpl_id~
// tax_tmpl_mast_id~is_fsi~delivery_time~is_na
const item = (id, name, price) => ({ x: `${id}~${name}~${price}~0~6~1~1~0~0~0~5~0` });

before(async () => {
  await until("the page host", () => ctx.browser, 60000);
  ctx.office.route("POST /api/v2/get_oms_menu_pos", () => [200, { status: 1, data: [
    { cn: "Mains with a category name that goes on and on", ic_id: 6, items: [item(41, long, "180"), item(42, "Idli", "40"), item(43, "Vada " + long, "60")] },
  ] }]);
  page = await openPage(ctx);
  await logIn(page, ctx);
  await page.waitForSelector("#pendingTableBtn-1");
});

// A quick-service restaurant: one takeaway section of one counter, and a
// menu of thirty dishes, some with the long name.
const dishes = Array.from({ length: 30 }, (_, i) => item(100 + i, i % 6 === 0 ? `${long} ${i}` : `Dish ${i}`, "50"));
before(async () => {
  await until("the quick-service page host", () => quick.browser, 60000);
  furnish(quick.office, {
    restoType: 2,
    sections: [{ id: 2, section: "Takeaway", order_type: 2, tab_type: 2, pt_id: 0, disp_order: 1 }],
    tables: [{ id: 2, tab_label: "C1", tab_type: 2, seating: 1, section_id: 2, order_type: 2 }],
  });
  quick.office.route("POST /api/v2/get_oms_menu_pos", () => [200, { status: 1, data: [{ cn: "Counter", ic_id: 6, items: dishes }] }]);
  quickPage = await openPage(quick);
  await logIn(quickPage, quick);
  await quickPage.waitForFunction(() => document.querySelectorAll("#room_dine_select option").length > 0, null, { timeout: 30000 });
});

const box = (locator) => locator.boundingBox();

// `inner` lies inside `outer`, to the pixel.
function inside(inner, outer, what) {
  assert.ok(inner, `${what} is drawn`);
  assert.ok(
    inner.x >= outer.x - 1 && inner.y >= outer.y - 1 && inner.x + inner.width <= outer.x + outer.width + 1 && inner.y + inner.height <= outer.y + outer.height + 1,
    `${what} ${JSON.stringify(inner)} lies inside ${JSON.stringify(outer)}`,
  );
}

// The parts of a line that show (a saved line out of edit mode shows no
// quantity field and no bin) lie inside the order panel.
async function lineFits(row, panel, what, parts = [".line-label", ".line-qty", ".total_price", ".line-bin"]) {
  for (const part of parts) inside(await box(row.locator(part)), panel, `${what}: ${part}`);
}

for (const viewport of sizes) {
  test(`long names wrap in their tile and their line at ${viewport.width}x${viewport.height}`, async () => {
    await page.setViewportSize(viewport);
    await page.click("#pendingTableBtn-1");
    await page.waitForSelector("#menu_items .item-tile[data-item-id='41']");
    const screen = { x: 0, y: 0, ...viewport };

    // Each tile holds its own name; tiles do not overlap.
    const tiles = page.locator("#menu_items .item-tile");
    for (let i = 0; i < (await tiles.count()); i++) {
      const tile = tiles.nth(i);
      inside(await box(tile.locator(".item-name")), await box(tile), `tile ${i}'s name`);
    }
    const [a, b] = [await box(tiles.nth(0)), await box(tiles.nth(1))];
    assert.ok(a.x + a.width <= b.x || b.y >= a.y + a.height, "the next tile starts after the first");

    // A new line with the long name, then with it saved.
    await page.click("#menu_items .item-tile[data-item-id='41']");
    const panel = await box(page.locator("#kot_invoice_box"));
    inside(panel, screen, "the order panel");
    const line = page.locator("#new_kot_wise_details .order-line").first();
    await lineFits(line, panel, "the new line");
    // The most a line takes keeps its amount, note and bin in the panel; a
    // quantity of a million is refused.
    const qty = line.locator(".line-qty");
    await qty.fill("999");
    assert.equal(await line.locator(".total_price").textContent(), "179820.00");
    await lineFits(line, panel, "the line of 999", [".line-label", ".line-qty", ".total_price", ".line-note", ".line-bin"]);
    await shot(page, `order-long-names-${viewport.width}`);
    await expectAccessible(page, `a long-named line at ${viewport.width}x${viewport.height}`);
    await qty.fill("999999");
    await expectToast(page, "This field takes at most 3 digits.");
    assert.equal(await qty.inputValue(), "999");
    await qty.fill("1");
    await page.click("#main_table_header .check_save_kot");
    await expectToast(page, "SuccessFully Submit Kot");
    await floorPlan(page);
    await page.click("#pendingTableBtn-1");
    await page.waitForSelector("#kot_wise_table .saved-line");
    await lineFits(page.locator("#kot_wise_table .saved-line").first(), await box(page.locator("#kot_invoice_box")), "the saved line", [".line-label", ".total_price"]);
    await page.locator("#kot_wise_table .kot-edit").first().click();
    await lineFits(page.locator("#kot_wise_table .saved-line").first(), await box(page.locator("#kot_invoice_box")), "the line in edit mode");
    await page.locator("#kot_wise_table .clk-kot-cancel").first().click();
    await page.click("#kot_invoice_box .back-arrow");
    await floorPlan(page);
    assert.deepEqual(page.problems, []);
  });
}

for (const viewport of sizes) {
  const size = `${viewport.width}x${viewport.height}`;
  test(`quick service at ${size}: a long order scrolls its list, the panel and "Generate Invoice" stay in the window, the page never scrolls`, async () => {
    const p = quickPage;
    await p.setViewportSize(viewport);
    const screen = { x: 0, y: 0, ...viewport };
    if ((await p.locator("#new_kot_wise_details .order-line").count()) === 0) {
      for (const d of dishes) await p.click(`#menu_items .item-tile[data-item-id='${d.x.split("~")[0]}']`);
    }
    assert.equal(await p.locator("#new_kot_wise_details .order-line").count(), dishes.length);
    // Nothing to scroll, however long the order: a click on a button at the
    // bottom (or a tile) moves nothing.
    assert.deepEqual(await p.evaluate(() => [document.scrollingElement.scrollHeight <= innerHeight, scrollY]), [true, 0], `the page scrolls at ${size}`);
    const list = p.locator("#kot_invoice_box .order-lines");
    assert.ok(await list.evaluate((l) => l.scrollHeight > l.clientHeight), `the order list scrolls at ${size}`);
    const panel = await box(p.locator("#kot_invoice_box"));
    inside(panel, screen, "the order panel");
    // The list's last line, scrolled to, lies in the list, above the buttons.
    await list.evaluate((l) => (l.scrollTop = l.scrollHeight));
    inside(await box(p.locator("#new_kot_wise_details .order-line").last().locator(".total_price")), await box(list), "the last line's amount");
    const buttons = p.locator("#kot_invoice_box .order-buttons > .btn:visible, #kot_invoice_box .generate-inv-group > .btn");
    assert.ok((await buttons.count()) >= 4, "the panel's buttons are drawn");
    for (const b of await buttons.all()) {
      const what = `"${(await b.textContent()).trim() || (await b.getAttribute("aria-label"))}"`;
      inside(await box(b), panel, `${what} in the panel`);
      inside(await box(b), screen, `${what} in the window`);
    }
    await shot(p, `order-qsr-long-${viewport.width}`);
    assert.deepEqual(p.problems, []);
  });
}
