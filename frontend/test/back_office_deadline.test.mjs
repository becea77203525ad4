// The pages' own calls to a back office that takes the request and never
// answers: each ends at its deadline (a short one, set through the test
// build's hook) with the cashier told that the back office did not answer
// in time, the please-wait dialog gone, while the back office still holds
// the request; nothing is sent again. A list, a payment, Invoice Details
// and Day End's check, on one signed-in page, in order.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { cashierAt } from "./cashier.mjs";
import { until, usePageHost } from "./program.mjs";

const ctx = usePageHost();
const c = cashierAt(ctx);
let page;

const readLate = "The back office did not answer in time. Please try again.";
const changeLate = "The back office did not answer in time: it may have made the change all the same. Check before trying again.";

const posts = (endpoint) => ctx.office.requestsTo(`/api/v2/${endpoint}`).filter((q) => q.method === "POST");

// The back office takes the posts to `endpoint` and answers none until
// `release`; `answered` tells whether it has.
function holdAnswers(endpoint) {
  const key = `POST /api/v2/${endpoint}`;
  const own = ctx.office.routeOf(key);
  let release;
  const released = new Promise((done) => (release = done));
  const hold = { answered: false };
  ctx.office.route(key, () =>
    released.then(() => {
      hold.answered = true;
      return [200, { status: 1, message: "too late", data: {} }];
    }),
  );
  hold.release = () => {
    ctx.office.route(key, own);
    release();
  };
  return hold;
}

const cloudRows = [
  { id: 501, inv_date: "2025-03-07 13:05:00", inv_no: "INV00501", tab_label: "T1", cust_name: "Asha", inv_amt: "99.50", pymt_status: 1 },
  { id: 502, inv_date: "2025-03-07 13:40:00", inv_no: "INV00502", tab_label: "T2", cust_name: "Meera", inv_amt: "100.00", pymt_status: 0 },
];
const cloudInvoice = {
  id: 502, inv_no: "INV00502", cust_name: "Meera", inv_date: "2025-03-07 13:40:00", inv_amt: "100.00", tab_label: "T2",
  rcpt_details: JSON.stringify([{ acc_id: 1, amt: 40 }]),
};

const listRows = () => page.$$eval("#sales_inv_table tbody tr[data-id]", (rows) => rows.length);

before(async () => {
  await until("the page host", () => ctx.browser, 60000);
  page = await c.signIn();
  assert.equal(await page.evaluate(() => qdPageState.session.appModeStatus), 0);
});

test("a call the back office never answers ends at its deadline with the cashier told, the please-wait dialog gone, and is not sent again", async () => {
  const cases = [
    { what: "the sales list", endpoint: "get_sales_inv", told: readLate, act: () => page.click(".pc-btn") },
    {
      what: "a payment settled in Multi Payment",
      endpoint: "update_inv_rcpt",
      told: changeLate,
      ready: async () => {
        ctx.office.route("POST /api/v2/get_sales_inv", () => [200, { status: 1, data: { pending_invoice: cloudRows } }]);
        ctx.office.route("POST /api/v2/get_invoice", () => [200, { status: 1, data: { inv_details: cloudInvoice } }]);
        await page.click(".pc-btn");
        await until("the back office's rows", async () => (await listRows()) === 2);
        await page.click("#sales_inv_table tbody tr[data-id='502'] .inv-unpaid-btn");
        await page.click(".sales-pay-menu .multi-pay-item");
        await c.dialogShown("multipayment_model");
        await page.click("#rcpt_ch_sl_box .rcpt_id2");
        assert.equal(await page.inputValue("#amount2"), "60");
      },
      act: () => page.click(".settle-after-order"),
    },
    { what: "Invoice Details", endpoint: "get_inv_details", told: readLate, act: () => page.click("#sales_inv_table tbody tr[data-id='501'] td:nth-child(1)") },
    {
      what: "Day End's check",
      endpoint: "day_end_check",
      told: readLate,
      act: async () => {
        await page.click("#profileMenuBtn");
        await page.click("#day-end-container .day-end-btn");
      },
    },
  ];
  for (const { what, endpoint, told, ready, act } of cases) {
    if (ready) await ready();
    const sent = posts(endpoint).length;
    await page.evaluate(() => qdCloudDeadline(3000));
    const hold = holdAnswers(endpoint);
    await act();
    await until(`${what}: the request at the back office`, () => posts(endpoint).length === sent + 1);
    assert.equal(await c.lastToast(), told, what);
    await page.waitForSelector("#pleaseWaitDialog", { state: "hidden" });
    // The cashier was told, and the dialog went, while the back office
    // still held the request; the page did not send it again.
    assert.equal(hold.answered, false, what);
    assert.equal(posts(endpoint).length, sent + 1, what);
    await page.evaluate(() => qdCloudDeadline(0));
    hold.release();
  }
  // The payment went out once, however the rest went.
  assert.equal(posts("update_inv_rcpt").length, 1);
  assert.deepEqual(c.problems, []);
});
