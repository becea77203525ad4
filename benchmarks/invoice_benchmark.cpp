// The order path on a store holding a busy day's rows, each figure beside
// its bare-SQLite reference (a transaction of raw statements writing the
// same rows on the same file, in the same journal mode and synchronous
// setting):
//  - the order write: a free table opened, one KOT of 5 lines, the
//    recalculation (goal: its median within 1.5 times the bare one's);
//  - the bill with 8 concurrent writers: discounts, calculation, payments
//    with the payment status, billed mark, number, in one order transaction
//    each; p50 and p99 in ms (goal: p99 under 20 ms);
//  - the numbering alone at one writer (goal: median under 0.5 ms).
// Medians are the p50_ms column; Time is the mean.
// Also the calculation of a 50-line invoice.
//
// The figures go to standard error: the store code's console diagnostics
// (standard output) and log lines are sent to /dev/null so they cannot mix
// with them.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/core/log.h"
#include "backend/database/models/billing.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/invoice_calc.h"
#include "backend/database/models/invoice_numbering.h"
#include "backend/database/models/kot.h"
#include "backend/database/models/order_serialisation.h"
#include "backend/database/models/table.h"
#include "benchmarks/bench_setup.h"
#include "tests/support/store.h"

namespace {

using namespace qd;
using namespace qd::models;

constexpr int kTables = 60;
constexpr int kMenuItems = 200;
constexpr int kBilledInvoices = 400;  // a busy day, still waiting for upload
constexpr int kKotsPerInvoice = 3;
constexpr int kLinesPerKot = 4;
constexpr int kBenchTables = 400;  // free tables for the timed bills, above kTables
constexpr int kWriters = 8;
constexpr int kBillsPerWriter = 40;

using bench::Must;

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The q-quantile of the timings (0.5: the median).
double Percentile(std::vector<double> ms, double q) {
  if (ms.empty()) return 0.0;
  std::sort(ms.begin(), ms.end());
  return ms[static_cast<size_t>(q * static_cast<double>(ms.size() - 1))];
}

std::vector<OrderItem> Lines(int first_item, int count) {
  std::vector<OrderItem> lines;
  for (int i = 0; i < count; ++i) {
    OrderItem l;
    l.ItemId = 1 + (first_item + i) % kMenuItems;
    l.ItemName = "item";
    l.ItemPrice = 80 + (l.ItemId % 7) * 15;
    l.ItemQty = 1 + i % 3;
    lines.push_back(l);
  }
  return lines;
}

// One KOT saved as the counter saves it.
int64_t SaveKot(database::Pool& db, int64_t table_id, const std::vector<OrderItem>& lines) {
  auto tx = Must(OrderTx::Begin(db), "begin");
  KotSlot slot = Must(TakeKotSlot(*tx, table_id, 0), "slot");
  Must(InsertTableKOT(*tx, lines, slot.InvId, slot.Instance, 0, 0, slot.Placer), "kot");
  Must(CalculateInvoiceByInvId(*tx, slot.InvId), "calculate");
  Must(tx->Commit(), "commit");
  return slot.InvId;
}

// The store of one restaurant after a busy day.
class BusyDay {
 public:
  BusyDay() {
    paths_.RestoTMPDir = store_.dir().string();
    config::DataPathsInstance.Set(paths_);
    config::Session session;
    session.UserID = 9;
    session.ShortName = "CSH";
    config::PublishSession(session);
    config::LatestLisn = 1;
    store_.Exec(
        "INSERT INTO user_info (session_id, can_day_end, resto_type, is_day_close, oms_date, oms_date_id, lisn, "
        "pos_id, resto_id, short_name, user_id, user_name, user_role_id, tat) "
        "VALUES (1, 1, 1, 0, '2025-03-07', 77, 0, 3, 50, 'CSH', 9, 'cashier', 2, 0)");
    store_.Exec("INSERT INTO pos_devices (id, def_inv_tmpl_id, en, pos_device_id, pos_name) VALUES (3, 2, 1, 'D', 'C')");
    store_.Exec(
        "INSERT INTO invoice_templates (id, cgst, igst, inv_no_len, inv_no_start, inv_prfx, inv_template, "
        "invoicing, pos_id, sgst, show_tip) VALUES (2, '', '', 5, 0, 'INV', 'classic', 1, 3, '', 0)");
    auto tx = Must(db().Begin(database::TxMode::Immediate), "seed");
    for (int t = 1; t <= kTables + kBenchTables; ++t) {
      Must(tx->Exec("INSERT INTO tables (id, tab_label, tab_type, tab_status, section_id, inv_id, oiid) "
                    "VALUES (?, ?, 1, 1, 1, -1, 0)",
                    {int64_t{t}, "T" + std::to_string(t)}),
           "table");
    }
    for (int i = 1; i <= kMenuItems; ++i) {
      Must(tx->Exec("INSERT INTO items (id, item_name, item_price, item_tax) VALUES (?, 'item', 100, ?)",
                    {int64_t{i}, R"([{"tax_id":1,"tax":"SGST","tax_rate":"2.5"},)"
                                 R"({"tax_id":2,"tax":"CGST","tax_rate":"2.5"}])"}),
           "item");
    }
    Must(tx->Commit(), "seed commit");
    // The day's bills, billed and numbered, each with its KOTs and lines.
    for (int b = 0; b < kBilledInvoices; ++b) {
      const int64_t table = 1 + b % kTables;
      int64_t inv = 0;
      for (int k = 0; k < kKotsPerInvoice; ++k) inv = SaveKot(db(), table, Lines(b + k, kLinesPerKot));
      Must(UpdateInvoiceFlag(db(), inv), "flag");
      Must(UpdateInvoiceNum(db(), inv), "number");
      Must(UpdateTableStatus(db(), table, TableFree), "free");
    }
  }

