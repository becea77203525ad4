/*
 * Checks that one table's CREATE statement can be cut out of the schema batch by name, complete
 * and runnable by itself. Each statement is run on a fresh database, and the tables are then
 * counted.
 */
#include <gtest/gtest.h>

#include "backend/core/strings.h"
#include "backend/database/schema.h"
#include "tests/support/temp_dir.h"

namespace qd::database {
namespace {

TEST(CreateTableStatement, GivesEachTableOfTheBatchWhole) {
  const char* tables[] = {"cap_version", "captain_master", "invoice_master", "invoice_sync_status",
                          "invoice_settings", "invoice_templates", "kitchen_category", "price_templates",
                          "item_category", "items", "oms_user", "pos_devices", "rcpt_channels",
                          "resto_printer_settings", "resto_kds_settings", "data_sync_log", "kot_printer_profiles",
                          "resto_profile", "table_kot", "order_items", "table_section", "tables", "user_info",
                          "users", "disc_promo_master", "ws_msg_dedupe"};
  test::TempDir dir;
  auto pool = Pool::Create((dir.path() / "t.db").string());
  for (const char* table : tables) {
    SCOPED_TRACE(table);
    std::string_view sql = CreateTableStatement(table);
    // The space and bracket after the name make the match exact, so a longer name with the same
    // beginning fails.
    ASSERT_TRUE(StartsWith(sql, std::string("CREATE TABLE IF NOT EXISTS ") + table + " ("));
    ASSERT_TRUE(sql.ends_with(");"));
    ASSERT_TRUE(pool->Exec(sql).ok());
  }
  // SQLite makes sqlite_sequence itself for AUTOINCREMENT tables, so it is left out. The count
  // matters because IF NOT EXISTS would let a repeated table pass unnoticed.
  auto count = pool->QueryRow("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name != 'sqlite_sequence'");
  ASSERT_TRUE(count.ok());
  EXPECT_EQ((*count)[0], Value::Fixed(Kind::Int64, 26));

  // "tables" must not be taken for the end of "table_section" or the like.
  auto cols = pool->Query("SELECT name FROM pragma_table_info('tables')");
  ASSERT_TRUE(cols.ok());
  EXPECT_EQ(cols->size(), 9u);

  EXPECT_TRUE(CreateTableStatement("no_such_table").empty());
  EXPECT_TRUE(CreateTableStatement("").empty());
}

}  // namespace
}  // namespace qd::database
