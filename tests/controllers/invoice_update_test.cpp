// The correction of a bill: its lines, added lines, payments and table.
#include "backend/controllers/invoice_update.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/controllers/billing_workflow.h"
#include "tests/support/restaurant/billing_fixture.h"

namespace qd::controllers::billtest {
namespace {

using ::testing::StartsWith;

// A bill on table 7, pending collection: KOT one with 2 Water, KOT two with
// 3 Water (total 100), 50 received.
class InvoiceUpdateTest : public BillingTest {
 protected:
  // Both orders are submitted for table 7 before its invoice id is read, so kot1_ and kot2_ belong
  // to the one bill in inv_. If billing fails, the fatal assertion here makes gtest skip the test
  // body, so no test runs on a half-made bill.
  void SetUp() override {
    BillingTest::SetUp();
    kot1_ = Submit(7, {Line(3, 20, 2)});
    kot2_ = Submit(7, {Line(3, 20, 3)});
    inv_ = TableRow(7).InvId;
    auto billed = Followed(GenerateInvoice(db(), *net_, false, true, BillRequest(7, 50), models::SessionUser()));
    ASSERT_TRUE(billed.ok()) << billed.error().Text();
    number_ = NumberOf(inv_);
  }

  // The payment list holds one entry for the same amount as the received total, so the two always
  // agree. Table 12 differs from the bill's own table 7, so a test that sees table 7 change shows
  // that the table is found through the bill.
  SubmitInvoiceRequest Correction(std::vector<models::OrderItem> lines, double received) {
    SubmitInvoiceRequest r;
    r.OrderDetails.OrderID = inv_;
    r.OrderDetails.TableID = 12;  // not used
    r.OrderDetails.TotalRcptAmount = received;
    r.KotItems = std::move(lines);
    r.RcptData = {{2, received}};
    return r;
  }
  // Enough for KOTs with a single line, as the two from SetUp are. A removed line is still
  // returned, with SoftDelete set, which is how the tests can see a removal. A KOT without lines
  // makes at(0) throw.
  models::OrderItem Stored(int64_t kot) { return Lines(kot).at(0); }
  // The flag on the KOT itself, apart from the IsEdited value of a line, which tells the kind of
  // edit.
  int64_t Edited(int64_t kot) { return Int("SELECT is_edited FROM table_kot WHERE id = ?", {kot}); }

  int64_t kot1_ = 0, kot2_ = 0, inv_ = 0;
  std::string number_;
};

TEST_F(InvoiceUpdateTest, ADroppedLineIsRemovedAChangedOneRewrittenAndTheTableFreed) {
  models::OrderItem changed = Stored(kot2_);
  changed.ItemQty = 1;  // 3 Water become 1; KOT one's line is left out
  // The request names one stored line, so the other stored line counts as dropped.
  auto id = Followed(UpdateInvoice(db(), false, true, Correction({changed}, 20)));
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(*id, inv_);
  EXPECT_EQ(Stored(kot1_).SoftDelete, 1);
  EXPECT_EQ(Stored(kot1_).IsEdited, EditRemoved);
  EXPECT_EQ(Stored(kot2_).IsEdited, EditQty);
  EXPECT_EQ(Stored(kot2_).ItemQty, 1);
  EXPECT_EQ(Edited(kot1_), 1);
  EXPECT_EQ(Edited(kot2_), 1);
  EXPECT_EQ(Int("SELECT edited_by FROM table_kot WHERE id = ?", {kot2_}), 9);
  const models::InvoiceMaster bill = Invoice(inv_);
  // 1 Water at 20 gives 20, which the 20 received covers, so the bill is paid. The 50 from SetUp
  // must be gone from the receipt, not added to it.
  EXPECT_DOUBLE_EQ(bill.InvTotalAmt.value_or(-1), 20);
  EXPECT_EQ(bill.InvNo.value_or(""), number_);  // keeps its number
  EXPECT_EQ(bill.PymtStatus, models::PaymentPaid);
  EXPECT_EQ(Text("SELECT receipt FROM invoice_master WHERE id = ?", {inv_}), R"([{"acc_id":2,"amt":20}])");
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);
  EXPECT_EQ(TableRow(7).InvId, -1);
  EXPECT_EQ(Uploads(), 0u);
}

// Stored lines are dropped only when the request names at least one of them. A request with
// nothing but added lines leaves both old KOTs alone, unlike the test above.
TEST_F(InvoiceUpdateTest, AddedLinesFormANewKotWithoutNoChargeMarksAndNoStoredLineIsTouched) {
  models::OrderItem free_line = Line(3, 20, 1, 2);  // a no-charge code, but no marks
  auto id = Followed(UpdateInvoice(db(), false, true, Correction({Line(3, 20, 5), free_line}, 200)));
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(Stored(kot1_).SoftDelete, 0);
  EXPECT_EQ(Stored(kot2_).SoftDelete, 0);
  EXPECT_EQ(Edited(kot1_), 0);
  const int64_t added = Int("SELECT MAX(id) FROM table_kot WHERE inv_id = ?", {inv_});
  // Without a new KOT, MAX(id) would give kot2_ and the checks below would look at an old order.
  ASSERT_NE(added, kot2_);
  // The KOT keeps 0 although its second line carries code 2: the code stays on the line.
  EXPECT_EQ(Kot(added).KotNcv, 0);
  const std::vector<models::OrderItem> lines = Lines(added);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].KotNcv, 2);
  EXPECT_EQ(lines[1].ItemDiscType, 0);
  // 2 + 3 + 5 Water; the line with the code counts nothing.
  EXPECT_DOUBLE_EQ(Invoice(inv_).InvTotalAmt.value_or(-1), 200);
  // (2 + 3 + 5) x 20 is 200, just what was received. Counting the coded line as well would make
  // 220 and leave the bill unpaid.
  EXPECT_EQ(Invoice(inv_).PymtStatus, models::PaymentPaid);
}

