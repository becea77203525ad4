// The reads behind what a screen, a badge or a poll shows find their rows by
// an index: none reads a table that grows with the bills kept (the bills,
// KOTs and lines, the upload journal, the menu) whole, so a restaurant whose
// uploads fail for a month waits no longer at the counter or the kitchen.
#include <chrono>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "backend/database/models/billing.h"
#include "backend/database/models/invoice_reports.h"
#include "backend/database/models/invoice_sync.h"
#include "backend/database/models/kitchen_items.h"
#include "tests/support/query_plans.h"
#include "tests/support/store.h"

namespace qd::models {
namespace {

struct BoundedRead {
  const char* name;
  std::function<Status(database::DBExecutor&)> run;
};

template <class T>
Status Done(const Result<T>& r) {
  return r.ok() ? Ok() : Status(r.error());
}

// Counts and sums over every bill or journal row kept.
std::vector<BoundedRead> CountsAndSums() {
  return {
      {"pending and running counts",
       [](auto& db) {
         PendingInvoiceData counts;
         return CountLocalPendingData(db, counts);
       }},
      {"ready to upload", [](auto& db) { return Done(CountPendingSyncInvoices(db)); }},
      {"awaiting payment", [](auto& db) { return Done(CountAwaitingPaymentInvoices(db)); }},
      {"billed invoices an upload counts", [](auto& db) { return Done(CountBilledInvoices(db)); }},
      {"upload badge: failed", [](auto& db) { return Done(CountFailedSyncInvoices(db)); }},
      {"upload badge: synced today", [](auto& db) { return Done(CountSyncedToday(db)); }},
      {"dashboard summary", [](auto& db) { return Done(GetInvoiceSummary(db)); }},
      {"dashboard receipt totals", [](auto& db) { return Done(GetReceiptSummary(db)); }},
  };
}

// What the kitchen display asks for what changed since its last poll.
std::vector<BoundedRead> KitchenChanges() {
  const auto now = std::chrono::system_clock::now();
  const int64_t last_poll = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() - 10;
  return {
      {"kitchen display: later poll", [=](auto& db) { return Done(GetKitchenPendingItems(db, last_poll, now)); }},
      {"kitchen display: first poll", [=](auto& db) { return Done(GetKitchenPendingItems(db, 0, now)); }},
      {"kitchen display: removed lines", [](auto& db) { return Done(GetKitchenDeletedItems(db)); }},
  };
}

// The statements `run` makes on a fresh store.
std::vector<std::pair<std::string, database::Args>> StatementsOf(const BoundedRead& read, test::TestStore& store) {
  test::RecordingExecutor recorder(store.db());
  Status ran = read.run(recorder);
  EXPECT_TRUE(ran.ok()) << ran.error().Text();
  EXPECT_FALSE(recorder.statements().empty());
  return recorder.statements();
}

TEST(QueryPlans, BoundedReadsScanNoGrowingTable) {
  std::vector<BoundedRead> reads = {
      {"kitchen panel: pending KOTs", [](auto& db) { return Done(GetKitchenPendingKots(db)); }},
      {"kitchen panel: active KOTs", [](auto& db) { return Done(GetActiveItemsKotWise(db)); }},
      {"kitchen panel: delivered lines", [](auto& db) { return Done(GetDeliveredItemsOfPendingKots(db)); }},
      {"an invoice's undelivered lines", [](auto& db) { return Done(CheckPendingDeliveryKots(db, 1)); }},
      {"upload badge: last attempt", [](auto& db) { return Done(GetLastSyncAttemptTime(db)); }},
      {"retry queue", [](auto& db) { return GetFailedInvoicesForRetry(db, [](const auto&) { return Ok(); }); }},
      {"one journal row", [](auto& db) { return Done(GetInvoiceSyncStatusByInvNo(db, "INV0001")); }},
      {"Day End's clearing of the journal", [](auto& db) { return Done(ClearSyncedSyncStatuses(db)); }},
      {"customer order already taken", [](auto& db) { return Done(CheckExistPreOrderId(db, "4711")); }},
  };
  for (auto more : {CountsAndSums(), KitchenChanges()}) reads.insert(reads.end(), more.begin(), more.end());
  for (const BoundedRead& read : reads) {
    SCOPED_TRACE(read.name);
    test::TestStore store;
    for (const auto& [sql, args] : StatementsOf(read, store)) {
      for (const std::string& scan : test::FullScansOfGrowingTables(store.db(), sql, args)) ADD_FAILURE() << scan;
    }
  }
}

// A count or a sum over every bill or journal row kept cannot skip one, but
// it reads them from an index, entry by entry, and never a bill's or a
// journal row's whole record.
TEST(QueryPlans, CountsAndSumsOfWhatIsKeptReadAnIndexAlone) {
  for (const BoundedRead& read : CountsAndSums()) {
    SCOPED_TRACE(read.name);
    test::TestStore store;
    for (const auto& [sql, args] : StatementsOf(read, store)) {
      for (const test::GrowingTableRead& r : test::ReadsOfGrowingTables(store.db(), sql, args)) {
        EXPECT_TRUE(r.covering || r.by_key) << r.detail;
      }
    }
  }
}

// Every delivery stamps a line's updated_at: the kitchen display's changes
// are found among the lines edited or removed only, never by a walk of
// every stamped line, and its list of removed lines likewise.
TEST(QueryPlans, KitchenChangesWalkOnlyTheLinesEditedOrRemoved) {
  for (const BoundedRead& read : KitchenChanges()) {
    SCOPED_TRACE(read.name);
    test::TestStore store;
    for (const auto& [sql, args] : StatementsOf(read, store)) {
      for (const test::GrowingTableRead& r : test::ReadsOfGrowingTables(store.db(), sql, args)) {
        if (r.detail.rfind("SEARCH oi ", 0) != 0 && r.detail.rfind("SEARCH order_items ", 0) != 0 &&
            r.detail.rfind("SCAN order_items ", 0) != 0) {
          continue;
        }
        // The undelivered lines, which the poll lists whole, are found by
        // their delivery state.
        const bool undelivered = r.detail.find("(isd=?)") != std::string::npos;
        EXPECT_TRUE(r.by_key || r.partial || undelivered) << r.detail;
      }
    }
  }
}

// The checker itself: a read of a whole growing table under an alias, or
// through a covering index, is found; a search by index is not. Each read
// tells whether it takes an index alone, a partial index or a row by key.
TEST(QueryPlans, TheCheckerFindsAFullScanUnderAnyName) {
  test::TestStore store;
  EXPECT_EQ(test::FullScansOfGrowingTables(store.db(), "SELECT id FROM order_items oi WHERE oi.item_qty = 2", {}).size(),
            1u);
  EXPECT_EQ(test::FullScansOfGrowingTables(store.db(), "SELECT COUNT(*) FROM invoice_master", {}).size(), 1u);
  EXPECT_TRUE(test::FullScansOfGrowingTables(store.db(), "SELECT id FROM order_items WHERE kot_id = ?", {int64_t{1}})
                  .empty());
  EXPECT_TRUE(test::FullScansOfGrowingTables(store.db(), "SELECT id FROM tables", {}).empty());

  auto only_read = [&](const std::string& sql, const database::Args& args) {
    auto reads = test::ReadsOfGrowingTables(store.db(), sql, args);
    EXPECT_EQ(reads.size(), 1u) << sql;
    return reads.empty() ? test::GrowingTableRead{} : reads.front();
  };
  const auto count = only_read("SELECT COUNT(*) FROM invoice_master WHERE inv_status = ?", {int64_t{9}});
  EXPECT_TRUE(count.covering && !count.whole && !count.by_key);
  EXPECT_FALSE(only_read("SELECT inv_date FROM invoice_master WHERE inv_status = ?", {int64_t{9}}).covering);
  const auto edited = only_read("SELECT id FROM order_items WHERE is_edited > 0 AND updated_at > ?", {"2025"});
  EXPECT_TRUE(edited.partial && !edited.whole);
  EXPECT_TRUE(only_read("SELECT item_qty FROM order_items oi WHERE oi.id = ?", {int64_t{1}}).by_key);
}

}  // namespace
}  // namespace qd::models
