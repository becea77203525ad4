// The page shell as the screens use it: the back-office calls and their
// bearer header, toasts as text, the page events, the stored ids and the
// router's guard for a signed-in page.
import assert from "node:assert/strict";
import { test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { usePageHost } from "./program.mjs";

const ctx = usePageHost();

async function loginPage() {
  const page = await ctx.browser.newPage();
  await page.goto(ctx.program.url);
  await page.waitForSelector("#loginForm");
  return page;
}

const shell = (page, fn, arg) => page.evaluate(fn, arg);

test("back-office calls go only online, with the bearer header only to the API address", async () => {
  const page = await loginPage();
  await shell(page, (base) => {
    window.ApiBasePath = base + "/api/v2/";
    window.ApiToken = "tok-page";
  }, ctx.office.base);

  // Not online (the pages' initial mode 1): no request at all.
  const offline = await shell(page, () =>
    import("/assets/js/shared.js").then((m) => m.cloudPost("get_dsbd_right_pan_data").then(() => "sent", (e) => e.message)),
  );
  assert.equal(offline, "the back office is reached only online");
  assert.equal(ctx.office.requestsTo("/api/v2/get_dsbd_right_pan_data").length, 0);

  // Online: a form POST to the API address with the bearer header.
  const answer = await shell(page, async (base) => {
    const m = await import("/assets/js/shared.js");
    window.ApiBasePath = base + "/api/v2/";
    window.ApiToken = "tok-page";
    window.config.appModeStatus = 0;
    m.installBearerHeader(); // as a signed-in route's start does
    const r = await m.cloudPost("get_dsbd_right_pan_data", { kot: [{ id: 1 }], note: "a&b" });
    return { ok: m.cloudSucceeded(r), noi: r.data.stats.noi };
  }, ctx.office.base);
  assert.deepEqual(answer, { ok: true, noi: 4 });
  const [sent] = ctx.office.requestsTo("/api/v2/get_dsbd_right_pan_data").filter((q) => q.method === "POST");
  assert.equal(sent.headers.authorization, "Bearer tok-page");
  assert.match(sent.headers["content-type"], /application\/x-www-form-urlencoded/);
  assert.deepEqual(Object.fromEntries(new URLSearchParams(sent.body)), { kot: '[{"id":1}]', note: "a&b" });

  // Any other address gets no bearer header.
  await shell(page, (base) => new Promise((done) => $.ajax({ url: base + "/elsewhere", method: "POST" }).always(() => done(null))), ctx.office.base);
  const [other] = ctx.office.requestsTo("/elsewhere").filter((q) => q.method === "POST");
  assert.equal(other.headers.authorization, undefined);
  await page.close();
});

test("toasts show outside texts as text", async () => {
  const page = await loginPage();
  await shell(page, () => {
    window.__ran = false;
    Toast.fire({ icon: "error", title: '<img src=x onerror="window.__ran=true">Table <b>T1</b>' });
  });
  await page.waitForSelector(".swal2-toast .swal2-title");
  assert.equal(await page.textContent(".swal2-toast .swal2-title"), '<img src=x onerror="window.__ran=true">Table <b>T1</b>');
  assert.equal(await page.$(".swal2-toast .swal2-title img"), null);
  await expectAccessible(page, "an error toast over the login view");
  assert.equal(await shell(page, () => window.__ran), false);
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
      const m = await import("/assets/js/shared.js");
      const tenMinutesAgoInIndia = new Date(Date.now() - 10 * 60000 + 330 * 60000).toISOString().slice(0, 19).replace("T", " ");
      return [m.calculateTimeMinute(tenMinutesAgoInIndia), m.calculateTimeSinceMH(tenMinutesAgoInIndia), m.mnt_diff(tenMinutesAgoInIndia, Date.now())];
    });
    assert.deepEqual(ages, ["10", "10m", 10], timezoneId);
    await page.close();
  }
});

test("the shell's values and events", async () => {
  const page = await loginPage();
  const ids = await shell(page, () =>
    import("/assets/js/shared.js").then((m) => [m.parseIdList("12,15"), m.parseIdList(""), m.parseIdList(null), m.parseIdList("7, x,9")]),
  );
  assert.deepEqual(ids, [[12, 15], [], [], [7, 9]]);

  const combos = await shell(page, () =>
    import("/assets/js/shared.js").then((m) =>
      [
        { key: "s", ctrlKey: true },
        { key: "P", altKey: true, shiftKey: true },
        { key: "F2" },
        { key: "Enter", metaKey: true, ctrlKey: true },
      ].map((e) => m.keyCombination(e)),
    ),
  );
  assert.deepEqual(combos, ["Ctrl+S", "Alt+Shift+P", "F2", "Ctrl+Meta+Enter"]);

  // A serverUpdate calls the screens of its own route only.
  const calls = await shell(page, async () => {
    const m = await import("/assets/js/shell.js");
    const { registerEntries } = await import("/assets/js/screens.js");
    const seen = [];
    registerEntries({ fetchTables: () => seen.push("fetchTables"), fetchPendingKitchenKots: () => seen.push("kitchen") });
    window.pageName = "login";
    m.onServerUpdate({ action: "3" });
    m.onServerUpdate({ action: "55" });
    window.pageName = "dashboard";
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
