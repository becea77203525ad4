// What a cashier sees at the login view and what the page keeps afterwards,
// against the page host and a stand-in back office.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { screenshotDir, until, usePageHost } from "./program.mjs";

const ctx = usePageHost();

async function openPage() {
  const page = await ctx.browser.newPage({ viewport: { width: 1280, height: 800 } });
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  page.dialogs = [];
  page.on("dialog", (d) => d.dismiss());
  return { page, problems };
}

const storage = (page) =>
  page.evaluate(() => ({ local: { ...localStorage }, session: { ...sessionStorage } }));

async function errorLine(page) {
  await page.waitForSelector("#login-error-message:not(.d-none)");
  return page.textContent("#login-error-message");
}

async function submit(page, user, password) {
  await page.fill("#username", user);
  await page.fill("#password", password);
  await page.click("#loginForm button[type=submit]");
}

test("a signed-out page lands on the login view whatever route it asks for", async () => {
  const { page, problems } = await openPage();
  await page.goto(ctx.program.url.replace("#login", "#dashboard"));
  await page.waitForSelector("#loginForm");
  assert.equal(await page.evaluate(() => location.hash), "#login");
  assert.equal(await page.isVisible("#app-layout"), false);
  assert.equal(await page.getAttribute("#username", "placeholder"), "User Name");
  assert.equal(await page.getAttribute("#password", "placeholder"), "Password");
  assert.match(await page.textContent("#login-page-container"), /Please Enter Your Credentials to Login/);
  assert.equal(await page.isVisible("#login-error-message"), false);
  fs.mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, "login.png") });
  await expectAccessible(page, "the login view");
  assert.deepEqual(problems, []);
  await page.close();
});

test("the cashier logs in: empty fields, a wrong password, then success", async () => {
  const { page, problems } = await openPage();
  await page.goto(ctx.program.url);
  await page.waitForSelector("#loginForm");

  // Empty fields: nothing is sent.
  for (const [user, password] of [["", ""], [ctx.office.restaurant.user, ""], ["", "secret"]]) {
    await page.evaluate(() => document.getElementById("login-error-message").classList.add("d-none"));
    await submit(page, user, password);
    assert.equal(await errorLine(page), "Please enter both username and password.");
  }
  assert.equal(ctx.office.requestsTo("/api/v2/pos_login").length, 0);

  // A wrong password: the back office's refusal, as text.
  await submit(page, ctx.office.restaurant.user, "wrong");
  assert.equal(await errorLine(page), "Invalid credentials");
  await expectAccessible(page, "the login view with its refusal");
  assert.equal(ctx.office.requestsTo("/api/v2/pos_login").length, 1);
  assert.deepEqual(await storage(page), { local: {}, session: {} });
  assert.equal(await page.evaluate(() => location.hash), "#login");

  // Success: the session values are stored, the token in session storage only.
  await submit(page, ctx.office.restaurant.user, ctx.office.restaurant.password);
  await page.waitForFunction(() => location.hash === "#dashboard", null, { timeout: 60000 });
  await until("the dashboard route", () => page.isVisible("#app-layout"));
  const { local, session } = await storage(page);
  assert.deepEqual(session, { ApiToken: ctx.office.restaurant.token });
  assert.equal(local.ApiToken, undefined);
  assert.equal(local.authToken, "true");
  assert.equal(local.resto_type, "1");
  assert.equal(local.resto_id, "12");
  assert.equal(local.is_day_close, String(ctx.office.day.dayClose));
  assert.equal(local.user_name, ctx.office.restaurant.user);
  assert.equal(local.resto_name, ctx.office.restaurant.name);
  assert.equal(local.ApiBasePath, `${ctx.office.base}/api/v2/`);
  assert.equal(await page.textContent("#resto-name"), ctx.office.restaurant.name);
  assert.equal(await page.textContent(".user_name"), ctx.office.restaurant.user);
  assert.equal(JSON.stringify(local).includes(ctx.office.restaurant.password), false);

  await page.waitForSelector("#table_details");
  await page.screenshot({ path: path.join(screenshotDir, "dashboard.png") });

  // Signed in, the login route sends the cashier back to the dashboard.
  await page.evaluate(() => (location.hash = "#login"));
  await page.waitForFunction(() => location.hash === "#dashboard");
  assert.deepEqual(problems, []);
  await page.close();
});

