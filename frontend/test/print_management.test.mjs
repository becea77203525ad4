// Print Management on the dine-in dashboard against a private CUPS whose raw
// queues keep every job: a fresh restaurant's first opening, the profile
// limit, a refused save that keeps the dialog and the waiting KOT, the save
// read back with the labels it sets and the waiting KOT saved and printed
// after it, test prints and the printer refresh, the KOT print menu, the
// category picker and the previews. The tests run in order on one page.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { until, usePageHost } from "./program.mjs";
import { cashierAt } from "./cashier.mjs";
import { entry, shot, text } from "./walks.mjs";

const ctx = usePageHost({ cups: true });
const c = cashierAt(ctx);
const sinks = {};
let page;

before(async () => {
  await until("the page host", () => ctx.browser, 60000);
  for (const name of ["Kitchen", "Bar", "Billing"]) sinks[name] = await ctx.cups.addRawQueue(name);
  page = await c.signIn();
});

const card = (i) => `#kot_profile_list .kot-profile-card[data-index='${i}']`;
const field = (i, name) => `${card(i)} [data-field='${name}']`;

async function openPrintManagement() {
  await page.click("#profileMenuBtn");
  await page.click(".printer-settings-btn");
  await c.dialogShown("printer_box_dialog");
}

async function closePrintManagement() {
  await page.click("#printer_box_dialog .modal-footer [data-dismiss=modal]");
  await c.dialogHidden("printer_box_dialog");
}

// The cards as the cashier sees their heads.
const cards = () =>
  page.$$eval("#kot_profile_list .kot-profile-card", (els) =>
    els.map((e) => ({
      name: e.querySelector(".kot-profile-name").textContent,
      sub: e.querySelector(".kot-profile-sub").textContent,
      open: e.classList.contains("open"),
    })),
  );

// How many jobs each queue has received so far.
const jobCounts = () => Object.fromEntries(Object.keys(sinks).map((n) => [n, sinks[n].jobs.length]));

async function storedProfiles() {
  const r = await c.app("GetKotPrinterProfiles");
  assert.equal(r.success, true, r.message);
  return r.data;
}