TEST_F(InvoiceUpdateTest, UnchangedLinesWriteNoLineButTheBillIsRecalculatedAndItsPaymentsReplaced) {
  const std::string stamp = Text("SELECT updated_at FROM order_items WHERE kot_id = ?", {kot1_});
  // With a wrong total planted, the 100 expected below can only come from a fresh calculation, not
  // from a figure left as it was.
  store_.Exec("UPDATE invoice_master SET inv_total_amt = 1 WHERE id = ?", {inv_});  // stale figure
  auto id = Followed(UpdateInvoice(db(), false, true, Correction({Stored(kot1_), Stored(kot2_)}, 90)));
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(Text("SELECT updated_at FROM order_items WHERE kot_id = ?", {kot1_}), stamp);
  EXPECT_EQ(Edited(kot1_), 0);
  EXPECT_DOUBLE_EQ(Invoice(inv_).InvTotalAmt.value_or(-1), 100);
  EXPECT_EQ(Invoice(inv_).PymtStatus, models::PaymentUnpaid);  // 90 of 100
  // The new 90 replaces the earlier 50; adding them would give 140. The table is freed even though
  // 10 is still owed.
  EXPECT_DOUBLE_EQ(Invoice(inv_).RcptAmt.value_or(-1), 90);
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);
}

TEST_F(InvoiceUpdateTest, OnlyABillIsCorrected) {
  const int64_t running = RunningTable(9, 40);
  SubmitInvoiceRequest r = Correction({Line(3, 20)}, 20);
  struct Case {
    int64_t inv;
    // Only the start is compared; for the unknown id 4242 the text after the colon is left open.
    std::string error_start;
  } cases[] = {
      {running, "could not calculate invoice by invoice id " + std::to_string(running) + ": invoice " +
                    std::to_string(running) + " is not billed"},
      {4242, "could not calculate invoice by invoice id 4242: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inv);
    r.OrderDetails.OrderID = c.inv;
    auto id = Followed(UpdateInvoice(db(), false, true, r));
    ASSERT_FALSE(id.ok());
    EXPECT_THAT(id.error().Text(), StartsWith(c.error_start));
  }
  // The refused request carried an added line, so a count of 1 shows that no KOT was left behind.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM table_kot WHERE inv_id = ?", {running}), 1);
  EXPECT_EQ(Invoice(running).InvFlag, 0);
  EXPECT_EQ(TableRow(9).TabStatus, models::TableRunning);

  // Nor with a line below 1, stored or added.
  std::vector<models::OrderItem> stored = Lines(kot1_);
  stored[0].ItemQty = 0;
  // Read before the refused requests, so that the last check can show none of them moved the
  // total.
  const double total = Invoice(inv_).InvTotalAmt.value_or(-1);
  // The first list edits a stored line to 0, the second adds a new line of -2. Both are for item
  // 3, so one message start fits both.
  for (const auto& lines : {stored, std::vector<models::OrderItem>{Line(3, 20, -2)}}) {
    auto id = Followed(UpdateInvoice(db(), false, true, Correction(lines, 20)));
    ASSERT_FALSE(id.ok());
    EXPECT_THAT(id.error().Text(), StartsWith("Quantity of item 3 must be at least 1, not "));
  }
  // Nor with a price or a discount no bill can hold.
  std::vector<models::OrderItem> priced = Lines(kot1_);
  priced[0].ItemPrice = std::numeric_limits<double>::infinity();
  SubmitInvoiceRequest discounted = Correction(Lines(kot1_), 20);
  discounted.OrderDetails.Discount = -50;
  for (const auto& [r, error] :
       {std::pair{Correction(priced, 20), "Price of item 3 must be an amount from 0 to 1000000000, not inf"},
        std::pair{discounted, "Discount must be an amount from 0 to 1000000000, not -50"}}) {
    auto id = UpdateInvoice(db(), false, true, r);
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().Text(), error);
  }
  // The lines here cost 20, so a stored infinite price would be the one to show up above 1000.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM order_items WHERE item_price > 1000"), 0);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM order_items WHERE item_qty < 1"), 0);
  EXPECT_DOUBLE_EQ(Invoice(inv_).InvTotalAmt.value_or(-1), total);
}

