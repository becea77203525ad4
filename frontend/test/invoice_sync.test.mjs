// The invoice upload queue on the dine-in counter: a bill the back office
// refuses shows in "Invoice Sync" with the refusal as text and goes up on a
// retry once the back office accepts; a bill refused twice needs support,
// gets a ticket and leaves the queue; the report's filters, search and
// pages; and "Yes" of "Internet is Available", which returns the counter
// online whatever the upload answered. What the cashier sees, and what the
// store then holds.
import assert from "node:assert/strict";
import { test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { cashierAt } from "./cashier.mjs";
import { openedURLs, until, usePageHost } from "./program.mjs";
import { answerIn, entry, kitchenNoticesOff, text } from "./walks.mjs";

const ctx = usePageHost();
const c = cashierAt(ctx);
const markup = '<img src=x onerror="window.pwned=1"><b>Server busy</b>';

const refuseUploads = () => ctx.office.route("POST /api/v2/gen_inv", () => [200, { status: 0, message: markup }]);
const acceptUploads = () =>
  ctx.office.route("POST /api/v2/gen_inv", (req) => {
    const nos = JSON.parse(req.body).inv.match(/INV\d+/g) || [];
    return [200, { status: 1, message: "ok", data: nos.map((no, i) => ({ inv_no: no, inv_id: 9001 + i, sync: true })) }];
  });

// A paid bill of one Lime Soda on table `id`, its upload refused.
async function refusedBill(id) {
  refuseUploads();
  const uploads = ctx.office.requestsTo("/api/v2/gen_inv").length;
  await c.saveKot(id, [11]);
  await c.openRunningTable(id);
  await c.page.click("label[for=rcpt_channel_id1]");
  await c.billPaidOnCash(id, 40, 1);
  await until("the refused upload", () => ctx.office.requestsTo("/api/v2/gen_inv").length > uploads);
  const rows = await c.invoices(1);
  return String(rows.find((r) => Number(r.table_id) === id).inv_no);
}

const cells = (selector) => c.page.$$eval(selector, (l) => l.map((e) => e.textContent.trim()));
const badge = async () => ((await c.page.isVisible("#invoiceSyncCount")) ? text(c.page, "#invoiceSyncCount") : null);
const syncCounts = () => cells("#invoice_sync_modal .sync-count-num");
const setPageSettings = (settings) =>
  c.page.evaluate(async (s) => Object.assign((await import("/assets/js/page_settings.js")).pageSettings, s), settings);

async function openInvoiceSync() {
  await c.page.click("#invoice-sync-btn");
  await c.dialogShown("invoice_sync_modal");
}

async function closeDialog(id) {
  await c.page.evaluate((i) => $(`#${i}`).modal("hide"), id);
  await c.dialogHidden(id);
}

test("a refused bill is listed with its refusal as text, and goes up on a retry once the back office accepts", async () => {
  const page = await c.signIn();
  await kitchenNoticesOff(page);
  const invNo = await refusedBill(1);
  await until("the badge", async () => (await badge()) === "1");

  await openInvoiceSync();
  assert.deepEqual(await syncCounts(), ["1", "0", "1", "0"]);
  assert.equal(await text(page, "#invoiceSyncPushLabel"), "Push 1 to Server");
  assert.equal(await text(page, "#invoiceSyncLastAttempt"), "Today · last attempt just now");
  assert.equal(await page.isVisible("#invoiceSyncAttentionLabel"), true);
  const row = "#invoiceSyncFailedList .sync-failed-row";
  assert.deepEqual((await cells(`${row} .sync-failed-text > div`)).slice(0, 3), [`${invNo} · T1`, "₹40.00", "attempt 1 of 2"]);
  // The back office's words as they came, markup and all.
  assert.ok((await text(page, `${row} .sync-error`)).includes(markup));
  assert.equal(await page.$$eval(`${row} b:not(.sync-inv-no), ${row} img`, (l) => l.length), 0);
  assert.equal(await page.getAttribute(`${row} .sync-retry-btn`, "title"), "Retry sync");
  await c.shot("invoice-sync");
  await expectAccessible(page, "Invoice Sync with a refused bill");

  acceptUploads();
  await page.click(`${row} .sync-retry-btn`);
  await c.expectToast("Invoice synced successfully");
  await until("the counts", async () => (await syncCounts()).join() === "0,0,0,1");
  assert.equal(await page.isVisible("#invoiceSyncFailedList"), false);
  assert.equal(await text(page, "#invoiceSyncPushLabel"), "Push to Server");
  assert.deepEqual(await c.invoices(), []);
  await until("the badge hidden", async () => (await badge()) === null);
  await closeDialog("invoice_sync_modal");
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.deepEqual(c.problems, []);
});

test("a bill refused twice needs support: the report, the support dialog and its ticket, then removal from the queue", async () => {
  const page = c.page;
  const invNo = await refusedBill(2);
  await openInvoiceSync();
  const retryShown = `#invoiceSyncFailedList .sync-failed-row[data-inv-no='${invNo}'] .sync-retry-btn`;
  await page.click(retryShown);
  await c.expectToast((t) => t.includes(markup), "the refusal, as text");
  // Two attempts: still failed, but no longer offered for a retry here.
  await until("the list emptied", async () => !(await page.isVisible("#invoiceSyncFailedList")));
  assert.equal((await syncCounts())[2], "1");

  // The report opens once the summary has closed.
  await page.click("#invoice_sync_modal .sync-report-link");
  await c.dialogShown("sync_report_modal");
  assert.equal(await page.isVisible("#invoice_sync_modal"), false);
  const reportRow = `#syncReportRows tr[data-inv-no='${invNo}']`;
  assert.deepEqual((await cells(`${reportRow} td`)).slice(0, 7), [invNo, "T2", "Generated", "₹40.00", "2 of 2", "Needs support", markup]);
  assert.equal(await page.getAttribute(`${reportRow} td.sync-reason-cell`, "title"), markup);
  assert.equal(await page.evaluate((r) => $(r).hasClass("row-escalate"), reportRow), true);
  assert.deepEqual(await page.$$eval(`${reportRow} .sync-row-action`, (l) => l.map((b) => b.title)), ["View invoice", "Retry sync", "Contact support", "Remove from queue"]);
  // Table 1's bill went up today: listed as synced, viewable at the back office only.
  assert.deepEqual(await cells("#syncReportRows tr .sync-status"), ["Needs support", "Synced"]);
  assert.deepEqual(await page.$$eval("#syncReportRows tr:last-child .sync-row-action", (l) => l.map((b) => b.title)), ["View invoice", "Remove from queue"]);
  assert.deepEqual(await cells("#sync_report_modal .sync-count-num"), ["0", "0", "0", "1", "1"]);
  await c.shot("sync-report");
  await expectAccessible(page, "Pending Sync Report");

  // The local invoice's details open over the report.
  await page.click(`${reportRow} .sync-view-btn`);
  await c.dialogShown("invoiceDetailsModal");
  assert.equal(await text(page, "#ds_inv_no"), invNo);
  await expectAccessible(page, "Invoice Details over the sync report");
  await closeDialog("invoiceDetailsModal");

  // Contact support: without the page's contact settings, no direct
  // buttons, nor their heading.
  const direct = ["#supportCallBtn", "#supportWhatsAppBtn", "#supportEmailBtn", "#contact_support_modal .support-direct-head"];
  const heading = () => page.isVisible("#contact_support_modal div:text-is('Reach support directly')");
  await page.click(`${reportRow} .sync-support-btn`);
  await c.dialogShown("contact_support_modal");
  assert.deepEqual(await Promise.all(direct.map((s) => page.isVisible(s))), [false, false, false, false]);
  assert.equal(await heading(), false);
  await closeDialog("contact_support_modal");
  await setPageSettings({ supportPhone: "+91 98765 43210", supportEmail: "support@example.com" });
  await page.click(`${reportRow} .sync-support-btn`);
  await c.dialogShown("contact_support_modal");
  assert.equal(await text(page, "#supportInvName"), `${invNo} · T2`);
  assert.equal(await text(page, "#supportInvAmt"), "₹40.00");
  assert.equal(await text(page, "#supportInvMeta"), "Generated · attempt 2 of 2");
  assert.ok((await text(page, "#supportInvError")).includes(markup));
  assert.equal(await page.inputValue("#supportNote"), "Qorvel Dide Sync Invoice Issue");
  const history = await cells("#supportAttemptHistory .support-attempt > div:first-child");
  assert.equal(history.length, 2);
  for (const line of history) assert.match(line, /^\d\d-\d\d-\d{4} \d\d:\d\d:\d\d [AP]M · Failed$/);
  assert.equal(await page.$$eval("#supportAttemptHistory img, #supportInvError b", (l) => l.length), 0);
  assert.equal(await page.getAttribute("#supportCallBtn", "href"), "tel:+919876543210");
  assert.deepEqual(await Promise.all(direct.map((s) => page.isVisible(s))), [true, true, true, true]);
  assert.equal(await heading(), true);
  assert.deepEqual([await page.isVisible("#supportSentStatus"), await text(page, "#supportSendBtnLabel")], [false, "Send to Support"]);
  await c.shot("contact-support");
  await expectAccessible(page, "Contact Support");

  await page.fill("#supportNote", "  Third time today  ");
  const details = [
    `Invoice ${invNo} (T2) — ₹40.00`,
    "Trigger: Generated",
    "Attempts: 2 of 2",
    "Last error: " + (await text(page, "#supportInvError")),
    "Note: Third time today",
  ].join("\n");
  assert.equal(
    await page.getAttribute("#supportEmailBtn", "href"),
    "mailto:support@example.com?subject=" + encodeURIComponent(`Qorvel Dide Sync Invoice Support — ${invNo}`) + "&body=" + encodeURIComponent(details),
  );
  await page.click("#supportWhatsAppBtn");
  await until("the chat opened", async () => (await openedURLs(ctx.program)).at(-1) === "https://wa.me/919876543210?text=" + encodeURIComponent(details));

  // Copy: the page's clipboard, and the copy command where writing is refused.
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
  await page.click("#supportCopyBtn");
  await c.expectToast("Copied to clipboard");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), details);
  await page.evaluate(() => (navigator.clipboard.writeText = () => Promise.reject(new Error("refused"))));
  await page.click("#supportCopyBtn");
  await c.expectToast("Copied to clipboard");

  // The ticket: the back office's form, and "Already Sent" from then on.
  await page.click("#supportSendBtn");
  await c.expectToast("Ticket created, ticket no is TKT-1001");
  const form = ctx.office.tickets.at(-1);
  assert.deepEqual([form.subject, form.problem_desc], ["Qorvel Dide Sync Invoice Support", details]);
  assert.equal(JSON.parse(form.error_json).attempt_count, 2);
  for (const open of [false, true]) {
    if (open) {
      await closeDialog("contact_support_modal");
      await page.click(`${reportRow} .sync-support-btn`);
      await c.dialogShown("contact_support_modal");
    }
    assert.equal(await text(page, "#supportSentStatus"), "Already sent to support · Ticket #TKT-1001");
    assert.equal(await text(page, "#supportSendBtnLabel"), "Already Sent");
    assert.equal(await page.isDisabled("#supportSendBtn"), true);
  }
  await closeDialog("contact_support_modal");

  // Removed from the queue: no journal record is left; the bill itself stays
  // in the store and the report offers it again as unsynced.
  await page.click(`${reportRow} .sync-remove-btn`);
  await c.expectToast("Removed from sync queue");
  const detail = await c.app("GetSyncStatusDetail", invNo);
  assert.deepEqual([detail.success, detail.message], [false, "no sync record found for this invoice"]);
  await until("the report read again", async () => (await cells(`${reportRow} .sync-status`)).join() === "Unsynced");
  assert.deepEqual((await cells(`${reportRow} td`)).slice(2, 7), ["Not attempted yet", "₹40.00", "—", "Unsynced", "—"]);
  assert.equal((await c.invoices(1)).length, 1);
  await closeDialog("sync_report_modal");
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.deepEqual(c.problems, []);
});

