// The kitchen display's actions (51-56) through real sockets against the
// order store, seeded with lines whose times are India Standard Time wall
// clock (the tests run under TZ=UTC).
#include <gmock/gmock.h>

#include "backend/core/time.h"
#include "backend/database/models/kitchen_items.h"
#include "backend/database/models/kot_moves.h"
#include "backend/database/models/store_time.h"
#include "tests/server/companion_fixture.h"
#include "tests/support/log_capture.h"

namespace qd::server::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Drives the kitchen display's requests as user 8 and checks each outcome from outside: the reply,
// the store's rows, the log and, for deliveries, the pushes and page events. SetUp connects the
// display and saves a KOT without lines; a test then adds lines with Line, sends an action and
// reads the columns back. Session stamping is checked in pairs: AgeSession puts an old last_sync
// in the row before the request, and Stamped tells afterwards whether it was replaced. Actions 51
// to 54 only list, while 55 changes lines and 56 reprints, so these two are also tested with
// repeated message ids.
class KitchenTest : public CompanionServer {
 protected:
  // The base fixture is set up first, because the connection and the KOT need its server and
  // store. The 7 given to SaveKot comes back in the expected item texts, after "WTR".
  void SetUp() override {
    CompanionServer::SetUp();
    kds_ = Connect(8, kProductKitchen, "kds");
    kot_ = SaveKot(7, {});
  }

  // An order line of the KOT, created `ago` before now by the waiter.
  int64_t Line(int64_t kot, int64_t item, std::chrono::minutes ago, int64_t isd = 0, int64_t soft_delete = 0,
               int64_t is_edited = 0) {
    models::OrderItem line = models::ordertest::Line(item, 10, 2);
    line.KotId = kot;
    // The age is what the delivery tests measure: a line made 12 minutes ago and marked now gets a
    // dtd of 12. UpdatedAt takes the same time, so a fresh row does not look changed since its
    // creation.
    line.CreatedAt = IndiaText(std::chrono::system_clock::now() - ago);
    line.UpdatedAt = line.CreatedAt;
    line.CreatedBy = 8;
    line.IsDelivered = isd;
    line.SoftDelete = soft_delete;
    line.IsEdited = is_edited;
    auto id = models::InsertOrderItem(db(), line);
    // A failed insert fails the test but does not stop it; the caller then goes on with id 0.
    EXPECT_TRUE(id.ok()) << id.error().Text();
    return id.ok() ? *id : 0;
  }
  // Reads the time as the store holds it, so the expected replies carry the stored text and need
  // no second formatting of the clock.
  std::string Created(int64_t line) { return Text("SELECT CAST(created_at AS TEXT) FROM order_items WHERE id = ?", {line}); }
  int64_t Isd(int64_t line) { return Int("SELECT isd FROM order_items WHERE id = ?", {line}); }
  void AgeSession() {
    store_.Exec("UPDATE captain_master SET last_sync = '2000-01-01 00:00:00' WHERE session_id = ?", {kds_.sid});
  }
  // Means something only after AgeSession: any last_sync other than that fixed old time counts as
  // stamped, whatever its value.
  bool Stamped() {
    return Text("SELECT last_sync FROM captain_master WHERE session_id = ?", {kds_.sid}) != "2000-01-01 00:00:00";
  }

  Companion kds_;
  int64_t kot_ = 0;
};

