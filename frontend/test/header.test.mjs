// The header bar on the dine-in dashboard: the names (after a reload too),
// the profile menu, the mode the backend reports (at login, at start and by
// its pushes) with the connectivity dialogs, the invoice sync badge, the
// payment QR code, the web login, the data sync centre and the logout. An
// App answer the stand-in cannot cause is made by answering that one method
// in the page's bridge.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { logLines, openedURLs, usePageHost } from "./program.mjs";
import { answerIn, dialogShown as dialogShownOn, entry, expectToast, floorPlan, kitchenPrinter, logIn, openPage, shot, text, toastText, until } from "./walks.mjs";

const ctx = usePageHost({ cups: true });
let page;
let kitchen;

const answer = (method, value) => answerIn(page, method, value);

const mode = () => page.evaluate(() => qdPageState.session.appModeStatus);
const wifiClass = () => page.evaluate(() => ["wifi_on", "wifi_off", "wifi_gone"].filter((c) => $(".nav-wifi").hasClass(c)));
const emit = (event, payload) => page.evaluate(([e, p]) => QorvelBridge.emit({ event: e, payload: p }), [event, payload]);
const swalText = async () => {
  await page.waitForSelector(".swal2-popup:not(.swal2-toast) .swal2-html-container", { state: "visible" });
  const t = await text(page, ".swal2-popup .swal2-html-container");
  await page.evaluate(() => Swal.close());
  return t;
};
const dialogShown = (id) => dialogShownOn(page, id);
const closeDialog = async (id) => {
  await page.evaluate((i) => $(`#${i}`).modal("hide"), id);
  await page.waitForSelector(`#${id}`, { state: "hidden" });
};
// Logs out through the profile menu and its confirmation, on which
// `confirming` runs, and waits for the login view.
async function logOut(confirming = async () => {}) {
  await page.click("#profileMenuBtn");
  await page.click("#logoutBtn");
  await dialogShown("logoutConfirmModal");
  await confirming();
  await page.click("#logoutConfirmModal .logout-confirm-btn");
  await page.waitForSelector("#loginForm");
}

before(async () => {
  await until("the page host", () => ctx.browser, 60000);
  ctx.office.day.dayClose = 1; // a restaurant that closes its days: "Day End" is offered
  page = await openPage(ctx, { width: 1366, height: 768 });
  await logIn(page, ctx);
  await page.waitForSelector("#pendingTableBtn-1");
  // Its kitchen gets the KOT that a test saves to make a table run.
  kitchen = await kitchenPrinter(page, ctx.cups);
});

test("logged in online, the page works online: the icon, and the day's figures from the back office", async () => {
  await until("the online icon", async () => (await wifiClass()).join() === "wifi_on");
  assert.equal(await mode(), 0);
  assert.equal(await page.evaluate(() => document.body.classList.contains("off-mode")), false);
  // Nothing in the test set the mode: the Today panel asked the back office itself.
  await until("the back office's figures", async () => (await text(page, "#ttl_sales")) === "₹1250.00");
  await expectAccessible(page, "the dashboard online with the day's figures");
  const asked = ctx.office.requestsTo("/api/v2/get_dsbd_right_pan_data").filter((q) => q.method === "POST");
  assert.ok(asked.length > 0);
  assert.equal(asked.at(-1).bearer, "restaurant");
  assert.deepEqual(page.problems, []);
});

test("the header names the restaurant and the user, also after a reload", async () => {
  const names = async () => [await text(page, "#resto-name"), await text(page, "#app-header .user-card .user_name")];
  assert.deepEqual(await names(), [ctx.office.restaurant.name, ctx.office.restaurant.user]);
  await page.reload();
  await page.waitForSelector("#pendingTableBtn-1");
  await until("the names", async () => (await names()).join() === [ctx.office.restaurant.name, ctx.office.restaurant.user].join());
  await until("the mode read again", async () => (await wifiClass()).join() === "wifi_on");
  assert.deepEqual(page.problems, []);
});