test("the report filters by status, searches invoice and table in any case, and pages by ten", async () => {
  const page = c.page;
  const statuses = ["ready", "awaiting_payment", "failed", "needs_support", "synced"];
  const rows = Array.from({ length: 23 }, (_, i) => ({
    inv_no: `INV${String(i + 1).padStart(5, "0")}`,
    inv_id: i + 1,
    online_inv_id: 0,
    tab_label: `T${i + 1}`,
    amount: 10 * (i + 1),
    trigger_source: ["", "", "generate", "reconnect_batch", "weird_source"][i % 5],
    attempt_count: i % 5 >= 2 ? 2 : 0,
    status: statuses[i % 5],
    last_error: i % 5 >= 2 && i % 5 < 4 ? "rejected" : "",
    last_attempted_at: "",
    support_ticket_no: "",
  }));
  await answerIn(page, "GetSyncReport", { success: true, data: { rows, max_attempts: 3 } });
  await page.evaluate(() => $("#syncReportSearch").val("t5"));
  await entry(page, "openSyncReportModal");
  await c.dialogShown("sync_report_modal");
  // Opening starts from all rows, the first page and no search.
  assert.equal(await page.inputValue("#syncReportSearch"), "");
  assert.deepEqual(await cells("#sync_report_modal .sync-count-num"), ["5", "5", "5", "4", "4"]);

  const pager = async () => [
    await text(page, "#syncReportPagerInfo"),
    await page.isDisabled("#syncReportPrevPage"),
    await page.isDisabled("#syncReportNextPage"),
    (await cells("#syncReportRows tr td:first-child")).join(" "),
  ];
  assert.deepEqual(await pager(), ["Showing 1–10 of 23", true, false, rows.slice(0, 10).map((r) => r.inv_no).join(" ")]);
  await page.click("#syncReportNextPage");
  await page.click("#syncReportNextPage");
  assert.deepEqual(await pager(), ["Showing 21–23 of 23", false, true, "INV00021 INV00022 INV00023"]);
  await expectAccessible(page, "the sync report's last page");

  // One row of each status: trigger, attempts, reason and actions.
  await page.click("#syncReportPrevPage");
  await page.click("#syncReportPrevPage");
  const drawn = await page.$$eval("#syncReportRows tr", (l) =>
    l.slice(0, 5).map((tr) => [...[...tr.cells].slice(2, 7).map((td) => td.textContent), [...tr.querySelectorAll(".sync-row-action")].map((b) => b.title).join("/"), tr.className]),
  );
  assert.deepEqual(drawn, [
    ["Not attempted yet", "₹10.00", "—", "Unsynced", "—", "View invoice", ""],
    ["Not attempted yet", "₹20.00", "—", "Awaiting payment", "Table not left yet", "View invoice", "row-awaiting"],
    ["Generated", "₹30.00", "2 of 3", "Failed", "rejected", "View invoice/Retry sync/Remove from queue", ""],
    ["Bulk sync", "₹40.00", "2 of 3", "Needs support", "rejected", "View invoice/Retry sync/Contact support/Remove from queue", "row-escalate"],
    ["weird_source", "₹50.00", "2 of 3", "Synced", "—", "View invoice/Remove from queue", ""],
  ]);

  // Typing in the search returns to the first page.
  await page.click("#syncReportNextPage");
  await page.fill("#syncReportSearch", "t");
  assert.deepEqual((await pager()).slice(0, 2), ["Showing 1–10 of 23", true]);

  // Tabs, search and an empty result.
  for (const [tab, search, shown] of [
    ["needs_support", "", ["Showing 1–4 of 4", true, true, "INV00004 INV00009 INV00014 INV00019"]],
    ["all", "t5", ["Showing 1–1 of 1", true, true, "INV00005"]],
    ["all", "T2", ["Showing 1–5 of 5", true, true, "INV00002 INV00020 INV00021 INV00022 INV00023"]],
    ["failed", "inv0001", ["Showing 1–2 of 2", true, true, "INV00013 INV00018"]],
    ["synced", "zzz", ["Nothing to show", true, true, ""]],
  ]) {
    await page.click(`#syncReportTabs [data-filter=${tab}]`);
    await page.fill("#syncReportSearch", search);
    assert.deepEqual(await pager(), shown, `${tab} ${search}`);
    assert.equal(await page.isVisible("#syncReportEmpty"), shown[0] === "Nothing to show", `${tab} ${search}`);
    assert.equal(await page.$eval("#syncReportTabs .active", (b) => b.dataset.filter), tab);
  }
  await closeDialog("sync_report_modal");
  await answerIn(page, "GetSyncReport", undefined);
  assert.deepEqual(c.problems, []);
});