TEST_F(KitchenTest, PollListsWhatIsPendingAndWhatChanged) {
  const int64_t waiting = Line(kot_, 1, std::chrono::minutes(5));
  // The last three arguments are isd, soft_delete and is_edited, so this line is pending and
  // edited, and the next one is pending and removed.
  const int64_t edited = Line(kot_, 2, std::chrono::minutes(4), 0, 0, 1);
  const int64_t removed = Line(kot_, 3, std::chrono::minutes(3), 0, 1);
  Line(kot_, 4, std::chrono::minutes(2), 1);  // delivered: not pending
  AgeSession();
  // Taken in whole seconds, as "lst" is, and before the request, so the reply's time can equal it
  // but not be smaller.
  const int64_t before = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
  qd::test::LogCapture log;
  const std::string reply = kds_.AskRaw({{"ca", 51}, {"cv", {{"sid", kds_.sid}, {"lst", 0}}}});
  // The log counts the lists; the lines themselves only with the bodies.
  EXPECT_THAT(log.Lines(), Contains("Pending Items: 3 pending, 1 edited, 1 deleted"));
  // Each item text holds "~WTR~", so its absence from the log shows that no line was written out
  // there.
  EXPECT_EQ(log.Text().find("~WTR~"), std::string::npos) << log.Text();
  auto j = json::Parse(reply);
  ASSERT_TRUE(j.ok()) << reply;
  // The server picks this time itself, so it is read from the reply and put back into the expected
  // bytes below.
  const int64_t lst = (*j)["pv"]["lst"].get<int64_t>();
  EXPECT_GE(lst, before);
  // Builds one pending item as the app gets it. Here "kot_id" holds the order line's id, not the
  // KOT's. For the edited line the "i" text is "2~2.000000~WTR~7~", then its creation time, then
  // "~1"; the last field is 0 for an untouched line and -1 for a removed one.
  auto line = [&](int64_t id, int64_t item, int64_t mark) {
    return "{\"kot_id\":" + std::to_string(id) + ",\"i\":\"" + std::to_string(item) + "~2.000000~WTR~7~" +
           Created(id) + "~" + std::to_string(mark) + "\",\"spi\":\"\"}";
  };
  // Removed lines are still pending (marked -1); the id lists name the
  // edited and the removed ones.
  EXPECT_EQ(reply, R"({"msgId":"","pa":"51","pv":{"updated":1,"pending_items":[)" + line(waiting, 1, 0) + "," +
                       line(edited, 2, 1) + "," + line(removed, 3, -1) + R"(],"edited_items":")" +
                       std::to_string(edited) + R"(","deleted_items":")" + std::to_string(removed) +
                       R"(","lst":)" + std::to_string(lst) + R"(},"ss":true,"rat":0})");
  EXPECT_TRUE(Stamped());
}

TEST_F(KitchenTest, PollWithNothingNewSaysSo) {
  // The KOT's one line is already delivered, so nothing is pending.
  Line(kot_, 1, std::chrono::minutes(5), 1);
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  qd::test::LogCapture log;
  // A last sync 5 seconds ahead lies after everything in the store, so no row can count as changed
  // since then. The reply then has "updated" 0, a null item list and empty id texts.
  std::string reply = kds_.AskRaw({{"ca", 51}, {"cv", {{"sid", kds_.sid}, {"lst", now + 5}}}});
  auto j = json::Parse(reply);
  ASSERT_TRUE(j.ok());
  const int64_t lst = (*j)["pv"]["lst"].get<int64_t>();
  EXPECT_THAT(log.Lines(), Contains("Pending Items: 0 pending, 0 edited, 0 deleted"));
  EXPECT_EQ(reply, R"({"msgId":"","pa":"51","pv":{"updated":0,"pending_items":null,"edited_items":"",)"
                   R"("deleted_items":"","lst":)" + std::to_string(lst) + R"(},"ss":true,"rat":0})");
  // The bound is now, not now + 5: the app's own time need not come back.
  EXPECT_GE(lst, now);
}

TEST_F(KitchenTest, DeliveredDeletedAndByKotReads) {
  const int64_t served = Line(kot_, 1, std::chrono::minutes(30), 1);
  // Line leaves dtd alone, so it is set by hand here. It shows up as the last field of the
  // delivered item, "~0~12"; a deleted item ends at "~0" and has no such field.
  store_.Exec("UPDATE order_items SET dtd = 12 WHERE id = ?", {served});
  const int64_t removed = Line(kot_, 2, std::chrono::minutes(20), 0, 1);
  Line(kot_, 3, std::chrono::minutes(10));
  // A line of a cancelled KOT is in none of them.
  const int64_t other = SaveKot(9, {});
  // One pending and one delivered line, so that both the delivered list and the list by KOT would
  // show an extra entry if the cancelled KOT were not left out. The lines go in before the KOT is
  // cancelled.
  Line(other, 1, std::chrono::minutes(10));
  Line(other, 1, std::chrono::minutes(10), 1);
  ASSERT_TRUE(models::SoftDeleteKot(db(), TableInvoice(9), other, 9).ok());

  AgeSession();
  qd::test::LogCapture log;
  EXPECT_EQ(kds_.AskRaw({{"ca", 52}, {"cv", {{"sid", kds_.sid}}}}),
            R"({"msgId":"","pa":"52","pv":{"delivered_items":[{"kot_id":)" + std::to_string(served) +
                R"(,"i":"1~2.000000~WTR~7~)" + Created(served) + R"(~0~12","spi":""}]},"ss":true,"rat":0})");
  EXPECT_TRUE(Stamped());
  EXPECT_EQ(kds_.AskRaw({{"ca", 53}, {"cv", {{"sid", kds_.sid}}}}),
            R"({"msgId":"","pa":"53","pv":{"deleted_items":[{"kot_id":)" + std::to_string(removed) +
                R"(,"i":"2~2.000000~WTR~7~)" + Created(removed) + R"(~0","spi":""}]},"ss":true,"rat":0})");
  // By KOT: every item carries the KOT's id.
  Json byKot = kds_.Ask(54);
  EXPECT_EQ(byKot["pa"], "54");
  // Only the KOT of the first three lines is listed. Its items carry the KOT's id in "kot_id",
  // where actions 52 and 53 put the line's id in the field of that name.
  ASSERT_EQ(byKot["pv"]["active_kots"].size(), 1u) << byKot.dump();
  for (const Json& item : byKot["pv"]["active_kots"][0]["items"]) EXPECT_EQ(item["kot_id"], kot_);
  EXPECT_EQ(byKot["pv"]["active_kots"][0]["items"].size(), 2u);
  EXPECT_THAT(log.Lines(), Contains("Delivered Items: 1 listed"));
  EXPECT_THAT(log.Lines(), Contains("Active KOT Items: 1 listed"));
  EXPECT_EQ(log.Text().find("~WTR~"), std::string::npos) << log.Text();
}

