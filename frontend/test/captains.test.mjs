// The captain devices on the dine-in dashboard and on the captain page,
// with the program's LAN server on this test's own port and a waiter's
// phone (our client of the waiters' app) connecting to it: the pairing
// dialog and, in its place, the LAN server's failure while the port is
// taken, the phone connecting (the card and the open dialog follow), the
// time since the last sync, the disconnection, the staff users' sync, and
// the captain page with its search.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { cashierAt } from "./cashier.mjs";
import { usePageHost } from "./program.mjs";
import { call, expectToast, logIn, moveClock, openPage, shot, text, until } from "./walks.mjs";
import { connectWaiter, freePort, hasNetworkRoute, takePort } from "./waiter.mjs";

const port = await freePort();
const ctx = usePageHost({ ini: `Port=${port}\n` });
// The program starts its LAN server only with a route off the machine (it
// gives the phones its outbound address); without one these tests cannot run.
const lan = (await hasNetworkRoute()) ? {} : { skip: "no network route: the program does not start its LAN server" };
let page;
let phone = null;

const c = cashierAt(ctx);
const dialogShown = (id) => c.dialogShown(id);
const hidden = (id) => c.dialogHidden(id);

// The names in each section of the card's menu, and the badge strip.
const card = () =>
  page.evaluate(() => ({
    active: $("#captainCard .active-captains .captain-item .captain-name").toArray().map((e) => e.textContent),
    inactive: $("#captainCard .inactive-captains .captain-item .captain-name").toArray().map((e) => e.textContent),
    badge: $("#captainBadge .captain-avatar").toArray().map((e) => e.title),
    badgeText: $("#captainBadge").text(),
  }));

async function openMenu() {
  if (!(await page.isVisible("#captainCard .captains-menu"))) await page.click("#captainsMenuButton");
  await page.waitForSelector("#captainCard .captains-menu", { state: "visible" });
}

const detailValue = (dialog, cls) => text(page, `#${dialog} .${cls} .captain-detail-value`);

before(async () => {
  await until("the page host", () => ctx.browser, 60000);
  page = await openPage(ctx, { width: 1366, height: 768 });
  await page.clock.install();
  await logIn(page, ctx);
  c.page = page;
  await page.waitForSelector("#pendingTableBtn-1");
  await page.waitForSelector("#captainCard", { state: "visible" });
});

test("the card lists the staff users: none connected", async () => {
  await until("the captains listed", async () => (await card()).inactive.length === 1);
  assert.deepEqual(await card(), { active: [], inactive: ["Ravi"], badge: [], badgeText: "No Active Captains" });
  await openMenu();
  assert.equal(await text(page, "#captainCard .inactive-captains .captain-item small"), "personCaptain");
  await shot(page, "captain-card");
  await expectAccessible(page, "the captains' menu");
  assert.deepEqual(page.problems, []);
});

test("a failed list shows the answer's message, never its error", async () => {
  await page.evaluate(() => {
    const real = QorvelBridge.call;
    QorvelBridge.call = (m, a) => (m === "GetCaptainList" ? Promise.resolve({ success: false, message: "<b>store closed</b>", error: { code: 7 } }) : real(m, a));
    window.restoreBridge = () => (QorvelBridge.call = real);
  });
  await page.evaluate(async () => (await import("/assets/js/screens.js")).callEntry("renderCaptainList"));
  await until("the failure shown", async () => (await text(page, "#captainCard .active-captains")).startsWith("Failed"));
  assert.equal(await text(page, "#captainCard .active-captains .text-danger"), "Failed to fetch Captain List: <b>store closed</b>");
  assert.equal(await page.$("#captainCard .active-captains b"), null);
  await page.evaluate(() => window.restoreBridge());
  await page.evaluate(async () => (await import("/assets/js/screens.js")).callEntry("renderCaptainList"));
  await until("the list back", async () => (await card()).inactive.length === 1);
  assert.deepEqual(page.problems, []);
});

