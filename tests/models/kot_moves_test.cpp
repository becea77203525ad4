/*
 * Exercises KOT moves between tables, soft deletion and hard deletion against a store seeded
 * through the order fixture. A test places orders with SaveKot, calls the function under test,
 * then reads KOTs, invoices and tables back. An instance id joins invoice id, table id and running
 * number, as in 600_9_4, so a move shows in that text as well as in the owning invoice. MoveKot
 * runs on the plain handle, while MoveKotTableNew works inside a transaction that its caller has
 * to commit. The failure tests compare a text snapshot taken before the call with one taken after
 * it.
 */
#include "backend/database/models/kot_moves.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/database/models/billing.h"
#include "backend/database/models/invoice_calc.h"
#include "backend/database/models/table.h"
#include "tests/support/restaurant/order_fixture.h"

namespace qd::models::ordertest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class KotMoves : public OrderStore {
 protected:
  // A failed read is recorded as a test failure and yields an empty record, so the caller's later
  // checks run on defaults instead of dereferencing an error.
  TableKot Kot(int64_t id) {
    auto k = GetKotsByKotId(db(), id);
    EXPECT_TRUE(k.ok()) << k.error().Text();
    return k.ok() ? *k : TableKot{};
  }
  // Goes through GetTableKotsByInvId, which returns soft-deleted KOTs too and orders by KOT id, so
  // the list need not follow the running numbers.
  std::vector<std::string> Instances(int64_t inv_id) {
    std::vector<std::string> out;
    auto kots = GetTableKotsByInvId(db(), inv_id);
    EXPECT_TRUE(kots.ok());
    if (kots.ok()) {
      for (const TableKot& k : *kots) out.push_back(k.KotInstanceId);
    }
    return out;
  }
  // Everything a move may touch, as one text.
  std::string Snapshot() {
    std::string out;
    // In SQL, joining text with NULL gives NULL, and group_concat skips NULLs. A row with a NULL
    // column would vanish from the snapshot, so the total, which may be unset, is written as 'n'
    // instead.
    for (const char* sql :
         {"SELECT group_concat(id || ':' || tab_status || ':' || inv_id || ':' || oiid, ',') FROM tables",
          "SELECT group_concat(id || ':' || table_id || ':' || last_instance || ':' || "
          "IFNULL(inv_total_amt, 'n'), ',') FROM invoice_master",
          "SELECT group_concat(id || ':' || inv_id || ':' || kot_instance_id, ',') FROM table_kot",
          "SELECT group_concat(id || ':' || kot_id || ':' || item_id, ',') FROM order_items"}) {
      out += Text(sql) + "\n";
    }
    return out;
  }
};

TEST_F(KotMoves, UpdateTableKot) {
  int64_t kot = SaveKot(7, {Line(3, 20)});
  // The third part of the instance id is parsed into OrderInstance: 600_9_4 gives 4. The lines
  // stay attached because the KOT keeps its id.
  ASSERT_TRUE(UpdateTableKOT(db(), kot, 600, "600_9_4").ok());
  TableKot k = Kot(kot);
  EXPECT_EQ(k.InvId, 600);
  EXPECT_EQ(k.KotInstanceId, "600_9_4");
  EXPECT_EQ(k.OrderInstance, 4);
  EXPECT_EQ(k.Item.size(), 1u);

  // A well-formed instance id on an absent KOT reports "no rows", so callers can tell a missing
  // KOT from malformed text.
  Status missing = UpdateTableKOT(db(), 4242, 600, "600_9_5");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNoRows(missing.error()));
  // Two parts fail the format check, while three parts with a non-numeric last one get past it and
  // fail on the number.
  Status format = UpdateTableKOT(db(), kot, 600, "600_9");
  ASSERT_FALSE(format.ok());
  EXPECT_EQ(format.error().Text(), "invalid format for last_instance");
  Status number = UpdateTableKOT(db(), kot, 600, "600_9_x");
  ASSERT_FALSE(number.ok());
  EXPECT_THAT(number.error().Text(), StartsWith("invalid KOT number in instanceID: "));
}

