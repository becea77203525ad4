// The counter's KOT save and bill while the print server hangs, as the page
// sees them: each a round trip through the loopback page host (an HTTP call
// of the bridge, its answer) to the real App on the test restaurant, whose
// KOT profile and invoice printer print every KOT and bill on their own
// through a private CUPS. First with the server answering, then with cupsd
// stopped (SIGSTOP), the way a print server hangs; the spooler keeps its
// production deadline. p50, p99 and the slowest of 20 KOT saves and 20
// bills each, printed to standard error (never asserted), then how long the
// prints of the hung run took to be told to the page as not printed once
// the server is let go (each by the deadline, or sooner).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backend/app/app.h"
#include "backend/core/log.h"
#include "backend/database/models/kot_printer_profiles.h"
#include "backend/services/connectivity.h"
#include "backend/shell/page_host.h"
#include "benchmarks/counter_bench.h"
#include "tests/support/cups/private_cups.h"
#include "tests/support/restaurant/kitchen_profile.h"
#include "tests/support/store.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace qd;
using bench::Bridge;
using bench::Clock;
using bench::Must;

constexpr int kRounds = 20;

// The page's events, counted by name.
class CountingPage final : public app::WindowContext {
 public:
  void Emit(const std::string& event, const std::string&) override {
    if (event == "printFailed") ++failed_;
  }
  void ShowWindow() override {}
  void UnminimiseWindow() override {}
  void SetAlwaysOnTop(bool) override {}
  void OpenURL(const std::string&) override {}
  void Quit() override {}
  int failed() const { return failed_.load(); }

 private:
  std::atomic<int> failed_{0};
};

void Report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::cerr << fmt::format("{:<44} p50 {:7.2f} ms   p99 {:7.2f} ms   slowest {:7.2f} ms\n", what, bench::At(ms, 0.5),
                           bench::At(ms, 0.99), ms.back());
}

// KOT saves and bills on `kRounds` tables from `first` on.
void Run(Bridge& bridge, int64_t first, const char* how) {
  std::vector<double> kots, bills;
  for (int i = 0; i < kRounds; ++i) {
    const int64_t table = first + i;
    kots.push_back(bridge.Call("SubmitKot", bench::KotJson(table)));
    bills.push_back(bridge.Call("GenerateInvoice", bench::BillJson(table)));
  }
  Report(fmt::format("KOT save, {}", how).c_str(), kots);
  Report(fmt::format("bill, {}", how).c_str(), bills);
}

}  // namespace

int main() {
  bench::QuietCashier();
  // Offline and already probed: the bills are not uploaded.
  auto net = std::make_shared<services::Connectivity>();
  net->Hasnet = true;
  net->ModeStatus = services::kModeOffline;

  test::TestStore store;
  std::vector<std::pair<int64_t, std::string>> tables;
  for (int64_t t = 100; t < 100 + 2 * kRounds; ++t) tables.emplace_back(t, "B" + std::to_string(t));
  bench::SeedCounter(store, tables);
  Must(models::SaveKotPrinterProfiles(store.db(), {qd::test::KitchenPrinterProfile()}).ok(), "KOT profile");
  test::TempDir work;
  test::ScopedCwd cwd(work.path());  // ticket and bill files

  test::JobSink kitchen_sink, billing_sink;
  test::PrivateCups cups;
  cups.AddRawQueue("kitchen", kitchen_sink.port());
  cups.AddRawQueue("billing", billing_sink.port());

  auto page = std::make_shared<CountingPage>();
  {
    bench::Counter counter(store, net, page);
    Bridge& bridge = counter.bridge;

    Run(bridge, 100, "print server answering");
    Must(counter.app.context().followUps->WaitIdle(Clock::now() + std::chrono::seconds(60)), "prints of the first run");
    const size_t printed = kitchen_sink.WaitForJobs(kRounds).size() + billing_sink.WaitForJobs(kRounds).size();

    cups.Hang();
    const auto hung = Clock::now();
    Run(bridge, 100 + kRounds, "print server hung (cupsd stopped)");
    // Every print of the hung run ends by its deadline: told to the page.
    const bool told = counter.app.context().followUps->WaitIdle(Clock::now() + std::chrono::seconds(120));
    const double after = std::chrono::duration<double>(Clock::now() - hung).count();
    cups.Resume();
    std::cerr << fmt::format(
        "first run: {} of {} jobs printed; hung run: {} prints told to the page as not printed, the last {:.1f} s "
        "after the server hung{}\n",
        printed, 2 * kRounds, page->failed(), after, told ? "" : " (some still running)");
    counter.Stop();
  }
  log::SetOutput(nullptr);
  return 0;
}