test("a fresh restaurant's first opening: one open card on the first printer; the limit; a card removed", async () => {
  await openPrintManagement();
  const printers = await page.evaluate(() => JSON.parse(localStorage.getItem("printerNames")));
  assert.deepEqual([...printers].sort(), ["Bar", "Billing", "Kitchen"]);
  const first = printers[0];
  assert.deepEqual(await cards(), [{ name: "KOT Printer 1", sub: `${first} · 80mm / 48 col · 1 copy`, open: true }]);
  const values = {};
  for (const f of ["name", "printer_name", "preset_key", "kot_print_option", "font_size", "copies", "category_scope"]) values[f] = await page.inputValue(field(0, f));
  assert.deepEqual(values, { name: "KOT Printer 1", printer_name: first, preset_key: "epson80", kot_print_option: "1", font_size: "medium", copies: "1", category_scope: "all" });
  assert.deepEqual([await page.isChecked(field(0, "auto_print")), await page.isChecked(field(0, "enabled"))], [true, true]);
  assert.equal(await text(page, `${card(0)} .kot-preset-hint`), "Font A: 48 cols · Font B: 64 cols · 576 dots raster");
  assert.equal(await text(page, "#kot_profile_count"), "1 of 5");
  // Invoice printing is not set up yet.
  assert.equal(await page.isChecked("#invoice_setup_enabled"), false);
  assert.deepEqual([await page.isVisible("#invoice_setup_disabled_note"), await page.isVisible("#invoice_settings_body")], [true, false]);
  await shot(page, "print-management");
  await expectAccessible(page, "Print Management on its first opening");

  // Up to the backend's limit of five; each new card opens alone.
  for (let i = 0; i < 4; i++) await page.click("#kot_profile_add_btn");
  const five = await cards();
  assert.deepEqual(five.map((k) => [k.name, k.open]), [1, 2, 3, 4, 5].map((n) => [`KOT Printer ${n}`, n === 5]));
  assert.equal(await text(page, "#kot_profile_count"), "5 of 5");
  assert.equal(await page.isDisabled("#kot_profile_add_btn"), true);
  assert.equal(await text(page, "#kot_profile_limit_note"), "Maximum 5 KOT printers reached.");
  // A click on a head opens that card and closes the open one; the head's
  // switch only switches.
  await page.click(`${card(1)} .kot-profile-title`);
  assert.deepEqual((await cards()).map((k) => k.open), [false, true, false, false, false]);
  await page.click(`${card(2)} .kot-profile-head label`);
  assert.deepEqual((await cards()).map((k) => k.open), [false, true, false, false, false]);
  assert.equal(await page.locator(`${card(2)}.kot-profile-disabled`).count(), 1);
  await expectAccessible(page, "Print Management with five profiles, one switched off");

  await page.click(`${card(1)} .kot-remove-btn`);
  assert.equal(await text(page, "#kot_profile_count"), "4 of 5");
  assert.deepEqual([await page.isDisabled("#kot_profile_add_btn"), await text(page, "#kot_profile_limit_note")], [false, ""]);
  for (let i = 3; i >= 1; i--) await entry(page, "removeKotPrinterProfile", i);
  await page.click(`${card(0)} .kot-profile-title`);
  await page.click(`${card(0)} .kot-remove-btn`);
  await c.expectToast("At least one KOT printer profile is required");
  assert.equal((await cards()).length, 1);

  // Nothing was saved: the next opening starts from the store again.
  await closePrintManagement();
  await openPrintManagement();
  assert.deepEqual((await cards()).map((k) => k.name), ["KOT Printer 1"]);
  await closePrintManagement();

  // Both counters name the card's printer select by what it lists: the
  // print server's printers, no Windows driver.
  const printerLabel = async () => text(page, `label[for='${await page.getAttribute(field(0, "printer_name"), "id")}']`);
  assert.equal(await page.evaluate(() => localStorage.getItem("resto_type")), "1");
  for (const kind of ["2", "1"]) {
    await page.evaluate((k) => localStorage.setItem("resto_type", k), kind);
    await openPrintManagement();
    assert.equal(await printerLabel(), "Select Printer", `resto type ${kind}`);
    await closePrintManagement();
  }
  assert.deepEqual(c.problems, []);
  assert.deepEqual(jobCounts(), { Kitchen: 0, Bar: 0, Billing: 0 });
});

test("a KOT to print waits for Print Management; a refused save keeps the dialog, the edits and the KOT", async () => {
  await c.openTable(2);
  await page.click("#menu_items .item-tile[data-item-id='12']");
  await page.click("#main_table_header .dropdown-toggle-split");
  await page.waitForSelector("#main_table_header .dropdown-menu.show");
  await expectAccessible(page, "the New KOT's Save menu");
  await page.click("#main_table_header .save-kot-print");
  await c.dialogShown("printer_box_dialog");
  assert.equal(await page.evaluate(() => qdPageState.printSetup.pendingPrintAction), "submitKot|1");

  // The page's own refusal: invoice printing switched on without a printer.
  await page.click("label[for=invoice_setup_enabled]");
  await page.selectOption("#installedPrinterName2", "");
  await page.click(".pm-save-btn");
  await c.expectToast("Select an invoice printer");
  await page.click("label[for=invoice_setup_enabled]");

  // The store's refusal of the profiles (a printer type that is no KOT
  // printer's) while the invoice settings are accepted: the failure decides.
  await page.fill(field(0, "name"), "Hot Kitchen");
  await entry(page, "setKotProfileField", 0, "preset_key", "a5plain");
  await page.click(".pm-save-btn");
  await c.expectToast('unknown KOT printer preset for "Hot Kitchen": "a5plain"');
  assert.equal(await page.isVisible("#printer_box_dialog"), true);
  assert.equal(await page.inputValue(field(0, "name")), "Hot Kitchen");
  assert.equal(await page.evaluate(() => qdPageState.printSetup.pendingPrintAction), "submitKot|1");
  assert.deepEqual((await storedProfiles()).profiles ?? [], []);
  assert.equal(await c.tableStatus(2), 1); // the KOT still waits
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("restoPrinterSettings")).saved_settings), false);
  assert.deepEqual(c.problems, []);
});

