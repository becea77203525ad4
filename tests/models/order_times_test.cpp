// Order times are written and read in one zone, India Standard Time, so that
// the rules reading them (table turnaround, kitchen delays) agree with the
// writers on a machine set to any zone: a fresh order is fresh everywhere.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "backend/config/session.h"
#include "backend/core/time.h"
#include "backend/database/models/invoice_numbering.h"
#include "backend/database/models/kitchen_items.h"
#include "backend/database/models/kot_moves.h"
#include "backend/database/models/table.h"
#include "tests/support/fixed_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/restaurant/order_fixture.h"
#include "tests/support/scoped_zone.h"

namespace qd::models::ordertest {
namespace {

using namespace std::chrono_literals;

class OrderTimes : public OrderStore {
 protected:
  void TearDown() override { config::TATMinutes = 0; }

  // How far the stored text, read as India Standard Time, lies from now.
  std::chrono::seconds Age(const std::string& stored) {
    auto at = ParseWallClockIn(stored, kIndiaZone);
    EXPECT_TRUE(at.has_value()) << stored;
    if (!at) return std::chrono::hours(24 * 365);
    return std::chrono::abs(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - *at);
  }
};

TEST_F(OrderTimes, FreshOrdersReadFreshWhateverTheMachinesZone) {
  const struct {
    const char* zone;
    int64_t table;
  } cases[] = {{"UTC", 7}, {"Asia/Kolkata", 9}, {"America/New_York", 12}};
  store_.Exec("UPDATE items SET delivery_time = 15");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    test::ScopedZone zone(c.zone);
    const int64_t kot = SaveKot(c.table, {Line(1, 105), Line(3, 20)});
    const int64_t inv = TableInvoice(c.table);
    ASSERT_GT(inv, 0);
    const int64_t line = Int("SELECT MIN(id) FROM order_items WHERE kot_id = ?", {kot});

    // Every time the opening, the KOT and its lines stamp.
    for (const char* sql : {"SELECT CAST(inv_date AS TEXT) FROM invoice_master WHERE id = ?",
                            "SELECT CAST(created_at AS TEXT) FROM invoice_master WHERE id = ?"}) {
      EXPECT_LT(Age(Text(sql, {inv})), 2min) << sql;
    }
    for (const char* sql : {"SELECT CAST(order_date AS TEXT) FROM table_kot WHERE id = ?",
                            "SELECT CAST(created_at AS TEXT) FROM table_kot WHERE id = ?",
                            "SELECT CAST(MIN(created_at) AS TEXT) FROM order_items WHERE kot_id = ?",
                            "SELECT CAST(MAX(updated_at) AS TEXT) FROM order_items WHERE kot_id = ?"}) {
      EXPECT_LT(Age(Text(sql, {kot})), 2min) << sql;
    }

    // The turnaround rule: a table opened just now is within 30 minutes.
    config::TATMinutes = 30;
    test::FixedWallClock clock(std::chrono::system_clock::now());
    auto tables = GetTablesJSON(db(), clock);
    ASSERT_TRUE(tables.ok()) << tables.error().Text();
    for (const Value& t : *tables) {
      if (t["id"].as_int() == c.table) {
        EXPECT_EQ(t["tat"].as_int(), 0);
      }
    }

    // The kitchen-delay rule: a line served at once is on time, after 0
    // minutes.
    ASSERT_TRUE(UpdateKitchenItemStatus(db(), {line}, 1, 9).ok());
    EXPECT_EQ(Int("SELECT isd FROM order_items WHERE id = ?", {line}), DeliveredOnTime);
    EXPECT_EQ(Int("SELECT dtd FROM order_items WHERE id = ?", {line}), 0);

    // The numbering and a KOT's deletion stamp their times the same way.
    {
      test::LogCapture quiet;
      ASSERT_TRUE(UpdateInvoiceNum(db(), inv).ok());
    }
    EXPECT_LT(Age(Text("SELECT CAST(inv_date AS TEXT) FROM invoice_master WHERE id = ?", {inv})), 2min);
    {
      test::LogCapture quiet;
      ASSERT_TRUE(SoftDeleteKot(db(), inv, kot, 9).ok());
    }
    EXPECT_LT(Age(Text("SELECT CAST(soft_delete_at AS TEXT) FROM table_kot WHERE id = ?", {kot})), 2min);
  }
}

}  // namespace
}  // namespace qd::models::ordertest
