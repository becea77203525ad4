// The demonstration as scripts/run.sh --demo starts it (page host): its back
// office on loopback, the printed credentials that log in, the menu's
// variants and add-ons, its printers writing into prints/, an uploaded bill
// printed and shared again, the Today panel's figures, what a restart keeps,
// the quick-service restaurant, and scripts/run.sh itself.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { logLines, openedURLs, programPath, until, useBrowser } from "./program.mjs";
import { cashierAt } from "./cashier.mjs";
import { floorPlan } from "./walks.mjs";
import { indiaToday, restaurant, seededCustomerOrders, startBackOffice, todayPanel } from "../demo/backoffice.mjs";
import { menu as seedMenu } from "../demo/seed.mjs";
import { startJobSink } from "../demo/cups.mjs";

const demoScript = fileURLToPath(new URL("../demo/demo.mjs", import.meta.url));
// The demo's walks each start a demo of their own; the Chromium is the file's.
const chromium = useBrowser();
const repo = fileURLToPath(new URL("../..", import.meta.url));

// A program that only waits for its end, for the runs that look at the back
// office alone.
const idleProgram = [process.execPath, "-e", "process.on('SIGTERM', () => process.exit(0)); console.log('Idle program up'); setInterval(() => {}, 1e6)"];
const idleUp = /Idle program up/;

// Starts demo.mjs in `dir` with `args` (the program and its arguments, after
// --quick when given); resolves once it printed `ready` in its output.
async function startDemo(dir, args, ready = /Log in with/) {
  // A group of its own: a failed test kills the demo and the program it
  // started together (an orphaned program would hold the output pipe open
  // and keep the whole run from ending).
  const demo = spawn("node", [demoScript, ...args], {
    cwd: dir,
    env: { ...process.env, HOME: dir },
    stdio: ["ignore", "pipe", "inherit"],
    detached: true,
  });
  const exited = new Promise((resolve) => demo.on("exit", (code) => resolve(code)));
  let out = "";
  demo.stdout.on("data", (c) => (out += c));
  const run = {
    demo,
    exited,
    out: () => out,
    async stop() {
      demo.kill("SIGTERM");
      return exited;
    },
    kill() {
      if (demo.exitCode !== null || demo.signalCode !== null) return;
      try {
        process.kill(-demo.pid, "SIGKILL");
      } catch {
        // already gone
      }
    },
  };
  try {
    // A sanitized program on a loaded machine can take a while to start.
    await until("the demo's start", () => ready.test(out) || demo.exitCode !== null, 120000);
    assert.equal(demo.exitCode, null, out);
  } catch (e) {
    run.kill();
    throw e;
  }
  run.base = out.match(/Demo back office: (http:\/\/127\.0\.0\.1:\d+) /)[1];
  run.url = out.match(/UI host: (\S+)/)?.[1];
  return run;
}

const post = (base, endpoint, body) =>
  fetch(`${base}/api/v2/${endpoint}`, { method: "POST", body: typeof body === "string" ? body : new URLSearchParams(body ?? {}) }).then((r) => r.json());
// An invoice uploaded as the counter sends it (the compact form as JSON text).
const upload = (base, compact) => post(base, "gen_inv", JSON.stringify({ pid: "3", roc: 1, inv: JSON.stringify(compact) }));
const compactInvoice = (invNo, serial, amount, paid) => ({
  kot: [{ x: `1~12~Masala Chai~25.00~${amount / 25}~0~0~0.00~0.00~0~~2025-03-07 13:00:00~1~0~0~0`, y: "[]", a: "[]", v: "" }],
  x: `${invNo}~${serial}~2~1~2025-03-07 13:05:00~1~1~T1~9~9~${paid ? 1 : 0}~9~2025-03-07 13:05:00~~5`,
  y: "~~~1~",
  z: `0.00~0~0~0~${amount}.00~0.00~${amount}.00~0.00~0.00~${amount}.00~${paid ? amount : 0}.00`,
  w: JSON.stringify(paid ? [{ acc_id: 1, amt: amount }] : []),
});
const filesIn = (dir, ext) => (fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.endsWith(ext)).sort() : []);

