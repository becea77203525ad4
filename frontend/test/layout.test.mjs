// The counter's screen sizes. Long names from the back office: an item
// name with an unbroken token wraps inside its menu tile, and on the order
// panel inside its line, new or saved, so that the line's quantity, amount
// and bin stay on screen. The quick-service dashboard: the page never
// scrolls, and with an order longer than its list the order panel and its
// buttons ("Generate Invoice") stay inside the window. A toast, short or
// long, hides nothing the cashier reads or presses at the top of a screen
// or of a dialog.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { usePageHost } from "./program.mjs";
import { call, dialogShown, floorPlan, furnish, kitchenNoticesOff, logIn, openPage, shot, toastText, until } from "./walks.mjs";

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
    assert.equal(await toastText(page), "This field takes at most 3 digits.");
    assert.equal(await qty.inputValue(), "999");
    await qty.fill("1");
    await page.click("#main_table_header .check_save_kot");
    assert.equal(await toastText(page), "SuccessFully Submit Kot");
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

// ---- Toasts ----

// A toast as the screens show one (a short or a two-line message), and its
// box once drawn.
async function toastBox(p, title) {
  await p.evaluate(async (t) => {
    (await import("/assets/js/dialogs.js")).toast("info", t);
  }, title);
  await p.waitForSelector(".swal2-toast .swal2-title", { state: "visible" });
  return box(p.locator(".swal2-toast"));
}
const toastTexts = ["SuccessFully Submit Kot", "Pending Sync Invoice Failed: the back office did not answer within the time it was given, try again later"];

const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

// What the cashier reads or presses at the top of every signed-in screen:
// the header's name and icons, and the Today panel's head.
const header = ["#app-header .header-logo", "#resto-name", "#app-header .header-icons .btn", ".onoff-scrn .card-header > *"];

// Each toast, at each of the three sizes, is drawn at the top in the
// middle and its box meets none of the drawn elements of `selectors`
// (there must be some of each).
async function toastsHideNothing(p, selectors, what) {
  for (const viewport of sizes) {
    await p.setViewportSize(viewport);
    const size = `${viewport.width}x${viewport.height}`;
    for (const title of toastTexts) {
      const t = await toastBox(p, title);
      assert.ok(Math.abs(t.x + t.width / 2 - viewport.width / 2) <= 1, `${what} at ${size}: the toast ${JSON.stringify(t)} is in the middle`);
      for (const selector of selectors) {
        const drawn = await p.locator(selector).filter({ visible: true }).all();
        assert.ok(drawn.length > 0, `${what} at ${size}: ${selector} is drawn`);
        for (const el of drawn) {
          const b = await box(el);
          assert.ok(!overlap(t, b), `${what} at ${size}: the toast ${JSON.stringify(t)} hides ${selector} ${JSON.stringify(b)}`);
        }
      }
      if (title === toastTexts[1]) await shot(p, `toast-${what.replace(/\W+/g, "-")}-${viewport.width}`);
      await p.evaluate(() => Swal.close());
      await p.waitForSelector(".swal2-container", { state: "detached" });
    }
  }
}

test("a toast hides nothing at the top of the floor plan: the header, the sections and views, the kitchen panel's head", async () => {
  await floorPlan(page);
  // The KOT saved above waits in the kitchen: the kitchen panel shows it.
  await until("the kitchen panel", () => page.isVisible("#delivery-track-col"));
  await toastsHideNothing(page, [...header, ".floor-plan-card .card-header label", "#delivery-track-col .card-header > *"], "the floor plan");
  assert.deepEqual(page.problems, []);
});

test("a toast hides nothing at the top of the order screen: the table select, the KOT titles, the menu's search and categories", async () => {
  await page.click("#pendingTableBtn-1");
  await page.waitForSelector("#kot_wise_table .saved-line");
  await page.click("#menu_items .item-tile[data-item-id='42']");
  await toastsHideNothing(
    page,
    [...header, "#kot_invoice_box .order-header button", "#kot_invoice_box .order-header select", "#main_table_header b", "#main_table_header .btn", "#kot_wise_table .kot-title", "#item_search", "#price_template_id", "#menu_categories .cat-box"],
    "the order screen",
  );
  assert.deepEqual(page.problems, []);
});

test("a toast hides nothing of a dialog's title and close button, nor of one over another", async () => {
  // Billing is open again once the new line is gone.
  await page.click("#new_kot_wise_details .line-bin");
  await page.click("#kot_invoice_box .multi-rcpt-btn");
  await dialogShown(page, "multipayment_model");
  await toastsHideNothing(page, ["#multipayment_model .modal-header > *"], "Receipt Collection");
  // The bill's details over the sales list, with Print Management over them.
  await page.click("#multipayment_model .modal-footer [data-dismiss=modal]");
  await page.waitForSelector("#multipayment_model", { state: "hidden" });
  await page.click("#kot_invoice_box .back-arrow");
  await floorPlan(page);
  await page.evaluate(async () => (await import("/assets/js/screens.js")).callEntry("openPrinterSettingModel"));
  await dialogShown(page, "printer_box_dialog");
  await toastsHideNothing(page, ["#printer_box_dialog .modal-header > *"], "Print Management");
  await page.click("#printer_box_dialog .modal-header [data-dismiss=modal]");
  await page.waitForSelector("#printer_box_dialog", { state: "hidden" });
  assert.deepEqual(page.problems, []);
});

test("a toast hides nothing of a billed invoice in edit mode: its number, table and date, Reassign Table", async () => {
  // The bill marks its kitchen items delivered itself; offline, the sales
  // list is the store's.
  await kitchenNoticesOff(page);
  await page.click(".nav-wifi");
  await dialogShown(page, "offlineModeAlert");
  await page.click("#offlineModeAlert .go-offline-btn");
  await page.waitForSelector(".nav-wifi.wifi_off");
  const bill = await call(page, "GenerateInvoice", {
    order_details: { inv_id: 0, table_id: 1, disc_val: 0, disc_type: 0, disc_code_id: 0, inv_ncv: 0, total_rcpt_amount: 0 },
    cust_details: {},
    rcpt_data: [],
  }, 0, 2);
  assert.equal(bill.success, true, bill.message);
  await page.click(".ts-btn");
  await page.waitForSelector("#sales_inv_table tbody tr[data-id] td:nth-child(2)");
  await page.click("#sales_inv_table tbody tr[data-id] td:nth-child(2)");
  await dialogShown(page, "invoiceDetailsModal");
  await page.click(".inv_edit_btn");
  await page.waitForSelector("#edit_inv_no", { state: "visible" });
  await page.waitForSelector("#invoiceDetailsModal", { state: "hidden" });
  await toastsHideNothing(page, [...header, "#edit_inv_no", "#tab_label", "#ed_oms_date", "#reassign_table_btn", "#kot_invoice_box .order-header select"], "an invoice in edit mode");
  assert.deepEqual(page.problems, []);
});

test("a toast hides nothing at the top of the quick-service screen: the counter and section selects, the order's title", async () => {
  await toastsHideNothing(quickPage, [...header, "#room_dine_select", ".sel_tab_sectionsbox", ".qsr-order-card > .card-header b"], "the quick-service screen");
  assert.deepEqual(quickPage.problems, []);
});
