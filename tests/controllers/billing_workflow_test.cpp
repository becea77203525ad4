// Dine-in billing and payment collection on a store seeded as a login leaves
// it, uploads against the stand-in back office.
#include "backend/controllers/billing_workflow.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/controllers/invoice_sync.h"
#include "tests/support/held_spooler.h"
#include "tests/support/restaurant/billing_fixture.h"
#include "tests/support/wait.h"

namespace qd::controllers::billtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Bills the same 500 order on table 7 four times with a different amount received. Freeing the
// table needs the total to be covered, while the paid status and the upload need it to be met
// exactly: 600 frees the table but stays unpaid and is not sent, and 499.99 leaves the table
// pending collection.
TEST_F(BillingTest, TheAmountReceivedDecidesTheTableAndTheUpload) {
  struct Case {
    const char* what;
    double received;
    int64_t table_status;
    int64_t pymt_status;
    bool uploaded;
  } cases[] = {
      {"exact", 500, models::TableFree, models::PaymentPaid, true},
      {"overpaid: table freed, stored unpaid, left to the batch", 600, models::TableFree, models::PaymentUnpaid, false},
      {"short", 300, models::TablePendingCollection, models::PaymentUnpaid, false},
      {"short by a paisa", 499.99, models::TablePendingCollection, models::PaymentUnpaid, false},
  };
  // Online for the whole loop, so a missing upload in the later cases comes from the amount
  // received and not from the connection.
  Online();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t inv = RunningTable(7, 500);
    // The count runs on across cases. The exact case has already sent one upload, so the others
    // compare with this baseline instead of with zero.
    const size_t uploads = Uploads();
    auto id = Followed(GenerateInvoice(db(), *net_, false, true, BillRequest(7, c.received), models::SessionUser()));
    ASSERT_TRUE(id.ok()) << id.error().Text();
    EXPECT_EQ(id->InvId, inv);
    const models::Table table = TableRow(7);
    EXPECT_EQ(table.TabStatus, c.table_status);
    if (c.uploaded) {
      EXPECT_FALSE(InvoiceExists(inv));  // accepted and removed
      // Holds because the one uploading case comes first. A second uploading case would add
      // another number to the map, and begin() might then pick the wrong bill.
      ASSERT_EQ(SentCounts().size(), 1u);
      const std::string no = SentCounts().begin()->first;
      EXPECT_EQ(Journal(no).TriggerSource, "generate");
      EXPECT_EQ(table.OIID, OnlineIdOf(no));
      // Skips the cleanup below: the accepted invoice is already gone from the store and the table
      // is free again.
      continue;
    }
    EXPECT_EQ(Uploads(), uploads);
    const models::InvoiceMaster bill = Invoice(inv);
    EXPECT_EQ(bill.InvFlag, models::InvoiceBilled);
    EXPECT_EQ(bill.InvStatus, models::InvoiceBilled);
    EXPECT_THAT(bill.InvNo.value_or(""), StartsWith("INV"));
    EXPECT_DOUBLE_EQ(bill.InvTotalAmt.value_or(-1), 500);
    EXPECT_EQ(bill.PymtStatus, c.pymt_status);
    EXPECT_DOUBLE_EQ(bill.RcptAmt.value_or(-1), c.received);
    // A freed table points at no invoice, stored as -1. A table pending collection keeps its
    // invoice, so that the rest can still be collected on it.
    EXPECT_EQ(table.InvId, c.table_status == models::TableFree ? -1 : inv);
    // Clear the floor for the next case.
    store_.Exec("DELETE FROM invoice_master");
    store_.Exec("UPDATE tables SET tab_status = 1, inv_id = -1");
  }
}

// Starts from a bill of 500 with 300 received. The first payment update brings it to 400, which is
// still short; the second reaches 500, frees the table and uploads. The trigger constant passed by
// the caller is what ends up in the journal, here as "payment_split".
TEST_F(BillingTest, CollectingTheRestOfAPendingBillFreesTheTableAndUploadsWithTheCallersTrigger) {
  const int64_t inv = RunningTable(9, 500);
  ASSERT_TRUE(Followed(GenerateInvoice(db(), *net_, false, true, BillRequest(9, 300), models::SessionUser())).ok());
  // The number is read now because the invoice row is removed once the back office accepts it, and
  // the checks on the upload and the journal need the number afterwards.
  const std::string no = NumberOf(inv);
  Online();

  // Part of the rest: still pending, nothing sent.
  Status part = Followed(UpdateInvoiceRcpt(db(), *net_, inv, {{1, 300}, {2, 100}}, SyncTriggerPaymentSplit));
  ASSERT_TRUE(part.ok()) << part.error().Text();
  EXPECT_EQ(TableRow(9).TabStatus, models::TablePendingCollection);
  // The payment list replaces the stored receipt and is not added to it. That is why each call
  // repeats the 300 on account 1; adding would count it twice.
  EXPECT_EQ(Text("SELECT receipt FROM invoice_master WHERE id = ?", {inv}),
            R"([{"acc_id":1,"amt":300},{"acc_id":2,"amt":100}])");
  EXPECT_EQ(Uploads(), 0u);

  // 300 + 200 meets the total of 500 exactly, so this one call settles the bill, frees the table
  // and leaves an upload, which Followed carries out before the checks.
  Status rest = Followed(UpdateInvoiceRcpt(db(), *net_, inv, {{1, 300}, {2, 200}}, SyncTriggerPaymentSplit));
  ASSERT_TRUE(rest.ok()) << rest.error().Text();
  EXPECT_EQ(TimesSent(no), 1);
  EXPECT_EQ(Journal(no).TriggerSource, "payment_split");
  EXPECT_FALSE(InvoiceExists(inv));
  const models::Table table = TableRow(9);
  EXPECT_EQ(table.TabStatus, models::TableFree);
  EXPECT_EQ(table.OIID, OnlineIdOf(no));
}