TEST_F(KotMoves, SoftDeleteMarksTheLinesForTheTicket) {
  // The three lines differ in IsEdited and SoftDelete: live is 0/0, announced is -1/1, flagged is
  // 4/1. Deleting the KOT leaves the live line alone, turns the announced one from -1 to 0 without
  // stamping it, and turns the flagged one from 4 to -1 with user and time stamps.
  OrderItem live = Line(3, 20), announced = Line(1, 105), flagged = Line(2, 50);
  announced.IsEdited = -1;
  announced.SoftDelete = 1;
  flagged.IsEdited = 4;
  flagged.SoftDelete = 1;
  int64_t kot = SaveKot(7, {live, announced, flagged});
  int64_t inv = TableInvoice(7);

  // Another invoice's number for this KOT, or no such KOT: nothing changes,
  // and no match is no error.
  EXPECT_TRUE(SoftDeleteKot(db(), inv + 1, kot, 0).ok());
  EXPECT_TRUE(SoftDeleteKot(db(), inv, kot + 100, 0).ok());
  EXPECT_EQ(Kot(kot).SoftDelete, 0);
  EXPECT_EQ(Text("SELECT group_concat(is_edited, ',') FROM order_items WHERE kot_id = ?", {kot}), "0,-1,4");

  ASSERT_TRUE(SoftDeleteKot(db(), inv, kot, 0).ok());  // 0: the session row's user
  TableKot k = Kot(kot);
  EXPECT_EQ(k.SoftDelete, 1);
  EXPECT_EQ(Int("SELECT soft_delete_by FROM table_kot WHERE id = ?", {kot}), 9);
  // Nineteen characters is the length of "YYYY-MM-DD HH:MM:SS".
  EXPECT_EQ(Text("SELECT soft_delete_at FROM table_kot WHERE id = ?", {kot}).size(), 19u);
  ASSERT_EQ(k.Item.size(), 3u);
  EXPECT_EQ(k.Item[0].IsEdited, 0);
  EXPECT_EQ(k.Item[0].SoftDelete, 0);
  EXPECT_FALSE(k.Item[0].SoftDeleteBy.has_value());
  EXPECT_EQ(k.Item[1].IsEdited, 0);
  EXPECT_EQ(k.Item[1].SoftDelete, 1);
  EXPECT_FALSE(k.Item[1].SoftDeleteBy.has_value());
  EXPECT_EQ(k.Item[2].IsEdited, -1);
  EXPECT_EQ(k.Item[2].SoftDelete, 1);
  EXPECT_EQ(k.Item[2].SoftDeleteBy, 9);
  EXPECT_TRUE(k.Item[2].SoftDeleteAt.has_value());
}

TEST_F(KotMoves, SoftDeleteStampsTheActingUser) {
  int64_t kot = SaveKot(7, {Line(3, 20)});
  ASSERT_TRUE(SoftDeleteKot(db(), TableInvoice(7), kot, 8).ok());  // the waiter, not the session's user
  EXPECT_EQ(Int("SELECT soft_delete_by FROM table_kot WHERE id = ?", {kot}), 8);
}