test("the save is read back, sets the labels, and the waiting KOT is saved and printed after it", async () => {
  // The first profile: the kitchen, two copies of layout 2 in large print.
  await page.selectOption(field(0, "preset_key"), "tvs80");
  await page.selectOption(field(0, "printer_name"), "Kitchen");
  await page.selectOption(field(0, "kot_print_option"), "2");
  await page.selectOption(field(0, "font_size"), "large");
  await page.selectOption(field(0, "copies"), "2");
  // The second: the bar, its own kitchen category only, never on its own.
  await page.click("#kot_profile_add_btn");
  await page.fill(field(1, "name"), "Drinks");
  await page.selectOption(field(1, "printer_name"), "Bar");
  await page.click(`${card(1)} label[for=kot_auto_print_1]`);
  await page.selectOption(field(1, "category_scope"), "categories");
  await page.click(`${card(1)} .kot-cat-trigger`);
  await page.click("body > .kot-cat-menu .kot-cat-option[data-cat-id='2']");
  await page.click("#printer_box_dialog .modal-title");
  assert.equal(await page.locator("body > .kot-cat-menu").count(), 0);
  assert.deepEqual(await page.locator(`${card(1)} .kot-cat-chip > span:first-child`).allTextContents(), ["Bar"]);
  // The invoice printer.
  await page.click("label[for=invoice_setup_enabled]");
  await page.selectOption("#installedPrinterName2", "Billing");
  await page.selectOption("#printer1", "tvs80");
  assert.equal(await text(page, "#invPresetHint"), "Font A: 44 cols · 576 dots raster");
  await page.selectOption("#invoice_copy2", "2");
  await page.check("#print_status", { force: true });
  await page.uncheck("#print_captain_name", { force: true });
  await page.click(".pm-save-btn");

  await c.dialogHidden("printer_box_dialog");
  await until("the waiting KOT saved", async () => (await c.tableStatus(2)) === 2);
  // Its toast read (and closed), so that the next one read is the next test's.
  assert.equal(await c.lastToast(), "SuccessFully Submit Kot");
  assert.equal(await page.evaluate(() => qdPageState.printSetup.pendingPrintAction), null);
  const order = (await c.app("GetInvoiceByTableId", 2)).data;
  assert.deepEqual(order.kot_instance.flatMap((k) => k.item.map((i) => i.item_name)), ["Masala Chai"]);
  // Printed on the kitchen's profile only (the bar's prints another
  // category): two copies of layout 2, the quantity first.
  const kitchen = await sinks.Kitchen.waitForJobs(2);
  for (const job of kitchen) assert.match(job.toString("latin1"), /Qty Item[^]*1 +MASALA CHAI/);
  assert.deepEqual(jobCounts(), { Kitchen: 2, Bar: 0, Billing: 0 });

  const stored = await storedProfiles();
  const pick = (p) => ({ name: p.name, printer_name: p.printer_name, preset_key: p.preset_key, kot_print_option: p.kot_print_option, font_size: p.font_size, copies: p.copies, auto_print: p.auto_print, enabled: p.enabled, category_scope: p.category_scope, category_ids: p.category_ids || [] });
  assert.deepEqual(stored.profiles.map(pick), [
    { name: "Hot Kitchen", printer_name: "Kitchen", preset_key: "tvs80", kot_print_option: 2, font_size: "large", copies: 2, auto_print: true, enabled: true, category_scope: "all", category_ids: [] },
    { name: "Drinks", printer_name: "Bar", preset_key: "epson80", kot_print_option: 1, font_size: "medium", copies: 1, auto_print: false, enabled: true, category_scope: "categories", category_ids: [2] },
  ]);
  const settings = (await c.app("GetPrinterSettings")).data.printer_settings;
  assert.deepEqual(
    { ...settings, inv_cols_a: undefined, inv_cols_b: undefined, inv_dots: undefined, inv_pipeline: undefined },
    { invoice_setup_enabled: true, invoice_printer: "Billing", inv_preset_key: "tvs80", inv_cols_a: undefined, inv_cols_b: undefined, inv_dots: undefined, inv_pipeline: undefined, invoice_copies: 2, print_invoice_enabled: true, logo_on_invoice: true, qr_timing: "both", print_captain_name: false, saved_settings: true },
  );
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("restoPrinterSettings"))), settings);

  // The order screen says what prints.
  await c.openRunningTable(2);
  assert.deepEqual(
    [await text(page, ".create_invoice_cls"), await page.textContent("#update_inv_btn"), await page.textContent(".check_save_kot")],
    ["Generate & Print Invoice", "Update & Print Invoice", "Save & Print"],
  );
  await page.click("#kot_invoice_box .back-arrow");

  // The next opening shows what was saved.
  await openPrintManagement();
  assert.deepEqual(await cards(), [
    { name: "Hot Kitchen", sub: "Kitchen · 80mm / 44 col · 2 copies", open: false },
    { name: "Drinks", sub: "Bar · 80mm / 48 col · 1 copy", open: false },
  ]);
  assert.deepEqual(
    [await page.inputValue("#installedPrinterName2"), await page.inputValue("#printer1"), await page.inputValue("#invoice_copy2"), await page.isChecked("#print_status"), await page.isChecked("#print_captain_name")],
    ["Billing", "tvs80", "2", true, false],
  );
  await page.click(`${card(1)} .kot-profile-title`);
  await shot(page, "print-management-saved");
  await expectAccessible(page, "Print Management as saved, invoice printing on");
  await closePrintManagement();
  assert.deepEqual(c.problems, []);
});

