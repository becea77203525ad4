// Builders of order lines for the store tests: an item with its id, name,
// price and quantity; everything else stays at the record's defaults unless
// named here.
#pragma once

#include <cstdint>
#include <string>

#include "backend/database/models/kot.h"

namespace qd::models::ordertest {

// A line named "item <id>", as the menu items of the order fixture.
inline OrderItem Line(int64_t item_id, double price, int64_t qty = 1, int64_t kot_ncv = 0) {
  OrderItem l;
  l.ItemId = item_id;
  l.ItemName = "item " + std::to_string(item_id);
  l.ItemPrice = price;
  l.ItemQty = qty;
  l.KotNcv = kot_ncv;
  return l;
}

inline OrderItem Line(int64_t item_id, std::string name, double price = 10, int64_t qty = 1,
                      int64_t soft_delete = 0) {
  OrderItem l;
  l.ItemId = item_id;
  l.ItemName = std::move(name);
  l.ItemPrice = price;
  l.ItemQty = qty;
  l.SoftDelete = soft_delete;
  return l;
}

}  // namespace qd::models::ordertest
