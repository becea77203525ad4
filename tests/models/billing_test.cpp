/*
 * Covers the functions that change or read a single invoice after an order has been taken:
 * counter, payment, billed mark, discounts, no-charge code, table, pre-order ids, customer details
 * and deletion. Each test opens an invoice on table 7 through OpenInvoice, sets the columns it
 * needs with plain SQL, calls the function and reads the row back with Invoice. Several refusals
 * are checked twice, by their error text and by the row being as it was. Id 4242 is used for an
 * invoice that does not exist.
 */
#include "backend/database/models/billing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/database/models/invoice_calc.h"
#include "tests/support/log_capture.h"
#include "tests/support/restaurant/order_fixture.h"

namespace qd::models::ordertest {
namespace {

using ::testing::Contains;
using ::testing::StartsWith;

class Billing : public OrderStore {
 protected:
  // A running invoice on table 7 whose stored total is `total` (NULL when
  // not given).
  int64_t OpenInvoice(std::optional<double> total = std::nullopt) {
    // Saving a kitchen order is what creates the invoice; its id is then looked up through the
    // table. The total is overwritten afterwards, so a test's figure does not depend on how the
    // order was calculated.
    SaveKot(7, {Line(3, 20)});
    int64_t id = TableInvoice(7);
    store_.Exec("UPDATE invoice_master SET inv_total_amt = ? WHERE id = ?", {total ? Value(*total) : Value(), id});
    return id;
  }
};

// The value has three parts joined by underscores, and only the last one counts up: 57_12_3
// becomes 57_12_4. Two or four parts, or a last part that is no number, are refused and the stored
// text stays.
TEST_F(Billing, LastInstance) {
  int64_t id = OpenInvoice();
  store_.Exec("UPDATE invoice_master SET last_instance = '57_12_3' WHERE id = ?", {id});
  auto next = UpdateInvoiceLastInstance(db(), id);
  ASSERT_TRUE(next.ok()) << next.error().Text();
  EXPECT_EQ(*next, "57_12_4");
  EXPECT_EQ(Invoice(id).LastInstance, "57_12_4");

  const struct {
    const char* stored;
    const char* error;
  } refused[] = {
      {"57_12", "invalid last_instance format: 57_12"},
      {"57_12_3_1", "invalid last_instance format: 57_12_3_1"},
      {"57_12_x", "parse kot count: parsing \"x\": invalid syntax"},
  };
  for (const auto& c : refused) {
    store_.Exec("UPDATE invoice_master SET last_instance = ? WHERE id = ?", {c.stored, id});
    auto r = UpdateInvoiceLastInstance(db(), id);
    ASSERT_FALSE(r.ok()) << c.stored;
    EXPECT_EQ(r.error().Text(), c.error);
    EXPECT_EQ(Invoice(id).LastInstance, c.stored);
  }
  auto missing = UpdateInvoiceLastInstance(db(), 4242);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().Text(), StartsWith("retrieve last_instance: "));
  // The added prefix must not hide the cause: callers can still tell a missing invoice from other
  // failures with IsNoRows.
  EXPECT_TRUE(IsNoRows(missing.error()));
}

// Amounts are compared to two decimals, and they must be equal: 221.004 counts as 221.00 and
// completes the invoice, 220.99 is one paisa short, and 250 is too much and leaves it unpaid as
// well.
TEST_F(Billing, PaymentCompletesTheInvoiceAtTheTotalToThePaisa) {
  const struct {
    double paid;
    int64_t status;
  } cases[] = {{221, PaymentPaid}, {221.004, PaymentPaid}, {220.5, PaymentUnpaid}, {220.99, PaymentUnpaid},
               {250, PaymentUnpaid}};
  for (const auto& c : cases) {
    // Each case needs a fresh invoice, so the old one is deleted and the tables are released from
    // it before OpenInvoice uses table 7 again.
    store_.Exec("DELETE FROM invoice_master; UPDATE tables SET tab_status = 1, inv_id = -1");
    int64_t id = OpenInvoice(221);
    // A receiver is already on the row, so the checks below can tell whether the payment replaced
    // it or left it alone.
    store_.Exec("UPDATE invoice_master SET pymt_rcvd_by_id = 3, pymt_rcvd_by = 'OLD' WHERE id = ?", {id});
    // 0.1 + 0.2 style sums of the payment lines must still count.
    const double amount = c.paid == 221 ? 110.1 + 110.9 : c.paid;
    // The receipt text says 221 in every case while the amount varies, so the status can only
    // follow from the amount argument. The text is stored as it was given.
    ASSERT_TRUE(UpdateInvoiceRcptChannel(db(), id, R"([{"acc_id":1,"amt":221}])", amount, SessionUser()).ok());
    InvoiceMaster inv = Invoice(id);
    EXPECT_EQ(inv.PymtStatus, c.status) << c.paid;
    EXPECT_EQ(inv.Receipt, R"([{"acc_id":1,"amt":221}])");
    EXPECT_DOUBLE_EQ(inv.RcptAmt.value_or(-1), amount);
    // The receipt and the amount are saved either way, but the receiver changes only when the
    // payment completes the invoice. Otherwise 3 and "OLD" remain.
    EXPECT_EQ(inv.PymtRcvdById, c.status == PaymentPaid ? 9 : 3) << c.paid;
    EXPECT_EQ(inv.PymtRcvdBy, c.status == PaymentPaid ? "CSH" : "OLD") << c.paid;
  }
}

// The receiver comes from the user passed in: here 8 and "WTR", where the test above gets 9 and
// "CSH" from SessionUser.
TEST_F(Billing, APaymentTakenByAWaiterNamesTheWaiter) {
  int64_t id = OpenInvoice(221);
  ASSERT_TRUE(UpdateInvoiceRcptChannel(db(), id, "[]", 221, ActingUser{8, "WTR"}).ok());
  EXPECT_EQ(Invoice(id).PymtRcvdById, 8);
  EXPECT_EQ(Invoice(id).PymtRcvdBy, "WTR");
}

TEST_F(Billing, PaymentOnAnUncalculatedInvoiceChangesNothing) {
  int64_t id = OpenInvoice();
  // Without a total there is nothing to compare the payment with. The earlier receipt is there to
  // show up a half-done write.
  store_.Exec("UPDATE invoice_master SET inv_total_amt = NULL, receipt = 'earlier' WHERE id = ?", {id});
  Status s = UpdateInvoiceRcptChannel(db(), id, "[]", 10, SessionUser());
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().Text(),
              StartsWith("failed to check and update payment status: failed to get invoice total amount: "));
  // The failed status check must leave the payment columns alone too, or the invoice would carry a
  // receipt whose payment was never judged.
  EXPECT_EQ(Invoice(id).Receipt, "earlier");
  EXPECT_FALSE(Invoice(id).RcptAmt.has_value());
}