// Online() is not called, so the bill is made and paid offline. Billed with 0 received and then
// paid 500, it ends paid with its table freed, and the invoice row stays in the store.
TEST_F(BillingTest, CollectedPaymentsOnABillOfflineFreeTheTableAndWaitForTheBatch) {
  const int64_t inv = RunningTable(9, 500);
  ASSERT_TRUE(Followed(GenerateInvoice(db(), *net_, false, true, BillRequest(9, 0), models::SessionUser())).ok());
  ASSERT_TRUE(Followed(UpdateInvoiceRcpt(db(), *net_, inv, {{1, 500}}, SyncTriggerPaymentFull)).ok());
  EXPECT_EQ(TableRow(9).TabStatus, models::TableFree);
  EXPECT_EQ(Invoice(inv).PymtStatus, models::PaymentPaid);
  EXPECT_EQ(Uploads(), 0u);
}

// The no-charge code brings the 40 order down to a total of 0. An empty payment list adds up to 0,
// which covers 0, so it counts as full payment and triggers the upload although no money was
// taken.
TEST_F(BillingTest, AnEmptyPaymentListCoversABillOfTotalZero) {
  RunningTable(12, 40);
  // An amount of -1 makes a request without payment lines; it is not a payment of -1, which would
  // be refused as out of range.
  GenerateInvoiceRequest r = BillRequest(12, -1);
  r.OrderDetails.InvNcv = 2;
  // Taken from the table before billing, because a table that billing frees has its invoice id set
  // back to -1.
  const int64_t inv = TableRow(12).InvId;
  ASSERT_TRUE(Followed(GenerateInvoice(db(), *net_, false, true, r, models::SessionUser())).ok());  // offline: kept
  EXPECT_DOUBLE_EQ(Invoice(inv).InvTotalAmt.value_or(-1), 0);
  const std::string no = NumberOf(inv);
  // Online only after the bill is made, so the upload checked below comes from the payment call,
  // as its "payment_full" trigger shows.
  Online();
  Status s = Followed(UpdateInvoiceRcpt(db(), *net_, inv, {}, SyncTriggerPaymentFull));
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(TimesSent(no), 1);
  EXPECT_EQ(Journal(no).TriggerSource, "payment_full");
  EXPECT_FALSE(InvoiceExists(inv));
}