// The KOT from SetUp exists but has no lines, so the null for action 54 also shows that a KOT
// without lines is not listed.
TEST_F(KitchenTest, EmptyListsAreNull) {
  EXPECT_EQ(kds_.AskRaw({{"ca", 52}, {"cv", {{"sid", kds_.sid}}}}),
            R"({"msgId":"","pa":"52","pv":{"delivered_items":null},"ss":true,"rat":0})");
  EXPECT_EQ(kds_.AskRaw({{"ca", 53}, {"cv", {{"sid", kds_.sid}}}}),
            R"({"msgId":"","pa":"53","pv":{"deleted_items":null},"ss":true,"rat":0})");
  EXPECT_EQ(kds_.AskRaw({{"ca", 54}, {"cv", {{"sid", kds_.sid}}}}),
            R"({"msgId":"","pa":"54","pv":{"active_kots":null},"ss":true,"rat":0})");
}

TEST_F(KitchenTest, ReadFailuresGiveFixedTextsAndNoStamp) {
  // Without the table the reads fail, while the session row is still there, so the replies are
  // read errors and not session refusals.
  store_.Exec("DROP TABLE order_items");
  AgeSession();
  qd::test::LogCapture log;
  struct Case {
    int64_t ca;
    std::string text, logged;
  } cases[] = {
      {51, "Server error fetching pending kitchen items.", "Error fetching Pending Items: Return GetKitchenPendingItems: "},
      {52, "Server error fetching delivered kitchen items.", "Error fetching Delivered Items: "},
      {53, "Server error fetching deleted kitchen items.", "Error fetching Deleted Items: "},
      {54, "Server error fetching active KOT items.", "Error fetching Active KOT Items: "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kds_.AskRaw({{"ca", c.ca}, {"cv", {{"sid", kds_.sid}}}}),
              R"({"msgId":"","pa":"0","pv":")" + c.text + R"(","ss":false,"rat":0})");
    bool logged = false;
    // Only the start of the line is compared, as the store's own error text follows it. The log is
    // not cleared between the cases, but their prefixes differ, so one case cannot pass on
    // another's line.
    for (const auto& l : log.Lines()) logged |= l.starts_with(c.logged);
    EXPECT_TRUE(logged) << c.ca;
  }
  // One check covers the four requests: the session was aged once before them, and a stamp by any
  // of them would have stayed.
  EXPECT_FALSE(Stamped());
}

TEST_F(KitchenTest, EveryActionNeedsTheSessionRow) {
  // The point of sale removed the row (an online login clears them all).
  store_.Exec("DELETE FROM captain_master");
  // A message id is sent, yet the refusal's "msgId" is empty: a refused request is not answered
  // under its id.
  for (int64_t ca : {51, 52, 53, 54, 55, 56}) {
    EXPECT_EQ(kds_.AskRaw({{"ca", ca}, {"msgId", "m" + std::to_string(ca)}, {"cv", {{"sid", kds_.sid},
                                                                                      {"kot_ids", "1"}}}}),
              R"({"msgId":"","pa":"0","pv":"You are not active at POS, Login Again","ss":false,"rat":0})")
        << ca;
  }
}

