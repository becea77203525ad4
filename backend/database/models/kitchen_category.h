// The kitchen categories (`kitchen_category`) that menu items are cooked
// under, with the printer each was pulled with.
//
// Stateless; safe to call from concurrent tasks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "backend/core/error.h"
#include "backend/core/record.h"
#include "backend/database/db.h"

namespace qd::models {

struct KitchenCategory {
  int64_t Id = 0;
  std::string KitchenCatName;
  std::string PrinterName;  // empty when NULL
};

// Every category, in the store's order. A NULL name fails the read. Errors:
// the store's, unchanged.
Result<std::vector<KitchenCategory>> GetKitchenCategories(database::DBExecutor& db);

// The kitchen category of the menu item with that id; 0 when the menu has no
// such item or names none for it. Errors: the store's, unchanged.
Result<int64_t> GetItemKitchenCategory(database::DBExecutor& db, int64_t itemId);

}  // namespace qd::models

template <>
struct qd::record::Describe<qd::models::KitchenCategory> {
  using T = qd::models::KitchenCategory;
  static constexpr std::string_view name = "KitchenCategory";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Id, "id", "id"),
      QD_FIELD(T, KitchenCatName, "kitchen_cat_name", "kitchen_cat_name"),
      QD_FIELD(T, PrinterName, "printer_name", "printer_name"),
  };
};
