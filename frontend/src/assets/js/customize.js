// The item customization dialog: variant, add-ons, special instructions, a
// Complimentary or Void charge and the rate of one order line. Prices come
// from one function for the menu tile and the dialog alike. Menu texts are
// set as text.
import { money } from "./formats.js";
import { hideDialog, showDialog, toast } from "./dialogs.js";
import { orderScreen } from "./page_state.js";

// ---- Prices ----

const has = (o, k) => o != null && typeof o === "object" && o[k] !== undefined && o[k] !== null && o[k] !== "";

// The item's price entry for a price template: that template's, else the
// Default template's, else none.
export function priceEntry(item, templateId) {
  const p = item && item.pt_prices;
  if (!p || typeof p !== "object") return null;
  if (has(p, String(templateId))) return p[String(templateId)];
  if (has(p, "0")) return p["0"];
  return null;
}

// The one price rule. With a variant: the entry's price for it, else the
// variant's `prc`, else its `price`, else the item's price. Without: the
// entry's base price, else the item's price.
export function itemPrice(item, templateId, variant) {
  const entry = priceEntry(item, templateId);
  if (variant) {
    if (entry && has(entry.v, String(variant.id))) return Number(entry.v[String(variant.id)]) || 0;
    if (has(variant, "prc")) return Number(variant.prc) || 0;
    if (has(variant, "price")) return Number(variant.price) || 0;
    return Number(item.item_price) || 0;
  }
  if (entry && has(entry, "b")) return Number(entry.b) || 0;
  return Number(item.item_price) || 0;
}

// An add-on's price: the entry's, else free.
export function addonPrice(item, templateId, addonId) {
  const entry = priceEntry(item, templateId);
  if (entry && has(entry.a, String(addonId))) return Number(entry.a[String(addonId)]) || 0;
  return 0;
}

export const variantsOf = (item) => (Array.isArray(item && item.vrnt) ? item.vrnt : []);
export const addonGroupsOf = (item) => (Array.isArray(item && item.aoi) ? item.aoi : []);
export const isCustomizable = (item) => variantsOf(item).length > 0 || addonGroupsOf(item).length > 0;

// The default variant: the one marked `d` = 1, else none.
export const markedVariant = (item) => variantsOf(item).find((v) => Number(v.d) === 1) || null;

// The variant a tile prices: the marked one, else the first.
export const tileVariant = (item) => markedVariant(item) || variantsOf(item)[0] || null;

