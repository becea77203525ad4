// The details of the dine-in screens: two sections as a select, a table past
// its turnaround and its menu from the keyboard, a reserved table freed by
// the mouse and by the keyboard, the Today panel online and offline, the
// customization dialog reopened from a line, the customer dialog and the
// invoice charge kind, and a start-data failure.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { usePageHost } from "./program.mjs";
import { call, dialogShown, entry, expectToast, floorPlan, furnish, kitchenNoticesOff, logIn, openPage, text, toastText, until } from "./walks.mjs";

const ctx = usePageHost();
let page;

const sections = [
  { id: 1, section: "Hall", order_type: 1, tab_type: 1, pt_id: 0, disp_order: 1 },
  { id: 2, section: "Roof", order_type: 1, tab_type: 1, pt_id: 0, disp_order: 2 },
];
const tables = [
  { id: 1, tab_label: "H1", tab_type: 1, seating: 4, section_id: 1, order_type: 1 },
  { id: 2, tab_label: "H2", tab_type: 1, seating: 4, section_id: 1, order_type: 1 },
  { id: 3, tab_label: "R1", tab_type: 1, seating: 4, section_id: 2, order_type: 1 },
];

before(async () => {
  await until("the page host", () => ctx.browser, 60000);
  furnish(ctx.office, { sections, tables });
  page = await openPage(ctx);
  await logIn(page, ctx);
  await page.waitForSelector("#pendingTableBtn-1");
  await kitchenNoticesOff(page);
});