  database::Pool& db() { return store_.db(); }

 private:
  qd::test::TestStore store_;
  config::DataPaths paths_;
};

BusyDay& Store() {
  static BusyDay day;
  return day;
}

void BM_CalculateInvoiceOf50Lines(benchmark::State& state) {
  database::Pool& db = Store().db();
  int64_t inv = 0;
  for (int k = 0; k < 5; ++k) inv = SaveKot(db, kTables, Lines(k * 10, 10));
  for (auto _ : state) Must(CalculateInvoiceByInvId(db, inv), "calculate");
  Must(UpdateTableStatus(db, kTables, TableFree), "free");
}
BENCHMARK(BM_CalculateInvoiceOf50Lines)->Unit(benchmark::kMillisecond);

// ---- The bare-SQLite references ---------------------------------------------

// A raw connection to the store file, in the pool's journal mode and
// synchronous setting, with its statements prepared once.
class Bare {
 public:
  explicit Bare(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      throw std::runtime_error("bare open failed");
    }
    // Longer than the store's: bare writers queue only in SQLite's busy
    // handler, and a reference that gives up measures nothing.
    sqlite3_busy_timeout(db_, 60000);
    Exec("PRAGMA journal_mode=WAL");
  }
  ~Bare() {
    for (auto& [sql, st] : stmts_) sqlite3_finalize(st);
    sqlite3_close_v2(db_);
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("bare: ") + sqlite3_errmsg(db_));
    }
  }
  // Runs one statement with integer/double/text arguments; gives the first
  // column of its first row (0 without one).
  template <class... A>
  double Run(const char* sql, A... args) {
    sqlite3_stmt*& st = stmts_[sql];
    if (!st && sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("bare prepare: ") + sqlite3_errmsg(db_));
    }
    int i = 0;
    (Bind(st, ++i, args), ...);
    double first = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      if (first == 0) first = sqlite3_column_double(st, 0);
    }
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("bare step: ") + sqlite3_errmsg(db_));
    return first;
  }
  int64_t LastId() { return sqlite3_last_insert_rowid(db_); }
  std::string Modes() {
    return "journal=" + Text("PRAGMA journal_mode") + " synchronous=" + Text("PRAGMA synchronous");
  }

 private:
  static void Bind(sqlite3_stmt* st, int i, int64_t v) { sqlite3_bind_int64(st, i, v); }
  static void Bind(sqlite3_stmt* st, int i, int v) { sqlite3_bind_int64(st, i, v); }
  static void Bind(sqlite3_stmt* st, int i, double v) { sqlite3_bind_double(st, i, v); }
  static void Bind(sqlite3_stmt* st, int i, const char* v) { sqlite3_bind_text(st, i, v, -1, SQLITE_TRANSIENT); }
  std::string Text(const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
    std::string out = sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "";
    sqlite3_finalize(st);
    return out;
  }
  sqlite3* db_ = nullptr;
  std::map<const char*, sqlite3_stmt*> stmts_;
};

