// The stored menu read back as the point-of-sale menu of the order screens:
// a list of category maps (`category_name`, `item_cat_id`, `items`), led by
// "Frequently Sold Items" (`item_cat_id` -1) when any item has `is_fsi` 1,
// then one category per distinct `item_cat_id` of the items in ascending id
// order. Items keep their id order within a category; a frequently sold item
// appears twice.
//
// Each item map holds id, item_name, item_price (a number), menu_type,
// item_cat_id, kitchen_cat_id, is_nonveg, sp_inst and item_tax (texts as
// stored), vrnt and aoi (decoded by normalizeJSONToArray), tax_tmpl_id,
// tax_tmpl_mast_id, delivery_time, is_na and pt_prices (the stored
// price_tmpl as an object; nil for the text "null"; an empty object when it
// is no JSON object).
//
// Stateless; safe to call from concurrent tasks.
#pragma once

#include <string_view>

#include "backend/core/error.h"
#include "backend/core/value.h"
#include "backend/database/db.h"

namespace qd::models {

// A NULL in any column read, or any store failure, ends the read with that
// error.
Result<ValueList> GetOMSMenuJSON(database::Pool& db);

// A stored variant or add-on text as a JSON value: an empty text and "null"
// give an empty list; a text that is no JSON gives an empty list and logs
// "JSON Parse Error: <error>"; anything else is deepCleanMapToArray of the
// decoded value.
Value normalizeJSONToArray(std::string_view text);

// Recursively: an object whose keys all read as decimal integers (and which
// has one at least) becomes the list of its values in ascending key order;
// other objects keep their keys; a list without elements becomes nil; other
// values stay as they are.
Value deepCleanMapToArray(const Value& value);

}  // namespace qd::models
