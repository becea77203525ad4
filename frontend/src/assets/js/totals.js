// The order totals as the page shows them. A bill paid with the total shown
// here must be paid in the store, so the arithmetic is the store's own
// invoice calculation step for step: the same sums in the same order, the
// discount as a share of the gross total, taxes per line on the discounted
// amount, the grand total rounded to whole rupees with halves away from
// zero, and amounts printed to two decimals as the store prints them.
import { money } from "./formats.js";
import { storageGet } from "./storage.js";
import { callEntry } from "./screens.js";
import { discount } from "./page_state.js";

export const TAX_EXCLUSIVE = 1;
export const TAX_INCLUSIVE = 2;

// Whole rupees, halves away from zero.
export function roundRupees(x) {
  return Math.sign(x) * Math.round(Math.abs(x));
}

// The tax of one tax line on a net amount. Inclusive SGST and CGST are the
// two halves of one combined rate.
function taxOn(invoicing, name, rate, net) {
  if (invoicing === TAX_EXCLUSIVE) return (rate * net) / 100;
  const half = name === "SGST" || name === "CGST";
  const combined = half ? 2 * rate : rate;
  const denominator = 100 + combined;
  if (denominator === 0) return 0;
  const tax = (combined * net) / denominator;
  return half ? tax * 0.5 : tax;
}

// The totals of an order.
//   lines: [{qty, price, ncv, taxes: [{tax, tax_rate}], order}] in any order;
//          `order` sorts them as the store will hold them (saved KOTs first,
//          then the new lines oldest first); a line with price 0 or a
//          charge code counts for nothing.
//   discount: {percent} for a percentage, {flat} for an amount, with an
//          optional `max` capping a percentage (0 = none).
//   invoicing: the tax mode (1 exclusive, 2 inclusive, anything else none).
// Answers {gross, discount, percent, beforeTax, tax, taxRows, unrounded, grand}.
export function computeOrderTotals(lines, discount = {}, invoicing = TAX_EXCLUSIVE) {
  const chargeable = lines
    .filter((l) => Number(l.price) !== 0 && Number(l.ncv || 0) === 0)
    .sort((a, b) => (a.order ?? 0) - (b.order ?? 0));
  let gross = 0;
  for (const l of chargeable) gross += Number(l.qty) * Number(l.price);

  let value = 0;
  let percent = 0;
  if (gross > 0) {
    if (Number(discount.percent) > 0) {
      percent = Number(discount.percent);
      value = (percent * gross) / 100;
      const max = Number(discount.max) || 0;
      if (max !== 0 && value > max) {
        value = max;
        percent = (max / gross) * 100;
      }
    } else if (Number(discount.flat) > 0) {
      value = Number(discount.flat);
      percent = (value / gross) * 100;
    }
    if (!(value > 0)) {
      value = 0;
      percent = 0;
    } else if (value > gross) {
      value = gross;
      percent = 100;
    }
  }

  const taxed = invoicing === TAX_EXCLUSIVE || invoicing === TAX_INCLUSIVE;
  let net = 0;
  let tax = 0;
  const groups = new Map();
  for (const l of chargeable) {
    const a = Number(l.qty) * Number(l.price) * (1 - percent / 100);
    net += a;
    if (!taxed) continue;
    for (const t of l.taxes || []) {
      const rate = Number(t.tax_rate) || 0;
      const name = t.tax == null ? "" : String(t.tax);
      const x = taxOn(invoicing, name, rate, a);
      tax += x;
      const key = name + "\u0000" + rate;
      const g = groups.get(key) || { tax: name, rate, amount: 0 };
      g.amount += x;
      groups.set(key, g);
    }
  }
  let grand = net;
  let beforeTax = net;
  if (invoicing === TAX_EXCLUSIVE) grand = net + tax;
  else if (invoicing === TAX_INCLUSIVE) beforeTax = net - tax;
  return {
    gross,
    discount: value,
    percent,
    beforeTax,
    tax,
    taxRows: [...groups.values()],
    unrounded: grand,
    grand: roundRupees(grand),
  };
}