// The rows of an order write, written raw with the same columns and values
// of the same size as the store code writes: the invoice opened on the
// table, the KOT with its lines, the totals with their tax lines.
int64_t BareOrderWrite(Bare& b, int64_t table, int first_item) {
  b.Exec("BEGIN IMMEDIATE");
  b.Run("SELECT tab_status, inv_id FROM tables WHERE id = ?", table);
  b.Run("INSERT INTO invoice_master (inv_tmpl_id, invoicing, oms_date, oms_date_id, table_id, tab_label, inv_date, "
        "user_id, no_of_ppl, inv_type, inv_by_id, short_name, inv_by, created_by, created_at, inv_ncv, inv_disc_type) "
        "VALUES (2, 1, '2025-03-07', 77, ?, 'T', '2025-03-07 12:00:00', 9, 1, 1, 9, 'CSH', 'CSH', 9, "
        "'2025-03-07 12:00:00', 0, NULL)",
        table);
  const int64_t inv = b.LastId();
  b.Run("UPDATE invoice_master SET inv_id = ?, last_instance = ? WHERE id = ?", inv, "x_1", inv);
  b.Run("UPDATE tables SET tab_status = 2, inv_id = ? WHERE id = ?", inv, table);
  b.Run("INSERT INTO table_kot (order_instance, order_date, kot_instance_id, item, inv_id, kot_ncv, short_name, "
        "created_by, created_at) VALUES (1, '2025-03-07 12:00:00', 'x_1', '', ?, 0, 'CSH', 9, '2025-03-07 12:00:00')",
        inv);
  const int64_t kot = b.LastId();
  for (const OrderItem& l : Lines(first_item, 5)) {
    b.Run("INSERT INTO order_items (kot_id, item_disc_amt, item_disc_pct, item_disc_type, item_id, item_name, "
          "item_price, item_qty, kit_cat, kot_ncv, sp_inst, is_edited, vrnt_json, aoi_json, addon_price, soft_delete, "
          "soft_delete_at, soft_delete_by, edited_by, created_at, created_by, updated_at, updated_by, isd, est, dtd, "
          "dlvr_by) VALUES (?, 0, 0, 0, ?, 'item', ?, ?, 0, 0, '', 0, '', '', 0, 0, NULL, NULL, NULL, "
          "'2025-03-07 12:00:00', 9, '2025-03-07 12:00:00', NULL, 0, 0, NULL, NULL)",
          kot, l.ItemId, l.ItemPrice, l.ItemQty);
  }
  b.Run("UPDATE invoice_master SET inv_disc = 0, inv_amt_bf_tax = 100, inv_tax_amt = 5, item_total_amt = 100, "
        "inv_total_amt = 105, round_off = 0, inv_tax = ? WHERE id = ?",
        R"([{"tax":"SGST","tax_amt":"2.50","tax_id":1,"tax_rate":"2.50"},)"
        R"({"tax":"CGST","tax_amt":"2.50","tax_id":2,"tax_rate":"2.50"}])",
        inv);
  b.Exec("COMMIT");
  return inv;
}