// All cases start from an order of 500. A flat discount of 100 gives 400, 10 percent gives 500 -
// 50 = 450, and a no-charge code gives 0 and replaces the requested discount type with 9. Without
// payment lines the receipt is stored as the JSON text null, not as an empty list.
TEST_F(BillingTest, TheBillStoresTheRequestsDiscountCustomerAndPayments) {
  struct Case {
    const char* what;
    int64_t disc_type;
    double discount;
    int64_t ncv;
    bool with_payments;
    int64_t want_disc_type;
    double want_total;
    std::string want_receipt;
  } cases[] = {
      {"flat discount", 1, 100, 0, true, 1, 400, R"([{"acc_id":1,"amt":400}])"},
      {"percentage", 2, 10, 0, true, 2, 450, R"([{"acc_id":1,"amt":450}])"},
      {"no-charge code over a flat discount", 1, 100, 2, true, 9, 0, R"([{"acc_id":1,"amt":0}])"},
      {"no payment lines sent", 0, 0, 0, false, 0, 500, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t inv = RunningTable(14, 500);
    // Each case with payment lines pays its expected total in full, so the amount in the stored
    // receipt also shows the total after discount. -1 sends no lines.
    GenerateInvoiceRequest r = BillRequest(14, c.with_payments ? c.want_total : -1);
    r.OrderDetails.DiscType.Value = c.disc_type;
    r.OrderDetails.Discount = c.discount;
    r.OrderDetails.InvNcv = c.ncv;
    r.OrderDetails.InvId = 999;  // the screen's idea of the invoice is not used
    r.CustDetails.Name = "Asha";
    r.CustDetails.NumPersons = 3;
    auto id = Followed(GenerateInvoice(db(), *net_, false, true, r, models::SessionUser()));
    ASSERT_TRUE(id.ok()) << id.error().Text();
    EXPECT_EQ(id->InvId, inv);
    const models::InvoiceMaster bill = Invoice(inv);
    EXPECT_EQ(bill.InvDiscType.value_or(-1), c.want_disc_type);
    EXPECT_EQ(bill.InvNcv, c.ncv);
    EXPECT_DOUBLE_EQ(bill.InvTotalAmt.value_or(-1), c.want_total);
    EXPECT_EQ(Text("SELECT receipt FROM invoice_master WHERE id = ?", {inv}), c.want_receipt);
    EXPECT_EQ(Text("SELECT cust_name FROM invoice_master WHERE id = ?", {inv}), "Asha");
    EXPECT_EQ(Int("SELECT no_of_ppl FROM invoice_master WHERE id = ?", {inv}), 3);
    // The cases share table 14, so the invoice is deleted and the table reset before the next
    // order opens on it.
    store_.Exec("DELETE FROM invoice_master");
    store_.Exec("UPDATE tables SET tab_status = 1, inv_id = -1");
  }
}

// Billing is repeatable while the table is pending. The second run updates the payment but reuses
// the number and serial given by the first, so no serial is used up. It runs offline, which keeps
// the invoice rows in the store to be read.
TEST_F(BillingTest, ABilledInvoiceBilledAgainKeepsItsNumberAndTheNextBillTakesTheNextSerial) {
  const int64_t first = RunningTable(7, 500);
  ASSERT_TRUE(Followed(GenerateInvoice(db(), *net_, false, true, BillRequest(7, 100), models::SessionUser())).ok());
  const models::InvoiceMaster billed = Invoice(first);
  // The second billing finds the invoice through the table. Had the first one freed it, the table
  // would hold -1 and the second call would fail for lack of an invoice.
  ASSERT_EQ(TableRow(7).TabStatus, models::TablePendingCollection);

  // The pending table billed again, now paid in full.
  ASSERT_TRUE(Followed(GenerateInvoice(db(), *net_, false, true, BillRequest(7, 500), models::SessionUser())).ok());
  const models::InvoiceMaster again = Invoice(first);
  EXPECT_EQ(again.InvNo, billed.InvNo);
  EXPECT_EQ(again.InvSrNo, billed.InvSrNo);
  EXPECT_EQ(again.PymtStatus, models::PaymentPaid);
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);

  const int64_t second = RunningTable(9, 40);
  ASSERT_TRUE(Followed(GenerateInvoice(db(), *net_, false, true, BillRequest(9, 40), models::SessionUser())).ok());
  // Exactly one more than the first serial: a bill made twice took one serial, not two.
  EXPECT_EQ(Invoice(second).InvSrNo.value_or(0), billed.InvSrNo.value_or(0) + 1);
}

// A running order has not been billed yet, so it can't take payments. The refusal must leave the
// receipt empty, the invoice flag at 0 and the table running. An invoice id that doesn't exist
// fails earlier, at the lookup, and with a different error.
TEST_F(BillingTest, PaymentsAreRefusedOnAnInvoiceThatIsNotABill) {
  const int64_t running = RunningTable(7, 500);
  Status s = Followed(UpdateInvoiceRcpt(db(), *net_, running, {{1, 500}}, SyncTriggerPaymentFull));
  ASSERT_FALSE(s.ok());
  // The outer part of the message names the step that failed and the inner part the reason, so the
  // invoice id appears twice.
  EXPECT_EQ(s.error().Text(), "failed to update invoice flag for invoice " + std::to_string(running) +
                                  ": invoice " + std::to_string(running) + " is not billed");
  const models::InvoiceMaster inv = Invoice(running);
  EXPECT_EQ(inv.InvFlag, 0);
  EXPECT_FALSE(inv.Receipt.has_value());
  EXPECT_EQ(TableRow(7).TabStatus, models::TableRunning);

  Status missing = Followed(UpdateInvoiceRcpt(db(), *net_, 4242, {{1, 500}}, SyncTriggerPaymentFull));
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().Text(), StartsWith("could not get invoice of 4242: "));
}

// A discount or payment no bill can hold is refused before the bill or the
// payment is written.
TEST_F(BillingTest, ImpossibleAmountsAreRefusedBeforeTheBillOrThePayment) {
  const int64_t inv = RunningTable(7, 500);
  GenerateInvoiceRequest discounted = BillRequest(7, 500);
  discounted.OrderDetails.DiscType.Value = 1;
  discounted.OrderDetails.Discount = -100;
  GenerateInvoiceRequest refund = BillRequest(7, 500);
  // Both the total and the payment line are negative, so the request agrees with itself and is
  // refused for its range, not for a mismatch between the two.
  refund.OrderDetails.TotalRcptAmount = -500;
  refund.RcptData = {{1, -500}};
  for (const auto& [r, error] :
       {std::pair{discounted, "Discount must be an amount from 0 to 1000000000, not -100"},
        std::pair{refund, "Payment amount must be an amount from 0 to 1000000000, not -500"}}) {
    // Called without Followed, since a refused bill returns an error and has no follow-up work to
    // carry out.
    auto id = GenerateInvoice(db(), *net_, false, true, r, models::SessionUser());
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().Text(), error);
    EXPECT_EQ(Invoice(inv).InvFlag, 0);
    EXPECT_EQ(TableRow(7).TabStatus, models::TableRunning);
  }

  // Makes a real bill with 100 of 500 received, because payments are accepted on billed invoices
  // only and the next check has to get as far as the amounts.
  ASSERT_TRUE(Followed(GenerateInvoice(db(), *net_, false, true, BillRequest(7, 100), models::SessionUser())).ok());
  ASSERT_EQ(TableRow(7).TabStatus, models::TablePendingCollection);
  // The lines add up to 900 - 400 = 500, exactly the total. A check on the sum alone would accept
  // them, so each line has to be checked by itself.
  Status s = Followed(UpdateInvoiceRcpt(db(), *net_, inv, {{1, 900}, {2, -400}}, SyncTriggerPaymentSplit));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "Payment amount must be an amount from 0 to 1000000000, not -400");
  // The 100 from the first billing is still stored, so nothing of the refused list was written.
  EXPECT_DOUBLE_EQ(Invoice(inv).RcptAmt.value_or(0), 100);
  EXPECT_EQ(TableRow(7).TabStatus, models::TablePendingCollection);
}