TEST_F(Billing, BilledMark) {
  int64_t id = OpenInvoice(20);
  ASSERT_TRUE(UpdateInvoiceFlag(db(), id).ok());
  EXPECT_EQ(Invoice(id).InvFlag, InvoiceBilled);
  EXPECT_EQ(Invoice(id).InvStatus, InvoiceBilled);
  // Marking an unknown id changes no row and still succeeds, so a caller cannot use this status to
  // learn whether the invoice exists.
  EXPECT_TRUE(UpdateInvoiceFlag(db(), 4242).ok());
}

TEST_F(Billing, Discounts) {
  int64_t id = OpenInvoice(20);
  // Promo 5 is complete. Promo 6 has no name, which makes its details unreadable and serves the
  // failure case further down.
  store_.Exec(
      "INSERT INTO disc_promo_master (id, promo_name, promo_code, disc_mode, disc_value, max_disc_amt, min_bill_amt) "
      "VALUES (5, 'Happy Hour', 'HH', 2, 15, 100, 300), (6, NULL, 'X', 1, 1, 0, 0)");
  const struct {
    int64_t type, promo;
    double value;
    // Promo id 0 with a value is described as a manual discount, promo id 0 with value 0 gives an
    // empty object, and promo id 5 is copied from its row. The comparison is by text, so the order
    // of the keys matters.
    const char* meta;
  } cases[] = {
      {2, 0, 10,
       R"({"id":0,"promo_name":"Manual Discount","promo_code":"MANUAL","disc_mode":2,"disc_value":10,)"
       R"("max_disc_amt":0,"min_bill_amt":0})"},
      {1, 0, 0, "{}"},
      {2, 5, 15,
       R"({"id":5,"promo_name":"Happy Hour","promo_code":"HH","disc_mode":2,"disc_value":15,)"
       R"("max_disc_amt":100,"min_bill_amt":300})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(UpdateInvoiceDiscounts(db(), id, c.type, c.promo, 0, c.value).ok());
    InvoiceMaster inv = Invoice(id);
    EXPECT_EQ(inv.PromoMeta, c.meta);
    EXPECT_EQ(inv.InvDiscType, c.type);
    EXPECT_EQ(inv.DiscountPercentage, c.value);
    EXPECT_EQ(inv.InvDiscCodeId, c.promo);
  }

  // Both failing calls pass a no-charge code of 2 and a value of 30, unlike the stored 0 and 15,
  // so a partial update would show in the checks at the end.
  Status missing = UpdateInvoiceDiscounts(db(), id, 1, 7, 2, 30);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "promo id 7 not found in local database");
  Status unreadable = UpdateInvoiceDiscounts(db(), id, 1, 6, 2, 30);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_THAT(unreadable.error().Text(), StartsWith("failed to fetch promo details: "));
  InvoiceMaster inv = Invoice(id);  // as the last successful call left it
  EXPECT_EQ(inv.InvDiscCodeId, 5);
  EXPECT_EQ(inv.InvNcv, 0);
  EXPECT_EQ(inv.DiscountPercentage, 15);
}

