/*
 * Submits, edits and deletes KOTs against a test store and checks the rows left behind: the KOT
 * and its lines, the invoice total and the table's status. The fixtures build on KotStore, and the
 * edit tests share one KOT whose lines are read once in SetUp and sent back with small changes.
 * Refusals and injected faults are tested by reading the store before and after the call, which
 * must leave both the same. The number checks at OrderNumbers call CheckOrderNumbers directly and
 * need no store.
 */
#include "backend/controllers/kot_workflow.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/database/models/billing.h"
#include "backend/database/models/invoice_lifecycle.h"
#include "backend/database/models/kot_printer_profiles.h"
#include "tests/support/restaurant/kitchen_profile.h"
#include "tests/support/restaurant/kot_fixture.h"

namespace qd::controllers::kottest {
namespace {

using models::OrderItem;

class SubmitKotTest : public KotStore {};

// The instance id is built from the invoice id, the table id and a count that rises with each KOT
// on the invoice, so invoice 4 on table 7 would give 4_7_1 and then 4_7_2. The invoice's last
// instance follows the newest KOT.
TEST_F(SubmitKotTest, AFreeTableGetsARunningInvoiceAndLaterKotsTheNextInstance) {
  const int64_t first = Submit(7, {Line(1, 105, 2)});
  const models::Table table = TableRow(7);
  EXPECT_EQ(table.TabStatus, models::TableRunning);
  // The id becomes part of the expected texts below, so the test stops here if no invoice was
  // opened.
  ASSERT_GT(table.InvId, 0);
  EXPECT_EQ(Kot(first).KotInstanceId, std::to_string(table.InvId) + "_7_1");

  const int64_t second = Submit(7, {Line(3, 20)});
  EXPECT_EQ(TableRow(7).InvId, table.InvId) << "one invoice per table";
  EXPECT_EQ(Kot(second).KotInstanceId, std::to_string(table.InvId) + "_7_2");
  EXPECT_EQ(Kot(second).OrderInstance, 2);
  const models::InvoiceMaster inv = Invoice(table.InvId);
  EXPECT_EQ(inv.LastInstance, std::to_string(table.InvId) + "_7_2");
  // 2 x 105 = 210 plus 5 % is 220.5; adding 20 gives 240.5, which is stored as the whole amount
  // 241.
  EXPECT_DOUBLE_EQ(inv.InvTotalAmt.value_or(-1), 241) << "2 x 105 with 5 % tax, and 20 untaxed";
  EXPECT_EQ(Kot(first).ShortName, "CSH") << "the session user placed it";
}

// Marking goes through the lines in order and ends at the first code of 0. With codes 2, 0, 1 the
// last line keeps its own code of 1 but gets no discount, and the KOT's code is 0. With 1, 3, 2
// all the lines are marked and the KOT's code is 1.
TEST_F(SubmitKotTest, NoChargeMarksStopAtTheFirstChargedLine) {
  struct Case {
    std::vector<int64_t> codes;
    std::vector<bool> marked;
    int64_t kot_ncv;
  };
  const Case cases[] = {
      {{2, 0, 1}, {true, false, false}, 0},
      {{1, 3, 2}, {true, true, true}, 1},
      {{0, 1}, {false, false}, 0},
  };
  int64_t table = 7;
  for (const Case& c : cases) {
    std::vector<OrderItem> lines;
    for (int64_t code : c.codes) {
      OrderItem l = Line(1, 50, 2, code);
      // A marked line must end at 2 x 50 = 100, so 3 tells an overwritten discount from an
      // untouched one.
      l.ItemDiscAmt = 3;  // as the line came in
      lines.push_back(l);
    }
    const int64_t kot = Submit(table, lines);
    EXPECT_EQ(Kot(kot).KotNcv, c.kot_ncv);
    const std::vector<OrderItem> stored = Lines(kot);
    ASSERT_EQ(stored.size(), c.codes.size());
    for (size_t i = 0; i < stored.size(); ++i) {
      EXPECT_EQ(stored[i].KotNcv, c.codes[i]) << "line " << i;
      if (c.marked[i]) {
        EXPECT_EQ(stored[i].ItemDiscType, models::DiscountNoCharge) << "line " << i;
        EXPECT_DOUBLE_EQ(stored[i].ItemDiscPct, 100) << "line " << i;
        EXPECT_DOUBLE_EQ(stored[i].ItemDiscAmt, 100) << "line " << i;
      } else {
        EXPECT_EQ(stored[i].ItemDiscType, 0) << "line " << i;
        EXPECT_DOUBLE_EQ(stored[i].ItemDiscAmt, 3) << "line " << i << " keeps what it came with";
      }
    }
    // Moves on to another free table, 7, 9 and then 12, so no case adds to the invoice of the one
    // before.
    table = table == 7 ? 9 : 12;
  }
}

// A closed table still holds its invoice id. The next KOT joins that invoice and sets the table
// running again instead of opening a second one.
TEST_F(SubmitKotTest, AClosedTableRunsAgain) {
  Submit(9, {Line(1, 105)});
  const int64_t inv = TableRow(9).InvId;
  ASSERT_TRUE(models::UpdateTableStatus(db(), 9, models::TableClosed).ok());
  const int64_t kot = Submit(9, {Line(3, 20)});
  EXPECT_EQ(TableRow(9).TabStatus, models::TableRunning);
  EXPECT_EQ(TableRow(9).InvId, inv);
  EXPECT_EQ(Kot(kot).InvId, inv);
}

TEST_F(SubmitKotTest, CustomerBlockMergesAndPreOrdersAreStoredAsSent) {
  SubmitKotRequest first = KotRequest(7, {Line(1, 105)});
  // The fields are name, mobile, address, number of people and GST number, in that order.
  first.CustDetails = {"Asha", "900", "MG Road", 4, "29AB"};
  first.OrderDetails.PreOrderId = "[12, 15]";
  ASSERT_TRUE(SubmitKot(db(), first).ok());
  const int64_t inv = TableRow(7).InvId;

  SubmitKotRequest second = KotRequest(7, {Line(3, 20)});  // no customer block, no pre-orders
  // The merge works field by field: this request fills in the mobile alone, so 900 becomes 911
  // while the other four values stay as first stored.
  second.CustDetails.Mobile = "911";
  ASSERT_TRUE(SubmitKot(db(), second).ok());
  const models::InvoiceMaster stored = Invoice(inv);
  EXPECT_EQ(stored.CustName.value_or(""), "Asha");
  EXPECT_EQ(stored.CustMobile.value_or(""), "911");
  EXPECT_EQ(stored.CustAdd.value_or(""), "MG Road");
  EXPECT_EQ(stored.NoOfPpl, 4);
  EXPECT_EQ(stored.CustGstNo.value_or(""), "29AB");
  EXPECT_EQ(stored.PreOrderId.value_or("<none>"), "[12, 15]") << "an empty pre-order text stores nothing";
}

TEST_F(SubmitKotTest, RefusalsAndFailuresLeaveTheStoreAsItWas) {
  // A billed invoice waiting for the rest of its payment.
  Submit(12, {Line(1, 105)});
  const int64_t billed = TableRow(12).InvId;
  // Table 12 needs both steps: the invoice is flagged as billed and the table is set to pending
  // collection. Table 14 is reserved without any invoice, so its KOT fails when the last instance
  // is looked up.
  ASSERT_TRUE(models::UpdateInvoiceFlag(db(), billed).ok());
  ASSERT_TRUE(models::UpdateTableStatus(db(), 12, models::TablePendingCollection).ok());
  ASSERT_TRUE(models::UpdateTableStatus(db(), 14, models::TableReserved).ok());

  struct Case {
    int64_t table;
    std::vector<OrderItem> lines;
    const char* error;
  };
  const Case cases[] = {
      {12, {Line(3, 20)}, "table has a billed invoice pending collection"},
      {14, {Line(3, 20)}, "failed to update invoice last instance: retrieve last_instance: sql: no rows in result set"},
      {7, {}, "no items in KOT"},
      {404, {Line(3, 20)}, "failed to fetch table: sql: no rows in result set"},
  };
  // Counted after the setup, so the KOT that table 12 already has is part of the number.
  const int64_t kots_before = Int("SELECT COUNT(*) FROM table_kot");
  for (const Case& c : cases) {
    SubmitKotRequest r = KotRequest(c.table, c.lines);
    auto id = SubmitKot(db(), r);
    ASSERT_FALSE(id.ok()) << c.table;
    // The exact text shows which check stopped the KOT, and an order refused for another reason
    // would not pass.
    EXPECT_EQ(id.error().Text(), c.error);
  }
  EXPECT_EQ(Int("SELECT COUNT(*) FROM table_kot"), kots_before);
  EXPECT_EQ(Invoice(billed).LastInstance, std::to_string(billed) + "_12_1") << "the bill's instance is untouched";
  EXPECT_EQ(TableRow(14).TabStatus, models::TableReserved);
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);