// Two different failures. Free table 7 exists but holds invoice id -1, so the invoice lookup
// fails; table 77 has no row, so the table lookup fails first, and callers can recognise that
// error with IsNoRows. Neither attempt may create an invoice.
TEST_F(BillingTest, ATableWithoutAnInvoiceOrUnknownIsNotBilled) {
  auto free_table = Followed(GenerateInvoice(db(), *net_, false, true, BillRequest(7, 0), models::SessionUser()));
  ASSERT_FALSE(free_table.ok());
  EXPECT_THAT(free_table.error().Text(), StartsWith("could not get invoice of -1: "));
  auto unknown = Followed(GenerateInvoice(db(), *net_, false, true, BillRequest(77, 0), models::SessionUser()));
  ASSERT_FALSE(unknown.ok());
  EXPECT_THAT(unknown.error().Text(), StartsWith("failed to fetch table 77: "));
  EXPECT_TRUE(IsNoRows(unknown.error()));
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master"), 0);
}

// Each store step of the bill failing: the error names the step, and the
// invoice and table are as before the bill (running, unnumbered, no
// payments); once the fault is gone the same bill goes through, with the
// next serial.
TEST_F(BillingTest, AFailedStepLeavesTheRunningOrderAsItWas) {
  // Each fault names an update that the store is made to refuse, in the form of a trigger clause,
  // next to the start of the error expected from that step. Different columns can lead to the same
  // message: receipt and pymt_status belong to one step, and so do inv_total_amt and inv_flag.
  struct Case {
    const char* fault;
    std::string error_start;
  } cases[] = {
      {"UPDATE OF cust_name ON invoice_master", "could not update customer details for table 7 and inv "},
      {"UPDATE OF promo_meta ON invoice_master", "could not update invoice discount for table "},
      {"UPDATE OF inv_ncv ON invoice_master WHEN NEW.inv_disc_type = 9", "could not invoice Num for invoice "},
      {"UPDATE OF inv_total_amt ON invoice_master", "could not calculate invoice for table 7: "},
      {"UPDATE OF receipt ON invoice_master", "failed to update invoice receipt channel for invoice "},
      {"UPDATE OF pymt_status ON invoice_master", "failed to update invoice receipt channel for invoice "},
      {"UPDATE OF inv_flag ON invoice_master", "could not calculate invoice for table 7: "},
      {"UPDATE ON tables", "could not update Free table status for table 7: "},
      {"UPDATE OF inv_no ON invoice_master", "could not invoice Num for invoice "},
  };
  // One running order serves all the cases. If a failed bill left something behind, the checks of
  // that case would see it, and the following cases would no longer start from a plain running
  // order.
  const int64_t inv = RunningTable(7, 500);
  const double total = Invoice(inv).InvTotalAmt.value_or(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    store_.FailOn(c.fault);
    GenerateInvoiceRequest r = BillRequest(7, 500);
    // The inv_ncv fault fires only when the discount type becomes 9, which takes a no-charge code.
    // The other cases send 0, so they pass that update and reach their own fault.
    r.OrderDetails.InvNcv = std::string(c.fault).find("inv_ncv") != std::string::npos ? 3 : 0;
    r.CustDetails.Name = "Asha";
    // The flat discount of 10 would bring the total from 500 to 490. An unchanged total afterwards
    // therefore shows that the discount was undone as well.
    r.OrderDetails.DiscType.Value = 1;
    r.OrderDetails.Discount = 10;
    auto id = Followed(GenerateInvoice(db(), *net_, false, true, r, models::SessionUser()));
    // The fault is lifted before anything is checked, so it can't add to the fault of the next
    // case.
    store_.HealStore();
    ASSERT_FALSE(id.ok());
    EXPECT_THAT(id.error().Text(), StartsWith(c.error_start));
    const models::InvoiceMaster after = Invoice(inv);
    EXPECT_EQ(after.InvFlag, 0);
    EXPECT_EQ(after.InvStatus, 0);
    EXPECT_FALSE(after.InvNo.has_value());
    EXPECT_FALSE(after.Receipt.has_value());
    EXPECT_EQ(after.CustName.value_or(""), "");
    EXPECT_DOUBLE_EQ(after.InvTotalAmt.value_or(0), total);
    EXPECT_EQ(TableRow(7).TabStatus, models::TableRunning);
    EXPECT_EQ(TableRow(7).InvId, inv);
    // The kitchen's marks went with the bill.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM order_items WHERE isd <> 0"), 0);
  }
  // The same invoice can still be billed after nine failed attempts, now without a discount, so
  // 500 meets the total and frees the table.
  auto healed = Followed(GenerateInvoice(db(), *net_, false, true, BillRequest(7, 500), models::SessionUser()));
  ASSERT_TRUE(healed.ok()) << healed.error().Text();
  EXPECT_THAT(Invoice(inv).InvNo.value_or(""), StartsWith("INV"));
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);
}

