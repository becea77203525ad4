/*
 * Reads the kitchen categories and finds the one a menu item belongs to.
 */
#include "backend/database/models/kitchen_category.h"

#include "backend/database/record_map.h"

namespace qd::models {

Result<std::vector<KitchenCategory>> GetKitchenCategories(database::DBExecutor& db) {
  // The alias gives the COALESCE result the column name that the record's PrinterName field is
  // described with.
  auto rows = db.Query("SELECT id, kitchen_cat_name, COALESCE(printer_name, '') AS printer_name FROM kitchen_category");
  if (!rows.ok()) return rows.error();
  return database::ScanRecords<KitchenCategory>(*rows);
}

Result<int64_t> GetItemKitchenCategory(database::DBExecutor& db, int64_t itemId) {
  auto row = db.QueryRow("SELECT COALESCE(kitchen_cat_id, 0) FROM items WHERE id = ?", {Value(itemId)});
  // Only a missing item becomes 0; other failures must stay errors, or they would pass for an item
  // without a category.
  if (!row.ok()) return IsNoRows(row.error()) ? Result<int64_t>(int64_t{0}) : Result<int64_t>(row.error());
  int64_t category = 0;
  if (Status s = database::Scan(*row, category); !s.ok()) return s.error();
  return category;
}

}  // namespace qd::models