export function listOf(text) {
  if (Array.isArray(text)) return text;
  try {
    const v = JSON.parse(text);
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

// ---- The dialog ----

const state = {
  item: null,
  variantId: null,
  rowNumber: null,
  onAdd: () => {},
  onUpdate: () => {},
};

const templateId = () => Number(orderScreen.currentPriceTemplateId) || 0;
const textOf = (v) => (v == null ? "" : String(v));

export function vegMark(item) {
  const veg = Number(item.is_nonveg) === 0;
  return $("<span>")
    .addClass("veg-mark " + (veg ? "veg" : "nonveg"))
    .append($("<span>").addClass(veg ? "dot" : "tri"));
}

function ruleText(min, max) {
  if (min === 0 && max === 0) return "Optional";
  if (max === 0) return "Choose at least " + min;
  if (min === 0) return "Choose up to " + max;
  if (min === max) return "Choose exactly " + min;
  return "Choose " + min + " to " + max;
}

function chosenVariant() {
  if (state.variantId == null) return null;
  return variantsOf(state.item).find((v) => Number(v.id) === Number(state.variantId)) || null;
}

// The running total: the chosen variant's price (or the base price) and the
// ticked add-ons. The Rate field follows it unless a charge chip is chosen.
export function updateModalTotal() {
  const item = state.item;
  if (!item) return 0;
  let total = itemPrice(item, templateId(), chosenVariant());
  $("#modalAddonsArea .addon-check:checked").each(function () {
    total += Number($(this).attr("data-price")) || 0;
  });
  $("#modalTotalAmount").text("₹" + money(total));
  if (Number($("#rncv_id").val()) > 0) $("#d_amt").val(0);
  else $("#d_amt").val(money(total));
  if (state.rowNumber == null) $("#o_d_amt").val(money(total));
  return total;
}

export function toggleAddonCheckbox(id) {
  const box = $(`#addon_${Number(id)}`);
  box.prop("checked", !box.prop("checked")).trigger("change");
}

// A charge chip: choosing marks it and sets the rate to 0; choosing the
// marked one again unmarks both and restores the rate.
export function rncv_check(code) {
  const c = Number(code);
  if (Number($("#rncv_id").val()) === c) {
    $("#rncv_id").val(0);
    $("#rncv_2, #rncv_3").removeClass("active");
    $("#d_amt").val($("#o_d_amt").val());
    return;
  }
  $("#rncv_id").val(c);
  $("#rncv_2, #rncv_3").removeClass("active");
  $("#rncv_" + c).addClass("active");
  $("#d_amt").val(0);
}

function drawVariants(item, preselect) {
  const area = $("#modalVariantsArea").empty();
  const variants = variantsOf(item);
  $("#modalVariantsWrapper").toggleClass("d-none", variants.length === 0);
  for (const v of variants) {
    const id = Number(v.id);
    const price = itemPrice(item, templateId(), v);
    const radio = $("<input type='radio' name='modal_variant'>")
      .addClass("variant-radio")
      .attr({ id: "variant_" + id, value: id, "data-price": price, "data-name": textOf(v.n) })
      .prop("checked", preselect != null && Number(preselect) === id);
    const row = $("<label>")
      .addClass("variant-row d-flex align-items-center justify-content-between")
      .attr("for", "variant_" + id)
      .append($("<span>").text(textOf(v.n)), $("<span>").append($("<span>").text("₹" + money(price)), radio));
    area.append(row);
  }
}

function drawAddons(item, ticked) {
  const area = $("#modalAddonsArea").empty();
  const groups = addonGroupsOf(item);
  $("#modalAddonsWrapper").toggleClass("d-none", groups.length === 0);
  for (const g of groups) {
    const min = Number(g.min) || 0;
    const max = Number(g.max) || 0;
    const head = $("<div>").addClass("addon-group-head font-weight-bold mt-2").append($("<span>").text(textOf(g.n)));
    if (min > 0) head.append($("<span>").addClass("text-danger").text("*"));
    head.append($("<small>").addClass("text-muted ml-1").text("(" + ruleText(min, max) + ")"));
    const box = $("<div>").addClass("addon-group").attr({ "data-group-id": Number(g.id), "data-min": min, "data-max": max, "data-name": textOf(g.n) });
    box.append(head);
    for (const a of Array.isArray(g.i) ? g.i : []) {
      const id = Number(a.id);
      const price = addonPrice(item, templateId(), id);
      const check = $("<input type='checkbox'>")
        .addClass("addon-check")
        .attr({ id: "addon_" + id, value: id, "data-price": price, "data-name": textOf(a.n), "aria-label": textOf(a.n) })
        .prop("checked", ticked.includes(id));
      const row = $("<div>")
        .addClass("addon-row d-flex align-items-center justify-content-between")
        .attr("data-addon-id", id)
        .append($("<span>").text(textOf(a.n)), $("<span>").append($("<span>").text(price === 0 ? "Free" : "+ ₹" + money(price)), check));
      box.append(row);
    }
    area.append(box);
  }
}

function drawInstructionChips(item, text) {
  const words = text
    .split(",")
    .map((w) => w.trim())
    .filter(Boolean);
  const chips = $("#sp_inst_data").empty();
  for (const w of listOf(item.sp_inst)) {
    const word = textOf(w);
    chips.append(
      $("<button type='button'>").addClass("btn btn-sm btn-outline-secondary sp-chip mr-1 mb-1").toggleClass("active", words.includes(word)).attr("data-word", word).text(word),
    );
  }
}

// Opens the dialog. `line` (update mode) = {n, text, ncv, unitPrice}; none
// for a new item.
function open(item, variantId, addonIds, line) {
  state.item = item;
  state.rowNumber = line ? line.n : null;
  const custom = isCustomizable(item);
  const preselect = variantId != null ? variantId : line ? null : markedVariant(item) ? Number(markedVariant(item).id) : null;
  state.variantId = preselect;
  $("#itemCustomizationModal .modal-dialog").toggleClass("modal-lg", custom).toggleClass("modal-md", !custom);
  $("#modalItemName").empty().append(vegMark(item), $("<span>").addClass("ml-1").text(textOf(item.item_name)));
  $("#modalCustomizationSection").toggleClass("d-none", !custom);
  drawVariants(item, preselect);
  drawAddons(item, (addonIds || []).map(Number));
  const text = line ? textOf(line.text) : "";
  $("#spinst_array_list").val(text);
  drawInstructionChips(item, text);
  // Void is for a saved KOT being edited only.
  $("#rncv_3").toggleClass("d-none", !(Number(orderScreen.editKotId) > 0));
  $("#rncv_2, #rncv_3").removeClass("active");
  $("#rncv_id").val(0);
  const menuPrice = itemPrice(item, templateId(), chosenVariant());
  if (line) {
    const ncv = Number(line.ncv) || 0;
    let restore = Number(line.unitPrice) !== menuPrice ? Number(line.unitPrice) : menuPrice;
    if (ncv > 0 && Number(line.unitPrice) === 0) restore = menuPrice;
    $("#o_d_amt").val(money(restore));
    if (ncv === 2 || ncv === 3) {
      $("#rncv_id").val(ncv);
      $("#rncv_" + ncv).addClass("active");
    }
  }
  $("#btnAddToKOT").text(line ? "Update Item" : "Add Item");
  updateModalTotal();
  $("#itemCustomizationModal .modal-body").scrollTop(0);
  // Closed, the dialog gives the keyboard back to what opened it; when a
  // redraw took that away, to the line's own note, else to the item's tile.
  const successor = () => (line && $(`#itm${Number(line.n)} .line-note:visible`)[0]) || $(`#menu_items .item-tile[data-item-id='${Number(item.id)}']:visible`)[0];
  showDialog("#itemCustomizationModal", { backdrop: "static", returnTo: successor });
}

// A new line for an item, with its variant and add-ons preselected.
export function openCustomizationModal(item, variantId = null, addonIds = []) {
  open(item, variantId, addonIds, null);
}

// The note icon of line n: the dialog in update mode for that line.
export function add_sp_inst(_name, n, itemId, text) {
  const item = orderScreen.menuItemIndex && orderScreen.menuItemIndex[Number(itemId)];
  const row = $("#itm" + Number(n));
  if (!item || !row.length) return;
  let variantId = Number(row.find("input[name='variant_id[]']").val()) || null;
  const addons = listOf(row.find("input[name='addons_data[]']").val()).map((a) => Number(a.id));
  open(item, variantId, addons, {
    n: Number(n),
    text: text == null ? row.find(".line-instruction").val() : text,
    ncv: Number(row.find(".line-ncv").val()) || 0,
    unitPrice: Number(row.attr("data-unit")) || 0,
  });
}

function finish() {
  const item = state.item;
  for (const g of $("#modalAddonsArea .addon-group").toArray()) {
    const min = Number($(g).attr("data-min")) || 0;
    if (min > 0 && $(g).find(".addon-check:checked").length < min) {
      toast("error", `Please select at least ${min} option(s) in "${$(g).attr("data-name")}".`);
      return;
    }
  }
  const price = Number($("#d_amt").val()) || 0;
  const addons = $("#modalAddonsArea .addon-check:checked")
    .toArray()
    .map((c) => ({ id: Number(c.value), name: $(c).attr("data-name"), price: Number($(c).attr("data-price")) || 0 }));
  const radio = $("#modalVariantsArea .variant-radio:checked");
  const variant = radio.length ? { id: Number(radio.val()), name: radio.attr("data-name"), price: Number(radio.attr("data-price")) || 0 } : null;
  const choice = {
    item,
    price,
    variant,
    addons,
    instruction: String($("#spinst_array_list").val() || ""),
    ncv: Number($("#rncv_id").val()) || 0,
  };
  hideDialog("#itemCustomizationModal");
  if (state.rowNumber == null) state.onAdd(choice);
  else state.onUpdate(state.rowNumber, choice);
}

// Binds the dialog in the order screen's markup; `add(choice)` takes a new
// line, `update(row number, choice)` the changes to an existing one.
export function installCustomization({ add, update }) {
  state.onAdd = add;
  state.onUpdate = update;
  const modal = $("#itemCustomizationModal");
  modal.on("change", ".variant-radio", function () {
    state.variantId = Number(this.value);
    updateModalTotal();
  });
  modal.on("change", ".addon-check", function () {
    const g = $(this).closest(".addon-group");
    const max = Number(g.attr("data-max")) || 0;
    if (this.checked && max > 0 && g.find(".addon-check:checked").length > max) {
      this.checked = false;
      toast("warning", "You can only select up to " + max + (max === 1 ? " option." : " options."));
    }
    updateModalTotal();
  });
  modal.on("click", ".addon-row", function (e) {
    if ($(e.target).is("input")) return;
    toggleAddonCheckbox($(this).attr("data-addon-id"));
  });
  modal.on("click", ".sp-chip", function () {
    const word = $(this).attr("data-word");
    const words = String($("#spinst_array_list").val() || "")
      .split(",")
      .map((w) => w.trim())
      .filter(Boolean);
    const i = words.indexOf(word);
    if (i >= 0) words.splice(i, 1);
    else words.push(word);
    $(this).toggleClass("active", i < 0);
    $("#spinst_array_list").val(words.join(", "));
  });
  $("#rncv_2").on("click", () => rncv_check(2));
  $("#rncv_3").on("click", () => rncv_check(3));
  $("#btnAddToKOT").on("click", finish);
}
