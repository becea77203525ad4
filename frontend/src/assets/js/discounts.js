// The "Discount & Promo" dialog: a manual discount (flat or percentage) or
// one of the restaurant's promo codes; codes bound to a customer's mobile are
// confirmed by the back office first. It sets page state and the order
// screen's discount only; billing and the invoice update send them.
import { money } from "./formats.js";
import { cloudFailureText, cloudPost } from "./cloud.js";
import { alertText, hideDialog, showDialog, toast } from "./dialogs.js";
import { storageGet } from "./storage.js";
import { registerEntries } from "./screens.js";
import { applyDiscount, calculateTaxAndTotal } from "./totals.js";
import { fieldText, textEl, toNum } from "./billing_common.js";
import { discount, session } from "./page_state.js";

const orderTotal = () => toNum(fieldText("#total_inv_amount"));
const isPercentage = () => $("#percentage_disc").is(":checked");

function clearPromoState() {
  Object.assign(discount, { appliedPromoId: 0, promoMode: 0, promoDiscMode: 0, promoDiscValue: 0, MaxDiscAmt: 0, MinBillAmt: 0 });
}

function selectKind(percentage) {
  $("#percentage_disc").prop("checked", percentage).closest("label").toggleClass("active", percentage);
  $("#flat_disc").prop("checked", !percentage).closest("label").toggleClass("active", !percentage);
  $("#promo_percent_append").text(percentage ? "%" : "₹");
}

function unselectKinds() {
  $("#flat_disc, #percentage_disc").prop("checked", false).closest("label").removeClass("active");
}

// The order screen's totals after a discount change (the totals' own code).
function recompute(total) {
  calculateTaxAndTotal(total);
}

// ---- Terms and conditions ----

function termsLines(tnc) {
  let v = tnc;
  if (typeof v === "string") {
    if (!v.trim()) return [];
    try {
      v = JSON.parse(v);
    } catch {
      return [];
    }
  }
  if (Array.isArray(v)) return v.map((l) => String(l)).filter((l) => l.trim());
  if (v && typeof v === "object" && v.content != null && String(v.content).trim()) return [String(v.content)];
  return [];
}

export function toggleTnc(event, id) {
  if (event && event.preventDefault) event.preventDefault();
  if (event && event.stopPropagation) event.stopPropagation();
  const box = $(`#promo_tnc_${Number(id)}`);
  const opening = !box.is(":visible");
  $(".promo-tnc:visible").not(box).slideUp(150);
  $(".tnc-toggle").text("View T&C");
  if (opening) {
    box.slideDown(150);
    $(`.tnc-toggle[data-id=${Number(id)}]`).text("Hide T&C");
  } else box.slideUp(150);
}

// ---- The card list ----

function promoCard(p, total) {
  const id = Number(p.id);
  const mode = Number(p.disc_mode);
  const maxAmt = toNum(p.max_disc_amt);
  const minBill = toNum(p.min_bill_amt);
  const card = $("<div>").addClass("card promo-card mb-2").attr({ "data-id": id, id: `promo_card_${id}` });
  const body = $("<div>").addClass("card-body p-2").appendTo(card);
  body.append(
    $("<div>").addClass("d-flex align-items-center promo-head").append(
      textEl("b", "mr-2 promo-name", p.promo_name),
      textEl("span", "badge badge-secondary promo-code", p.promo_code),
      textEl("b", "ml-auto promo-value", mode === 2 ? `${p.disc_value}%` : `₹${p.disc_value}`),
    ),
  );
  body.append(textEl("div", "small promo-off", mode === 2 && maxAmt > 0 ? `Max ₹${Math.trunc(maxAmt)} OFF` : "OFF"));
  const terms = termsLines(p.tnc);
  if (terms.length) {
    body.append(
      $("<a href='#'>").addClass("small tnc-toggle").attr("data-id", id).text("View T&C")
        .on("click", (e) => toggleTnc(e, id)),
    );
    const box = $("<ul>").addClass("small promo-tnc mb-0").attr("id", `promo_tnc_${id}`).hide();
    for (const line of terms) box.append(textEl("li", "", line));
    body.append(box);
  }
  if (minBill > total) {
    card.addClass("promo-disabled").attr("aria-disabled", "true");
    body.append(textEl("div", "small text-muted", `Offer applicable on total amount above ₹${p.min_bill_amt}`));
    body.append(textEl("div", "small text-muted", "(exclusive of any tax)"));
  } else {
    // The card applies the code wherever it is pressed; its head is the
    // keyboard's button (its terms link is a control of its own).
    card.find(".promo-head").attr({ role: "button", tabindex: 0 });
    card.on("click", () =>
      change_coupon_code(mode, toNum(p.disc_value), id, Number(p.promo_type), maxAmt, minBill),
    );
  }
  return card;
}

