// Guests' online orders on the dine-in dashboard: the dashboard's poll
// (the header icon's dot, the marker of the last order announced, the count
// pushed to a waiter's phone), the customer orders dialog with its cards and
// filter, an order taken onto its own table or a chosen one and saved (then
// no longer listed), a refused and an accepted deletion at the back office,
// the tone's retry after a refused play, and no poll while offline.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { seededCustomerOrders, indiaWallClock } from "../demo/backoffice.mjs";
import { cashierAt } from "./cashier.mjs";
import { usePageHost } from "./program.mjs";
import { call, expectToast, furnish, kitchenNoticesOff, logIn, moveClock, openPage, shot, text, until } from "./walks.mjs";
import { connectWaiter, freePort, hasNetworkRoute } from "./waiter.mjs";

const port = await freePort();
const ctx = usePageHost({ ini: `Port=${port}\n` });
const lanReachable = await hasNetworkRoute();
const c = cashierAt(ctx);
let page;
let phone = null;

const polls = () => ctx.office.requestsTo("/api/v2/chk_cust_order").filter((q) => q.method === "POST");
const pollBody = (q) => Object.fromEntries(new URLSearchParams(q.body || ""));

before(async () => {
  await until("the page host", () => ctx.browser, 60000);
  furnish(ctx.office);
  page = await openPage(ctx, { width: 1366, height: 768 });
  await page.clock.install();
  await logIn(page, ctx);
  await page.waitForSelector("#pendingTableBtn-1");
  c.page = page;
  // The poll's first pass runs as the dashboard starts: no orders yet.
  await until("the first poll", () => polls().length >= 1);
  if (lanReachable) {
    // The LAN server starts as the Retry of its failure dialog starts it.
    await call(page, "RetrySocket");
    phone = (
      await until("the LAN server listening", async () => {
        try {
          return await connectWaiter(port, 7);
        } catch {
          return null;
        }
      })
    ).app;
  }
});

const cards = () =>
  page.$$eval("#customer_order_screen .cust-order-card", (cs) =>
    cs.map((card) => ({
      id: Number(card.dataset.preOrderId),
      chip: card.querySelector(".cust-order-head > span").textContent,
      name: card.querySelector(".cust-order-name").textContent,
      items: [...card.querySelectorAll(".cust-order-item")].map((i) => [i.children[0].textContent, i.children[1].textContent]),
      canAdd: !!card.querySelector(".add-cust-order-btn"),
    })),
  );

async function openDialog() {
  await page.click("#cust-odr-mdl");
  await c.dialogShown("cust_order_modal");
}

async function closeDialog() {
  await page.click("#cust_order_modal .modal-footer [data-dismiss=modal]");
  await c.dialogHidden("cust_order_modal");
}

const liveItems = async (tableId) => {
  const r = await call(page, "GetInvoiceByTableId", tableId);
  assert.equal(r.success, true, r.message);
  return r.data.kot_instance.flatMap((k) => (k.item || []).filter((i) => !Number(i.soft_delete))).map((i) => [i.item_name, Number(i.item_qty)]);
};

test("the poll: new orders light the icon, move the marker and reach the waiters' phones; none new, nothing", async () => {
  assert.equal(await page.isVisible("#noty-noo"), false);
  assert.equal(pollBody(polls()[0]).lst, "0");
  const [dineIn, takeaway] = seededCustomerOrders();
  // A guest's markup stays text on the cards.
  ctx.office.customerOrders.push({ ...dineIn, cust_name: "<b>Meera</b> Nair" }, takeaway);
  const before = polls().length;
  await moveClock(page, "01:00");
  await until("the next poll", () => polls().length > before);
  await until("the dot", () => page.isVisible("#noty-noo"));
  assert.equal(await page.evaluate(() => [String(qdPageState.customerOrders.PreOrderLST), localStorage.getItem("PreOrderLST")].join()), "502,502");
  if (phone) assert.deepEqual((await phone.next((m) => m.pa === "101")).pv, { count_co: 2 });

  // The next pass asks after the marker and finds nothing new.
  await page.evaluate(() => $("#noty-noo").hide());
  const later = polls().length;
  await moveClock(page, "01:00");
  await until("the pass after", () => polls().length > later);
  assert.equal(pollBody(polls().at(-1)).lst, "502");
  assert.equal(await page.isVisible("#noty-noo"), false);
  assert.deepEqual(page.problems, []);
});