// The kitchen rule is the bill's first step, with the biller as deliverer
// and as the payment's receiver.
TEST_F(BillingTest, TheKitchenRuleStopsOrMarksForTheBiller) {
  // The id and name are expected again below, the id as the deliverer of the marked line and both
  // as the receiver of the payment.
  const models::ActingUser waiter{8, "WTR"};
  struct Case {
    const char* what;
    bool saved, display, notices;
    bool stopped;
  } cases[] = {
      {"display and billing notices on: the undelivered line stops the bill", true, true, true, true},
      {"no kitchen setting ever saved: both count as on", false, false, false, true},
      {"billing notices off: marked delivered, then billed", true, true, false, false},
      {"display off: the same", true, false, false, false},
  };
  // One table per case, because a stopped bill leaves its order running and would otherwise mix
  // with the order of the next case.
  const int64_t tables[] = {7, 9, 12, 14};
  int next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes any saved settings first, so the case with saved set to false really runs without a
    // row and shows the defaults.
    store_.Exec("DELETE FROM resto_kds_settings");
    if (c.saved) KitchenDisplay(c.display, c.notices);
    const int64_t table = tables[next++];
    // Each table gets two orders of one line at 20, which makes the 40 that is paid below. The
    // first is marked delivered by hand and the second is left open, so the rule has one line to
    // pass over and one to act on.
    const int64_t served = Submit(table, {Line(3, 20, 1)});
    store_.Exec("UPDATE order_items SET isd = 1 WHERE kot_id = ?", {served});
    const int64_t kot = Submit(table, {Line(3, 20, 1)});
    const int64_t line = Lines(kot).at(0).Id;
    const int64_t inv = TableRow(table).InvId;

    auto bill = Followed(GenerateInvoice(db(), *net_, false, true, BillRequest(table, 40), waiter));
    if (c.stopped) {
      ASSERT_FALSE(bill.ok());
      // The error carries a typed detail besides its text, which gives a caller the step that
      // stopped the bill and the lines concerned.
      const auto* kitchen = bill.error().Find<KitchenRuleDetail>();
      ASSERT_NE(kitchen, nullptr) << bill.error().Text();
      EXPECT_EQ(kitchen->step, KitchenRuleDetail::Undelivered);
      ASSERT_EQ(kitchen->Lines.size(), 1u);  // the served line is not listed
      EXPECT_EQ(kitchen->Lines[0].KotItemID, line);
      EXPECT_EQ(Invoice(inv).InvFlag, 0);
      EXPECT_EQ(TableRow(table).TabStatus, models::TableRunning);
      // A stopped bill must not mark the line on its way out; it is still undelivered.
      EXPECT_EQ(Int("SELECT isd FROM order_items WHERE id = ?", {line}), 0);
      continue;
    }
    ASSERT_TRUE(bill.ok()) << bill.error().Text();
    EXPECT_TRUE(bill->KitchenMarked);
    // The rule marks the open line and the bill goes on in the same call. KitchenMarked tells the
    // caller that lines were changed.
    EXPECT_NE(Int("SELECT isd FROM order_items WHERE id = ?", {line}), 0);
    EXPECT_EQ(Int("SELECT dlvr_by FROM order_items WHERE id = ?", {line}), 8);
    EXPECT_EQ(bill->Invoice.PymtStatus, models::PaymentPaid);
    EXPECT_EQ(bill->Invoice.PymtRcvdById, 8);
    EXPECT_EQ(bill->Invoice.PymtRcvdBy, "WTR");
    EXPECT_EQ(TableRow(table).TabStatus, models::TableFree);
  }

  // Nothing left undelivered (table 12 was billed and freed): nothing marked.
  KitchenDisplay(false, false);
  const int64_t kot = Submit(12, {Line(3, 20, 1)});
  // Marks the new line by hand before billing. The settings are those that would mark open lines,
  // so KitchenMarked stays false here only because no line is open.
  store_.Exec("UPDATE order_items SET isd = 1 WHERE kot_id = ?", {kot});
  auto bill = Followed(GenerateInvoice(db(), *net_, false, true, BillRequest(12, 20), waiter));
  ASSERT_TRUE(bill.ok()) << bill.error().Text();
  EXPECT_FALSE(bill->KitchenMarked);
}

