// Uploads racing each other: batches against single uploads, retries and
// table freeing of the same invoices. Each invoice must reach the back
// office once and be removed once. Also run under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "backend/controllers/invoice_sync.h"
#include "tests/controllers/invoice_sync_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_together.h"

namespace qd::controllers::synctest {
namespace {

using namespace std::chrono_literals;

using UploadRaceTest = UploadTest;

TEST_F(UploadRaceTest, BatchAgainstSingleUploadsSendsAndRemovesEachInvoiceOnce) {
  constexpr int kInvoices = 12;
  std::vector<int64_t> invoices;
  for (int t = 1; t <= kInvoices; ++t) {
    // Half wait on pending-collection tables, freed by the racing callers.
    invoices.push_back(BilledOn(t, t % 2 ? models::TableFree : models::TablePendingCollection));
  }
  // A slow back office widens every window between reading and deleting.
  office.Stall("POST", kGenInv, 20ms);

  test::LogCapture quiet;
  std::atomic<int> batch_failures{0};
  constexpr int kBatchThreads = 2, kSingleThreads = 4;
  test::RunTogether(kBatchThreads + kSingleThreads, [&](int i) {
    if (i < kBatchThreads) {
      for (int round = 0; round < 3; ++round) {
        if (!SyncInvoices(store.db()).ok()) ++batch_failures;
      }
      return;
    }
    // Each single caller walks the invoices in its own order, by the route
    // its thread stands for: payment collection, retry, table freeing.
    for (int k = 0; k < kInvoices; ++k) {
      const int idx = (k * (i + 1) + i) % kInvoices;
      const int64_t inv = invoices[idx];
      switch (i % 3) {
        case 0:
          (void)SyncInvoice(store.db(), inv, SyncTriggerPaymentFull);
          break;
        case 1:
          (void)RetrySyncInvoice(store.db(), NumberOf(inv));
          break;
        default:
          (void)FreeTableNUploadInv(store.db(), idx + 1);
          break;
      }
    }
  });
  // Whatever is left (pending tables never freed) goes with a last batch.
  for (int t = 1; t <= kInvoices; ++t) ASSERT_TRUE(FreeTableNUploadInv(store.db(), t).ok());
  ASSERT_TRUE(SyncInvoices(store.db()).ok());

  EXPECT_EQ(batch_failures.load(), 0);
  for (int64_t inv : invoices) {
    SCOPED_TRACE(NumberOf(inv));
    EXPECT_EQ(TimesSent(NumberOf(inv)), 1);
    EXPECT_TRUE(Gone(inv));
    models::InvoiceSyncStatus j = Journal(inv);
    EXPECT_EQ(j.Status, SyncStatusSynced);
    EXPECT_EQ(j.AttemptCount, 1);  // one acceptance, no second attempt of any kind
    EXPECT_EQ(j.OnlineInvID, 5000 + inv);
  }
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master"), 0);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM order_items"), 0);
}

}  // namespace
}  // namespace qd::controllers::synctest