test("pairing while the LAN server's port is taken: the failure dialog instead of the pairing one, Retry while taken, Retry once free", lan, async () => {
  await page.evaluate(() => {
    window.detailsAnswered = 0;
    const real = QorvelBridge.call;
    QorvelBridge.call = (m, a) => {
      const p = real(m, a);
      if (m === "GetCaptainDetails") p.finally(() => window.detailsAnswered++);
      return p;
    };
    window.restoreBridge = () => (QorvelBridge.call = real);
  });
  const taken = await takePort(port);
  await openMenu();
  await page.click("#captainCard .inactive-captains .captain-item");
  // The server could not listen: its failure dialog, and no pairing dialog
  // with a QR code and a port that lead nowhere, whichever of the details
  // and the server's report reached the page first.
  await dialogShown("socketErrorAlert");
  await until("the details answered", () => page.evaluate(() => window.detailsAnswered === 1));
  await hidden("captainDetailsModal");
  await shot(page, "captain-socket-error");
  await expectAccessible(page, "the LAN server's failure in place of Captain Connect");
  await page.click("#socketErrorAlert .retry-socket-btn");
  await dialogShown("socketErrorAlert");
  assert.equal(await page.isVisible("#captainDetailsModal"), false);
  await taken.release();
  await page.click("#socketErrorAlert .retry-socket-btn");
  await hidden("socketErrorAlert");
  await page.evaluate(() => window.restoreBridge());
  // Listening now: the captain's pairing dialog opens.
  await openMenu();
  await page.click("#captainCard .inactive-captains .captain-item");
  await dialogShown("captainDetailsModal");
  // The pairing details of a captain who is not connected.
  assert.equal(await detailValue("captainDetailsModal", "cd-port"), String(port));
  assert.equal(await detailValue("captainDetailsModal", "cd-user-id"), "7");
  assert.match(await detailValue("captainDetailsModal", "cd-ip"), /^\d+\.\d+\.\d+\.\d+$/);
  assert.equal(await text(page, "#captainDetailsModal .captain-user-name"), "ravi");
  assert.match(await page.getAttribute("#captainDetailsModal .captain-qr", "src"), /^data:image\/png;base64,/);
  assert.equal(await page.isVisible("#socketErrorAlert"), false);
  await page.waitForSelector("#captainDetailsModal:not(.modal-blur)");
  await shot(page, "captain-connect");
  await expectAccessible(page, "Captain Connect");
  assert.deepEqual(page.problems, []);
});

test("a waiter's phone connects: the captain moves to active and the open dialog shows the device", lan, async () => {
  const { app, reply } = await until("the LAN server listening", async () => {
    try {
      return await connectWaiter(port, 7);
    } catch {
      return null;
    }
  });
  phone = app;
  assert.equal(reply.pv.as.sid > 0, true);
  await dialogShown("captainDetailsConnectedModal");
  await hidden("captainDetailsModal");
  assert.equal(await text(page, "#captainDetailsConnectedModal .captain-device"), "Pixel 7");
  assert.equal(await page.inputValue("#disCaptainId"), "7");
  await until("the card's active section", async () => (await card()).active.length === 1);
  assert.deepEqual(await card(), { active: ["Ravi"], inactive: [], badge: ["Ravi"], badgeText: "R" });
  await shot(page, "captain-connected");
  await expectAccessible(page, "Captain Connected");
  assert.deepEqual(page.problems, []);
});

test("the time since the last sync moves on every 10 seconds without asking the App again", lan, async () => {
  await page.evaluate(() => {
    window.captainLists = 0;
    const real = QorvelBridge.call;
    QorvelBridge.call = (m, a) => {
      if (m === "GetCaptainList") window.captainLists++;
      return real(m, a);
    };
    window.restoreBridge = () => (QorvelBridge.call = real);
  });
  const since = () => text(page, "#captainCard .active-captains .cap-time-status");
  assert.equal(await since(), "a few seconds ago");
  await moveClock(page, "05:00");
  await until("the text moved on", async () => (await since()) === "5 minutes ago");
  await moveClock(page, "55:00");
  await until("the text moved on", async () => (await since()) === "an hour ago");
  assert.equal(await page.evaluate(() => window.captainLists), 0);
  await page.evaluate(() => window.restoreBridge());
  assert.deepEqual(page.problems, []);
});

