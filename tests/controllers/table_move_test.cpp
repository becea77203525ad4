/*
 * Moves orders between tables in a test store and checks what became of the KOTs, both tables and
 * their invoices. Each test submits KOTs, calls MoveTable, then reads the rows back. A free
 * destination gets a new invoice, while a running one keeps its own and takes the KOTs in after
 * those it has. The source invoice is deleted and its table freed, unless the move is refused, in
 * which case both stay as they were.
 */
#include "backend/controllers/table_move.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/database/models/billing.h"
#include "backend/database/models/kot_moves.h"
#include "tests/support/restaurant/kot_fixture.h"

namespace qd::controllers::kottest {
namespace {

class MoveTableTest : public KotStore {
 protected:
  // Three KOTs on table 7, the second of them deleted when `deleted` is set.
  std::vector<int64_t> ThreeKotsOnSeven(bool deleted = false) {
    // A braced list is evaluated from left to right, so the KOTs are submitted in this order and
    // kots[1] is the second one.
    std::vector<int64_t> kots = {Submit(7, {Line(1, 105)}), Submit(7, {Line(2, 105)}), Submit(7, {Line(3, 20)})};
    if (deleted) {
      EXPECT_TRUE(models::SoftDeleteKot(db(), TableRow(7).InvId, kots[1], 0).ok());
    }
    return kots;
  }
  // Reads the ids from the store at each call, so calling it before and after a move shows whether
  // the KOTs were renumbered.
  std::vector<std::string> Instances(const std::vector<int64_t>& kots) {
    std::vector<std::string> out;
    for (int64_t k : kots) out.push_back(Kot(k).KotInstanceId);
    return out;
  }
};

TEST_F(MoveTableTest, AWholeOrderMovesToAFreeTable) {
  const std::vector<int64_t> kots = ThreeKotsOnSeven(true);
  // Read before the move, because afterwards the table holds -1 and the old invoice could not be
  // looked up.
  const int64_t source_inv = TableRow(7).InvId;
  // The last argument is 0 here and the source's invoice id in the next test; the move accepts
  // both.
  ASSERT_TRUE(MoveTable(db(), 7, 9, 0).ok());

  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);
  EXPECT_EQ(TableRow(7).InvId, -1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master WHERE id = ?", {source_inv}), 0);
  const models::Table dest = TableRow(9);
  EXPECT_EQ(dest.TabStatus, models::TableRunning);
  ASSERT_GT(dest.InvId, 0);
  // An instance id is made of invoice, table and running number: on invoice 2 the KOTs would be
  // 2_9_1, 2_9_2 and 2_9_3. The deleted KOT uses up a number as well.
  const std::string p = std::to_string(dest.InvId) + "_9_";
  EXPECT_EQ(Instances(kots), (std::vector<std::string>{p + "1", p + "2", p + "3"})) << "each KOT its own instance";
  EXPECT_EQ(Kot(kots[1]).SoftDelete.value_or(0), 1) << "a deleted KOT moves and stays deleted";
  // 110.25 and 20 make 130.25, which the invoice holds rounded to 130.
  EXPECT_DOUBLE_EQ(Invoice(dest.InvId).InvTotalAmt.value_or(-1), 130)
      << "105 + 5 % and 20; the deleted KOT not charged";
}

TEST_F(MoveTableTest, OntoARunningTableTheKotsFollowItsOwn) {
  Submit(9, {Line(3, 20)});
  Submit(9, {Line(3, 20)});
  const int64_t dest_inv = TableRow(9).InvId;
  const std::vector<int64_t> kots = ThreeKotsOnSeven();
  const int64_t source_inv = TableRow(7).InvId;
  ASSERT_TRUE(MoveTable(db(), 7, 9, source_inv).ok());

  EXPECT_EQ(TableRow(9).InvId, dest_inv);
  EXPECT_EQ(TableRow(9).TabStatus, models::TableRunning);
  const std::string p = std::to_string(dest_inv) + "_9_";
  // Table 9 already has KOTs 1 and 2, so the three arriving continue at 3 instead of starting
  // again.
  EXPECT_EQ(Instances(kots), (std::vector<std::string>{p + "3", p + "4", p + "5"}));
  // The sum is 280.50 and is rounded up to 281.
  EXPECT_DOUBLE_EQ(Invoice(dest_inv).InvTotalAmt.value_or(-1), 281) << "40 + 110.25 + 110.25 + 20, recalculated";
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);
}

TEST_F(MoveTableTest, PreOrdersGoWithTheOrderWithoutDuplicates) {
  SubmitKotRequest dest = KotRequest(9, {Line(3, 20)});
  dest.OrderDetails.PreOrderId = "[12, 15]";
  ASSERT_TRUE(SubmitKot(db(), dest).ok());
  SubmitKotRequest source = KotRequest(7, {Line(1, 105)});
  source.OrderDetails.PreOrderId = "[15,21]";
  source.CustDetails.Name = "Asha";
  ASSERT_TRUE(SubmitKot(db(), source).ok());

  ASSERT_TRUE(MoveTable(db(), 7, 9, 0).ok());
  const models::InvoiceMaster merged = Invoice(TableRow(9).InvId);
  // The destination's numbers come first, then those of the source that are new: 15 is in both
  // lists and appears once. The merged list is written without the space the destination's had.
  EXPECT_EQ(merged.PreOrderId.value_or(""), "[12,15,21]");
  EXPECT_EQ(merged.CustName.value_or(""), "") << "the other customer fields stay the destination's";

  // Onto a free table the new invoice takes the source's list as it was.
  SubmitKotRequest again = KotRequest(7, {Line(1, 105)});
  // Table 7 can take a new order because the first move freed it.
  again.OrderDetails.PreOrderId = "[31]";
  ASSERT_TRUE(SubmitKot(db(), again).ok());
  ASSERT_TRUE(MoveTable(db(), 7, 12, 0).ok());
  EXPECT_EQ(Invoice(TableRow(12).InvId).PreOrderId.value_or(""), "[31]");
}

// The guests move with their order: the invoice opened on a free table
// takes their customer block; a running destination keeps its own guests.
TEST_F(MoveTableTest, TheCustomerMovesToAnInvoiceTheMoveOpens) {
  SubmitKotRequest order = KotRequest(7, {Line(1, 105)});
  order.CustDetails = {.Name = "Arjun Rao", .Mobile = "9876543210", .Address = "12 MG Road", .NumPersons = 3,
                       .GstNo = "29ABCDE1234F1Z5"};
  ASSERT_TRUE(SubmitKot(db(), order).ok());
  ASSERT_TRUE(MoveTable(db(), 7, 9, 0).ok());
  // The move opened this invoice, so anything in its customer fields was carried over from table
  // 7.
  const models::InvoiceMaster moved = Invoice(TableRow(9).InvId);
  EXPECT_EQ(moved.CustName.value_or(""), "Arjun Rao");
  EXPECT_EQ(moved.CustMobile.value_or(""), "9876543210");
  EXPECT_EQ(moved.CustAdd.value_or(""), "12 MG Road");
  EXPECT_EQ(moved.NoOfPpl, 3);
  EXPECT_EQ(moved.CustGstNo.value_or(""), "29ABCDE1234F1Z5");

  SubmitKotRequest other = KotRequest(12, {Line(3, 20)});
  other.CustDetails.Name = "Meera";
  other.CustDetails.NumPersons = 2;
  ASSERT_TRUE(SubmitKot(db(), other).ok());
  // The order moved above now moves on from table 9, with Arjun Rao's details on its invoice, so
  // these would show if they replaced those of table 12.
  ASSERT_TRUE(MoveTable(db(), 9, 12, 0).ok());
  const models::InvoiceMaster joined = Invoice(TableRow(12).InvId);
  EXPECT_EQ(joined.CustName.value_or(""), "Meera");
  EXPECT_EQ(joined.NoOfPpl, 2);
}

TEST_F(MoveTableTest, AnOrderWithoutLiveKotsIsRemovedInsteadOfMoved) {
  const int64_t kot = Submit(7, {Line(1, 105)});
  const int64_t inv = TableRow(7).InvId;
  // The only KOT is deleted but its row remains, so the order still has an invoice with nothing
  // live on it.
  ASSERT_TRUE(models::SoftDeleteKot(db(), inv, kot, 0).ok());
  ASSERT_TRUE(MoveTable(db(), 7, 9, 0).ok());
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);
  EXPECT_EQ(TableRow(9).TabStatus, models::TableFree) << "the destination gets no empty invoice";
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master WHERE id = ?", {inv}), 0);
  // The deleted KOT's row goes with the invoice, whereas in an order that still has live KOTs it
  // moves along.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM table_kot WHERE inv_id = ?", {inv}), 0);

