// The kitchen display's screens of the dine-in dashboard: the KDS settings
// dialog with its master switch, and the kitchen delivery panel beside the
// floor plan (its counts, chips, table filter, the timer of the durations,
// the drawing of each item, Select all and Mark Delivery), with what the
// store then holds.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { cashierAt } from "./cashier.mjs";
import { usePageHost } from "./program.mjs";
import { call, expectToast, furnish, logIn, moveClock, openPage, shot, text, until } from "./walks.mjs";

const ctx = usePageHost();
const c = cashierAt(ctx);
let page;

before(async () => {
  await until("the page host", () => ctx.browser, 60000);
  furnish(ctx.office);
  page = await openPage(ctx, { width: 1366, height: 768 });
  await page.clock.install();
  await logIn(page, ctx);
  await page.waitForSelector("#pendingTableBtn-1");
  c.page = page;
});

const settings = async () => (await call(page, "GetKDSSettings")).data.kds_settings;
const boxes = () =>
  page.evaluate(() =>
    ["#kds_enable", "#kds_show_screen", "#kds_show_noti"].map((id) => [$(id).is(":checked"), $(id).is(":disabled")]),
  );

// Answers `method` in the page's bridge with `value` until `restore()`.
const answering = (method, value) =>
  page.evaluate(([m, v]) => {
    const real = QorvelBridge.call;
    QorvelBridge.call = (name, a) => (name === m ? Promise.resolve(v) : real(name, a));
    window.restoreBridge = () => (QorvelBridge.call = real);
  }, [method, value]);
const restore = () => page.evaluate(() => window.restoreBridge());

async function openSettings() {
  await page.click("#profileMenuBtn");
  await page.click(".kds-settings-btn");
  await c.dialogShown("kds_settings_modal");
}

test("KDS settings: the master switch rules the options, and a save is read back", async () => {
  await openSettings();
  assert.deepEqual(await boxes(), [[true, false], [true, false], [true, false]]);
  assert.equal(await text(page, "#kds_hint_text"), "Uncheck both options below and the master toggle will switch off automatically.");
  // The hint stands above the options it speaks of.
  const [hint, options] = await Promise.all(["#kds_hint_text", "#kds_sub_settings_box"].map((b) => page.locator(b).boundingBox()));
  assert.ok(hint.y + hint.height <= options.y, JSON.stringify({ hint, options }));
  // Master off: both options unticked and disabled.
  await page.click("label[for=kds_enable]");
  assert.deepEqual(await boxes(), [[false, false], [false, true], [false, true]]);
  assert.equal(await text(page, "#kds_hint_text"), 'KDS features are off \u2014 turn on "Enable KDS Features" to choose display options.');
  assert.match(await page.getAttribute("#kds_sub_settings_box", "class"), /\bdisabled\b/);
  // Master on again: the options stay unticked until ticked by hand; both
  // unticked again switches the master off.
  await page.click("label[for=kds_enable]");
  assert.deepEqual(await boxes(), [[true, false], [false, false], [false, false]]);
  await page.click("label[for=kds_show_screen]");
  await page.click("label[for=kds_show_screen]");
  assert.deepEqual(await boxes(), [[false, false], [false, true], [false, true]]);
  await shot(page, "kds-settings");
  await expectAccessible(page, "KDS Settings switched off");

  // A refused save keeps the dialog open and says why.
  await answering("SaveKDSSettings", { success: false, message: "the store is busy" });
  await page.click(".kds-save-btn");
  await expectToast(page, "the store is busy");
  assert.ok(await page.isVisible("#kds_settings_modal"));
  await restore();

  // Saved with the master off: three false values in the store.
  await page.click(".kds-save-btn");
  await expectToast(page, "Successfully Saved KDS Settings");
  await c.dialogHidden("kds_settings_modal");
  assert.deepEqual(await settings(), { enable_kds: false, show_kds_screen: false, show_kds_noti: false });
  assert.deepEqual(await page.evaluate(() => qdPageState.kitchen.KDSSettings), { enable_kds: false, show_kds_screen: false, show_kds_noti: false });

  // And back on with the screen only; the dialog reads the store again.
  await openSettings();
  assert.deepEqual(await boxes(), [[false, false], [false, true], [false, true]]);
  await page.click("label[for=kds_enable]");
  await page.click("label[for=kds_show_screen]");
  await page.click(".kds-save-btn");
  await expectToast(page, "Successfully Saved KDS Settings");
  await c.dialogHidden("kds_settings_modal");
  assert.deepEqual(await settings(), { enable_kds: true, show_kds_screen: true, show_kds_noti: false });
  assert.deepEqual(page.problems, []);
});