// The rows of a bill, written raw.
void BareBill(Bare& b, int64_t inv) {
  b.Exec("BEGIN IMMEDIATE");
  b.Run("UPDATE invoice_master SET inv_disc_type = 0, discount_percentage = 0, inv_disc_code_id = 0, inv_ncv = 0, "
        "promo_meta = '{}' WHERE id = ?",
        inv);
  b.Run("SELECT id FROM table_kot WHERE inv_id = ?", inv);
  b.Run("SELECT item_price FROM order_items oi JOIN table_kot tk ON tk.id = oi.kot_id WHERE tk.inv_id = ?", inv);
  b.Run("UPDATE invoice_master SET inv_total_amt = 105, inv_tax = 'null' WHERE id = ?", inv);
  b.Run("UPDATE invoice_master SET receipt = '[]', rcpt_amt = 105 WHERE id = ?", inv);
  b.Run("SELECT inv_total_amt FROM invoice_master WHERE id = ?", inv);
  b.Run("UPDATE invoice_master SET pymt_status = 1, pymt_rcvd_by_id = 9, pymt_rcvd_by = 'CSH' WHERE id = ?", inv);
  b.Run("UPDATE invoice_master SET inv_flag = 9, inv_status = 9 WHERE id = ?", inv);
  const int64_t serial = static_cast<int64_t>(b.Run("SELECT COALESCE(MAX(inv_sr_no), 0) + 1 FROM invoice_master"));
  b.Run("UPDATE invoice_master SET inv_sr_no = ?, inv_no = 'INV' WHERE id = ?", serial, inv);
  b.Exec("COMMIT");
}

// A bench table, free again after a timed write.
int64_t BenchTable(int i) { return kTables + 1 + i % kBenchTables; }

// Frees the bench tables and removes what the timed writes stored, so that
// the store stays at a busy day's size however long a benchmark runs.
void FreeBenchTables(database::Pool& db) {
  const database::Args bench{int64_t{kTables}};
  Must(db.Exec("UPDATE tables SET tab_status = 1, inv_id = -1 WHERE id > ?", bench), "free");
  Must(db.Exec("DELETE FROM order_items WHERE kot_id IN (SELECT id FROM table_kot WHERE inv_id IN "
               "(SELECT id FROM invoice_master WHERE table_id > ?))",
               bench),
       "clear lines");
  Must(db.Exec("DELETE FROM table_kot WHERE inv_id IN (SELECT id FROM invoice_master WHERE table_id > ?)", bench),
       "clear KOTs");
  Must(db.Exec("DELETE FROM invoice_master WHERE table_id > ?", bench), "clear invoices");
}

// ---- The order write ------------------------------------------------------

// Times each write on its own and reports the median (p50_ms) beside the
// mean: an occasional long flush of the disk moves the mean, not the median.
// The bench tables are freed again every kBenchTables writes, untimed.
template <class Write>
void TimeOrderWrites(benchmark::State& state, Write write) {
  database::Pool& db = Store().db();
  std::vector<double> ms;
  int i = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    write(i);
    ms.push_back(MsSince(start));
    if (++i % kBenchTables == 0) {
      state.PauseTiming();
      FreeBenchTables(db);
      state.ResumeTiming();
    }
  }
  FreeBenchTables(db);
  state.counters["p50_ms"] = Percentile(std::move(ms), 0.5);
}

