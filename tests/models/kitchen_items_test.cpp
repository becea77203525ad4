/*
 * Tests the kitchen's side of order lines: marking them delivered, polling for pending and changed
 * ones, and listing them by KOT, by table or for billing. The fixture saves empty KOTs and inserts
 * lines straight into them, so a test can set up states such as edited, removed or already
 * delivered. Nearly all times hang on one fixed instant, kNow, which is also passed to the calls
 * as the current time, so waits and stamps come out exact. Most expectations compare tilde-joined
 * text, where both field order and number format matter.
 */
#include "backend/database/models/kitchen_items.h"

#include <date/date.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/database/models/kot_moves.h"
#include "backend/core/time.h"
#include "backend/database/models/store_time.h"
#include "tests/support/log_capture.h"
#include "tests/support/restaurant/order_fixture.h"

namespace qd::models {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// 2025-03-01 14:02:11 UTC, 19:32:11 in India. The tests run under TZ=UTC,
// so every stored wall clock below is India Standard Time on purpose.
const std::chrono::system_clock::time_point kNow = date::sys_days{date::year{2025} / 3 / 1} + 14h + 2min + 11s;

// Takes how long before kNow the moment lies: India(1h) is 18:32:11 on that day, and a negative
// duration gives a time in the future.
std::string India(std::chrono::system_clock::duration before_now) { return IndiaText(kNow - before_now); }

// Drops fractions of a second; polls take their starting point and return their own time in this
// unit.
int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Keeps just the joined text of each item, in the order returned, so ElementsAre checks the
// sorting too.
std::vector<std::string> Lines(const std::vector<PendingItemTill>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.I);
  return out;
}

// The order store with delivery times on the menu: Dal 10 minutes, Wine 90,
// Water 0, Lassi 10. Lines are added to KOTs saved by the counter.
class KitchenStore : public ordertest::OrderStore {
 protected:
  // The base set-up has to run first, since the update changes menu rows that must already exist.
  // Every item other than 2 and 3 gets 10 minutes.
  void SetUp() override {
    OrderStore::SetUp();
    store_.Exec("UPDATE items SET delivery_time = CASE id WHEN 2 THEN 90 WHEN 3 THEN 0 ELSE 10 END");
  }

  // A KOT without lines on the table; its invoice is TableInvoice(table).
  int64_t Kot(int64_t table_id) { return SaveKot(table_id, {}); }

  // The defaults describe a live, unedited, undelivered line for one of item 1, so a test names
  // just the fields that matter to it.
  struct LineSpec {
    int64_t item_id = 1;
    int64_t qty = 1;
    std::string created_at{};  // India wall clock
    int64_t created_by = 8;  // "WTR"
    int64_t is_edited = 0;
    int64_t soft_delete = 0;
    int64_t isd = 0;
    std::optional<int64_t> dtd{};
    std::optional<std::string> updated_at{};
    std::string sp_inst{};
    std::string vrnt{};
  };
  // Inserts the line without going through the counter's save, which lets tests store states
  // directly. A failed insert fails the test and returns 0.
  int64_t AddLine(int64_t kot_id, const LineSpec& spec) {
    OrderItem line = ordertest::Line(spec.item_id, 10, spec.qty);
    line.KotId = kot_id;
    line.CreatedAt = spec.created_at.empty() ? India(1h) : spec.created_at;
    // Must follow the line that sets CreatedAt: without an explicit updated_at the line counts as
    // last changed when it was created.
    line.UpdatedAt = spec.updated_at.value_or(*line.CreatedAt);
    line.CreatedBy = spec.created_by;
    line.IsEdited = spec.is_edited;
    line.SoftDelete = spec.soft_delete;
    line.IsDelivered = spec.isd;
    line.DeliveredAt = spec.dtd;
    line.SpInst = spec.sp_inst;
    line.VrntJson = spec.vrnt;
    auto id = InsertOrderItem(db(), line);
    EXPECT_TRUE(id.ok()) << id.error().Text();
    return id.ok() ? *id : 0;
  }