test("test prints go to their printers as jobs; the printer list is refreshed", async () => {
  // The toast of the KOT the last test saved may still show: the toasts
  // read here are this test's own.
  await page.evaluate(() => Swal.close());
  await page.waitForSelector(".swal2-container", { state: "detached" });
  await openPrintManagement();
  await page.click(".pm-test-inv-btn");
  await c.expectToast("Test print sent to Billing");
  const [invoice] = await sinks.Billing.waitForJobs(1);
  assert.match(invoice.toString("latin1"), /CALIBRATION RULER/);

  await page.click(`${card(1)} .kot-profile-title`);
  await page.click(`${card(1)} .kot-test-btn`);
  await c.expectToast("Test print sent to Bar");
  const [kot] = await sinks.Bar.waitForJobs(1);
  assert.match(kot.toString("latin1"), /FONT SIZE/);

  // Nothing to print on: the cashier is told, nothing is sent.
  const before = jobCounts();
  await page.selectOption(field(1, "printer_name"), "");
  await page.click(`${card(1)} .kot-test-btn`);
  await c.expectToast("Select a printer for this profile first");
  await page.selectOption("#installedPrinterName2", "");
  await page.click(".pm-test-inv-btn");
  await c.expectToast("Select an invoice printer first");
  assert.deepEqual(jobCounts(), before);

  // A printer installed meanwhile: listed after the refresh, which resets the
  // invoice panel to the saved settings and keeps the profile edits.
  sinks.Pastry = await ctx.cups.addRawQueue("Pastry");
  await page.click(".pm-refresh-btn");
  await c.expectToast("Printer list refreshed");
  const options = await page.$$eval("#installedPrinterName2 option", (os) => os.map((o) => o.value));
  assert.deepEqual(options.sort(), ["", "Bar", "Billing", "Kitchen", "Pastry"]);
  assert.equal(await page.inputValue("#installedPrinterName2"), "Billing");
  assert.equal(await page.inputValue(field(1, "printer_name")), "");
  await closePrintManagement();
  assert.deepEqual(c.problems, []);
});

