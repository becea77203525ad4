/*
 * Checks that the kitchen category list is empty on a new store, comes back by ascending id and
 * encodes to the expected JSON.
 */
#include "backend/database/models/kitchen_category.h"

#include <gtest/gtest.h>

#include "tests/support/store.h"

namespace qd::models {
namespace {

TEST(KitchenCategories, EveryRowWithItsPrinter) {
  test::TestStore store;
  EXPECT_TRUE(GetKitchenCategories(store.db())->empty());
  // Id 0 is an ordinary row, and a NULL printer_name reads as empty text.
  store.Exec("INSERT INTO kitchen_category (id, kitchen_cat_name, printer_name) VALUES "
             "(2, 'Tandoor', 'EPSON-1'), (0, 'Other', NULL)");
  auto categories = GetKitchenCategories(store.db());
  ASSERT_TRUE(categories.ok()) << categories.error().Text();
  ASSERT_EQ(categories->size(), 2u);
  EXPECT_EQ(json::Dump(record::EncodeJson(*categories)),
            R"([{"id":0,"kitchen_cat_name":"Other","printer_name":""},)"
            R"({"id":2,"kitchen_cat_name":"Tandoor","printer_name":"EPSON-1"}])");

  // A NULL name, unlike a NULL printer, fails the whole read.
  store.Exec("UPDATE kitchen_category SET kitchen_cat_name = NULL WHERE id = 2");
  EXPECT_FALSE(GetKitchenCategories(store.db()).ok());
}

}  // namespace
}  // namespace qd::models
