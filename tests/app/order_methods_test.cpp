// The order methods through the bridge, on the real workflows and store:
// each answer's shape, the refusals with their texts, what the store holds
// afterwards and which companion pushes followed.
#include <gmock/gmock.h>

#include "backend/app/order_methods.h"
#include "tests/app/order_fixture.h"
#include "tests/support/log_capture.h"

namespace qd::app {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// One KOT goes through its whole life here, each step working on the ids and the store state the
// step before left, so the blocks can't be reordered. Call waits for the follow-up work, which is
// why the push counters can be compared directly after it.
TEST_F(OrderMethods, AKotIsSavedEditedAndDeletedUntilItsTableIsFreeAgain) {
  Reply saved = Call("SubmitKot", "[" + KotJson(7, 2) + ", 2]");
  ASSERT_TRUE(saved.Success()) << saved.raw;
  EXPECT_EQ(saved.Message(), "SuccessFully Submit Kot");
  EXPECT_FALSE(saved.Has("error"));
  const int64_t kot = saved.Data()["kot_id"].get<int64_t>();
  // Read while the table is running: once the last KOT is deleted, the table's row holds -1 and
  // the id could no longer be looked up for the checks at the end.
  const int64_t inv = TableRow(7).InvId;
  EXPECT_EQ(TableRow(7).TabStatus, models::TableRunning);
  EXPECT_EQ(Pushed(), std::make_pair(1, 1));

  // Sending the stored lines back changes nothing, and still tells both.
  ResetPushes();
  // LinesJson gives the stored records as a JSON array, so it goes in unquoted as the second
  // argument. The trailing 2 is the print mode that PageKot also uses by default.
  Reply unchanged = Call("EditKot", fmt::format("[{}, {}, 2]", kot, LinesJson(kot)));
  ASSERT_TRUE(unchanged.Success()) << unchanged.raw;
  EXPECT_EQ(unchanged.Message(), "SuccessFully Updated Kot");
  EXPECT_FALSE(unchanged.Has("data"));
  // The edit mark depends on a real difference in the lines, not on the call having been made; the
  // pushes below are counted all the same.
  EXPECT_EQ(Kot(kot).IsEdited, 0);
  EXPECT_EQ(Pushed(), std::make_pair(1, 1));

  // Leaving every line out deletes the KOT softly; the counter keeps the
  // invoice on its running table.
  ResetPushes();
  Reply emptied = Call("EditKot", fmt::format("[{}, [], 2]", kot));
  ASSERT_TRUE(emptied.Success()) << emptied.raw;
  // The row has to survive for this read: an emptied KOT is only flagged, and its invoice and
  // table stay as they were until DeleteKot runs.
  EXPECT_EQ(Kot(kot).SoftDelete, 1);
  EXPECT_TRUE(InvoiceExists(inv));
  EXPECT_EQ(TableRow(7).TabStatus, models::TableRunning);
  EXPECT_EQ(Pushed(), std::make_pair(1, 1));

  ResetPushes();
  // DeleteKot takes the invoice id first and the KOT id second. It accepts a KOT that is already
  // softly deleted, and that is how the counter frees a table whose KOT was emptied by an edit.
  Reply deleted = Call("DeleteKot", fmt::format("[{}, {}]", inv, kot));
  ASSERT_TRUE(deleted.Success()) << deleted.raw;
  EXPECT_EQ(deleted.Message(), "Successfully Delete Kot");
  EXPECT_EQ(deleted.Data()["count_kots"], 0);
  EXPECT_FALSE(InvoiceExists(inv));
  // With no KOT left the rows really go: the count would still be 1 if the KOT had merely kept its
  // soft delete flag. The order lines are counted by KOT id because they hang on the KOT.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM table_kot WHERE inv_id = ?", {inv}), 0);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM order_items WHERE kot_id = ?", {kot}), 0);
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);
  EXPECT_EQ(TableRow(7).InvId, -1);
  EXPECT_EQ(Pushed(), std::make_pair(1, 1));
}

