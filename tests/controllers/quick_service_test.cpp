// Quick-service billing: an order billed in one step on a free table.
#include "backend/controllers/quick_service.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/controllers/invoice_sync.h"
#include "backend/database/models/kot_printer_profiles.h"
#include "backend/print_pdf/kot_print.h"
#include "tests/support/restaurant/billing_fixture.h"
#include "tests/support/restaurant/kitchen_profile.h"

namespace qd::controllers::billtest {
namespace {

using ::testing::IsEmpty;
using ::testing::StartsWith;

// The received amount goes into both TotalRcptAmount and the single receipt entry, so the two
// always agree in these tests. The customer and pre-order fields keep their defaults; a test that
// needs them sets them on the returned request.
SubmitInvoiceRequest QuickRequest(int64_t table_id, std::vector<models::OrderItem> lines, double received) {
  SubmitInvoiceRequest r;
  r.OrderDetails.TableID = table_id;
  r.OrderDetails.TotalRcptAmount = received;
  r.KotItems = std::move(lines);
  r.RcptData = {{1, received}};
  return r;
}

// Both counts cover the whole table, not one order, so a test compares them with a count taken
// earlier or with zero on a store that holds no orders yet.
class QuickServiceTest : public BillingTest {
 protected:
  int64_t Invoices() { return Int("SELECT COUNT(*) FROM invoice_master"); }
  int64_t Kots() { return Int("SELECT COUNT(*) FROM table_kot"); }
};

// One line of 3 at 20 makes a bill of 60: receiving 60 gives a paid invoice, receiving 20 an
// unpaid one, and the rest of the outcome is the same. Both cases use table 7, so the second is
// accepted only because the first freed it.
TEST_F(QuickServiceTest, AnOrderIsBilledNumberedAndItsTableFreedWhateverWasPaid) {
  struct Case {
    const char* what;
    double received;
    int64_t pymt_status;
  } cases[] = {{"paid", 60, models::PaymentPaid}, {"short", 20, models::PaymentUnpaid}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SubmitInvoiceRequest r = QuickRequest(7, {Line(3, 20, 3)}, c.received);
    r.CustDetails.Name = "Ravi";
    r.OrderDetails.PreOrderId = R"(["77"])";
    // What Followed returns is read directly as the invoice id, whereas the bare result of
    // SubmitInvoice holds the id in Value and the follow-up work in After.
    auto id = Followed(SubmitInvoice(db(), *net_, false, true, r));
    ASSERT_TRUE(id.ok()) << id.error().Text();
    const models::InvoiceMaster bill = Invoice(*id);
    EXPECT_EQ(bill.InvFlag, models::InvoiceBilled);
    EXPECT_EQ(bill.InvStatus, models::InvoiceBilled);
    EXPECT_THAT(bill.InvNo.value_or(""), StartsWith("INV"));
    // The fallback of -1 makes a missing total fail the check instead of passing for an amount.
    EXPECT_DOUBLE_EQ(bill.InvTotalAmt.value_or(-1), 60);
    EXPECT_EQ(bill.PymtStatus, c.pymt_status);
    EXPECT_EQ(Text("SELECT cust_name FROM invoice_master WHERE id = ?", {*id}), "Ravi");
    EXPECT_EQ(Text("SELECT pre_order_id FROM invoice_master WHERE id = ?", {*id}), R"(["77"])");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM table_kot WHERE inv_id = ?", {*id}), 1);
    const models::Table table = TableRow(7);
    EXPECT_EQ(table.TabStatus, models::TableFree);
    // A free table holds -1 for its invoice, so the bill is now reachable only through its own id.
    EXPECT_EQ(table.InvId, -1);
  }
  EXPECT_EQ(Uploads(), 0u);  // offline
}

TEST_F(QuickServiceTest, OnlineTheBillIsUploadedPaidOrNot) {
  Online();
  // 20 received against 60 leaves the bill unpaid, the case in which an upload might be thought to
  // wait for payment.
  auto id = Followed(SubmitInvoice(db(), *net_, false, true, QuickRequest(9, {Line(3, 20, 3)}, 20)));
  ASSERT_TRUE(id.ok()) << id.error().Text();
  // This has to stop the test on failure, because the next line takes the first entry without
  // checking that there is one.
  ASSERT_EQ(SentCounts().size(), 1u);
  EXPECT_EQ(Journal(SentCounts().begin()->first).TriggerSource, "submit");
  // Once uploaded, the invoice is gone from the local store, so the id returned to the caller no
  // longer finds a row here.
  EXPECT_FALSE(InvoiceExists(*id));
  EXPECT_EQ(TableRow(9).TabStatus, models::TableFree);
}

TEST_F(QuickServiceTest, OnlyAFreeTableTakesAQuickOrder) {
  // Table 7 is occupied by a real order, while the other three get only a status written straight
  // into the table row, with no invoice behind it.
  const int64_t running = RunningTable(7, 40);
  store_.Exec("UPDATE tables SET tab_status = 3 WHERE id = 9");
  store_.Exec("UPDATE tables SET tab_status = 4 WHERE id = 12");
  store_.Exec("UPDATE tables SET tab_status = 5 WHERE id = 14");
  // Counted after the arranging, because the running order on table 7 already has rows of its own.
  const int64_t invoices = Invoices(), kots = Kots();
  for (int64_t table : {7, 9, 12, 14}) {
    SCOPED_TRACE(table);
    auto id = Followed(SubmitInvoice(db(), *net_, false, true, QuickRequest(table, {Line(3, 20)}, 20)));
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().Text(), "table status is not free Error : ");
  }
  EXPECT_EQ(Invoices(), invoices);
  EXPECT_EQ(Kots(), kots);
  // The refused quick order must not bill the order already running on table 7.
  EXPECT_EQ(Invoice(running).InvFlag, 0);

