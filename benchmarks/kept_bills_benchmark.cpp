// What the counter and the kitchen wait for when the store keeps a month of
// bills (uploads refused for a month, or no Day End): every call that reads
// the store's history, on an empty store and on one that keeps 15,000
// billed invoices with their KOTs, lines and failed upload journal rows,
// side by side with the ratio and the goal:
//  - the whole-list calls (sales list, sync report, retry list, and the
//    kitchen display's first poll and its delivered and removed lists, which
//    list every such line kept) under 400 ms, and the program's size after
//    them within 100 MB of before;
//  - the bounded calls (the upload badge, the kitchen panel, the kitchen
//    display's later polls, the customer-order match, the dashboard summary
//    and counts, a waiter's connect) within 3 times the empty store's;
//  - a KOT and a bill within 1.5 times the empty store's.
// Both stores hold the same restaurant (menu, tables, users); the month's
// bills are copies, by SQL over the schema's own columns, of one bill the
// workflows wrote, each with its own ids, number, instance texts and times,
// and the store passes PRAGMA integrity_check. Page calls go through App's
// bridge, as the pages make them, and a call is over once its worker is free
// again (what it does after its answer counts); the figure is the median of
// several. Each whole-list call prints the program's resident size before
// its calls on the month's store, its peak during them, and after them.
//
// The figures go to standard error; the store code's console diagnostics
// and log lines go to /dev/null.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "backend/app/app.h"
#include "backend/config/session.h"
#include "backend/controllers/billing_workflow.h"
#include "backend/controllers/kot_workflow.h"
#include "backend/core/log.h"
#include "backend/database/models/billing.h"
#include "backend/database/models/invoice_reports.h"
#include "backend/database/models/invoice_sync.h"
#include "backend/database/models/kds_settings.h"
#include "backend/database/models/kitchen_items.h"
#include "backend/server/waiter_snapshots.h"
#include "backend/services/connectivity.h"
#include "benchmarks/bench_setup.h"
#include "tests/support/restaurant/kot_fixture.h"
#include "tests/support/store.h"