TEST_F(OrderMethods, DeletingOneOfTwoKotsRecalculatesTheInvoiceAndKeepsTheTable) {
  // Both KOTs land on the table's one running invoice: 2 x 20 = 40 and 3 x 20 = 60 make the 100
  // checked below. Deleting the first must leave 60.
  const int64_t first = PageKot(7, 2);
  PageKot(7, 3);
  const int64_t inv = TableRow(7).InvId;
  // An invoice without a stored total reads as 0 here and fails the comparison, instead of
  // throwing on the empty optional.
  ASSERT_DOUBLE_EQ(Invoice(inv).InvTotalAmt.value_or(0), 100);
  ResetPushes();

  Reply r = Call("DeleteKot", fmt::format("[{}, {}]", inv, first));
  ASSERT_TRUE(r.Success()) << r.raw;
  EXPECT_EQ(r.Data()["count_kots"], 1);
  EXPECT_DOUBLE_EQ(Invoice(inv).InvTotalAmt.value_or(0), 60);
  // While another KOT remains, deletion is soft and the row can still be read. That differs from
  // deleting the last KOT, which removes the rows along with the invoice.
  EXPECT_EQ(Kot(first).SoftDelete, 1);
  EXPECT_EQ(TableRow(7).TabStatus, models::TableRunning);
  EXPECT_EQ(Pushed(), std::make_pair(1, 1));
}

TEST_F(OrderMethods, KotsAndWholeOrdersMoveToOtherTables) {
  // Two KOTs are needed so that moving one leaves the other behind: table 7 then keeps its invoice
  // while table 9 starts to run.
  PageKot(7);
  const int64_t second = PageKot(7);
  const int64_t inv = TableRow(7).InvId;
  ResetPushes();

  // The arguments are the invoice, the KOT's instance id as a JSON string, the table it leaves and
  // the table it goes to. The instance id is not the row id that PageKot returns, so it is read
  // from the stored KOT.
  Reply kot = Call("MoveKot", fmt::format(R"([{}, "{}", 7, 9])", inv, Kot(second).KotInstanceId));
  ASSERT_TRUE(kot.Success()) << kot.raw;
  EXPECT_EQ(kot.Message(), "Successfully Move Kot");
  EXPECT_FALSE(kot.Has("data"));
  EXPECT_EQ(TableRow(9).TabStatus, models::TableRunning);
  EXPECT_EQ(TableRow(7).InvId, inv);  // the first KOT stays
  // A move tells the waiters' side but not the kitchen: one table push and no kitchen push, for a
  // single KOT as for a whole table.
  EXPECT_EQ(Pushed(), std::make_pair(1, 0));

  ResetPushes();
  // Taken before the move, since table 9 is free afterwards. The order does not keep this invoice
  // on its new table: the check below expects it to be gone.
  const int64_t moved_inv = TableRow(9).InvId;
  Reply table = Call("MoveTable", "[9, 12, 0]");
  ASSERT_TRUE(table.Success()) << table.raw;
  EXPECT_EQ(table.Message(), "SuccessFully Move Table");
  EXPECT_EQ(TableRow(9).TabStatus, models::TableFree);
  EXPECT_EQ(TableRow(12).TabStatus, models::TableRunning);
  EXPECT_FALSE(InvoiceExists(moved_inv));
  EXPECT_EQ(Pushed(), std::make_pair(1, 0));

  // A failed move tells no one.
  ResetPushes();
  // Table 12 still holds the order moved there a moment ago, so the refusal is about source and
  // target being the same table and not about an empty source.
  Reply onto_itself = Call("MoveTable", "[12, 12, 0]");
  EXPECT_FALSE(onto_itself.Success());
  EXPECT_TRUE(onto_itself.Has("error"));
  EXPECT_EQ(onto_itself.Message(), "cannot move table 12 onto itself");
  EXPECT_EQ(Pushed(), std::make_pair(0, 0));
}