TEST_F(KitchenTest, MarkingDeliveredTellsTheKitchensAndThePage) {
  const int64_t a = Line(kot_, 1, std::chrono::minutes(12));
  const int64_t b = Line(kot_, 2, std::chrono::minutes(3));
  auto other = Connect(9, kProductKitchen, "kds2");
  AgeSession();
  std::string reply = kds_.AskRaw({{"ca", 55},
                                   {"msgId", "d1"},
                                   {"cv", {{"sid", kds_.sid}, {"kot_ids", std::to_string(a) + "," + std::to_string(b)},
                                           {"isd", 1}}}});
  EXPECT_EQ(WithoutRat(reply),
            R"({"msgId":"d1","pa":"55","pv":{"message":"Successfully Updated Delivery Status","status":true},)"
            R"("ss":true,"rat":0})");
  // Dal waits 10 minutes: 12 is late; Wine's 3 minutes are on time.
  EXPECT_EQ(Isd(a), models::DeliveredLate);
  EXPECT_EQ(Isd(b), models::DeliveredOnTime);
  // Whole minutes from the line's creation to the mark.
  EXPECT_EQ(Int("SELECT dtd FROM order_items WHERE id = ?", {a}), 12);
  // The deliverer is the app's own user (8), who marked the lines, not the
  // user at the point of sale (9).
  EXPECT_EQ(Int("SELECT dlvr_by FROM order_items WHERE id = ?", {a}), 8);
  EXPECT_EQ(Int("SELECT dlvr_by FROM order_items WHERE id = ?", {b}), 8);
  EXPECT_TRUE(Stamped());
  auto push = other.NextPush();
  ASSERT_TRUE(push.has_value());
  // This is the parsed push written out again with its keys in alphabetical order, so "rat" stands
  // before "ss", unlike in the raw replies.
  EXPECT_EQ(push->dump(),
            R"({"msgId":"","pa":"57","pv":{"message":"Kot Updated. please Refresh","status":true},"rat":0,"ss":true})");
  // The page event may come after the reply, so it is waited for. The recorder counts from the
  // test's start, which is why the second mark below waits for two.
  ASSERT_TRUE(events_.WaitFor("55"));

  // And back to pending.
  Json back = kds_.Ask(55, {{"kot_ids", std::to_string(a)}, {"isd", 0}}, "d2");
  EXPECT_EQ(back["pv"]["status"], true);
  EXPECT_EQ(Isd(a), models::DeliveryPending);
  // Going back to pending also clears the minutes: the 12 written above becomes 0.
  EXPECT_EQ(Int("SELECT dtd FROM order_items WHERE id = ?", {a}), 0);
  EXPECT_TRUE(events_.WaitFor("55", 2));
}

TEST_F(KitchenTest, FailedUpdatesAnswerWhyAndTellNobody) {
  const int64_t a = Line(kot_, 1, std::chrono::minutes(12));
  const int64_t b = Line(kot_, 2, std::chrono::minutes(3));
  const std::string ids = std::to_string(a) + "," + std::to_string(b);
  struct Case {
    std::string kot_ids;
    std::string message;
  } cases[] = {
      {"", "No KOT Item IDs provided for update"},
      {std::to_string(a) + ", " + std::to_string(b), "KOT Item IDs contain invalid format."},
      {std::to_string(a) + ",,", "KOT Item IDs contain invalid format."},
      {"x", "KOT Item IDs contain invalid format."},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string reply = kds_.AskRaw(
        {{"ca", 55}, {"msgId", "f" + std::to_string(++n)}, {"cv", {{"sid", kds_.sid}, {"kot_ids", c.kot_ids}, {"isd", 1}}}});
    // The refusal is in "status"; "ss" stays true and the message id is echoed, so an app must
    // look at "status" to learn that nothing was marked.
    EXPECT_EQ(WithoutRat(reply), R"({"msgId":"f)" + std::to_string(n) + R"(","pa":"55","pv":{"message":")" +
                                     c.message + R"(","status":false},"ss":true,"rat":0})")
        << c.kot_ids;
  }
  // The second and third lists begin with a's valid id, yet a is unmarked: a list with a bad part
  // is refused as a whole before anything is written.
  EXPECT_EQ(Isd(a), 0);
  EXPECT_EQ(Isd(b), 0);

  // One id without a row: the other is written, the answer says it failed.
  Json partly = kds_.Ask(55, {{"kot_ids", std::to_string(a) + ",999999"}, {"isd", 1}}, "f9");
  // Unlike a badly formed list, a well-formed one with an unknown id is not undone: a keeps its
  // mark although the status is false.
  EXPECT_EQ(partly["pv"]["message"], "Error updating kitchen item status");
  EXPECT_EQ(partly["pv"]["status"], false);
  EXPECT_EQ(Isd(a), models::DeliveredLate);

  // The failed update's id is recorded on purpose: a resend with it is only
  // acknowledged; a retry needs a new id.
  Json resent = kds_.Ask(55, {{"kot_ids", ids}, {"isd", 1}}, "f1");
  // The id "f1" first came with an empty list. This time the list is valid, but b stays pending,
  // so the request was not run; a proves nothing here, being marked already.
  EXPECT_TRUE(resent["pv"].is_null()) << resent.dump();
  EXPECT_EQ(Isd(b), 0);

  // None of these told the kitchens or the page.
  EXPECT_FALSE(kds_.NextPush(300ms).has_value());
  EXPECT_THAT(events_.Actions(), ::testing::Not(Contains("55")));

  // The marks are the app's user's: they need no user at the point of sale.
  store_.Exec("DELETE FROM user_info");
  Json marked = kds_.Ask(55, {{"kot_ids", std::to_string(b)}, {"isd", 1}}, "u1");
  EXPECT_EQ(marked["pv"]["status"], true) << marked.dump();
  EXPECT_EQ(Int("SELECT dlvr_by FROM order_items WHERE id = ?", {b}), 8);
}

