// The serialised order steps under real concurrency: the counter and the
// waiter app writing at the same moment. These tests also run under
// ThreadSanitizer (scripts/test.sh builds and runs this program there).
#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/database/models/billing.h"
#include "backend/database/models/invoice_calc.h"
#include "backend/database/models/invoice_numbering.h"
#include "backend/helpers/lisn_state.h"
#include "tests/support/log_capture.h"
#include "tests/support/restaurant/order_fixture.h"

namespace qd::models::ordertest {
namespace {

class ConcurrencyTest : public OrderStore {
 protected:
  // Runs fn(i) on `n` threads released together.
  template <class F>
  void RunTogether(int n, F fn) {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        fn(i);
      });
    }
    go = true;
    for (auto& t : threads) t.join();
  }

  // Saves one KOT on the table as the counter (even i) or the waiter app
  // (odd i) does; false when any step failed.
  bool SaveKotFrom(int i, int64_t table_id) {
    auto tx = OrderTx::Begin(db());
    if (!tx.ok()) return false;
    auto slot = i % 2 == 0 ? TakeKotSlot(**tx, table_id, 0) : TakeCaptainKotSlot(**tx, table_id, 8);
    if (!slot.ok()) return false;
    auto kot = InsertTableKOT(**tx, {Line(1, 105), Line(3, 20, 2)}, slot->InvId, slot->Instance, 0, i % 2 ? 8 : 0);
    if (!kot.ok()) return false;
    if (!CalculateInvoiceByInvId(**tx, slot->InvId).ok()) return false;
    return (*tx)->Commit().ok();
  }
};

TEST_F(ConcurrencyTest, OneInvoicePerTableAndOneInstancePerKot) {
  test::LogCapture quiet;
  constexpr int kThreads = 12, kKotsEach = 3;
  std::atomic<int> failures{0};
  RunTogether(kThreads, [&](int i) {
    for (int k = 0; k < kKotsEach; ++k) {
      if (!SaveKotFrom(i, 7)) ++failures;
    }
  });
  ASSERT_EQ(failures.load(), 0);

  constexpr int kKots = kThreads * kKotsEach;
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master"), 1);
  int64_t inv = TableInvoice(7);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM table_kot WHERE inv_id = ?", {inv}), kKots);
  EXPECT_EQ(Int("SELECT COUNT(DISTINCT kot_instance_id) FROM table_kot"), kKots);
  EXPECT_EQ(Int("SELECT MIN(order_instance) FROM table_kot"), 1);
  EXPECT_EQ(Int("SELECT MAX(order_instance) FROM table_kot"), kKots);
  EXPECT_EQ(Invoice(inv).LastInstance, std::to_string(inv) + "_7_" + std::to_string(kKots));
  EXPECT_DOUBLE_EQ(*Invoice(inv).InvTotalAmt, std::round(kKots * (110.25 + 40)));
}

TEST_F(ConcurrencyTest, EveryFreeTableGetsItsOwnInvoice) {
  test::LogCapture quiet;
  store_.Exec("INSERT INTO tables (id, tab_label, tab_type, tab_status, section_id, inv_id) VALUES (20, 'T20', 1, 1, 1, -1), "
              "(21, 'T21', 1, 1, 1, -1), (22, 'T22', 1, 1, 1, -1)");
  const int64_t tables[] = {7, 9, 12, 20, 21, 22};
  std::atomic<int> failures{0};
  RunTogether(12, [&](int i) {
    if (!SaveKotFrom(i, tables[i % 6])) ++failures;
  });
  ASSERT_EQ(failures.load(), 0);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master"), 6);
  for (int64_t t : tables) {
    int64_t inv = TableInvoice(t);
    EXPECT_EQ(Int("SELECT table_id FROM invoice_master WHERE id = ?", {inv}), t);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM table_kot WHERE inv_id = ?", {inv}), 2) << t;
  }
}

