// The versions the back office announces: About with its own update check,
// the update dialog of the start-up check (optional and forced), and the
// alert of a version the back office no longer accepts, whose only way out
// quits the program. The stand-in's version answers drive each case.
import assert from "node:assert/strict";
import fs from "node:fs";
import { before, test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { cashierAt } from "./cashier.mjs";
import { logLines, openedURLs, programPath, until, usePageHost } from "./program.mjs";
import { answerIn, logIn, openPage, shot, text } from "./walks.mjs";

const ctx = usePageHost();
let page;
const notOpened = [];

const versionAnswer = (reply) => ctx.office.route("POST /api/v2/chk_app_version_neo", () => [200, reply]);
const newVersion = (data) => versionAnswer({ status: 1, new_ver: 1, data });

const c = cashierAt(ctx);
const dialogShown = (id) => c.dialogShown(id);
const visible = (selectors) => Promise.all(selectors.map((s) => page.isVisible(s)));
const statusLine = () => text(page, "#update_check_status");

before(async () => {
  await until("the page host", () => ctx.browser, 60000);
  page = await openPage(ctx, { width: 1366, height: 768 });
  c.page = page;
  page.on("console", (m) => m.text() === "Not a web address; not opened" && notOpened.push(m.text()));
  await logIn(page, ctx);
  await page.waitForSelector("#pendingTableBtn-1");
});

async function openAbout() {
  await page.click("#profileMenuBtn");
  await page.click(".about-app-btn");
  await dialogShown("aboutAppModal");
}

test("About names the program's version and build, and checks for updates", async () => {
  await openAbout();
  assert.equal(await text(page, "#about_app_version"), "2.0.0.0");
  // The build is the program's own day: the day its file was linked, or
  // the day before for a build across midnight.
  const day = (t) => `${t.getFullYear()}-${String(t.getMonth() + 1).padStart(2, "0")}-${String(t.getDate()).padStart(2, "0")}`;
  const linked = fs.statSync(programPath).mtime;
  const days = [day(linked), day(new Date(linked.getFullYear(), linked.getMonth(), linked.getDate() - 1))];
  const build = await text(page, "#about_app_buildtime");
  assert.ok(days.map((d) => "Build: " + d).includes(build), `${build}, built ${days[0]}`);
  assert.equal(await statusLine(), "");
  await shot(page, "about");
  await expectAccessible(page, "About App");

  // No version announced since the program started: up to date; a call
  // that fails says so.
  await page.click("#check_update_link");
  await until("the answer", async () => (await statusLine()).endsWith("Your version is up to date"));
  await expectAccessible(page, "About App, up to date");
  assert.equal(await page.evaluate(() => $("#update_check_status").hasClass("text-success")), true);
  await answerIn(page, "CheckUpdateVersion", { reject: "bridge down" });
  await page.click("#check_update_link");
  await until("the failure", async () => (await statusLine()) === "Failed to check for updates.");
  await answerIn(page, "CheckUpdateVersion", undefined);
  await page.evaluate(() => $("#aboutAppModal").modal("hide"));
  await page.waitForSelector("#aboutAppModal", { state: "hidden" });

  // The version call failing still opens About.
  await answerIn(page, "GetAppVersionInfo", { reject: "bridge down" });
  await openAbout();
  assert.equal(await text(page, "#about_app_version"), "Error");
  await answerIn(page, "GetAppVersionInfo", undefined);

  // A new version: About gives way to the update dialog.
  newVersion({ force: 0, version_code: "2.1.0", download_link: "https://downloads.example.com/qorvel-dide-2.1.0.deb", version_msg: ["Faster bills"] });
  await page.click("#check_update_link");
  await dialogShown("updateAppModal");
  await page.waitForSelector("#aboutAppModal", { state: "hidden" });
  assert.equal(await statusLine(), "New version 2.1.0 available!");
  assert.equal(await text(page, "#updateAppModal .changelog-version span:last-child"), "Version: 2.1.0");
  await page.click("#updateAppModal .modal-footer .later-update");
  await page.waitForSelector("#updateAppModal", { state: "hidden" });
  assert.deepEqual(page.problems, []);
});

test("the start-up check offers an optional update, insists on a forced one, and opens only web addresses", async () => {
  const markup = '<img src=x onerror="window.pwned=1"><b>Fixes</b>';
  for (const [why, data, buttons, items, opens] of [
    ["optional", { force: 0, version_code: "2.1.0", download_link: "https://downloads.example.com/qd-2.1.0.deb", version_msg: ["Faster bills", markup] },
      [true, true, true, false], ["Faster bills", markup], "https://downloads.example.com/qd-2.1.0.deb"],
    ["forced", { force: 1, version_code: "2.2.0", download_link: "https://downloads.example.com/qd-2.2.0.deb", version_msg: ["Security fix"] },
      [false, false, false, true], ["Security fix"], "https://downloads.example.com/qd-2.2.0.deb"],
    ["a change log that is not a list, a link that is not a web address", { force: 0, version_code: "2.3.0", download_link: "file:///etc/passwd", version_msg: "see the notes" },
      [true, true, true, false], [], null],
  ]) {
    newVersion(data);
    await page.reload();
    await dialogShown("updateAppModal");
    assert.deepEqual(
      await visible(["#updateAppModal .modal-footer .later-update", "#updateAppModal .close", "#updateApp", "#closeAppUpdate"]),
      buttons,
      why,
    );
    assert.equal(await text(page, "#updateAppModal .changelog-version span:last-child"), "Version: " + data.version_code, why);
    assert.deepEqual(await page.$$eval("#updateAppModal .changelog li", (l) => l.map((i) => i.textContent)), items, why);
    if (why === "optional") await shot(page, "update-optional");
    if (why === "forced") await shot(page, "update-forced");
    if (why === "optional" || why === "forced") await expectAccessible(page, `the ${why} update`);
    // Neither Escape nor the backdrop closes it.
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 400);
    assert.equal(await page.isVisible("#updateAppModal"), true, why);

    const before = (await openedURLs(ctx.program)).length;
    const refusals = notOpened.length;
    await page.click(buttons[2] ? "#updateApp" : "#closeAppUpdate");
    if (opens) await until("the download link opened", async () => (await openedURLs(ctx.program)).at(-1) === opens);
    else {
      await until("the refusal", () => notOpened.length > refusals);
      assert.equal((await openedURLs(ctx.program)).length, before, why);
    }
    if (buttons[0]) {
      await page.click("#updateAppModal .modal-footer .later-update");
      await page.waitForSelector("#updateAppModal", { state: "hidden" });
    }
  }
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.deepEqual(page.problems, []);
});

test("a version the back office no longer accepts: the alert, whose only way out quits the program", async () => {
  versionAnswer({ status: 1, new_ver: 0, force: 9, message: "This version is <b>no longer</b> supported" });
  await page.reload();
  await dialogShown("invalidAppAlert");
  assert.equal(await text(page, "#invalidAppAlert .invalid-msg"), "This version is <b>no longer</b> supported");
  assert.equal(await text(page, "#invalidAppAlert h5"), "Invalid App Version detected");
  await page.keyboard.press("Escape");
  await page.mouse.click(5, 400);
  assert.equal(await page.isVisible("#invalidAppAlert"), true);
  await shot(page, "invalid-version");
  await expectAccessible(page, "Invalid App Version");
  assert.deepEqual(page.problems, []);

  await page.click("#invalidAppAlert .close-app-btn");
  assert.equal(await ctx.program.exited, 0);
  assert.ok(logLines(ctx.dir).includes("Application is shutting down, database connection closed."));
});