TEST_F(KotMoves, DeleteKotById) {
  // Two lines on the KOT to be deleted and one on its neighbour: exactly one KOT and one line must
  // remain, so the delete takes its own lines along and no others.
  int64_t kot = SaveKot(7, {Line(3, 20), Line(1, 105)});
  SaveKot(7, {Line(2, 50)});
  ASSERT_TRUE(DeleteKotByID(db(), kot).ok());
  EXPECT_EQ(Int("SELECT COUNT(*) FROM table_kot"), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM order_items"), 1);
}

// When the table's only KOT goes to a free table, the invoice keeps its id and changes tables.
// Only the table part of the instance id changes, from _7_1 to _9_1, and the old table is released
// with invoice -1.
TEST_F(KotMoves, OnlyKotToAFreeTableMovesTheInvoice) {
  int64_t kot = SaveKot(7, {Line(3, 20)});
  int64_t inv = TableInvoice(7);
  const std::string from = std::to_string(inv) + "_7_1", to = std::to_string(inv) + "_9_1";
  ASSERT_TRUE(MoveKot(db(), inv, from, 7, 9).ok());
  InvoiceMaster moved = Invoice(inv);
  EXPECT_EQ(moved.TableId, 9);
  EXPECT_EQ(moved.TabLabel, "T9");
  EXPECT_EQ(moved.LastInstance, to);
  EXPECT_EQ(Kot(kot).KotInstanceId, to);
  EXPECT_EQ(TableRow(9).TabStatus, TableRunning);
  EXPECT_EQ(TableRow(9).InvId, inv);
  EXPECT_EQ(TableRow(7).TabStatus, TableFree);
  EXPECT_EQ(TableRow(7).InvId, -1);
  EXPECT_DOUBLE_EQ(*moved.InvTotalAmt, 20);
}

// A busy destination already has an invoice, so the KOT joins it under the next number and the
// emptied source invoice is deleted. With two KOTs on table 9, the arriving one becomes _9_3.
TEST_F(KotMoves, OnlyKotToABusyTableJoinsItsInvoice) {
  OrderItem line = Line(1, 105);
  line.VariantJsonStr = R"({"id":3,"name":"Half","price":105})";
  line.AddonsData = R"([{"id":1,"name":"Ghee","price":20}])";
  SaveKot(7, {line});
  int64_t inv = TableInvoice(7);
  SaveKot(9, {Line(3, 20)});
  SaveKot(9, {Line(3, 20)});
  int64_t dest = TableInvoice(9);
  // Marks the line as delivered before the move, so the checks below can show that delivery state
  // is not carried over.
  store_.Exec("UPDATE order_items SET isd = 2, dtd = 5 WHERE item_id = 1");

  ASSERT_TRUE(MoveKot(db(), inv, std::to_string(inv) + "_7_1", 7, 9).ok());
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master WHERE id = ?", {inv}), 0);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM table_kot WHERE inv_id = ?", {inv}), 0);
  const std::string d = std::to_string(dest);
  EXPECT_THAT(Instances(dest), ElementsAre(d + "_9_1", d + "_9_2", d + "_9_3"));
  auto kots = GetKotsByInvId(db(), dest, false);
  ASSERT_TRUE(kots.ok());
  // The arriving KOT is the last in the list. Its variant and add-on texts must survive the move,
  // and the add-on price of 20 with them.
  const OrderItem& copied = kots->back().Item.at(0);
  EXPECT_EQ(copied.VrntJson, line.VariantJsonStr);
  EXPECT_EQ(copied.AoiJson, line.AddonsData);
  EXPECT_DOUBLE_EQ(copied.AddonPrice, 20);
  EXPECT_EQ(copied.IsDelivered, 0);
  EXPECT_FALSE(copied.DeliveredAt.has_value());
  EXPECT_EQ(TableRow(7).TabStatus, TableFree);
  EXPECT_EQ(TableRow(9).TabStatus, TableRunning);
  EXPECT_DOUBLE_EQ(*Invoice(dest).InvTotalAmt, 150);  // 40 + 110.25, rounded
}

// With another KOT left behind, the source invoice has to stay, so a new invoice is opened for the
// free table and numbering starts at 1 there.
TEST_F(KotMoves, OneKotOfSeveralOpensAnInvoiceOnAFreeTable) {
  SaveKot(7, {Line(3, 20)});
  OrderItem removed = Line(2, 50);
  removed.SoftDelete = 1;
  removed.IsEdited = -1;
  SaveKot(7, {Line(3, 30), removed});
  int64_t inv = TableInvoice(7);
  store_.Exec("UPDATE order_items SET soft_delete_by = 4, soft_delete_at = '2025-03-07 12:00:00' WHERE item_id = 2");

  ASSERT_TRUE(MoveKot(db(), inv, std::to_string(inv) + "_7_2", 7, 9).ok());
  int64_t opened = TableInvoice(9);
  ASSERT_NE(opened, inv);
  EXPECT_THAT(Instances(opened), ElementsAre(std::to_string(opened) + "_9_1"));
  EXPECT_THAT(Instances(inv), ElementsAre(std::to_string(inv) + "_7_1"));
  EXPECT_EQ(TableRow(7).InvId, inv);
  EXPECT_EQ(TableRow(9).TabStatus, TableRunning);
  // Both invoices are recalculated; the removed line arrives removed,
  // without its old stamps.
  EXPECT_DOUBLE_EQ(*Invoice(inv).InvTotalAmt, 20);
  // The arriving KOT has a live line at 30 and a removed one at 50 each; the total of 30 shows
  // that the removed line is not charged.
  EXPECT_DOUBLE_EQ(*Invoice(opened).InvTotalAmt, 30);
  auto lines = GetOrderItemsByInvId(db(), opened);
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[1].SoftDelete, 1);
  EXPECT_EQ((*lines)[1].IsEdited, -1);
  EXPECT_FALSE((*lines)[1].SoftDeleteBy.has_value());
  EXPECT_FALSE((*lines)[1].SoftDeleteAt.has_value());
}

