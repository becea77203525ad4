// Uploads racing each other: batches against single uploads, retries and
// table freeing of the same invoices. Each invoice must reach the back
// office once and be removed once. Also run under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/controllers/invoice_sync.h"
#include "tests/support/log_capture.h"
#include "tests/support/restaurant/invoice_sync_fixture.h"
#include "tests/support/run_together.h"
#include "tests/support/store.h"

namespace qd::controllers::synctest {
namespace {

using namespace std::chrono_literals;

using UploadRaceTest = UploadTest;

// Waits until `done` holds, at most `limit`.
bool Within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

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
          (void)SyncInvoice(store.db(), *net, inv, SyncTriggerPaymentFull);
          break;
        case 1:
          (void)RetrySyncInvoice(store.db(), *net, NumberOf(inv));
          break;
        default:
          (void)FreeTableNUploadInv(store.db(), *net, idx + 1);
          break;
      }
    }
  });
  // Whatever is left (pending tables never freed) goes with a last batch.
  for (int t = 1; t <= kInvoices; ++t) ASSERT_TRUE(FreeTableNUploadInv(store.db(), *net, t).ok());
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

// Longer than any stall below, so that only the test ends a stalled upload.
constexpr std::chrono::milliseconds kPatient = std::chrono::seconds(60);

// A back office that hangs on one store's upload holds up that store's
// uploads only: another restaurant's store in the same process uploads
// meanwhile.
TEST_F(UploadRaceTest, HangingUploadOfOneStoreDoesNotHoldUpAnotherStore) {
  test::LogCapture quiet;
  test::TestStore other;
  SeatCounter(other);
  const int64_t hanging = BilledOn(4, models::TableFree);
  const int64_t elsewhere = BilledOn(other, 6, models::TableFree);

  office.Stall("POST", kGenInv, 30s);
  auto first = std::async(std::launch::async, [&] { return SyncInvoice(store.db(), *net, hanging, SyncTriggerGenerate, kPatient); });
  ASSERT_TRUE(Within(30s, [&] { return office.RequestsTo(kGenInv).size() == 1; }));
  office.Heal("POST", kGenInv);  // the request already in the stall stays there

  Status s = SyncInvoice(other.db(), *net, elsewhere, SyncTriggerGenerate);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "the other store's upload waited for this one";
  auto left = other.db().QueryRow("SELECT COUNT(*) FROM invoice_master");
  ASSERT_TRUE(left.ok());
  EXPECT_EQ((*left)[0].as_int(), 0);  // accepted and removed from its own store

  office.Stop();  // the hanging upload ends without an answer
  EXPECT_FALSE(first.get().ok());
  EXPECT_TRUE(Kept(hanging));
}

// A store closed and opened again while an upload on the earlier handle
// still waits for the back office (a logout and a login) keeps its uploads
// in line: the upload on the new handle waits, then finds the invoice gone,
// and the invoice goes up once.
TEST_F(UploadRaceTest, StoreOpenedAgainWaitsForTheUploadOfItsEarlierHandle) {
  test::LogCapture quiet;
  const int64_t inv = BilledOn(4, models::TableFree);
  std::shared_ptr<database::Pool> reopened = database::Pool::Create(store.db().Path());

  office.Stall("POST", kGenInv, 3s);
  auto first = std::async(std::launch::async, [&] { return SyncInvoice(store.db(), *net, inv, SyncTriggerGenerate, kPatient); });
  ASSERT_TRUE(Within(30s, [&] { return office.RequestsTo(kGenInv).size() == 1; }));

  Status again = SyncInvoice(*reopened, *net, inv, SyncTriggerRetryManual, kPatient);
  Status s = first.get();
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_FALSE(again.ok());  // the invoice was gone by the time it could read it
  EXPECT_EQ(TimesSent(NumberOf(inv)), 1);
  EXPECT_TRUE(Gone(inv));
}

}  // namespace
}  // namespace qd::controllers::synctest
