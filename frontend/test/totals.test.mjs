// The page's totals against the store's for the same order, in every tax
// mode: the KOT's totals as the reopened screen shows them, and the billed
// invoice's stored amounts (discounts included) against the page's own
// computation of the same lines. Prices are picked so that grand totals land
// on half rupees and sums carry binary rounding errors.
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import { expectAccessible } from "./accessible.mjs";
import { startPageHost, startStandIn, useBrowser, workDir } from "./program.mjs";
import { call, entry, floorPlan, furnish, kitchenNoticesOff, logIn, menu, openPage, shot, text, until } from "./walks.mjs";

// [item id, quantity, unit price, charge code]
const cases = [
  { name: "a tax of half a rupee", lines: [[11, 1, 90]] },
  { name: "a flat discount before a half-rupee tax", lines: [[11, 1, 100]], discount: { type: 1, value: 10 } },
  { name: "inclusive GST on 105", lines: [[11, 1, 105]] },
  { name: "thirds with a 12.5 % tax and a percentage", lines: [[13, 3, 33.33]], discount: { type: 2, value: 12.5 } },
  { name: "an untaxed half rupee", lines: [[12, 1, 12.5]] },
  { name: "a half paisa tax", lines: [[11, 1, 40.5], [12, 2, 0.25]] },
  { name: "tenths that do not add up in binary", lines: [[11, 3, 0.1], [13, 7, 0.2], [12, 1, 0.3]], discount: { type: 1, value: 0.3 } },
  { name: "a complimentary line", lines: [[21, 1, 0, 2], [23, 1, 90.5]] },
];

const tables = cases.map((_, i) => ({ id: i + 1, tab_label: "T" + (i + 1), tab_type: 1, seating: 4, section_id: 1, order_type: 1 }));
const taxesOf = Object.fromEntries(menu.flatMap((c) => c.items).map((i) => [Number(i.x.split("~")[0]), i.y && i.y !== "null" ? JSON.parse(i.y) : []]));
const nameOf = Object.fromEntries(menu.flatMap((c) => c.items).map((i) => [Number(i.x.split("~")[0]), i.x.split("~")[1]]));

function kotRequest(tableId, lines) {
  return {
    order_details: { order_id: 0, table_id: tableId, tab_type: 1, pre_order_id: "" },
    cust_details: { cust_name: "", cust_mobile: "-", cust_address: "", no_of_persons: 1, cust_gst_no: "" },
    kot: lines.map(([id, qty, price, ncv = 0]) => ({
      item_id: id, item_name: nameOf[id], item_price: price, item_qty: qty, sp_inst: "[]", kot_ncv: ncv, kit_cat: 1,
      variant_id: 0, variant_json: "", addons_json: "[]",
    })),
  };
}

// Each tax mode logs in to a program of its own (the mode comes with the
// login); the Chromium is the file's.
const chromium = useBrowser();

for (const invoicing of [0, 1, 2]) {
  test(`tax mode ${invoicing}: the page's totals are the store's to the paisa`, async () => {
    const office = await startStandIn();
    const dir = workDir(office.base);
    const program = await startPageHost(dir);
    let page;
    try {
      furnish(office, { invoicing, tables });
      const ctx = { office, program, browser: chromium.browser };
      page = await openPage(ctx);
      await logIn(page, ctx);
      await page.waitForSelector("#pendingTableBtn-1");
      await kitchenNoticesOff(page);
      assert.equal(await page.evaluate(() => localStorage.getItem("def_invoice_type")), String(invoicing));
      // Amounts print as the store prints them: an exact half paisa goes to
      // the even digit, everything else to the nearest.
      assert.deepEqual(
        await page.evaluate(async () => { const { money } = await import("/assets/js/formats.js"); return [4.125, 0.375, 2.675, 1.005, 94.5, -0.125, 0].map((x) => money(x)); }),
        ["4.12", "0.38", "2.67", "1.00", "94.50", "-0.12", "0.00"],
      );

      for (const [i, c] of cases.entries()) {
        const tableId = i + 1;
        const saved = await call(page, "SubmitKot", kotRequest(tableId, c.lines), 2);
        assert.equal(saved.success, true, saved.message);
      }
      await entry(page, "fetchTables");
      for (const [i, c] of cases.entries()) {
        const tableId = i + 1;
        // The reopened screen shows the stored KOT's totals.
        const open = await call(page, "GetInvoiceByTableId", tableId);
        const inv = open.data.invoice_details;
        await until("a running card", async () => /running-tbl/.test(await page.getAttribute(`#pendingTableBtn-${tableId}`, "class")));
        await page.click(`#pendingTableBtn-${tableId}`);
        await page.waitForSelector("#kot_wise_table .saved-kot");
        const shown = {
          before: await text(page, "#total_b_tax"),
          tax: await text(page, "#take_sgst_val"),
          grand: await text(page, "#kot_invoice_box span.grand_total"),
        };
        const money = (x) => page.evaluate(async (v) => (await import("/assets/js/formats.js")).money(v), x);
        assert.deepEqual(
          shown,
          { before: await money(inv.inv_amt_bf_tax), tax: await money(inv.inv_tax_amt), grand: await money(inv.inv_total_amt) },
          c.name,
        );
        if (i === 0) await shot(page, `order-tax-mode-${invoicing}`);
        if (i === 0) await expectAccessible(page, `a saved order in tax mode ${invoicing}`);
        await page.click("#kot_invoice_box .back-arrow");
        await floorPlan(page);

        // Billed with the case's discount: the stored amounts are the page's.
        const d = c.discount || { type: 0, value: 0 };
        const bill = await call(page, "GenerateInvoice", {
          order_details: { inv_id: inv.id, table_id: tableId, disc_val: d.value, disc_type: d.type, disc_code_id: 0, inv_ncv: 0, total_rcpt_amount: 0 },
          cust_details: {},
          rcpt_data: [],
        }, 0, 2);
        assert.equal(bill.success, true, bill.message);
        const billed = (await call(page, "GetInvoiceByInvId", inv.id)).data.invoice_details;
        const lines = c.lines.map(([id, qty, price, ncv = 0], order) => ({ qty, price, ncv, taxes: taxesOf[id], order }));
        const discount = d.type === 1 ? { flat: d.value } : d.type === 2 ? { percent: d.value } : {};
        const page_ = await page.evaluate(async ([l, dd, r]) => (await import("/assets/js/totals.js")).computeOrderTotals(l, dd, r), [lines, discount, invoicing]);
        assert.deepEqual(
          { gross: page_.gross, discount: page_.discount, beforeTax: page_.beforeTax, tax: page_.tax, grand: page_.grand },
          {
            gross: billed.item_total_amt,
            discount: billed.inv_disc,
            beforeTax: billed.inv_amt_bf_tax,
            tax: billed.inv_tax_amt,
            grand: billed.inv_total_amt,
          },
          c.name,
        );
      }
      assert.deepEqual(page.problems, []);
    } finally {
      await page?.close();
      if (program.child.exitCode === null) program.child.kill("SIGKILL");
      await office.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}