// A read that fails must not pass for "nothing undelivered" or for "no settings saved", since
// either could let the bill through. The step in the error detail tells the two reads apart.
TEST_F(BillingTest, AKitchenRuleThatCannotReadFailsTheBillAndSaysWhichStep) {
  struct Case {
    const char* what;
    const char* breakage;
    const char* repair;
    KitchenRuleDetail::Step step;
    const char* error_start;
  } cases[] = {
      {"the lines", "ALTER TABLE order_items RENAME TO order_items_gone",
       "ALTER TABLE order_items_gone RENAME TO order_items", KitchenRuleDetail::ReadLines,
       "could not read the undelivered kitchen lines: "},
      {"the settings", "ALTER TABLE resto_kds_settings RENAME TO kds_gone",
       "ALTER TABLE kds_gone RENAME TO resto_kds_settings", KitchenRuleDetail::ReadSettings,
       "could not load the kitchen display settings: "},
  };
  const int64_t inv = RunningTable(7, 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Renaming the table makes each read of it fail but keeps its rows, so the repair brings the
    // same order back for the next case.
    store_.Exec(c.breakage);
    auto bill = Followed(GenerateInvoice(db(), *net_, false, true, BillRequest(7, 40), models::SessionUser()));
    // Repaired before the checks, because an ASSERT that fails leaves the test at once.
    store_.Exec(c.repair);
    ASSERT_FALSE(bill.ok());
    EXPECT_THAT(bill.error().Text(), StartsWith(c.error_start));
    const auto* kitchen = bill.error().Find<KitchenRuleDetail>();
    ASSERT_NE(kitchen, nullptr);
    EXPECT_EQ(kitchen->step, c.step);
    EXPECT_EQ(Invoice(inv).InvFlag, 0);
  }
}

// The fault hits the table update, while the payment itself could be written. Receipt amount and
// payment status must still read 100 and unpaid, so the payment and the table change stand or fall
// together.
TEST_F(BillingTest, AFailedPaymentStepLeavesTheBillAsItWas) {
  const int64_t inv = RunningTable(7, 500);
  ASSERT_TRUE(Followed(GenerateInvoice(db(), *net_, false, true, BillRequest(7, 100), models::SessionUser())).ok());
  store_.FailOn("UPDATE ON tables");
  Status s = Followed(UpdateInvoiceRcpt(db(), *net_, inv, {{1, 500}}, SyncTriggerPaymentFull));
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().Text(), StartsWith("failed to update tab_status UpdateInvoiceRcpt time : "));
  EXPECT_DOUBLE_EQ(Invoice(inv).RcptAmt.value_or(-1), 100);
  EXPECT_EQ(Invoice(inv).PymtStatus, models::PaymentUnpaid);
  EXPECT_EQ(TableRow(7).TabStatus, models::TablePendingCollection);
}

// The sale counts as done once it is billed: a 500 from the back office leaves the bill successful
// and the table free. The invoice row stays, and the journal records the failed try together with
// what triggered it.
TEST_F(BillingTest, AnUploadThatFailsLeavesTheBillJournaledForTheNextTry) {
  const int64_t inv = RunningTable(7, 500);
  Online();
  office_.Reply("POST", synctest::kGenInv, 500, "{}");
  ASSERT_TRUE(Followed(GenerateInvoice(db(), *net_, false, true, BillRequest(7, 500), models::SessionUser())).ok());
  const std::string no = NumberOf(inv);
  EXPECT_TRUE(InvoiceExists(inv));
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);
  EXPECT_EQ(Journal(no).Status, SyncStatusFailed);
  EXPECT_EQ(Journal(no).TriggerSource, "generate");
}

TEST_F(BillingTest, OfflineBillingProbesOnceAndKeepsTheBill) {
  const int64_t inv = RunningTable(7, 500);
  ASSERT_TRUE(Followed(GenerateInvoice(db(), *net_, false, true, BillRequest(7, 500), models::SessionUser())).ok());
  EXPECT_EQ(office_.RequestsTo("/probe").size(), 1u);
  EXPECT_EQ(Uploads(), 0u);
  EXPECT_TRUE(InvoiceExists(inv));
  EXPECT_EQ(Invoice(inv).PymtStatus, models::PaymentPaid);
  // Internet back, but the app still works offline: no upload either.
  office_.Reply("HEAD", "/probe", 204, "");
  const int64_t next = RunningTable(9, 40);
  ASSERT_TRUE(Followed(GenerateInvoice(db(), *net_, false, true, BillRequest(9, 40), models::SessionUser())).ok());
  EXPECT_EQ(net_->ModeStatus.load(), services::kModeInternetBack);
  EXPECT_EQ(Uploads(), 0u);
  EXPECT_TRUE(InvoiceExists(next));
}

