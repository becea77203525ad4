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
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "backend/app/app.h"
#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/database/models/kds_settings.h"
#include "backend/database/models/kot_printer_profiles.h"
#include "backend/print_pdf/pdf_fonts.h"
#include "backend/services/connectivity.h"
#include "backend/shell/page_host.h"
#include "tests/shell/bridge_client.h"
#include "tests/support/cups/private_cups.h"
#include "tests/support/restaurant/kitchen_profile.h"
#include "tests/support/restaurant/kot_fixture.h"
#include "tests/support/store.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace qd;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 20;

void Must(bool ok, const std::string& what) {
  if (ok) return;
  std::cerr << "print_hang_benchmark: " << what << "\n";
  std::exit(1);
}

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

struct Bridge {
  uint16_t port;
  std::string token;
  int next = 1;

  // One call through the page host; its round trip in milliseconds.
  double Call(const std::string& method, const std::string& args, json::Json* result = nullptr) {
    const std::string body = fmt::format(R"({{"id":{},"method":"{}","args":{}}})", next++, method, args);
    const auto start = Clock::now();
    test::HTTPReply r = test::Send(port, "POST", "/__bridge/call", body, {{"X-Bridge-Token", token}});
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    auto reply = json::Parse(r.body);
    Must(r.status == 200 && reply.ok() && (*reply)["ok"] == true && (*reply)["result"]["success"] == true,
         method + " failed: " + r.body);
    if (result) *result = (*reply)["result"];
    return ms;
  }
};

std::string KotJson(int64_t table) {
  return fmt::format(R"([{{"order_details":{{"table_id":{}}},"kot":[{{"item_id":3,"item_name":"Water",)"
                     R"("item_price":20,"item_qty":2}}]}}, 0])",
                     table);
}

std::string BillJson(int64_t table) {
  return fmt::format(R"([{{"order_details":{{"table_id":{},"total_rcpt_amount":40}},)"
                     R"("rcpt_data":[{{"acc_id":1,"amt":40}}]}}, 0, 0])",
                     table);
}

void Report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[static_cast<size_t>(q * static_cast<double>(ms.size() - 1) + 0.5)]; };
  std::cerr << fmt::format("{:<44} p50 {:7.2f} ms   p99 {:7.2f} ms   slowest {:7.2f} ms\n", what, at(0.5), at(0.99),
                           ms.back());
}

// KOT saves and bills on `kRounds` tables from `first` on.
void Run(Bridge& bridge, int64_t first, const char* how) {
  std::vector<double> kots, bills;
  for (int i = 0; i < kRounds; ++i) {
    const int64_t table = first + i;
    kots.push_back(bridge.Call("SubmitKot", KotJson(table)));
    bills.push_back(bridge.Call("GenerateInvoice", BillJson(table)));
  }
  Report(fmt::format("KOT save, {}", how).c_str(), kots);
  Report(fmt::format("bill, {}", how).c_str(), bills);
}

}  // namespace

int main() {
  std::FILE* quiet = std::fopen("/dev/null", "w");
  log::SetOutput(quiet);
  std::freopen("/dev/null", "w", stdout);
  config::ResetSessionForTest();
  config::UserID = 9;
  config::ShortName.Set("CSH");
  // Offline and already probed: the bills are not uploaded.
  auto net = std::make_shared<services::Connectivity>();
  net->Hasnet = true;
  net->ModeStatus = services::kModeOffline;

  test::TestStore store;
  controllers::kottest::SeedRestaurant(store.db());
  Must(models::SaveKDSSettings(store.db(), {.EnableKds = false}).ok(), "kitchen settings");
  for (int64_t t = 100; t < 100 + 2 * kRounds; ++t) {
    store.Exec("INSERT OR REPLACE INTO tables (id, tab_label, tab_type, tab_status, section_id, inv_id, oiid) "
               "VALUES (?, ?, 1, 1, 1, -1, 0)",
               {t, "B" + std::to_string(t)});
  }
  store.Exec("INSERT INTO resto_profile (id, resto_type, resto_name, resto_cp_mobile, resto_add, resto_cp, resto_pin, "
             "resto_city) VALUES (1, 1, 'Spice Route', '9876543210', 'MG Road', 'Ravi', '560001', 'Bengaluru')");
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"InvoiceSetupEnabled", "true"}, {"SelectedInvoicePrinter", "billing"}, {"InvPresetKey", "epson80"},
           {"InvoiceCopies", "1"}, {"isPrintInvoiceClicked", "true"}, {"LogoOnInvoice", "false"},
           {"QrTiming", "none"}, {"SavedSettings", "true"}}) {
    store.Exec("INSERT INTO resto_printer_settings (setting_name, setting_value) VALUES (?, ?)", {name, value});
  }
  Must(models::SaveKotPrinterProfiles(store.db(), {qd::test::KitchenPrinterProfile()}).ok(), "KOT profile");
  test::TempDir work;
  test::ScopedCwd cwd(work.path());  // ticket and bill files

  test::JobSink kitchen_sink, billing_sink;
  test::PrivateCups cups;
  cups.AddRawQueue("kitchen", kitchen_sink.port());
  cups.AddRawQueue("billing", billing_sink.port());

  auto page = std::make_shared<CountingPage>();
  {
    app::App app(app::AppContext{
        .store = store.handle(), .net = net, .env = std::make_shared<services::SystemEnv>(net->Settings())});
    shell::PageHost host(app);
    Must(host.Start(0).ok(), "page host");
    app.Startup(page);
    Bridge bridge{host.Port(), host.Token()};

    Run(bridge, 100, "print server answering");
    Must(app.context().followUps->WaitIdle(Clock::now() + std::chrono::seconds(60)), "prints of the first run");
    const size_t printed = kitchen_sink.WaitForJobs(kRounds).size() + billing_sink.WaitForJobs(kRounds).size();

    cups.Hang();
    const auto hung = Clock::now();
    Run(bridge, 100 + kRounds, "print server hung (cupsd stopped)");
    // Every print of the hung run ends by its deadline: told to the page.
    const bool told = app.context().followUps->WaitIdle(Clock::now() + std::chrono::seconds(120));
    const double after = std::chrono::duration<double>(Clock::now() - hung).count();
    cups.Resume();
    std::cerr << fmt::format(
        "first run: {} of {} jobs printed; hung run: {} prints told to the page as not printed, the last {:.1f} s "
        "after the server hung{}\n",
        printed, 2 * kRounds, page->failed(), after, told ? "" : " (some still running)");
    host.Stop();
    app.Shutdown(page);
  }
  log::SetOutput(nullptr);
  return 0;
}