test("the profile menu lists its entries in order; the web icon shows for an owner", async () => {
  await page.click("#profileMenuBtn");
  await page.waitForSelector(".profile-dropdown.show");
  const shown = await page.$$eval(".profile-dropdown .dropdown-item", (items) =>
    items.filter((i) => i.offsetParent !== null).map((i) => i.textContent.replace(/^[a-z_0-9]+/, "").trim()),
  );
  assert.deepEqual(shown, ["KDS Settings", "Printer Settings", "Data Sync Center", "About App", "Day End", "Logout"]);
  assert.equal(await page.isVisible(".upi-qrc-btn"), false); // the restaurant has no payment QR image
  assert.equal(await page.isVisible("#navWebBtn"), true); // user role 1
  await shot(page, "header-profile-menu");
  await expectAccessible(page, "the profile menu");
  // "Printer Settings" opens Print Management.
  await page.click(".printer-settings-btn");
  await dialogShown("printer_box_dialog");
  await expectAccessible(page, "Print Management from the header");
  await closeDialog("printer_box_dialog");
  // The keyboard goes back to the menu the dialog was opened from.
  await until("the keyboard on the profile menu", () => page.evaluate(() => document.activeElement.id === "profileMenuBtn"));
  assert.deepEqual(page.problems, []);
});

test("the connectivity icon follows the backend: its pushes, the offline confirmation, the way back online", async () => {
  // A push with the mode shown changes nothing; another mode repaints at once.
  await emit("netStatus", { app_mode: 0 });
  assert.deepEqual(await wifiClass(), ["wifi_on"]);
  await emit("netStatus", { app_mode: 2 });
  await until("the offline icon", async () => (await wifiClass()).join() === "wifi_gone");
  assert.equal(await mode(), 2);
  assert.equal(await page.evaluate(() => document.body.classList.contains("off-mode")), true);
  await expectAccessible(page, "the dashboard with the network gone");
  await page.click(".nav-wifi"); // no action while the network is gone
  assert.equal(await page.isVisible("#offlineModeAlert"), false);

  // The network back with nothing billed offline: the icon follows, and no
  // question about invoices to sync.
  await answer("GetAppMode", { success: true, data: { app_mode: 1, has_net: true, show_internet_gone_alert: false, show_internet_on_alert: true } });
  await answer("CheckPendingInvoices", { success: true, data: { pending_invoices: 0, pending_sync_invoices: 0 } });
  await page.evaluate(() => {
    window.pendingChecked = 0;
    const answered = QorvelBridge.call;
    QorvelBridge.call = (name, args) => {
      const r = answered(name, args);
      if (name === "CheckPendingInvoices") r.then(() => window.pendingChecked++);
      return r;
    };
  });
  await emit("netRestored", null);
  await until("the counts asked", () => page.evaluate(() => window.pendingChecked > 0));
  // The handler has had its answer; the page drains its tasks.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.deepEqual(await wifiClass(), ["wifi_off"]);
  assert.equal(await page.isVisible("#internet_available_alert"), false);
  // With bills to upload it asks.
  await answer("CheckPendingInvoices", { success: true, data: { pending_invoices: 0, pending_sync_invoices: 2 } });
  await emit("netRestored", null);
  await dialogShown("internet_available_alert");
  assert.deepEqual(await wifiClass(), ["wifi_off"]);
  await expectAccessible(page, "the network back");
  await closeDialog("internet_available_alert");
  await answer("CheckPendingInvoices", undefined);
  await answer("GetAppMode", { success: true, data: { app_mode: 2, has_net: false, show_internet_gone_alert: true, show_internet_on_alert: false } });
  await emit("netLost", null);
  await dialogShown("internet_gone_alert");
  assert.match(await text(page, "#internet_gone_alert"), /No Internet Connection\s+Please check your internet connection\./);
  await expectAccessible(page, "No Internet Connection");
  assert.deepEqual(await wifiClass(), ["wifi_gone"]);
  await closeDialog("internet_gone_alert");
  await answer("GetAppMode", undefined);

  // Back to what the backend says (online), then Go Offline: refused, then done.
  await emit("netStatus", { app_mode: 0 });
  await until("the online icon", async () => (await wifiClass()).join() === "wifi_on");
  await answer("UpdateAppMode", { success: false, message: "Invalid mode status. Internet is Not Available" });
  await page.click(".nav-wifi");
  await dialogShown("offlineModeAlert");
  assert.match(await text(page, "#offlineModeAlert"), /Confirm Offline Mode[\s\S]*Order will be stored locally\.[\s\S]*Payments processing may be limited\./);
  await expectAccessible(page, "Confirm Offline Mode");
  await page.click("#offlineModeAlert .go-offline-btn");
  assert.equal(await swalText(), "Error updating app mode. Please try again.");
  assert.deepEqual(await wifiClass(), ["wifi_on"]);
  assert.equal(await mode(), 0);
  await answer("UpdateAppMode", undefined);
  await page.click(".nav-wifi");
  await dialogShown("offlineModeAlert");
  await page.click("#offlineModeAlert .go-offline-btn");
  await until("the offline icon", async () => (await wifiClass()).join() === "wifi_off");
  assert.equal(await mode(), 1);
  await until("the log line", () => logLines(ctx.dir).some((l) => l.startsWith("DEBUG: UpdateAppMode Wifi off time: {")));

  // The backend keeps the mode: a reload reads it back at the header's start.
  await page.reload();
  await page.waitForSelector("#pendingTableBtn-1");
  await until("the offline icon after the reload", async () => (await wifiClass()).join() === "wifi_off");
  await expectAccessible(page, "the dashboard offline");

  // The offline icon: the answers of CheckPendingInvoices decide.
  const pending = (d) => ({ success: true, data: { pending_invoices: 0, pending_sync_invoices: 0, ...d } });
  for (const [why, reply, outcome] of [
    ["an unpaid bill", pending({ pending_invoices: 1 }), "dialog"],
    ["bills to upload", pending({ pending_sync_invoices: 2 }), "dialog"],
    ["a refusal", { success: false, error: "x", message: "store busy" }, "toast:Pending Sync Invoice Failed: store busy"],
  ]) {
    await answer("CheckPendingInvoices", reply);
    await page.click(".nav-wifi");
    if (outcome === "dialog") {
      await dialogShown("internet_available_alert");
      await closeDialog("internet_available_alert");
    } else await expectToast(page, outcome.slice(6), why);
    assert.deepEqual(await wifiClass(), ["wifi_off"], why);
  }
  await answer("CheckPendingInvoices", pending({}));
  await page.click(".nav-wifi");
  await expectToast(page, "Switched to Online mode.");
  await until("the online icon", async () => (await wifiClass()).join() === "wifi_on");
  assert.equal(await mode(), 0);
  await answer("CheckPendingInvoices", undefined);
  assert.deepEqual(page.problems, []);
});