  struct Delivery {
    int64_t isd, dtd, dlvr_by;
    std::string updated_at;
  };
  // Reads the columns with plain SQL, so the delivery tests do not lean on the model's own reads.
  Delivery DeliveryOf(int64_t line_id) {
    return {Int("SELECT isd FROM order_items WHERE id = ?", {line_id}),
            Int("SELECT dtd FROM order_items WHERE id = ?", {line_id}),
            Int("SELECT dlvr_by FROM order_items WHERE id = ?", {line_id}),
            Text("SELECT CAST(updated_at AS TEXT) FROM order_items WHERE id = ?", {line_id})};
  }
};

TEST_F(KitchenStore, DeliveryStateFollowsTheWaitInIndiaMinutes) {
  // The wait is cut to whole minutes and compared with the item's delivery time. For 10 minutes, 9
  // is on time, 10 to 20 is late, 21 to 120 is very late and 121 is overdue. Late reaches up to
  // twice the delivery time, so for 90 minutes it lasts until 180, and 181 goes straight to
  // overdue because 120 is already past. A negative wait is stored as 0.
  struct Case {
    int64_t item_id;  // delivery time: 1 -> 10, 2 -> 90, 3 -> 0
    std::chrono::seconds waited;
    int64_t isd;
    int64_t dtd;
  } cases[] = {
      {1, 9min + 59s, DeliveredOnTime, 9},
      {1, 10min, DeliveredLate, 10},
      {1, 20min + 59s, DeliveredLate, 20},
      {1, 21min, DeliveredVeryLate, 21},
      {1, 120min + 59s, DeliveredVeryLate, 120},
      {1, 121min, DeliveredOverdue, 121},
      // Within twice the time although past 120 minutes.
      {2, 150min, DeliveredLate, 150},
      {2, 180min + 59s, DeliveredLate, 180},
      {2, 181min, DeliveredOverdue, 181},
      // No delivery time: never on time.
      {3, 59s, DeliveredLate, 0},
      {3, 1min, DeliveredVeryLate, 1},
      {3, 120min, DeliveredVeryLate, 120},
      // Created in the future (the clock was set back).
      {1, -5min, DeliveredOnTime, 0},
  };
  int64_t kot = Kot(7);
  std::vector<int64_t> ids;
  // Ids are pushed in case order, so ids[i] belongs to cases[i] in the loop that checks the
  // results.
  for (const Case& c : cases) ids.push_back(AddLine(kot, {.item_id = c.item_id, .created_at = India(c.waited)}));

  ASSERT_TRUE(UpdateKitchenItemStatus(db(), ids, 1, 9, kNow).ok());
  for (size_t i = 0; i < ids.size(); ++i) {
    Delivery d = DeliveryOf(ids[i]);
    SCOPED_TRACE(::testing::Message() << "item " << cases[i].item_id << " after " << cases[i].waited.count() << " s");
    EXPECT_EQ(d.isd, cases[i].isd);
    EXPECT_EQ(d.dtd, cases[i].dtd);
    EXPECT_EQ(d.dlvr_by, 9);
    EXPECT_EQ(d.updated_at, "2025-03-01 19:32:11+05:30");
  }
}

TEST_F(KitchenStore, SettingBackToPendingRewritesEveryDeliveryColumn) {
  // Thirty minutes is more than twice item 1's 10 minutes but within 120, hence very late.
  int64_t line = AddLine(Kot(7), {.created_at = India(30min)});
  ASSERT_TRUE(UpdateKitchenItemStatus(db(), {line}, 1, 9, kNow).ok());
  EXPECT_EQ(DeliveryOf(line).isd, DeliveredVeryLate);

  ASSERT_TRUE(UpdateKitchenItemStatus(db(), {line}, 0, 8, kNow + 90s + 250ms).ok());
  Delivery d = DeliveryOf(line);
  EXPECT_EQ(d.isd, DeliveryPending);
  EXPECT_EQ(d.dtd, 0);
  // The user who sets the line back replaces the one who delivered it.
  EXPECT_EQ(d.dlvr_by, 8);
  // 19:32:11 plus 90.25 seconds; the fraction is written without trailing zeros.
  EXPECT_EQ(d.updated_at, "2025-03-01 19:33:41.25+05:30");

  // Any value but 0 delivers; marking again recomputes from the new time.
  ASSERT_TRUE(UpdateKitchenItemStatus(db(), {line}, 7, 9, kNow + 30min).ok());
  // Counted from created_at, not from the earlier marks: 30 minutes before kNow plus 30 after it.
  EXPECT_EQ(DeliveryOf(line).dtd, 60);
  EXPECT_EQ(DeliveryOf(line).isd, DeliveredVeryLate);

  // An empty list of lines is a success, not an error.
  EXPECT_TRUE(UpdateKitchenItemStatus(db(), {}, 1, 9, kNow).ok());
}

