/*
 * Checks the counts and totals that the reports draw from invoices, tables and receipt channels.
 * Each test builds its own store, adds rows through the small Add helpers, calls a report on that
 * store and compares numbers, JSON or error text. A bill counts as billed when inv_status and
 * inv_flag are both 9, and as running when both are 0; most expectations follow from that pair
 * together with the payment status. Failures are provoked by dropping a table or putting a view in
 * its place.
 */
#include "backend/database/models/invoice_reports.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/core/json.h"
#include "backend/core/record.h"
#include "backend/database/record_map.h"
#include "tests/support/store.h"

namespace qd::models {
namespace {

using ::testing::StartsWith;

// Only the columns the reports read; the rest keep their defaults.
struct Inv {
  // The default of 9 makes a billed invoice; tests pass 0 for a running one.
  int64_t state = 9;  // inv_status and inv_flag
  int64_t paid = 0;
  int64_t table = 1;
  // A default Value is stored as NULL, which lets a test leave an amount or a receipt absent
  // instead of zero.
  Value total = Value();
  Value rcpt_amt = Value();
  Value receipt = Value();
  int64_t ncv = 0;
  int64_t soft_delete = 0;
};

// Binds state twice, so status and flag move together. Rows where the two differ have to be
// inserted with SQL of their own.
void AddInvoice(test::TestStore& s, const Inv& i) {
  s.Exec("INSERT INTO invoice_master (inv_status, inv_flag, pymt_status, table_id, inv_total_amt, rcpt_amt, receipt, "
         "inv_ncv, soft_delete) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
         {i.state, i.state, i.paid, i.table, i.total, i.rcpt_amt, i.receipt, i.ncv, i.soft_delete});
}

// The status is a Value and not an integer, so that a table row with a NULL status can be made.
void AddTable(test::TestStore& s, int64_t id, Value status) {
  s.Exec("INSERT INTO tables (id, tab_label, tab_status) VALUES (?, ?, ?)", {id, "T" + std::to_string(id), status});
}

void AddChannel(test::TestStore& s, int64_t id, const std::string& name, int64_t shown) {
  s.Exec("INSERT INTO rcpt_channels (id, rcpt_ch, is_show) VALUES (?, ?, ?)", {id, name, shown});
}

// Keys the amounts by channel id, so comparisons do not depend on the order in which channels are
// returned.
std::map<int64_t, double> ByChannel(const std::vector<Receipt>& rs) {
  std::map<int64_t, double> m;
  for (const auto& r : rs) m[r.ID] = r.Amount;
  return m;
}

TEST(InvoiceReports, EmptyStore) {
  test::TestStore s;
  AddChannel(s, 1, "Cash", 1);
  AddChannel(s, 2, "Card", 1);

  // Starts from 7 and 7 so that the zeros below prove both fields were written.
  PendingInvoiceData pending{7, 7};
  ASSERT_TRUE(CountLocalPendingData(s.db(), pending).ok());
  EXPECT_EQ(record::ToJsonText(pending), R"({"pending_collection_inv":0,"running_inv":0})");
  EXPECT_EQ(*CountPendingSyncInvoices(s.db()), 0);
  EXPECT_EQ(*CountAwaitingPaymentInvoices(s.db()), 0);

  auto summary = GetInvoiceSummary(s.db());
  ASSERT_TRUE(summary.ok()) << summary.error().Text();
  EXPECT_EQ(record::ToJsonText(*summary),
            R"({"TotalInvoices":0,"TotalSalesAmount":0,"TotalPendingAmount":0,"TotalCollectedAmount":0})");

  auto receipts = GetReceiptSummary(s.db());
  ASSERT_TRUE(receipts.ok()) << receipts.error().Text();
  // Visible channels are listed with 0 even when no invoice exists.
  EXPECT_EQ(ByChannel(*receipts), (std::map<int64_t, double>{{1, 0}, {2, 0}}));
}

TEST(InvoiceReports, PendingCollectionAndRunning) {
  test::TestStore s;
  AddInvoice(s, {.state = 9, .paid = 0});
  AddInvoice(s, {.state = 9, .paid = 0});
  AddInvoice(s, {.state = 9, .paid = 1});
  AddInvoice(s, {.state = 0, .paid = 0});
  // Half-billed rows (one flag changed without the other) are neither.
  s.Exec("INSERT INTO invoice_master (inv_status, inv_flag, pymt_status) VALUES (9, 0, 0), (0, 9, 0)");

  PendingInvoiceData pending;
  ASSERT_TRUE(CountLocalPendingData(s.db(), pending).ok());
  // Two of the three billed rows are unpaid. The paid one is in neither count, and the single 0/0
  // row is the running one.
  EXPECT_EQ(pending.PendingCollectionCount, 2);
  EXPECT_EQ(pending.RunningInvoicesCount, 1);
}

// Each billed invoice lands in exactly one of the two sync counts, decided by
// its payment and its table.
TEST(InvoiceReports, SyncCountsSplitBilledInvoicesByTable) {
  struct Case {
    const char* name;
    int64_t paid;
    // Two kinds of absence are kept apart: nullopt adds no table row, while an empty Value adds a
    // row whose status is NULL.
    std::optional<Value> tab_status;  // nullopt: no table row
    bool pending_sync;
  };
  // A paid bill waits for sync whatever its table says. An unpaid one does so only when its table
  // row exists with status 1; a missing row or a NULL status leaves it awaiting payment.
  const Case cases[] = {
      {"paid on a running table", 1, Value(2), true},
      {"paid, table gone", 1, std::nullopt, true},
      {"unpaid, table freed", 0, Value(1), true},
      {"unpaid, table running again", 0, Value(2), false},
      {"unpaid, table pending collection", 0, Value(5), false},
      {"unpaid, table row gone", 0, std::nullopt, false},
      {"unpaid, table status NULL", 0, Value(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestStore s;
    if (c.tab_status) AddTable(s, 4, *c.tab_status);
    AddInvoice(s, {.state = 9, .paid = c.paid, .table = 4});
    AddInvoice(s, {.state = 0, .paid = 0, .table = 4});  // a running order never counts
    EXPECT_EQ(*CountPendingSyncInvoices(s.db()), c.pending_sync ? 1 : 0);
    // The two expectations are complements, so a bill counted twice or not at all fails one of
    // them.
    EXPECT_EQ(*CountAwaitingPaymentInvoices(s.db()), c.pending_sync ? 0 : 1);
  }
}

TEST(InvoiceReports, CountErrorsCarryTheirPhrase) {
  test::TestStore s;
  s.Exec("DROP TABLE invoice_master");

  // Starts from 3 and 3: the counts must be reset to 0 even when the first query fails, so a
  // caller does not go on with old numbers.
  PendingInvoiceData pending{3, 3};
  Status st = CountLocalPendingData(s.db(), pending);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Text(), "error counting pending invoices: no such table: invoice_master");
  EXPECT_EQ(pending.PendingCollectionCount, 0);
  EXPECT_EQ(pending.RunningInvoicesCount, 0);

  auto sync = CountPendingSyncInvoices(s.db());
  ASSERT_FALSE(sync.ok());
  EXPECT_EQ(sync.error().Text(), "error counting pending sync invoices: no such table: invoice_master");
  auto awaiting = CountAwaitingPaymentInvoices(s.db());
  ASSERT_FALSE(awaiting.ok());
  EXPECT_EQ(awaiting.error().Text(), "error counting awaiting-payment invoices: no such table: invoice_master");
}

// The offline login goes on with what was counted before a failure.
TEST(InvoiceReports, PendingCountKeptWhenRunningCountFails) {
  test::TestStore s;
  s.Exec("CREATE TABLE inv_rows (inv_status INTEGER, inv_flag INTEGER, pymt_status INTEGER)");
  // Two unpaid billed rows and one running row, so the first count can reach 2 before the second
  // one breaks.
  s.Exec("INSERT INTO inv_rows VALUES (9, 9, 0), (9, 9, 0), (0, 0, 0)");
  // Reading inv_flag of a running row fails, so only the running count breaks.
  s.Exec("DROP TABLE invoice_master");
  // The view takes the table's name, so the function's own statements run against it. SQLite's
  // json() raises an error on malformed text, and the CASE reaches it just for rows with
  // inv_status 0; the billed rows still read normally.
  s.Exec("CREATE VIEW invoice_master AS SELECT inv_status, "
         "CASE WHEN inv_status = 0 THEN json('broken') ELSE inv_flag END AS inv_flag, pymt_status FROM inv_rows");

  PendingInvoiceData pending;
  Status st = CountLocalPendingData(s.db(), pending);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().Text(), StartsWith("error counting running invoices: "));
  EXPECT_EQ(pending.PendingCollectionCount, 2);
  EXPECT_EQ(pending.RunningInvoicesCount, 0);
}

TEST(InvoiceReports, TableRowCounts) {
  test::TestStore s;
  AddTable(s, 1, Value(1));
  AddTable(s, 2, Value(2));
  EXPECT_EQ(*countTableRows(s.db(), "tables"), 2);
  EXPECT_EQ(*countTableRows(s.db(), "rcpt_channels"), 0);

  s.Exec("DROP TABLE items");
  auto gone = countTableRows(s.db(), "items");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().Text(), "error counting items: no such table: items");