  // A line the store refuses fails the KOT, and the invoice opened for it
  // goes with it.
  FailOn("INSERT ON order_items WHEN NEW.item_id = 3");
  SubmitKotRequest r = KotRequest(7, {Line(1, 105), Line(3, 20)});
  auto id = SubmitKot(db(), r);
  ASSERT_FALSE(id.ok());
  // The text names the id that the failed KOT had been given. It is worked out after the rollback,
  // when that id is one above the highest one left in the table.
  EXPECT_EQ(id.error().Text(), "failed to insert KOT: failed to insert item 3 for KOT " +
                                   std::to_string(Int("SELECT COALESCE(MAX(id), 0) FROM table_kot") + 1) +
                                   ": insertion failed: injected fault");
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);
  // A free table has -1 as its invoice id, not 0.
  EXPECT_EQ(TableRow(7).InvId, -1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master WHERE table_id = 7"), 0);
}

// What every order writer refuses before it writes: numbers no bill can
// hold, whoever typed, pasted or sent them.
TEST(OrderNumbers, OnlyFiniteAmountsFromZeroToTheBoundPass) {
  const double inf = std::numeric_limits<double>::infinity();
  // NaN compares false with everything, so a check for "below 0 or above the bound" would let it
  // through. The NaN cases hold the check to accepting what lies inside the range.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto line = [](double price, int64_t qty = 1) { return Line(3, price, qty); };
  // Takes the line by value and returns the changed copy, so a case can alter one field inside the
  // table of cases.
  auto with = [](OrderItem l, auto change) {
    change(l);
    return l;
  };
  const std::string bound = " must be an amount from 0 to 1000000000, not ";
  struct Case {
    const char* what;
    std::vector<OrderItem> lines;
    BillAmounts bill;
    std::string error;  // empty: accepted
  };
  const std::vector<models::RcptDetail> paid = {{1, 60}, {2, 40}};
  // The two payments add up to the 100 received, so a check of the sum would accept them; the -50
  // has to be caught on its own line.
  const std::vector<models::RcptDetail> refund = {{1, 150}, {2, -50}};
  const std::vector<models::RcptDetail> huge = {{1, 2e9}};
  // Both ends of the range are accepted: a price of 0 passes, and 5e8 x 2 is exactly 1e9. The
  // price is checked before the line amount, so 1e308 x 2 is reported as a price, while 6e8 x 2
  // has an acceptable price and is reported as an amount of 1200000000.
  const Case cases[] = {
      {"an ordinary bill", {line(105, 2), line(0)}, {10, 100, paid}, ""},
      {"amounts at the bound", {line(1e9), line(5e8, 2)}, {1e9, 1e9, {}}, ""},
      {"a negative price", {line(-105)}, {}, "Price of item 3" + bound + "-105"},
      {"a price of 1e308", {line(1e308, 2)}, {}, "Price of item 3" + bound + "1e+308"},
      {"an infinite price", {line(inf)}, {}, "Price of item 3" + bound + "inf"},
      {"a price that is not a number", {line(nan)}, {}, "Price of item 3" + bound + "nan"},
      {"a line amount beyond the bound", {line(6e8, 2)}, {}, "Amount of item 3 (2 x 600000000)" + bound + "1200000000"},
      {"a quantity beyond the bound", {line(1, 2'000'000'000)}, {},
       "Amount of item 3 (2000000000 x 1)" + bound + "2000000000"},
      {"a negative add-on price", {with(line(20), [](OrderItem& l) { l.AddonsData = R"([{"price":-5}])"; })}, {},
       "Add-on price of item 3" + bound + "-5"},
      {"a line discount below 0", {with(line(20), [](OrderItem& l) { l.ItemDiscAmt = -1; })}, {},
       "Discount of item 3" + bound + "-1"},
      {"a line discount percentage of NaN", {with(line(20), [nan](OrderItem& l) { l.ItemDiscPct = nan; })}, {},
       "Discount percentage of item 3" + bound + "nan"},
      // A removed line counts nothing, but the store still keeps its price.
      {"a removed line of 0 at a huge amount", {Line(3, "item 3", 6e8, 5, 1)}, {}, ""},
      {"a removed line at a negative price", {Line(3, "item 3", -1, 1, 1)}, {}, "Price of item 3" + bound + "-1"},
      {"a negative discount", {}, {-10, 0, {}}, "Discount" + bound + "-10"},
      {"an infinite discount", {}, {inf, 0, {}}, "Discount" + bound + "inf"},
      {"a negative payment line", {}, {0, 100, refund}, "Payment amount" + bound + "-50"},
      {"a payment line beyond the bound", {}, {0, 0, huge}, "Payment amount" + bound + "2000000000"},
      {"an amount received of NaN", {}, {0, nan, {}}, "Amount received" + bound + "nan"},
      {"a negative amount received", {}, {0, -105, {}}, "Amount received" + bound + "-105"},
  };
  for (const Case& c : cases) {
    // Adds the case's name to any failure inside the loop.
    SCOPED_TRACE(c.what);
    Status s = CheckOrderNumbers(c.lines, c.bill);
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << s.error().Text();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().Text(), c.error);
    }
  }
}

// A line below 1 or a price no bill can hold, typed, pasted or sent by an
// app, is refused before anything is written; a removed line's quantity
// does not matter.
TEST_F(SubmitKotTest, ALineBelowOneOrAnImpossiblePriceIsRefusedAndNothingStored) {
  // Gives table 9 a running invoice, so refusals are tried both where a KOT would open an invoice
  // and where it would join one.
  Submit(9, {Line(3, 20)});
  const int64_t running = TableRow(9).InvId;
  const std::string running_instance = Invoice(running).LastInstance;
  struct Case {
    const char* what;
    int64_t table;
    std::vector<OrderItem> lines;
    const char* error;
  };
  // The case with a good line first shows that all the lines are checked before any is written;
  // otherwise item 1 would be stored when item 3 is refused.
  const Case cases[] = {
      {"zero on a free table", 7, {Line(3, 20, 0)}, "Quantity of item 3 must be at least 1, not 0"},
      {"pasted -2 after a good line", 7, {Line(1, 105, 2), Line(3, 20, -2)},
       "Quantity of item 3 must be at least 1, not -2"},
      {"zero on a running table", 9, {Line(3, 20, 0)}, "Quantity of item 3 must be at least 1, not 0"},
      {"1e308 twice on a free table", 7, {Line(3, 1e308, 2)},
       "Price of item 3 must be an amount from 0 to 1000000000, not 1e+308"},
      {"a negative price on a running table", 9, {Line(1, 105), Line(3, -20)},
       "Price of item 3 must be an amount from 0 to 1000000000, not -20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SubmitKotRequest r = KotRequest(c.table, c.lines);
    auto id = SubmitKot(db(), r);
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().Text(), c.error);
  }
  // The one KOT is the order placed on table 9 at the start.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM table_kot"), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM order_items WHERE item_qty < 1"), 0);
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);
  // A refused KOT must not use up an instance number on the running invoice.
  EXPECT_EQ(Invoice(running).LastInstance, running_instance);
}