TEST_F(ConcurrencyTest, BillsAtOnceGetDistinctSerialsAndNoLisnIsLost) {
  test::LogCapture quiet;
  constexpr int kBills = 16;
  store_.Exec("UPDATE invoice_templates SET inv_no_start = 500");
  std::vector<int64_t> invoices;
  for (int i = 0; i < kBills; ++i) {
    store_.Exec("INSERT INTO tables (id, tab_label, tab_type, tab_status, section_id, inv_id) VALUES (?, 'X', 1, 1, 1, -1)",
                {int64_t{100 + i}});
    SaveKot(100 + i, {Line(3, 20)});
    ASSERT_TRUE(CalculateInvoice(db(), 100 + i).ok());
    invoices.push_back(TableInvoice(100 + i));
  }
  config::LatestLisn = 3;  // the template's start decides the first bill

  std::atomic<int> failures{0};
  std::atomic<bool> billing_done{false};
  // A login seeding the counter from a stale value meanwhile must not make
  // any serial come round twice.
  std::thread login([&] {
    while (!billing_done.load()) {
      SeedLatestLisn(500);
      std::this_thread::yield();
    }
  });
  RunTogether(kBills, [&](int i) {
    int64_t id = invoices[i];
    if (!UpdateInvoiceRcptChannel(db(), id, R"([{"acc_id":1,"amt":20}])", 20, SessionUser()).ok()) ++failures;
    if (!UpdateInvoiceFlag(db(), id).ok()) ++failures;
    if (!UpdateInvoiceNum(db(), id).ok()) ++failures;
  });
  billing_done = true;
  login.join();
  ASSERT_EQ(failures.load(), 0);

  std::set<int64_t> serials;
  for (int64_t id : invoices) serials.insert(Invoice(id).InvSrNo.value_or(-1));
  ASSERT_EQ(serials.size(), static_cast<size_t>(kBills));
  EXPECT_EQ(*serials.begin(), 500);
  EXPECT_EQ(*serials.rbegin(), 500 + kBills - 1);
  EXPECT_EQ(config::LatestLisn.load(), 500 + kBills);
  EXPECT_EQ(helpers::LisnTokenFromFile(helpers::kLisnStateFile).value_or(-1), 500 + kBills);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master WHERE pymt_status = 1 AND inv_status = 9"), kBills);
}

// The order lock queues this process's writers before they reach the
// store: with 16 writers at once, KOT saves, whole bills on one order
// transaction, and single writes on the store handle alike, none fails and
// none ever waits in SQLite's busy handler.
TEST_F(ConcurrencyTest, SixteenWritersNeverFailNorWaitInTheBusyHandler) {
  test::LogCapture quiet;
  constexpr int kWriters = 16, kRounds = 4;
  for (int i = 0; i < kWriters; ++i) {
    store_.Exec("INSERT INTO tables (id, tab_label, tab_type, tab_status, section_id, inv_id) VALUES (?, 'W', 1, 1, 1, -1)",
                {int64_t{200 + i}});
  }
  const int64_t busy_before = db().BusyWaits();
  std::atomic<int> failures{0};
  RunTogether(kWriters, [&](int i) {
    const int64_t table = 200 + i;
    for (int r = 0; r < kRounds; ++r) {
      if (!SaveKotFrom(i, table)) ++failures;
      const int64_t inv = TableInvoice(table);
      Status bill = WithOrderTx(db(), [&](OrderTx& tx) -> Status {
        if (Status s = UpdateInvoiceDiscounts(tx, inv, 0, 0, 0, 0); !s.ok()) return s;
        if (Status s = CalculateInvoiceByInvId(tx, inv); !s.ok()) return s;
        if (Status s = UpdateInvoiceRcptChannel(tx, inv, "[]", 150.25, SessionUser()); !s.ok()) return s;
        if (Status s = UpdateInvoiceFlag(tx, inv); !s.ok()) return s;
        if (Status s = UpdateInvoiceNum(tx, inv); !s.ok()) return s;
        return UpdateTableStatus(tx, table, TableFree);
      });
      if (!bill.ok()) ++failures;
      // A write on the store handle queues as well.
      if (!UpdateInvoicePreOrderIds(db(), inv, "[]").ok()) ++failures;
    }
  });
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(db().BusyWaits() - busy_before, 0);
  EXPECT_EQ(Int("SELECT COUNT(DISTINCT inv_sr_no) FROM invoice_master WHERE inv_status = 9"), kWriters * kRounds);
}