// Setting a code turns the discount type to no-charge, and clearing it turns that type back to
// none. Clearing must not touch another type: a flat discount stays flat when the code is set to
// 0.
TEST_F(Billing, NoChargeCodeKeepsTheDiscountTypeInStep) {
  int64_t id = OpenInvoice(20);
  ASSERT_TRUE(UpdateInvoiceNcv(db(), id, 2).ok());
  EXPECT_EQ(Invoice(id).InvNcv, 2);
  EXPECT_EQ(Invoice(id).InvDiscType, DiscountNoCharge);
  ASSERT_TRUE(UpdateInvoiceNcv(db(), id, 0).ok());
  EXPECT_EQ(Invoice(id).InvNcv, 0);
  EXPECT_EQ(Invoice(id).InvDiscType, DiscountNone);
  store_.Exec("UPDATE invoice_master SET inv_disc_type = 1 WHERE id = ?", {id});
  ASSERT_TRUE(UpdateInvoiceNcv(db(), id, 0).ok());
  EXPECT_EQ(Invoice(id).InvDiscType, DiscountFlat);
}

// A running invoice is refused, so UpdateInvoiceFlag has to come first. The reassignment then
// returns the new table's label.
TEST_F(Billing, ReassignsOnlyABilledInvoice) {
  int64_t id = OpenInvoice(20);
  auto running = UpdateInvoiceTable(db(), id, 9, 8);
  ASSERT_FALSE(running.ok());
  EXPECT_EQ(running.error().Text(), "invoice " + std::to_string(id) +
                                        " is not closed/finalized yet; table reassignment only applies to a billed "
                                        "invoice");
  ASSERT_TRUE(UpdateInvoiceFlag(db(), id).ok());
  auto label = UpdateInvoiceTable(db(), id, 9, 8);
  ASSERT_TRUE(label.ok()) << label.error().Text();
  EXPECT_EQ(*label, "T9");
  InvoiceMaster inv = Invoice(id);
  EXPECT_EQ(inv.TableId, 9);
  EXPECT_EQ(inv.TabLabel, "T9");
  EXPECT_EQ(inv.UpdatedBy, 8);
  // Only the length is checked, since the time itself varies: 19 characters are a date and a time
  // to the second, such as 2025-03-01 10:00:00.
  EXPECT_EQ(inv.UpdatedAt.value_or("").size(), 19u);
  EXPECT_EQ(TableInvoice(7), id);  // no table row changes
  EXPECT_EQ(TableInvoice(9), -1);

  auto missing = UpdateInvoiceTable(db(), 4242, 9, 8);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "invoice 4242 not found");
  auto no_table = UpdateInvoiceTable(db(), id, 404, 8);
  ASSERT_FALSE(no_table.ok());
  EXPECT_THAT(no_table.error().Text(), StartsWith("failed to fetch table 404: "));
}