TEST_F(KotMoves, AFailedMoveChangesNothing) {
  SaveKot(7, {Line(3, 20)});
  SaveKot(7, {Line(1, 105)});
  SaveKot(9, {Line(3, 20)});
  int64_t inv = TableInvoice(7);
  // Totals are calculated before the snapshot and before the failure is set up, because afterwards
  // an update of that column cannot succeed.
  ASSERT_TRUE(CalculateInvoice(db(), 7).ok());
  ASSERT_TRUE(CalculateInvoice(db(), 9).ok());
  const std::string before = Snapshot();
  // Makes the recalculation step fail, so whatever the move wrote before it has to be rolled back
  // for the snapshots to match.
  FailOn("UPDATE OF inv_total_amt ON invoice_master");
  const struct {
    std::string instance;
    int64_t to;
  } moves[] = {
      {std::to_string(inv) + "_7_2", 9},   // one KOT onto a busy table
      {std::to_string(inv) + "_7_2", 12},  // one KOT onto a free table
  };
  for (const auto& m : moves) {
    Status s = MoveKot(db(), inv, m.instance, 7, m.to);
    ASSERT_FALSE(s.ok());
    EXPECT_THAT(s.error().Text(), StartsWith("recalculate invoice for table " + std::to_string(m.to) + ": "));
    EXPECT_EQ(Snapshot(), before);
  }
  // The whole order onto a busy table, failing at the recalculation too.
  store_.Exec("UPDATE table_kot SET soft_delete = 1 WHERE kot_instance_id = ?", {std::to_string(inv) + "_7_2"});
  // With the second KOT soft-deleted, the first is the only live one left, which sends the move
  // down the whole-order path.
  ASSERT_FALSE(MoveKot(db(), inv, std::to_string(inv) + "_7_1", 7, 9).ok());
  store_.Exec("UPDATE table_kot SET soft_delete = 0");
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(KotMoves, RefusedDestinations) {
  SaveKot(7, {Line(3, 20)});
  SaveKot(9, {Line(3, 20)});
  int64_t inv = TableInvoice(7);
  const std::string instance = std::to_string(inv) + "_7_1";
  // Status 5 is set after the order was saved, so table 9 still holds an invoice and is refused
  // for its status alone.
  store_.Exec("UPDATE tables SET tab_status = 5 WHERE id = 9");
  store_.Exec("UPDATE tables SET tab_status = 4 WHERE id = 12");
  const std::string before = Snapshot();
  const struct {
    int64_t to;
    const char* error;
  } cases[] = {
      {9, "table 9 is pending collection"},
      {7, "is already on table 7"},
      {12, "bump dest invoice instance: retrieve last_instance: "},  // reserved, no invoice
      {404, "load destination table 404: "},
  };
  for (const auto& c : cases) {
    Status s = MoveKot(db(), inv, instance, 7, c.to);
    ASSERT_FALSE(s.ok()) << c.to;
    EXPECT_THAT(s.error().Text(), HasSubstr(c.error));
    EXPECT_EQ(Snapshot(), before);
  }
  // Table 12 would be refused as well, yet the error is about the source: the KOT is looked up
  // before the destination's number is advanced.
  Status unknown = MoveKot(db(), inv, "1_1_1", 7, 12);
  ASSERT_FALSE(unknown.ok());
  EXPECT_THAT(unknown.error().Text(), StartsWith("fetch source KOT: "));
}

// MoveKotTableNew takes a list of KOTs and gives each its own running number, on a free table
// first and then on a busy one.
TEST_F(KotMoves, TableMoveNumbersEachKot) {
  for (int i = 0; i < 3; ++i) SaveKot(7, {Line(3, 10)});
  int64_t src = TableInvoice(7);
  auto kots = GetTableKotsByInvId(db(), src);
  ASSERT_TRUE(kots.ok());

  auto tx = OrderTx::Begin(db());
  ASSERT_TRUE(tx.ok());
  // The write happens inside the caller's transaction, so the destination invoice is read only
  // after the commit below.
  ASSERT_TRUE(MoveKotTableNew(**tx, src, *kots, 7, 9).ok());
  ASSERT_TRUE((*tx)->Commit().ok());
  int64_t dest = TableInvoice(9);
  ASSERT_NE(dest, src);
  const std::string d = std::to_string(dest);
  EXPECT_THAT(Instances(dest), ElementsAre(d + "_9_1", d + "_9_2", d + "_9_3"));
  EXPECT_EQ(Invoice(dest).LastInstance, d + "_9_3");
  EXPECT_DOUBLE_EQ(*Invoice(dest).InvTotalAmt, 30);

  // Onto a table whose invoice stands at its fourth KOT.
  SaveKot(12, {Line(3, 10)});
  int64_t busy = TableInvoice(12);
  // Only one KOT exists on table 12, but last_instance says 4. The moved KOTs become 5, 6 and 7,
  // so numbering continues from last_instance and not from a count.
  store_.Exec("UPDATE invoice_master SET last_instance = ? WHERE id = ?", {std::to_string(busy) + "_12_4", busy});
  auto moved = GetTableKotsByInvId(db(), dest);
  ASSERT_TRUE(moved.ok());
  tx = OrderTx::Begin(db());
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(MoveKotTableNew(**tx, dest, *moved, 9, 12).ok());
  ASSERT_TRUE((*tx)->Commit().ok());
  const std::string b = std::to_string(busy);
  // The moved KOTs come first although their numbers are higher: they keep their rows and ids,
  // which are older than that of table 12's own KOT.
  EXPECT_THAT(Instances(busy), ElementsAre(b + "_12_5", b + "_12_6", b + "_12_7", b + "_12_1"));  // in KOT id order
}

TEST_F(KotMoves, TableMoveStandsOrFallsWithTheCallersTransaction) {
  for (int i = 0; i < 2; ++i) SaveKot(7, {Line(3, 10)});
  SaveKot(12, {Line(3, 10)});
  int64_t src = TableInvoice(7);
  auto kots = GetTableKotsByInvId(db(), src);
  ASSERT_TRUE(kots.ok());
  const std::string before = Snapshot();
  FailOn("UPDATE OF inv_total_amt ON invoice_master");
  // Table 9 is free and table 12 is busy, so both ways of finding a destination invoice are made
  // to fail.
  for (int64_t to : {9, 12}) {
    auto tx = OrderTx::Begin(db());
    ASSERT_TRUE(tx.ok());
    Status s = MoveKotTableNew(**tx, src, *kots, 7, to);
    ASSERT_FALSE(s.ok());
    EXPECT_THAT(s.error().Text(),
                StartsWith("failed to recalculate invoice for destination table " + std::to_string(to) + ": "));
    // Dropping the transaction without a commit undoes its writes; this must come before the
    // snapshot and before the next Begin.
    tx->reset();  // the caller gives up: rolled back
    EXPECT_EQ(Snapshot(), before);
  }

  store_.Exec("UPDATE tables SET tab_status = 5 WHERE id = 12");
  auto tx = OrderTx::Begin(db());
  ASSERT_TRUE(tx.ok());
  // The recalculation failure is still in force, yet the status error is the one reported, so the
  // table's status is checked first.
  Status pending = MoveKotTableNew(**tx, src, *kots, 7, 12);
  ASSERT_FALSE(pending.ok());
  EXPECT_THAT(pending.error().Text(), HasSubstr("pending collection"));
  Status itself = MoveKotTableNew(**tx, src, *kots, 7, 7);
  ASSERT_FALSE(itself.ok());
  EXPECT_THAT(itself.error().Text(), HasSubstr("already holds invoice"));
}

}  // namespace
}  // namespace qd::models::ordertest