const counts = () => page.evaluate(() => ["#tst-count", "#wst-count", "#bst-count"].map((id) => Number($(id).text())));
const rows = () =>
  page.$$eval("#kitchen-table tbody tr.kit-itm-row", (trs) =>
    trs.map((tr) => [tr.querySelector(".kit-item-name > span").textContent, tr.children[1].textContent, tr.getAttribute("data-status"), tr.classList.contains("bst-item")]),
  );
const tableOptions = () => page.$$eval("#sel-table-dt option", (os) => os.map((o) => o.textContent));
const panelShown = () => page.isVisible("#delivery-track-col");

test("the panel: shown with pending items, their counts, the timer, the chips and the table filter", async () => {
  assert.equal(await panelShown(), false);
  await c.saveKot(1, [11, 13]);
  await c.saveKot(2, [23]);
  await until("the panel", panelShown);
  await until("three items", async () => (await rows()).length === 3);
  assert.deepEqual(await counts(), [3, 3, 0]);
  // Sorted by name at first.
  assert.deepEqual(await rows(), [["Chicken Roll", "T2", "wst", false], ["Cold Coffee", "T1", "wst", false], ["Lime Soda", "T1", "wst", false]]);
  assert.deepEqual(await tableOptions(), ["All Tables", "T1", "T2"]);
  assert.equal(await text(page, "#kitchen-table tbody tr .duration"), "0 min");
  assert.equal(await text(page, "#kitchen-table tbody tr td:nth-child(4)"), "5 Min");
  await shot(page, "kitchen-panel");
  await expectAccessible(page, "the kitchen delivery panel");

  // Past the 5 minutes of service: the next timer pass marks the rows; the
  // counts and statuses wait for the next load.
  await moveClock(page, "06:00");
  await until("the rows beyond time", async () => (await rows()).every((r) => r[3]));
  assert.equal(await text(page, "#kitchen-table tbody tr .duration"), "6 mins");
  assert.deepEqual(await counts(), [3, 3, 0]);
  assert.deepEqual((await rows()).map((r) => r[2]), ["wst", "wst", "wst"]);
  await page.click(".rldOMS");
  await until("the counts reloaded", async () => (await counts())[2] === 3);
  assert.deepEqual(await counts(), [3, 0, 3]);

  // Within time: none, the picture of an empty view, the counts still whole.
  await page.click(".kitchen-tab-chip[data-chip=wst]");
  assert.deepEqual(await rows(), []);
  assert.equal(await page.getAttribute("#kitchen-table .kitchen-empty-img", "src"), "assets/images/no-found-wst-items.png");
  assert.deepEqual(await counts(), [3, 0, 3]);
  await page.click(".kitchen-tab-chip[data-chip=bst]");
  assert.equal((await rows()).length, 3);

  // The table filter keeps ticks across its redraw.
  await page.check("#kitchen-table tbody tr:has(td:text-is('T2')) .chk-kitm");
  assert.equal(await text(page, "#mark-dl-btn"), "Mark Delivery (1)");
  await page.selectOption("#sel-table-dt", { label: "T2" });
  assert.deepEqual((await rows()).map((r) => r[1]), ["T2"]);
  assert.equal(await page.isChecked("#kitchen-table .chk-kitm"), true);
  await expectAccessible(page, "the kitchen panel filtered, an item ticked");
  assert.deepEqual(page.problems, []);
});

test("Mark Delivery: the ticked items are delivered in the store; the filter falls back to all tables", async () => {
  await page.click("#mark-dl-btn");
  await expectToast(page, "Items marked as delivered successfully");
  await until("the item gone", async () => (await rows()).length === 2);
  assert.equal(await page.inputValue("#sel-table-dt"), "0");
  assert.deepEqual(await tableOptions(), ["All Tables", "T1"]);
  assert.equal(await text(page, "#mark-dl-btn"), "Mark Delivery");
  assert.equal(await page.isVisible("#mark-delivery-btn"), false);
  const pending = (await call(page, "PendingKitchenKotItems")).data.pending_kots;
  assert.deepEqual(pending.map((k) => Number(k.table_id)), [1, 1]);

  // Nothing ticked: the toast, no call.
  await page.evaluate(() => $("#mark-dl-btn").trigger("click"));
  await expectToast(page, "Please select at least one item to mark as delivered");

  // Select all ticks every drawn row; a refused update says why and reloads.
  await page.click("#sel-all-delivery-btn");
  assert.equal(await text(page, "#mark-dl-btn"), "Mark Delivery (2)");
  assert.equal(await page.isVisible("#sel-all-delivery-btn"), false);
  await answering("UpdateDeliveryItemStatus", { success: false, message: "some KOT items could not be updated" });
  await page.click("#mark-dl-btn");
  await expectToast(page, "Failed to update delivery status: some KOT items could not be updated");
  await restore();
  await until("the ticks gone with the reload", async () => (await page.locator("#kitchen-table .chk-kitm:checked").count()) === 0);
  await page.click("#sel-all-delivery-btn");
  await page.click("#mark-dl-btn");
  await expectToast(page, "Items marked as delivered successfully");
  await until("the panel hidden", async () => !(await panelShown()));
  assert.equal((await call(page, "PendingKitchenKotItems")).data.pending_kots, null);
  assert.deepEqual(page.problems, []);
});

