/*
 * Checks how an invoice's stored amounts are worked out from its live KOT lines, discount fields
 * and item taxes. CalculateInvoice finds the invoice through the table and hands over to
 * CalculateInvoiceByInvId, which writes the amounts back to invoice_master;
 * CalculateInvoiceAmounts does the arithmetic without a store. The order is gross, discount, tax
 * on what is left, then rounding to a whole amount. Most tests save KOTs first, calculate, and
 * read the row again.
 */
#include "backend/database/models/invoice_calc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/database/models/table.h"
#include "tests/support/log_capture.h"
#include "tests/support/restaurant/order_fixture.h"

namespace qd::models::ordertest {
namespace {

using ::testing::Contains;
using ::testing::StartsWith;

// Two halves of 2.5% on 210, 5.25 each.
constexpr const char* kGst525 =
    R"([{"tax":"SGST","tax_amt":"5.25","tax_id":1,"tax_rate":"2.50"},)"
    R"({"tax":"CGST","tax_amt":"5.25","tax_id":2,"tax_rate":"2.50"}])";

struct CalcLine {
  int64_t item_id;
  double price;
  int64_t qty;
  // A nonzero code makes the line free of charge: it adds nothing to the gross and isn't taxed.
  int64_t kot_ncv = 0;
  bool removed = false;      // the line's own soft delete
  bool kot_deleted = false;  // the line sits on a deleted KOT
};

// The cases fill this struct by position, so a field moved or inserted here shifts the meaning of
// every row below.
struct CalcCase {
  const char* name;
  // 1 adds tax on top of the prices, 2 takes it out of them, and 0 bills without tax.
  int64_t invoicing;
  std::vector<CalcLine> lines;
  // Discount fields of the invoice (NULL when absent).
  std::optional<int64_t> disc_type;
  // An amount for type 1, a percentage for type 2.
  std::optional<double> disc_value;
  // The limits in promo_meta apply only when this isn't 0.
  int64_t promo_id = 0;
  const char* promo_meta = nullptr;
  int64_t inv_ncv = 0;
  // Expected stored amounts.
  double gross, discount, before_tax, tax, total, round_off;
  // Compared as exact text. An invoice without tax lines stores the JSON word null, which is not
  // the same as an SQL NULL.
  std::string inv_tax;
};

class InvoiceCalc : public OrderStore {
 protected:
  // An invoice on table 7 holding the case's lines, one KOT per kind of
  // deletion.
  int64_t Prepare(const CalcCase& c) {
    // The row is written directly so that each case can set discount fields freely, including
    // NULL.
    store_.Exec(
        "INSERT INTO invoice_master (id, inv_tmpl_id, invoicing, inv_disc_type, discount_percentage, inv_disc_code_id, "
        "promo_meta, inv_ncv, last_instance, table_id, tab_label, inv_date, user_id, inv_type, inv_by_id, "
        "short_name, inv_by, created_by, created_at, inv_id) VALUES (500, 2, ?, ?, ?, ?, ?, ?, '500_7_1', 7, 'T7', "
        "'2025-03-07 12:00:00', 9, 1, 9, 'CSH', 'CSH', 9, '2025-03-07 12:00:00', 500)",
        {c.invoicing, c.disc_type ? Value(*c.disc_type) : Value(), c.disc_value ? Value(*c.disc_value) : Value(),
         c.promo_id, c.promo_meta ? Value(c.promo_meta) : Value(), c.inv_ncv});
    // CalculateInvoice starts from the table, so the table has to point at invoice 500 or nothing
    // would be calculated.
    store_.Exec("UPDATE tables SET tab_status = 2, inv_id = 500 WHERE id = 7");
    std::vector<OrderItem> live, on_deleted;
    std::vector<bool> removed;
    for (const CalcLine& l : c.lines) {
      OrderItem item = Line(l.item_id, l.price, l.qty, l.kot_ncv);
      item.SoftDelete = l.removed ? 1 : 0;
      (l.kot_deleted ? on_deleted : live).push_back(item);
    }
    if (!live.empty()) {
      EXPECT_TRUE(InsertTableKOT(db(), live, 500, "500_7_1", 0, 0).ok());
    }
    if (!on_deleted.empty()) {
      auto kot = InsertTableKOT(db(), on_deleted, 500, "500_7_2", 0, 0);
      EXPECT_TRUE(kot.ok());
      // The KOT is saved as live and then marked deleted. Its lines keep their own flag at 0, so
      // only the KOT's flag can exclude them.
      store_.Exec("UPDATE table_kot SET soft_delete = 1 WHERE id = ?", {*kot});
    }
    return 500;
  }
};

TEST_F(InvoiceCalc, WorkedCases) {
  // With tax on top, 210 gives 5.25 twice, and 220.5 rounds to 221. With tax included, the SGST
  // and CGST halves share the divisor 105, so 210 holds 10 of tax; lower-case sgst is divided by
  // 102.5 as a single tax. A promotion of 20% on 400 would be 80, but a cap of 50 limits it and a
  // minimum bill of 500 cancels it. A flat 50 off 200 leaves 150 to tax: 7.5, and 157.5 becomes
  // 158.
  const CalcCase cases[] = {
      {"exclusive GST", 1, {{1, 105, 2}}, {}, {}, 0, nullptr, 0, 210, 0, 210, 10.5, 221, 0.5, kGst525},
      {"inclusive GST halves", 2, {{1, 105, 2}}, {}, {}, 0, nullptr, 0, 210, 0, 200, 10, 210, 0,
       R"([{"tax":"SGST","tax_amt":"5.00","tax_id":1,"tax_rate":"2.50"},)"
       R"({"tax":"CGST","tax_amt":"5.00","tax_id":2,"tax_rate":"2.50"}])"},
      {"inclusive other tax", 2, {{2, 105, 2}}, {}, {}, 0, nullptr, 0, 210, 0, 200, 10, 210, 0,
       R"([{"tax":"VAT","tax_amt":"10.00","tax_id":3,"tax_rate":"5.00"}])"},
      // Only the exact upper-case names are the two GST halves.
      {"inclusive lower-case sgst", 2, {{4, 105, 2}}, {}, {}, 0, nullptr, 0, 210, 0, 210 - 2.5 * 210 / 102.5,
       2.5 * 210 / 102.5, 210, 0, R"([{"tax":"sgst","tax_amt":"5.12","tax_id":4,"tax_rate":"2.50"}])"},
      {"one tax line per tax id", 1, {{1, 105, 1}, {1, 105, 1}}, {}, {}, 0, nullptr, 0, 210, 0, 210, 10.5, 221, 0.5,
       kGst525},
      {"percentage discount", 1, {{3, 100, 4}}, 2, 10, 0, nullptr, 0, 400, 40, 360, 0, 360, 0, "null"},
      {"promotion below its minimum bill", 1, {{3, 100, 4}}, 2, 20, 7, R"({"id":7,"min_bill_amt":500})", 0, 400, 0,
       400, 0, 400, 0, "null"},
      {"promotion capped", 1, {{3, 100, 4}}, 2, 20, 7, R"({"id":7,"max_disc_amt":50,"min_bill_amt":0})", 0, 400, 50,
       350, 0, 350, 0, "null"},
      {"limits without a promotion id are ignored", 1, {{3, 100, 4}}, 2, 20, 0, R"({"max_disc_amt":50})", 0, 400, 80,
       320, 0, 320, 0, "null"},
      {"undecodable promo meta has no limits", 1, {{3, 100, 4}}, 2, 20, 7, "not json", 0, 400, 80, 320, 0, 320, 0,
       "null"},
      {"flat discount taxes the rest", 1, {{1, 100, 2}}, 1, 50, 0, nullptr, 0, 200, 50, 150, 7.5, 158, 0.5,
       R"([{"tax":"SGST","tax_amt":"3.75","tax_id":1,"tax_rate":"2.50"},)"
       R"({"tax":"CGST","tax_amt":"3.75","tax_id":2,"tax_rate":"2.50"}])"},
      {"flat discount above the gross is bounded", 1, {{1, 100, 2}}, 1, 250, 0, nullptr, 0, 200, 200, 0, 0, 0, 0,
       R"([{"tax":"SGST","tax_amt":"0.00","tax_id":1,"tax_rate":"2.50"},)"
       R"({"tax":"CGST","tax_amt":"0.00","tax_id":2,"tax_rate":"2.50"}])"},
      {"percentage above 100 is bounded", 1, {{3, 100, 2}}, 2, 150, 0, nullptr, 0, 200, 200, 0, 0, 0, 0, "null"},
      {"negative discount is none", 1, {{3, 100, 2}}, 1, -30, 0, nullptr, 0, 200, 0, 200, 0, 200, 0, "null"},
      {"no-charge invoice", 1, {{1, 105, 2}}, 9, {}, 0, nullptr, 1, 210, 210, 0, 0, 0, 0,
       R"([{"tax":"SGST","tax_amt":"0.00","tax_id":1,"tax_rate":"2.50"},)"
       R"({"tax":"CGST","tax_amt":"0.00","tax_id":2,"tax_rate":"2.50"}])"},
      {"type 9 without a no-charge code is no discount", 1, {{3, 100, 2}}, 9, {}, 0, nullptr, 0, 200, 0, 200, 0, 200,
       0, "null"},
      {"no-charge line adds nothing and is not taxed", 1, {{1, 50, 1, 2}, {3, 100, 2}}, 2, 10, 0, nullptr, 0, 200, 20,
       180, 0, 180, 0, "null"},
      {"deleted lines and KOTs are ignored", 1, {{1, 105, 2, 0, true}, {2, 50, 1, 0, false, true}}, 1, 50, 0, nullptr,
       0, 0, 0, 0, 0, 0, 0, "null"},
      {"unknown tax mode bills without tax", 0, {{1, 105, 2}}, {}, {}, 0, nullptr, 0, 210, 0, 210, 0, 210, 0, "null"},
      {"rounding down keeps the difference", 1, {{2, 9.9, 1}}, {}, {}, 0, nullptr, 0, 9.9, 0, 9.9, 0.495, 10, 0.395,
       R"([{"tax":"VAT","tax_amt":"0.49","tax_id":3,"tax_rate":"5.00"}])"},
  };
  for (const CalcCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reuses invoice id 500, so the rows of the previous one must go first.
    store_.Exec("DELETE FROM order_items; DELETE FROM table_kot; DELETE FROM invoice_master");
    int64_t id = Prepare(c);
    ASSERT_TRUE(CalculateInvoice(db(), 7).ok());
    InvoiceMaster inv = Invoice(id);
    constexpr double kEps = 1e-9;
    // No case expects -1, so an amount left NULL fails here instead of passing as 0.
    EXPECT_NEAR(inv.ItemTotalAmt.value_or(-1), c.gross, kEps);
    EXPECT_NEAR(inv.InvDisc.value_or(-1), c.discount, kEps);
    EXPECT_NEAR(inv.InvAmtBfTax.value_or(-1), c.before_tax, kEps);
    EXPECT_NEAR(inv.InvTaxAmt.value_or(-1), c.tax, kEps);
    EXPECT_NEAR(inv.InvTotalAmt.value_or(-1), c.total, kEps);
    EXPECT_NEAR(inv.RoundOff.value_or(-1), c.round_off, kEps);
    EXPECT_EQ(inv.InvTax.value_or("<null>"), c.inv_tax);
    // The entered discount and the items stay as they were.
    EXPECT_EQ(inv.InvDiscType, c.disc_type);
    // Bounding affects the result only: a percentage of 150 gives a discount of 200 on 200, yet
    // 150 stays stored.
    EXPECT_EQ(inv.DiscountPercentage, c.disc_value);
  }
}

TEST_F(InvoiceCalc, RoundsHalvesAwayFromZero) {
  const struct {
    // The round-off is the size of the difference without a sign: 220.49 down to 220 gives 0.49,
    // and -220.5 to -221 gives 0.5.
    double unrounded, total, round_off;
  } cases[] = {{220.5, 221, 0.5}, {220.49, 220, 0.49}, {-220.5, -221, 0.5}, {0.5, 1, 0.5}};
  for (const auto& c : cases) {
    InvoiceDiscountInputs in;
    in.Invoicing = 0;
    TableKot kot;
    kot.Item = {Line(3, c.unrounded)};
    // The tax lookup is passed in as a function; an empty list leaves only the rounding to be
    // tested.
    InvoiceAmounts a = CalculateInvoiceAmounts(in, {kot}, [](int64_t) { return std::vector<ItemTax>{}; });
    EXPECT_DOUBLE_EQ(a.GrandTotal, c.total) << c.unrounded;
    EXPECT_NEAR(a.RoundOff, c.round_off, 1e-9) << c.unrounded;
  }
}

// One unreadable tax must not block the bill. Item 99 still adds its 40 to the gross, only item 1
// is taxed, 5 on 100, and the total is 145.
TEST_F(InvoiceCalc, AFailedTaxReadTaxesThatItemZero) {
  SaveKot(7, {Line(99, 40, 1), Line(1, 100, 1)});
  test::LogCapture log;
  ASSERT_TRUE(CalculateInvoice(db(), 7).ok());
  EXPECT_THAT(log.Lines(), Contains(StartsWith("Error fetching taxes for item 99: ")));
  InvoiceMaster inv = Invoice(TableInvoice(7));
  EXPECT_DOUBLE_EQ(*inv.ItemTotalAmt, 140);
  EXPECT_DOUBLE_EQ(*inv.InvTaxAmt, 5);
  EXPECT_DOUBLE_EQ(*inv.InvTotalAmt, 145);
}

TEST_F(InvoiceCalc, LogsTheCalculation) {
  SaveKot(7, {Line(1, 105, 2)});
  // Capturing starts after the KOT is saved, so the lines come from the calculation.
  test::LogCapture log;
  ASSERT_TRUE(CalculateInvoice(db(), 7).ok());
  int64_t id = TableInvoice(7);
  EXPECT_THAT(log.Lines(), Contains("Invoice ID " + std::to_string(id) +
                                    " Calculation: Gross Total=210.00, Discount=0.00 (0.00%), Total Before "
                                    "Tax=210.00, Total Tax=10.50, Round Off=0.50, Grand Total=221.00"));
}

// A table without an invoice and an unknown invoice id both count as success, and no invoice is
// created for them.
TEST_F(InvoiceCalc, FreeTableAndMissingInvoiceWriteNothing) {
  EXPECT_TRUE(CalculateInvoice(db(), 7).ok());
  EXPECT_TRUE(CalculateInvoiceByInvId(db(), 4242).ok());
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master"), 0);
}

TEST_F(InvoiceCalc, Errors) {
  auto missing_table = CalculateInvoice(db(), 404);
  ASSERT_FALSE(missing_table.ok());
  EXPECT_THAT(missing_table.error().Text(), StartsWith("GetTableByID error: "));

  SaveKot(7, {Line(1, 105, 2)});
  // From here on, writing the total fails, while reading the table, KOTs and taxes still works.
  FailOn("UPDATE OF inv_total_amt ON invoice_master");
  int64_t id = TableInvoice(7);
  auto write = CalculateInvoiceByInvId(db(), id);
  ASSERT_FALSE(write.ok());
  EXPECT_THAT(write.error().Text(), StartsWith("error updating invoice_master for invId " + std::to_string(id) + ": "));
  // The call through the table puts its own prefix before the inner error, so the text shows both
  // levels.
  auto through_table = CalculateInvoice(db(), 7);
  ASSERT_FALSE(through_table.ok());
  EXPECT_THAT(through_table.error().Text(), StartsWith("CalculateInvoiceByInvId error: error updating"));
  // Saving a KOT alone sets no total, and the failed write must leave it NULL.
  EXPECT_FALSE(Invoice(id).InvTotalAmt.has_value());
}

// The KOT isn't committed when the calculation runs, so it must be read through the same
// transaction. The slot comes first because it supplies the invoice id and instance for the
// insert.
TEST_F(InvoiceCalc, SeesTheTransactionsOwnKots) {
  auto tx = OrderTx::Begin(db());
  ASSERT_TRUE(tx.ok());
  auto slot = TakeKotSlot(**tx, 7, 0);
  ASSERT_TRUE(slot.ok());
  ASSERT_TRUE(InsertTableKOT(**tx, {Line(3, 20, 3)}, slot->InvId, slot->Instance, 0, 0).ok());
  ASSERT_TRUE(CalculateInvoice(**tx, 7).ok());
  ASSERT_TRUE((*tx)->Commit().ok());
  // 3 times 20, with no tax on item 3.
  EXPECT_DOUBLE_EQ(*Invoice(slot->InvId).InvTotalAmt, 60);
}

}  // namespace
}  // namespace qd::models::ordertest