TEST_F(OrderMethods, TheKotsOfABillPendingCollectionAreNeitherDeletedNorMoved) {
  const int64_t kot = PageKot(7, 2);
  const int64_t inv = TableRow(7).InvId;
  // The KOT comes to 2 x 20 = 40 and 20 is received, so the bill is made but its table waits for
  // the other 20. The fixture's SetUp has turned the billing notices off, otherwise the
  // undelivered Water would refuse this bill.
  ASSERT_TRUE(Call("GenerateInvoice", "[" + BillJson(7, 20) + ", 0, 2]").Success());
  ASSERT_EQ(TableRow(7).TabStatus, models::TablePendingCollection);
  // Kept to show that the refused calls leave the bill number as it was; a recalculated or
  // reopened invoice could lose it.
  const std::string number = NumberOf(inv);
  ResetPushes();

  Reply deleted = Call("DeleteKot", fmt::format("[{}, {}]", inv, kot));
  EXPECT_FALSE(deleted.Success());
  EXPECT_TRUE(deleted.Has("error"));
  EXPECT_EQ(deleted.Message(), "table has a billed invoice pending collection");
  Reply moved = Call("MoveKot", fmt::format(R"([{}, "{}", 7, 9])", inv, Kot(kot).KotInstanceId));
  EXPECT_FALSE(moved.Success());
  EXPECT_EQ(moved.Message(), "table has a billed invoice pending collection");

  // Both refusals must come before any write: the KOT is still live, the bill keeps its number and
  // the target table 9 was not occupied.
  EXPECT_EQ(Kot(kot).SoftDelete, 0);
  EXPECT_EQ(NumberOf(inv), number);
  EXPECT_EQ(TableRow(9).TabStatus, models::TableFree);
  EXPECT_EQ(Pushed(), std::make_pair(0, 0));
}

// How the kitchen display is set before the bill.
enum class Kds { NeverSaved, NoticesOn, NoticesOff, DisplayOff };

TEST_F(OrderMethods, UndeliveredKitchenLinesBlockTheBillOnlyWhileTheDisplayNotifiesBilling) {
  // Each case names how the kitchen display is set and whether the bill should then go through.
  // The rest of the setup is the same for all, so the setting alone decides the outcome.
  struct Case {
    const char* what;
    Kds kds;
    bool billed;
  } cases[] = {
      {"no kitchen setting ever saved: both count as on", Kds::NeverSaved, false},
      {"display and billing notices on", Kds::NoticesOn, false},
      {"billing notices off", Kds::NoticesOff, true},
      {"display off", Kds::DisplayOff, true},
  };
  // Every case gets a table of its own because a refused bill leaves its table running, and a
  // second KOT there would join the old invoice. The index next++ has no bound check, so a new
  // case needs a new table here.
  const int64_t tables[] = {7, 9, 12, 14};
  int next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp has already saved a setting through KitchenNotices, so the row must be removed for the
    // NeverSaved case to mean what it says.
    store_.Exec("DELETE FROM resto_kds_settings");
    if (c.kds != Kds::NeverSaved) {
      models::KDSSettingStruct s;
      // DisplayOff leaves the notices on: EnableKds is false while ShowKDSNoti is true. The bill
      // passing then shows that the switched-off display is enough by itself. NoticesOff is the
      // reverse, with the display on and the notices off.
      s.EnableKds = c.kds != Kds::DisplayOff;
      s.ShowKDSScreen = true;
      s.ShowKDSNoti = c.kds != Kds::NoticesOff;
      ASSERT_TRUE(models::SaveKDSSettings(db(), s).ok());
    }
    const int64_t table = tables[next++];
    const int64_t kot = PageKot(table, 2);
    const int64_t inv = TableRow(table).InvId;
    const int64_t line = Lines(kot).at(0).Id;
    ResetPushes();

    // The screen's invoice id is stale: the rule looks at the table's.
    Reply r = Call("GenerateInvoice", "[" + BillJson(table, 40, 987) + ", 0, 2]");
    // A refusal by the billing rule is still an answered call. r.ok is false when the arguments
    // themselves are rejected, which would make the checks below pointless.
    ASSERT_TRUE(r.ok) << r.raw;
    if (!c.billed) {
      EXPECT_FALSE(r.Success());
      EXPECT_EQ(r.Message(), "Pending KOT items found");
      // The undelivered lines are listed as data for the screen to show, and the reply carries no
      // error key, unlike refusals such as moving a table onto itself.
      EXPECT_FALSE(r.Has("error"));
      ASSERT_EQ(r.Data()["pending_items"].size(), 1u) << r.raw;
      EXPECT_EQ(r.Data()["pending_items"][0]["kot_item_id"], line);
      EXPECT_EQ(r.Data()["pending_items"][0]["item_id"], 3);
      // The bill must not have been half made: a finished one carries flag 9, as the other branch
      // checks, and here the flag, the table and the line all stay as before.
      EXPECT_NE(Invoice(inv).InvFlag, 9);
      EXPECT_EQ(TableRow(table).TabStatus, models::TableRunning);
      EXPECT_EQ(Int("SELECT isd FROM order_items WHERE id = ?", {line}), 0);
      EXPECT_EQ(Pushed(), std::make_pair(0, 0));
    } else {
      EXPECT_TRUE(r.Success()) << r.raw;
      EXPECT_EQ(r.Message(), "SuccessFully Created Invoice");
      EXPECT_EQ(r.Data()["inv_id"], inv);
      EXPECT_EQ(Invoice(inv).InvFlag, 9);
      EXPECT_EQ(TableRow(table).TabStatus, models::TableFree);
      // Billing marked the line itself, which is also why the kitchen is pushed below; the table
      // push comes from the table having been freed.
      EXPECT_NE(Int("SELECT isd FROM order_items WHERE id = ?", {line}), 0);
      EXPECT_EQ(Int("SELECT dlvr_by FROM order_items WHERE id = ?", {line}), 9);  // the counter's user
      EXPECT_EQ(Pushed(), std::make_pair(1, 1));
    }
  }
}