test("a refusal without an error still says why; a login offline with the internet up says so", async () => {
  const { page } = await openPage();
  await page.goto(ctx.program.url);
  await page.waitForSelector("#loginForm");
  await page.evaluate(() => {
    QorvelBridge.call = async (method) =>
      method === "QorvelLogin" ? { success: false, message: "No offline login for this user" } : {};
  });
  await submit(page, "someone", "pw");
  assert.equal(await errorLine(page), "No offline login for this user");

  // A call that fails outright.
  await page.evaluate(() => {
    QorvelBridge.call = async () => {
      throw new Error("bridge down");
    };
  });
  await submit(page, "someone", "pw");
  assert.equal(await errorLine(page), "An unexpected error occurred. Please try again later.");

  // Logged in offline while the internet is up (the back office did not
  // answer in time): the cashier is told why.
  const why = "The back office did not answer in time: logged in offline with this counter's saved login.";
  await page.evaluate((message) => {
    QorvelBridge.call = async (method) => {
      if (method === "QorvelLogin") return { success: true, message, data: { resto_id: 12, resto_type: 1, pending_invoices: 0, pending_tables: 0 } };
      if (method === "GetAppMode") return { success: true, data: { app_mode: 1 } };
      // The dashboard's start data: without it the page logs out, whose
      // failure toast could replace the one this test reads.
      return { success: true, data: {} };
    };
  }, why);
  await submit(page, "someone", "pw");
  await page.waitForSelector(".swal2-toast .swal2-title", { state: "visible" });
  assert.equal(await page.textContent(".swal2-toast .swal2-title"), why);
  await page.close();
});

test("a login waiting on the back office says what it waits for, how long, and what comes after", async () => {
  const { page, problems } = await openPage();
  await page.goto(ctx.program.url);
  await page.waitForSelector("#loginForm");
  // A back office that has not answered yet: the login is held until the
  // test lets it go.
  await page.evaluate(() => {
    QorvelBridge.call = (method) =>
      method === "QorvelLogin" ? new Promise((resolve) => (window.answerLogin = resolve)) : Promise.resolve({});
  });
  await submit(page, "someone", "pw");
  await page.waitForSelector("#pleaseWaitDialog", { state: "visible" });
  await until("the login held", () => page.evaluate(() => typeof window.answerLogin === "function"));
  const wait = await page.textContent("#pleaseWaitDetail");
  assert.match(wait, /back office/);
  assert.match(wait, /30 seconds/);
  assert.match(wait, /offline with the login saved/);
  assert.equal(await page.isVisible("#pleaseWaitDetail"), true);
  // A screen reader hears it with the dialog.
  assert.equal(await page.getAttribute("#pleaseWaitDialog", "aria-describedby"), "pleaseWaitDetail");
  await expectAccessible(page, "the login waiting on the back office");
  await page.evaluate(() => window.answerLogin({ success: false, message: "No offline login for this user" }));
  assert.equal(await errorLine(page), "No offline login for this user");
  await page.waitForSelector("#pleaseWaitDialog", { state: "hidden" });
  assert.deepEqual(problems, []);
  await page.close();
});

test("a login that fails for another reason than the credentials says why", async () => {
  const { page, problems } = await openPage();
  await page.goto(ctx.program.url);
  await page.waitForSelector("#loginForm");
  const login = ctx.office.routeOf("POST /api/v2/pos_login");
  try {
    // A proxy's page instead of the back office's answer.
    ctx.office.route("POST /api/v2/pos_login", () => [200, "<!DOCTYPE html><html><body>502 Bad Gateway</body></html>"]);
    await submit(page, ctx.office.restaurant.user, ctx.office.restaurant.password);
    assert.equal(await errorLine(page), "the back office answered something that is not a login answer");

    // A refusal that gives no reason keeps the credentials text.
    ctx.office.route("POST /api/v2/pos_login", () => [200, { status: 0 }]);
    await submit(page, ctx.office.restaurant.user, "wrong");
    assert.equal(await errorLine(page), "Login failed. Please check your credentials.");
  } finally {
    ctx.office.route("POST /api/v2/pos_login", login);
  }
  assert.equal(await page.evaluate(() => location.hash), "#login");
  assert.deepEqual(problems, []);
  await page.close();
});