test("each item is drawn from the menu and its own texts, as text", async () => {
  const at = await page.evaluate(() => {
    const t = new Date(Date.now() + 330 * 60000 - 2 * 60000);
    return t.toISOString().slice(0, 19).replace("T", " ");
  });
  const item = (id, itemId, extra) => ({ kot_item_id: id, item_id: itemId, item_qty: 2, table_id: 1, created_at: at, is_edited: 0, ...extra });
  await answering("PendingKitchenKotItems", {
    success: true,
    data: {
      pending_kots: [
        item(1, 21, { vrnt: JSON.stringify({ id: 31, name: "Half" }), aoi: JSON.stringify([{ name: "Cheese" }, { name: "Mint Dip" }]), sp_inst: '["Spicy","Less Oil"]', captain: "Ravi" }),
        item(2, 21, { vrnt: JSON.stringify({ id: 32, n: "Full" }), sp_inst: "No onion" }),
        item(3, 22, { aoi: JSON.stringify([{ n: "Dal" }]), sp_inst: "[]" }),
        item(4, 11, { vrnt: "{not json", aoi: "nor this", table_id: 99 }),
        item(5, 999, { sp_inst: "<img src=x onerror=alert(1)>", captain: "<b>Ravi</b>" }),
      ],
      active_items: null,
      delivered_items: null,
    },
  });
  await page.click(".rldOMS");
  await until("the panel", panelShown);
  // The "beyond time" chip stays chosen across loads: of these only the item
  // the menu does not know is (no service time).
  assert.deepEqual(await rows(), [["Item 999", "T1", "bst", true]]);
  assert.deepEqual(await counts(), [5, 4, 1]);
  await page.click(".kitchen-tab-chip[data-chip=all]");
  await until("five items", async () => (await rows()).length === 5);
  const drawn = await page.$$eval("#kitchen-table tbody tr.kit-itm-row", (trs) =>
    trs
      .sort((a, b) => Number(a.dataset.kotId) - Number(b.dataset.kotId))
      .map((tr) => {
        const name = tr.children[0];
        const q = (s) => (name.querySelector(s) ? name.querySelector(s).firstChild.textContent : null);
        return {
          name: name.querySelector(":scope > span").textContent,
          veg: name.querySelector("img").getAttribute("src"),
          variant: q("small"),
          qty: q(".badge-secondary"),
          pill: q(".kitchen-pill"),
          inst: q(".kit-inst"),
          table: tr.children[1].textContent,
          captain: tr.children[2].textContent,
        };
      }),
  );
  const veg = "assets/images/veg.svg";
  assert.deepEqual(drawn, [
    { name: "Paneer Tikka", veg, variant: "(Half)", qty: "x2", pill: "Half · +2 Add-ons", inst: "Spicy, Less Oil", table: "T1", captain: "Ravi" },
    { name: "Paneer Tikka", veg, variant: "(Full)", qty: "x2", pill: "Full", inst: "No onion", table: "T1", captain: "" },
    { name: "Thali", veg, variant: null, qty: "x2", pill: "+1 Add-ons", inst: null, table: "T1", captain: "" },
    { name: "Lime Soda", veg, variant: null, qty: "x2", pill: null, inst: null, table: "--", captain: "" },
    { name: "Item 999", veg, variant: null, qty: "x2", pill: null, inst: "<img src=x onerror=alert(1)>", table: "T1", captain: "<b>Ravi</b>" },
  ]);
  assert.equal(await page.locator("#kitchen-table img[src=x], #kitchen-table b:text('Ravi')").count(), 0);
  // A table missing from the floor plan adds no filter option.
  assert.deepEqual(await tableOptions(), ["All Tables", "T1"]);
  // The pill's popover: the variant and each add-on.
  await page.click("#kitchen-table tr[data-kot-id='1'] .kitchen-pill");
  assert.match(await text(page, "#kitchen-table tr[data-kot-id='1'] .kitchen-popover"), /^Variant: HalfAdd-ons \(2\)• Cheese• Mint Dip$/);
  await page.click("#kitchen-table thead");
  assert.equal(await page.isVisible("#kitchen-table .kitchen-popover"), false);
  await restore();
  assert.deepEqual(page.problems, []);
});