test("the dialog lists the orders of the last minutes as cards; the icon's dot goes", async () => {
  await page.evaluate(() => $("#noty-noo").show());
  await openDialog();
  assert.equal(await page.isVisible("#noty-noo"), false);
  await until("the cards", async () => (await cards()).length === 2);
  assert.deepEqual(await cards(), [
    { id: 501, chip: "restaurantT2", name: "<b>Meera</b> Nair", items: [["Lime Soda", "X2"], ["Masala Chai", "X1"]], canAdd: true },
    { id: 502, chip: "takeout_diningTakeaway", name: "Arjun Rao", items: [["Masala Chai", "X3"]], canAdd: false },
  ]);
  assert.equal(await page.locator("#customer_order_screen .cust-order-name *").count(), 0);
  assert.equal(await text(page, "#custOrderCount"), "(2)");
  await shot(page, "customer-orders");
  await expectAccessible(page, "Customer Orders");

  // A window of 5 minutes leaves out the takeaway order placed 9 minutes ago.
  await page.click("#filterToggle");
  await page.fill("#order_mnt", "5");
  await page.dispatchEvent("#order_mnt", "change");
  await page.click("#filterPopover .filter-apply-btn");
  await until("one card", async () => (await cards()).length === 1);
  assert.equal(await text(page, "#custOrderCount"), "(1)");
  assert.equal(await page.isVisible("#filterPopover"), false);
  // Nothing within a minute: the empty view says the window.
  await page.click("#filterToggle");
  await page.fill("#order_mnt", "1");
  await page.click("#filterPopover .filter-apply-btn");
  await until("the empty view", () => page.isVisible("#no-cust-order"));
  assert.equal(await text(page, "#lastCustOrderMin"), "1 minutes");
  await expectAccessible(page, "Customer Orders with none in its window");
  assert.deepEqual(await cards(), []);
  await page.click("#filterToggle");
  await page.fill("#order_mnt", "90");
  await page.click("#filterPopover .filter-apply-btn");
  await until("both cards again", async () => (await cards()).length === 2);
  assert.equal(await page.isVisible("#no-cust-order"), false);
  await closeDialog();
  assert.deepEqual(page.problems, []);
});

