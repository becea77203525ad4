// A dine-in bill (discount, calculation, payments, numbering, payment
// status; offline, no printing) by 8 writers at once, each billing tables of
// its own, on the restaurant the workflow tests use: p50 and p99 of one
// bill, printed to standard error (not asserted anywhere).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

#include "backend/controllers/billing_workflow.h"
#include "backend/controllers/kot_workflow.h"
#include "backend/core/log.h"
#include "backend/database/models/kds_settings.h"
#include "backend/services/connectivity.h"
#include "benchmarks/bench_setup.h"
#include "tests/support/restaurant/kot_fixture.h"
#include "tests/support/store.h"

namespace {

using namespace qd;
using Clock = std::chrono::steady_clock;

constexpr int kWriters = 8;
constexpr int kBillsPerWriter = 40;

}  // namespace

int main() {
  bench::QuietCashier();
  // Offline and already probed: no network in the measured path.
  services::Connectivity net;
  net.Hasnet = true;
  net.ModeStatus = services::kModeOffline;
  test::TestStore store;
  controllers::kottest::SeedRestaurant(store.db());
  // No kitchen display: the bill marks its lines delivered and goes on.
  if (!models::SaveKDSSettings(store.db(), {.EnableKds = false}).ok()) std::abort();
  // One table per writer beyond the fixture's four.
  for (int w = 0; w < kWriters; ++w) {
    store.Exec("INSERT OR REPLACE INTO tables (id, tab_label, tab_type, tab_status, section_id, inv_id, oiid) "
               "VALUES (?, ?, 1, 1, 1, -1, 0)",
               {int64_t{100 + w}, "B" + std::to_string(w)});
  }
  std::vector<std::vector<double>> times(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const int64_t table = 100 + w;
      for (int i = 0; i < kBillsPerWriter; ++i) {
        controllers::SubmitKotRequest kot =
            controllers::kottest::KotRequest(table, {models::ordertest::Line(1, 105, 2), models::ordertest::Line(3, 20, 3)});
        if (!controllers::SubmitKot(store.db(), kot).ok()) std::abort();
        controllers::GenerateInvoiceRequest bill;
        bill.OrderDetails.TableID = table;
        bill.OrderDetails.DiscType.Value = 2;
        bill.OrderDetails.Discount = 10;
        bill.OrderDetails.TotalRcptAmount = 10000;
        bill.RcptData = {{1, 10000}};
        const auto start = Clock::now();
        if (!controllers::GenerateInvoice(store.db(), net, false, false, bill, models::SessionUser()).ok()) std::abort();
        times[w].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
    });
  }
  for (auto& t : writers) t.join();
  std::vector<double> all;
  for (const auto& t : times) all.insert(all.end(), t.begin(), t.end());
  std::sort(all.begin(), all.end());
  auto at = [&](double q) { return all[static_cast<size_t>(q * static_cast<double>(all.size() - 1))]; };
  std::cerr << "dine-in bill, " << kWriters << " writers, " << all.size() << " bills: p50 " << at(0.5) << " ms, p99 "
            << at(0.99) << " ms\n";
  log::SetOutput(nullptr);
  return 0;
}
