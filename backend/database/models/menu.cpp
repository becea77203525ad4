/*
 * Builds the menu in two reads: the item rows, then the category names. Each row is turned into a
 * map with its JSON text columns decoded, and the maps are grouped by category id before any name
 * is known. The names are joined only when the final list is put together, so the items alone
 * decide which categories appear. A failed query, scan or row conversion returns its error and no
 * partial menu, whereas broken JSON in a text column falls back to an empty value and the read
 * goes on.
 */
#include "backend/database/models/menu.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/core/record.h"
#include "backend/core/strings.h"
#include "backend/database/record_map.h"

namespace qd::models {
namespace {

// One `items` row as the menu reads it.
struct MenuItemRow {
  int64_t Id = 0;
  int64_t ItemCatId = 0;
  int64_t IsNonVeg = 0;
  std::string ItemName;
  double ItemPrice = 0;
  int64_t KitchenCatId = 0;
  int64_t MenuType = 0;
  std::string SpInst;
  std::string Vrnt;
  std::string Aoi;
  std::string PriceTmpl;
  std::string ItemTax;
  int64_t TaxTmplId = 0;
  int64_t TaxTmplMastId = 0;
  // Only steers the grouping, where exactly 1 counts; ItemMap drops it from the result.
  int64_t IsFsi = 0;
  int64_t DeliveryTime = 0;
  int64_t IsNa = 0;
};

}  // namespace
}  // namespace qd::models

// A specialization has to stand in a namespace enclosing the template, so qd::models is closed
// above and reopened below. The names given here are the keys ItemMap erases and overwrites, so
// change both together.
template <>
struct qd::record::Describe<qd::models::MenuItemRow> {
  using T = qd::models::MenuItemRow;
  static constexpr std::string_view name = "MenuItemRow";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Id, "id", "id"),
      QD_FIELD(T, ItemCatId, "item_cat_id", "item_cat_id"),
      QD_FIELD(T, IsNonVeg, "is_nonveg", "is_nonveg"),
      QD_FIELD(T, ItemName, "item_name", "item_name"),
      QD_FIELD(T, ItemPrice, "item_price", "item_price"),
      QD_FIELD(T, KitchenCatId, "kitchen_cat_id", "kitchen_cat_id"),
      QD_FIELD(T, MenuType, "menu_type", "menu_type"),
      QD_FIELD(T, SpInst, "sp_inst", "sp_inst"),
      QD_FIELD(T, Vrnt, "vrnt", "vrnt"),
      QD_FIELD(T, Aoi, "aoi", "aoi"),
      QD_FIELD(T, PriceTmpl, "price_tmpl", "price_tmpl"),
      QD_FIELD(T, ItemTax, "item_tax", "item_tax"),
      QD_FIELD(T, TaxTmplId, "tax_tmpl_id", "tax_tmpl_id"),
      QD_FIELD(T, TaxTmplMastId, "tax_tmpl_mast_id", "tax_tmpl_mast_id"),
      QD_FIELD(T, IsFsi, "is_fsi", "is_fsi"),
      QD_FIELD(T, DeliveryTime, "delivery_time", "delivery_time"),
      QD_FIELD(T, IsNa, "is_na", "is_na"),
  };
};