const noCoupons = () => textEl("div", "text-center text-muted py-3 no-coupons", "No coupons found matching your search.");

function buildCards() {
  const container = $("#promoDiscListContainer");
  let codes;
  try {
    codes = JSON.parse(storageGet("promoCodes"));
  } catch (e) {
    console.error("promoCodes is not readable:", e);
    return;
  }
  container.empty();
  if (!Array.isArray(codes) || codes.length === 0) {
    container.append(noCoupons());
    return;
  }
  const total = orderTotal();
  const offered = codes.filter((p) => !(session.appModeStatus === 1 && Number(p.promo_type) === 2));
  for (const p of offered) container.append(promoCard(p, total));
  if (!offered.length) container.append(noCoupons());
  markChosen(discount.appliedPromoId);
}

function markChosen(id) {
  $(".promo-card").removeClass("promo-selected");
  if (Number(id) !== 0) {
    $(`#promo_card_${Number(id)}`).addClass("promo-selected");
    $("#btn_remove_promo").show();
  }
}

function filterCards() {
  const q = String($("#promo_search").val() || "").toLowerCase();
  $("#promoDiscListContainer .no-coupons").remove();
  let shown = 0;
  $(".promo-card").each(function () {
    const name = $(this).find(".promo-name").text().toLowerCase();
    const code = $(this).find(".promo-code").text().toLowerCase();
    const match = !q || name.includes(q) || code.includes(q);
    $(this).toggle(match);
    if (match) shown++;
  });
  if (!shown) $("#promoDiscListContainer").append(noCoupons());
}

export function open_promo_code_modal() {
  $("#promo_search").val("");
  buildCards();
  validateAmount();
  showDialog("#promo_discount_modal");
  $("#promo_discount_modal .modal-body").scrollTop(0);
}

// ---- Manual discount ----

// Why a discount cannot apply to the bill's total; "" when it can. A
// discount larger than the bill would make it free without a word.
function whyNot(flat, amount, total) {
  if (!flat && amount > 100) return `A discount of ${amount}% cannot apply: a percentage discount is at most 100%.`;
  if (flat && amount > total) return `A discount of ₹${money(amount)} cannot apply: it is more than the bill's total of ₹${money(total)}.`;
  return "";
}

// The manual amount as typed, with the reason it cannot apply under it.
function validateAmount() {
  const v = String($("#promo_amt_val").val() || "").trim();
  const reason = v !== "" && Number.isFinite(Number(v)) ? whyNot(!isPercentage(), Number(v), orderTotal()) : "";
  $("#promo_amt_val")
    .toggleClass("is-invalid text-danger", reason !== "")
    .attr({ "aria-invalid": String(reason !== ""), "aria-describedby": "promo_amt_error" });
  $("#promo_amt_error").text(reason).prop("hidden", reason === "");
  $("#applyPromoCode").prop("disabled", reason !== "");
}

function chooseManual(percentage) {
  $("#manual_discount_main").prop("checked", true);
  $(".promo-card").removeClass("promo-selected");
  clearPromoState();
  selectKind(percentage);
  validateAmount();
}

export function change_coupon_code_custom() {
  chooseManual(false);
}

// ---- Choosing a code ----

export function change_coupon_code(discMode, discValue, id, promoType, maxDiscAmt, minBillAmt) {
  const total = orderTotal();
  if (toNum(discount.MinBillAmt) !== 0 && total < toNum(discount.MinBillAmt)) {
    alertText("warning", `This coupon are not allowed becuase Offer applocable on total amount above ₹${discount.MinBillAmt}`);
    return;
  }
  if (Number(promoType) === 2) {
    $("#mPromoId").val(Number(id));
    $("#mPromoData").data("promo", {
      id: Number(id),
      check_type: Number(discMode),
      value: toNum(discValue),
      maxDiscAmt: toNum(maxDiscAmt),
      minBillAmt: toNum(minBillAmt),
    });
    $("#promo_mobile").val(fieldText("#customer_mobile")).removeClass("is-invalid");
    $("#promo_mobile_error").text("").hide();
    showDialog("#promoMobileModal");
    return;
  }
  takeCode(Number(id), Number(discMode), toNum(discValue), toNum(maxDiscAmt), toNum(minBillAmt));
}

function takeCode(id, mode, value, maxAmt, minBill) {
  $("#promo_discount_main").prop("checked", true);
  Object.assign(discount, { promoMode: 1, promoDiscMode: mode, promoDiscValue: value, appliedPromoId: id, MaxDiscAmt: maxAmt, MinBillAmt: minBill });
  markChosen(id);
}

// ---- Mobile check ----

function mobileError(text) {
  $("#promo_mobile").addClass("is-invalid");
  $("#promo_mobile_error").text(text).show();
}