TEST_F(OrderMethods, LinesOfADeletedKotOrOfAVanishedMenuItemDoNotStopTheBill) {
  // Notices on: any live undelivered line would refuse the bill.
  KitchenNotices(true);
  const int64_t served = PageKot(7, 1);
  // Delivered directly in the store, so that this KOT gives no reason to refuse the bill.
  store_.Exec("UPDATE order_items SET isd = 1 WHERE kot_id = ?", {served});
  const int64_t cancelled = PageKot(7, 1);
  // The line of this KOT keeps isd 0. Only the KOT's own soft_delete tells it apart from a line
  // still waiting in the kitchen, so a check that looked at the order lines alone would refuse the
  // bill.
  store_.Exec("UPDATE table_kot SET soft_delete = 1 WHERE id = ?", {cancelled});
  ResetPushes();
  Reply billed = Call("GenerateInvoice", "[" + BillJson(7, 20) + ", 0, 2]");
  EXPECT_TRUE(billed.Success()) << billed.raw;
  EXPECT_EQ(Pushed(), std::make_pair(1, 0));  // nothing was marked

  // Notices off: a line whose menu item is gone cannot be marked, and is
  // left as it is.
  KitchenNotices(false);
  const int64_t kot = PageKot(9, 1);
  // Written out by hand because KotJson can only order Water. Table 9 now has one line that can be
  // marked delivered and one that is about to lose its menu item.
  Reply wine = Call("SubmitKot", R"([{"order_details":{"table_id":9},)"
                                 R"("kot":[{"item_id":2,"item_name":"Wine","item_price":105,"item_qty":1}]}, 2])");
  ASSERT_TRUE(wine.Success()) << wine.raw;
  const int64_t gone = Lines(wine.Data()["kot_id"].get<int64_t>()).at(0).Id;
  // The item goes after its KOT is stored, so the order line outlives the menu entry it refers to.
  store_.Exec("DELETE FROM items WHERE id = 2");
  ResetPushes();
  test::LogCapture log;
  Reply r = Call("GenerateInvoice", "[" + BillJson(9, 130) + ", 0, 2]");
  EXPECT_TRUE(r.Success()) << r.raw;
  EXPECT_EQ(TableRow(9).TabStatus, models::TableFree);
  EXPECT_EQ(Int("SELECT isd FROM order_items WHERE id = ?", {gone}), 0);
  // One line that can't be marked does not hold up the others: the Water on the same bill is
  // delivered, and that is enough for the kitchen push counted at the end.
  EXPECT_NE(Int("SELECT isd FROM order_items WHERE kot_id = ? AND item_id = 3", {kot}), 0);
  EXPECT_THAT(log.Lines(), Contains(fmt::format(
                               "WARN: GenerateInvoice: kitchen line {} could not be marked delivered; billed without it",
                               gone)));
  EXPECT_EQ(Pushed(), std::make_pair(1, 1));
}