// The back office reads each upload and never answers. Bills made at the
// counter, more than the runner has threads for prints, each leave an
// upload; a KOT saved after them still has its tickets on every printer
// while the first upload is still unanswered, and the payment collected on
// a bill answers without a request to the back office, its upload left to
// the runner.
TEST_F(BillingTest, AHungBackOfficeHoldsUpNeitherAKotsTicketsNorAPayment) {
  Online();
  // Far longer than the test should take, so no upload gets an answer while the checks run.
  office_.Stall("POST", synctest::kGenInv, std::chrono::minutes(10));
  test::HeldSpooler printer;
  // Released at the start, so the tickets can finish as soon as the runner hands them over; what
  // the test holds up is the back office, not the printer.
  printer.Release();
  FollowUpRunner runner("the counter", {.Spooler = printer.Spooler()}, nullptr);
  const int64_t tables[] = {7, 9, 12};
  for (int i = 0; i < 24; ++i) {
    const int64_t table = tables[i % 3];
    RunningTable(table, 40);
    // Called without Followed, which would carry out the follow-up work here. The work goes to the
    // runner instead, as it would at the counter. Each bill is paid in full, 40 of 40, so its
    // table is free again three rounds later.
    auto bill = GenerateInvoice(db(), *net_, false, true, BillRequest(table, 40), models::SessionUser());
    ASSERT_TRUE(bill.ok()) << bill.error().Text();
    runner.Post(std::move(bill->After));
  }
  // The KOT is posted only after an upload has reached the back office. Otherwise its tickets
  // could print before anything was hanging, and the test would prove nothing.
  ASSERT_TRUE(test::WaitUntil("the first upload", [&] { return Uploads() >= 1; }));  // the first hangs on the back office

  std::vector<print_pdf::PrintJob> tickets;
  for (const char* queue : {"kitchen", "bar", "pass"}) {
    print_pdf::PrintJob job;
    job.Subject = {print_pdf::PrintKind::Kot, 1, "1", "T14", queue, queue, ""};
    job.Document = "kot.bin";
    job.Bytes = "KOT 1";
    tickets.push_back(std::move(job));
  }
  AfterCommit kot;
  kot.Steps.push_back({KotOrder(1), std::move(tickets)});
  ASSERT_TRUE(runner.Post(std::move(kot)));
  // One ticket for each of the three queues.
  ASSERT_TRUE(printer.WaitEnded(3));
  // The first upload still waits for its answer, and its sender has not
  // given up on it.
  EXPECT_EQ(office_.AnswersTo(synctest::kGenInv), 0u);
  EXPECT_EQ(office_.HangUps(), 0u);

  // A pending bill's rest collected: the answer does not wait on the back
  // office, its upload follows on the lane.
  const int64_t inv = RunningTable(14, 500);
  ASSERT_TRUE(Followed(GenerateInvoice(db(), *net_, false, true, BillRequest(14, 100), models::SessionUser())).ok());
  // Taken after the short bill, which has no upload of its own, and just before the payment, so
  // that a request sent by the payment itself would show as a difference.
  const size_t uploads = Uploads();
  auto paid = UpdateInvoiceRcpt(db(), *net_, inv, {{1, 500}}, SyncTriggerPaymentFull);
  ASSERT_TRUE(paid.ok()) << paid.error().Text();
  EXPECT_EQ(Uploads(), uploads) << "the payment sent its upload itself";
  EXPECT_EQ(office_.AnswersTo(synctest::kGenInv), 0u);
  EXPECT_EQ(office_.HangUps(), 0u);
  EXPECT_EQ(TableRow(14).TabStatus, models::TableFree);
  // The payment hands its upload back to the caller as follow-up work. This test only inspects it
  // and doesn't post it to the runner.
  ASSERT_EQ(paid->After.Uploads.size(), 1u);
  EXPECT_EQ(paid->After.Uploads[0].InvId, inv);
  office_.Stop();  // the upload in progress ends unanswered; the runner leaves the rest to the next sync
}

// A back office that fails, or is slower than the upload lane can hold,
// leaves bills in the store's queue of unsynced bills; once it answers
// again, the lane takes them by itself, each once and in a request of its
// own, with nobody pushing.
TEST_F(BillingTest, BillsLeftWhileTheBackOfficeFailedGoUpOnceItAnswersWithNoPush) {
  struct Case {
    const char* what;
    bool lane_full;  // else each upload fails on its own
    int bills;
  } cases[] = {
      {"more bills than the lane holds while an upload hangs", true, 6},
      {"uploads that failed, then a bill the back office takes", false, 4},
  };
  Online();
  const int64_t tables[] = {7, 9, 12};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::HeldSpooler printer;
    printer.Release();
    // The lane holds 2 uploads. With six bills and a hanging upload in front of them, some can't
    // be queued and must be found again in the store.
    FollowUpRunner runner("the counter", {.Uploads = 2, .Spooler = printer.Spooler()}, nullptr);
    // An upload that holds the lane until the back office gives up on it.
    std::mutex mu;
    std::condition_variable cv;
    bool holding = false, answered = false;
    if (c.lane_full) {
      AfterCommit hung;
      // A made-up upload that blocks until answered is set and then reports failure. It sends no
      // request, so it doesn't show in the counts of the back office.
      hung.Uploads.push_back({0, [&] {
                                std::unique_lock lock(mu);
                                holding = true;
                                cv.notify_all();
                                cv.wait(lock, [&] { return answered; });
                                return UploadOutcome::Failed;
                              }});
      ASSERT_TRUE(runner.Post(std::move(hung)));
      std::unique_lock lock(mu);
      // Waits until the blocking upload is really running, so that the bills which follow meet an
      // occupied lane. The flag also covers a notification that came before this wait began.
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return holding; }));
    } else {
      office_.Drop("POST", synctest::kGenInv);
    }

    std::vector<std::string> numbers;
    for (int i = 0; i < c.bills; ++i) {
      const int64_t table = tables[i % 3];
      RunningTable(table, 40);
      // The back office recovers just before the last bill. With four bills, the first three fail
      // and the fourth is accepted, and that success is what makes the lane fetch the other three.
      if (!c.lane_full && i == c.bills - 1) office_.Heal("POST", synctest::kGenInv);
      auto bill = GenerateInvoice(db(), *net_, false, true, BillRequest(table, 40), models::SessionUser());
      ASSERT_TRUE(bill.ok()) << bill.error().Text();
      // The number comes from the returned bill and not from the store, where the row may already
      // be gone after an upload.
      numbers.push_back(bill->Value.Invoice.InvNo.value_or(""));
      runner.Post(std::move(bill->After));
      if (!c.lane_full) {
        // Each upload must end before the next bill, so that it fails on its own. When the lane is
        // held this wait could not succeed, since the blocking upload ends only after the loop.
        ASSERT_TRUE(runner.WaitIdle(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
      }
    }
    {
      std::lock_guard lock(mu);
      answered = true;
    }
    cv.notify_all();
    // Idle has to include the bills picked up from the store, not just those posted, or the counts
    // below would be read too early.
    ASSERT_TRUE(runner.WaitIdle(std::chrono::steady_clock::now() + std::chrono::seconds(60)));

    // Dropped requests are not counted as sent, so a bill that failed first and went up later
    // still counts once.
    for (const std::string& no : numbers) EXPECT_EQ(TimesSent(no), 1) << no;
    for (const test::RecordedRequest& r : office_.RequestsTo(synctest::kGenInv)) {
      EXPECT_EQ(SentNumbers(r).size(), 1u) << "a batch: someone pushed";
    }
    // Rows with inv_flag 9 are bills not yet taken by the back office; accepted ones are removed
    // from the store.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master WHERE inv_flag = 9"), 0) << "a bill still waits";
  }
}