test("Disconnect: the phone is told and closed, the dialog closes and the captain is inactive", lan, async () => {
  await page.click("#disconnectCaptainBtn");
  await hidden("captainDetailsConnectedModal");
  await phone.next((m) => m.pa === "8");
  assert.notEqual(await phone.closed, undefined);
  await until("the card's inactive section", async () => (await card()).inactive.length === 1);
  assert.deepEqual(await card(), { active: [], inactive: ["Ravi"], badge: [], badgeText: "No Active Captains" });
  // Neither captain dialog opened again from the server's notices.
  assert.equal(await page.isVisible("#captainDetailsModal"), false);
  const r = await call(page, "GetCaptainList");
  assert.deepEqual(r.data.captain_list.map((c) => [c.id, c.is_connected]), [[7, false]]);
  assert.deepEqual(page.problems, []);
});

test("the staff users' sync: a refusal is a toast and keeps the users; a sync lists the new ones", async () => {
  ctx.office.route("POST /api/v2/get_users", () => [500, { status: 0, message: "down" }]);
  await openMenu();
  await page.click("#syncCaptain");
  // The App's own text of the failure.
  await expectToast(page, /^failed HTTP Request .*500/);
  assert.ok(await page.isVisible("#captainCard .captains-menu"), "the menu stays open");
  assert.deepEqual((await call(page, "GetCaptainList")).data.captain_list.map((c) => c.name), ["Ravi"]);

  const user = (id, name, role) => ({
    id, role_id: 2, role_name: role, user_name: name.toLowerCase(), name, short_name: name.slice(0, 2), email: "", mobile: "",
    status: 1, aa: 0, app_gf: "", device_lock: 0, user_time_out: 0, can_day_end: 0, can_do_billing: 0,
  });
  ctx.office.route("POST /api/v2/get_users", () => [200, { status: 1, data: [user(7, "Ravi", "Captain"), user(8, "Sita Devi", "Captain"), user(9, "Salim", "Manager")] }]);
  await page.click("#syncCaptain");
  await until("the new users listed", async () => (await card()).inactive.length === 3);
  assert.deepEqual((await card()).inactive, ["Ravi", "Sita Devi", "Salim"]);
  assert.ok(await page.isVisible("#captainCard .captains-menu"), "the menu stays open");
  assert.deepEqual(page.problems, []);
});

test("the captain page: the list, the search in any case, the details without the Wi-Fi key", async () => {
  await page.evaluate(() => (location.hash = "#captain"));
  await page.waitForSelector("#captainList .captain-tr");
  // The entries drawn (a hidden one has no box), whatever their style says.
  const names = () => page.locator("#captainList .captain-tr:visible .captain-name").allTextContents();
  assert.deepEqual(await names(), ["Ravi", "Sita Devi", "Salim"]);
  // The first captain is selected and shown.
  assert.equal(await text(page, "#captainList .captain-tr.active .captain-name"), "Ravi");
  await page.waitForSelector("#captainDetails .captain-connection-details");
  assert.equal(await page.$("#captainDetails .cd-wifi-pwd"), null);
  assert.ok((await text(page, "#captainDetails")).includes("Connection Details"));
  await page.fill("#searchCaptain", "SA");
  assert.deepEqual(await names(), ["Salim"]);
  await page.fill("#searchCaptain", "i");
  assert.deepEqual(await names(), ["Ravi", "Sita Devi", "Salim"]);
  await page.fill("#searchCaptain", "");
  await page.click("#captainList .captain-tr:nth-child(2)");
  await until("Sita's details", async () => (await text(page, "#captainDetails .captain-user-name")) === "sita devi");
  await shot(page, "captain-page");
  await expectAccessible(page, "the captain page");
  assert.deepEqual(page.problems, []);
});

test("the captain page follows a phone connecting and disconnects it", lan, async () => {
  const { app } = await connectWaiter(port, 8, "Galaxy A5");
  await until("Sita connected", async () => (await text(page, "#captainList .captain-tr.active")).includes("CONNECTED"));
  await page.waitForSelector("#captainDetails .captain-disconnect-btn");
  assert.equal(await text(page, "#captainDetails .captain-device"), "Galaxy A5");
  await page.click("#captainDetails .captain-disconnect-btn");
  await app.next((m) => m.pa === "8");
  await until("Sita disconnected", async () => !(await text(page, "#captainList .captain-tr.active")).includes("CONNECTED"));
  await page.waitForSelector("#captainDetails .captain-connection-details");
  assert.deepEqual(page.problems, []);
});