namespace qd::models {
namespace {

constexpr int64_t kFrequentlySoldId = -1;

// The stored prices by price template: an object, nil for "null", and an
// empty object for anything else.
Value PriceTemplatePrices(const std::string& text) {
  // Numeric keys stay keys here: {"1": 50} remains an object, while normalizeJSONToArray would
  // make it the list [50]. Broken text and "[5]" both end as the empty object.
  auto j = json::Parse(text);
  if (j.ok() && j->is_null()) return Value();
  if (j.ok() && j->is_object()) return json::ToValue(*j);
  return Value(ValueMap{});
}

Result<ValueMap> ItemMap(const MenuItemRow& row) {
  auto m = database::StructToMap(row);
  if (!m.ok()) return m.error();
  // The raw template text gives way to the decoded pt_prices below, while vrnt and aoi are
  // overwritten under their own keys.
  m->erase("is_fsi");
  m->erase("price_tmpl");
  (*m)["vrnt"] = normalizeJSONToArray(row.Vrnt);
  (*m)["aoi"] = normalizeJSONToArray(row.Aoi);
  (*m)["pt_prices"] = PriceTemplatePrices(row.PriceTmpl);
  return m;
}

Value Category(std::string name, int64_t id, ValueList items) {
  return Value(ValueMap{
      {"category_name", Value(std::move(name))},
      {"item_cat_id", Value(id)},
      {"items", Value(std::move(items))},
  });
}

}  // namespace

Result<ValueList> GetOMSMenuJSON(database::Pool& db) {
  auto rows = db.Query(
      "SELECT id, item_cat_id, is_nonveg, item_name, item_price, kitchen_cat_id, menu_type, sp_inst, vrnt, aoi, "
      "price_tmpl, item_tax, tax_tmpl_id, tax_tmpl_mast_id, is_fsi, delivery_time, is_na FROM items ORDER BY id");
  if (!rows.ok()) return rows.error();
  auto items = database::ScanRecords<MenuItemRow>(*rows);
  if (!items.ok()) return items.error();

  ValueList frequently_sold;
  // Ordered by id, which fixes the category order; the query's ORDER BY fixes the order within
  // each list.
  std::map<int64_t, ValueList> by_category;
  for (const auto& row : *items) {
    auto m = ItemMap(row);
    if (!m.ok()) return m.error();
    Value item(std::move(*m));
    // The copy has to come before the move in the next line, which leaves the item empty.
    if (row.IsFsi == 1) frequently_sold.push_back(item);
    by_category[row.ItemCatId].push_back(std::move(item));
  }

  auto cat_rows = db.Query("SELECT id, category_name FROM item_category");
  if (!cat_rows.ok()) return cat_rows.error();
  std::map<int64_t, std::string> names;
  for (const auto& r : *cat_rows) {
    int64_t id = 0;
    std::string name;
    Status s = database::Scan(r, id, name);
    if (!s.ok()) return s.error();
    names[id] = std::move(name);
  }

  ValueList menu;
  if (!frequently_sold.empty()) {
    menu.push_back(Category("Frequently Sold Items", kFrequentlySoldId, std::move(frequently_sold)));
  }
  // A category without items never shows up, and an id missing from item_category keeps its items
  // under an empty name.
  for (auto& [id, list] : by_category) {
    auto name = names.find(id);
    menu.push_back(Category(name == names.end() ? "" : name->second, id, std::move(list)));
  }
  return menu;
}

Value normalizeJSONToArray(std::string_view text) {
  if (text.empty() || text == "null") return Value(ValueList{});
  auto j = json::Parse(text);
  if (!j.ok()) {
    log::Printf("JSON Parse Error: {}", j.error().Text());
    return Value(ValueList{});
  }
  // The result need not be a list: "[]" comes back as nil, and {"a": 1} stays a map.
  return deepCleanMapToArray(json::ToValue(*j));
}

Value deepCleanMapToArray(const Value& value) {
  switch (value.kind()) {
    case Kind::Map: {
      const ValueMap& m = value.as_map();
      std::vector<std::pair<int64_t, const Value*>> numbered;
      for (const auto& [key, v] : m) {
        auto n = ParseInt64(key);
        // Leaves the key loop, not the switch. With {"1": x, "a": y} one key is collected out of
        // two, so the size check below fails and the map is kept.
        if (!n) break;
        numbered.emplace_back(*n, &v);
      }
      // Without the emptiness test, 0 == 0 would turn an empty map into a list. Sorting by number
      // matters because text order puts "10" before "2": {"10": a, "2": b} becomes [b, a].
      if (!m.empty() && numbered.size() == m.size()) {
        // Keys such as "1" and "01" read the same; the map's own key order
        // settles their order.
        std::stable_sort(numbered.begin(), numbered.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        ValueList out;
        out.reserve(numbered.size());
        for (const auto& [n, v] : numbered) out.push_back(deepCleanMapToArray(*v));
        return Value(std::move(out));
      }
      ValueMap out;
      for (const auto& [key, v] : m) out[key] = deepCleanMapToArray(v);
      return Value(std::move(out));
    }
    case Kind::List: {
      const ValueList& l = value.as_list();
      if (l.empty()) return Value();
      ValueList out;
      out.reserve(l.size());
      for (const auto& v : l) out.push_back(deepCleanMapToArray(v));
      return Value(std::move(out));
    }
    default:
      return value;
  }
}

}  // namespace qd::models