TEST_F(KitchenStore, DeliveryRunsInTheCallersOrderTransactionAndReadsBackEverywhere) {
  int64_t kot = Kot(7);
  int64_t line = AddLine(kot, {.created_at = India(4min)});
  {
    // Rolling back must undo the delivery, which shows that the update runs inside the transaction
    // it is handed and does not commit by itself. The block ends this transaction object's life
    // before the next one begins.
    auto tx = OrderTx::Begin(db());
    ASSERT_TRUE(tx.ok()) << tx.error().Text();
    ASSERT_TRUE(UpdateKitchenItemStatus(**tx, {line}, 1, 9, kNow + 520ms).ok());
    ASSERT_TRUE((*tx)->Rollback().ok());
  }
  EXPECT_EQ(DeliveryOf(line).isd, DeliveryPending);

  auto tx = OrderTx::Begin(db());
  ASSERT_TRUE(tx.ok()) << tx.error().Text();
  ASSERT_TRUE(UpdateKitchenItemStatus(**tx, {line}, 1, 9, kNow + 520ms).ok());
  ASSERT_TRUE((*tx)->Commit().ok());
  EXPECT_EQ(DeliveryOf(line).updated_at, "2025-03-01 19:32:11.52+05:30");
  // The order reads take the stamp as they take the plain form.
  auto lines = GetOrderItemsByKotId(db(), kot);
  ASSERT_TRUE(lines.ok()) << lines.error().Text();
  // The read puts a T between date and time but keeps the fraction and the offset.
  EXPECT_EQ((*lines)[0].UpdatedAt, "2025-03-01T19:32:11.52+05:30");
  EXPECT_EQ((*lines)[0].DeliveredAt, 4);
}

TEST_F(KitchenStore, FailedLinesAreReportedAndTheOthersWritten) {
  int64_t kot = Kot(7);
  // The good lines stand first and last in the list passed below, so the last one being written
  // shows that the four failures between them do not end the run.
  int64_t first = AddLine(kot, {.created_at = India(5min)});
  int64_t gone_menu_item = AddLine(kot, {.item_id = 77, .created_at = India(5min)});
  int64_t no_time = AddLine(kot, {.created_at = India(5min)});
  int64_t bad_time = AddLine(kot, {.created_at = India(5min)});
  int64_t last = AddLine(kot, {.created_at = India(5min)});
  // These times are spoiled by SQL because AddLine fills in a creation time when none is given.
  store_.Exec("UPDATE order_items SET created_at = NULL WHERE id = ?", {no_time});
  store_.Exec("UPDATE order_items SET created_at = 'lunch time' WHERE id = ?", {bad_time});

  test::LogCapture log;
  Status s = UpdateKitchenItemStatus(db(), {first, 999, gone_menu_item, no_time, bad_time, last}, 1, 9, kNow);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "some KOT items could not be updated");
  ASSERT_NE(s.error().Find<FailedKotItemsDetail>(), nullptr);
  // The failed ids keep the order in which they were passed. Id 999 has no line at all, while the
  // line for item 77 exists but its menu item does not.
  EXPECT_THAT(s.error().Find<FailedKotItemsDetail>()->Ids, ElementsAre(999, gone_menu_item, no_time, bad_time));
  EXPECT_THAT(log.Lines(),
              ElementsAre(HasSubstr("Error fetching item 999: "),
                          HasSubstr("Error fetching item " + std::to_string(gone_menu_item) + ": "),
                          "Item " + std::to_string(no_time) + " has a NULL created_at timestamp",
                          HasSubstr("Error parsing time for item " + std::to_string(bad_time) + ": ")));
  EXPECT_EQ(DeliveryOf(first).isd, DeliveredOnTime);
  EXPECT_EQ(DeliveryOf(last).isd, DeliveredOnTime);
  EXPECT_EQ(DeliveryOf(bad_time).isd, DeliveryPending);
}