TEST_F(ConcurrencyTest, ASecondOrderTransactionWaitsForTheFirst) {
  auto outer = OrderTx::Begin(db());
  ASSERT_TRUE(outer.ok());
  auto inner = OrderTx::Begin(db(), std::chrono::milliseconds(50));
  ASSERT_FALSE(inner.ok());
  EXPECT_EQ(inner.error().Text(), "timed out waiting for the order lock");
  ASSERT_TRUE((*outer)->Commit().ok());
  EXPECT_FALSE((*outer)->Exec("SELECT 1").ok());
  auto again = OrderTx::Begin(db());
  EXPECT_TRUE(again.ok());
}

// A coroutine may be resumed on another thread than the one it began its
// order transaction on: ending it there must leave both threads free to
// begin again, and a thread that meanwhile begins waits instead of failing.
TEST_F(ConcurrencyTest, AnOrderTransactionEndedOnAnotherThreadFreesEveryThread) {
  for (bool commit : {true, false}) {
    std::unique_ptr<OrderTx> handed;
    std::thread first([&] {
      auto tx = OrderTx::Begin(db());
      ASSERT_TRUE(tx.ok());
      ASSERT_TRUE((*tx)->Exec("UPDATE tables SET tab_label = 'moved' WHERE id = 7").ok());
      handed = std::move(*tx);
    });
    first.join();

    std::atomic<bool> waiter_began{false};
    std::thread waiter([&] {  // on neither thread of the hand-off
      auto tx = OrderTx::Begin(db());
      ASSERT_TRUE(tx.ok()) << tx.error().Text();
      waiter_began = true;
      EXPECT_TRUE((*tx)->Commit().ok());
    });
    std::thread second([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_FALSE(waiter_began.load());
      EXPECT_TRUE((commit ? handed->Commit() : handed->Rollback()).ok());
    });
    second.join();
    waiter.join();
    EXPECT_TRUE(waiter_began.load());

    // The thread that began it, and this one, begin again at once.
    std::thread again([&] {
      auto tx = OrderTx::Begin(db(), std::chrono::milliseconds(100));
      EXPECT_TRUE(tx.ok()) << tx.error().Text();
    });
    again.join();
    EXPECT_TRUE(OrderTx::Begin(db(), std::chrono::milliseconds(100)).ok());
    EXPECT_EQ(Text("SELECT tab_label FROM tables WHERE id = 7"), commit ? "moved" : "T7");
    store_.Exec("UPDATE tables SET tab_label = 'T7' WHERE id = 7");
  }
}

// A writer that releases the order lock and at once asks for it again must
// not keep a waiter out until it stops: the waiter gets its turn while the
// other still asks (it gives up only after a great many transactions, which
// a fair turn never comes near).
TEST_F(ConcurrencyTest, AWriterThatKeepsAskingDoesNotStarveAWaiter) {
  constexpr int kGiveUpAfter = 20000;
  std::atomic<bool> waiter_served{false};
  std::atomic<bool> busy_writer_started{false};
  std::atomic<bool> busy_gave_up{false};
  std::thread busy([&] {
    for (int n = 0; !waiter_served.load(); ++n) {
      if (n == kGiveUpAfter) {
        busy_gave_up = true;
        return;
      }
      auto tx = OrderTx::Begin(db());
      ASSERT_TRUE(tx.ok()) << tx.error().Text();
      busy_writer_started = true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      ASSERT_TRUE((*tx)->Commit().ok());
    }
  });
  while (!busy_writer_started.load()) std::this_thread::yield();
  auto tx = OrderTx::Begin(db());
  const bool served_while_asked = !busy_gave_up.load();
  waiter_served = true;
  ASSERT_TRUE(tx.ok()) << tx.error().Text();
  ASSERT_TRUE((*tx)->Commit().ok());
  busy.join();
  EXPECT_TRUE(served_while_asked) << "the waiter got its turn only once the other writer gave up";
}

}  // namespace
}  // namespace qd::models::ordertest