class EditKotTest : public KotStore {
 protected:
  // A KOT on table 7 of three lines: Dal x2 with add-ons, Wine, Water.
  void SetUp() override {
    // The base class must be set up first, because Submit below writes to the store.
    KotStore::SetUp();
    OrderItem dal = Line(1, 105, 2);
    // An order carries its add-ons and variant in AddonsData and VariantJsonStr; the stored line
    // has them in AoiJson and VrntJson.
    dal.AddonsData = R"([{"price":10}])";
    dal.VariantJsonStr = R"({"id":6})";
    kot_ = Submit(7, {dal, Line(2, 105), Line(3, 20)});
    inv_ = TableRow(7).InvId;
    // Read once and not refreshed after an edit. A test that edits twice therefore sends lines
    // based on the KOT as it was here, with this snapshot's ids.
    stored_ = Lines(kot_);
    ASSERT_EQ(stored_.size(), 3u);
  }

  // The stored lines as the screen sends them back.
  std::vector<OrderItem> AsSent() {
    std::vector<OrderItem> out;
    // The loop copies each line, so clearing the fields leaves stored_ intact for the next call.
    for (OrderItem l : stored_) {
      l.VrntJson.clear();
      l.AoiJson.clear();
      l.AddonPrice = 0;
      out.push_back(l);
    }
    return out;
  }