  // Table 77 does not exist, so the order fails while its table is being looked up, before any
  // status can be judged. Only the start of the message is compared.
  auto unknown = Followed(SubmitInvoice(db(), *net_, false, true, QuickRequest(77, {Line(3, 20)}, 20)));
  ASSERT_FALSE(unknown.ok());
  EXPECT_THAT(unknown.error().Text(), StartsWith("failed to fetch table: "));

  // A pasted -2 on a free table would bill a negative total.
  store_.Exec("UPDATE tables SET tab_status = 1 WHERE id = 14");
  // The first line is valid and the second is not: one bad quantity refuses the whole order. Table
  // 14 was just made free, so its status cannot be the reason.
  auto negative = Followed(SubmitInvoice(db(), *net_, false, true, QuickRequest(14, {Line(1, 105), Line(3, 20, -2)}, 65)));
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error().Text(), "Quantity of item 3 must be at least 1, not -2");
  // So would a negative price, and a negative payment one below nothing.
  auto negative_price = SubmitInvoice(db(), *net_, false, true, QuickRequest(14, {Line(3, -105)}, 0));
  ASSERT_FALSE(negative_price.ok());
  EXPECT_EQ(negative_price.error().Text(), "Price of item 3 must be an amount from 0 to 1000000000, not -105");
  // QuickRequest puts the -20 in both the total and the receipt entry, so this shows that the
  // payment is refused but not which of the two fields was checked.
  auto refund = SubmitInvoice(db(), *net_, false, true, QuickRequest(14, {Line(3, 20)}, -20));
  ASSERT_FALSE(refund.ok());
  EXPECT_EQ(refund.error().Text(), "Payment amount must be an amount from 0 to 1000000000, not -20");
  // Compared with the same counts as before, so the unknown table and the three bad amounts are
  // covered as well as the occupied tables.
  EXPECT_EQ(Invoices(), invoices);
  EXPECT_EQ(Kots(), kots);
}

TEST_F(QuickServiceTest, OnlyTheFirstNoChargeLineIsMarked) {
  // The fourth argument is the no-charge value. The lines carry 0, 3 and 1, so the first one that
  // counts is the second line, and its 3 becomes the KotNcv of the whole KOT.
  std::vector<models::OrderItem> lines = {Line(3, 20, 1, 0), Line(3, 20, 2, 3), Line(3, 20, 1, 1)};
  // The third line gets a discount of its own so that an unwanted marking would show: type 1 and
  // amount 5 would be overwritten.
  lines[2].ItemDiscType = 1;
  lines[2].ItemDiscAmt = 5;
  auto id = Followed(SubmitInvoice(db(), *net_, false, true, QuickRequest(7, lines, 0)));
  ASSERT_TRUE(id.ok()) << id.error().Text();
  const int64_t kot = Int("SELECT id FROM table_kot WHERE inv_id = ?", {*id});
  EXPECT_EQ(Kot(kot).KotNcv, 3);
  const std::vector<models::OrderItem> stored = Lines(kot);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].ItemDiscType, 0);
  EXPECT_EQ(stored[1].ItemDiscType, 9);
  EXPECT_DOUBLE_EQ(stored[1].ItemDiscPct, 100);
  // The whole line is discounted, 2 at 20, not just a single unit.
  EXPECT_DOUBLE_EQ(stored[1].ItemDiscAmt, 40);
  EXPECT_EQ(stored[2].ItemDiscType, 1);  // as it came
  EXPECT_DOUBLE_EQ(stored[2].ItemDiscAmt, 5);

  // With no no-charge value on any line the function returns 0 and leaves the discount fields
  // alone.
  std::vector<models::OrderItem> none = {Line(3, 20), Line(3, 20)};
  EXPECT_EQ(MarkFirstNoChargeLine(none), 0);
  EXPECT_EQ(none[0].ItemDiscType, 0);
}