  // Only the schema's own table names ever reach the statement.
  for (const char* name : {"tables; DROP TABLE users", "sqlite_master", "\"tables\"", ""}) {
    SCOPED_TRACE(name);
    auto r = countTableRows(s.db(), name);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Text(), StartsWith(std::string("error counting ") + name + ": "));
  }
  // The users table still answers, so the DROP inside the first name was not run.
  EXPECT_EQ(*countTableRows(s.db(), "users"), 0);
}

TEST(InvoiceReports, SummaryOverBilledInvoices) {
  test::TestStore s;
  AddInvoice(s, {.paid = 1, .total = Value(221.0), .rcpt_amt = Value(221.0)});
  AddInvoice(s, {.paid = 0, .total = Value(100.0), .rcpt_amt = Value(0.0)});
  AddInvoice(s, {.state = 0, .total = Value(55.0)});                        // running: left out
  AddInvoice(s, {.paid = 1, .total = Value(70.0), .soft_delete = 1});        // deleted: left out
  auto summary = GetInvoiceSummary(s.db());
  ASSERT_TRUE(summary.ok()) << summary.error().Text();
  // Sales are 221 + 100 = 321 and 221 of that was collected, which leaves 100 pending.
  EXPECT_EQ(summary->TotalInvoices, 2);
  EXPECT_DOUBLE_EQ(summary->TotalSalesAmount, 321);
  EXPECT_DOUBLE_EQ(summary->TotalCollectedAmount, 221);
  EXPECT_DOUBLE_EQ(summary->TotalPendingAmount, 100);

  // Absent amounts count 0, and an over-payment lowers the pending amount.
  AddInvoice(s, {.paid = 0});
  AddInvoice(s, {.paid = 1, .total = Value(50.0), .rcpt_amt = Value(60.0)});
  summary = GetInvoiceSummary(s.db());
  ASSERT_TRUE(summary.ok()) << summary.error().Text();
  // The bill without amounts raises only the count. The other adds 50 to sales and 60 to
  // collected, so pending goes from 100 to 100 + (50 - 60) = 90.
  EXPECT_EQ(summary->TotalInvoices, 4);
  EXPECT_DOUBLE_EQ(summary->TotalSalesAmount, 371);
  EXPECT_DOUBLE_EQ(summary->TotalCollectedAmount, 281);
  EXPECT_DOUBLE_EQ(summary->TotalPendingAmount, 90);

  auto m = database::StructToMap(*summary);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->size(), 4u);
  EXPECT_EQ((*m)["TotalInvoices"].as_int(), 4);

  s.Exec("DROP TABLE invoice_master");
  auto failed = GetInvoiceSummary(s.db());
  ASSERT_FALSE(failed.ok());
  // The summary passes the store's error on as it is, without the "error counting" phrase that the
  // count functions put in front.
  EXPECT_EQ(failed.error().Text(), "no such table: invoice_master");
}

