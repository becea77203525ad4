// What the benchmarks that drive the counter through the loopback page host
// share: calls through the bridge, timed, a page that records the print
// failures it is told, and a store seeded as the test restaurant with
// dine-in tables, a restaurant profile and a bill printer that prints every
// bill on its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backend/app/app.h"
#include "backend/core/json.h"
#include "backend/database/models/kds_settings.h"
#include "backend/services/connectivity.h"
#include "backend/services/rawprint/spooler.h"
#include "backend/shell/page_host.h"
#include "benchmarks/bench_setup.h"
#include "tests/shell/bridge_client.h"
#include "tests/support/restaurant/kot_fixture.h"
#include "tests/support/store.h"

namespace qd::bench {

using Clock = std::chrono::steady_clock;

inline void Must(bool ok, const std::string& what) {
  if (ok) return;
  std::cerr << "benchmark: " << what << "\n";
  std::exit(1);
}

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

// The page's print failures, each with when it came.
class RecordingPage final : public app::WindowContext {
 public:
  struct Told {
    std::string table, number, printer, error;
    Clock::time_point at;
  };
  void Emit(const std::string& event, const std::string& payload) override {
    if (event != "printFailed") return;
    auto p = json::Parse(payload);
    if (!p.ok()) return;
    std::lock_guard lock(mu_);
    told_.push_back({(*p).value("table", ""), (*p).value("number", ""), (*p).value("printer", ""),
                     (*p).value("error", ""), Clock::now()});
  }
  void ShowWindow() override {}
  void UnminimiseWindow() override {}
  void SetAlwaysOnTop(bool) override {}
  void OpenURL(const std::string&) override {}
  void Quit() override {}
  std::vector<Told> told() const {
    std::lock_guard lock(mu_);
    return told_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Told> told_;
};

// The program on `store` as the page host serves it, started for `page`:
// a benchmark calls it through `bridge`. It prints on the print server the
// environment names (CUPS_SERVER), through the store's one runner, as main
// wires it.
struct Counter {
  Counter(test::TestStore& store, const std::shared_ptr<services::Connectivity>& net,
          std::shared_ptr<app::WindowContext> window)
      : Counter(Context(store, net), std::move(window)) {}
  // The same on a context of the benchmark's own (its runner, its LAN
  // server).
  Counter(app::AppContext context, std::shared_ptr<app::WindowContext> window)
      : page(std::move(window)), app(std::move(context)), host(app) {
    Must(host.Start(0).ok(), "page host");
    app.Startup(page);
    bridge = Bridge{host.Port(), host.Token()};
  }
  // Ends as the program does: the page host first, so no call comes in
  // while the rest stops.
  void Stop() {
    host.Stop();
    app.Shutdown(page);
  }

  static app::AppContext Context(test::TestStore& store, const std::shared_ptr<services::Connectivity>& net) {
    app::AppContext ctx{
        .store = store.handle(), .net = net, .env = std::make_shared<services::SystemEnv>(net->Settings())};
    ctx.spooler = rawprint::NewCupsSpooler();
    ctx.followUps = app::NewFollowUpRunner(ctx.events, ctx.spooler);
    return ctx;
  }

  std::shared_ptr<app::WindowContext> page;
  app::App app;
  shell::PageHost host;
  Bridge bridge{0, ""};
};

// A counter KOT of two waters (40) on `table`, and its bill paid in full.
inline std::string KotJson(int64_t table) {
  return fmt::format(R"([{{"order_details":{{"table_id":{}}},"kot":[{{"item_id":3,"item_name":"Water",)"
                     R"("item_price":20,"item_qty":2}}]}}, 0])",
                     table);
}
inline std::string BillJson(int64_t table) {
  return fmt::format(R"([{{"order_details":{{"table_id":{},"total_rcpt_amount":40}},)"
                     R"("rcpt_data":[{{"acc_id":1,"amt":40}}]}}, 0, 0])",
                     table);
}

// The test restaurant without a kitchen display, free dine-in tables of the
// given ids and labels, and every bill printed on the queue "billing".
inline void SeedCounter(test::TestStore& store, const std::vector<std::pair<int64_t, std::string>>& tables) {
  controllers::kottest::SeedRestaurant(store.db());
  Must(models::SaveKDSSettings(store.db(), {.EnableKds = false}).ok(), "kitchen settings");
  for (const auto& [id, label] : tables) {
    store.Exec("INSERT OR REPLACE INTO tables (id, tab_label, tab_type, tab_status, section_id, inv_id, oiid) "
               "VALUES (?, ?, 1, 1, 1, -1, 0)",
               {id, label});
  }
  store.Exec("INSERT INTO resto_profile (id, resto_type, resto_name, resto_cp_mobile, resto_add, resto_cp, resto_pin, "
             "resto_city) VALUES (1, 1, 'Spice Route', '9876543210', 'MG Road', 'Ravi', '560001', 'Bengaluru')");
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"InvoiceSetupEnabled", "true"}, {"SelectedInvoicePrinter", "billing"}, {"InvPresetKey", "epson80"},
           {"InvoiceCopies", "1"}, {"isPrintInvoiceClicked", "true"}, {"LogoOnInvoice", "false"},
           {"QrTiming", "none"}, {"SavedSettings", "true"}}) {
    store.Exec("INSERT INTO resto_printer_settings (setting_name, setting_value) VALUES (?, ?)", {name, value});
  }
}

// The value at quantile q (0..1) of sorted `v`.
inline double At(const std::vector<double>& v, double q) {
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

}  // namespace qd::bench
