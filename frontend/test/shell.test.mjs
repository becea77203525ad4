// The page shell as the screens use it: the back-office calls and their
// bearer header, toasts as text and where they show, the keyboard after
// stacked dialogs, the failure policies of the program's calls, India's
// dates and times, the page events, the stored ids, the page state's closed
// records and the router's guard for a signed-in page.
import assert from "node:assert/strict";
import { test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { cashierAt } from "./cashier.mjs";
import { usePageHost } from "./program.mjs";
import { entry } from "./walks.mjs";

const ctx = usePageHost();
const c = cashierAt(ctx);

async function loginPage() {
  const page = await ctx.browser.newPage();
  await page.goto(ctx.program.url);
  await page.waitForSelector("#loginForm");
  return page;
}

const shell = (page, fn, arg) => page.evaluate(fn, arg);

test("back-office calls go only online, with the bearer header only to the API address", async () => {
  const page = await loginPage();
  // The session's token is the restaurant's, which the back office tells.
  const session = [ctx.office.base, ctx.office.restaurant.token];
  await shell(page, ([base, token]) => {
    qdPageState.session.ApiBasePath = base + "/api/v2/";
    qdPageState.session.ApiToken = token;
  }, session);

  // Not online (the pages' initial mode 1): no request at all.
  const offline = await shell(page, () =>
    import("/assets/js/cloud.js").then((m) => m.cloudPost("get_dsbd_right_pan_data").then(() => "sent", (e) => e.message)),
  );
  assert.equal(offline, "the back office is reached only online");
  assert.equal(ctx.office.requestsTo("/api/v2/get_dsbd_right_pan_data").length, 0);

  // Online: a form POST to the API address with the bearer header.
  const answer = await shell(page, async ([base, token]) => {
    const m = await import("/assets/js/cloud.js");
    qdPageState.session.ApiBasePath = base + "/api/v2/";
    qdPageState.session.ApiToken = token;
    qdPageState.session.appModeStatus = 0;
    m.installBearerHeader(); // as a signed-in route's start does
    const r = await m.cloudPost("get_dsbd_right_pan_data", { kot: [{ id: 1 }], note: "a&b" });
    return { ok: m.cloudSucceeded(r), noi: r.data.stats.noi };
  }, session);
  assert.deepEqual(answer, { ok: true, noi: 4 });
  const [sent] = ctx.office.requestsTo("/api/v2/get_dsbd_right_pan_data").filter((q) => q.method === "POST");
  assert.equal(sent.bearer, "restaurant");
  assert.match(sent.headers["content-type"], /application\/x-www-form-urlencoded/);
  assert.deepEqual(Object.fromEntries(new URLSearchParams(sent.body)), { kot: '[{"id":1}]', note: "a&b" });

  // Any other address gets no bearer header.
  await shell(page, (base) => new Promise((done) => $.ajax({ url: base + "/elsewhere", method: "POST" }).always(() => done(null))), ctx.office.base);
  const [other] = ctx.office.requestsTo("/elsewhere").filter((q) => q.method === "POST");
  assert.equal(other.bearer, null);
  await page.close();
});

// The toast stays for the audit (no timer): on a loaded machine its 3 s ran
// out while the engines read it, and a closing toast has no colours to judge.
test("toasts show outside texts as text", async () => {
  const page = await loginPage();
  await shell(page, async () => {
    window.__ran = false;
    (await import("/assets/js/dialogs.js")).Toast.fire({ icon: "error", title: '<img src=x onerror="window.__ran=true">Table <b>T1</b>', timer: 0 });
  });
  await page.waitForSelector(".swal2-toast .swal2-title");
  assert.equal(await page.textContent(".swal2-toast .swal2-title"), '<img src=x onerror="window.__ran=true">Table <b>T1</b>');
  assert.equal(await page.$(".swal2-toast .swal2-title img"), null);
  await expectAccessible(page, "an error toast over the login view");
  assert.equal(await shell(page, () => window.__ran), false);
  await page.close();
});

// A call of the program that gets no answer (the bridge refused it, the
// program did not reply in time): what each call site's policy shows.
test("a call that gets no answer meets its call site's failure policy", async () => {
  const page = await loginPage();
  const logged = [];
  page.on("console", (m) => m.type() === "log" && logged.push(m.text()));
  const outcomes = await shell(page, async () => {
    const { callApp } = await import("/assets/js/app_methods.js");
    const down = () => Promise.reject(new Error("bridge down"));
    // What shows, then closed and gone (within a deadline) before the next.
    const shown = async () => {
      const toast = document.querySelector(".swal2-toast .swal2-title");
      const alert = document.querySelector(".swal2-popup:not(.swal2-toast) .swal2-html-container");
      const what = toast ? "toast:" + toast.textContent : alert ? "alert:" + alert.textContent : "nothing";
      Swal.close();
      for (const end = Date.now() + 5000; document.querySelector(".swal2-container") && Date.now() < end; ) await new Promise((r) => setTimeout(r, 20));
      return what;
    };
    const policies = {
      silent: { silent: true },
      log: { log: "Print failed:" },
      text: { toast: "Server Error! refresh after try" },
      error: { toast: true },
      made: { toast: (m) => "Failed to update delivery status: " + m },
      alert: { alert: true },
      alertText: { alert: "Error updating app mode. Please try again." },
      also: { log: "Error UpdateInvoice: ", onFail: (e) => (document.title = "re-enabled after " + e.message) },
    };
    const out = {};
    for (const [name, policy] of Object.entries(policies)) out[name] = [await callApp(down, [], policy), await shown()];
    out.also.push(document.title);
    out.answered = [await callApp(async (a, b) => ({ success: true, sum: a + b }), [2, 3], { silent: true }), await shown()];
    out.noPolicy = await callApp(down, [], {}).then(
      () => "called",
      (e) => e.message,
    );
    return out;
  });
  assert.deepEqual(outcomes, {
    silent: [undefined, "nothing"],
    log: [undefined, "nothing"],
    text: [undefined, "toast:Server Error! refresh after try"],
    error: [undefined, "toast:bridge down"],
    made: [undefined, "toast:Failed to update delivery status: bridge down"],
    alert: [undefined, "alert:Network or internal error: bridge down"],
    alertText: [undefined, "alert:Error updating app mode. Please try again."],
    also: [undefined, "nothing", "re-enabled after bridge down"],
    answered: [{ success: true, sum: 5 }, "nothing"],
    noPolicy: "callApp: a call needs its failure policy",
  });
  assert.deepEqual(logged.filter((l) => l.endsWith("bridge down")), ["Print failed: bridge down", "Error UpdateInvoice:  bridge down"]);
  await page.close();
});

// The store's order times are India Standard Time wall clock: a KOT saved
// ten minutes ago reads ten minutes old on a computer set to any zone.
test("order times age alike in every zone", async () => {
  for (const timezoneId of ["UTC", "Asia/Kolkata", "America/New_York"]) {
    const page = await ctx.browser.newPage({ timezoneId });
    await page.goto(ctx.program.url);
    await page.waitForSelector("#loginForm");
    const ages = await shell(page, async () => {
      const m = await import("/assets/js/formats.js");
      const tenMinutesAgoInIndia = new Date(Date.now() - 10 * 60000 + 330 * 60000).toISOString().slice(0, 19).replace("T", " ");
      return [m.calculateTimeMinute(tenMinutesAgoInIndia), m.calculateTimeSinceMH(tenMinutesAgoInIndia), m.mnt_diff(tenMinutesAgoInIndia, Date.now())];
    });
    assert.deepEqual(ages, ["10", "10m", 10], timezoneId);
    await page.close();
  }
});

// The restaurant keeps India time: its dates and times read the same on a
// computer set to any zone, in one date form, day-month-year.
test("dates and times show India's clock in every zone", async () => {
  const instant = "2025-03-07T20:00:00Z"; // 8 March, 01:30 in India
  for (const timezoneId of ["UTC", "Asia/Kolkata", "America/New_York"]) {
    const page = await ctx.browser.newPage({ timezoneId });
    await page.clock.setFixedTime(new Date(instant));
    await page.goto(ctx.program.url);
    await page.waitForSelector("#loginForm");
    const shown = await shell(page, async (at) => {
      const m = await import("/assets/js/formats.js");
      const now = new Date(at);
      return [
        m.getCurrentDateYYYYMMDD(),
        m.date_formate_invoice(now),
        m.get_current_time(now),
        m.get_time(now),
        // The store's and the back office's texts: India's wall clock, and a bare business date.
        m.date_formate_invoice("2025-03-07 18:05:09"),
        m.get_current_time("2025-03-07 18:05:09"),
        m.get_time("2025-03-07T09:05"),
        m.date_formate_invoice("2024-05-10"),
        m.date_formate_invoice("2024-05-10", "/"),
      ];
    }, instant);
    assert.deepEqual(
      shown,
      ["2025-03-08", "08-03-2025", "01:30:00 AM", "01:30 AM", "07-03-2025", "06:05:09 PM", "09:05 AM", "10-05-2024", "10/05/2024"],
      timezoneId,
    );
    await page.close();
  }
});

test("the shell's values and events", async () => {
  const page = await loginPage();
  const ids = await shell(page, () =>
    import("/assets/js/formats.js").then((m) => [m.parseIdList("12,15"), m.parseIdList(""), m.parseIdList(null), m.parseIdList("7, x,9")]),
  );
  assert.deepEqual(ids, [[12, 15], [], [], [7, 9]]);

  const combos = await shell(page, () =>
    import("/assets/js/screen_stack.js").then((m) =>
      [
        { key: "s", ctrlKey: true },
        { key: "P", altKey: true, shiftKey: true },
        { key: "F2" },
        { key: "Enter", metaKey: true, ctrlKey: true },
      ].map((e) => m.keyCombination(e)),
    ),
  );
  assert.deepEqual(combos, ["Ctrl+S", "Alt+Shift+P", "F2", "Ctrl+Meta+Enter"]);

  // A misspelt name of the page state fails where it is read or set.
  const misspelt = await shell(page, () =>
    [() => qdPageState.orderScreen.currentTabelId, () => (qdPageState.session.apiToken = "t")].map((f) => {
      try {
        return ["passed", f()];
      } catch (e) {
        return e.message;
      }
    }),
  );
  assert.deepEqual(misspelt, ["No page state field: orderScreen.currentTabelId", "No page state field: session.apiToken"]);

  // A serverUpdate calls the screens of its own route only.
  const calls = await shell(page, async () => {
    const m = await import("/assets/js/shell.js");
    const { registerEntries } = await import("/assets/js/screens.js");
    const seen = [];
    registerEntries({ fetchTables: () => seen.push("fetchTables"), fetchPendingKitchenKots: () => seen.push("kitchen") });
    qdPageState.shell.pageName = "login";
    m.onServerUpdate({ action: "3" });
    m.onServerUpdate({ action: "55" });
    qdPageState.shell.pageName = "dashboard";
    m.onServerUpdate({ action: "3" });
    m.onServerUpdate({ action: "55" });
    localStorage.setItem("resto_type", "2"); // a quick-service page has no kitchen panel
    m.onServerUpdate({ action: "55" });
    localStorage.removeItem("resto_type");
    m.onServerUpdate({});
    return seen;
  });
  assert.deepEqual(calls, ["fetchTables", "kitchen"]);

  // appShutdown: storage cleared, back to the login route.
  await shell(page, () => {
    localStorage.setItem("authToken", "true");
    sessionStorage.setItem("ApiToken", "t");
    location.hash = "#dashboard";
  });
  await page.waitForSelector("#app-layout:not(.d-none)");
  await shell(page, () => QorvelBridge.emit({ event: "appShutdown", payload: "Application is shutting down" }));
  await page.waitForFunction(() => location.hash === "#login");
  await page.waitForSelector("#loginForm");
  assert.deepEqual(await shell(page, () => [localStorage.length, sessionStorage.length]), [0, 0]);
  await page.close();
});

// A toast while the cashier works: it leaves the header's icons in sight,
// and shows above dialogs stacked one over another (Print Management over
// the invoice's details). Once the upper dialog, or the please-wait dialog,
// closes, Escape closes the one left. (The last test: it signs in.)
test("toasts clear of the header and above stacked dialogs; Escape after a nested dialog", async () => {
  const page = await c.signIn();
  const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
  async function toast(title) {
    await shell(page, async (t) => {
      (await import("/assets/js/dialogs.js")).Toast.fire({ icon: "info", title: t });
    }, title);
    await page.waitForSelector(".swal2-toast .swal2-title", { state: "visible" });
    return page.locator(".swal2-toast").boundingBox();
  }
  const box = await toast("Saved");
  for (const icon of ["#cust-odr-mdl", ".nav-wifi", "#invoice-sync-btn", "#profileMenuBtn", ".onoff-scrn .card-header"]) {
    assert.equal(overlap(box, await page.locator(icon).boundingBox()), false, icon);
  }
  await shell(page, () => Swal.close());

  await shell(page, () => $("#invoiceDetailsModal").modal("show"));
  await c.dialogShown("invoiceDetailsModal");
  await entry(page, "openPrinterSettingModel");
  await c.dialogShown("printer_box_dialog");
  const over = await toast("Printer list refreshed");
  // Clear of the close buttons of the dialogs under it.
  const closes = await page.locator(".modal.show .modal-header .close:visible, .modal.show .modal-header [data-dismiss=modal]:visible").all();
  assert.ok(closes.length > 0, "the dialogs have close buttons");
  for (const close of closes) {
    assert.equal(overlap(over, await close.boundingBox()), false, `a close button ${JSON.stringify(await close.boundingBox())} under the toast ${JSON.stringify(over)}`);
  }
  // The toast itself is what is drawn at its middle, and nothing around it is blurred.
  const drawn = await shell(page, () => {
    const t = document.querySelector(".swal2-toast");
    const b = t.getBoundingClientRect();
    const blurred = [];
    for (let e = t; e; e = e.parentElement) if (getComputedStyle(e).filter !== "none") blurred.push(e.id || e.className);
    return { onTop: t.contains(document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2)), blurred };
  });
  assert.deepEqual(drawn, { onTop: true, blurred: [] });
  await shell(page, () => Swal.close());

  await page.click("#printer_box_dialog .modal-footer [data-dismiss=modal]");
  await c.dialogHidden("printer_box_dialog");
  await page.keyboard.press("Escape");
  await c.dialogHidden("invoiceDetailsModal");

  // The please-wait dialog over it, then gone, as a call from it shows it.
  await shell(page, async () => (await import("/assets/js/dialogs.js")).showDialog("#invoiceDetailsModal"));
  await c.dialogShown("invoiceDetailsModal");
  await shell(page, async () => (await import("/assets/js/dialogs.js")).showLoading());
  await page.waitForSelector("#pleaseWaitDialog.show");
  await shell(page, async () => (await import("/assets/js/dialogs.js")).hideLoading());
  await page.waitForSelector("#pleaseWaitDialog", { state: "hidden" });
  // A please-wait shown again at once after a hide stays up: the hide's
  // second try, half a second later, belongs to the turn before.
  const fate = await shell(page, async () => {
    const { showLoading, hideLoading } = await import("/assets/js/dialogs.js");
    showLoading();
    hideLoading();
    showLoading();
    return new Promise((resolve) => {
      $("#pleaseWaitDialog").one("hidden.bs.modal", () => resolve("hidden"));
      setTimeout(() => resolve("still shown"), 1500);
    });
  });
  assert.equal(fate, "still shown");
  await page.waitForSelector("#pleaseWaitDialog.show");
  await shell(page, async () => (await import("/assets/js/dialogs.js")).hideLoading());
  await page.waitForSelector("#pleaseWaitDialog", { state: "hidden" });
  await page.keyboard.press("Escape");
  await c.dialogHidden("invoiceDetailsModal");
  assert.deepEqual(c.problems, []);
  await page.close();
});
