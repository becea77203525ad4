// One table billed from the counter and the waiter app at the same moment,
// with a waiter saving a KOT on it meanwhile: one bill with one number, its
// total that of the lines it holds, and no serial lost between bills.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/controllers/billing_workflow.h"
#include "backend/controllers/kot_workflow.h"
#include "tests/support/restaurant/billing_fixture.h"
#include "tests/support/run_together.h"

namespace qd::controllers::billtest {
namespace {

class BillingConcurrency : public BillingTest {};

TEST_F(BillingConcurrency, TwoCallersBillingOneTableGiveOneBillWithOneNumber) {
  struct Case {
    const char* what;
    double received;
  } cases[] = {{"paid in full: the later caller finds the table free", 500},
               {"part paid: the later caller bills the pending table again", 300}};
  constexpr int kRounds = 8;
  std::vector<int64_t> serials;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < kRounds; ++round) {
      const int64_t inv = RunningTable(7, 500);
      test::RunTogether(3, [&](int i) {
        if (i == 2) {  // a waiter's KOT arriving while the table is billed
          SubmitKotRequest r = kottest::KotRequest(7, {Line(3, 20, 1)});
          (void)SubmitKot(db(), r);
          return;
        }
        auto id = Followed(GenerateInvoice(db(), *net_, false, false, BillRequest(7, c.received), models::SessionUser()));
        if (!id.ok()) {
          EXPECT_EQ(id.error().Text().rfind("could not get invoice of -1: ", 0), 0u) << id.error().Text();
        }
      });
      // Every bill has a number of its own; a KOT after a paid bill opened
      // a new order on the freed table, which the later caller may have
      // billed in turn.
      EXPECT_EQ(Int("SELECT COUNT(DISTINCT inv_no) FROM invoice_master WHERE inv_flag = 9"),
                Int("SELECT COUNT(*) FROM invoice_master WHERE inv_flag = 9"));
      auto rows = db().Query("SELECT inv_sr_no FROM invoice_master WHERE inv_flag = 9 ORDER BY inv_sr_no");
      ASSERT_TRUE(rows.ok());
      for (const database::Row& row : *rows) serials.push_back(row[0].as_int());
      const models::InvoiceMaster bill = Invoice(inv);
      ASSERT_EQ(bill.InvFlag, models::InvoiceBilled);
      // The bill counts exactly the lines it holds: a KOT on it came before
      // the bill, or was refused or went to a new order.
      const int64_t units = Int(
          "SELECT SUM(item_qty) FROM order_items WHERE soft_delete = 0 AND kot_id IN "
          "(SELECT id FROM table_kot WHERE inv_id = ?)",
          {inv});
      EXPECT_DOUBLE_EQ(bill.InvTotalAmt.value_or(-1), 20.0 * static_cast<double>(units));
      const models::Table table = TableRow(7);
      if (!AmountCovers(c.received, bill.InvTotalAmt.value_or(0))) {
        EXPECT_EQ(table.TabStatus, models::TablePendingCollection);
        EXPECT_EQ(table.InvId, inv);
      } else {
        EXPECT_NE(table.InvId, inv);
      }
      store_.Exec("DELETE FROM order_items");
      store_.Exec("DELETE FROM table_kot");
      store_.Exec("DELETE FROM invoice_master");
      store_.Exec("UPDATE tables SET tab_status = 1, inv_id = -1");
    }
  }
  for (size_t i = 1; i < serials.size(); ++i) EXPECT_EQ(serials[i], serials[i - 1] + 1) << "bill " << i;
}

}  // namespace
}  // namespace qd::controllers::billtest