  // User 0 stands for the session user, who is 9 in these tests; another id names the acting
  // waiter. This helper expects success and reports an error as a test failure, so tests of
  // refusals call EditKot themselves.
  KotEditOutcome Edit(std::vector<OrderItem> lines, int64_t user = 0,
                      EmptiedInvoice emptied = EmptiedInvoice::Remove) {
    auto r = EditKot(db(), kot_, std::move(lines), user, emptied);
    EXPECT_TRUE(r.ok()) << r.error().Text();
    // After a failed edit the caller gets an empty outcome, as the value of a failed result must
    // not be read.
    return r.ok() ? r->Value : KotEditOutcome{};
  }

  std::string UpdatedAt(int64_t line_id) {
    auto row = db().QueryRow("SELECT COALESCE(updated_at, '') FROM order_items WHERE id = ?", {line_id});
    return row.ok() ? (*row)[0].as_string() : "<error>";
  }

  int64_t kot_ = 0;
  int64_t inv_ = 0;
  std::vector<OrderItem> stored_;
};

// Sending back the same lines must not even touch the KOT's update time or name an editor.
TEST_F(EditKotTest, UnchangedLinesWriteNothing) {
  const std::string before = Kot(kot_).UpdatedAt.value_or("");
  KotEditOutcome o = Edit(AsSent());
  EXPECT_FALSE(o.Changed);
  EXPECT_EQ(Kot(kot_).IsEdited, 0);
  EXPECT_EQ(Kot(kot_).UpdatedAt.value_or(""), before);
  EXPECT_EQ(Lines(kot_)[0].UpdatedBy, std::nullopt);
}