// A quick order's KOT is for the kitchen whatever the bill's print mode: with
// no KOT printer set up it is told once, naming the KOT and its table, as a
// print that did not go out; once a profile prints it, nothing is told.
TEST_F(QuickServiceTest, AKotNoPrinterIsSetUpForIsToldWhateverTheBillsPrintMode) {
  struct Case {
    const char* what;
    bool force, if_enabled;
    int64_t table;
  } cases[] = {
      {"print", true, false, 7}, {"as the settings say", false, true, 9}, {"no printing", false, false, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The result is kept as it is, without Followed, because the test inspects the steps and
    // failed prints in After.
    auto done = SubmitInvoice(db(), *net_, c.force, c.if_enabled, QuickRequest(c.table, {Line(3, 20)}, 20));
    ASSERT_TRUE(done.ok()) << done.error().Text();
    EXPECT_THAT(done->After.Steps, IsEmpty());
    std::vector<print_pdf::PrintFailure> kot;  // a forced bill's own is told too
    for (const print_pdf::PrintFailure& f : done->After.Unprinted) {
      if (f.Subject.Kind == print_pdf::PrintKind::Kot) kot.push_back(f);
    }
    ASSERT_EQ(kot.size(), 1u);
    const print_pdf::PrintFailure& told = kot[0];
    EXPECT_EQ(told.Subject.Id, Int("SELECT id FROM table_kot WHERE inv_id = ?", {done->Value}));
    EXPECT_EQ(told.Subject.Table, "T" + std::to_string(c.table));
    EXPECT_EQ(told.Subject.Number, "1");
    EXPECT_EQ(told.Error, print_pdf::kNoKotPrinter);
  }
  // Saved only after the three cases, since the profile stays in the store and would give their
  // KOTs a printer.
  ASSERT_TRUE(models::SaveKotPrinterProfiles(db(), {test::KitchenPrinterProfile()}).ok());
  // Both print flags are off, yet the KOT still gets its one print.
  auto printed = SubmitInvoice(db(), *net_, false, false, QuickRequest(14, {Line(3, 20)}, 20));
  ASSERT_TRUE(printed.ok()) << printed.error().Text();
  EXPECT_THAT(printed->After.Unprinted, IsEmpty());
  ASSERT_EQ(printed->After.Steps.size(), 1u);
  EXPECT_EQ(printed->After.Steps[0].Prints.size(), 1u);
}

// A failure at any store step leaves nothing of the order: no invoice, no
// KOT, the table free; the same order then goes through.
TEST_F(QuickServiceTest, AFailedStepLeavesNoHalfOrder) {
  // Each fault names the store operation to break, down to a column or a new value where one table
  // is written several times. The message is matched by its start, and two faults share one
  // because the total and the billed flag are both reported as a failed calculation.
  struct Case {
    const char* fault;
    std::string error_start;
  } cases[] = {
      {"INSERT ON order_items", "failed to insert KOT: "},
      {"UPDATE OF cust_name ON invoice_master", "could not update customer details for table 7: "},
      {"UPDATE OF promo_meta ON invoice_master", "could not update invoice discount for table "},
      {"UPDATE OF pre_order_id ON invoice_master", "failed to update customer details: "},
      {"UPDATE OF inv_total_amt ON invoice_master", "could not calculate invoice for table 7: "},
      {"UPDATE OF receipt ON invoice_master", "failed to update invoice receipt channel for invoice "},
      {"UPDATE OF inv_flag ON invoice_master", "could not calculate invoice for table 7: "},
      {"UPDATE ON tables WHEN NEW.tab_status = 1", "could not update table status for table 7: "},
      {"UPDATE OF inv_no ON invoice_master", "could not invoice Num for invoice "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    store_.FailOn(c.fault);
    SubmitInvoiceRequest r = QuickRequest(7, {Line(3, 20, 2)}, 40);
    // The name and the pre-order list give the cust_name and pre_order_id updates something to
    // write.
    r.CustDetails.Name = "Ravi";
    r.OrderDetails.PreOrderId = R"(["5"])";
    auto id = Followed(SubmitInvoice(db(), *net_, false, true, r));
    // Healed before the next case, which would otherwise run into this fault as well as its own.
    store_.HealStore();
    ASSERT_FALSE(id.ok());
    EXPECT_THAT(id.error().Text(), StartsWith(c.error_start));
    // Zero is the right count in each case only because the earlier ones left nothing; a leftover
    // row would fail the later cases too.
    EXPECT_EQ(Invoices(), 0);
    EXPECT_EQ(Kots(), 0);
    EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);
    EXPECT_EQ(TableRow(7).InvId, -1);
  }
  // Table 7 is used once more, so this also shows that the failures did not block it. 40 received
  // covers 2 at 20, hence paid.
  auto id = Followed(SubmitInvoice(db(), *net_, false, true, QuickRequest(7, {Line(3, 20, 2)}, 40)));
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(Invoice(*id).PymtStatus, models::PaymentPaid);
}

}  // namespace
}  // namespace qd::controllers::billtest