TEST_F(KitchenStore, PendingPollListsUndeliveredLinesAndChangesSinceTheLastPoll) {
  int64_t kot = Kot(7);
  const std::string created = "2025-03-01 19:00:00";
  // 19:02:11 in India, so lines created at 19:00:00 count as changed since then only through their
  // updated_at.
  const auto since = kNow - 30min;
  int64_t plain = AddLine(kot, {.item_id = 1, .qty = 2, .created_at = created});
  int64_t edited_now = AddLine(kot, {.item_id = 2, .created_at = created, .is_edited = 1, .updated_at = India(1min)});
  // An hour ago in India: before the last poll (read as UTC it would lie
  // hours after it).
  int64_t edited_before = AddLine(kot, {.item_id = 3, .created_at = created, .is_edited = 1, .updated_at = India(1h)});
  // 14:01:00 UTC is 19:31:00 in India, after the last poll; the offset in the stamp has to be
  // honoured to see that.
  int64_t edited_utc = AddLine(
      kot, {.item_id = 3, .created_at = created, .is_edited = 2, .updated_at = "2025-03-01 14:01:00+00:00"});
  // Carries both an edit mark and a removal, so it is expected among the edited and the deleted
  // ids. No user has id 0, which shows as "--" in the captain's place.
  int64_t removed = AddLine(kot, {.item_id = 4,
                                  .created_by = 0,
                                  .is_edited = 3,
                                  .soft_delete = 1,
                                  .updated_at = *IndiaStampText(kNow - 2min + 150ms)});
  int64_t delivered = AddLine(kot, {.item_id = 1, .created_at = created, .isd = DeliveredOnTime, .dtd = 4});
  (void)plain;
  (void)edited_before;
  (void)delivered;

  auto poll = GetKitchenPendingItems(db(), UnixSeconds(since), kNow);
  ASSERT_TRUE(poll.ok()) << poll.error().Text();
  EXPECT_EQ(poll->Updated, 1);
  // The fields are item, quantity with six decimals, captain, table, creation time and edit mark.
  // The removed line is still listed, with -1 in place of its own mark of 3. The delivered line is
  // absent.
  EXPECT_THAT(Lines(poll->PendingItems),
              ElementsAre("1~2.000000~WTR~7~2025-03-01 19:00:00~0", "2~1.000000~WTR~7~2025-03-01 19:00:00~1",
                          "3~1.000000~WTR~7~2025-03-01 19:00:00~1", "3~1.000000~WTR~7~2025-03-01 19:00:00~2",
                          "4~1.000000~--~7~" + India(1h) + "~-1"));
  // In these lists KotID holds the id of the order line, not that of its KOT.
  EXPECT_EQ(poll->PendingItems[0].KotID, plain);
  // The line edited an hour ago is left out here, yet it stays in the pending list above because
  // it is still undelivered.
  EXPECT_EQ(poll->EditedItems, fmt::format("{},{},{}", edited_now, edited_utc, removed));
  EXPECT_EQ(poll->DeletedItems, std::to_string(removed));
  // The poll returns its own time, which can serve as the starting point of the next one, as in
  // the last poll below.
  EXPECT_EQ(poll->Lst, UnixSeconds(kNow));

  // The first poll lists every change whose time is known.
  auto first = GetKitchenPendingItems(db(), 0, kNow);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->EditedItems, fmt::format("{},{},{},{}", edited_now, edited_before, edited_utc, removed));

  // Nothing changes after now.
  auto later = GetKitchenPendingItems(db(), UnixSeconds(kNow), kNow);
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later->EditedItems, "");
  EXPECT_EQ(later->DeletedItems, "");
}