test("the KOT print menu prints one KOT on one or all kitchen printers", async () => {
  await c.openRunningTable(2);
  const kotId = Number(await page.getAttribute("#kot_wise_table .saved-kot", "data-kot-id"));
  const menu = `#kotPrintMenu${kotId}`;
  const entries = async () => {
    await page.click(`#kotPrintDd${kotId}`);
    await page.waitForFunction((m) => !$(m).text().includes("Loading"), menu);
    return page.locator(`${menu} > *`).evaluateAll((els) => els.map((e) => (e.classList.contains("dropdown-divider") ? "---" : e.textContent)));
  };
  assert.deepEqual(await entries(), ["All Printers (2)", "---", "Hot Kitchen", "Drinks"]);
  await expectAccessible(page, "the KOT print menu");
  // Each entry: its toast, and the jobs it adds per printer (two copies on
  // the kitchen's; the bar's prints none of this KOT's category).
  for (const [label, shown, added] of [
    ["Hot Kitchen", "Successfully Print Kot", 2],
    ["All Printers (2)", "Successfully Print Kot", 2],
    ["Drinks", 'profile "Drinks" has no matching items on this KOT', 0],
  ]) {
    const kitchen = sinks.Kitchen.jobs.length;
    if (!(await page.isVisible(menu))) await entries();
    await page.click(`${menu} .dropdown-item:text-is("${label.replace(/"/g, '\\"')}")`);
    await c.expectToast(shown, label);
    await sinks.Kitchen.waitForJobs(kitchen + added);
    assert.equal(sinks.Kitchen.jobs.length, kitchen + added, label);
  }
  assert.equal(sinks.Bar.jobs.length, 1); // the test print only

  // One enabled profile: the KOT prints on it at once.
  const stored = await storedProfiles();
  const only = (enabled) => stored.profiles.map((p, i) => ({ ...p, enabled: enabled[i] }));
  assert.equal((await c.app("SaveKotPrinterProfiles", only([true, false]))).success, true);
  const kitchen = sinks.Kitchen.jobs.length;
  await page.click(`#kotPrintDd${kotId}`);
  await c.expectToast("Successfully Print Kot");
  await sinks.Kitchen.waitForJobs(kitchen + 2);
  assert.equal(await page.isVisible(menu), false);
  // None enabled, and a call that fails.
  assert.equal((await c.app("SaveKotPrinterProfiles", only([false, false]))).success, true);
  assert.deepEqual(await entries(), ["No enabled printers — open Print Management"]);
  await page.keyboard.press("Escape");
  await page.evaluate(() => {
    const real = QorvelBridge.call;
    QorvelBridge.call = (m, a) => (m === "GetKotPrinterProfiles" ? Promise.reject(new Error("bridge gone")) : real(m, a));
    window.restoreBridge = () => (QorvelBridge.call = real);
  });
  assert.deepEqual(await entries(), ["Failed to load printers"]);
  await page.evaluate(() => window.restoreBridge());
  await page.keyboard.press("Escape");
  assert.equal((await c.app("SaveKotPrinterProfiles", stored.profiles)).success, true);
  assert.deepEqual(c.problems, []);
});