TEST_F(OrderMethods, ABillThatFailsTakesItsKitchenMarksBackAndTellsNobody) {
  const int64_t kot = PageKot(7, 2);
  const int64_t line = Lines(kot).at(0).Id;
  ResetPushes();
  // Set up after PageKot, because saving the KOT has to set table 7 running, which also changes
  // that table's row. The bill is paid in full, 40 of 40, so the step that fails is the one that
  // would set the table free.
  FailOn("UPDATE ON tables");  // the bill's last step: its table's status
  Reply r = Call("GenerateInvoice", "[" + BillJson(7, 40) + ", 0, 2]");
  EXPECT_FALSE(r.Success()) << r.raw;
  EXPECT_THAT(r.Message(), HasSubstr("could not update Free table status for table 7: "));
  // The marks were part of the bill: no line delivered for a bill that
  // never was, and no kitchen told of one.
  EXPECT_EQ(Int("SELECT isd FROM order_items WHERE id = ?", {line}), 0);
  EXPECT_EQ(Pushed(), std::make_pair(0, 0));
}

TEST_F(OrderMethods, ALineBelowOneOrAnImpossiblePriceIsRefusedWithNothingStored) {
  // This KOT is the target of the refused edit further down, and it makes the final count
  // meaningful: exactly one KOT in the store means that neither refused submission left anything.
  const int64_t kot = PageKot(9, 2);
  const std::vector<models::OrderItem> before = Lines(kot);
  ResetPushes();
  Reply pasted = Call("SubmitKot", R"([{"order_details":{"table_id":7},)"
                                   R"("kot":[{"item_id":3,"item_name":"Water","item_price":20,"item_qty":-2}]}, 2])");
  EXPECT_FALSE(pasted.Success()) << pasted.raw;
  EXPECT_EQ(pasted.Message(), "Quantity of Water must be at least 1, not -2");
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);
  // 1e308 is still a finite double and gets through parsing, but 2 x 1e308 is beyond the largest
  // one and would become infinity. The price limit refuses it by the unit price, before any total
  // is built.
  Reply priced = Call("SubmitKot", R"([{"order_details":{"table_id":7},)"
                                   R"("kot":[{"item_id":3,"item_name":"Water","item_price":1e308,"item_qty":2}]}, 2])");
  EXPECT_FALSE(priced.Success()) << priced.raw;
  EXPECT_EQ(priced.Message(), "Price of Water must be an amount from 0 to 1000000000, not 1e+308");
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);

  std::string zero = LinesJson(kot);
  // This edits the dumped text, so it relies on json::Dump writing no space after the colon and on
  // the quantity being 2. If the text is not found, replace throws and the test fails at once.
  zero.replace(zero.find("\"item_qty\":2"), std::string("\"item_qty\":2").size(), "\"item_qty\":0");
  Reply edited = Call("EditKot", fmt::format("[{}, {}, 2]", kot, zero));
  EXPECT_FALSE(edited.Success()) << edited.raw;
  // A quantity of 0 is not read as a wish to remove the line. Leaving the line out of the list
  // does that.
  EXPECT_EQ(edited.Message(), "Quantity of Water must be at least 1, not 0");
  EXPECT_EQ(Lines(kot).at(0).ItemQty, before.at(0).ItemQty);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM table_kot"), 1);
  EXPECT_EQ(Pushed(), std::make_pair(0, 0));
}