// An id matches a whole element, so 12 is not found in 112 or 120, and "%" and "_" are plain
// characters, not wildcards. Blanks count for nothing in the stored list but do count in the id:
// "[1 2]" holds "12" and not "1 2". The list is matched as text, which is why "[1,2]" also holds
// "1,2".
TEST_F(Billing, PreOrderIdsMatchWholeElementsLiterally) {
  int64_t id = OpenInvoice(20);
  const struct {
    const char* stored;
    const char* id;
    bool found;
  } cases[] = {
      {R"(["11","12","13"])", "12", true}, {"[11, 12, 13]", "12", true}, {"[112]", "12", false},
      {"[120]", "12", false},              {R"(["1%"])", "1%", true},    {R"(["12"])", "1%", false},
      {R"(["12"])", "_2", false},          {"[]", "", false},           {nullptr, "12", false},
      // One id as the pages write it, and every other form of a list.
      {"[12]", "12", true},                {R"(["12"])", "12", true},   {"[12]", "13", false},
      {R"(["ab"])", "ab", true},           {"[ 12 ]", "12", true},      {"12", "12", true},
      {R"("12")", "12", true},             {"[[12]]", "12", true},      {"[1 2]", "12", true},
      {"[12,13]", "13", true},             {"[1,2]", "1,2", true},      {"[1 2]", "1 2", false},
      {"", "12", false},                   {"[]", "12", false},
  };
  for (const auto& c : cases) {
    store_.Exec("UPDATE invoice_master SET pre_order_id = ? WHERE id = ?", {c.stored ? Value(c.stored) : Value(), id});
    auto found = CheckExistPreOrderId(db(), c.id);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, c.found) << (c.stored ? c.stored : "NULL") << " " << c.id;
  }
  ASSERT_TRUE(UpdateInvoicePreOrderIds(db(), id, R"(["77"])").ok());
  EXPECT_EQ(Invoice(id).PreOrderId, R"(["77"])");
}

TEST_F(Billing, CustomerDetailsForTheTicket) {
  int64_t id = OpenInvoice(20);
  store_.Exec("UPDATE invoice_master SET no_of_ppl = 3, cust_name = 'Asha', cust_gst_no = 'G1' WHERE id = ?", {id});
  auto d = GetCustomerDetailsByInvoiceId(db(), id);
  ASSERT_TRUE(d.ok());
  // Id is expected to be 7, the table the invoice was opened on, and InvId stays 0. Do not take
  // either of them for the invoice's own id.
  EXPECT_EQ(d->Id, 7);
  EXPECT_EQ(d->InvId, 0);
  EXPECT_EQ(d->NumberOfPeople, 3);
  EXPECT_EQ(d->CustName, "Asha");
  EXPECT_FALSE(d->CustMobile.has_value());
  EXPECT_EQ(d->CustGstno, "G1");

  // The capture has to exist before the call, because the failure is both returned and logged, and
  // both texts are checked.
  test::LogCapture log;
  auto missing = GetCustomerDetailsByInvoiceId(db(), 4242);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().Text(), StartsWith("failed to execute query 44 GetCustomerDetailsByInvoiceId: "));
  EXPECT_THAT(log.Lines(), Contains(StartsWith("failed to execute query 44 GetCustomerDetailsByInvoiceId: ")));
}

// Only the invoice row goes. The kitchen order stays and table 7 still points at the deleted id,
// so a caller that wants those cleared must do it separately.
TEST_F(Billing, DeleteInvoiceRowOnly) {
  int64_t id = OpenInvoice(20);
  ASSERT_TRUE(DeleteInvoiceByID(db(), id).ok());
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master"), 0);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM table_kot"), 1);
  EXPECT_EQ(TableInvoice(7), id);
}

}  // namespace
}  // namespace qd::models::ordertest