  // A table holding no invoice at all is just freed, and no other table is
  // touched (free tables all hold -1).
  store_.Exec("UPDATE tables SET oiid = 5012 WHERE id = 12");
  ASSERT_TRUE(models::UpdateTableStatus(db(), 14, models::TableClosed).ok());
  ASSERT_TRUE(MoveTable(db(), 14, 9, 0).ok());
  EXPECT_EQ(TableRow(14).TabStatus, models::TableFree);
  EXPECT_EQ(TableRow(12).OIID, 5012);
}

TEST_F(MoveTableTest, RefusedMovesChangeNothing) {
  const std::vector<int64_t> kots = ThreeKotsOnSeven();
  const int64_t inv = TableRow(7).InvId;
  const std::vector<std::string> before = Instances(kots);
  // Table 12 gets the status but no invoice, which is why the move fails when it looks for the
  // last instance number there.
  ASSERT_TRUE(models::UpdateTableStatus(db(), 12, models::TableReserved).ok());
  Submit(14, {Line(3, 20)});
  ASSERT_TRUE(models::UpdateTableStatus(db(), 14, models::TablePendingCollection).ok());

  struct Case {
    int64_t to;
    const char* error;
  };
  // The messages are compared in full, including the chain of causes, so a change of wording at
  // any level shows here.
  const Case cases[] = {
      {7, "cannot move table 7 onto itself"},
      {12, "could not move KOTs from table 7 to 12: failed to update instance on destination invoice: retrieve "
           "last_instance: sql: no rows in result set"},
      {404,
       "could not move KOTs from table 7 to 404: failed to load destination table 404: sql: no rows in result set"},
  };
  // All cases try to move the same order, which works only because each refusal leaves it where it
  // was.
  for (const Case& c : cases) {
    Status s = MoveTable(db(), 7, c.to, 0);
    ASSERT_FALSE(s.ok()) << c.to;
    EXPECT_EQ(s.error().Text(), c.error);
    // Unchanged ids show that no KOT was left renumbered by a move that failed partway.
    EXPECT_EQ(Instances(kots), before) << c.to;
    EXPECT_EQ(TableRow(7).InvId, inv) << c.to;
    EXPECT_EQ(TableRow(7).TabStatus, models::TableRunning) << c.to;
  }
  EXPECT_FALSE(MoveTable(db(), 7, 14, 0).ok()) << "a table pending collection takes no KOTs";
  EXPECT_EQ(Instances(kots), before);
  // One invoice for table 7 and one for table 14: no refused move left a new one behind.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master"), 2);

  // Nor does a billed order leave its table: its bill would be deleted.
  const int64_t billed = TableRow(14).InvId;
  ASSERT_TRUE(models::UpdateInvoiceFlag(db(), billed).ok());
  // Table 9 is free, so only the billed invoice on table 14 can be the reason for the refusal.
  Status s = MoveTable(db(), 14, 9, 0);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "table has a billed invoice pending collection");
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master WHERE id = ?", {billed}), 1);
  EXPECT_EQ(TableRow(14).TabStatus, models::TablePendingCollection);
  EXPECT_EQ(TableRow(9).TabStatus, models::TableFree);
}

}  // namespace
}  // namespace qd::controllers::kottest