test("the category menu opens at the page's top level under or above its picker; a scroll or a click outside closes it", async () => {
  await page.click("#kot_invoice_box .back-arrow");
  await openPrintManagement();
  await page.click(`${card(1)} .kot-profile-title`);
  const trigger = `${card(1)} .kot-cat-trigger`;
  const placement = () =>
    page.evaluate((t) => {
      const r = document.querySelector(t).getBoundingClientRect();
      const m = document.querySelector("body > .kot-cat-menu");
      const k = m.getBoundingClientRect();
      const below = window.innerHeight - r.bottom - 10;
      return { left: k.left - r.left, width: k.width - r.width, under: Math.abs(k.top - r.bottom) < 1, over: Math.abs(k.bottom - r.top) < 1, below, above: r.top - 10, height: k.height };
    }, trigger);
  // Room enough below; then a window so low that the picker sits near its
  // foot, where the menu opens upwards.
  for (const [height, under] of [[1200, true], [560, false]]) {
    await page.setViewportSize({ width: 1366, height });
    await page.locator(trigger).scrollIntoViewIfNeeded();
    await page.evaluate(([t, start]) => document.querySelector(t).scrollIntoView({ block: start ? "start" : "end" }), [trigger, under]);
    await page.click(trigger);
    const p = await placement();
    assert.deepEqual([p.left, p.width, p.under, p.over], [0, 0, under, !under], JSON.stringify(p));
    assert.ok(p.height <= 220 && p.height >= 80 - 1, JSON.stringify(p));
    if (!under) assert.ok(p.below < 220 && p.above > p.below, JSON.stringify(p));
    await page.evaluate(() => document.querySelector(".pm-body").dispatchEvent(new Event("scroll")));
    assert.equal(await page.locator("body > .kot-cat-menu").count(), 0);
  }
  await page.setViewportSize({ width: 1366, height: 860 });
  await page.click(trigger);
  await page.click("body > .kot-cat-menu .kot-cat-option[data-cat-id='1']");
  assert.equal(await page.locator("body > .kot-cat-menu .kot-cat-option.chosen").count(), 2); // still open, both ticked
  await expectAccessible(page, "a profile's kitchen category menu");
  await page.click("#kot_profile_count");
  assert.equal(await page.locator("body > .kot-cat-menu").count(), 0);
  assert.deepEqual(await page.locator(`${card(1)} .kot-cat-chip > span:first-child`).allTextContents(), ["Bar", "Main Kitchen"]);
  await page.click(`${card(1)} .kot-cat-chip-remove[data-cat-id='1']`);
  assert.deepEqual(await page.locator(`${card(1)} .kot-cat-chip > span:first-child`).allTextContents(), ["Bar"]);

  // The same from the keyboard: the menu's button opens it on its first
  // option, the arrows move, Space ticks, Escape closes the menu alone; a
  // chip's button removes it, and the keyboard goes on to the menu's button.
  const chips = () => page.locator(`${card(1)} .kot-cat-chip > span:first-child`).allTextContents();
  const focused = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      const kind = [".kot-cat-option", ".kot-cat-open", ".kot-cat-chip-remove"].find((k) => el.matches(k)) || el.tagName;
      return [kind, el.getAttribute("data-cat-id")];
    });
  await page.focus(`${card(1)} .kot-cat-open`);
  await page.keyboard.press("Enter");
  const ids = await page.$$eval("body > .kot-cat-menu .kot-cat-option", (els) => els.map((e) => e.getAttribute("data-cat-id")));
  assert.ok(ids.length >= 2 && ids.includes("1"), ids.join());
  assert.deepEqual(await focused(), [".kot-cat-option", ids[0]]);
  await page.keyboard.press("ArrowUp");
  assert.deepEqual(await focused(), [".kot-cat-option", ids.at(-1)], "the arrows go round");
  for (let i = 0; i < ids.indexOf("1") + 1; i++) await page.keyboard.press("ArrowDown");
  assert.deepEqual(await focused(), [".kot-cat-option", "1"]);
  await page.keyboard.press(" ");
  assert.deepEqual(await chips(), ["Bar", "Main Kitchen"]);
  assert.deepEqual(await focused(), [".kot-cat-option", "1"], "the option keeps the keyboard");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("body > .kot-cat-menu").count(), 0);
  assert.equal(await page.isVisible("#printer_box_dialog"), true);
  assert.deepEqual(await focused(), [".kot-cat-open", null]);
  await page.keyboard.press("Shift+Tab");
  assert.deepEqual(await focused(), [".kot-cat-chip-remove", "1"]);
  assert.ok(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle !== "none"), "the remove button shows the keyboard on it");
  await page.keyboard.press("Enter");
  assert.deepEqual(await chips(), ["Bar"]);
  assert.deepEqual(await focused(), [".kot-cat-open", null]);
  // Tab leaves the menu, closed, for what follows its button.
  await page.keyboard.press("Enter");
  await page.keyboard.press("Tab");
  assert.equal(await page.locator("body > .kot-cat-menu").count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Test Print");
  await closePrintManagement();
  assert.deepEqual(c.problems, []);
});