test("Go Offline pressed while its confirmation is still opening takes the counter offline and leaves nothing over the floor plan", async () => {
  await floorPlan(page);
  await until("the online icon", async () => (await wifiClass()).join() === "wifi_on");
  // The confirmation's opening slide is held until the test ends it, so
  // that the press surely lands while the dialog is still opening; the
  // page notes whether it did.
  await page.addStyleTag({ content: "#offlineModeAlert.fade .modal-dialog { transition: transform 600s linear !important; }" });
  await page.evaluate(() => {
    const button = document.querySelector("#offlineModeAlert .go-offline-btn");
    button.addEventListener("click", () => (window.pressedWhileOpening = $("#offlineModeAlert").data("bs.modal")._isTransitioning), { capture: true, once: true });
  });
  await page.click(".nav-wifi");
  await page.waitForSelector("#offlineModeAlert.show .go-offline-btn", { state: "visible" });
  await page.click("#offlineModeAlert .go-offline-btn", { force: true });
  assert.equal(await page.evaluate(() => window.pressedWhileOpening), true, "pressed while the dialog was opening");
  await until("the offline icon", async () => (await wifiClass()).join() === "wifi_off");
  await page.evaluate(() => document.querySelector("#offlineModeAlert .modal-dialog").dispatchEvent(new TransitionEvent("transitionend", { propertyName: "transform", bubbles: true })));
  // Nothing is drawn over the floor plan: neither the dialog nor its
  // backdrop, and a card's middle is the card's own.
  const card = await page.locator("#pendingTableBtn-1").boundingBox();
  await until("nothing over the floor plan", () =>
    page.evaluate(([x, y]) => {
      const drawn = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden" && getComputedStyle(el).opacity !== "0";
      const covering = [...document.querySelectorAll(".modal-backdrop, #offlineModeAlert")].filter(drawn);
      return covering.length === 0 && !!document.elementFromPoint(x, y)?.closest("#pendingTableBtn-1");
    }, [card.x + card.width / 2, card.y + card.height / 2]),
  );
  assert.equal(await mode(), 1);
  // Back online for the tests below.
  await answer("CheckPendingInvoices", { success: true, data: { pending_invoices: 0, pending_sync_invoices: 0 } });
  await page.click(".nav-wifi");
  assert.equal(await toastText(page), "Switched to Online mode.");
  await until("the online icon", async () => (await wifiClass()).join() === "wifi_on");
  await answer("CheckPendingInvoices", undefined);
  assert.deepEqual(page.problems, []);
});

