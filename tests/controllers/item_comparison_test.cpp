#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/controllers/kot_workflow.h"

namespace qd::controllers {
namespace {

using models::OrderItem;

// A stored line: id 5 of KOT 3, two at 100, with a variant and add-ons.
OrderItem Stored(int64_t id = 5, int64_t soft_delete = 0) {
  // The values are picked so that a copy from the wrong side shows up: Sent clears the variant,
  // the add-ons and the KOT id, so finding them in a result means they came from this line.
  OrderItem l;
  l.Id = id;
  l.KotId = 3;
  l.ItemId = 1;
  l.ItemName = "Dal";
  l.ItemQty = 2;
  l.ItemPrice = 100;
  l.SpInst = "[\"less oil\"]";
  l.VrntJson = R"({"id":6})";
  l.AoiJson = R"([{"price":10}])";
  l.AddonPrice = 10;
  l.SoftDelete = soft_delete;
  return l;
}

// The line as the screen sends it back: the stored values, no variant or
// add-ons of its own, and no KOT id.
OrderItem Sent(const OrderItem& stored, const std::function<void(OrderItem&)>& change = {}) {
  // The change runs last, after the clearing, so a test can put back a field that was just
  // emptied, as the "as sent" variant text further down does.
  OrderItem l = stored;
  l.KotId = 0;
  l.VrntJson.clear();
  l.AoiJson.clear();
  l.AddonPrice = 0;
  if (change) change(l);
  return l;
}

// IsEdited and Changed are checked apart because they answer different questions. The bits name
// the kinds of edit, while Changed says whether there is anything to write: a price of 90 instead
// of 100 sets no bit and is still a change.
TEST(CompareItems, EachEditSetsItsFlag) {
  struct Case {
    const char* name;
    std::function<void(OrderItem&)> change;
    int64_t is_edited;
    bool changed;
  };
  const Case cases[] = {
      {"unchanged", {}, EditNone, false},
      {"quantity", [](OrderItem& l) { l.ItemQty = 3; }, EditQty, true},
      {"instruction", [](OrderItem& l) { l.SpInst = "[\"no onion\"]"; }, EditInstruction, true},
      {"variant", [](OrderItem& l) { l.VariantJsonStr = R"({"id":7})"; }, EditVariant, true},
      {"add-ons", [](OrderItem& l) { l.AddonsData = R"([{"price":15}])"; }, EditAddons, true},
      {"quantity and add-ons",
       [](OrderItem& l) {
         // Two edits on one line are combined with OR, so neither bit hides the other.
         l.ItemQty = 1;
         l.AddonsData = R"([{"price":15}])";
       },
       EditQty | EditAddons, true},
      {"all four bits",
       [](OrderItem& l) {
         l.ItemQty = 1;
         // An emptied instruction differs from the stored one and counts as an edit. An empty
         // variant or add-on list, in the cases below, means that nothing was sent.
         l.SpInst = "";
         l.VariantJsonStr = R"({"id":7})";
         // A list holding one empty object is not the empty list, so it sets the add-ons bit where
         // "[]" would not.
         l.AddonsData = "[{}]";
       },
       EditQty | EditInstruction | EditVariant | EditAddons, true},
      {"add-ons sent as []", [](OrderItem& l) { l.AddonsData = "[]"; }, EditNone, false},
      {"variant sent as []", [](OrderItem& l) { l.VariantJsonStr = "[]"; }, EditNone, false},
      {"variant sent as stored", [](OrderItem& l) { l.VariantJsonStr = R"({"id":6})"; }, EditNone, false},
      {"add-ons sent as stored", [](OrderItem& l) { l.AddonsData = R"([{"price":10}])"; }, EditNone, false},
      {"price only", [](OrderItem& l) { l.ItemPrice = 90; }, EditNone, true},
      {"charge code only", [](OrderItem& l) { l.KotNcv = 2; }, EditNone, true},
      {"deleted through the request, with a quantity change",
       [](OrderItem& l) {
         // Deletion through the request takes precedence over the quantity: going from 2 to 0 sets
         // no quantity bit. EditRemoved is not set either; that mark goes to live lines which the
         // edit leaves out.
         l.SoftDelete = 1;
         l.ItemQty = 0;
       },
       EditNone, true},
  };
  for (const Case& c : cases) {
    ItemComparison got = compareAndUpdateItems({Stored()}, {Sent(Stored(), c.change)});
    // Stops the test on a wrong size, since the checks below read the first element.
    ASSERT_EQ(got.Lines.size(), 1u) << c.name;
    EXPECT_EQ(got.Lines[0].IsEdited, c.is_edited) << c.name;
    EXPECT_EQ(got.Changed, c.changed) << c.name;
    EXPECT_EQ(got.Lines[0].KotId, 3) << c.name << ": the stored KOT, whatever the request says";
  }
}

// The quantity also drops from 2 to 1 here, yet the result is EditNewOrRestored alone and not that
// value combined with EditQty.
TEST(CompareItems, RestoringARemovedLineReplacesTheBits) {
  ItemComparison got = compareAndUpdateItems({Stored(5, 1)}, {Sent(Stored(5, 1), [](OrderItem& l) {
                                                 l.SoftDelete = 0;
                                                 l.ItemQty = 1;
                                               })});
  ASSERT_EQ(got.Lines.size(), 1u);
  EXPECT_EQ(got.Lines[0].IsEdited, EditNewOrRestored);
  EXPECT_EQ(got.Lines[0].SoftDelete, 0);
  EXPECT_TRUE(got.Changed);
}

TEST(CompareItems, NewLinesAreMarkedAndLeftOutLinesRemoved) {
  OrderItem fresh;
  fresh.ItemId = 3;
  fresh.ItemQty = 2;
  fresh.ItemPrice = 20;
  fresh.KotNcv = 1;
  // Line 6 is left out, line 7 was removed by an earlier edit and is left
  // out again; 99 belongs to no stored line (another KOT's); 5 is sent twice.
  ItemComparison got = compareAndUpdateItems({Stored(5), Stored(6), Stored(7, 1)},
                                             {Sent(Stored(5)), fresh, Sent(Stored(99)), Sent(Stored(5))});
  ASSERT_EQ(got.Lines.size(), 4u);
  EXPECT_TRUE(got.Changed);
  EXPECT_EQ(got.Lines[0].Id, 5);
  EXPECT_EQ(got.Lines[0].IsEdited, EditNone);
  EXPECT_EQ(got.Lines[1].Id, 0);
  EXPECT_EQ(got.Lines[1].IsEdited, EditNewOrRestored);
  EXPECT_EQ(got.Lines[1].ItemDiscType, models::DiscountNoCharge);
  EXPECT_DOUBLE_EQ(got.Lines[1].ItemDiscPct, 100);
  // The no-charge discount covers the full line: 2 x 20 = 40.
  EXPECT_DOUBLE_EQ(got.Lines[1].ItemDiscAmt, 40);
  EXPECT_EQ(got.Lines[2].Id, 6);
  EXPECT_EQ(got.Lines[2].IsEdited, EditRemoved);
  EXPECT_EQ(got.Lines[2].SoftDelete, 1);
  EXPECT_EQ(got.Lines[3].Id, 7);
  EXPECT_EQ(got.Lines[3].IsEdited, EditNone) << "removed earlier: no second announcement";
  EXPECT_EQ(got.Lines[3].SoftDelete, 1);
}

TEST(CompareItems, LinesRemovedEarlierCountAsAChangeEvenWhenTheRestIsUnchanged) {
  EXPECT_FALSE(compareAndUpdateItems({Stored(5)}, {Sent(Stored(5))}).Changed);
  EXPECT_TRUE(compareAndUpdateItems({Stored(5), Stored(7, 1)}, {Sent(Stored(5))}).Changed);
}

// The marks follow a change of the charge code, not the code's value alone: 0 to 3 sets them, 1 to
// 0 clears them, and with an equal code the sent discount is kept.
TEST(CompareItems, ChargeCodeChangesSetOrClearTheNoChargeMarks) {
  OrderItem charged = Stored();
  ItemComparison marked = compareAndUpdateItems({charged}, {Sent(charged, [](OrderItem& l) { l.KotNcv = 3; })});
  EXPECT_EQ(marked.Lines[0].ItemDiscType, models::DiscountNoCharge);
  EXPECT_DOUBLE_EQ(marked.Lines[0].ItemDiscPct, 100);
  EXPECT_DOUBLE_EQ(marked.Lines[0].ItemDiscAmt, 200) << "quantity x price, add-ons not included";

  OrderItem free_line = Stored();
  free_line.KotNcv = 1;
  ItemComparison cleared = compareAndUpdateItems({free_line}, {Sent(free_line, [](OrderItem& l) {
                                                   l.KotNcv = 0;
                                                   // The request still carries the old marks, so the
                                                   // zeros below prove that they are cleared and not
                                                   // merely absent.
                                                   l.ItemDiscType = models::DiscountNoCharge;
                                                   l.ItemDiscPct = 100;
                                                   l.ItemDiscAmt = 200;
                                                 })});
  EXPECT_EQ(cleared.Lines[0].ItemDiscType, models::DiscountNone);
  EXPECT_DOUBLE_EQ(cleared.Lines[0].ItemDiscPct, 0);
  EXPECT_DOUBLE_EQ(cleared.Lines[0].ItemDiscAmt, 0);

  ItemComparison kept = compareAndUpdateItems({charged}, {Sent(charged, [](OrderItem& l) { l.ItemDiscAmt = 7; })});
  EXPECT_DOUBLE_EQ(kept.Lines[0].ItemDiscAmt, 7) << "an unchanged code leaves the discount fields as sent";
}

TEST(CompareItems, StoredVariantAndAddonsStayWhereTheEditGivesNone) {
  ItemComparison none = compareAndUpdateItems({Stored()}, {Sent(Stored(), [](OrderItem& l) {
                                                // A variant id of 0 and an empty add-on list both
                                                // count as no choice, so the stored texts and the
                                                // add-on price are carried over.
                                                l.VariantID = 0;
                                                l.AddonsData = "[]";
                                              })});
  EXPECT_EQ(none.Lines[0].VrntJson, R"({"id":6})");
  EXPECT_EQ(none.Lines[0].AoiJson, R"([{"price":10}])");
  EXPECT_DOUBLE_EQ(none.Lines[0].AddonPrice, 10);

  ItemComparison chosen = compareAndUpdateItems({Stored()}, {Sent(Stored(), [](OrderItem& l) {
                                                  l.VariantID = 7;
                                                  // With a variant id of 7 the sent text must win over
                                                  // the stored one, so it is given a value that no
                                                  // stored line has.
                                                  l.VrntJson = "as sent";
                                                  l.AddonsData = R"([{"price":15}])";
                                                })});
  EXPECT_EQ(chosen.Lines[0].VrntJson, "as sent");
  EXPECT_EQ(chosen.Lines[0].AoiJson, "") << "the new add-ons are resolved when the line is written";
}

}  // namespace
}  // namespace qd::controllers
