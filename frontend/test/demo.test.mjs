// The demonstration as scripts/run.sh --demo starts it (page host): its back
// office on loopback, the printed credentials that log in, and an uploaded
// invoice that the back office reports and counts.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { chromiumFlags, chromiumPath, openedURLs, programPath, until } from "./program.mjs";
import { indiaToday, startBackOffice } from "../demo/backoffice.mjs";

const demoScript = fileURLToPath(new URL("../demo/demo.mjs", import.meta.url));

test("the demo logs in with the printed credentials and takes uploads", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qd-demo-"));
  fs.writeFileSync(path.join(dir, "pos.ini"), "ep=https://api.example.com/api/v2/\nPort=0\n");
  const demo = spawn("node", [demoScript, programPath, "--ui-host", "127.0.0.1:0", "--headless"], {
    cwd: dir,
    env: { ...process.env, HOME: dir },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const exited = new Promise((resolve) => demo.on("exit", (code) => resolve(code)));
  let out = "";
  demo.stdout.on("data", (c) => (out += c));
  let browser;
  try {
    const url = await until("the page host's address", () => out.match(/UI host: (\S+)/)?.[1]);
    const [, user, password] = out.match(/user name "(.+?)" and password "(.+?)"/);
    const base = out.match(/Demo back office: (http:\/\/127\.0\.0\.1:\d+) /)[1];

    // pos.ini now names the demo's back office and keeps its other lines.
    assert.equal(fs.readFileSync(path.join(dir, "pos.ini"), "utf8"), `ep=${base}/api/v2/\nls=${base}\nPort=0\n`);

    browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumFlags });
    const page = await browser.newPage();
    await page.goto(url);
    await page.fill("#username", user);
    await page.fill("#password", password);
    await page.click("#loginForm button[type=submit]");
    await page.waitForFunction(() => location.hash === "#dashboard", null, { timeout: 60000 });
    assert.equal(await page.textContent("#resto-name"), "Spice Garden");
    // The business day is today's in India, and the counter closes it:
    // "Day End" is offered.
    await page.waitForFunction(() => localStorage.getItem("userInfo"));
    const session = await page.evaluate(() => JSON.parse(localStorage.getItem("userInfo"))[0]);
    assert.deepEqual([session.oms_date, Number(session.is_day_close)], [indiaToday(), 1]);

    // An invoice uploaded as the counter sends it (the compact form as JSON
    // text) is accepted by number, printed, and counted on the Today panel.
    const compact = [{ kot: [{ x: "1~11~Lime Soda~40.00~2" }], x: "INV00007~7~2~1~2025-03-07~1~1~T1", z: "0.00~0~0~0~80.00~0.00~76.19~3.81~0.00~80.00~0.00" }];
    const sent = await fetch(`${base}/api/v2/gen_inv`, {
      method: "POST",
      body: JSON.stringify({ pid: "3", roc: 1, inv: JSON.stringify(compact) }),
    }).then((r) => r.json());
    assert.deepEqual(sent, { status: 1, message: "ok", data: [{ inv_no: "INV00007", inv_id: 1001, sync: true, error: "" }] });
    await until("the upload line", () => out.includes("Demo back office: invoice INV00007 (table T1, 80.00) uploaded, id 1001"));
    const today = await fetch(`${base}/api/v2/get_dsbd_right_pan_data`, { method: "POST" }).then((r) => r.json());
    assert.deepEqual(today.data.stats, { noi: 1, ts: "80.00", tc: "80.00", tpc: "0.00" });

    // The web back office: the header's link signs in once, then no more.
    await page.click("#navWebBtn");
    const link = await until("the web login opened", async () => (await openedURLs({ url })).find((u) => u.startsWith(`${base}/desk-login?token=`)));
    assert.deepEqual([(await fetch(link)).status, (await fetch(link)).status], [200, 403]);
    assert.equal((await fetch(`${base}/login?error=NOTFUNDGENURL`)).status, 200);

    // SIGTERM reaches the program through the demo; both end.
    demo.kill("SIGTERM");
    assert.equal(await exited, 0);
  } finally {
    await browser?.close();
    if (demo.exitCode === null) demo.kill("SIGKILL");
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
      [60, "Meera", [{ name: "Cash", amount: 60 }], [["Lime Soda", 2]]],
    );
    assert.deepEqual((await post("get_inv_details", { inv_id: 4040 }))[0], 404);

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