test("the invoice sync badge counts the invoices waiting for upload, again when an upload has ended", async () => {
  for (const [n, shown] of [[150, "99+"], [99, "99"], [7, "7"], [0, null]]) {
    await answer("CheckPendingInvoices", { success: true, data: { pending_invoices: 0, pending_sync_invoices: n } });
    await entry(page, "updateInvoiceSyncBadge");
    if (shown === null) await page.waitForSelector("#invoiceSyncCount", { state: "hidden" });
    else await until(`the badge ${shown}`, async () => (await page.isVisible("#invoiceSyncCount")) && (await text(page, "#invoiceSyncCount")) === shown);
  }
  // An upload after a bill's answer has ended: the badge follows it.
  await answer("CheckPendingInvoices", { success: true, data: { pending_invoices: 0, pending_sync_invoices: 3 } });
  await emit("invoiceUploadEnded", { inv_id: 12 });
  await until("the badge after the upload", async () => (await page.isVisible("#invoiceSyncCount")) && (await text(page, "#invoiceSyncCount")) === "3");
  await answer("CheckPendingInvoices", undefined);
});

test("the payment QR code: shown with an image, hidden without", async () => {
  const pixel = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
  for (const [reply, entryShown] of [
    [{ success: true, data: { upi_qrc_url: pixel } }, true],
    [{ success: true, data: { upi_qrc_url: "  " } }, false],
    [{ success: false, message: "Not Found QRC" }, false],
    [{ success: true, data: { upi_qrc_url: "javascript:alert(1)" } }, false],
  ]) {
    await answer("GetUPIQRCode", reply);
    await entry(page, "initHeader");
    await until("the QR entry", async () => (await page.evaluate(() => $(".upi-qrc-btn").css("display") !== "none")) === entryShown);
    if (entryShown) {
      await page.click("#profileMenuBtn");
      await page.click(".upi-qrc-btn");
      await dialogShown("UPIQRCModal");
      assert.equal(await page.getAttribute("#upiQrcImg", "src"), pixel);
      assert.equal(await page.isVisible("#qrCodeErrorMessage"), false);
      await expectAccessible(page, "the payment QR code");
      await closeDialog("UPIQRCModal");
    } else {
      assert.equal(await page.getAttribute("#upiQrcImg", "src"), null);
      assert.equal(await page.evaluate(() => $("#qrCodeErrorMessage").css("display") !== "none"), true);
    }
  }
  await answer("GetUPIQRCode", undefined);
});

test("the web back office opens through the one-time link, and only a web address", async () => {
  const link = "https://web.example.com/desk-login?token=one-time-7c1d";
  await answer("QorvelWebLoginURL", { success: true, data: { redirect_url: link } });
  const logged = [];
  page.on("console", (m) => logged.push(m.text()));
  await page.click("#navWebBtn");
  await until("the link opened", async () => (await openedURLs(ctx.program)).includes(link));
  assert.equal(logged.some((l) => l.includes("one-time-7c1d")), false);
  assert.equal(await page.evaluate(() => JSON.stringify(localStorage) + JSON.stringify(sessionStorage)).then((s) => s.includes("one-time")), false);
  // Anything but http and https is not passed on; a refusal opens nothing.
  const before = (await openedURLs(ctx.program)).length;
  for (const reply of [{ success: true, data: { redirect_url: "file:///etc/passwd" } }, { success: false, message: "no token" }]) {
    await answer("QorvelWebLoginURL", reply);
    await page.click("#navWebBtn");
    await page.waitForSelector("#pleaseWaitDialog", { state: "hidden" });
  }
  assert.equal((await openedURLs(ctx.program)).length, before);
  await answer("QorvelWebLoginURL", undefined);
});

test("last-sync ages read a time without a zone as UTC", async () => {
  const ages = await page.evaluate(async () => {
    const { utcAge } = await import("/assets/js/formats.js");
    const now = Date.parse("2025-03-07T12:00:00Z");
    return ["2025-03-07 09:55:00", "2025-03-07 11:01:00", "2025-03-07 11:59:30", "2025-03-04 12:00:00", "2025-03-07T13:00:00+05:30", "", "soon"].map((t) =>
      utcAge(t, now),
    );
  });
  assert.deepEqual(ages, ["2h ago", "59m ago", "just now", "3d ago", "4h ago", null, null]);
});