TEST_F(EditKotTest, APriceChangeRewritesTheLineAndRecalculates) {
  std::vector<OrderItem> sent = AsSent();
  sent[2].ItemPrice = 30;
  KotEditOutcome o = Edit(sent);
  EXPECT_TRUE(o.Changed);
  EXPECT_EQ(o.InvId, inv_);
  const std::vector<OrderItem> lines = Lines(kot_);
  EXPECT_DOUBLE_EQ(lines[2].ItemPrice, 30);
  // A price change has no bit of its own, so the line stays at EditNone although it was rewritten
  // and the KOT is marked as edited.
  EXPECT_EQ(lines[2].IsEdited, EditNone);
  EXPECT_EQ(lines[2].UpdatedBy.value_or(0), 9) << "the session user";
  EXPECT_EQ(Kot(kot_).IsEdited, models::KotEdited);
  EXPECT_EQ(Kot(kot_).EditedBy.value_or(0), 9);
  // 2 x 105, 105 and 30: 345 before tax, 5 % on the first two (add-ons are not charged here).
  EXPECT_DOUBLE_EQ(Invoice(inv_).InvTotalAmt.value_or(-1), 361) << "recalculated";
}

TEST_F(EditKotTest, QuantityAndAddonsGiveSeventeenAndKeepTheVariant) {
  std::vector<OrderItem> sent = AsSent();
  sent[0].ItemQty = 3;
  // The add-on price is the sum of the prices that can be read as numbers, also when given as
  // text: 12.5 + 7 = 19.5. "x" and true add nothing, and the list itself is stored unaltered.
  sent[0].AddonsData = R"([{"price":"12.5"},{"price":7},{"price":"x"},{"price":true}])";
  sent[1].AddonsData = "[]";
  Edit(sent, 8);
  const std::vector<OrderItem> lines = Lines(kot_);
  EXPECT_EQ(lines[0].IsEdited, EditQty | EditAddons);
  EXPECT_EQ(lines[0].AoiJson, sent[0].AddonsData);
  EXPECT_DOUBLE_EQ(lines[0].AddonPrice, 19.5);
  EXPECT_EQ(lines[0].VrntJson, R"({"id":6})") << "no variant sent: the stored one stays";
  EXPECT_EQ(lines[0].UpdatedBy.value_or(0), 8) << "the waiter named as acting user";
  EXPECT_EQ(Kot(kot_).EditedBy.value_or(0), 8);
}

TEST_F(EditKotTest, AddonsSentAsEmptyListKeepTheStoredOnes) {
  std::vector<OrderItem> sent = AsSent();
  sent[0].AddonsData = "[]";
  EXPECT_FALSE(Edit(sent).Changed);
  // The first edit wrote nothing, so it could not lose the add-ons. The quantity change forces the
  // line to be rewritten, which shows that the stored list and its price survive the write.
  sent[0].ItemQty = 1;
  Edit(sent);
  EXPECT_EQ(Lines(kot_)[0].AoiJson, R"([{"price":10}])");
  EXPECT_DOUBLE_EQ(Lines(kot_)[0].AddonPrice, 10);
}