test("an order onto its own table: its items and customer on the order screen, saved, then no longer listed", async () => {
  // The table's earlier bill, paid in cash through the receipt dialog: its
  // receipt goes with it.
  await kitchenNoticesOff(page);
  await c.saveKot(2, [11]);
  await c.openRunningTable(2);
  await page.click(".multi-rcpt-btn");
  await c.dialogShown("multipayment_model");
  await page.click("#rcpt_ch_sl_box .rcpt_id1");
  assert.equal(await page.inputValue("#amount1"), "42");
  await page.click("#multipayment_model .before_order");
  await c.dialogHidden("multipayment_model");
  await page.click(".create_invoice_cls");
  assert.match(await c.lastToast(), /./);
  await until("the table freed", async () => (await c.tableStatus(2)) === 1);
  await c.dialogHidden("pleaseWaitDialog");
  // Every toast from here on, however briefly shown.
  await page.evaluate(() => {
    window.toastsSeen = [];
    new MutationObserver(() => {
      for (const t of document.querySelectorAll(".swal2-toast .swal2-title")) if (!window.toastsSeen.includes(t.textContent)) window.toastsSeen.push(t.textContent);
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });

  await openDialog();
  await until("the cards", async () => (await cards()).length === 2);
  await page.click("#customer_order_screen .cust-order-card[data-pre-order-id='501'] .add-cust-order-btn");
  await c.dialogHidden("cust_order_modal");
  await page.waitForSelector("#kot_invoice_box", { state: "visible" });
  await until("the order's lines", async () => (await page.locator("#new_kot_wise_details .order-line").count()) === 2);
  assert.equal(await page.inputValue("#customer_name"), "<b>Meera</b> Nair");
  assert.equal(await page.inputValue("#customer_mobile"), "9845012345");
  // Nothing of the earlier bill counts against this order: no receipt line,
  // no chip chosen, no warning of receipts above its total.
  assert.equal(await page.locator("#rcpt_ch_body .rcpt-line").count(), 0);
  assert.equal(await page.locator("#q_payment_rcpt .rcpt-chip.selected").count(), 0);
  assert.deepEqual(await page.evaluate(() => window.toastsSeen), []);
  await page.click("#main_table_header .check_save_kot");
  await c.expectToast("SuccessFully Submit Kot");
  await until("the table running", async () => (await c.tableStatus(2)) === 2);
  assert.deepEqual((await liveItems(2)).sort(), [["Lime Soda", 2], ["Masala Chai", 1]]);
  assert.equal(await page.evaluate(() => localStorage.getItem("IgnorePreOrderIds")), "501");

  // The back office still lists it; the dialog leaves it out.
  await openDialog();
  await until("one card", async () => (await cards()).length === 1);
  assert.deepEqual((await cards()).map((o) => o.id), [502]);
  assert.equal(await text(page, "#custOrderCount"), "(1)");
  await closeDialog();
  assert.deepEqual(page.problems, []);
});

test("ticked orders onto a chosen table of Place Order; with none ticked, the toast", async () => {
  await openDialog();
  await until("one card", async () => (await cards()).length === 1);
  await page.click("#cust_order_modal .add-cust-orders-btn");
  await expectToast(page, "Please select atleast one order.");
  await page.check("#customer_order_screen .cust-order-chk[value='502']");
  await page.click("#cust_order_modal .add-cust-orders-btn");
  await c.dialogShown("place_order_modal");
  // Free and running tables, under their section's tab.
  assert.deepEqual(await page.$$eval("#onl-place-order-container .place-order-table", (bs) => bs.map((b) => b.textContent)), ["T1", "T2", "T3"]);
  assert.equal(await text(page, "#onl-place-order-container .place-order-tabs .nav-link.active"), "Hall");
  await shot(page, "customer-orders-place");
  await expectAccessible(page, "Place Order");
  await page.click("#onl-place-order-container .place-order-table[data-tbl-id='1']");
  await c.dialogHidden("place_order_modal");
  await page.waitForSelector("#kot_invoice_box", { state: "visible" });
  await until("the order's line", async () => (await page.locator("#new_kot_wise_details .order-line").count()) === 1);
  await page.click("#main_table_header .check_save_kot");
  await c.expectToast("SuccessFully Submit Kot");
  await until("the table running", async () => (await c.tableStatus(1)) === 2);
  assert.deepEqual(await liveItems(1), [["Masala Chai", 3]]);
  assert.equal(await page.evaluate(() => localStorage.getItem("IgnorePreOrderIds")), "501,502");
  assert.deepEqual(page.problems, []);
});

test("deleting an order at the back office: a refusal says why, an acceptance removes it", async () => {
  ctx.office.customerOrders.push({ ...seededCustomerOrders()[1], pre_order_id: 503, cust_name: "Kiran", order_date: indiaWallClock() });
  await openDialog();
  await until("one card", async () => (await cards()).length === 1);
  const real = ctx.office.routeOf("POST /api/v2/update_cust_order_done");
  ctx.office.route("POST /api/v2/update_cust_order_done", () => [200, { status: 0, message: "<i>Order locked</i>" }]);
  await page.click("#customer_order_screen .del-cust-order-btn[data-pre-order-id='503']");
  await c.dialogShown("cnfm_del_onl_order_modal");
  await expectAccessible(page, "the customer order's delete dialog");
  await page.click("#cnfm_del_onl_order_modal .del-onl-order-btn");
  await expectToast(page, "<i>Order locked</i>");
  assert.deepEqual((await cards()).map((o) => o.id), [503]);

  ctx.office.route("POST /api/v2/update_cust_order_done", real);
  await page.click("#customer_order_screen .del-cust-order-btn[data-pre-order-id='503']");
  await c.dialogShown("cnfm_del_onl_order_modal");
  await page.click("#cnfm_del_onl_order_modal .del-onl-order-btn");
  await expectToast(page, "Successfully Deleted Order.");
  await until("the empty view", () => page.isVisible("#no-cust-order"));
  assert.deepEqual(ctx.office.customerOrders.map((o) => o.pre_order_id), [501, 502]);
  const sent = ctx.office.requestsTo("/api/v2/update_cust_order_done").filter((q) => q.method === "POST").map((q) => Object.fromEntries(new URLSearchParams(q.body)));
  assert.deepEqual(sent.at(-1), { pre_order_ids: "503", status: "9" });
  await closeDialog();
  assert.deepEqual(page.problems, []);
});

test("a tone the web view refuses plays at the next click", async () => {
  const plays = await page.evaluate(async () => {
    const audio = document.getElementById("notificationSound");
    const calls = [];
    audio.play = () => {
      calls.push(Date.now());
      return calls.length === 1 ? Promise.reject(new DOMException("no gesture yet", "NotAllowedError")) : Promise.resolve();
    };
    (await import("/assets/js/screens.js")).callEntry("playNotiSound", 2);
    const settle = async () => {
      for (let i = 0; i < 10; i++) await Promise.resolve();
    };
    await settle();
    const refused = calls.length;
    document.body.click();
    await settle();
    document.body.click();
    await settle();
    return [refused, calls.length];
  });
  assert.deepEqual(plays, [1, 2]);
  await page.evaluate(() => delete document.getElementById("notificationSound").play);
});

test("offline: no poll, and the dialog does not open", async () => {
  await c.goOffline();
  const before = polls().length;
  // A pass asks the back office as its timer fires: the page's requests are
  // counted as it opens them, and the clock's jump has fired the timers of
  // three passes by the time it returns.
  await page.evaluate(() => {
    window.pollsAsked = 0;
    window.realXhrOpen = XMLHttpRequest.prototype.open;
    XMLHttpRequest.prototype.open = function (method, url, ...more) {
      if (String(url).endsWith("/chk_cust_order")) window.pollsAsked++;
      return window.realXhrOpen.call(this, method, url, ...more);
    };
  });
  await moveClock(page, "03:00");
  const asked = await page.evaluate(() => {
    XMLHttpRequest.prototype.open = window.realXhrOpen;
    return window.pollsAsked;
  });
  assert.equal(asked, 0);
  assert.equal(polls().length, before);
  await page.click("#cust-odr-mdl");
  await expectToast(page, "Customer order list not found. App is not in online mode");
  assert.equal(await page.isVisible("#cust_order_modal"), false);
  assert.deepEqual(page.problems, []);
});