// The totals are those of adding each bill in the store's order, to the
// last bit, with amounts whose sum depends on that order; paid and unpaid
// bills alternate, and their payment lines are added in the same order.
TEST(InvoiceReports, SummaryAndReceiptTotalsAreThoseOfAddingBillByBill) {
  test::TestStore s;
  AddChannel(s, 1, "Cash", 1);
  // Near 1e16 neighbouring doubles are 2 apart, so small amounts added there vanish. In this order
  // 0.1 and 0.2 are lost and the sum is about 126.425; adding the small amounts by themselves
  // would give about 126.725.
  const double totals[] = {0.1, 1e16, 0.2, -1e16, 0.3, 123.45, 2.675};
  const double paid[] = {0.3, 0.1, 1e16, 0.7, -1e16, 0.2, 99.99};
  double sales = 0, collected = 0, pending = 0, cash = 0;
  for (size_t i = 0; i < std::size(totals); ++i) {
    AddInvoice(s, {.paid = static_cast<int64_t>(i % 2),
                   .total = Value(totals[i]),
                   .rcpt_amt = Value(paid[i]),
                   .receipt = Value(fmt::format(R"([{{"acc_id":1,"amt":{}}}])", json::FormatNumber(paid[i])))});
    sales += totals[i];
    collected += paid[i];
    // Adds the difference of each bill. Subtracting the collected total from the sales total at
    // the end can round differently.
    pending += totals[i] - paid[i];
    cash += paid[i];
  }
  // This bill has no total, so it counts as 0 in sales and lowers pending by 0.05.
  AddInvoice(s, {.paid = 0, .rcpt_amt = Value(0.05), .receipt = Value(R"([{"acc_id":1,"amt":0.05}])")});
  collected += 0.05;
  pending += 0 - 0.05;
  cash += 0.05;
  auto summary = GetInvoiceSummary(s.db());
  ASSERT_TRUE(summary.ok()) << summary.error().Text();
  EXPECT_EQ(summary->TotalInvoices, 8);
  // Compares with EXPECT_EQ on purpose: EXPECT_DOUBLE_EQ tolerates a few units in the last place
  // and would let a slightly different order of adding pass.
  EXPECT_EQ(summary->TotalSalesAmount, sales);
  EXPECT_EQ(summary->TotalCollectedAmount, collected);
  EXPECT_EQ(summary->TotalPendingAmount, pending);
  auto receipts = GetReceiptSummary(s.db());
  ASSERT_TRUE(receipts.ok()) << receipts.error().Text();
  EXPECT_EQ(ByChannel(*receipts), (std::map<int64_t, double>{{1, cash}}));
}