// The store narrows a poll's changes by the stamp's text, which is the
// wall clock of the stamp's own offset: a change just after the last poll
// is found whatever offset it carries, up to a day either way, and one just
// before it never is.
TEST_F(KitchenStore, PollFindsTheChangesAfterItWhateverOffsetTheirStampsCarry) {
  int64_t kot = Kot(7);
  const auto since = kNow - 30min;  // 2025-03-01 13:32:11 UTC
  // Adding 23:59 gives 13:32:12 UTC on 1 March, one second after the last poll, although the text
  // shows the day before.
  int64_t after_far_west = AddLine(kot, {.is_edited = 1, .updated_at = "2025-02-28 13:33:12-23:59"});
  // Taking off 23:59 gives 13:32:10 UTC on 1 March, one second before the last poll, although the
  // text shows the day after.
  int64_t before_far_east = AddLine(kot, {.is_edited = 1, .updated_at = "2025-03-02 13:31:10+23:59"});
  // Exactly 13:32:11 UTC, the moment of the last poll: a change has to be strictly later to be
  // listed.
  int64_t at_the_poll = AddLine(kot, {.is_edited = 1, .updated_at = "2025-03-01 01:32:11-12:00"});
  // Has no edit mark, so it shows up among the deleted ids and not among the edited ones.
  int64_t removed_far_west = AddLine(kot, {.soft_delete = 1, .updated_at = "2025-02-28 13:33:12-23:59"});
  // Removed otherwise than by the counter: listed as removed, never as a
  // change.
  int64_t removed_otherwise = AddLine(kot, {.soft_delete = 2, .updated_at = India(1min)});
  // A stamp held as a number is no stored time.
  int64_t numeric = AddLine(kot, {.is_edited = 1});
  // Set by SQL because AddLine stores text. The line must stay out of both lists, even in the
  // first poll.
  store_.Exec("UPDATE order_items SET updated_at = ? WHERE id = ?", {int64_t{1740836000}, numeric});
  (void)before_far_east;

  auto poll = GetKitchenPendingItems(db(), UnixSeconds(since), kNow);
  ASSERT_TRUE(poll.ok()) << poll.error().Text();
  EXPECT_EQ(poll->EditedItems, std::to_string(after_far_west));
  EXPECT_EQ(poll->DeletedItems, std::to_string(removed_far_west));

  auto first = GetKitchenPendingItems(db(), 0, kNow);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(first->EditedItems, fmt::format("{},{},{}", after_far_west, before_far_east, at_the_poll));
  EXPECT_EQ(first->DeletedItems, std::to_string(removed_far_west));

  // This list is wider than the poll's deleted ids: it takes lines removed with either mark, 1 or
  // 2.
  auto removed = GetKitchenDeletedItems(db());
  ASSERT_TRUE(removed.ok()) << removed.error().Text();
  std::vector<int64_t> ids;
  for (const PendingItemTill& t : *removed) ids.push_back(t.KotID);
  EXPECT_THAT(ids, ElementsAre(removed_far_west, removed_otherwise));
}

TEST_F(KitchenStore, QuietPollOfAnEmptyKitchen) {
  auto poll = GetKitchenPendingItems(db(), UnixSeconds(kNow - 1min), kNow);
  ASSERT_TRUE(poll.ok()) << poll.error().Text();
  // An empty pending list is encoded as null, not as []. The doubled braces are fmt's way of
  // writing a single one.
  EXPECT_EQ(record::ToJsonText(*poll), fmt::format(R"({{"updated":0,"pending_items":null,"edited_items":"",)"
                                                   R"("deleted_items":"","lst":{}}})",
                                                   UnixSeconds(kNow)));
}