// ---- The screen ----

// The tax mode of the default invoice template; 1 when not stored.
export function taxMode() {
  const v = storageGet("def_invoice_type");
  if (v === null || v === "") return TAX_EXCLUSIVE;
  const n = Number(v);
  return Number.isFinite(n) ? n : TAX_EXCLUSIVE;
}

function parseTaxes(text) {
  try {
    const v = typeof text === "string" ? JSON.parse(text) : text;
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

// The lines on the screen as the computation reads them.
export function screenLines() {
  const out = [];
  // A charge kind on the whole invoice shows every amount as 0.
  if (Number($("#inv_ncv").val() || 0) !== 0) return out;
  $("#kot_invoice_box .order-line").each(function () {
    const row = $(this);
    out.push({
      qty: Number(row.find(".line-qty").val()) || 0,
      price: Number(row.find(".line-price").val()) || 0,
      ncv: Number(row.find(".line-ncv").val()) || 0,
      taxes: parseTaxes(row.find(".line-tax").val()),
      order: Number(row.attr("data-order")) || 0,
    });
  });
  return out;
}

// Sets the discount for the total `total`: an amount (flat) or a
// percentage, capped at MaxDiscAmt when one is set.
export function applyDiscount(flat, value, total) {
  const v = Number(value) || 0;
  if (flat) {
    $("#total_inv_pct").val(0);
    $("#total_inv_disc").text(money(v)).val(money(v));
    discount.discountType = 1;
    return v;
  }
  $("#total_inv_pct").val(v);
  let d = (Number(total) * v) / 100;
  const max = Number(discount.MaxDiscAmt) || 0;
  if (max !== 0 && d > max) d = max;
  $("#total_inv_disc").text(money(d)).val(money(d));
  discount.discountType = 2;
  return d;
}

// The discount the screen holds, in the computation's form.
function screenDiscount() {
  const pct = Number($("#total_inv_pct").val()) || 0;
  if (pct > 0) return { percent: pct, max: Number(discount.MaxDiscAmt) || 0 };
  const flat = Number($("#total_inv_disc").val() || $("#total_inv_disc").text()) || 0;
  return flat > 0 ? { flat } : {};
}

// Steps after the sum: the discount, the taxes, the grand total, the tax
// rows and the receipt total. The lines come from the screen.
export function calculateTaxAndTotal(total, keepReceiptChip = false) {
  const r = computeOrderTotals(screenLines(), screenDiscount(), taxMode());
  if (Number($("#total_inv_pct").val()) > 0) applyDiscount(false, $("#total_inv_pct").val(), total);
  $("#total_inv_disc").text(money(r.discount)).val(money(r.discount));
  $("#total_b_tax").text(money(r.beforeTax));
  $("#take_sgst_val").text(money(r.tax));
  const rows = $("#tax_info_rows").empty();
  for (const g of r.taxRows) {
    rows.append(
      $("<tr>").append(
        $("<td>").text(`${g.tax} (${money(g.rate)}%)`),
        $("<td>").addClass("text-right").text(money(g.amount)),
      ),
    );
  }
  const grand = money(r.grand);
  $(".grand_total").not("input").text(grand);
  $("input.grand_total, input#grand_total").val(grand);
  // The receipt dialog's total; when it changes under the receipt lines,
  // the dialog follows it with a chip's whole bill, or tells the
  // difference (receiptsAfterTotalChange).
  const before = $("#receipt_total_amt").text();
  $("#receipt_total_amt").text(grand);
  if (!keepReceiptChip && before !== grand) callEntry("receiptsAfterTotalChange", r.grand);
  return true;
}

// The whole computation after a change of a line, the discount or the
// charge kind.
export function calculateOrderTotals(keepReceiptChip = false) {
  const r = computeOrderTotals(screenLines(), {}, taxMode());
  $("#total_inv_amount").text(money(r.gross));
  return calculateTaxAndTotal(r.gross, keepReceiptChip);
}