const shown = (id) => page.isVisible(`#pendingTableBtn-${id}`);
// Where the keyboard is: an element by its id, else by its text.
const focused = () => page.evaluate(() => (document.activeElement.id ? "#" + document.activeElement.id : document.activeElement.textContent.trim()));
const focusShows = () =>
  page.evaluate(() => {
    const s = getComputedStyle(document.activeElement);
    return (s.outlineStyle !== "none" && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== "none";
  });

test("two sections: a select, and each shows its own tables", async () => {
  assert.deepEqual(await page.locator("#select_tab_sections option").allTextContents(), ["Hall", "Roof"]);
  assert.equal(await page.locator(".tab_section-pill").count(), 0);
  assert.deepEqual([await shown(1), await shown(2), await shown(3)], [true, true, false]);
  await expectAccessible(page, "the floor plan of two sections");
  await page.evaluate(() => $("#select_tab_sections").val("2").trigger("change"));
  assert.deepEqual([await shown(1), await shown(3)], [false, true]);
  await page.evaluate(() => $("#select_tab_sections").val("1").trigger("change"));
});

test("the Today panel: the back office's figures online, the store's offline", async () => {
  await page.evaluate(() => (qdPageState.session.appModeStatus = 0));
  await page.click(".rldOMS");
  await until("the figures", async () => (await text(page, "#ttl_sales")) === "₹1250.00");
  assert.equal(await text(page, "#no_of_inv"), "4");
  ctx.office.route("POST /api/v2/get_dsbd_right_pan_data", () => [200, { status: 1, data: { stats: { noi: 2 }, rcpt: [{ id: 2, name: "UPI", amount: 30 }, { id: 1, name: "Cash", amount: 90 }, { id: 3, name: "Card", amount: 0 }] } }]);
  await page.click(".rldOMS");
  await until("the new figures", async () => (await text(page, "#no_of_inv")) === "2");
  assert.equal(await text(page, "#ttl_sales"), "₹0.00");
  assert.equal(await page.isVisible("#today_local_note"), false);
  assert.deepEqual(await page.locator("#ttlClctChart .rcpt-wise-btn").evaluateAll((b) => b.map((x) => [x.dataset.rcptName, x.querySelector(".bar > *").style.width])), [
    ["Cash", "75%"],
    ["UPI", "25%"],
  ]);
  await expectAccessible(page, "the Today panel with its receipt bars");
  // Each figure keeps a gap from its label, or goes below it.
  for (const figure of ["₹227.00", "₹1227.00", "₹12345.50", "₹9999999.00"]) {
    await page.evaluate((f) => $("#ttl_sales, #ttl_clct, #pnd_clct").text(f), figure);
    const touching = await page.$$eval(".onoff-scrn .today-btn", (buttons) =>
      buttons
        .map((button) => {
          const amount = button.querySelector("b");
          const label = document.createRange();
          label.setStart(button, 0);
          label.setEndBefore(amount);
          const [l, a] = [label.getBoundingClientRect(), amount.getBoundingClientRect()];
          return a.left - l.right >= 4 || a.top >= l.bottom - 1 ? null : `${button.textContent.trim()} ${l.right} ${a.left}`;
        })
        .filter(Boolean),
    );
    assert.deepEqual(touching, [], `labels clear of ${figure}`);
  }
  // Offline the store answers.
  await page.evaluate(() => (qdPageState.session.appModeStatus = 1));
  await entry(page, "fetchDashReports");
  await until("the store's figures", async () => (await text(page, "#no_of_inv")) === "0");
  assert.deepEqual([await text(page, "#ttl_sales"), await text(page, "#ttl_clct"), await text(page, "#pnd_clct")], ["₹0.00", "₹0.00", "₹0.00"]);
  assert.equal(await page.isVisible("#today_local_note"), true);
  await page.evaluate(() => (qdPageState.session.appModeStatus = 0));
});

test("the sales list follows the window as it narrows: the Today panel stays on screen", async () => {
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.click(".ts-btn");
  await page.waitForSelector("#sales_inv_table_wrapper", { state: "visible" });
  const width = 1024;
  await page.setViewportSize({ width, height: 768 });
  const boxes = () => Promise.all([".onoff-scrn", ".sales-inv-card", "#sales_inv_table_wrapper"].map((s) => page.locator(s).boundingBox()));
  // A resize is followed a moment later (the list's own throttle).
  await until("the list narrowed", async () => {
    const [today, card, list] = await boxes();
    return today.x + today.width <= width + 1 && card.x + card.width <= today.x && list.x + list.width <= card.x + card.width + 1;
  }, 5000).catch(async () => assert.fail(`off screen at ${width}: ${JSON.stringify(await boxes())}`));
  await page.click(".cls-pen-inv-btn");
  await floorPlan(page);
  await page.setViewportSize({ width: 1440, height: 900 });
});

test("the Today buttons open the sales list with their filters", async () => {
  const opened = [];
  await page.exposeFunction("recordSalesList", (...a) => opened.push(a));
  await page.evaluate(async () => {
    const { registerEntries } = await import("/assets/js/screens.js");
    registerEntries({ openSalesList: (title, status, channel) => window.recordSalesList(title, status, channel) });
  });
  for (const b of [".ts-btn", ".noi-btn", ".tc-btn", ".pc-btn"]) await page.click(b);
  await page.evaluate(async () => {
    qdPageState.session.appModeStatus = 0;
    (await import("/assets/js/dashboard.js")).genrateTotalcollectionChart([{ id: 2, name: "UPI", amount: 10 }]);
  });
  await page.click("#ttlClctChart .rcpt-wise-btn");
  await until("five openings", () => opened.length === 5);
  assert.deepEqual(opened, [
    ["All Sales", -1, 0],
    ["All Sales", -1, 0],
    ["Settled Invoices", 1, 0],
    ["Pending Collection", 0, 0],
    ["Settled Invoices (UPI)", 1, 2],
  ]);
});

test("the customization dialog reopened from a line, the charge chips and the customer dialog", async () => {
  await page.click("#pendingTableBtn-2");
  await page.waitForSelector("#kot_invoice_box", { state: "visible" });
  await page.click("#menu_items .item-tile[data-item-id='21']");
  await dialogShown(page, "itemCustomizationModal");
  await page.click("label[for='variant_31']"); // Half: no entry for it, its own `prc`
  assert.equal(await text(page, "#modalTotalAmount"), "₹120.00");
  await page.click("#btnAddToKOT");
  await page.waitForSelector("#itemCustomizationModal", { state: "hidden" });
  const line = page.locator("#new_kot_wise_details .order-line").first();
  assert.equal(await line.locator(".total_price").textContent(), "120.00");

  // Complimentary: rate 0 and charge code 2; unchosen it restores the rate.
  await line.locator(".line-note").click();
  await dialogShown(page, "itemCustomizationModal");
  assert.equal(await text(page, "#btnAddToKOT"), "Update Item");
  assert.equal(await page.isChecked("#variant_31"), true);
  await page.click("#rncv_2");
  assert.equal(await page.inputValue("#d_amt"), "0");
  await expectAccessible(page, "a line's customization, complimentary");
  await page.click("#rncv_2");
  assert.equal(await page.inputValue("#d_amt"), "120.00");
  await page.click("#rncv_2");
  await page.click("#btnAddToKOT");
  await page.waitForSelector("#itemCustomizationModal", { state: "hidden" });
  assert.equal(await line.locator(".line-ncv").inputValue(), "2");
  assert.equal(await line.locator(".total_price").textContent(), "0.00");
  assert.equal(await text(page, "#kot_invoice_box span.grand_total"), "0.00");

  // Reopened and updated without changes: the rate is the dialog's price.
  await line.locator(".line-note").click();
  await dialogShown(page, "itemCustomizationModal");
  assert.equal(await page.evaluate(() => $("#rncv_2").hasClass("active")), true);
  await page.click("#rncv_2");
  await page.click("#btnAddToKOT");
  await page.waitForSelector("#itemCustomizationModal", { state: "hidden" });
  assert.equal(await line.locator(".total_price").textContent(), "120.00");
  assert.equal(await line.locator(".line-ncv").inputValue(), "0");

  // The invoice charge kind: every amount 0, then back.
  await page.selectOption("#inv_ncv", "1");
  assert.equal(await text(page, "#kot_invoice_box span.grand_total"), "0.00");
  assert.equal(await line.locator(".total_price").textContent(), "0.00");
  await page.selectOption("#inv_ncv", "0");
  assert.equal(await line.locator(".total_price").textContent(), "120.00");
  assert.equal(await text(page, "#kot_invoice_box span.grand_total"), "126.00");

  // Customer details travel with the KOT.
  await page.click("#kot_invoice_box .cust-btn");
  await dialogShown(page, "customer_details");
  assert.equal(await page.isVisible("#customer_address"), false);
  await expectAccessible(page, "Customer Details");
  await page.fill("#customer_mobile", "9876543210");
  await page.fill("#customer_name", "Meera <b>K</b>");
  await page.fill("#total_person", "3");
  await page.click("#customer_details .cust-save-btn");
  await page.waitForSelector("#customer_details", { state: "hidden" });
  await page.click("#main_table_header .check_save_kot");
  await toastText(page);
  const r = await call(page, "GetInvoiceByTableId", 2);
  assert.equal(r.data.invoice_details.cust_name, "Meera <b>K</b>");
  assert.equal(r.data.invoice_details.cust_mobile, "9876543210");
  assert.equal(Number(r.data.invoice_details.no_of_ppl), 3);

  // Reopened: the fields come back; a change is stored at once.
  await floorPlan(page);
  await page.click("#pendingTableBtn-2");
  await page.waitForSelector("#kot_wise_table .saved-kot");
  assert.equal(await page.inputValue("#customer_name"), "Meera <b>K</b>");
  await page.click("#kot_invoice_box .cust-btn");
  await dialogShown(page, "customer_details");
  await page.fill("#customer_name", "Meera");
  await page.click("#customer_details .cust-save-btn");
  await expectToast(page, "Customer details updated successfully");
  assert.equal((await call(page, "GetInvoiceByTableId", 2)).data.invoice_details.cust_name, "Meera");
  await page.click("#kot_invoice_box .back-arrow");
  assert.deepEqual(page.problems, []);
});

test("a table past its turnaround blinks; one within it does not", async () => {
  await entry(page, "fetchTables");
  await until("the card redrawn", () => page.isVisible("#pendingTableBtn-2.running-tbl"));
  // The flag as the store answers it: 1 past the limit, 0 within it.
  await page.evaluate(() => {
    const real = window.QorvelBridge.call;
    window.QorvelBridge.call = async (m, a) => {
      const r = await real(m, a);
      if (m === "GetTables") for (const t of r.data.tables) t.tat = window.tatOf ? window.tatOf(t.id) : t.tat;
      return r;
    };
    window.tatOf = (id) => (id === 2 ? 0 : 0);
  });
  await entry(page, "fetchTables");
  await until("no blink", async () => (await page.locator("#table_container .blinktat").count()) === 0);
  await page.evaluate(() => (window.tatOf = (id) => (id === 2 ? 1 : 0)));
  await entry(page, "fetchTables");
  await until("the blink", async () => (await page.locator("#pendingTableBtn-2 .blinktat").count()) === 1);
  assert.equal(await page.locator("#table_container .blinktat").count(), 1);
  await expectAccessible(page, "a table past its turnaround");
  // Its menu opened from the keyboard (Shift+F10, the menu key) opens under
  // the card, wherever the pointer rests, and takes the keyboard: the arrows
  // go round its items, Escape closes it and Tab leaves it, both back on the
  // card (Tab then on from there).
  await page.mouse.move(700, 600);
  await page.focus("#pendingTableBtn-2");
  await page.keyboard.press("Tab");
  const afterCard = await focused();
  for (const [key, leave] of [["Shift+F10", "Escape"], ["ContextMenu", "Tab"]]) {
    await page.focus("#pendingTableBtn-2");
    await page.keyboard.press(key);
    await page.waitForSelector("#customContextMenu.show");
    const [card, menu] = [await page.locator("#pendingTableBtn-2").boundingBox(), await page.locator("#customContextMenu").boundingBox()];
    assert.ok(Math.abs(menu.y - (card.y + card.height)) <= 2 && Math.abs(menu.x - card.x) <= 2, `${key}: the menu ${JSON.stringify(menu)} under the card ${JSON.stringify(card)}`);
    assert.equal(await focused(), "Move Table", `${key}: the keyboard on the first item`);
    assert.equal(await focusShows(), true, "the keyboard's place in the menu shows");
    for (const [step, on] of [["ArrowDown", "Close Table"], ["ArrowDown", "Move Table"], ["ArrowUp", "Close Table"]]) {
      await page.keyboard.press(step);
      assert.equal(await focused(), on, `${key}, then ${step}`);
    }
    await page.keyboard.press(leave);
    assert.equal(await page.isVisible("#customContextMenu"), false, `${leave} closes the menu`);
    assert.equal(await focused(), leave === "Escape" ? "#pendingTableBtn-2" : afterCard, `${leave} gives the keyboard back`);
  }
  // Opened by the mouse, it leaves the keyboard where the click put it.
  await page.click("#pendingTableBtn-2", { button: "right" });
  await page.waitForSelector("#customContextMenu.show");
  assert.equal(await focused(), "#pendingTableBtn-2");
  await page.mouse.click(5, 5);
  assert.equal(await page.isVisible("#customContextMenu"), false);
});

// A reserved card does nothing on a click, so that a stray one keeps the
// reservation; a double click frees it, and so does the keyboard's press of
// the card, which then keeps the keyboard through the grid's redraw. The
// move dialog's reserved tables are freed the same way.
test("a reserved table is active; a double click, Enter or Space frees it, a click does not", async () => {
  const reserve = async () => {
    const r = await call(page, "ReserverdTable", 3, 4);
    assert.equal(r.success, true, r.message);
    await entry(page, "fetchTables");
    await until("a reserved card", () => page.isVisible("#pendingTableBtn-3.reserve-tbl"));
  };
  const press = (key) => async () => {
    await page.focus("#pendingTableBtn-3");
    await page.keyboard.press(key);
  };
  await page.evaluate(() => $("#select_tab_sections").val("2").trigger("change"));
  for (const [how, view, free] of [
    ["a double click", "run_tbl_view", () => page.dblclick("#pendingTableBtn-3")],
    ["Enter", "all_tbl_view", press("Enter")],
    ["Space", "all_tbl_view", press(" ")],
  ]) {
    await page.click(`label:has(#${view})`);
    await reserve();
    assert.equal(await page.isVisible("#pendingTableBtn-3"), true, how);
    if (view === "run_tbl_view") {
      assert.equal(await page.isVisible(".no-active-tbl-msg"), false);
      await expectAccessible(page, "the active tables with a reserved one");
    }
    await page.click("#pendingTableBtn-3"); // a click opens nothing and frees nothing
    assert.equal(await page.isVisible(".left-pos-container"), true);
    assert.equal(await page.locator("#pendingTableBtn-3.reserve-tbl").count(), 1, how);
    await free();
    assert.match(await toastText(page), /.+/, how);
    await until(`the card free after ${how}`, async () => (await page.locator("#pendingTableBtn-3.free-tbl").count()) === 1);
    if (view === "run_tbl_view") assert.equal(await page.isVisible(".no-active-tbl-msg"), true);
    else assert.equal(await focused(), "#pendingTableBtn-3", `${how}: the redrawn card keeps the keyboard`);
  }
  // Table 2's move lists the reserved table, which the keyboard frees there.
  await reserve();
  await page.evaluate(() => $("#select_tab_sections").val("1").trigger("change"));
  await page.focus("#pendingTableBtn-2");
  await page.keyboard.press("Shift+F10");
  await page.waitForSelector("#customContextMenu.show");
  await page.keyboard.press("Enter");
  await dialogShown(page, "moveTBLModal");
  await page.waitForSelector("#move_all_tbl .reserve-tbl[data-tbl-id='3']");
  await expectAccessible(page, "Move Table with a reserved table");
  await page.focus("#move_all_tbl [data-tbl-id='3']");
  await page.keyboard.press("Enter");
  assert.match(await toastText(page), /.+/);
  await until("the listed table free", async () => (await page.locator("#move_all_tbl .free-tbl[data-tbl-id='3']").count()) === 1);
  assert.equal((await call(page, "GetTables")).data.tables.find((t) => Number(t.id) === 3).tab_status, 1);
  await page.keyboard.press("Escape");
  await page.waitForSelector("#moveTBLModal", { state: "hidden" });
});

test("a paid pending-receipt card offers only View Receipt and Free Table; hidden channels are never offered", async () => {
  // Table 2 holds an open invoice: billed with nothing received it waits for payment.
  const open = await call(page, "GetInvoiceByTableId", 2);
  const bill = await call(page, "GenerateInvoice", {
    order_details: { inv_id: open.data.invoice_details.id, table_id: 2, disc_val: 0, disc_type: 0, disc_code_id: 0, inv_ncv: 0, total_rcpt_amount: 0 },
    cust_details: {},
    rcpt_data: [],
  }, 0, 2);
  assert.equal(bill.success, true, bill.message);
  await page.evaluate(() => {
    const channels = JSON.parse(localStorage.getItem("receiptChannels"));
    channels[1].is_show = 0;
    localStorage.setItem("receiptChannels", JSON.stringify(channels));
  });
  await entry(page, "fetchTables");
  await until("a pending card", () => page.isVisible("#pendingTableBtn-2.pending-rc-tbl"));
  const entries = async () => {
    await page.click("#pendingTableBtn-2");
    await page.waitForSelector("#dynamicPendingMenu.show .dropdown-header");
    const list = (await page.locator("#dynamicPendingMenu .dropdown-item, #dynamicPendingMenu .dropdown-item-text").allTextContents()).map((x) => x.trim());
    await page.mouse.click(5, 5);
    return list;
  };
  assert.deepEqual(await entries(), ["Cash", "Multi Payment", "Free Table"]);
  await page.evaluate(() => {
    const real = window.QorvelBridge.call;
    window.QorvelBridge.call = async (m, a) => {
      const r = await real(m, a);
      if (m === "GetInvoiceByInvId" && r.success) r.data.invoice_details.pymt_status = 1;
      return r;
    };
    window.restoreBridge = () => (window.QorvelBridge.call = real);
  });
  assert.deepEqual(await entries(), ["Payment Status: Paid", "View Receipt", "Free Table"]);
  await page.evaluate(() => window.restoreBridge());
});

test("a line's pill lists its variant and add-ons; Save & Print without printer settings waits for them", async () => {
  await page.click("#pendingTableBtn-1");
  await page.waitForSelector("#kot_invoice_box", { state: "visible" });
  await page.click("#menu_items .item-tile[data-item-id='21']");
  await dialogShown(page, "itemCustomizationModal");
  await page.click("#modalAddonsArea .addon-row[data-addon-id='41']");
  await page.click("#btnAddToKOT");
  await page.waitForSelector("#itemCustomizationModal", { state: "hidden" });
  const pill = page.locator("#new_kot_wise_details .line-pill").first();
  await pill.click();
  assert.deepEqual(await pill.locator(".line-popover > div").allTextContents(), ["Full", "Cheese ₹30.00"]);
  assert.equal(await pill.locator(".line-popover").isVisible(), true);
  await expectAccessible(page, "a line's pill open");
  await page.click("#menu_categories .cat-box:has-text('All')");
  assert.equal(await pill.locator(".line-popover").isVisible(), false);

  const kots = (await call(page, "GetInvoiceByTableId", 1)).success;
  await page.click("#main_table_header .dropdown-toggle-split");
  await page.click("#main_table_header .save-kot-print");
  assert.equal(await page.evaluate(() => qdPageState.printSetup.pendingPrintAction), "submitKot|1");
  // Print Management opens; closed unsaved, it leaves the order as it was.
  await dialogShown(page, "printer_box_dialog");
  await page.click("#printer_box_dialog .modal-footer [data-dismiss=modal]");
  await page.waitForSelector("#printer_box_dialog", { state: "hidden" });
  assert.equal((await call(page, "GetInvoiceByTableId", 1)).success, kots); // nothing saved
  assert.equal(await page.locator("#new_kot_wise_details .order-line").count(), 1);
  await page.click("#main_table_header .new-kot-cancel");
  await page.click("#kot_invoice_box .back-arrow");
  await floorPlan(page);
});

test("running the start again keeps one customer-order poll, which asks the mode at each tick", async () => {
  await page.evaluate(() => {
    const realSet = window.setInterval;
    const realClear = window.clearInterval;
    window.polls = new Map();
    window.setInterval = (fn, ms, ...a) => {
      const id = realSet(fn, ms, ...a);
      if (ms === 60000) window.polls.set(id, fn);
      return id;
    };
    window.clearInterval = (id) => {
      window.polls.delete(id);
      return realClear(id);
    };
    window.noticeCalls = 0;
    // The start data is each start's last call: a start still running past
    // this test would ask for it from the next test's bridge.
    const real = window.QorvelBridge.call;
    window.startDataAsked = 0;
    window.QorvelBridge.call = (m, a) => {
      if (m === "GetPOSInitData") window.startDataAsked += 1;
      return real(m, a);
    };
    return import("/assets/js/screens.js").then((m) => m.registerEntries({ fetchCustmorOrderNoty: () => (window.noticeCalls += 1) }));
  });
  for (let i = 0; i < 2; i++) {
    await page.evaluate(() => window.dispatchEvent(new HashChangeEvent("hashchange")));
    await page.waitForSelector("#pendingTableBtn-1");
  }
  await until("the starts done", () => page.evaluate(() => window.startDataAsked === 2 && window.polls.size === 1));
  const ticks = await page.evaluate(() => {
    const [tick] = [...window.polls.values()];
    const before = window.noticeCalls;
    qdPageState.session.appModeStatus = 1;
    tick();
    const offline = window.noticeCalls - before;
    qdPageState.session.appModeStatus = 0;
    tick();
    return [offline, window.noticeCalls - before];
  });
  assert.deepEqual(ticks, [0, 1]);
});

test("a start-data failure logs the cashier out", async () => {
  await page.evaluate(async () => {
    window.loggedOut = 0;
    (await import("/assets/js/screens.js")).registerEntries({ logoutBtn: () => (window.loggedOut += 1) });
    window.QorvelBridge.call = async (m) => (m === "GetPOSInitData" ? { success: false, message: "no default invoice template" } : { success: false });
  });
  await page.evaluate(() => window.dispatchEvent(new HashChangeEvent("hashchange")));
  await until("the logout", () => page.evaluate(() => window.loggedOut === 1));
});
