// The reads behind what a screen, a badge or a poll shows find their rows by
// an index: none reads a table that grows with the bills kept (the bills,
// KOTs and lines, the upload journal, the menu) whole, so a restaurant whose
// uploads fail for a month waits no longer at the counter or the kitchen.
#include <chrono>
#include <functional>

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

TEST(QueryPlans, BoundedReadsScanNoGrowingTable) {
  const auto now = std::chrono::system_clock::now();
  const int64_t last_poll = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() - 10;
  const BoundedRead reads[] = {
      {"kitchen display poll", [&](auto& db) { return Done(GetKitchenPendingItems(db, last_poll, now)); }},
      {"kitchen panel: pending KOTs", [](auto& db) { return Done(GetKitchenPendingKots(db)); }},
      {"kitchen panel: active KOTs", [](auto& db) { return Done(GetActiveItemsKotWise(db)); }},
      {"kitchen panel: delivered lines", [](auto& db) { return Done(GetDeliveredItemsOfPendingKots(db)); }},
      {"an invoice's undelivered lines", [](auto& db) { return Done(CheckPendingDeliveryKots(db, 1)); }},
      {"upload badge: failed", [](auto& db) { return Done(CountFailedSyncInvoices(db)); }},
      {"upload badge: synced today", [](auto& db) { return Done(CountSyncedToday(db)); }},
      {"upload badge: last attempt", [](auto& db) { return Done(GetLastSyncAttemptTime(db)); }},
      {"retry queue", [](auto& db) { return ForEachFailedInvoiceForRetry(db, [](const auto&) { return Ok(); }); }},
      {"one journal row", [](auto& db) { return Done(GetInvoiceSyncStatusByInvNo(db, "INV0001")); }},
      {"Day End's clearing of the journal", [](auto& db) { return Done(ClearSyncedSyncStatuses(db)); }},
      {"customer order already taken", [](auto& db) { return Done(CheckExistPreOrderId(db, "4711")); }},
      {"pending and running counts",
       [](auto& db) {
         PendingInvoiceData counts;
         return CountLocalPendingData(db, counts);
       }},
      {"ready to upload", [](auto& db) { return Done(CountPendingSyncInvoices(db)); }},
      {"awaiting payment", [](auto& db) { return Done(CountAwaitingPaymentInvoices(db)); }},
      {"billed invoices an upload counts", [](auto& db) { return Done(CountBilledInvoices(db)); }},
  };
  for (const BoundedRead& read : reads) {
    SCOPED_TRACE(read.name);
    test::TestStore store;
    test::RecordingExecutor recorder(store.db());
    Status ran = read.run(recorder);
    ASSERT_TRUE(ran.ok()) << ran.error().Text();
    ASSERT_FALSE(recorder.statements().empty());
    for (const auto& [sql, args] : recorder.statements()) {
      for (const std::string& scan : test::FullScansOfGrowingTables(store.db(), sql, args)) ADD_FAILURE() << scan;
    }
  }
}

// The checker itself: a read of a whole growing table under an alias, or
// through a covering index, is found; a search by index is not.
TEST(QueryPlans, TheCheckerFindsAFullScanUnderAnyName) {
  test::TestStore store;
  EXPECT_EQ(test::FullScansOfGrowingTables(store.db(), "SELECT id FROM order_items oi WHERE oi.item_qty = 2", {}).size(),
            1u);
  EXPECT_EQ(test::FullScansOfGrowingTables(store.db(), "SELECT COUNT(*) FROM invoice_master", {}).size(), 1u);
  EXPECT_TRUE(test::FullScansOfGrowingTables(store.db(), "SELECT id FROM order_items WHERE kot_id = ?", {int64_t{1}})
                  .empty());
  EXPECT_TRUE(test::FullScansOfGrowingTables(store.db(), "SELECT id FROM tables", {}).empty());
}

}  // namespace
}  // namespace qd::models