TEST_F(EditKotTest, LeftOutLinesAreRemovedAndStampedAgainEachTime) {
  std::vector<OrderItem> sent = AsSent();
  // Water stays out of this list for both edits: the first one removes it, the second meets it as
  // already removed.
  sent.pop_back();  // Water
  Edit(sent);
  OrderItem water = Lines(kot_)[2];
  EXPECT_EQ(water.SoftDelete, 1);
  EXPECT_EQ(water.IsEdited, EditRemoved);
  EXPECT_TRUE(water.SoftDeleteAt.has_value());
  EXPECT_EQ(water.SoftDeleteBy.value_or(0), 9);

  // Stamp the removal in the past, then leave the line out again.
  store_.Exec("UPDATE order_items SET soft_delete_at = '2020-01-01 00:00:00' WHERE id = ?", {water.Id});
  sent[0].ItemQty = 5;
  Edit(sent);
  water = Lines(kot_)[2];
  // The removal mark lasts for one edit. The second edit resets it to EditNone, while the line
  // stays deleted.
  EXPECT_EQ(water.IsEdited, EditNone);
  EXPECT_EQ(water.SoftDelete, 1);
  // An inequality also holds between two spellings of the same time, so the expected text has to
  // use the format in which the model returns it.
  EXPECT_NE(water.SoftDeleteAt.value_or(""), "2020-01-01T00:00:00Z");
}

TEST_F(EditKotTest, NewAndForeignLines) {
  const int64_t other = Submit(9, {Line(2, 105)});
  std::vector<OrderItem> sent = AsSent();
  OrderItem foreign = Lines(other)[0];
  // A quantity of 9 would be visible on the other KOT if its line were updated by id alone.
  foreign.ItemQty = 9;
  sent.push_back(foreign);
  // Two at 20 with charge code 1, so the new line is marked no-charge with a discount of 40.
  OrderItem added = Line(3, 20, 2, 1);
  added.VariantJsonStr = "{\"v\":1}";
  added.AddonsData = R"([{"price":4}])";
  sent.push_back(added);
  Edit(sent, 8);

  EXPECT_EQ(Lines(other)[0].ItemQty, 1) << "a line of another KOT is dropped";
  const std::vector<OrderItem> lines = Lines(kot_);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3].IsEdited, EditNewOrRestored);
  EXPECT_EQ(lines[3].ItemDiscType, models::DiscountNoCharge);
  EXPECT_DOUBLE_EQ(lines[3].ItemDiscAmt, 40);
  EXPECT_EQ(lines[3].CreatedBy, 8);
  EXPECT_EQ(lines[3].VrntJson, "{\"v\":1}");
  EXPECT_DOUBLE_EQ(lines[3].AddonPrice, 4);
}

TEST_F(EditKotTest, RemovingEveryLineRemovesTheInvoiceAndFreesTheTable) {
  // An empty list leaves out all three lines, and the helper's default is to remove an emptied
  // invoice. The KOT and its lines are then gone from the store, not just marked as deleted.
  KotEditOutcome o = Edit({});
  EXPECT_TRUE(o.Changed);
  EXPECT_TRUE(o.KotDeleted);
  EXPECT_TRUE(o.InvoiceRemoved);
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);
  EXPECT_EQ(TableRow(7).InvId, -1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master WHERE id = ?", {inv_}), 0);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM table_kot WHERE id = ?", {kot_}), 0);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM order_items WHERE kot_id = ?", {kot_}), 0);
}

TEST_F(EditKotTest, KeepingTheEmptiedInvoiceLeavesItForCheckInvoiceItemExist) {
  // With Keep the KOT and its lines are soft-deleted and can still be read, and the table still
  // points at the invoice. Removing the invoice and freeing the table is left to the later call of
  // CheckInvoiceItemExist.
  KotEditOutcome o = Edit({}, 0, EmptiedInvoice::Keep);
  EXPECT_TRUE(o.KotDeleted);
  EXPECT_FALSE(o.InvoiceRemoved);
  const models::TableKot kot = Kot(kot_);
  EXPECT_EQ(kot.SoftDelete.value_or(0), 1);
  EXPECT_EQ(kot.Item.size(), 3u);
  for (const OrderItem& l : kot.Item) EXPECT_EQ(l.IsEdited, EditRemoved);
  EXPECT_EQ(TableRow(7).TabStatus, models::TableRunning) << "the cancelled KOT can still be printed";
  EXPECT_DOUBLE_EQ(Invoice(inv_).InvTotalAmt.value_or(-1), 0) << "recalculated without the KOT";

  ASSERT_TRUE(CheckInvoiceItemExist(db(), kot_).ok());
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master WHERE id = ?", {inv_}), 0);
  // The KOT row no longer exists at this point, so a repeated call must treat a missing KOT as
  // done and not as an error.
  EXPECT_TRUE(CheckInvoiceItemExist(db(), kot_).ok()) << "a KOT already removed is nothing to do";
}