// A failure at any step leaves the bill, its lines and its table as before.
TEST_F(InvoiceUpdateTest, AFailedStepLeavesTheBillAsItWas) {
  // Each fault names one kind of write, in places down to the column, so that steps writing to the
  // same invoice_master row can fail one at a time. Two messages differ only in "Id" and "id",
  // which StartsWith tells apart.
  struct Case {
    const char* fault;
    std::string error_start;
  } cases[] = {
      {"UPDATE ON order_items", "failed to updated KOT: failed to update order item ID "},
      {"UPDATE OF is_edited ON table_kot", "failed to updated KOT: failed to update table_kot: "},
      {"INSERT ON table_kot", "failed to insert KOT: "},
      {"UPDATE OF last_instance ON invoice_master", "failed to update invoice last instance: "},
      {"UPDATE OF cust_name ON invoice_master", "could not update customer details for Invoice  "},
      {"UPDATE OF promo_meta ON invoice_master", "could not update invoice discount for table "},
      {"UPDATE OF inv_total_amt ON invoice_master", "could not calculate invoice by invoice Id "},
      {"UPDATE OF receipt ON invoice_master", "failed to update invoice receipt channel for invoice "},
      {"UPDATE OF inv_flag ON invoice_master", "could not calculate invoice by invoice id "},
      {"UPDATE ON tables", "could not update table status for invoice "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    store_.FailOn(c.fault);
    models::OrderItem changed = Stored(kot2_);
    changed.ItemQty = 1;
    // One request drops a line, changes one, adds one and names a customer, so that every listed
    // write is reached. All cases share the bill from SetUp, so each must leave it whole for the
    // next.
    SubmitInvoiceRequest r = Correction({changed, Line(3, 20, 4)}, 100);
    r.CustDetails.Name = "Meera";
    auto id = Followed(UpdateInvoice(db(), false, true, r));
    // The fault is lifted before the assertions, since a fatal one returns at once and would leave
    // it in place.
    store_.HealStore();
    ASSERT_FALSE(id.ok());
    EXPECT_THAT(id.error().Text(), StartsWith(c.error_start));
    EXPECT_EQ(Stored(kot1_).SoftDelete, 0);
    EXPECT_EQ(Stored(kot2_).ItemQty, 3);
    EXPECT_EQ(Edited(kot2_), 0);
    // Still 2 when a step after the KOT insert fails, so the insert is undone too.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM table_kot WHERE inv_id = ?", {inv_}), 2);
    const models::InvoiceMaster bill = Invoice(inv_);
    EXPECT_DOUBLE_EQ(bill.InvTotalAmt.value_or(-1), 100);
    EXPECT_DOUBLE_EQ(bill.RcptAmt.value_or(-1), 50);
    EXPECT_EQ(bill.CustName.value_or(""), "");
    EXPECT_EQ(TableRow(7).TabStatus, models::TablePendingCollection);
  }
}

TEST_F(InvoiceUpdateTest, TheLineRewriteStampsTheActingUser) {
  models::OrderItem changed = Stored(kot1_);
  changed.SpInst = "less spicy";
  // Calls the line step directly, with the acting user as its last argument. Both stored lines are
  // passed, since one left out would count as dropped.
  Status s = UpdateOrderItems(db(), inv_, {changed, Stored(kot2_)}, 8);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(Stored(kot1_).IsEdited, EditInstruction);
  EXPECT_EQ(Int("SELECT edited_by FROM table_kot WHERE id = ?", {kot1_}), 8);
  EXPECT_EQ(Int("SELECT updated_by FROM order_items WHERE kot_id = ?", {kot1_}), 8);
  // KOT two is flagged though its own line is unchanged, because another line of the bill changed.
  // When no line differs, as in the unchanged-lines test, the flag stays 0.
  EXPECT_EQ(Edited(kot2_), 1);  // every KOT with a line in the result

  // The user's short name is looked up from the id, and a failed lookup for 77 fails the whole
  // call.
  Status unknown = UpdateOrderItems(db(), inv_, {changed}, 77);
  ASSERT_FALSE(unknown.ok());
  EXPECT_THAT(unknown.error().Text(), StartsWith("failed to get user short name: "));
}

}  // namespace
}  // namespace qd::controllers::billtest