test("Yes in Internet is Available returns online once the upload answered, also when the back office refused a bill", async () => {
  const page = c.page;
  refuseUploads();
  await c.goOffline();
  // Offline, a bill goes nowhere: it waits for the upload.
  await c.saveKot(3, [12]);
  await c.openRunningTable(3);
  await page.click("label[for=rcpt_channel_id1]");
  await c.billPaidOnCash(3, 25, 1);
  await until("the badge", async () => (await badge()) === "2");

  await page.click(".nav-wifi");
  await c.dialogShown("internet_available_alert");
  const uploads = ctx.office.requestsTo("/api/v2/gen_inv").length;
  await page.click("#internet_available_alert .sync-offline-invoices-btn");
  await page.waitForSelector(".nav-wifi.wifi_on");
  assert.equal(await page.evaluate(() => qdPageState.session.appModeStatus), 0);
  await c.dialogHidden("internet_available_alert");
  assert.ok(ctx.office.requestsTo("/api/v2/gen_inv").length > uploads);
  // Both bills stay in the store and on the badge.
  assert.equal((await c.invoices(1)).length, 2);
  assert.equal(await badge(), "2");
  assert.equal(await page.isVisible("#invoice-sync-btn .sync-icon.spinning"), false);
  assert.deepEqual(c.problems, []);
});