test("the data sync centre: none ticked is refused; a running table skips the tables; one category gives one row", async () => {
  // A login of its own: the ages below are the login's, however long the
  // tests above took.
  await logOut();
  await logIn(page, ctx);
  await page.waitForSelector("#pendingTableBtn-1");
  await page.click("#profileMenuBtn");
  await page.click(".data-sync-center-btn");
  await dialogShown("data_sync_center_modal");
  await until("the server status", async () => (await text(page, "#data_sync_center_modal .server-status-text")) === "Server Status: Connected (Online)");
  // The login recorded each category's pull just now.
  assert.deepEqual(await page.$$eval("#data_sync_center_modal .last-sync", (l) => l.map((x) => x.textContent)), Array(5).fill("Last synced just now"));
  await expectAccessible(page, "Data Sync Center");
  const boxes = ["#dataSyncTablesChk", "#dataSyncMenuChk", "#dataSyncPromoChk", "#dataSyncUsersChk", "#dataSyncRcptChk"];
  for (const b of boxes) await page.uncheck(b);
  await page.click("#dataSyncNowBtn");
  await expectToast(page, "Select at least one category to sync.");

  // Only the receipt channels.
  await page.check("#dataSyncRcptChk");
  await page.click("#dataSyncNowBtn");
  await page.waitForSelector("#data_sync_center_modal .sync-results-view", { state: "visible" });
  const rows = () => page.$$eval("#dataSyncSummary .sync-summary-row", (r) => r.map((x) => [x.dataset.syncKey, x.querySelector(".badge").textContent, x.querySelector(".sync-total").textContent]));
  assert.deepEqual(await rows(), [["rcpt_channels", "Up to date", "2 Total"]]);
  await shot(page, "data-sync-center");
  await expectAccessible(page, "Data Sync Center's results");
  await closeDialog("data_sync_center_modal");

  // A running table: the tables are skipped, with the store's reason, and
  // closing the dialog does not reload the page.
  await page.click("#pendingTableBtn-1");
  await page.click("#menu_items .item-tile[data-item-id='11']");
  await page.click("#main_table_header .check_save_kot");
  await toastText(page);
  await kitchen.waitForJobs(1);
  await floorPlan(page);
  await page.evaluate(() => (window.notReloaded = true));
  await page.click("#profileMenuBtn");
  await page.click(".data-sync-center-btn");
  await dialogShown("data_sync_center_modal");
  await page.check("#dataSyncTablesChk");
  await page.uncheck("#dataSyncRcptChk");
  await page.click("#dataSyncNowBtn");
  await page.waitForSelector("#data_sync_center_modal .sync-results-view", { state: "visible" });
  assert.deepEqual(await rows(), [["tables_sections", "Skipped", "3 Total"]]);
  assert.match(await text(page, "#dataSyncSummary .sync-reason"), /^Skipped .+Free all tables first\.$/);
  assert.match(await text(page, "#dataSyncSummary .sync-summary-row small"), /^1 section · 3 tables$/);
  await closeDialog("data_sync_center_modal");
  assert.equal(await page.evaluate(() => window.notReloaded), true);
  assert.deepEqual(page.problems, []);
});

test("the LAN server's failure: its dialog, Retry, and the start that closes it", async () => {
  await page.evaluate(() => {
    window.retries = 0;
    const real = QorvelBridge.call;
    QorvelBridge.call = (m, a) => (m === "RetrySocket" ? (window.retries++, Promise.resolve({ success: true })) : real(m, a));
    window.restoreBridge = () => (QorvelBridge.call = real);
  });
  await emit("serverUpdate", { action: "E041" });
  await dialogShown("socketErrorAlert");
  assert.match(await text(page, "#socketErrorAlert"), /Can not Connect Captain[\s\S]*Error Code #041\./);
  await expectAccessible(page, "Can not Connect Captain");
  // Still taken: the answer comes while the dialog is still closing, and it
  // opens again; then started: it closes.
  await page.click("#socketErrorAlert .retry-socket-btn");
  await emit("serverUpdate", { action: "E041" });
  await dialogShown("socketErrorAlert");
  assert.equal(await page.evaluate(() => window.retries), 1);
  await emit("serverUpdate", { action: "SKT200" });
  await page.waitForSelector("#socketErrorAlert", { state: "hidden" });
  await page.evaluate(() => window.restoreBridge());
  assert.deepEqual(page.problems, []);
});

test("logout: after the confirmation the storage is cleared and the login view opens", async () => {
  await logOut(() => expectAccessible(page, "Logout Confirmation"));
  assert.equal(await page.evaluate(() => location.hash), "#login");
  assert.deepEqual(await page.evaluate(() => [localStorage.length, sessionStorage.length]), [0, 0]);
  assert.ok(ctx.office.requestsTo("/api/v2/logout_pos").length > 0);
  // Signed out, the network events leave the login view alone.
  await answer("GetAppMode", { success: true, data: { app_mode: 1, has_net: true, show_internet_gone_alert: false, show_internet_on_alert: true } });
  await emit("netRestored", null);
  await emit("netStatus", { app_mode: 2 });
  // The handlers would have run: the bridge's answer resolves at once, and
  // the page has drained its tasks.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.equal(await page.isVisible("#internet_available_alert"), false);
  assert.equal(await mode(), 1);
  assert.deepEqual(page.problems, []);
});