TEST_F(OrderMethods, AQuickOrderIsBilledAndAbillCorrectedWithTheirPushes) {
  // Order, bill and payment go in one call: 2 x 20 = 40, received as 40. Table 14 is free before
  // and after, so the waiters have nothing to hear and only the kitchen push is counted.
  Reply quick = Call("SubmitInvoice",
                     R"([{"order_details":{"table_id":14,"total_rcpt_amount":40},)"
                     R"("kot":[{"item_id":3,"item_name":"Water","item_price":20,"item_qty":2}],)"
                     R"("rcpt_data":[{"acc_id":1,"amt":40}]}, 2])");
  ASSERT_TRUE(quick.Success()) << quick.raw;
  EXPECT_EQ(quick.Message(), "SuccessFully Submit Invoice");
  const int64_t quick_inv = quick.Data()["invoice_id"].get<int64_t>();
  EXPECT_EQ(Invoice(quick_inv).InvFlag, 9);
  EXPECT_EQ(TableRow(14).TabStatus, models::TableFree);
  EXPECT_EQ(Pushed(), std::make_pair(0, 1));

  // A bill still pending collection: correcting it frees its table.
  const int64_t kot = PageKot(7, 2);
  const int64_t inv = TableRow(7).InvId;
  ASSERT_TRUE(Call("GenerateInvoice", "[" + BillJson(7, 20) + ", 0, 2]").Success());
  ASSERT_EQ(TableRow(7).TabStatus, models::TablePendingCollection);
  // The invoice to correct goes in as order_id, where BillJson uses inv_id. The payment is fixed
  // at the full 40, which settles a bill of two Water.
  auto correction = [&](int64_t invoice, const std::string& lines) {
    return Call("UpdateInvoice", fmt::format(R"([{{"order_details":{{"order_id":{},"total_rcpt_amount":40}},)"
                                             R"("kot":{},"rcpt_data":[{{"acc_id":1,"amt":40}}]}}, 2])",
                                             invoice, lines));
  };
  ResetPushes();
  Reply corrected = correction(inv, LinesJson(kot));
  ASSERT_TRUE(corrected.Success()) << corrected.raw;
  EXPECT_EQ(corrected.Message(), "SuccessFully Updated Kot");
  EXPECT_EQ(corrected.Data()["invoice_id"], inv);
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);
  EXPECT_EQ(Pushed(), std::make_pair(1, 1));

  // Its table is free now: a second correction changes no table.
  ResetPushes();
  // The very same correction again: what differs is the table, free since the first one. The table
  // push therefore follows a change of status and not the call itself.
  ASSERT_TRUE(correction(inv, LinesJson(kot)).Success());
  EXPECT_EQ(Pushed(), std::make_pair(0, 1));

  // A running invoice is no bill to correct.
  const int64_t running = PageKot(9);
  ResetPushes();
  // Table 9's invoice has a KOT but was not billed, so the correction must be refused before it
  // touches anything, and neither side is pushed.
  Reply refused = correction(TableRow(9).InvId, LinesJson(running));
  EXPECT_FALSE(refused.Success());
  EXPECT_TRUE(refused.Has("error"));
  EXPECT_THAT(refused.Message(), HasSubstr("could not calculate invoice by invoice id"));
  EXPECT_EQ(Pushed(), std::make_pair(0, 0));
}

TEST_F(OrderMethods, APaymentWithoutATriggerIsUploadedAsASplitPayment) {
  PageKot(7, 2);
  const int64_t inv = TableRow(7).InvId;
  ASSERT_TRUE(Call("GenerateInvoice", "[" + BillJson(7, 20) + ", 0, 2]").Success());
  const std::string number = NumberOf(inv);
  // Going online only after the bill is made keeps that step offline, so the one upload counted
  // below belongs to the payment.
  Online();
  ResetPushes();

  // The two lines on different accounts add up to 20 + 20 = 40, the whole bill, so the table that
  // was waiting for collection is freed and its push follows.
  Reply r = Call("UpdateInvoiceRcpt", fmt::format(R"([{}, [{{"acc_id":1,"amt":20}},{{"acc_id":2,"amt":20}}], ""])", inv));
  ASSERT_TRUE(r.Success()) << r.raw;
  EXPECT_EQ(r.Message(), "Successfully Updated Payment");
  EXPECT_FALSE(r.Has("data"));
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);
  EXPECT_EQ(Uploads(), 1u);
  EXPECT_EQ(Journal(number).TriggerSource, "payment_split");
  EXPECT_EQ(Pushed(), std::make_pair(1, 0));
}

class ReassignTable : public OrderMethods {
 protected:
  // Used both to script the back office's reply and to count the requests sent, so the two can't
  // drift apart.
  static constexpr const char* kUpdateTable = "/api/v2/update_inv_table";