TEST_F(KitchenStore, DeliveredAndDeletedLines) {
  int64_t kot = Kot(9);
  const std::string created = "2025-03-01 19:00:00";
  AddLine(kot, {.item_id = 1, .qty = 3, .created_at = created, .is_edited = 1, .isd = DeliveredLate, .dtd = 12});
  // Both delivered and removed: removal wins, so the line belongs to the deleted list alone.
  AddLine(kot, {.item_id = 2, .created_at = created, .soft_delete = 1, .isd = DeliveredOnTime, .dtd = 3});
  AddLine(kot, {.item_id = 3, .created_at = created, .is_edited = 3, .soft_delete = 1});
  AddLine(kot, {.item_id = 4, .created_at = created});

  auto delivered = GetKitchenDeliveredItems(db());
  ASSERT_TRUE(delivered.ok()) << delivered.error().Text();
  // The last two fields are the edit mark and the minutes the delivery took.
  EXPECT_THAT(Lines(*delivered), ElementsAre("1~3.000000~WTR~9~2025-03-01 19:00:00~1~12"));

  auto deleted = GetKitchenDeletedItems(db());
  ASSERT_TRUE(deleted.ok()) << deleted.error().Text();
  // Here a removed line shows its own edit mark, 0 or 3, and not the -1 that the pending poll puts
  // there.
  EXPECT_THAT(Lines(*deleted),
              ElementsAre("2~1.000000~WTR~9~2025-03-01 19:00:00~0", "3~1.000000~WTR~9~2025-03-01 19:00:00~3"));
}

TEST_F(KitchenStore, DeliveredLinesOfPendingKotsOnly) {
  const std::string created = "2025-03-01 19:00:00";
  // This KOT still has a live undelivered line, which is what lets its delivered line be shown;
  // the removed one stays hidden although it was delivered.
  int64_t waiting = Kot(9);
  AddLine(waiting, {.item_id = 1, .created_at = created, .isd = DeliveredLate, .dtd = 12});
  AddLine(waiting, {.item_id = 2, .created_at = created});
  AddLine(waiting, {.item_id = 3, .created_at = created, .soft_delete = 1, .isd = DeliveredOnTime, .dtd = 3});
  // Served whole: gone from the counter's panel, still in the kitchen
  // display's list of every delivered line.
  int64_t served = Kot(7);
  AddLine(served, {.item_id = 4, .created_at = created, .isd = DeliveredOnTime, .dtd = 5});
  // Its undelivered line was removed: served as far as the kitchen goes.
  int64_t emptied = Kot(7);
  AddLine(emptied, {.item_id = 1, .created_at = created, .isd = DeliveredOnTime, .dtd = 2});
  AddLine(emptied, {.item_id = 2, .created_at = created, .soft_delete = 1});

  auto shown = GetDeliveredItemsOfPendingKots(db());
  ASSERT_TRUE(shown.ok()) << shown.error().Text();
  EXPECT_THAT(Lines(*shown), ElementsAre("1~1.000000~WTR~9~2025-03-01 19:00:00~0~12"));
  // One line from each of the three KOTs; the delivered line that was removed is not counted.
  EXPECT_EQ(GetKitchenDeliveredItems(db())->size(), 3u);
}