export async function checkCustPromoBtn() {
  $("#promo_mobile_error").text("").hide();
  $("#promo_mobile").removeClass("is-invalid");
  const mobile = String($("#promo_mobile").val() || "").trim();
  if (!/^\d{10}$/.test(mobile)) {
    mobileError("Please enter a valid 10-digit mobile number.");
    return;
  }
  const id = parseInt($("#mPromoId").val(), 10) || 0;
  let reply;
  try {
    reply = await cloudPost("check_cust_promo", { promo_id: id, mobile });
  } catch (e) {
    mobileError(cloudFailureText(e, "Server Error. Please try again."));
    return;
  }
  const accepted = reply && (reply.status === 1 || reply.success === true);
  if (!accepted) {
    mobileError(reply && reply.message ? String(reply.message) : "Promo not valid for this number.");
    return;
  }
  $("#customer_mobile").val(mobile);
  const pending = $("#mPromoData").data("promo");
  if (pending && Number(pending.id) === id) {
    takeCode(id, pending.check_type, pending.value, pending.maxDiscAmt, pending.minBillAmt);
    unselectKinds();
  }
  hideDialog("#promoMobileModal");
  $("#promo_mobile").val("");
  $("#mPromoData").removeData("promo");
}

// ---- Apply, remove, reset ----

// The discount for total T: a percentage p capped at MaxDiscAmt when set.
function percentageDiscount(total, p) {
  let d = (total * p) / 100;
  const cap = toNum(discount.MaxDiscAmt);
  if (cap !== 0 && cap <= d) d = cap;
  return d;
}

export function apply_promo_code() {
  const total = orderTotal();
  let applied;
  if (Number(discount.promoMode) !== 1) {
    let v = String($("#promo_amt_val").val() || "").trim();
    if (v === "") {
      v = "0";
      $("#promo_amt_val").val("0");
    }
    // An amount that is no number (a lone point) is refused, never taken
    // as no discount.
    if (!/^(\d+\.?\d*|\.\d+)$/.test(v)) {
      alertText("warning", "please enter value");
      return;
    }
    const amount = toNum(v);
    const reason = whyNot(!isPercentage(), amount, total);
    if (reason) {
      alertText("warning", reason);
      return;
    }
    if (isPercentage()) {
      applyDiscount(false, amount, total);
      applied = percentageDiscount(total, amount);
    } else {
      applyDiscount(true, amount, total);
      applied = amount;
    }
  } else {
    if (Number(discount.promoDiscMode) < 1) {
      alertText("warning", "please select promocode");
      return;
    }
    if (toNum(discount.MinBillAmt) !== 0 && total < toNum(discount.MinBillAmt)) {
      alertText("warning", `this coupon are not allowed becuase required min Bill ${discount.MinBillAmt}`);
      return;
    }
    const value = toNum(discount.promoDiscValue);
    const flat = Number(discount.promoDiscMode) === 1;
    const reason = whyNot(flat, value, total);
    if (reason) {
      alertText("warning", reason);
      return;
    }
    $("#promo_amt_val").val(String(value));
    applyDiscount(flat, value, total);
    applied = flat ? value : percentageDiscount(total, value);
  }
  recompute(total);
  $("#btn_remove_promo").toggle(applied > 0);
  hideDialog("#promo_discount_modal");
}

function zeroDiscount() {
  selectKind(false);
  $("#promo_amt_val").val("0");
  $("#total_inv_pct").val(0).text("0");
  $("#total_inv_disc").val("0.00").text("0.00");
  clearPromoState();
}

export function removePromoCode() {
  $(".promo-card").removeClass("promo-selected");
  $("#manual_discount_main").prop("checked", true);
  zeroDiscount();
  $("#btn_remove_promo").hide();
  applyDiscount(true, 0, orderTotal());
  recompute(orderTotal());
  hideDialog("#promo_discount_modal");
  toast("success", "Coupon Removed");
}

export function resetPromoCode() {
  zeroDiscount();
}

registerEntries({
  open_promo_code_modal,
  change_coupon_code,
  toggleTnc,
  checkCustPromoBtn,
  change_coupon_code_custom,
  apply_promo_code,
  removePromoCode,
  resetPromoCode,
  resetDiscount: resetPromoCode,
});

$(document).on("change", "#flat_disc", () => change_coupon_code_custom());
$(document).on("change", "#percentage_disc", () => chooseManual(true));
$(document).on("change", "#manual_discount_main", () => chooseManual(isPercentage()));
$(document).on("input", "#promo_amt_val", () => validateAmount());
$(document).on("input", "#promo_search", () => filterCards());
$(document).on("click", "#applyPromoCode", () => apply_promo_code());
$(document).on("click", "#btn_remove_promo", () => removePromoCode());
$(document).on("click", ".promo-mobile-apply", () => checkCustPromoBtn());