TEST_F(KitchenTest, ReprintAnswersSuccessWhateverThePrinting) {
  AgeSession();
  qd::test::LogCapture log;
  // The saved KOT and one that does not exist get the same success. The message id is made from
  // the KOT's number, because a second request under one id would only be acknowledged, with a
  // null "pv".
  for (int64_t kot : {kot_, int64_t{999999}}) {
    std::string reply =
        kds_.AskRaw({{"ca", 56}, {"msgId", "p" + std::to_string(kot)}, {"cv", {{"sid", kds_.sid}, {"kot_id", kot}}}});
    EXPECT_EQ(WithoutRat(reply), R"({"msgId":"p)" + std::to_string(kot) +
                                     R"(","pa":"56","pv":{"message":"Successfully printed KOT","status":true},)"
                                     R"("ss":true,"rat":0})");
  }
  EXPECT_TRUE(Stamped());
  // The reprint runs after the reply.
  EXPECT_TRUE(WaitForLog(log, "no enabled KOT printer profile matched this ticket", 20s)) << log.Text();
}

// A mark, last_sync and the message id are one commit: when the id cannot
// be recorded nothing is written and the app hears a failure; its resend
// is then processed, once.
TEST_F(KitchenTest, AMessageIdThatCannotBeRecordedLeavesNothingWritten) {
  const int64_t a = Line(kot_, 1, std::chrono::minutes(12));
  struct Case {
    int64_t action;
    Json cv;
    std::string failure;  // the reply's text while the id cannot be recorded
  };
  const Case cases[] = {
      {55, {{"kot_ids", std::to_string(a)}, {"isd", 1}}, "Error updating kitchen item status"},
      {56, {{"kot_id", kot_}}, "Server error, please try again."},
  };
  for (const Case& c : cases) {
    const std::string id = "once-" + std::to_string(c.action);
    // Aged anew for each action, since the successful resend of the one before has stamped the
    // session.
    AgeSession();
    // Makes the recording of the message id fail, the step that has to succeed together with the
    // mark and the stamp.
    store_.FailOn("INSERT ON ws_msg_dedupe");
    Json failed = kds_.Ask(c.action, c.cv, id);
    // The failure carries an empty "msgId", and its text depends on the action: 55 has its own, 56
    // the general one.
    EXPECT_EQ(failed, Json({{"msgId", ""}, {"pa", "99"}, {"pv", c.failure}, {"ss", false}, {"rat", 0}})) << c.action;
    EXPECT_FALSE(Stamped()) << c.action;
    EXPECT_EQ(Isd(a), models::DeliveryPending) << c.action;
    // With no id left behind, the resend below under the same id counts as new and is carried out.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM ws_msg_dedupe WHERE msg_id = ?", {id}), 0) << c.action;
    store_.HealStore();

    Json done = kds_.Ask(c.action, c.cv, id);
    EXPECT_EQ(done["pa"], std::to_string(c.action)) << done.dump();
    EXPECT_EQ(done["pv"]["status"], true) << done.dump();
    EXPECT_TRUE(Stamped()) << c.action;
    EXPECT_TRUE(kds_.Ask(c.action, c.cv, id)["pv"].is_null()) << c.action;  // the resend is only acknowledged
    EXPECT_EQ(Int("SELECT COUNT(*) FROM ws_msg_dedupe WHERE msg_id = ?", {id}), 1) << c.action;
    // Action 55 has just marked the line as late. Setting it back lets the next case, 56, start
    // from a pending line, as the check after its failure expects.
    store_.Exec("UPDATE order_items SET isd = 0 WHERE id = ?", {a});
  }
}

}  // namespace
}  // namespace qd::server::test