// The bills that waited never go up while the counter is in offline mode:
// a bill made then waits with them, and the first bill the back office
// takes once the counter is online again takes them all up.
TEST_F(BillingTest, BillsThatWaitedStayWhileTheCounterIsOffline) {
  Online();
  test::HeldSpooler printer;
  printer.Release();
  FollowUpRunner runner("the counter", {.Spooler = printer.Spooler()}, nullptr);
  const int64_t tables[] = {7, 9, 12, 7};
  std::vector<std::string> numbers;
  // An ASSERT inside the lambda ends only the lambda, not the test. Waiting for the runner after
  // each bill settles its upload before the mode or the back office is changed.
  auto bill = [&](int64_t table) {
    RunningTable(table, 40);
    auto billed = GenerateInvoice(db(), *net_, false, true, BillRequest(table, 40), models::SessionUser());
    ASSERT_TRUE(billed.ok()) << billed.error().Text();
    numbers.push_back(billed->Value.Invoice.InvNo.value_or(""));
    runner.Post(std::move(billed->After));
    ASSERT_TRUE(runner.WaitIdle(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  };
  office_.Drop("POST", synctest::kGenInv);
  bill(tables[0]);
  bill(tables[1]);
  // Healed before going offline, so from here only the mode keeps the three bills from going up.
  office_.Heal("POST", synctest::kGenInv);
  net_->ModeStatus = services::kModeOffline;  // the cashier's "Go Offline"
  bill(tables[2]);
  for (const std::string& no : numbers) EXPECT_EQ(TimesSent(no), 0) << no;

  net_->ModeStatus = services::kModeOnline;
  // One accepted bill is enough: its own upload succeeds and the lane then takes the three that
  // waited, so all four numbers have been sent once.
  bill(tables[3]);
  for (const std::string& no : numbers) EXPECT_EQ(TimesSent(no), 1) << no;
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master WHERE inv_flag = 9"), 0);
}

// The second argument is the text returned for an empty list, which lets the caller choose between
// an empty array and null. Lines keep their order, a line of 0 is kept, and whole amounts are
// written without decimals.
TEST(ReceiptJsonTest, PaymentLinesAreStoredAsAccIdAndAmt) {
  EXPECT_EQ(*ReceiptJson({{3, 250}}, "[]"), R"([{"acc_id":3,"amt":250}])");
  EXPECT_EQ(*ReceiptJson({{3, 99.5}, {1, 0}}, "[]"), R"([{"acc_id":3,"amt":99.5},{"acc_id":1,"amt":0}])");
  EXPECT_EQ(*ReceiptJson({}, "[]"), "[]");
  EXPECT_EQ(*ReceiptJson({}, "null"), "null");
}

// The first argument is the amount received and the second the amount due. Overpaying covers the
// bill, but being 0.01 short does not, so any rounding allowance has to stay below one paisa. The
// sum 0.1 + 0.2 is not exactly 0.3 in a double and must still cover it.
TEST(AmountCoversTest, ToThePaisa) {
  EXPECT_TRUE(AmountCovers(500, 500));
  EXPECT_TRUE(AmountCovers(0.1 + 0.2, 0.3));
  EXPECT_TRUE(AmountCovers(600, 500));
  EXPECT_FALSE(AmountCovers(499.99, 500));
  EXPECT_TRUE(AmountCovers(0, 0));
}

}  // namespace
}  // namespace qd::controllers::billtest