void BM_OrderWrite(benchmark::State& state) {
  database::Pool& db = Store().db();
  TimeOrderWrites(state, [&](int i) { SaveKot(db, BenchTable(i), Lines(i, 5)); });
}
BENCHMARK(BM_OrderWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_OrderWriteBareSqlite(benchmark::State& state) {
  Bare bare(Store().db().Path());
  state.SetLabel(bare.Modes());
  TimeOrderWrites(state, [&](int i) { BareOrderWrite(bare, BenchTable(i), i); });
}
BENCHMARK(BM_OrderWriteBareSqlite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ---- The bill with 8 concurrent writers -----------------------------------

// Runs kWriters threads, each billing its own kBillsPerWriter running
// invoices (opened beforehand, not timed), and reports the bills' p50 and
// p99 in ms.
template <class Bill>
void RunBills(benchmark::State& state, Bill bill) {
  database::Pool& db = Store().db();
  std::vector<double> all;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::vector<int64_t>> invoices(kWriters);
    for (int w = 0; w < kWriters; ++w) {
      for (int b = 0; b < kBillsPerWriter; ++b) {
        invoices[w].push_back(SaveKot(db, BenchTable(w * kBillsPerWriter + b), Lines(b, 5)));
      }
    }
    state.ResumeTiming();
    std::vector<std::vector<double>> ms(kWriters);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
      threads.emplace_back([&, w] {
        while (!go.load()) std::this_thread::yield();
        for (int64_t inv : invoices[w]) {
          const auto start = Clock::now();
          bill(w, inv);
          ms[w].push_back(MsSince(start));
        }
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    state.PauseTiming();
    for (const auto& m : ms) all.insert(all.end(), m.begin(), m.end());
    FreeBenchTables(db);
    state.ResumeTiming();
  }
  state.counters["p50_ms"] = Percentile(all, 0.50);
  state.counters["p99_ms"] = Percentile(all, 0.99);
  state.counters["busy_waits"] = static_cast<double>(db.BusyWaits());
}

Status Bill(database::Pool& db, int64_t inv) {
  return WithOrderTx(db, [&](OrderTx& tx) -> Status {
    if (Status s = UpdateInvoiceDiscounts(tx, inv, 0, 0, 0, 0); !s.ok()) return s;
    if (Status s = CalculateInvoiceByInvId(tx, inv); !s.ok()) return s;
    auto invoice = GetInvoiceByID(tx, inv);
    if (!invoice.ok()) return invoice.error();
    const double total = invoice->InvTotalAmt.value_or(0);
    if (Status s = UpdateInvoiceRcptChannel(tx, inv, R"([{"acc_id":1,"amt":0}])", total, SessionUser()); !s.ok()) return s;
    if (Status s = UpdateInvoiceFlag(tx, inv); !s.ok()) return s;
    return UpdateInvoiceNum(tx, inv);
  });
}

void BM_BillWith8Writers(benchmark::State& state) {
  database::Pool& db = Store().db();
  RunBills(state, [&](int, int64_t inv) { Must(Bill(db, inv), "bill"); });
}
BENCHMARK(BM_BillWith8Writers)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BillWith8WritersBareSqlite(benchmark::State& state) {
  std::vector<std::unique_ptr<Bare>> bare;
  for (int w = 0; w < kWriters; ++w) bare.push_back(std::make_unique<Bare>(Store().db().Path()));
  RunBills(state, [&](int w, int64_t inv) { BareBill(*bare[w], inv); });
}
BENCHMARK(BM_BillWith8WritersBareSqlite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// ---- Numbering ---------------------------------------------------------------

void BM_Numbering(benchmark::State& state) {
  database::Pool& db = Store().db();
  const int64_t inv = SaveKot(db, BenchTable(0), Lines(0, 5));
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    Must(UpdateInvoiceNum(db, inv), "number");
    ms.push_back(MsSince(start));
  }
  state.counters["p50_ms"] = Percentile(std::move(ms), 0.5);
  FreeBenchTables(db);
}
BENCHMARK(BM_Numbering)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_NumberingBareSqlite(benchmark::State& state) {
  database::Pool& db = Store().db();
  const int64_t inv = SaveKot(db, BenchTable(0), Lines(0, 5));
  Bare bare(db.Path());
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    bare.Exec("BEGIN IMMEDIATE");
    const int64_t serial = static_cast<int64_t>(bare.Run("SELECT COALESCE(MAX(inv_sr_no), 0) + 1 FROM invoice_master"));
    bare.Run("UPDATE invoice_master SET inv_id = ?, inv_sr_no = ?, inv_no = 'INV' WHERE id = ?", serial, serial, inv);
    bare.Exec("COMMIT");
    ms.push_back(MsSince(start));
  }
  state.counters["p50_ms"] = Percentile(std::move(ms), 0.5);
  FreeBenchTables(db);
}
BENCHMARK(BM_NumberingBareSqlite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::FILE* null = std::fopen("/dev/null", "w");
  qd::log::SetOutput(null);
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  benchmark::ConsoleReporter figures(benchmark::ConsoleReporter::OO_Tabular);
  figures.SetOutputStream(&std::cerr);
  figures.SetErrorStream(&std::cerr);
  try {
    Store();
    benchmark::RunSpecifiedBenchmarks(&figures);
  } catch (const std::exception& e) {
    std::cerr << "benchmark store failed: " << e.what() << "\n";
    return 1;
  }
  benchmark::Shutdown();
  qd::log::SetOutput(nullptr);
  std::fclose(null);
  return 0;
}