TEST_F(KitchenStore, LinesOfADeletedKotAreNeverPending) {
  int64_t live = Kot(7);
  int64_t live_line = AddLine(live, {.item_id = 1, .created_at = India(5min)});
  int64_t cancelled = Kot(7);
  // The cancelled KOT gets an edited, a delivered and a removed line, so each of the lists below
  // would pick one up if it overlooked that the KOT is deleted.
  AddLine(cancelled, {.item_id = 2, .created_at = India(5min), .is_edited = 1, .updated_at = India(1min)});
  AddLine(cancelled, {.item_id = 3, .created_at = India(5min), .isd = DeliveredOnTime, .dtd = 1});
  AddLine(cancelled, {.item_id = 4, .created_at = India(5min), .soft_delete = 1, .updated_at = India(1min)});
  const int64_t inv = TableInvoice(7);
  ASSERT_TRUE(SoftDeleteKot(db(), inv, cancelled, 0).ok());

  auto poll = GetKitchenPendingItems(db(), 0, kNow);
  ASSERT_TRUE(poll.ok());
  ASSERT_EQ(poll->PendingItems.size(), 1u);
  EXPECT_EQ(poll->PendingItems[0].KotID, live_line);
  EXPECT_EQ(poll->EditedItems, "");
  EXPECT_EQ(poll->DeletedItems, "");
  EXPECT_THAT(*GetKitchenDeliveredItems(db()), IsEmpty());
  EXPECT_THAT(*GetKitchenDeletedItems(db()), IsEmpty());
  auto active = GetActiveItemsKotWise(db());
  ASSERT_TRUE(active.ok());
  ASSERT_EQ(active->size(), 1u);
  // In the listing by KOT, KotID is the id of the KOT itself, unlike in the poll.
  EXPECT_EQ((*active)[0].Items[0].KotID, live);
  auto pending = GetKitchenPendingKots(db());
  ASSERT_TRUE(pending.ok());
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].KotItemID, live_line);

  // Billing waits only for the live KOT's line; once it is delivered the
  // cancelled KOT blocks nothing.
  auto blocking = CheckPendingDeliveryKots(db(), inv);
  ASSERT_TRUE(blocking.ok());
  ASSERT_EQ(blocking->size(), 1u);
  EXPECT_EQ((*blocking)[0].KotItemID, live_line);
  ASSERT_TRUE(UpdateKitchenItemStatus(db(), {live_line}, 1, 9, kNow).ok());
  // The cancelled KOT shares this invoice and still has an undelivered line, so an empty result
  // shows that it is passed over.
  EXPECT_THAT(*CheckPendingDeliveryKots(db(), inv), IsEmpty());
}

