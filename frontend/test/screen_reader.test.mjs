// What a screen reader hears on the cashier's main screens: the login, the
// floor plan, the order screen, the receipt collection and the sales list,
// read from Chromium's accessibility tree. Every control is named by what
// it does, never by its icon's word, and the names that tell a state (the
// connectivity, the sync queue, a table's status) follow it.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { treeControls } from "./accessible_tree.mjs";
import { cashierAt } from "./cashier.mjs";
import { usePageHost } from "./program.mjs";
import { dialogShown, furnish, kitchenNoticesOff, openPage, until } from "./walks.mjs";

const ctx = usePageHost();
const c = cashierAt(ctx);

before(async () => {
  await until("the page host", () => ctx.browser, 60000);
  furnish(ctx.office);
});

// The names of the controls of `role` a screen reader is given now.
const names = async (role) => (await treeControls(c.page)).filter((x) => x.role === role).map((x) => x.name);

// Fails unless a control of `role` is named `name`, showing those there are.
async function heard(role, name) {
  const all = await names(role);
  assert.ok(all.includes(name), `a ${role} "${name}" among ${JSON.stringify(all)}`);
}

const syncName = () => c.page.getAttribute("#invoice-sync-btn", "aria-label");

test("the login names its fields and its buttons", async () => {
  const page = await openPage(ctx, { width: 1366, height: 768 });
  await page.goto(ctx.program.url);
  await page.waitForSelector("#loginForm");
  await expectAccessible(page, "the login");
  await page.close();
});

test("the floor plan: the header's icons say what they do, each table card its table and its state", async () => {
  const page = await c.signIn();
  await kitchenNoticesOff(page);
  await expectAccessible(page, "the floor plan");
  await until("the sync queue counted", async () => /^Sync queue: \d+ pending$/.test(await syncName()));
  for (const name of ["Customer orders", "Notifications", "Connectivity: online", "Sync queue: 0 pending", "Profile menu", "Table T1, free", "Table T2, free", "Table T3, free"]) {
    await heard("button", name);
  }
  for (const name of ["All tables", "Active tables"]) await heard("radio", name);
});

test("the order screen: the tiles, a line's quantity buttons and icons are named by the item", async () => {
  const page = c.page;
  await c.openTable(1);
  await heard("button", "Customer Details");
  // A tile that opens the item's dialog says so; its sparkle is not read.
  assert.equal(await page.getAttribute("#menu_items .item-tile[data-item-id='21']", "aria-haspopup"), "dialog");
  await heard("button", "Paneer Tikka ₹210.00");
  await page.click("#menu_items .item-tile[data-item-id='13']");
  await page.click("#menu_items .item-tile[data-item-id='21']");
  await dialogShown(page, "itemCustomizationModal");
  await expectAccessible(page, "an item's dialog");
  await page.click("#btnAddToKOT");
  await c.dialogHidden("itemCustomizationModal");
  for (const name of ["Increase Cold Coffee", "Decrease Cold Coffee", "Customize Cold Coffee", "Remove Cold Coffee", "Increase Paneer Tikka (Full)"]) await heard("button", name);
  await heard("textbox", "Quantity of Cold Coffee");
  await expectAccessible(page, "the order screen with two lines");
  await page.click("#main_table_header .check_save_kot");
  assert.equal(await c.lastToast(), "SuccessFully Submit Kot");
  await until("T1 heard as running", async () => (await names("button")).includes("Table T1, running"));
});

test("offline: the connectivity says so; the receipt collection, then the bill counted in the sync queue, and the sales list", async () => {
  const page = c.page;
  await c.goOffline();
  await heard("button", "Connectivity: offline mode");
  await c.openRunningTable(1);
  await page.click(".multi-rcpt-btn");
  await c.dialogShown("multipayment_model");
  await page.click("#rcpt_ch_sl_box .rcpt_id1");
  await expectAccessible(page, "Receipt Collection");
  await page.click("#multipayment_model .before_order");
  await c.dialogHidden("multipayment_model");
  await page.click(".create_invoice_cls");
  await c.lastToast();
  await until("T1 heard as free", async () => (await names("button")).includes("Table T1, free"));
  await until("the bill in the sync queue", async () => (await syncName()) === "Sync queue: 1 pending");
  await heard("button", "Sync queue: 1 pending");
  await page.click(".ts-btn");
  await page.waitForSelector("#sales_inv_table tbody tr[data-id]");
  await expectAccessible(page, "the sales list");
  assert.deepEqual(c.problems, []);
});
