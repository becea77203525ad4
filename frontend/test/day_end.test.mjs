// The day end on the dine-in dashboard of a restaurant whose business day
// lies two days back, on a computer set to New York's time (the dates shown
// are India's): the back office's refusals (work left, active devices, a
// message of its own, no answer), the day's summary with the dates to
// choose for the next opening, the close with the fields it sends, the
// failures that bring the "Day End" button back, the new business date
// stored and the reports opened; then the store's own refusals (a running
// table) and the offline refusal, neither of which asks the back office.
// The tests run in order on one page.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { openedURLs, until, usePageHost } from "./program.mjs";
import { cashierAt } from "./cashier.mjs";
import { answerIn, answerQuestion, text } from "./walks.mjs";

const ctx = usePageHost();
const c = cashierAt(ctx);
let page;

// Calendar dates as the page reads today's: India's date, whatever the
// machine's zone.
const daysFromToday = (n) => new Date(Date.now() + 330 * 60000 + n * 86400000).toISOString().slice(0, 10);
const dashed = (date) => date.split("-").reverse().join("-");
const today = daysFromToday(0);
const business = daysFromToday(-2);
const nextDay = daysFromToday(-1);

const checkPath = "/api/v2/day_end_check";
const closePath = "/api/v2/end_the_day";
const form = (q) => Object.fromEntries(new URLSearchParams(q.body));
// The page's posts to one endpoint (without the browser's preflights).
const posts = (path) => ctx.office.requestsTo(path).filter((q) => q.method === "POST");

before(async () => {
  await until("the page host", () => ctx.browser, 60000);
  ctx.office.day.omsDate = business;
  page = await c.signIn({ timezoneId: "America/New_York" });
});

async function startDayEnd() {
  await page.click("#profileMenuBtn");
  await page.click("#day-end-container .day-end-btn");
}

async function closeDialog(id) {
  await page.click(`#${id} [data-dismiss=modal]`);
  await c.dialogHidden(id);
}

// Stands in for the back office's answer to one endpoint; `undefined`
// gives the route back.
const defaults = {};
function answerWith(path, reply) {
  const key = `POST ${path}`;
  if (!(key in defaults)) defaults[key] = ctx.office.routeOf(key);
  ctx.office.route(key, reply === undefined ? defaults[key] : () => (reply === null ? [500, null] : [200, reply]));
}

// An App answer the store cannot give here.
const appAnswer = (method, value) => answerIn(page, method, value);

test("the dashboard offers Day End on its business date; the back office's refusals are shown as it sends them", async () => {
  assert.equal(await text(page, "#omsDate"), dashed(business));
  const devices = [
    { pos_name: "Front <b>Counter</b>", last_sync: "2024-05-10 14:05:00", roc: 3 },
    { pos_name: "Terrace", last_sync: "2024-05-11 09:30:00", roc: 0 },
  ];
  // Each answer: the dialog it opens (null: none) and what that shows.
  const cases = [
    [{ status: 2, message: "work left", data: { running_tables: 2, pending_invs: 4 } }, "day_end_static_modal", async () => [await text(page, "#running_tables_id"), await text(page, "#pending_invs_id")], ["2", "4"]],
    [
      { status: 3, message: "devices", data: { pos: devices } },
      "day_end_pos_modal",
      () => page.$$eval("#day_end_pos_list .de-pos-table", (ts) => ts.map((t) => [...t.querySelectorAll(".de-pos-name, .de-pos-sync, .de-pos-roc")].map((e) => e.textContent))),
      [["Front <b>Counter</b>", "10-05-2024 02:05 PM", "3"], ["Terrace", "11-05-2024 09:30 AM", "0"]],
    ],
    [{ status: 0, message: "Day <i>already</i> closed", data: {} }, null, () => c.lastToast(), "Day <i>already</i> closed"],
    [null, null, () => page.locator(".modal.show, .swal2-container").count(), 0],
  ];
  for (const [reply, dialog, seen, expected] of cases) {
    answerWith(checkPath, reply);
    const asked = posts(checkPath).length;
    await startDayEnd();
    await until("the check sent", () => posts(checkPath).length === asked + 1);
    if (dialog) await c.dialogShown(dialog);
    else await page.waitForSelector("#pleaseWaitDialog", { state: "hidden" });
    assert.deepEqual(await seen(), expected, JSON.stringify(reply));
    if (dialog === "day_end_pos_modal") await c.shot("day-end-devices");
    if (dialog === "day_end_static_modal") await c.shot("day-end-work-left");
    if (dialog) await expectAccessible(page, `Day End's answer ${reply.status}: ${dialog}`);
    if (dialog) await closeDialog(dialog);
  }
  // The check names this terminal.
  assert.deepEqual(posts(checkPath).map(form).map((f) => f.pos_id), ["3", "3", "3", "3"]);
  answerWith(checkPath, undefined);
  assert.deepEqual(c.problems, []);
});