TEST_F(KitchenStore, ActiveKotsGroupTheLiveLinesOfKotsWithUndeliveredLines) {
  int64_t kot = Kot(7);
  // The lines are added out of time order on purpose: the listing is expected oldest first, at 8,
  // 5 and 3 minutes.
  AddLine(kot, {.item_id = 2, .qty = 2, .created_at = India(3min), .is_edited = 1, .vrnt = R"([{"name":"Large"}])"});
  AddLine(kot, {.item_id = 1, .created_at = India(8min), .isd = DeliveredOnTime, .dtd = 7, .sp_inst = R"(["hot"])"});
  AddLine(kot, {.item_id = 3, .created_at = India(5min)});
  AddLine(kot, {.item_id = 4, .created_at = India(9min), .soft_delete = 1});  // removed: not listed
  AddLine(kot, {.item_id = 77, .created_at = India(9min)});                   // not on the menu any more
  // Its only undelivered line is removed: the KOT is left out.
  int64_t served = Kot(9);
  AddLine(served, {.item_id = 1, .created_at = India(5min), .isd = DeliveredLate, .dtd = 12});
  AddLine(served, {.item_id = 2, .created_at = India(5min), .soft_delete = 1});

  auto active = GetActiveItemsKotWise(db());
  ASSERT_TRUE(active.ok()) << active.error().Text();
  ASSERT_EQ(active->size(), 1u);
  const ActiveKot& a = (*active)[0];
  // Invoice, table and captain come first, then 3 lines, 1 delivered and 2 undelivered, then the
  // oldest creation time. The two lines from 9 minutes ago, one removed and one off the menu,
  // affect neither the counts nor that time.
  EXPECT_EQ(a.Kot, fmt::format("{}~7~WTR~3~1~2~{}", TableInvoice(7), India(8min)));
  // Name, quantity with two decimals, delivery time, delivery state and edit mark.
  EXPECT_THAT(Lines(a.Items), ElementsAre("item 1~1.00~10~1~0", "item 3~1.00~0~0~0", "item 2~2.00~90~0~1"));
  // An empty vrnt is left out of the JSON, while an empty spi is still written, as the next check
  // shows.
  EXPECT_EQ(record::ToJsonText(a.Items[0]), fmt::format(R"({{"kot_id":{},"i":"item 1~1.00~10~1~0","spi":"[\"hot\"]"}})", kot));
  EXPECT_EQ(record::ToJsonText(a.Items[2]),
            fmt::format(R"({{"kot_id":{},"i":"item 2~2.00~90~0~1","spi":"","vrnt":"[{{\"name\":\"Large\"}}]"}})", kot));

  // With every line delivered, no KOT is left to list.
  store_.Exec("UPDATE order_items SET isd = 1");
  EXPECT_THAT(*GetActiveItemsKotWise(db()), IsEmpty());
}

TEST_F(KitchenStore, PendingKotsInFullAndTheInvoicesUndeliveredLines) {
  int64_t kot = Kot(7);
  int64_t line = AddLine(kot, {.item_id = 1, .qty = 2, .created_at = "2025-03-01 19:00:00", .sp_inst = R"(["no onion"])"});
  // This line and the next are in the same KOT but must not appear: one is delivered, the other
  // removed.
  AddLine(kot, {.item_id = 2, .isd = DeliveredOnTime, .dtd = 2});
  AddLine(kot, {.item_id = 3, .soft_delete = 1});
  AddLine(Kot(9), {.item_id = 4, .created_at = "2025-03-01 19:05:00"});

  auto pending = GetKitchenPendingKots(db());
  ASSERT_TRUE(pending.ok()) << pending.error().Text();
  ASSERT_EQ(pending->size(), 2u);
  EXPECT_EQ(record::ToJsonText((*pending)[0]),
            fmt::format(R"({{"kot_item_id":{},"item_id":1,"item_qty":2,"captain":"WTR","table_id":7,)"
                        R"("created_at":"2025-03-01 19:00:00","is_edited":0,"sp_inst":"[\"no onion\"]"}})",
                        line));
  EXPECT_EQ((*pending)[1].TableID, 9);

  auto billing = CheckPendingDeliveryKots(db(), TableInvoice(7));
  ASSERT_TRUE(billing.ok()) << billing.error().Text();
  ASSERT_EQ(billing->size(), 1u);
  // The billing check leaves out the captain and reports table 0, although the KOT is on table 7.
  EXPECT_EQ(record::ToJsonText((*billing)[0]),
            fmt::format(R"({{"kot_item_id":{},"item_id":1,"item_qty":2,"table_id":0,)"
                        R"("created_at":"2025-03-01 19:00:00","is_edited":0,"sp_inst":"[\"no onion\"]"}})",
                        line));

  // A NULL here makes the row unreadable. Both reads fail as a whole instead of skipping it, each
  // with its own message prefix.
  store_.Exec("UPDATE order_items SET vrnt_json = NULL WHERE id = ?", {line});
  auto failed = CheckPendingDeliveryKots(db(), TableInvoice(7));
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().Text(), ::testing::StartsWith("failed to scan row: "));
  auto failed_read = GetKitchenPendingKots(db());
  ASSERT_FALSE(failed_read.ok());
  EXPECT_THAT(failed_read.error().Text(), ::testing::StartsWith("error scanning row: "));

  // A store that cannot run the read says so, apart from a row it cannot read.
  store_.Exec("ALTER TABLE users RENAME TO users_gone");
  auto not_run = GetKitchenDeliveredItems(db());
  ASSERT_FALSE(not_run.ok());
  EXPECT_THAT(not_run.error().Text(), ::testing::StartsWith("error fetching order items: "));
}

TEST_F(KitchenStore, KitchenTableLinesPutTheSectionThird) {
  // Has to come before the next update, which gives table 12 its own order type.
  store_.Exec("UPDATE tables SET order_type = 1");
  store_.Exec("UPDATE tables SET tab_status = 2, section_id = 5, order_type = 2 WHERE id = 12");
  auto tables = GetTablesFromDB(db());
  ASSERT_TRUE(tables.ok()) << tables.error().Text();
  // Section 5 stands third, and the two 2s of table 12 come from tab_status and order_type. The
  // matcher leaves the order of the tables open.
  EXPECT_THAT(*tables, UnorderedElementsAre("7~T7~1~1~1~1", "9~T9~1~1~1~1", "12~T12~5~2~4~2"));
}

}  // namespace
}  // namespace qd::models