TEST_F(EditKotTest, AnotherLiveKotKeepsTheInvoice) {
  // The second KOT joins the same invoice. Its single live line is enough to keep the invoice and
  // the table, and the total drops to its untaxed 20.
  const int64_t second = Submit(7, {Line(3, 20)});
  KotEditOutcome o = Edit({});
  EXPECT_TRUE(o.KotDeleted);
  EXPECT_FALSE(o.InvoiceRemoved);
  EXPECT_EQ(TableRow(7).InvId, inv_);
  ASSERT_TRUE(CheckInvoiceItemExist(db(), second).ok());
  EXPECT_EQ(TableRow(7).InvId, inv_) << "one live line left: nothing changes";
  EXPECT_DOUBLE_EQ(Invoice(inv_).InvTotalAmt.value_or(-1), 20);
}

TEST_F(EditKotTest, ABilledInvoicesKotsAreNotEdited) {
  ASSERT_TRUE(models::UpdateInvoiceFlag(db(), inv_).ok());
  // The comparison decides before the billed check does: unchanged lines pass on a billed invoice,
  // and the edit is refused once there is something to write.
  EXPECT_FALSE(Edit(AsSent()).Changed) << "an edit that changes nothing is no change to the bill";
  std::vector<OrderItem> sent = AsSent();
  sent[0].ItemQty = 9;
  auto r = EditKot(db(), kot_, sent, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "table has a billed invoice pending collection");
  EXPECT_EQ(Lines(kot_)[0].ItemQty, 2);

  // For an unknown KOT the edit already fails at finding the invoice.
  auto missing = EditKot(db(), 404, {Line(3, 20)}, 0);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "failed to get invoice ID: sql: no rows in result set");
}

TEST_F(EditKotTest, ALineBelowOneOrAnImpossiblePriceIsRefusedAndNothingChanges) {
  const double total = Invoice(inv_).InvTotalAmt.value_or(-1);
  struct Case {
    const char* what;
    size_t line;  // the stored line changed, or past the end for a new one
    int64_t qty;
    double price;
    const char* error;
  };
  // SetUp stores three lines, so index 3 lies past the end and adds a new line; 1 and 2 change
  // Wine and Water in place.
  const Case cases[] = {
      {"a stored line set to 0", 1, 0, 105, "Quantity of item 2 must be at least 1, not 0"},
      {"a stored line set to -2", 2, -2, 20, "Quantity of item 3 must be at least 1, not -2"},
      {"a new line of 0", 3, 0, 20, "Quantity of item 3 must be at least 1, not 0"},
      {"a stored line at a negative price", 2, 1, -20,
       "Price of item 3 must be an amount from 0 to 1000000000, not -20"},
      {"a new line at 1e308", 3, 2, 1e308, "Price of item 3 must be an amount from 0 to 1000000000, not 1e+308"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<OrderItem> lines = AsSent();
    if (c.line < lines.size()) {
      lines[c.line].ItemQty = c.qty;
      lines[c.line].ItemPrice = c.price;
    } else {
      lines.push_back(Line(3, c.price, c.qty));
    }
    // Each case starts from unchanged lines with one bad value, so the expected error has a single
    // possible source.
    auto r = EditKot(db(), kot_, lines, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.error);
  }
  EXPECT_EQ(Lines(kot_).size(), 3u);
  // Covers all the lines in the store: no bad quantity was written and no line got an edit mark.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM order_items WHERE item_qty < 1 OR is_edited <> 0"), 0);
  EXPECT_DOUBLE_EQ(Invoice(inv_).InvTotalAmt.value_or(-1), total);

  // A line struck out goes whatever quantity it carries.
  std::vector<OrderItem> lines = AsSent();
  // A quantity of 0 is refused on a live line, as above, but accepted here because the line is
  // marked as deleted in the same request.
  lines[2].ItemQty = 0;
  lines[2].SoftDelete = 1;
  KotEditOutcome o = Edit(lines);
  EXPECT_TRUE(o.Changed);
  EXPECT_EQ(Lines(kot_)[2].SoftDelete, 1);
}

TEST_F(EditKotTest, FailuresRollTheWholeEditBack) {
  struct Case {
    int64_t user;
    const char* fault;
    const char* error;
  };
  // The edit fails at three different steps: looking up the acting user, updating the KOT row and
  // inserting the new line. The quantity of 7 and the added line give each attempt something to
  // write.
  const Case cases[] = {
      {404, nullptr, "failed to get user short name in EditKot time: sql: no rows in result set"},
      {0, "UPDATE ON table_kot", "failed to update table_kot: injected fault"},
      {0, "INSERT ON order_items", "failed to insert new order item: insertion failed: injected fault"},
  };
  for (const Case& c : cases) {
    if (c.fault) FailOn(c.fault);
    std::vector<OrderItem> sent = AsSent();
    sent[0].ItemQty = 7;
    sent.push_back(Line(3, 20));
    auto r = EditKot(db(), kot_, sent, c.user);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.error);
    EXPECT_EQ(Lines(kot_).size(), 3u);
    EXPECT_EQ(Lines(kot_)[0].ItemQty, 2) << "the line update before the failure is undone";
  }
}

