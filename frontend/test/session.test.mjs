// The end and the start of a session on the dine-in counter: the logout
// confirmation warns of what is still open, the logout clears the page, and
// a login onto the orders of an earlier session (after a restart of the
// program, and after a logout) asks whether to restore or discard them.
// What the cashier sees, and what the store then holds.
import assert from "node:assert/strict";
import { test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { cashierAt } from "./cashier.mjs";
import { startPageHost, until, usePageHost } from "./program.mjs";
import { answerIn, answerQuestion, kitchenNoticesOff, kitchenPrinter, shot, text } from "./walks.mjs";

const ctx = usePageHost({ cups: true });
const c = cashierAt(ctx);
let kitchen;

// The words of the paragraphs under `selector`, as read on screen.
const words = (selector) => c.page.$$eval(`${selector} p, ${selector} h5`, (l) => l.map((e) => e.innerText).join(" ").replace(/\s+/g, " ").trim());

const emit = (event, payload) => c.page.evaluate(([e, p]) => QorvelBridge.emit({ event: e, payload: p }), [event, payload]);

async function openLogoutConfirm() {
  await c.page.click("#profileMenuBtn");
  await c.page.click("#logoutBtn");
  await c.dialogShown("logoutConfirmModal");
}

// The block the confirmation shows, with the two counts of the running
// block, then Cancel.
async function logoutWarning() {
  await openLogoutConfirm();
  const blocks = await c.page.$$eval("#logoutConfirmModal .lo-msg", (l) => l.filter((b) => b.offsetParent !== null).map((b) => b.classList[1]));
  const counts = [await text(c.page, "#logoutConfirmModal .runing_tables"), await text(c.page, "#logoutConfirmModal .pen_collection_inv")];
  const message = await words(`#logoutConfirmModal .${blocks[0]}`);
  await expectAccessible(c.page, `Logout Confirmation, ${blocks[0]}`);
  assert.equal(await c.page.isVisible("#logoutConfirmModal .logout-confirm-btn"), true);
  await c.page.click("#logoutConfirmModal [data-dismiss=modal].btn");
  await c.dialogHidden("logoutConfirmModal");
  return { blocks, counts, message };
}

async function logOut() {
  await openLogoutConfirm();
  await c.page.click("#logoutConfirmModal .logout-confirm-btn");
  await c.page.waitForSelector("#loginForm");
}

// Logs in on the login view that shows and waits for the question about
// the earlier session's orders.
async function logInOntoEarlierOrders() {
  await c.page.waitForSelector("#loginForm");
  await c.page.fill("#username", ctx.office.restaurant.user);
  await c.page.fill("#password", ctx.office.restaurant.password);
  await c.page.click("#loginForm button[type=submit]");
  await c.dialogShown("pendingInvoicesAlertModal");
  assert.equal(await c.page.evaluate(() => location.hash), "#login");
  return [await text(c.page, "#pendingInvoicesAlertModal .pen-order-num"), await text(c.page, "#pendingInvoicesAlertModal .pen-inv-num")];
}

const acceptUploads = () =>
  ctx.office.route("POST /api/v2/gen_inv", (req) => {
    const no = (JSON.parse(req.body).inv.match(/INV\d+/) || [""])[0];
    return [200, { status: 1, message: "ok", data: [{ inv_no: no, inv_id: 9001, sync: true }] }];
  });

test("the logout confirmation warns of running tables, then of bills awaiting upload, then of working offline", async () => {
  const page = await c.signIn();
  await kitchenNoticesOff(page);
  kitchen = await kitchenPrinter(page, ctx.cups);
  const normal = await logoutWarning();
  assert.deepEqual(normal.blocks, ["normal-lo-msg"]);
  assert.equal(normal.message, "Are you sure you want to logout?");

  // The page's mode is the backend's last push: offline, nothing pending.
  await emit("netStatus", { app_mode: 2 });
  assert.deepEqual((await logoutWarning()).blocks, ["offline-lo-msg"]);
  await emit("netStatus", { app_mode: 0 });

  await c.saveKot(1, [11]);
  await kitchen.waitForJobs(1);
  const running = await logoutWarning();
  assert.deepEqual([running.blocks, running.counts], [["running-lo-msg"], ["1", "0"]]);
  assert.equal(running.message, "Oops! There are some running Invoices and pending Collection. Please Complete and sync them Before logging out.");
  await openLogoutConfirm();
  await shot(page, "logout-confirmation");
  await page.click("#logoutConfirmModal .close");
  await c.dialogHidden("logoutConfirmModal");

  // Billed and paid, the upload refused (the stand-in takes none): the bill
  // waits for upload.
  await c.openRunningTable(1);
  await page.click("label[for=rcpt_channel_id1]");
  await c.billPaidOnCash(1, 40, 1);
  const sync = await logoutWarning();
  assert.deepEqual(sync.blocks, ["sync-lo-msg"]);
  assert.equal(sync.message, "You have invoices that need to be synced. Please sync them before logging out.");

  // A refused count and a call that fails open nothing.
  for (const [reply, shown] of [
    [{ success: false, error: {}, message: "store busy" }, "toast:Logout Failed: store busy"],
    [{ reject: "bridge down" }, "alert:Network or internal error: bridge down"],
  ]) {
    await answerIn(page, "CheckLogout", reply);
    await page.click("#profileMenuBtn");
    await page.click("#logoutBtn");
    if (shown.startsWith("toast:")) await c.expectToast(shown.slice(6));
    else {
      await page.waitForSelector(".swal2-popup:not(.swal2-toast) .swal2-html-container", { state: "visible" });
      assert.equal(await text(page, ".swal2-html-container"), shown.slice(6));
      await expectAccessible(page, "the alert of a call that failed outright");
      await page.evaluate(() => Swal.close());
    }
    assert.equal(await page.isVisible("#logoutConfirmModal"), false);
  }
  await answerIn(page, "CheckLogout", undefined);
  assert.deepEqual(c.problems, []);
});

test("logout from the confirmation clears the page storage and opens the login view", async () => {
  // A running table as well: every block offers the logout.
  await c.saveKot(2, [12]);
  await kitchen.waitForJobs(2);
  await logOut();
  assert.equal(await c.page.evaluate(() => location.hash), "#login");
  assert.deepEqual(await c.page.evaluate(() => [localStorage.length, sessionStorage.length]), [0, 0]);
  assert.ok(ctx.office.requestsTo("/api/v2/logout_pos").length > 0);
  assert.deepEqual(c.problems, []);
});

test("after a restart, the login asks about the earlier session's orders; Restore uploads the bills", async () => {
  ctx.program.child.kill("SIGTERM");
  assert.equal(await ctx.program.exited, 0);
  ctx.program = await startPageHost(ctx.dir, ctx.cups.env);
  acceptUploads();
  await c.page.goto(ctx.program.url);
  assert.deepEqual(await logInOntoEarlierOrders(), ["1", "0"]);
  assert.equal(
    await words("#pendingInvoicesAlertModal"),
    "Last Synced Miss Your device wasn’t last synced. You have some Pending orders and Pending Invoices, you want to restore or delete them?",
  );
  // The question stays until it is answered.
  await c.page.keyboard.press("Escape");
  await c.page.mouse.click(5, 5);
  assert.equal(await c.page.isVisible("#pendingInvoicesAlertModal"), true);
  await shot(c.page, "last-synced-miss");
  await expectAccessible(c.page, "Last Synced Miss");

  await c.page.click("#restore-last-sync");
  await c.expectToast("Some invoices need attention: SuccessFully synced invoices — check Pending Sync Report.");
  await c.dialogHidden("pendingInvoicesAlertModal");
  await c.page.waitForFunction(() => location.hash === "#dashboard");
  await c.page.waitForSelector("#pendingTableBtn-2");
  // The bill went up and left the store; the running table stays.
  assert.ok(ctx.office.requestsTo("/api/v2/gen_inv").length > 0);
  assert.deepEqual(await c.invoices(1), []);
  assert.equal(await c.tableStatus(2), 2);
  assert.deepEqual(c.problems, []);
});

test("Decline asks first, saying what it discards; a refused Decline keeps the question; Decline discards the orders", async () => {
  await logOut();
  assert.deepEqual(await logInOntoEarlierOrders(), ["1", "0"]);
  // Cancelled (by its button, then by the keyboard): nothing is discarded
  // and the question stays.
  for (const answer of ["cancel", "Escape"]) {
    await c.page.click("#decline-last-sync");
    if (answer === "cancel") {
      await expectAccessible(c.page, "the question before Decline");
      // Its buttons wear the theme: Discard the counter's red, as every
      // primary button of the page; Cancel a quiet grey.
      await c.page.waitForSelector(".swal2-popup:not(.swal2-toast) .swal2-confirm", { state: "visible" });
      await c.page.mouse.move(0, 0); // off the buttons: their colours at rest
      const colours = await c.page.evaluate(() => {
        const bg = (e) => getComputedStyle(e).backgroundColor;
        const primary = document.createElement("button");
        primary.className = "btn btn-primary";
        document.body.append(primary);
        const theme = bg(primary);
        primary.remove();
        return { theme, discard: bg(document.querySelector(".swal2-popup .swal2-confirm")), cancel: bg(document.querySelector(".swal2-popup .swal2-cancel")) };
      });
      assert.equal(colours.discard, colours.theme);
      assert.equal(colours.cancel, "rgb(108, 117, 125)");
    }
    assert.deepEqual(await answerQuestion(c.page, answer), {
      title: "Discard the earlier orders?",
      text: "Decline discards 1 running order left on this counter. This cannot be undone.",
    });
    assert.equal(await c.page.isVisible("#pendingInvoicesAlertModal"), true);
    assert.equal(await c.tableStatus(2), 2);
  }
  for (const [reply, shown] of [
    [{ success: false, error: {}, message: "store busy" }, "toast:Last Sync Decline Failed: store busy"],
    [{ reject: "bridge down" }, "alert:Network or internal error: bridge down"],
  ]) {
    await answerIn(c.page, "LastSyncDecline", reply);
    await c.page.click("#decline-last-sync");
    await answerQuestion(c.page, "confirm");
    if (shown.startsWith("toast:")) await c.expectToast(shown.slice(6));
    else {
      await c.page.waitForSelector(".swal2-popup:not(.swal2-toast) .swal2-html-container", { state: "visible" });
      assert.equal(await text(c.page, ".swal2-html-container"), shown.slice(6));
      await c.page.evaluate(() => Swal.close());
    }
    assert.equal(await c.page.isVisible("#pendingInvoicesAlertModal"), true);
    assert.equal(await c.page.evaluate(() => location.hash), "#login");
  }
  await answerIn(c.page, "LastSyncDecline", undefined);
  assert.equal(await c.tableStatus(2), 2);

  await c.page.click("#decline-last-sync");
  await answerQuestion(c.page, "confirm");
  await c.dialogHidden("pendingInvoicesAlertModal");
  await c.page.waitForFunction(() => location.hash === "#dashboard");
  await c.page.waitForSelector("#pendingTableBtn-2");
  await until("the running table freed", async () => (await c.tableStatus(2)) === 1);
  assert.deepEqual(await c.invoices(), []);
  assert.deepEqual(c.problems, []);
});