namespace {

using namespace qd;
using Clock = std::chrono::steady_clock;

constexpr int kKeptBills = 15000;
// With the fixture's three items in one category and four tables, the
// restaurant has 5,000 items in 200 categories and 200 tables.
constexpr int kMenuItems = 4997;
constexpr int kCategories = 199;
constexpr int kBenchTables = 196;  // free tables, which the timed KOTs and bills take
constexpr int kRuns = 5;          // per call; the median is printed
constexpr int kOrders = 20;       // KOT and bill pairs per store

using bench::Must;

double Median(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// The resident size of this process, in MB.
double ResidentMB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The highest resident size of this process since the last ResetPeak, in MB
// (0 when the system does not tell).
double PeakResidentMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The columns of a table, in schema order.
std::vector<std::string> ColumnsOf(database::Pool& db, const std::string& table) {
  std::vector<std::string> out;
  for (const database::Row& r : Must(db.Query("SELECT name FROM pragma_table_info(?)", {table}), "columns")) {
    out.push_back(r[0].as_string());
  }
  return out;
}

// Copies the rows of `table` chosen by `where` once for every n of 1..count:
// each column as it is, or as the SQL expression `changed` gives it (over
// the row's own columns and n).
void CopyRows(database::Pool& db, const std::string& table, const std::string& where, int count,
              const std::map<std::string, std::string>& changed) {
  std::string cols, exprs;
  for (const std::string& c : ColumnsOf(db, table)) {
    if (!cols.empty()) cols += ", ", exprs += ", ";
    cols += c;
    auto it = changed.find(c);
    exprs += it == changed.end() ? c : it->second;
  }
  Must(db.Exec(fmt::format("WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < {}) "
                           "INSERT INTO {} ({}) SELECT {} FROM {}, seq WHERE {}",
                           count, table, cols, exprs, table, where)),
       table.c_str());
}

// One restaurant: the fixture's, with a menu and a floor of some size.
struct Restaurant {
  test::TestStore store;
  services::Connectivity net;
  std::unique_ptr<app::App> app;

  Restaurant() {
    controllers::kottest::SeedRestaurant(store.db());
    // No kitchen display: a bill marks its lines delivered, as most
    // counters' bills do.
    Must(models::SaveKDSSettings(store.db(), {.EnableKds = false}), "kds");
    auto tx = Must(store.db().Begin(database::TxMode::Immediate), "seed");
    for (int c = 1; c <= kCategories; ++c) {
      Must(tx->Exec("INSERT INTO item_category (id, category_name) VALUES (?, ?)",
                    {int64_t{100 + c}, "Category " + std::to_string(c)}),
           "category");
    }
    for (int i = 1; i <= kMenuItems; ++i) {
      Must(tx->Exec("INSERT INTO items (id, item_cat_id, is_nonveg, item_name, item_price, kitchen_cat_id, menu_type, "
                    "sp_inst, vrnt, aoi, price_tmpl, is_fsi, item_tax, tax_ids, tax_tmpl_id, tax_tmpl_mast_id, "
                    "delivery_time, is_na) VALUES (?, ?, 0, ?, 120, 1, 1, '[]', '[]', '[]', '[]', 0, ?, '1,2', 1, 1, "
                    "10, 0)",
                    {int64_t{1000 + i}, int64_t{100 + 1 + i % kCategories}, "Item " + std::to_string(i),
                     R"([{"tax_id":1,"tax":"SGST","tax_rate":"2.5"},{"tax_id":2,"tax":"CGST","tax_rate":"2.5"}])"}),
           "item");
    }
    for (int t = 1; t <= kBenchTables; ++t) {
      Must(tx->Exec("INSERT INTO tables (id, tab_label, tab_type, tab_status, seating, section_id, order_type, inv_id, "
                    "oiid) VALUES (?, ?, 1, 1, 4, 1, 1, -1, 0)",
                    {int64_t{100 + t}, "B" + std::to_string(t)}),
           "table");
    }
    Must(tx->Commit(), "seed commit");
    net.Hasnet = true;
    net.ModeStatus = services::kModeOffline;
    app::AppContext ctx;
    ctx.store = store.handle();
    ctx.net = std::shared_ptr<services::Connectivity>(&net, [](services::Connectivity*) {});
    ctx.env = std::make_shared<services::SystemEnv>(net.Settings());
    ctx.spooler = rawprint::NewCupsSpooler();
    ctx.followUps = app::NewFollowUpRunner(ctx.events, ctx.spooler);
    app = std::make_unique<app::App>(ctx);
  }

  database::Pool& db() { return store.db(); }

  // One KOT of three lines on the table, as the counter saves it.
  void Kot(int64_t table) {
    controllers::SubmitKotRequest r = controllers::kottest::KotRequest(
        table, {models::ordertest::Line(1, 105, 2), models::ordertest::Line(3, 20, 1), models::ordertest::Line(1001, 120)});
    Must(controllers::SubmitKot(db(), r), "KOT");
  }
  // The table's bill, paid in full.
  void Bill(int64_t table) {
    controllers::GenerateInvoiceRequest bill;
    bill.OrderDetails.TableID = table;
    bill.OrderDetails.TotalRcptAmount = 100000;
    bill.RcptData = {{1, 100000}};
    Must(controllers::GenerateInvoice(db(), net, false, false, bill, models::SessionUser()), "bill");
  }

  // A month of bills kept: one written by the workflows (two KOTs, billed,
  // paid, its upload failed twice), then copied.
  void KeepAMonth() {
    Kot(7);
    Kot(7);
    Bill(7);
    auto first = Must(db().QueryRow("SELECT id, inv_no, inv_sr_no FROM invoice_master"), "the first bill");
    const int64_t inv = first[0].as_int();
    const std::string inv_no = first[1].as_string();
    const int64_t serial = first[2].as_int();
    const std::string request(3000, 'r');  // about the size of an upload's body
    for (int i = 0; i < 2; ++i) {
      Must(models::RecordSyncAttempt(db(), inv_no, 7, "T7", 341, "generate", false, 0, 500, "http_500",
                                     "the back office refused the invoice", request, "{\"status\":0}"),
           "journal");
    }
    // Ids and numbers of copy n: the invoice 100 * n above the first, its
    // KOTs and lines 100 * n above theirs; numbered after the first; a bill
    // every three minutes back over a month; every 20th took in an online
    // order; every 10th never attempted, every 3rd in the retry queue; the
    // lines of every 30th were edited and those of every 50th removed
    // (about 3% and 2% of the lines), when they were written.
    const std::string id = fmt::format("{} + n", inv);
    CopyRows(db(), "invoice_master", fmt::format("id = {}", inv), kKeptBills - 1,
             {{"id", id},
              {"inv_id", id},
              {"inv_sr_no", "inv_sr_no + n"},
              {"inv_no", "printf('INV%05d', inv_sr_no + n)"},
              {"last_instance", fmt::format("printf('%d_%d_2', {}, table_id)", id)},
              {"inv_date", "datetime('now', 'localtime', printf('-%d minutes', 3 * n))"},
              {"created_at", "datetime('now', 'localtime', printf('-%d minutes', 3 * n))"},
              {"pre_order_id", "CASE WHEN n % 20 = 0 THEN printf('[\"PO%d\"]', n) ELSE NULL END"}});
    CopyRows(db(), "table_kot", fmt::format("inv_id = {}", inv), kKeptBills - 1,
             {{"id", "id + 100 * n"},
              {"inv_id", id},
              {"kot_instance_id", fmt::format("printf('%d_7_%d', {}, order_instance)", id)},
              {"order_date", "datetime('now', 'localtime', printf('-%d minutes', 3 * n))"},
              {"created_at", "datetime('now', 'localtime', printf('-%d minutes', 3 * n))"}});
    CopyRows(db(), "order_items", fmt::format("kot_id IN (SELECT id FROM table_kot WHERE inv_id = {})", inv),
             kKeptBills - 1,
             {{"id", "id + 100 * n"},
              {"kot_id", "kot_id + 100 * n"},
              {"is_edited", "CASE WHEN n % 30 = 0 THEN 1 ELSE is_edited END"},
              {"soft_delete", "CASE WHEN n % 50 = 0 THEN 1 ELSE soft_delete END"},
              {"created_at", "datetime('now', printf('-%d minutes', 3 * n))"},
              {"updated_at", "datetime('now', printf('-%d minutes', 3 * n))"}});
    CopyRows(db(), "invoice_sync_status", fmt::format("inv_no = '{}'", inv_no), kKeptBills - 1,
             {{"inv_no", fmt::format("printf('INV%05d', {} + n)", serial)},
              {"attempt_count", "CASE WHEN n % 3 = 0 THEN 1 ELSE 2 END"},
              {"last_attempted_at", "datetime('now', printf('-%d minutes', 3 * n))"},
              {"created_at", "datetime('now', printf('-%d minutes', 3 * n + 1))"}});
    Must(db().Exec("DELETE FROM invoice_sync_status WHERE CAST(substr(inv_no, 4) AS INTEGER) % 10 = 0"), "unsent");
    auto check = Must(db().QueryRow("PRAGMA integrity_check"), "integrity check");
    if (check[0].as_string() != "ok") throw std::runtime_error("integrity_check: " + check[0].as_string());
  }

  // The reply text of a page call through the bridge.
  std::string Call(const std::string& method, const std::string& args) {
    auto done = std::make_shared<std::promise<std::string>>();
    app->Dispatch(fmt::format(R"({{"id":1,"method":"{}","args":{}}})", method, args),
                  [done](std::string reply) { done->set_value(std::move(reply)); });
    std::string reply = done->get_future().get();
    while (app->CallsInFlight() > 0) std::this_thread::yield();
    if (reply.find(R"("ok":true,"result":{"success":true)") == std::string::npos) {
      throw std::runtime_error(method + ": " + reply.substr(0, 300));
    }
    return reply;
  }
};

// The median milliseconds of `fn` over kRuns runs, after one to warm up.
double Time(const std::function<void()>& fn) {
  fn();
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return Median(ms);
}

struct Call {
  std::string name;
  enum { WholeList, Bounded, Write } kind;
  std::function<void(Restaurant&)> run;
};

std::vector<Call> Calls() {
  auto page = [](std::string method, std::string args) {
    return [=](Restaurant& r) { r.Call(method, args); };
  };
  return {
      {"sales list (GetInvoiceList all)", Call::WholeList, page("GetInvoiceList", "[-1, 0]")},
      {"sync report (GetSyncReport)", Call::WholeList, page("GetSyncReport", "[]")},
      {"retry list (GetFailedSyncInvoices)", Call::WholeList, page("GetFailedSyncInvoices", "[]")},
      {"upload badge (CheckPendingInvoices)", Call::Bounded, page("CheckPendingInvoices", "[]")},
      {"kitchen panel (PendingKitchenKotItems)", Call::Bounded, page("PendingKitchenKotItems", "[]")},
      // A first poll (lst 0) lists every edited and removed line kept; a
      // later one (lst 10 s ago) the changes since.
      {"kitchen display first poll (action 51)", Call::WholeList,
       [](Restaurant& r) { Must(models::GetKitchenPendingItems(r.db(), 0), "poll"); }},
      {"kitchen display later poll (action 51)", Call::Bounded,
       [](Restaurant& r) {
         const auto now = std::chrono::system_clock::now();
         const int64_t lst = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() - 10;
         Must(models::GetKitchenPendingItems(r.db(), lst, now), "poll");
       }},
      {"kitchen display delivered (action 52)", Call::WholeList,
       [](Restaurant& r) { Must(models::GetKitchenDeliveredItems(r.db()), "delivered"); }},
      {"kitchen display removed (action 53)", Call::WholeList,
       [](Restaurant& r) { Must(models::GetKitchenDeletedItems(r.db()), "removed"); }},
      {"customer-order match (5 orders)", Call::Bounded,
       [](Restaurant& r) {
         for (int i = 1; i <= 5; ++i) Must(models::CheckExistPreOrderId(r.db(), "PO" + std::to_string(i * 997)), "match");
       }},
      {"dashboard summary (GetDashReports)", Call::Bounded, page("GetDashReports", "[]")},
      {"dashboard counts (before an upload)", Call::Bounded,
       [](Restaurant& r) {
         models::PendingInvoiceData counts;
         Must(models::CountLocalPendingData(r.db(), counts), "pending");
         Must(models::CountPendingSyncInvoices(r.db()), "pending sync");
         Must(models::CountAwaitingPaymentInvoices(r.db()), "awaiting");
         Must(models::CountBilledInvoices(r.db()), "billed");
       }},
      {"waiter connect snapshot", Call::Bounded,
       [](Restaurant& r) {
         Must(server::FetchMenuFromDB(r.db()), "menu");
         Must(server::FetchSectionsFromDB(r.db()), "sections");
         Must(server::FetchTablesFromDB(r.db()), "tables");
         Must(server::FetchKitchenCategoryFromDB(r.db()), "kitchen categories");
       }},
  };
}

// Median milliseconds of a KOT, then of a bill, on tables of their own.
std::pair<double, double> Orders(Restaurant& r) {
  std::vector<double> kots, bills;
  for (int i = 0; i < kOrders; ++i) {
    const int64_t table = 101 + i % kBenchTables;
    auto start = Clock::now();
    r.Kot(table);
    kots.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    start = Clock::now();
    r.Bill(table);
    bills.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // The bill leaves the invoice kept (uploads refused): the month's store
    // stays a month's.
  }
  return {Median(kots), Median(bills)};
}

}  // namespace

int main() {
  bench::QuietCashier();
  try {
    Restaurant empty;
    Restaurant month;
    const auto built = Clock::now();
    month.KeepAMonth();
    std::cerr << fmt::format("month store: {} billed invoices, {} KOTs, {} lines, {} journal rows, built in {:.1f} s\n",
                             Must(month.db().QueryRow("SELECT COUNT(*) FROM invoice_master WHERE inv_status = 9"),
                                  "count")[0].as_int(),
                             Must(month.db().QueryRow("SELECT COUNT(*) FROM table_kot"), "count")[0].as_int(),
                             Must(month.db().QueryRow("SELECT COUNT(*) FROM order_items"), "count")[0].as_int(),
                             Must(month.db().QueryRow("SELECT COUNT(*) FROM invoice_sync_status"), "count")[0].as_int(),
                             std::chrono::duration<double>(Clock::now() - built).count());
    std::cerr << fmt::format("{:<42} {:>10} {:>10} {:>7}  {}\n", "call", "empty ms", "month ms", "ratio", "goal");
    const double rss_before = ResidentMB();
    double rss_peak = rss_before;
    for (const Call& c : Calls()) {
      const double e = Time([&] { c.run(empty); });
      const double call_before = ResidentMB();
      ResetPeak();
      const double m = Time([&] {
        c.run(month);
        rss_peak = std::max(rss_peak, ResidentMB());
      });
      const double call_peak = std::max(PeakResidentMB(), call_before);
      const double call_after = ResidentMB();
      const double ratio = e > 0 ? m / e : 0;
      std::string goal;
      if (c.kind == Call::WholeList) {
        goal = fmt::format("month under 400 ms: {}", m < 400 ? "met" : "NOT MET");
      } else {
        goal = fmt::format("within 3x: {}", ratio <= 3 ? "met" : "NOT MET");
      }
      std::cerr << fmt::format("{:<42} {:>10.2f} {:>10.2f} {:>7.2f}  {}\n", c.name, e, m, ratio, goal);
      if (c.kind == Call::WholeList) {
        std::cerr << fmt::format("  resident size: {:.0f} MB before, {:.0f} MB at most, {:.0f} MB after: {}\n",
                                 call_before, call_peak, call_after,
                                 call_after - call_before <= 100 ? "within 100 MB, met" : "NOT within 100 MB");
      }
    }
    const double rss_after = ResidentMB();
    std::cerr << fmt::format(
        "resident size: {:.0f} MB before the calls, {:.0f} MB at most during them, {:.0f} MB after "
        "(goal: within 100 MB of before: {})\n",
        rss_before, rss_peak, rss_after, rss_after - rss_before <= 100 ? "met" : "NOT MET");
    auto [ek, eb] = Orders(empty);
    auto [mk, mb] = Orders(month);
    std::cerr << fmt::format("{:<42} {:>10.2f} {:>10.2f} {:>7.2f}  within 1.5x: {}\n", "a KOT (3 lines)", ek, mk,
                             mk / ek, mk / ek <= 1.5 ? "met" : "NOT MET");
    std::cerr << fmt::format("{:<42} {:>10.2f} {:>10.2f} {:>7.2f}  within 1.5x: {}\n", "a bill (paid in full)", eb, mb,
                             mb / eb, mb / eb <= 1.5 ? "met" : "NOT MET");
  } catch (const std::exception& e) {
    std::cerr << "benchmark failed: " << e.what() << "\n";
    return 1;
  }
  log::SetOutput(nullptr);
  return 0;
}