  // A local bill on table 7, paid and its table freed.
  int64_t LocalBill() {
    PageKot(7, 1);
    const int64_t inv = TableRow(7).InvId;
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and does not compile in
    // a function that returns one.
    EXPECT_TRUE(Call("GenerateInvoice", "[" + BillJson(7, 20) + ", 0, 2]").Success());
    return inv;
  }
  Reply Reassign(int64_t inv, bool synced, int64_t new_table) {
    // The invoice number and the old label T7 are the same for every call, whichever invoice is
    // meant. fmt writes the bool as true or false, which is the JSON the method insists on.
    return Call("ReassignInvoiceTable", fmt::format(R"([{}, "INV00001", {}, "T7", {}])", inv, synced, new_table));
  }
};

TEST_F(ReassignTable, ASyncedInvoiceIsCorrectedOnlyInTheBackOfficeAndNeverOffline) {
  // The test stores no invoice at all, so 4242 exists only for the back office. A synced invoice
  // has to be answered without looking for it here.
  Reply offline = Reassign(4242, true, 9);
  EXPECT_FALSE(offline.Success());
  EXPECT_FALSE(offline.Has("error"));
  EXPECT_EQ(offline.Message(), "No internet connection — can't reassign the table for an already-synced invoice.");
  EXPECT_TRUE(office_.RequestsTo(kUpdateTable).empty());

  net_->Hasnet = true;
  office_.Reply("POST", kUpdateTable, 200, R"({"status":1,"message":"ok"})");
  Reply ok = Reassign(4242, true, 9);
  ASSERT_TRUE(ok.Success()) << ok.raw;
  EXPECT_EQ(ok.Message(), "Table reassigned successfully");
  EXPECT_EQ(ok.Data()["tab_label"], "T9");
  ASSERT_EQ(office_.RequestsTo(kUpdateTable).size(), 1u);

  // The reply is still HTTP 200: the status field in the body decides, and its message is passed
  // on to the page behind the name of the call.
  office_.Reply("POST", kUpdateTable, 200, R"({"status":0,"message":"invoice locked"})");
  Reply refused = Reassign(4242, true, 9);
  EXPECT_FALSE(refused.Success());
  EXPECT_TRUE(refused.Has("error"));
  EXPECT_EQ(refused.Message(), "update_inv_table api error: invoice locked");
  // The counters are not reset anywhere in this test, so this covers the successful correction as
  // well as the two refusals.
  EXPECT_EQ(Pushed(), std::make_pair(0, 0));
}

TEST_F(ReassignTable, ALocalBillMovesLocallyWhateverTheBackOfficeSays) {
  // Billed while still offline, so that the only request to the reassignment path is the one made
  // below.
  const int64_t inv = LocalBill();
  Online();
  office_.Reply("POST", kUpdateTable, 200, R"({"status":0,"message":"no such invoice"})");
  ResetPushes();
  test::LogCapture log;

  Reply r = Reassign(inv, false, 12);
  ASSERT_TRUE(r.Success()) << r.raw;
  EXPECT_EQ(r.Data()["tab_label"], "T12");
  EXPECT_EQ(Invoice(inv).TableId, 12);
  // The request was really sent and refused, and the local move stood anyway. The refusal shows up
  // as a warning in the log and not in the reply.
  EXPECT_EQ(office_.RequestsTo(kUpdateTable).size(), 1u);
  EXPECT_THAT(log.Lines(), Contains(HasSubstr("WARN: online table reassignment sync failed (local change already "
                                              "applied):")));
  // No table changes status: nobody is told.
  EXPECT_EQ(TableRow(12).TabStatus, models::TableFree);
  EXPECT_EQ(Pushed(), std::make_pair(0, 0));

  // Offline the back office is not asked.
  Offline();
  ASSERT_TRUE(Reassign(inv, false, 14).Success());
  EXPECT_EQ(Invoice(inv).TableId, 14);
  // Still 1, the request from before: the second move changed the local bill without trying the
  // back office.
  EXPECT_EQ(office_.RequestsTo(kUpdateTable).size(), 1u);

  // A running invoice is no bill to reassign.
  PageKot(9);
  Reply running = Reassign(TableRow(9).InvId, false, 12);
  EXPECT_FALSE(running.Success());
  EXPECT_TRUE(running.Has("error"));
  EXPECT_THAT(running.Message(), HasSubstr("table reassignment only applies to a billed invoice"));
}

