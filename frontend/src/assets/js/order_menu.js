// The order screen's menu: the category list, the item tiles with their
// prices for the chosen price template, the search and the marks of the
// items already on the new KOT. Menu texts are set as text.
import { storageJson } from "./storage.js";
import { icon, money } from "./formats.js";
import { isCustomizable, itemPrice, tileVariant, vegMark } from "./customize.js";
import { keepMenu, order, textOf } from "./order_state.js";
import { orderScreen } from "./page_state.js";

export function fillPriceTemplateSelect(templates) {
  const select = $("#price_template_id").empty().append($("<option>").val(0).text("Default"));
  for (const t of Array.isArray(templates) ? templates : []) {
    if (Number(t.id) === 0) continue;
    select.append($("<option>").val(Number(t.id)).text(textOf(t.pt_name)));
  }
  select.val(String(orderScreen.currentPriceTemplateId || 0));
}

export function filterSelection(categoryClass) {
  $("#menu_categories .cat-box").removeClass("active");
  $(`#menu_categories .cat-box[data-filter='${categoryClass === "all" ? "all" : String(categoryClass).replace(/[^A-Za-z0-9_-]/g, "")}']`).addClass("active");
  const tiles = $("#menu_items .item-tile");
  if (categoryClass === "all") {
    tiles.show();
    tiles.filter(".classItem-1").hide();
  } else {
    tiles.hide();
    tiles.filter("." + categoryClass).show();
  }
}

// The tiles whose names hold `query` (any case); all of them for none.
export function searchMenu(query) {
  const q = String(query || "").toLowerCase();
  if (!q) {
    filterSelection("all");
    return;
  }
  $("#menu_items .item-tile").each(function () {
    $(this).toggle(String($(this).attr("data-name")).includes(q));
  });
}

export function markSelectedTiles() {
  $("#menu_items .item-tile").removeClass("select_item");
  $("#new_kot_wise_details .order-line").each(function () {
    $(`#menu_items .item-tile[data-item-id='${Number($(this).attr("data-item-id"))}']`).addClass("select_item");
  });
}

// Buttons, so that a cashier reaches them with the keyboard too.
const categoryButton = (filter, name) => $("<button type='button'>").addClass("cat-box").attr("data-filter", filter).text(name);

export function renderMenu(templateId) {
  const t = Number(templateId) || 0;
  const menus = storageJson("menus", []);
  const cats = $("#menu_categories").empty();
  const items = $("#menu_items").empty();
  cats.append(categoryButton("all", "All").addClass("active"));
  const index = {}; // the items drawn, by id
  for (const c of Array.isArray(menus) ? menus : []) {
    const list = Array.isArray(c.items) ? c.items : [];
    if (!list.length) continue;
    const cls = "classItem" + Number(c.item_cat_id);
    cats.append(categoryButton(cls, textOf(c.category_name)));
    for (const item of list) {
      const price = itemPrice(item, t, tileVariant(item));
      item.current_price = money(price);
      index[Number(item.id)] = item;
      const tile = $("<button type='button'>")
        .addClass("item-tile " + cls)
        .attr({ "data-item-id": Number(item.id), "data-name": textOf(item.item_name).toLowerCase() })
        .append(vegMark(item), $("<span>").addClass("item-name").text(textOf(item.item_name)));
      // A customizable item's tile opens its dialog: the sparkle shows it,
      // and a screen reader says so.
      if (isCustomizable(item)) tile.attr("aria-haspopup", "dialog").append(icon("auto_awesome", "sparkle"));
      tile.append($("<span>").addClass("item-price").text("₹" + money(price)));
      items.append(tile);
    }
  }
  keepMenu(t, index);
  order.menuRendered = true;
  markSelectedTiles();
  filterSelection("all");
}

export function change_price_template(select) {
  renderMenu($(select).val());
}

// The menu at price template `pt`, rendered unless it already shows it.
export function showPriceTemplate(pt) {
  if (!order.menuRendered || Number($("#price_template_id").val()) !== pt) {
    $("#price_template_id").val(String(pt));
    renderMenu(pt);
  }
}

// A section's own price template, when it differs from the one shown.
export function applySectionPriceTemplate(sectionId) {
  const section = storageJson("sections", []).find((s) => Number(s.id) === Number(sectionId));
  showPriceTemplate(section && section.pt_id != null ? Number(section.pt_id) || 0 : 0);
}