class DeleteKotTest : public KotStore {
 protected:
  void SetUp() override {
    KotStore::SetUp();
    // The cancelled ticket is laid out (and owed) with the delete.
    ASSERT_TRUE(models::SaveKotPrinterProfiles(db(), {test::KitchenPrinterProfile()}).ok());
  }
  // Counts the owed prints of the whole store, so tests compare it with the count taken before the
  // delete.
  int64_t Owed() { return Int("SELECT COUNT(*) FROM owed_prints"); }
};

// The delete commits once: a failure at a step after the soft delete (the
// invoice's recalculation, its removal, its table's release) leaves the KOT
// live, its invoice and table as they were, and no cancelled ticket owed or
// sent; the retry then deletes it once, with one cancelled ticket.
TEST_F(DeleteKotTest, AFailurePartWayChangesNothingAndItsRetryDeletesOnce) {
  using Step = KotDeleteStepDetail::Step;
  // Which step runs depends on the invoice. With another KOT left on it the total is recalculated;
  // with none left the invoice is deleted and the table freed. The first case therefore submits
  // two KOTs and the others one.
  struct Case {
    const char* fault;
    int64_t table;
    bool another_kot;  // a KOT that stays on the invoice
    Step step;
  } cases[] = {
      {"UPDATE OF inv_total_amt ON invoice_master", 7, true, Step::Recalculate},
      {"DELETE ON invoice_master", 9, false, Step::DeleteInvoice},
      {"UPDATE ON tables WHEN NEW.tab_status = 1", 12, false, Step::FreeTable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    if (c.another_kot) Submit(c.table, {Line(3, 20)});
    const int64_t kot = Submit(c.table, {Line(3, 20, 2)});
    const int64_t inv = TableRow(c.table).InvId;
    // In the first case this is 20 + 2 x 20 = 60, and the successful retry must bring it down to
    // 20.
    const double total = Invoice(inv).InvTotalAmt.value_or(-1);
    const int64_t owed = Owed();

    // The fault is set after the KOTs are submitted, so their own writes to the invoice and the
    // table go through. It is lifted right after the failed delete, before the retry.
    FailOn(c.fault);
    auto failed = DeleteKot(db(), inv, kot);
    store_.HealStore();
    ASSERT_FALSE(failed.ok());
    // The error carries the failing step as a detail, so the test need not depend on the wording
    // of the message.
    const auto* at = failed.error().Find<KotDeleteStepDetail>();
    ASSERT_NE(at, nullptr) << failed.error().Text();
    EXPECT_EQ(at->step, c.step);
    EXPECT_EQ(Kot(kot).SoftDelete, 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM order_items WHERE kot_id = ? AND soft_delete = 0", {kot}), 1);
    EXPECT_DOUBLE_EQ(Invoice(inv).InvTotalAmt.value_or(-1), total);
    EXPECT_EQ(TableRow(c.table).TabStatus, models::TableRunning);
    EXPECT_EQ(TableRow(c.table).InvId, inv);
    EXPECT_EQ(Owed(), owed) << "the failed delete's ticket is owed with it or not at all";

    auto retried = DeleteKot(db(), inv, kot);
    ASSERT_TRUE(retried.ok()) << retried.error().Text();
    // The delete returns 1 when the other KOT stays on the invoice and 0 when nothing is left.
    EXPECT_EQ(retried->Value, c.another_kot ? 1u : 0u);
    ASSERT_EQ(retried->After.Steps.size(), 1u);
    EXPECT_EQ(retried->After.Steps[0].Prints.size(), 1u);
    // One more than before both attempts: the failed one left no ticket behind, and the retry adds
    // exactly one.
    EXPECT_EQ(Owed(), owed + 1);
    if (c.another_kot) {
      EXPECT_EQ(Kot(kot).SoftDelete, 1);
      EXPECT_DOUBLE_EQ(Invoice(inv).InvTotalAmt.value_or(-1), 20);
      EXPECT_EQ(TableRow(c.table).TabStatus, models::TableRunning);
    } else {
      EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master WHERE id = ?", {inv}), 0);
      EXPECT_EQ(TableRow(c.table).TabStatus, models::TableFree);
      EXPECT_EQ(TableRow(c.table).InvId, -1);
    }
  }
}

}  // namespace
}  // namespace qd::controllers::kottest
