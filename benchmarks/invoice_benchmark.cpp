// The invoice engine on a store holding a busy day's rows: the calculation
// of a 50-line invoice, and a whole bill from its first KOT to its number
// and payment.
//
// The figures go to standard error: the store code's console diagnostics
// (standard output) and log lines are sent to /dev/null so they cannot mix
// with them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/core/log.h"
#include "backend/database/models/billing.h"
#include "backend/database/models/invoice_calc.h"
#include "backend/database/models/invoice_numbering.h"
#include "backend/database/models/kot.h"
#include "backend/database/models/order_serialisation.h"
#include "backend/database/models/table.h"
#include "tests/support/store.h"

namespace {

using namespace qd;
using namespace qd::models;

constexpr int kTables = 60;
constexpr int kMenuItems = 200;
constexpr int kBilledInvoices = 400;  // a busy day, still waiting for upload
constexpr int kKotsPerInvoice = 3;
constexpr int kLinesPerKot = 4;

void Must(const Status& s, const char* what) {
  if (!s.ok()) throw std::runtime_error(std::string(what) + ": " + s.error().Text());
}
template <class T>
T Must(Result<T> r, const char* what) {
  if (!r.ok()) throw std::runtime_error(std::string(what) + ": " + r.error().Text());
  return std::move(r).value();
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
  Must(InsertTableKOT(*tx, lines, slot.InvId, slot.Instance, 0, 0), "kot");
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
    config::UserID = 9;
    config::ShortName.Set("CSH");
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
    for (int t = 1; t <= kTables; ++t) {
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

// A bill from its first KOT on a free table to its number and payment, and
// the table freed again.
void BM_OpenNumberAndPayABill(benchmark::State& state) {
  database::Pool& db = Store().db();
  int64_t table = 1;
  for (auto _ : state) {
    int64_t inv = SaveKot(db, table, Lines(static_cast<int>(table), 6));
    double total = Must(GetInvoiceByID(db, inv), "read").InvTotalAmt.value_or(0);
    Must(UpdateInvoiceRcptChannel(db, inv, R"([{"acc_id":1,"amt":0}])", total, SessionUser()), "pay");
    Must(UpdateInvoiceFlag(db, inv), "flag");
    Must(UpdateInvoiceNum(db, inv), "number");
    Must(UpdateTableStatus(db, table, TableFree), "free");
    table = table % (kTables - 1) + 1;
  }
}
BENCHMARK(BM_OpenNumberAndPayABill)->Unit(benchmark::kMillisecond);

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