TEST_F(OrderMethods, RequestsOfTheWrongShapeAreRejectedBeforeAnyWrite) {
  // The texts are compared whole: they count arguments from 1 and name the record and field where
  // the type did not fit, so renaming a field changes them.
  struct Case {
    const char* method;
    std::string args;
    const char* error;
  } cases[] = {
      {"SubmitKot", R"([{"order_details":{"table_id":"7"}}, 2])",
       "SubmitKot: argument 1: json: cannot unmarshal string into field SubmitKotOrderDetails.table_id of type int"},
      {"SubmitKot", R"([{"kot":[{"item_qty":1.5}]}, 2])",
       "SubmitKot: argument 1: json: cannot unmarshal number 1.5 into field OrderItem.item_qty of type int"},
      {"EditKot", R"([1, [{"id":1,"item_price":"20"}], 2])",
       "EditKot: argument 2: json: cannot unmarshal string into field OrderItem.item_price of type float64"},
      {"EditKot", R"([1, [7], 2])", "EditKot: argument 2: expected array of objects, got array"},
      {"GenerateInvoice", R"([{"order_details":{"disc_type":"2"}}, 0, 2])",
       "GenerateInvoice: argument 1: json: cannot unmarshal string into value of type float64"},
      {"SubmitInvoice", R"([{"rcpt_data":[{"amt":"40"}]}, 2])",
       "SubmitInvoice: argument 1: json: cannot unmarshal string into field RcptDetail.amt of type float64"},
      {"UpdateInvoice", R"(["{}", 2])", "UpdateInvoice: argument 1: expected object, got string"},
      {"UpdateInvoiceRcpt", R"([1, [{"acc_id":"cash"}], ""])",
       "UpdateInvoiceRcpt: argument 2: json: cannot unmarshal string into field RcptDetail.acc_id of type int"},
      {"ReassignInvoiceTable", R"([1, "INV00001", 1, "T7", 9])",
       "ReassignInvoiceTable: argument 3: expected boolean, got number"},
  };
  for (const Case& c : cases) {
    // The std::string in the middle is needed because two plain character pointers can't be added.
    SCOPED_TRACE(c.method + std::string(" ") + c.args);
    Reply r = Call(c.method, c.args);
    // ok is false here, unlike for a refusal by the workflow: the call ends while its arguments
    // are being read, and the text is in r.error and not in a message.
    EXPECT_FALSE(r.ok) << r.raw;
    EXPECT_EQ(r.error, c.error);
  }
  // Checked once after all cases, which is enough because nothing in this test stores an invoice
  // on purpose.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master"), 0);
  EXPECT_EQ(Pushed(), std::make_pair(0, 0));
}

TEST_F(OrderMethods, WithoutAnOpenStoreEveryMethodFailsWithItsText) {
  // The App was built on this same handle, so closing it here takes the store away from the
  // methods as well.
  store_.handle()->Close();
  // The arguments are well formed, so the store is all that can fail. The reassignment passes
  // false for synced, since a synced invoice is answered by the connection or the back office.
  for (const auto& [method, args] : std::vector<std::pair<const char*, std::string>>{
           {"SubmitKot", "[" + KotJson(7) + ", 2]"},
           {"DeleteKot", "[1, 1]"},
           {"GenerateInvoice", "[" + BillJson(7, 20) + ", 0, 2]"},
           {"ReassignInvoiceTable", R"([1, "INV00001", false, "T7", 9])"}}) {
    SCOPED_TRACE(method);
    Reply r = Call(method, args);
    EXPECT_FALSE(r.Success()) << r.raw;
    EXPECT_TRUE(r.Has("error"));
    EXPECT_EQ(r.Message(), "the store is not open: log in first");
  }
  EXPECT_EQ(Pushed(), std::make_pair(0, 0));
}

}  // namespace
}  // namespace qd::app