test("the summary shows the day's figures, and the next opening date from the day after the business date up to today", async () => {
  answerWith(checkPath, {
    status: 1,
    message: "ok",
    data: {
      sales_today: { total_sales: "2450.00", inv_count: 7, item_count: 19, discount: "50.00", tax: "116.67", zero_item_count: 1, foot_fall: 15 },
      collection_today: [{ name: "Cash <script>", amount: "700" }, { name: "Card", amount: "300.50" }],
      pending_collection_today: 1449.5,
      purchase_today: { purc_total: 1200, purc_inv_count: 2, purc_rtn_total: 100, purc_rtn_count: 1 },
      consumption_today: { consumption_total: 80.25, issue_vch_count: 3 },
      expenses_today: 45,
    },
  });
  await startDayEnd();
  await c.dialogShown("day_end_details_modal");
  const values = {};
  for (const id of ["de_total_sales", "de_inv_count", "de_item_count", "de_discount", "de_tax", "de_zero_item_count", "de_foot_fall", "de_collection_total", "de_pending_collection", "de_purc_total", "de_purc_inv_count", "de_purc_rtn_total", "de_purc_rtn_count", "de_consumption_total", "de_issue_vch_count", "de_expenses"]) {
    values[id] = await page.evaluate((i) => document.getElementById(i).textContent.trim(), id);
  }
  assert.deepEqual(values, {
    de_total_sales: "₹2450.00", de_inv_count: "7", de_item_count: "19", de_discount: "₹50.00", de_tax: "₹116.67", de_zero_item_count: "1", de_foot_fall: "15",
    de_collection_total: "₹1000.50", de_pending_collection: "₹1449.50",
    de_purc_total: "₹1200.00", de_purc_inv_count: "2", de_purc_rtn_total: "₹100.00", de_purc_rtn_count: "1",
    de_consumption_total: "₹80.25", de_issue_vch_count: "3", de_expenses: "₹45.00",
  });
  const rows = await page.$$eval("#de_collection_rows tr", (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
  assert.deepEqual(rows, [["Cash <script>", "₹700"], ["Card", "₹300.50"]]);
  assert.equal(await page.locator(".de-pending-card.de-amber").count(), 1);
  assert.equal(await page.isVisible(".de-expense-card"), true);
  assert.equal(await text(page, "#day_end_details_modal .crnt-oms-date"), dashed(business));
  // The dates to choose from, as day-month-year.
  const dates = await page.$$eval("#new_oms_date option", (os) => os.map((o) => [o.value, o.textContent]));
  assert.deepEqual(dates, [[nextDay, dashed(nextDay)], [today, dashed(today)]]);
  assert.equal(await page.inputValue("#new_oms_date"), nextDay);
  // The report formats show, enabled, only while the box is ticked.
  const formats = () => page.$$eval("input[name=dsr_format]", (els) => els.map((e) => [e.value, e.disabled, e.offsetParent !== null]));
  assert.deepEqual(await formats(), [["pdf", true, false], ["excel", true, false], ["both", true, false]]);
  await page.check("#generateDSRCheckbox", { force: true });
  assert.deepEqual(await formats(), [["pdf", false, true], ["excel", false, true], ["both", false, true]]);
  assert.equal(await page.isChecked("#dsr_pdf"), true);
  await c.shot("day-end-summary");
  await expectAccessible(page, "Day End Summary with the reports ticked");
  await closeDialog("day_end_details_modal");
  answerWith(checkPath, undefined);
  assert.deepEqual(c.problems, []);
});

test("a failed close brings the Day End button back; a close stores the next business date and opens the reports", async () => {
  const button = "#day_end_details_modal .de-submit-btn";
  await startDayEnd();
  await c.dialogShown("day_end_details_modal");
  // The back office's own figures of an empty day.
  assert.equal(await text(page, "#de_total_sales"), "₹0.00");
  assert.equal(await page.locator(".de-pending-card.de-amber").count(), 0);
  // The close asks first, naming the day it closes and the day it opens;
  // cancelled by its button or by Escape (which leaves the summary open), it
  // sends nothing.
  const asked = posts(closePath).length;
  for (const answer of ["cancel", "Escape"]) {
    await page.click(button);
    if (answer === "cancel") await expectAccessible(page, "the question before Day End");
    assert.deepEqual(await answerQuestion(page, answer), {
      title: "Close the business day?",
      text: `Day End closes the business day of ${dashed(business)} at the back office, and the restaurant reopens on ${dashed(nextDay)}. This cannot be undone.`,
    });
    assert.equal(await page.isVisible(button), true, answer);
    assert.equal(await page.isVisible("#day_end_details_modal"), true, answer);
  }
  assert.equal(posts(closePath).length, asked);
  const closeTheDay = async () => {
    await page.click(button);
    await answerQuestion(page, "confirm");
  };
  for (const [reply, shown] of [
    [{ status: 2, message: "Settle the <b>pending</b> bills first" }, "Settle the <b>pending</b> bills first"],
    [{ status: 0, message: "Closing is not allowed now" }, "Closing is not allowed now"],
    [{ status: 9, message: "?" }, "An unexpected response was received from the server."],
    [null, "Failed to connect to the server for Day End. Please try again."],
  ]) {
    answerWith(closePath, reply);
    await closeTheDay();
    await c.expectToast(shown);
    assert.equal(await page.isVisible(button), true, shown);
  }
  answerWith(closePath, undefined);
  assert.equal(ctx.office.day.omsDate, business); // none of them closed the day

  // The back office closes the day but the store refuses the date: the
  // cashier is told to log in again, the button stays away.
  const sessionRow = async () => (await c.app("GetPOSInitData")).data.userInfo[0];
  await appAnswer("UpdateOMSDate", { success: false, message: "disk full", data: {} });
  answerWith(closePath, { status: 1, message: "Day closed", data: { reports: {}, new_day: nextDay, oms_date_id: 9 } });
  await closeTheDay();
  await c.expectToast("SuccessFully Day End. but some error. Please Logout and again Login.");
  assert.equal(await page.isVisible(button), false);
  assert.equal((await sessionRow()).oms_date.slice(0, 10), business);
  await appAnswer("UpdateOMSDate", undefined);
  answerWith(closePath, undefined);
  await closeDialog("day_end_details_modal");

  // The close itself, both reports asked for, on the first allowed date.
  await startDayEnd();
  await c.dialogShown("day_end_details_modal");
  assert.equal(await page.isVisible(button), true);
  await page.check("#generateDSRCheckbox", { force: true });
  await page.check("#dsr_both", { force: true });
  const sent = posts(closePath).length;
  await closeTheDay();
  await page.waitForSelector("#day_end_details_modal .de-success-view", { state: "visible" });
  const [request] = posts(closePath).slice(sent);
  assert.deepEqual(form(request), { new_oms_date: nextDay, download_pdf: "true", download_excel: "true" });
  assert.equal(await text(page, ".de-reopen-text"), `Your restaurant will reopen on ${dashed(nextDay)}`);
  // Only the success view is drawn: no figures, no date to choose, no report options.
  for (const shown of [".de-summary-body", button, "#new_oms_date", "label[for=generateDSRCheckbox]", "label[for=dsr_both]"]) {
    assert.equal(await page.isVisible(shown), false, shown);
  }
  await c.shot("day-end-done");
  await expectAccessible(page, "Day End done");
  // The reports the back office linked, opened in the system browser; the
  // new business date stored with its id, and shown by the restarted
  // dashboard.
  const reports = [`${ctx.office.base}/reports/dsr-${business}.pdf`, `${ctx.office.base}/reports/dsr-${business}.csv`];
  assert.deepEqual((await openedURLs(ctx.program)).filter((u) => u.includes("/reports/")), reports);
  const row = await sessionRow();
  assert.deepEqual([row.oms_date.slice(0, 10), Number(row.oms_date_id)], [nextDay, 6]);
  assert.equal(ctx.office.day.omsDate, nextDay);
  await until("the dashboard on the new date", async () => (await text(page, "#omsDate")) === dashed(nextDay));
  // "Back to dashbaord" loads the page again.
  await page.click(".de-back-btn");
  await page.waitForFunction(() => document.readyState === "complete" && !$("#day_end_details_modal").hasClass("show"));
  assert.deepEqual(c.problems, []);
});

test("a running table, offline mode and a lost network refuse the day end without asking the back office", async () => {
  await page.waitForSelector("#pendingTableBtn-1");
  await page.waitForFunction(() => window.qdPageState?.shell.billingScreensReady === true);
  const asked = posts(checkPath).length;
  const closes = posts(closePath).length;
  await c.saveKot(1, [12]);
  await startDayEnd();
  await c.dialogShown("day_end_static_modal");
  assert.deepEqual([await text(page, "#running_tables_id"), await text(page, "#pending_invs_id")], ["1", "0"]);
  await closeDialog("day_end_static_modal");

  // No network: the header's mode 2, as its network events set it.
  await page.evaluate(() => (qdPageState.session.appModeStatus = 2));
  await startDayEnd();
  await c.dialogShown("day_end_offline_modal");
  await closeDialog("day_end_offline_modal");
  await page.evaluate(() => (qdPageState.session.appModeStatus = 0));

  await c.goOffline();
  await startDayEnd();
  await c.dialogShown("day_end_offline_modal");
  assert.deepEqual(
    [await text(page, "#day_end_offline_modal h5"), await text(page, "#day_end_offline_modal p")],
    ["Oops! Offline Mode", "Please switch to online mode and sync all invoices before ending the day."],
  );
  await c.shot("day-end-offline");
  await expectAccessible(page, "Day End refused offline");
  await closeDialog("day_end_offline_modal");
  assert.equal(posts(checkPath).length, asked);
  assert.equal(posts(closePath).length, closes);
  assert.deepEqual(c.problems, []);
});