test("the previews open on the chosen printer type's sample and on the first KOT layout", async () => {
  await openPrintManagement();
  const active = (dialog) => page.$$eval(`${dialog} .pv-tab.active`, (els) => els.map((e) => [e.textContent, getComputedStyle(e).color]));
  for (const [type, tab, pane] of [
    ["a5pre", "A5 Pre Printed", "Pre-Printed Letterhead Area[^]*TAX INVOICE[^]*Grand Total"],
    ["a5plain", "A5 Plain Paper", "TAX INVOICE"],
    ["hd80", "80mm Thermal", "----------- INVOICE -----------"],
  ]) {
    await page.selectOption("#printer1", type);
    await page.click(".pm-preview-inv");
    await c.dialogShown("view_invoice_preview");
    assert.deepEqual(await active("#view_invoice_preview"), [[tab, "rgb(192, 57, 43)"]]);
    assert.match(await text(page, "#view_invoice_preview .inv-pv-pane:visible"), new RegExp(pane.replace(/[-]/g, "\\-")));
    await shot(page, `print-preview-${type}`);
    await expectAccessible(page, `Preview Invoice of ${type}`);
    await page.click("#view_invoice_preview .modal-footer [data-dismiss=modal]");
    await c.dialogHidden("view_invoice_preview");
  }
  assert.equal(await page.isVisible("#invStationeryHint"), false);
  await page.selectOption("#printer1", "a5pre");
  assert.equal(await page.isVisible("#invStationeryHint"), true);
  assert.equal(await text(page, "#invPresetHint"), "A5 sheet — printed as PDF through the print server (no column calibration needed)");

  await page.click(".pm-preview-kot");
  await c.dialogShown("view_kot_option");
  assert.deepEqual((await active("#view_kot_option")).map(([t]) => t), ["KOT Print 1"]);
  // A tab shows on its click; should a click go astray on a loaded machine,
  // the failure names what it landed on.
  await page.evaluate(() => {
    window.clickedOn = [];
    document.addEventListener("click", (e) => window.clickedOn.push(e.target.outerHTML.slice(0, 80)), { capture: true, once: true });
  });
  await page.click(".kot-pv-tab[data-tab='2']");
  const tabs = () => active("#view_kot_option").then((a) => a.map(([t]) => t).join());
  await until("the second KOT layout", async () => (await tabs()) === "KOT Print 2", 5000).catch(async (e) => {
    throw new Error(`${e.message}: tabs ${await tabs()}, clicked on ${await page.evaluate(() => JSON.stringify(window.clickedOn))}`);
  });
  assert.match(await text(page, "#view_kot_option .kot-pv-pane:visible .ts-line"), /^Qty\s*Item$/);
  assert.match(await text(page, "#view_kot_option .kot-pv-pane:visible"), /^RESTAURANT BANNER\s*T4 \| KOT 12 \| Ravish\.\.\.[^]*Table: T4\s*Pax: 3/);
  await page.click(".kot-legend-btn");
  assert.equal(await page.isVisible("#kot_legend_box"), true);
  await shot(page, "print-preview-kot");
  await expectAccessible(page, "Preview KOT Options with its legend");
  await page.click("#view_kot_option .modal-footer [data-dismiss=modal]");
  await c.dialogHidden("view_kot_option");
  await page.click(".pm-preview-kot");
  await c.dialogShown("view_kot_option");
  assert.equal(await page.isVisible("#kot_legend_box"), false);
  assert.deepEqual((await active("#view_kot_option")).map(([t]) => t), ["KOT Print 1"]);
  await page.click("#view_kot_option .modal-footer [data-dismiss=modal]");
  await c.dialogHidden("view_kot_option");
  await closePrintManagement();
  assert.deepEqual(c.problems, []);
});
