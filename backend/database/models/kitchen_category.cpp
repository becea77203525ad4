#include "backend/database/models/kitchen_category.h"

#include "backend/database/record_map.h"

namespace qd::models {

Result<std::vector<KitchenCategory>> GetKitchenCategories(database::DBExecutor& db) {
  auto rows = db.Query("SELECT id, kitchen_cat_name, COALESCE(printer_name, '') AS printer_name FROM kitchen_category");
  if (!rows.ok()) return rows.error();
  return database::ScanRecords<KitchenCategory>(*rows);
}

}  // namespace qd::models