TEST(InvoiceReports, ReceiptTotalsPerVisibleChannel) {
  test::TestStore s;
  AddChannel(s, 1, "Cash", 1);
  AddChannel(s, 2, "Card", 1);
  AddChannel(s, 3, "Hidden", 0);
  AddChannel(s, 4, "UPI", 1);
  AddInvoice(s, {.paid = 1, .receipt = Value(R"([{"acc_id":1,"amt":100},{"acc_id":2,"amt":21.5}])")});
  // Channel 3 is hidden and channel 99 has no row, so their 9 and 7 appear nowhere, while the 50
  // for channel 1 on the same receipt still counts.
  AddInvoice(s, {.paid = 1, .receipt = Value(R"([{"acc_id":1,"amt":50},{"acc_id":3,"amt":9},{"acc_id":99,"amt":7}])")});
  // Unpaid but with a part payment: still counted.
  AddInvoice(s, {.paid = 0, .receipt = Value(R"([{"acc_id":2,"amt":10}])")});
  // A no-charge invoice adds nothing.
  AddInvoice(s, {.paid = 1, .receipt = Value(R"([{"acc_id":1,"amt":1000}])"), .ncv = 1});
  // Texts that hold no lines, or do not decode, add nothing.
  AddInvoice(s, {.paid = 1, .receipt = Value("null")});
  AddInvoice(s, {.paid = 1, .receipt = Value("[]")});
  AddInvoice(s, {.paid = 1, .receipt = Value("")});
  AddInvoice(s, {.paid = 1, .receipt = Value("{not json")});
  // Valid JSON, but the channel id is a text, so the receipt does not decode and its 5 is left
  // out.
  AddInvoice(s, {.paid = 1, .receipt = Value(R"([{"acc_id":"one","amt":5}])")});
  // A paid invoice whose receipt was never written took nothing per channel.
  AddInvoice(s, {.paid = 1, .receipt = Value()});

  auto receipts = GetReceiptSummary(s.db());
  ASSERT_TRUE(receipts.ok()) << receipts.error().Text();
  // Channel 1 gets 100 + 50 = 150 and channel 2 gets 21.5 + 10 = 31.5. Channel 4 is visible but
  // unused, so it is listed with 0.
  EXPECT_EQ(ByChannel(*receipts), (std::map<int64_t, double>{{1, 150}, {2, 31.5}, {4, 0}}));
  // Looks the channel up by id, since its position in the list is not part of what is checked.
  auto card = std::find_if(receipts->begin(), receipts->end(), [](const Receipt& r) { return r.ID == 2; });
  ASSERT_NE(card, receipts->end());
  EXPECT_EQ(record::ToJsonText(*card), R"({"id":2,"name":"Card","amount":31.5})");
}

// The summary needs both tables, and each block drops one of them in a fresh store, so the error
// names exactly the table that is gone.
TEST(InvoiceReports, ReceiptSummaryReportsFailedQueries) {
  {
    test::TestStore s;
    s.Exec("DROP TABLE rcpt_channels");
    auto r = GetReceiptSummary(s.db());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "no such table: rcpt_channels");
  }
  {
    test::TestStore s;
    AddChannel(s, 1, "Cash", 1);
    s.Exec("DROP TABLE invoice_master");
    auto r = GetReceiptSummary(s.db());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "no such table: invoice_master");
  }
}

}  // namespace
}  // namespace qd::models
