// Counter and waiter callers writing on the same tables at the same moment,
// with table moves in between: every table holds one invoice, every KOT one
// instance of its own, and nothing is lost.
#include <atomic>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/controllers/kot_workflow.h"
#include "backend/controllers/table_move.h"
#include "backend/database/models/invoice_calc.h"
#include "backend/database/models/order_serialisation.h"
#include "tests/support/restaurant/kot_fixture.h"

namespace qd::controllers::kottest {
namespace {

// A KOT saved the way the waiter app saves one: the waiter's opening of a
// free table, the KOT placed by the waiter, all on one order transaction.
Status WaiterSave(database::Pool& db, int64_t table_id, const std::vector<models::OrderItem>& lines) {
  auto tx = models::OrderTx::Begin(db);
  if (!tx.ok()) return tx.error();
  auto slot = models::TakeCaptainKotSlot(**tx, table_id, 8);
  if (!slot.ok()) return slot.error();
  auto kot = models::InsertTableKOT(**tx, lines, slot->InvId, slot->Instance, 0, 8);
  if (!kot.ok()) return kot.error();
  if (Status s = models::CalculateInvoice(**tx, table_id); !s.ok()) return s;
  return (*tx)->Commit();
}

Status CounterSave(database::Pool& db, int64_t table_id, const std::vector<models::OrderItem>& lines) {
  SubmitKotRequest r = KotRequest(table_id, lines);
  auto id = SubmitKot(db, r);
  if (!id.ok()) return id.error();
  return Ok();
}

class KotConcurrency : public KotStore {
 protected:
  // Runs `savers` threads, alternately counter and waiter, each saving
  // `per_thread` KOTs of one line on the tables of `tables` in turn, and
  // `extra` alongside them; returns the number of failed saves.
  int RunSavers(int savers, int per_thread, const std::vector<int64_t>& tables, const std::function<void()>& extra) {
    std::atomic<int> failures{0};
    std::latch start(savers + (extra ? 1 : 0));
    std::vector<std::thread> threads;
    for (int t = 0; t < savers; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < per_thread; ++i) {
          const int64_t table = tables[static_cast<size_t>(i + t) % tables.size()];
          const std::vector<models::OrderItem> lines = {Line(3, 20, 1 + t)};
          Status s = t % 2 == 0 ? CounterSave(db(), table, lines) : WaiterSave(db(), table, lines);
          if (!s.ok()) {
            ADD_FAILURE() << "save on table " << table << ": " << s.error().Text();
            ++failures;
          }
        }
      });
    }
    if (extra) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        extra();
      });
    }
    for (auto& th : threads) th.join();
    return failures.load();
  }

  // Whatever happened: each invoice is held by exactly one table that is
  // not free, each table holds an existing invoice or none, each KOT points
  // at an existing invoice, and no two KOTs share an instance.
  void ExpectConsistentOrders(int64_t kots_saved) {
    EXPECT_EQ(Int("SELECT COUNT(*) FROM table_kot"), kots_saved) << "no KOT lost or doubled";
    EXPECT_EQ(Int("SELECT COUNT(*) FROM order_items"), kots_saved);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master im WHERE "
                  "(SELECT COUNT(*) FROM tables t WHERE t.inv_id = im.id AND t.tab_status <> 1) <> 1"),
              0)
        << "an invoice that no table, or two tables, hold";
    EXPECT_EQ(Int("SELECT COUNT(*) FROM tables t WHERE t.tab_status <> 1 AND "
                  "NOT EXISTS (SELECT 1 FROM invoice_master im WHERE im.id = t.inv_id)"),
              0)
        << "a busy table without its invoice";
    EXPECT_EQ(Int("SELECT COUNT(*) FROM tables WHERE tab_status = 1 AND inv_id <> -1"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM table_kot tk WHERE "
                  "NOT EXISTS (SELECT 1 FROM invoice_master im WHERE im.id = tk.inv_id)"),
              0)
        << "a KOT of no invoice";
    EXPECT_EQ(Int("SELECT COUNT(*) FROM (SELECT kot_instance_id FROM table_kot GROUP BY kot_instance_id "
                  "HAVING COUNT(*) > 1)"),
              0)
        << "two KOTs under one instance";
    EXPECT_EQ(Int("SELECT COUNT(*) FROM (SELECT inv_id, order_instance FROM table_kot "
                  "GROUP BY inv_id, order_instance HAVING COUNT(*) > 1)"),
              0);
  }
};

TEST_F(KotConcurrency, CounterAndWaiterOpeningOneFreeTableMakeOneInvoice) {
  constexpr int kSavers = 6;
  constexpr int kPerThread = 6;
  ASSERT_EQ(RunSavers(kSavers, kPerThread, {7}, {}), 0);

  const models::Table table = TableRow(7);
  EXPECT_EQ(table.TabStatus, models::TableRunning);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master"), 1) << "one invoice for the table";
  EXPECT_EQ(Int("SELECT COUNT(*) FROM table_kot WHERE inv_id = ?", {table.InvId}), kSavers * kPerThread);
  EXPECT_EQ(Int("SELECT MAX(order_instance) FROM table_kot"), kSavers * kPerThread) << "instances 1 to n, none skipped";
  EXPECT_EQ(Invoice(table.InvId).LastInstance,
            std::to_string(table.InvId) + "_7_" + std::to_string(kSavers * kPerThread));
  ExpectConsistentOrders(kSavers * kPerThread);
}

TEST_F(KotConcurrency, TableMovesWhileKotsAreSaved) {
  constexpr int kSavers = 4;
  constexpr int kPerThread = 8;
  std::atomic<int> move_failures{0};
  auto mover = [&] {
    // Back and forth between two busy tables, and through a free one.
    const std::pair<int64_t, int64_t> moves[] = {{7, 9}, {9, 7}, {7, 12}, {12, 9}, {9, 7}, {7, 9}, {9, 12}, {12, 7}};
    for (int round = 0; round < 2; ++round) {
      for (auto [from, to] : moves) {
        Status s = MoveTable(db(), from, to, 0);
        if (!s.ok()) {
          ADD_FAILURE() << "move " << from << " to " << to << ": " << s.error().Text();
          ++move_failures;
        }
      }
    }
  };
  ASSERT_EQ(RunSavers(kSavers, kPerThread, {7, 9}, mover), 0);
  EXPECT_EQ(move_failures.load(), 0);
  ExpectConsistentOrders(kSavers * kPerThread);
  EXPECT_LE(Int("SELECT COUNT(*) FROM invoice_master"), 3) << "at most one invoice per table";
}

}  // namespace
}  // namespace qd::controllers::kottest