test("the demo logs in, shows variants and add-ons, prints into prints/, and prints and shares an uploaded bill", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qd-demo-"));
  fs.writeFileSync(path.join(dir, "pos.ini"), "ep=https://api.example.com/api/v2/\nPort=0\nBase_Dir=\n");
  let run;
  let c;
  try {
    run = await startDemo(dir, [programPath, "--ui-host", "127.0.0.1:0", "--headless"], /UI host: \S+/);
    const { base } = run;
    const [, user, password] = run.out().match(/user name "(.+?)" and password "(.+?)"/);

    // pos.ini names the demo's back office and a free port of its own for
    // the LAN server (not 0, which the program refuses, and not the port of
    // a real installation), and keeps its other lines.
    const ini = fs.readFileSync(path.join(dir, "pos.ini"), "utf8");
    const port = Number(ini.match(/^Port=(\d+)$/m)?.[1]);
    assert.equal(ini, `ep=${base}/api/v2/\nls=${base}\nPort=${port}\nBase_Dir=\n`);
    assert.ok(port >= 1024 && port <= 65535 && port !== 50510, ini);

    c = cashierAt({ browser: chromium.browser, program: { url: run.url }, office: { restaurant: { user, password } } });
    const page = await c.signIn();
    assert.equal(await page.textContent("#resto-name"), "Spice Garden");
    // The business day is today's in India, and the counter closes it:
    // "Day End" is offered.
    const session = await page.evaluate(() => JSON.parse(localStorage.getItem("userInfo"))[0]);
    assert.deepEqual([session.oms_date, Number(session.is_day_close)], [indiaToday(), 1]);

    // An item with variants and add-on groups: one group to choose exactly
    // one from, one to choose up to two from.
    await c.openTable(1);
    // (It is frequently sold too: its tile in that category is not shown.)
    await page.locator("#menu_items .item-tile[data-item-id='21']").locator("visible=true").click();
    await c.dialogShown("itemCustomizationModal");
    assert.deepEqual(await page.locator("#modalVariantsArea .variant-row > span:first-child").allTextContents(), ["Half", "Full"]);
    assert.equal(await page.isChecked("#variant_212"), true);
    assert.deepEqual(await page.locator("#modalAddonsArea .addon-group-head").allTextContents(), ["Dip*(Choose exactly 1)", "Extras(Choose up to 2)"]);
    assert.deepEqual(await page.locator("#sp_inst_data .sp-chip").allTextContents(), ["Spicy", "Less Oil", "No Onion"]);
    await page.click("#modalAddonsArea .addon-row[data-addon-id='41']");
    await page.click("#modalAddonsArea .addon-row[data-addon-id='51']");
    await page.click("#btnAddToKOT");
    await c.dialogHidden("itemCustomizationModal");

    // "Save & Print" with nothing set up opens Print Management, which
    // offers the demo's two printers: the KOT printer is the kitchen's, the
    // bill printer unchosen behind its switch. Once the bills' is chosen
    // the KOT is saved and printed into prints/ as text.
    await page.click("#main_table_header .dropdown-toggle-split");
    await page.click("#main_table_header .save-kot-print");
    await c.dialogShown("printer_box_dialog");
    assert.deepEqual((await page.evaluate(() => JSON.parse(localStorage.getItem("printerNames")))).sort(), ["Demo-1-Kitchen", "Demo-2-Bills"]);
    const kotPrinter = "#kot_profile_list .kot-profile-card[data-index='0'] [data-field='printer_name']";
    assert.equal(await page.inputValue(kotPrinter), "Demo-1-Kitchen");
    assert.equal(await page.isChecked("#invoice_setup_enabled"), false);
    await page.click("label[for=invoice_setup_enabled]");
    assert.equal(await page.inputValue("#installedPrinterName2"), "");
    await page.selectOption("#installedPrinterName2", "Demo-2-Bills");
    await page.selectOption("#printer1", "a5plain");
    await page.check("#print_status", { force: true });
    await page.click(".pm-save-btn");
    await c.dialogHidden("printer_box_dialog");
    await c.expectToast("SuccessFully Submit Kot");
    await until("the table running", async () => (await c.tableStatus(1)) === 2);
    await until("the floor plan", () => page.isVisible("#pendingTableBtn-1"));
    await floorPlan(page);
    const prints = path.join(dir, "prints");
    const [kot] = await until("the KOT printed", () => filesIn(prints, ".txt").length && filesIn(prints, ".txt"));
    assert.match(kot, /^\d{8}-\d{6}-\d{3}-Demo-1-Kitchen-1\.txt$/);
    const ticket = fs.readFileSync(path.join(prints, kot), "utf8");
    assert.match(ticket, /PANEER TIKKA/i);
    assert.doesNotMatch(ticket, /[\x00-\x09\x0b-\x1f]/, "no printer command is left in the text");

    // The bill prints as a PDF, and is uploaded.
    await c.openRunningTable(1);
    // The kitchen has not delivered yet: the cashier marks it delivered,
    // takes the whole bill on Cash and bills.
    await page.click(".create_invoice_cls");
    await c.dialogShown("pendingDeliveriesModal");
    await page.click("#markedInvItemDrd");
    await c.expectToast("Items marked as delivered successfully");
    await page.click("label[for=rcpt_channel_id1]");
    await page.click(".create_invoice_cls");
    assert.match(await c.lastToast(), /./);
    await until("the bill printed", () => filesIn(prints, ".pdf").length === 1);
    const uploaded = await until("the upload", () => run.out().match(/Demo back office: invoice INV\d+ \(table T1, ([\d.]+)\) uploaded, id (\d+)/), 60000);
    const [billed, id] = [Number(uploaded[1]), Number(uploaded[2])];

    // The uploaded bill, read back from the back office: shared as a PDF
    // ("Download PDF") and printed again.
    const shared = await c.app("ShareInvoice", id, true);
    assert.equal(shared.success, true, `${shared.message}: ${logLines(dir).filter((l) => /PDF|pdf/.test(l)).slice(-3).join(" / ")}`);
    assert.equal(path.dirname(shared.data.pdf_path), path.join(dir, "downloads"));
    assert.equal(fs.readFileSync(shared.data.pdf_path).subarray(0, 5).toString(), "%PDF-");
    assert.match(execFileSync("pdftotext", [shared.data.pdf_path, "-"], { encoding: "utf8" }), /Paneer Tikka/);
    const printed = await c.app("PrintInvoice", id, true);
    assert.equal(printed.success, true, printed.message);
    await until("the bill printed again", () => filesIn(prints, ".pdf").length === 2);
    for (const f of filesIn(prints, ".pdf")) assert.equal(fs.readFileSync(path.join(prints, f)).subarray(0, 5).toString(), "%PDF-");

    // The Today panel: what was collected on the day's bills and what is
    // still to collect, from their receipts.
    assert.equal((await upload(base, [compactInvoice("INV09001", 9001, 50, false)])).status, 1);
    const today = await post(base, "get_dsbd_right_pan_data");
    assert.deepEqual(today.data.stats, { noi: 2, ts: (billed + 50).toFixed(2), tc: billed.toFixed(2), tpc: "50.00" });
    assert.deepEqual(today.data.rcpt, [{ id: 1, name: "Cash", amount: billed }]);

    // The web back office: the header's link signs in once, in the tab it
    // opens, then no more.
    const [tab] = await Promise.all([page.waitForEvent("popup"), page.click("#navWebBtn")]);
    await tab.waitForLoadState();
    const link = await until("the web login opened", async () => (await openedURLs({ url: run.url })).find((u) => u.startsWith(`${base}/desk-login?token=`)));
    assert.equal(tab.url(), link);
    assert.match(await tab.textContent("body"), /Signed in as/);
    assert.equal((await fetch(link)).status, 403);
    await tab.close();
    assert.equal((await fetch(`${base}/login?error=NOTFUNDGENURL`)).status, 200);
    assert.deepEqual(c.problems, []);

    // SIGTERM reaches the program through the demo; both end.
    assert.equal(await run.stop(), 0);
  } finally {
    await c?.page?.close();
    run?.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test("a restart of the demo keeps the uploads, the closed day, its reports and the LAN port", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qd-demo-"));
  let run;
  try {
    run = await startDemo(dir, idleProgram, idleUp);
    const port = fs.readFileSync(path.join(dir, "pos.ini"), "utf8").match(/^Port=(\d+)$/m)[1];
    const closed = indiaToday();
    const next = indiaToday(Date.now() + 86400000);
    assert.equal((await upload(run.base, [compactInvoice("INV00057", 57, 75, true)])).status, 1);
    const ended = await post(run.base, "end_the_day", { new_oms_date: next, download_pdf: "true" });
    assert.equal(ended.status, 1, ended.message);
    assert.equal((await upload(run.base, [compactInvoice("INV00058", 58, 50, false)])).status, 1);
    assert.equal(await run.stop(), 0);
    // Written whole: no temporary file is left beside it.
    assert.deepEqual(fs.readdirSync(dir).filter((f) => f.startsWith("backoffice")), ["backoffice.json"]);

    run = await startDemo(dir, idleProgram, idleUp);
    const { base } = run;
    assert.equal(fs.readFileSync(path.join(dir, "pos.ini"), "utf8").match(/^Port=(\d+)$/m)[1], port);
    // The business day goes on from the close, with its own bill only, and
    // the counter's numbering from the last serial uploaded.
    const login = await post(base, "pos_login", JSON.stringify({ user_name: "demo", password: "demo1234" }));
    assert.deepEqual([login.data.oms_date, login.data.oms_date_id, login.data.lisn], [next, 6, 58]);
    assert.deepEqual((await post(base, "get_dsbd_right_pan_data")).data.stats, { noi: 1, ts: "50.00", tc: "0.00", tpc: "50.00" });
    const figures = (await post(base, "day_end_check")).data;
    assert.deepEqual([figures.sales_today.total_sales, figures.sales_today.inv_count, figures.pending_collection_today], ["50.00", 1, 50]);
    // Every bill is still listed; the closed day's report is still served.
    const listed = (await post(base, "get_sales_inv", { pymt_status: -1, rcpt_acc_id: 0 })).data.pending_invoice;
    assert.deepEqual(listed.map((r) => [r.inv_no, r.pymt_status]), [["INV00057", 1], ["INV00058", 0]]);
    const report = await fetch(`${base}/reports/dsr-${closed}.pdf`);
    assert.equal(report.status, 200);
    assert.match(Buffer.from(await report.arrayBuffer()).toString("latin1"), /Total sales: 75\.00/);
    // A closed day stays closed.
    assert.equal((await post(base, "end_the_day", { new_oms_date: next })).status, 0);
    assert.equal(await run.stop(), 0);

    // A state file it cannot read stops the start, and is left as it was.
    fs.writeFileSync(path.join(dir, "backoffice.json"), "{ half a file");
    const failed = spawnSync("node", [demoScript, ...idleProgram], { cwd: dir, encoding: "utf8", timeout: 60000 });
    assert.equal(failed.status, 1);
    assert.match(failed.stderr, /cannot read .*backoffice\.json \(not a JSON object\): move it away to start afresh/);
    assert.equal(fs.readFileSync(path.join(dir, "backoffice.json"), "utf8"), "{ half a file");
  } finally {
    run?.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test("the quick-service demo opens on its takeaway counters", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qd-demo-"));
  let run;
  let page;
  try {
    run = await startDemo(dir, ["--quick", programPath, "--ui-host", "127.0.0.1:0", "--headless"], /UI host: \S+/);
    assert.match(run.out(), /restaurant "Quick Bites", quick service/);
    page = await chromium.browser.newPage({ viewport: { width: 1366, height: 768 } });
    await page.goto(run.url);
    await page.fill("#username", "demo");
    await page.fill("#password", "demo1234");
    await page.click("#loginForm button[type=submit]");
    await page.waitForFunction(() => location.hash === "#dashboard", null, { timeout: 60000 });
    await page.waitForFunction(() => document.querySelectorAll("#room_dine_select option").length > 0, null, { timeout: 30000 });
    assert.equal(await page.textContent("#resto-name"), "Quick Bites");
    assert.deepEqual(await page.locator("#select_tab_sections option").allTextContents(), ["Takeaway", "Parcel"]);
    assert.deepEqual(await page.locator("#room_dine_select option").allTextContents(), ["C1", "C2"]);
    // Its guests' online order is a takeaway one.
    const orders = (await post(run.base, "get_cust_order_list", JSON.stringify({ min: 90 }))).data;
    assert.deepEqual(orders.map((o) => Number(o.order_type)), [2]);
    assert.equal(await run.stop(), 0);
  } finally {
    await page?.close();
    run?.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test("the demo's business day is the date in India, whatever the machine's zone", () => {
  for (const [utc, india] of [
    ["2025-03-07T18:29:59Z", "2025-03-07"], // 23:59:59 in India
    ["2025-03-07T18:30:00Z", "2025-03-08"], // midnight in India, still the 7th in UTC
    ["2025-12-31T20:00:00Z", "2026-01-01"],
    ["2025-03-07T00:00:00Z", "2025-03-07"],
  ]) {
    assert.equal(indiaToday(Date.parse(utc)), india, utc);
  }
});

// The closed day's reports as the Day End dialog asks for them: the PDF
// embeds the faces it is set in (a reader without Helvetica showed some
// other face), and the spreadsheet is a table of the same figures.
test("the day's reports: a PDF with its fonts embedded and a spreadsheet of the same figures", async () => {
  const office = await startBackOffice();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qd-report-"));
  try {
    const day = indiaToday();
    assert.equal((await upload(office.base, [compactInvoice("INV00061", 61, 75, true)])).status, 1);
    const ended = await post(office.base, "end_the_day", { new_oms_date: indiaToday(Date.now() + 86400000), download_pdf: "true", download_excel: "true" });
    assert.equal(ended.status, 1, ended.message);
    const { pdf_url: pdfUrl, excel_url: excelUrl } = ended.data.reports;
    assert.deepEqual([pdfUrl, excelUrl], [`${office.base}/reports/dsr-${day}.pdf`, `${office.base}/reports/dsr-${day}.csv`]);

    const pdf = path.join(dir, "dsr.pdf");
    fs.writeFileSync(pdf, Buffer.from(await (await fetch(pdfUrl)).arrayBuffer()));
    // pdffonts: a row per font, "name type encoding emb sub uni object generation".
    const fonts = execFileSync("pdffonts", [pdf], { encoding: "utf8" }).trim().split("\n").slice(2).map((row) => row.split(/\s+/));
    assert.deepEqual(fonts.map(([name, , , emb]) => [name, emb]), [["LiberationMono", "yes"], ["LiberationMono-Bold", "yes"]]);
    const text = execFileSync("pdftotext", ["-layout", pdf, "-"], { encoding: "utf8" });
    for (const line of [`${restaurant.name}: Daily Sales Report`, `Business date ${day}`, "Total sales: 75.00", "Collected on Cash: 75.00"]) {
      assert.ok(text.includes(line), `${line} in\n${text}`);
    }

    const sheet = await fetch(excelUrl);
    assert.match(sheet.headers.get("content-type"), /^text\/csv/);
    const rows = (await sheet.text()).trim().split("\r\n").map((r) => r.split(","));
    assert.deepEqual(rows[0], ["Daily Sales Report", day]);
    assert.ok(rows.some((r) => r[0] === "Total sales" && r[1] === "75.00"), rows.join("\n"));
    assert.ok(rows.some((r) => r[0] === "Collected on Cash" && r[1] === "75.00"), rows.join("\n"));
  } finally {
    await office.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// The demo back office's answers to the pages' own calls come from what the
// counter uploaded: the sales list, an invoice's details and its edit form,
// a payment, an edit, an offer checked against a guest's number, and a
// support ticket.
test("the demo back office answers the pages' own calls from its uploads", async () => {
  const promos = [{ id: 32, promo_name: "Regulars", promo_code: "REG20", disc_mode: 1, disc_value: 20, promo_type: 2, status: 1 }];
  const office = await startBackOffice(undefined, { promos });
  const post = (endpoint, fields) =>
    fetch(`${office.base}/api/v2/${endpoint}`, { method: "POST", body: new URLSearchParams(fields) }).then(async (r) => [r.status, await r.json()]);
  try {
    // Two uploads: one paid in cash with a guest who used the offer, one unpaid.
    const line = (no, item, name, price, qty) => ({ x: `${no}~${item}~${name}~${price}~${qty}~0~0~0.00~0.00~0~~2025-03-07 13:00:00~1~0~0~0`, y: "[]", a: "[]", v: "" });
    const compact = [
      { kot: [line(1, 11, "Lime Soda", "40.00", 2), { ...line(1, 12, "Masala Chai", "25.00", 1), x: "1~12~Masala Chai~25.00~1~0~0~0.00~0.00~1~~~0~0~0~0" }],
        x: "INV00007~7~2~1~2025-03-07 13:05:00~1~1~T1~9~9~1~9~2025-03-07 13:05:00~~5", y: "Meera~9876543210~~2~",
        z: "20.00~32~2~0~80.00~20.00~60.00~0.00~0.00~60.00~60.00", w: JSON.stringify([{ acc_id: 1, amt: 60 }]) },
      { kot: [line(2, 12, "Masala Chai", "25.00", 2)], x: "INV00008~8~2~1~2025-03-07 13:20:00~1~2~T2~9~9~0~9~2025-03-07 13:20:00~~5",
        y: "~~~1~", z: "0.00~0~0~0~50.00~0.00~50.00~0.00~0.00~50.00~0.00", w: "[]" },
    ];
    const [, sent] = await post("gen_inv", {});
    assert.equal(sent.status, 0);
    await fetch(`${office.base}/api/v2/gen_inv`, { method: "POST", body: JSON.stringify({ pid: "3", roc: 2, inv: JSON.stringify(compact) }) });
    const [paid, unpaid] = office.uploads.map((u) => u.id);

    const list = async (status, channel) => (await post("get_sales_inv", { pymt_status: status, rcpt_acc_id: channel }))[1].data.pending_invoice.map((r) => r.inv_no);
    assert.deepEqual(
      [await list(-1, 0), await list(1, 0), await list(0, 0), await list(-1, 1), await list(-1, 2)],
      [["INV00007", "INV00008"], ["INV00007"], ["INV00008"], ["INV00007"], []],
    );
    const [, details] = await post("get_inv_details", { inv_id: paid });
    assert.deepEqual(
      [details.data.inv_details.inv_amt, details.data.inv_details.cust_name, details.data.rcpt_details, details.data.order_details[0].kots.map((k) => [k.item_name, k.qty])],
      ["60.00", "Meera", [{ name: "Cash", amount: 60 }], [["Lime Soda", "2"]]],
    );
    assert.deepEqual((await post("get_inv_details", { inv_id: 4040 }))[0], 404);
    // The program asks in JSON (to print or share an uploaded bill) and
    // decodes strictly: amounts as texts, ids and codes as numbers, the
    // lines by KOT.
    const asked = await fetch(`${office.base}/api/v2/get_inv_details`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ inv_id: paid }),
    }).then((r) => r.json());
    const d = asked.data.inv_details;
    assert.deepEqual(
      [d.id, d.inv_sr_no, d.inv_tmpl_id, d.total_amt, d.inv_disc, d.amt_bf_tax, d.inv_amt, d.rcpt_amt, d.pymt_status, JSON.parse(d.rcpt_details)],
      [paid, 7, 2, "80.00", "20.00", "60.00", "60.00", "60.00", 1, [{ acc_id: 1, amt: 60 }]],
    );
    assert.deepEqual(
      asked.data.order_details.map((o) => [o.kot_instance, o.kot_time, o.kots.map((k) => [k.item_id, k.item_name, k.qty, k.price])]),
      [[1, "13:00", [[11, "Lime Soda", "2", "40.00"]]]],
    );
    // The program moves a billed invoice to another table (JSON too).
    const move = (fields) =>
      fetch(`${office.base}/api/v2/update_inv_table`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(fields) }).then((r) => r.json());
    const moved = await move({ inv_id: paid, inv_no: "INV00007", new_table_id: 3, new_table_label: "T3", old_table_id: 0, old_table_label: "T1", updated_by: 9 });
    assert.deepEqual([moved.status, (await post("get_inv_details", { inv_id: paid }))[1].data.inv_details.tab_label], [1, "T3"]);
    assert.equal((await move({ inv_id: 0, inv_no: "INV09999", new_table_id: 3, new_table_label: "T3" })).status, 0);

    // The unpaid one paid by UPI, then edited to three teas; the edit form
    // reads it back.
    assert.equal((await post("update_inv_rcpt", { inv_id: unpaid, rcpt_data: JSON.stringify([{ acc_id: 2, amt: 50 }]) }))[1].status, 1);
    assert.deepEqual(await list(-1, 2), ["INV00008"]);
    const [, form] = await post("get_invoice", { inv_id: unpaid });
    const kot = form.data.kot.map((k) => ({ kot_id: String(k.id), item_id: String(k.item_id), item_name: k.item_name, item_price: k.price, item_qty: "3", kot_ncv: "0" }));
    const [, edited] = await post("edit_invoice", { inv_id: unpaid, kot: JSON.stringify(kot), cust_name: "Ravi", cust_mobile: "-", discount: "5", rcpt_data: JSON.stringify([{ acc_id: 2, amt: 70 }]) });
    assert.equal(edited.status, 1);
    const [, again] = await post("get_invoice", { inv_id: unpaid });
    assert.deepEqual(
      [again.data.inv_details.inv_amt, again.data.inv_details.cust_name, again.data.inv_details.cust_mobile, again.data.kot.map((k) => k.qty), JSON.parse(again.data.inv_details.rcpt_details)],
      ["70.00", "Ravi", "", ["3"], [{ acc_id: 2, amt: 70 }]],
    );

    // The offer, once per number.
    const promo = async (mobile) => (await post("check_cust_promo", { promo_id: 32, mobile }))[1].status;
    assert.deepEqual([await promo("9876543210"), await promo("9123456780")], [0, 1]);
    assert.equal((await post("check_cust_promo", { promo_id: 99, mobile: "9123456780" }))[1].status, 0);

    // A support ticket, multipart as the counter sends it (its line feeds
    // kept as they are).
    const boundary = "------------------------a1b2c3";
    const part = (name, value) => `--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${value}\r\n`;
    const created = await fetch(`${office.base}/api/v4/create_tkt`, {
      method: "POST",
      headers: { "Content-Type": `multipart/form-data; boundary=${boundary}` },
      body: part("subject", "Qorvel Dide Sync Invoice Support") + part("problem_desc", "Invoice INV00009 (T3)\nNote: twice") + `--${boundary}--\r\n`,
    }).then((r) => r.json());
    assert.deepEqual(created.data, { ticket_no: "TKT-1001" });
    assert.deepEqual(office.tickets.map((t) => t.problem_desc), ["Invoice INV00009 (T3)\nNote: twice"]);
  } finally {
    await office.close();
  }
});

// The demo back office keeps its money straight: an invoice number is the
// bill's identity (an upload sent again answers the first id and changes
// nothing); the lines of a bill and of a guest's online order carry the
// menu's taxes; an edit computes the bill again as the counter does, so one
// without a change keeps its total.
test("the demo back office counts a bill once, and keeps its taxes through an edit", async () => {
  const accepted = [];
  const office = await startBackOffice(undefined, { customerOrders: seededCustomerOrders(), onUpload: (inv) => accepted.push(inv.invNo) });
  office.route("POST /api/v2/get_oms_menu_pos", () => [200, { status: 1, data: seedMenu }]);
  const post = (endpoint, fields) =>
    fetch(`${office.base}/api/v2/${endpoint}`, { method: "POST", body: new URLSearchParams(fields) }).then((r) => r.json());
  const upload = (compact) =>
    fetch(`${office.base}/api/v2/gen_inv`, { method: "POST", body: JSON.stringify({ pid: "3", roc: 1, inv: JSON.stringify(compact) }) }).then((r) => r.json());
  try {
    // Veg Thali and Lime Soda, 220.00 with 5 % GST: 231.00, paid in cash.
    const line = (item, name, price) => ({ x: `1~${item}~${name}~${price}~1~0~0~0.00~0.00~0~~2025-03-07 13:00:00~1~0~0~0`, y: "[]", a: "[]", v: "" });
    const bill = {
      kot: [line(22, "Veg Thali", "180.00"), line(11, "Lime Soda", "40.00")],
      x: "INV00047~47~2~1~2025-03-07 13:05:00~1~1~T1~9~9~1~9~2025-03-07 13:05:00~~5", y: "~~~2~",
      z: "0.00~0~0~0~220.00~0.00~220.00~11.00~0.00~231.00~231.00", w: JSON.stringify([{ acc_id: 1, amt: 231 }]),
    };
    const first = await upload([bill]);
    // Sent again (its answer lost), and once more beside a new bill.
    const again = await upload([bill]);
    const both = await upload([{ ...bill, x: bill.x.replace("13:05:00~1~1~T1", "13:06:00~1~2~T2") }, { ...bill, x: bill.x.replace("INV00047~47", "INV00048~48") }]);
    const id = first.data[0].inv_id;
    assert.deepEqual([again.data[0].inv_id, both.data.map((d) => [d.inv_no, d.sync])], [id, [["INV00047", true], ["INV00048", true]]]);
    assert.equal(both.data[0].inv_id, id);
    assert.deepEqual(office.uploads.map((u) => [u.invNo, u.table]), [["INV00047", "T1"], ["INV00048", "T1"]]);
    assert.deepEqual(accepted, ["INV00047", "INV00048"]);
    assert.deepEqual(todayPanel(office.dayUploads()).stats, { noi: 2, ts: "462.00", tc: "462.00", tpc: "0.00" });

    // The lines carry the menu's GST, in the details and in the edit form.
    const gst = JSON.parse(seedMenu[0].items[0].y);
    const details = (await post("get_inv_details", { inv_id: id })).data;
    assert.deepEqual(
      details.order_details[0].kots.map((k) => [k.item_name, JSON.parse(k.item_tax), k.item_tax_amt]),
      [["Veg Thali", gst, "9.00"], ["Lime Soda", gst, "2.00"]],
    );
    const form = (await post("get_invoice", { inv_id: id })).data;
    assert.deepEqual(form.kot.map((k) => JSON.parse(k.item_tax)), [gst, gst]);

    // Update with no change keeps 231.00; a 10 % discount makes it 208.00
    // (207.90 rounded), as the counter computes it.
    const kot = form.kot.map((k) => ({ kot_id: String(k.id), item_id: String(k.item_id), item_name: k.item_name, item_price: k.price, item_qty: k.qty, kot_ncv: "0" }));
    const edit = (fields) => post("edit_invoice", { inv_id: id, kot: JSON.stringify(kot), cust_name: "-", cust_mobile: "-", rcpt_data: JSON.stringify([{ acc_id: 1, amt: 231 }]), ...fields });
    const figures = async () => {
      const d = (await post("get_inv_details", { inv_id: id })).data.inv_details;
      return [d.total_amt, d.inv_disc, d.amt_bf_tax, d.inv_tax_amt, d.round_off, d.inv_amt];
    };
    assert.equal((await edit({ discount: "0", disc_type: "0" })).status, 1);
    assert.deepEqual(await figures(), ["220.00", "0.00", "220.00", "11.00", "0.00", "231.00"]);
    assert.equal((await edit({ discount: "10", disc_type: "2" })).status, 1);
    assert.deepEqual(await figures(), ["220.00", "22.00", "198.00", "9.90", "0.10", "208.00"]);

    // A guest's online order lists its lines with the menu's taxes: the
    // order screen shows what the counter will bill.
    const orders = (await fetch(`${office.base}/api/v2/get_cust_order_list`, { method: "POST", body: JSON.stringify({ min: 90 }) }).then((r) => r.json())).data;
    const chai = JSON.parse(seedMenu[0].items[1].y);
    assert.deepEqual(orders.find((o) => o.pre_order_id === 501).pre_order_data.map((l) => [l.item_name, JSON.parse(l.item_tax)]), [["Lime Soda", gst], ["Masala Chai", chai]]);
  } finally {
    await office.close();
  }
});

// Sends `bytes` on a new connection to 127.0.0.1:`port` (its end left open
// with `end` false) and resolves once the other side closes it, with what it
// answered and after how long.
function sendRaw(port, bytes, end = true) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    let answer = "";
    const socket = net.connect(port, "127.0.0.1", () => (end ? socket.end(bytes) : socket.write(bytes)));
    socket.on("data", (c) => (answer += c));
    socket.on("error", () => {}); // a connection the other side cut
    socket.on("close", () => resolve({ answer, ms: Date.now() - started }));
    setTimeout(() => reject(new Error("the connection was never closed")), 10000);
  });
}

// What the demo back office keeps of the requests is for the tests to
// read: the latest only, never a password, token or PIN; and what it reads
// of a request is bounded in size and time. Its file neither holds a secret.
test("the demo back office keeps its latest requests without their secrets, and bounds what it reads", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qd-demo-"));
  const stateFile = path.join(dir, "backoffice.json");
  const office = await startBackOffice(restaurant, { stateFile, limits: { requests: 4, bodyBytes: 2048, bodyMs: 400 } });
  const secrets = [restaurant.password, restaurant.token, "4321", "one-time-7c1e", "wifi-secret"];
  try {
    const bearer = (token) => ({ Authorization: `Bearer ${token}` });
    const login = await fetch(`${office.base}/api/v2/pos_login`, {
      method: "POST",
      headers: { "Content-Type": "application/json", ...bearer(restaurant.token) },
      body: JSON.stringify({ user_name: restaurant.user, password: restaurant.password }),
    }).then((r) => r.json());
    assert.equal(login.status, 1, "the route read the password itself");
    assert.deepEqual(office.requests.at(-1), {
      method: "POST", path: "/api/v2/pos_login", query: {}, bearer: "restaurant", cut: false,
      headers: office.requests.at(-1).headers, body: JSON.stringify({ user_name: restaurant.user, password: "[redacted]" }),
    });
    assert.equal(office.requests.at(-1).headers.authorization, undefined);

    await fetch(`${office.base}/api/v2/check_pin`, { method: "POST", headers: bearer("tok-other"), body: new URLSearchParams({ pin: "4321", token_no: "12", wifi_pwd: "wifi-secret" }) });
    assert.deepEqual([office.requests.at(-1).bearer, Object.fromEntries(new URLSearchParams(office.requests.at(-1).body))], ["other", { pin: "[redacted]", token_no: "12", wifi_pwd: "[redacted]" }]);
    await fetch(`${office.base}/desk-login?token=one-time-7c1e`);
    assert.deepEqual([office.requests.at(-1).bearer, office.requests.at(-1).query], [null, { token: "[redacted]" }]);
    const boundary = "b0undary";
    await fetch(`${office.base}/api/v4/create_tkt`, {
      method: "POST",
      headers: { "Content-Type": `multipart/form-data; boundary=${boundary}` },
      body: ["subject", "problem_desc", "password"].map((n) => `--${boundary}\r\nContent-Disposition: form-data; name="${n}"\r\n\r\n${n === "password" ? restaurant.password : n}\r\n`).join("") + `--${boundary}--\r\n`,
    });
    assert.equal(office.tickets.at(-1).password, "[redacted]");
    assert.match(office.requests.at(-1).body, /^\[\d+ bytes of a multipart form\]$/);

    // The latest four only.
    assert.deepEqual(office.requests.map((q) => q.path), ["/api/v2/pos_login", "/api/v2/check_pin", "/desk-login", "/api/v4/create_tkt"]);
    await fetch(`${office.base}/probe`, { method: "HEAD" });
    assert.deepEqual(office.requests.map((q) => q.path), ["/api/v2/check_pin", "/desk-login", "/api/v4/create_tkt", "/probe"]);

    // Too big, or too slow: refused, its connection closed.
    const port = Number(new URL(office.base).port);
    const big = await sendRaw(port, `POST /api/v2/gen_inv HTTP/1.1\r\nHost: x\r\nContent-Length: 4096\r\n\r\n${"x".repeat(4096)}`);
    assert.match(big.answer, /^HTTP\/1\.1 413 /);
    const slow = await sendRaw(port, "POST /api/v2/gen_inv HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nab", false);
    assert.match(slow.answer, /^HTTP\/1\.1 408 /);
    assert.ok(slow.ms >= 350, `closed after ${slow.ms} ms`);

    const kept = JSON.stringify(office.requests) + fs.readFileSync(stateFile, "utf8");
    for (const secret of secrets) assert.equal(kept.includes(secret), false, secret);
  } finally {
    await office.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// The demo's printers, and the tests': a job sink keeps the latest jobs,
// and drops a job too big or too slow, closing its connection.
test("a print job sink keeps its latest jobs and drops one too big or too slow", async () => {
  const sink = await startJobSink(undefined, { jobBytes: 64, jobMs: 300, jobs: 2 });
  try {
    for (const job of ["one", "two", "three"]) await sendRaw(sink.port, job);
    await sink.waitForJobs(3);
    assert.deepEqual(sink.jobs.map(String), ["two", "three"]);
    const big = await sendRaw(sink.port, "x".repeat(1000), false);
    const slow = await sendRaw(sink.port, "half a job", false);
    assert.ok(slow.ms >= 250, `closed after ${slow.ms} ms`);
    assert.equal(big.answer, "");
    assert.equal(sink.received(), 3);
  } finally {
    await sink.close();
  }
});

// scripts/run.sh in a copy of the checkout whose tools are stand-ins that
// note each call: what a start runs, by its arguments and by what changed.
test("scripts/run.sh checks its arguments first and repeats only what changed", () => {
  const lock = (version) => ({ name: "qorvel-dide-pages", lockfileVersion: 3, packages: { "": { name: "qorvel-dide-pages" }, "node_modules/jquery": { version } } });
  const installed = (version) => ({ name: "qorvel-dide-pages", lockfileVersion: 3, packages: { "node_modules/jquery": { version } } });
  const exe = "build/release/backend/shell/qorvel-dide";
  const cases = [
    { args: ["--demo=nope"], status: 2, calls: [] },
    { args: ["--ui-host", "--dmeo"], status: 2, calls: [] },
    {
      args: ["--ui-host"],
      calls: ["setup", "cmake --build --preset release", `${exe} --ui-host 127.0.0.1:0 --headless (in run)`],
    },
    {
      args: ["--ui-host"],
      installedJquery: "3.5.0",
      calls: ["setup", "npm ci --no-audit --no-fund", "cmake --build --preset release", `${exe} --ui-host 127.0.0.1:0 --headless (in run)`],
    },
    {
      args: ["--demo", "--ui-host"],
      configured: false,
      calls: [
        "setup",
        "cmake --preset release",
        "cmake --build --preset release",
        `node frontend/demo/demo.mjs ${exe} --ui-host 127.0.0.1:0 --headless (in run/demo)`,
      ],
    },
    {
      args: ["--demo=quick", "--ui-host"],
      calls: ["setup", "cmake --build --preset release", `node frontend/demo/demo.mjs --quick ${exe} --ui-host 127.0.0.1:0 --headless (in run/demo-quick)`],
    },
  ];
  for (const { args, status = 0, calls, installedJquery = "3.6.0", configured = true } of cases) {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), "qd-run-"));
    try {
      const log = path.join(root, "calls");
      const put = (file, text, mode = 0o644) => {
        fs.mkdirSync(path.dirname(path.join(root, file)), { recursive: true });
        fs.writeFileSync(path.join(root, file), text, { mode });
      };
      // Each stand-in notes its call, paths relative to the copy.
      const note = (what) => `echo "${what}" | sed "s|${root}/||g" >> "${log}"\n`;
      const script = (body) => `#!/bin/sh\n${body}`;
      put("scripts/run.sh", fs.readFileSync(path.join(repo, "scripts/run.sh")), 0o755);
      put("scripts/setup.sh", script(note("setup")), 0o755);
      put("frontend/package-lock.json", JSON.stringify(lock("3.6.0"), null, 2));
      put("frontend/node_modules/.package-lock.json", JSON.stringify(installed(installedJquery), null, 2));
      if (configured) put("build/release/build.ninja", "");
      const where = `(in \${PWD#${root}/})`;
      put(exe, script(note(`${exe} $* ${where}`)), 0o755);
      put("bin/cmake", script(note("cmake $*")), 0o755);
      put("bin/npm", script(note("npm $*")), 0o755);
      // The lock check runs on the real node; the demo does not start.
      put("bin/node", script(`if [ "$1" = -e ]; then exec "${process.execPath}" "$@"; fi\n${note(`node $* ${where}`)}`), 0o755);
      const env = { ...process.env, PATH: `${path.join(root, "bin")}:${process.env.PATH}` };
      delete env.DISPLAY;
      delete env.WAYLAND_DISPLAY;
      const r = spawnSync(path.join(root, "scripts/run.sh"), args, { env, encoding: "utf8", timeout: 60000 });
      assert.equal(r.status, status, `${args.join(" ")}: ${r.stderr}`);
      const noted = fs.existsSync(log) ? fs.readFileSync(log, "utf8").trim().split("\n") : [];
      assert.deepEqual(noted, calls, args.join(" "));
      if (status === 2) assert.equal(r.stderr, "usage: scripts/run.sh [--demo | --demo=quick] [--ui-host]\n");
    } finally {
      fs.rmSync(root, { recursive: true, force: true });
    }
  }
});
