/*
 * Tests how a KOT and its order lines are written and read back. InsertTableKOT checks the
 * instance id, finds the placing user, writes the KOT row and then its lines, and several read
 * functions return the result, each with its own set of filled fields. KotStore starts with users
 * and sessions but no orders, for the insert tests; KotReads adds hand-written rows that an insert
 * would not produce, such as NULLs and odd times. The remaining test covers the map and JSON forms
 * of the records.
 */
#include "backend/database/models/kot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/database/record_map.h"
#include "tests/support/log_capture.h"
#include "tests/support/restaurant/order_lines.h"
#include "tests/support/store.h"

namespace qd::models {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ordertest::Line;

// A store with two session rows (the later one, user 9 "CSH", is current)
// and two staff users, one without a short name.
class KotStore : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.Exec("INSERT INTO user_info (session_id, user_id, short_name) VALUES (1, 5, 'OLD'), (2, 9, 'CSH')");
    store_.Exec("INSERT INTO users (id, short_name) VALUES (12, 'WTR'), (13, NULL)");
  }
  // Returns -1 when the query fails, a value that no real count can equal.
  int64_t Count(const std::string& table) {
    auto row = store_.db().QueryRow("SELECT COUNT(*) FROM " + table);
    return row.ok() ? (*row)[0].as_int() : -1;
  }
  test::TestStore store_;
};

TEST_F(KotStore, InstanceIdForms) {
  // An instance id needs exactly three parts separated by underscores, the last one a number.
  // "412_7_03" is accepted: the order number is 3 while the stored text keeps its zero.
  struct Case {
    const char* instance;
    int64_t order_instance;  // 0: the insert fails
    const char* error;
  } cases[] = {
      {"412_7_3", 3, nullptr},
      {"412_7_03", 3, nullptr},
      {"412_7", 0, "invalid format for last_instance"},
      {"412_7_3_1", 0, "invalid format for last_instance"},
      {"", 0, "invalid format for last_instance"},
      {"412_7_x", 0, "invalid KOT number in instanceID: "},
      {"412_7_", 0, "invalid KOT number in instanceID: "},
  };
  for (const Case& c : cases) {
    int64_t before = Count("table_kot");
    // Created anew for each case, so the captured lines belong to this insert alone. A rejected id
    // must log exactly one line.
    test::LogCapture log;
    auto id = InsertTableKOT(store_.db(), {Line(1, "Tea")}, 412, c.instance, 0, 0);
    if (c.order_instance == 0) {
      ASSERT_FALSE(id.ok()) << c.instance;
      EXPECT_THAT(id.error().Text(), StartsWith(c.error)) << c.instance;
      // The id is checked before anything is written, so a refusal leaves no KOT row even on the
      // plain handle.
      EXPECT_EQ(Count("table_kot"), before) << c.instance;
      ASSERT_EQ(log.Lines().size(), 1u);
      continue;
    }
    ASSERT_TRUE(id.ok()) << c.instance << ": " << id.error().Text();
    auto kot = GetKotsByKotId(store_.db(), *id);
    ASSERT_TRUE(kot.ok()) << kot.error().Text();
    EXPECT_EQ(kot->OrderInstance, c.order_instance);
    EXPECT_EQ(kot->KotInstanceId, c.instance);
    EXPECT_EQ(kot->InvId, 412);
  }
  test::LogCapture log;
  (void)InsertTableKOT(store_.db(), {}, 412, "412_7", 0, 0);
  EXPECT_THAT(log.Lines(), ElementsAre("Invalid format for last_instance: 412_7"));
}

TEST_F(KotStore, StoresTheKotAndItsLinesWithOneTimeAndTheGivenFields) {
  // Sets nearly every field of one line to find out which ones the insert takes. Id, VrntJson,
  // AoiJson, CreatedAt, the delivery fields, EstServiceTime and EditedBy must be ignored;
  // quantity, price, discount, instructions and the variant must arrive.
  OrderItem given = Line(31, "Paneer Tikka", 180, 2);
  given.Id = 99;
  given.KitCat = 4;
  given.KotNcv = 1;
  given.ItemDiscAmt = 360;
  given.ItemDiscPct = 100;
  given.ItemDiscType = 9;
  given.SpInst = R"(["less spicy"])";
  given.VariantID = 2;
  given.VariantJsonStr = R"({"id":2,"name":"Large","price":180})";
  given.VrntJson = "not used";
  given.AoiJson = "not used";
  given.CreatedAt = "2000-01-01 00:00:00";
  given.IsDelivered = 1;
  given.EstServiceTime = 7;
  given.DeliveredAt = 5;
  given.DeliveredBy = 12;
  given.EditedBy = 3;

  // The last two arguments are the KOT's own KotNcv and the placing user: 2 is independent of the
  // line's value of 1, and user 12 supplies the short name WTR.
  auto id = InsertTableKOT(store_.db(), {given, Line(32, "Lassi", 60)}, 50, "50_4_2", 2, 12);
  ASSERT_TRUE(id.ok()) << id.error().Text();

  auto kots = GetTableKotsByInvId(store_.db(), 50);
  ASSERT_TRUE(kots.ok()) << kots.error().Text();
  ASSERT_EQ(kots->size(), 1u);
  const TableKot& kot = (*kots)[0];
  EXPECT_EQ(kot.Id, *id);
  EXPECT_EQ(kot.OrderInstance, 2);
  EXPECT_EQ(kot.KotNcv, 2);
  EXPECT_EQ(kot.ShortName, "WTR");
  EXPECT_EQ(kot.CreatedBy, 12);
  EXPECT_EQ(kot.CreatedAt, kot.OrderDate);  // TEXT: as stored, "YYYY-MM-DD HH:MM:SS"
  EXPECT_EQ(kot.OrderDate.size(), 19u);
  EXPECT_EQ(kot.IsEdited, 0);
  EXPECT_EQ(kot.SoftDelete, 0);
  EXPECT_FALSE(kot.UpdatedAt.has_value());
  // The item column of the KOT row is stored empty; the lines live in order_items and are joined
  // to the record when it is read.
  auto item_col = store_.db().QueryRow("SELECT item FROM table_kot");
  ASSERT_TRUE(item_col.ok());
  EXPECT_EQ((*item_col)[0], Value(""));

  ASSERT_EQ(kot.Item.size(), 2u);
  const OrderItem& l = kot.Item[0];
  EXPECT_NE(l.Id, 99);
  EXPECT_EQ(l.KotId, *id);
  EXPECT_EQ(l.ItemId, 31);
  EXPECT_EQ(l.ItemQty, 2);
  EXPECT_EQ(l.ItemPrice, 180);
  EXPECT_EQ(l.KitCat, 4);
  EXPECT_EQ(l.KotNcv, 1);
  EXPECT_EQ(l.ItemDiscAmt, 360);
  EXPECT_EQ(l.ItemDiscPct, 100);
  EXPECT_EQ(l.ItemDiscType, 9);
  EXPECT_EQ(l.SpInst, R"(["less spicy"])");
  // The variant text comes from VariantJsonStr, not from the VrntJson that was passed in, although
  // it is read back as VrntJson.
  EXPECT_EQ(l.VrntJson, R"({"id":2,"name":"Large","price":180})");
  EXPECT_EQ(l.CreatedBy, 12);
  // One stamp for the KOT and its lines; DATETIME columns read as RFC 3339.
  EXPECT_EQ(l.CreatedAt, database::StoredTimeToRFC3339(kot.OrderDate));
  EXPECT_EQ(l.UpdatedAt, l.CreatedAt);
  EXPECT_EQ(l.IsDelivered, 0);
  EXPECT_EQ(l.EstServiceTime, 0);
  EXPECT_FALSE(l.DeliveredAt || l.DeliveredBy || l.EditedBy || l.UpdatedBy || l.SoftDeleteAt || l.SoftDeleteBy);
  EXPECT_EQ(kot.Item[1].ItemName, "Lassi");
}

TEST_F(KotStore, AddOnsOfALine) {
  // Prices may be numbers or numeric text: 20 and "15.50" add up to 35.5. A price that is true,
  // "abc" or missing counts as zero, but the add-on text is still stored whole. Text that is not a
  // list of objects is logged and stored as empty with price 0, and the KOT is saved all the same.
  struct Case {
    const char* addons;
    const char* stored;
    double price;
    const char* log;  // start of the line logged, or nullptr
  } cases[] = {
      {R"([{"id":1,"name":"Cheese","price":20},{"id":2,"name":"Olives","price":"15.50"}])",
       R"([{"id":1,"name":"Cheese","price":20},{"id":2,"name":"Olives","price":"15.50"}])", 35.5, nullptr},
      {R"([{"price":true},{"price":"abc"},{"name":"x"},{"price":2.25}])",
       R"([{"price":true},{"price":"abc"},{"name":"x"},{"price":2.25}])", 2.25, nullptr},
      {"[]", "", 0, "No addons for item_id 3 as VariantID is 0"},
      {"", "", 0, "No addons for item_id 4 as VariantID is 0"},
      {"[{", "", 0, "Failed to parse addons JSON from request for item_id 5: "},
      {R"({"price":5})", "", 0, "Failed to parse addons JSON from request for item_id 6: "},
      {"[1,2]", "", 0, "Failed to parse addons JSON from request for item_id 7: "},
  };
  std::vector<OrderItem> lines;
  // Item ids count up from 1 along with the cases, which is why the expected messages name items 3
  // to 7.
  int64_t item_id = 1;
  for (const Case& c : cases) {
    OrderItem l = Line(item_id++, "Pizza");
    l.AddonsData = c.addons;
    lines.push_back(l);
  }
  test::LogCapture log;
  auto id = InsertTableKOT(store_.db(), lines, 50, "50_4_1", 0, 0);
  ASSERT_TRUE(id.ok()) << id.error().Text();
  // Taken before the lines are read back, so that only messages of the insert are compared.
  std::vector<std::string> logged = log.Lines();

  auto stored = GetOrderItemsByKotId(store_.db(), *id);
  ASSERT_TRUE(stored.ok()) << stored.error().Text();
  ASSERT_EQ(stored->size(), std::size(cases));
  // Walks through the log in step with the cases that expect a message. The final comparison with
  // the log size then shows that the other cases logged nothing.
  size_t next_log = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ((*stored)[i].AoiJson, c.stored) << c.addons;
    EXPECT_DOUBLE_EQ((*stored)[i].AddonPrice, c.price) << c.addons;
    if (c.log) {
      ASSERT_LT(next_log, logged.size());
      EXPECT_THAT(logged[next_log++], StartsWith(c.log));
    }
  }
  EXPECT_EQ(next_log, logged.size());
}

TEST_F(KotStore, PlacingUser) {
  // User 0 stands for the current session, here user 9, while a given id is looked up among the
  // staff. A user without a short name is shown as "--".
  auto session = InsertTableKOT(store_.db(), {}, 50, "50_4_1", 0, 0);
  ASSERT_TRUE(session.ok()) << session.error().Text();
  auto no_short_name = InsertTableKOT(store_.db(), {}, 50, "50_4_2", 0, 13);
  ASSERT_TRUE(no_short_name.ok()) << no_short_name.error().Text();
  auto kots = GetTableKotsByInvId(store_.db(), 50);
  ASSERT_TRUE(kots.ok());
  ASSERT_EQ(kots->size(), 2u);
  EXPECT_EQ((*kots)[0].CreatedBy, 9);
  EXPECT_EQ((*kots)[0].ShortName, "CSH");
  EXPECT_EQ((*kots)[1].CreatedBy, 13);
  EXPECT_EQ((*kots)[1].ShortName, "--");

  auto unknown = InsertTableKOT(store_.db(), {Line(1, "Tea")}, 50, "50_4_3", 0, 77);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Text(), "failed to get user short name: sql: no rows in result set");
  // The error keeps its "no rows" nature through the added prefix, so a caller can still recognize
  // an unknown user.
  EXPECT_TRUE(IsNoRows(unknown.error()));
  // The user is resolved before the first write: the two earlier KOTs are still the only ones and
  // no line was stored.
  EXPECT_EQ(Count("table_kot"), 2);
  EXPECT_EQ(Count("order_items"), 0);

  // Without any session row, user 0 cannot be resolved, and the insert fails instead of storing a
  // KOT without a user.
  store_.Exec("DELETE FROM user_info");
  auto no_session = InsertTableKOT(store_.db(), {Line(1, "Tea")}, 50, "50_4_3", 0, 0);
  ASSERT_FALSE(no_session.ok());
  EXPECT_THAT(no_session.error().Text(), StartsWith("failed to get user info: "));
  EXPECT_EQ(Count("table_kot"), 2);
}

TEST_F(KotStore, AFailingLineFailsTheKotAndTheCallerDecides) {
  // The trigger refuses the second of three lines, so the failure comes after the KOT and one line
  // have been written.
  store_.Exec(
      "CREATE TRIGGER reject_bad BEFORE INSERT ON order_items WHEN NEW.item_name = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'line rejected'); END");
  const std::vector<OrderItem> lines{Line(1, "Tea"), Line(2, "bad"), Line(3, "Coffee")};

  // The insert opens no transaction that would undo its rows by itself. Returning its error from
  // the callback is what makes WithTx roll back the KOT and the first line.
  Status in_tx = database::WithTx(store_.db(), database::TxMode::Immediate, [&](database::Tx& tx) -> Status {
    auto id = InsertTableKOT(tx, lines, 50, "50_4_1", 0, 0);
    if (!id.ok()) return id.error();
    return Ok();
  });
  ASSERT_FALSE(in_tx.ok());
  EXPECT_EQ(in_tx.error().Text(), "failed to insert item 2 for KOT 1: insertion failed: line rejected");
  EXPECT_EQ(Count("table_kot"), 0);
  EXPECT_EQ(Count("order_items"), 0);

  // On the plain handle the rows written before the failing line stay.
  auto plain = InsertTableKOT(store_.db(), lines, 50, "50_4_1", 0, 0);
  ASSERT_FALSE(plain.ok());
  EXPECT_THAT(plain.error().Text(), StartsWith("failed to insert item 2 for KOT "));
  // One KOT and the line "Tea" remain; "Coffee" was not reached because the insert stops at the
  // first failing line. Callers that need all or nothing have to pass a transaction.
  EXPECT_EQ(Count("table_kot"), 1);
  EXPECT_EQ(Count("order_items"), 1);
}

// Fixture rows with every column set, to show which fields each read fills.
class KotReads : public ::testing::Test {
 protected:
  void SetUp() override {
    // Invoice 50 has three KOTs: 1 is live with its edit stamps set and no short name, 2 is
    // soft-deleted, and 3 has kot_ncv 1. KOT 4 belongs to invoice 60 and has no creation time, so
    // it must stay out of the reads of invoice 50.
    store_.Exec(
        "INSERT INTO table_kot (id, order_instance, order_date, kot_instance_id, item, inv_id, kot_ncv, is_edited, "
        "edited_by, short_name, created_at, created_by, updated_at, updated_by, soft_delete, soft_delete_by, "
        "soft_delete_at) VALUES "
        "(1, 1, '2025-03-07 18:05:09', '50_4_1', '', 50, 0, 1, 8, NULL, '2025-03-07 18:05:09', 3, "
        "'2025-03-07 18:20:00', 6, 0, 4, 'never'), "
        "(2, 2, '2025-03-07 18:30:00', '50_4_2', '', 50, 0, 0, NULL, 'AB', '2025-03-07 18:30:00', 3, NULL, NULL, "
        "1, 3, '2025-03-07 18:40:00'), "
        "(3, 3, '2025-03-07 18:50:00', '50_4_3', '', 50, 1, 0, NULL, 'AB', '2025-03-07 18:50:00', 3, NULL, NULL, "
        "0, NULL, NULL), "
        "(4, 1, '2025-03-07 19:00:00', '60_5_1', '', 60, 0, 0, NULL, 'AB', NULL, 3, NULL, NULL, 0, NULL, NULL)");
    // Lines written in another order than their KOTs.
    AddLine(3, "Soup", "2025-03-07 18:50:00", 0);
    AddLine(1, "Tea", "2025-03-07 18:05:09", 0);
    AddLine(1, "Cake", "2025-03-07 18:05:09+05:30", 1);
    AddLine(2, "Dosa", "not a time", 0);
    AddLine(4, "Idli", "2025-03-07 19:00:00", 0);
  }
  // A removed line also gets a removal time; for a live line the column is bound as NULL.
  void AddLine(int64_t kot, const char* name, const char* created_at, int64_t removed) {
    store_.Exec(
        "INSERT INTO order_items (kot_id, item_id, item_name, item_price, item_qty, sp_inst, vrnt_json, aoi_json, "
        "addon_price, kit_cat, created_at, created_by, updated_at, soft_delete, soft_delete_at) "
        "VALUES (?, 1, ?, 10, 1, '', '', '', 0, 1, ?, 3, NULL, ?, ?)",
        {kot, name, created_at, removed, removed ? Value("2025-03-07 18:10:00") : Value()});
  }
  static std::vector<int64_t> Ids(const std::vector<TableKot>& kots) {
    std::vector<int64_t> out;
    for (const auto& k : kots) out.push_back(k.Id);
    return out;
  }
  static std::vector<std::string> Names(const std::vector<OrderItem>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.ItemName);
    return out;
  }
  // The record's map form without its lines, to compare whole KOTs.
  static ValueMap Fields(TableKot kot) {
    // The record is passed by value, so clearing its lines does not touch the caller's copy.
    kot.Item.clear();
    return database::StructToMap(kot).value();
  }
  test::TestStore store_;
};

TEST_F(KotReads, EachReadFillsExactlyItsFields) {
  // Comparing whole map forms catches a field that a read fills unexpectedly as well as one it
  // forgets. A NULL short name is expected as "--".
  TableKot full;
  full.Id = 1;
  full.OrderInstance = 1;
  full.OrderDate = "2025-03-07 18:05:09";
  full.KotInstanceId = "50_4_1";
  full.InvId = 50;
  full.KotNcv = 0;
  full.IsEdited = 1;
  full.EditedBy = 8;
  full.ShortName = "--";
  full.CreatedAt = "2025-03-07 18:05:09";
  full.CreatedBy = 3;
  full.UpdatedAt = "2025-03-07 18:20:00";
  full.UpdatedBy = 6;
  full.SoftDelete = 0;
  full.SoftDeleteBy = 4;
  full.SoftDeleteAt = "never";  // TEXT in table_kot: read as stored

  auto all = GetTableKotsByInvId(store_.db(), 50);
  ASSERT_TRUE(all.ok()) << all.error().Text();
  EXPECT_THAT(Ids(*all), ElementsAre(1, 2, 3));
  EXPECT_EQ(Fields((*all)[0]), Fields(full));

  // This read fills only the fields set here; the rest keep their defaults, InvId included, so
  // callers must not take the invoice number from it.
  TableKot current;  // GetKotsByInvId
  current.Id = 1;
  current.OrderInstance = 1;
  current.KotInstanceId = "50_4_1";
  current.KotNcv = 0;
  current.OrderDate = "2025-03-07 18:05:09";
  current.CreatedAt = "2025-03-07 18:05:09";
  current.ShortName = "--";
  current.SoftDelete = 0;
  auto live = GetKotsByInvId(store_.db(), 50, false);
  ASSERT_TRUE(live.ok()) << live.error().Text();
  EXPECT_THAT(Ids(*live), ElementsAre(1, 3));  // the deleted KOT 2 is left out
  EXPECT_EQ(Fields((*live)[0]), Fields(current));
  EXPECT_EQ((*live)[1].InvId, 0);
  // The flag leaves out KOTs with a kot_ncv other than 0, which here removes KOT 3 from the live
  // list.
  auto chargeable = GetKotsByInvId(store_.db(), 50, true);
  ASSERT_TRUE(chargeable.ok());
  EXPECT_THAT(Ids(*chargeable), ElementsAre(1));

  TableKot ticket = full;  // GetKotsByKotId: all but these
  ticket.OrderDate.clear();
  ticket.CreatedBy = 0;
  ticket.UpdatedBy.reset();
  ticket.SoftDeleteBy.reset();
  auto one = GetKotsByKotId(store_.db(), 1);
  ASSERT_TRUE(one.ok()) << one.error().Text();
  EXPECT_EQ(Fields(*one), Fields(ticket));

  // Reading by id does not filter: a soft-deleted KOT is returned and the caller has to look at
  // its flag.
  auto deleted = GetKotsByKotId(store_.db(), 2);
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(deleted->SoftDelete, 1);
}

TEST_F(KotReads, LinesIncludeRemovedOnesInIdOrderWithDatetimeReadForm) {
  auto live = GetKotsByInvId(store_.db(), 50, false);
  ASSERT_TRUE(live.ok());
  const auto& lines = (*live)[0].Item;
  ASSERT_THAT(Names(lines), ElementsAre("Tea", "Cake"));
  EXPECT_EQ(lines[0].SoftDelete, 0);
  EXPECT_EQ(lines[1].SoftDelete, 1);
  // A stored time without an offset is read as UTC and gains a "Z"; one that carries +05:30 keeps
  // it.
  EXPECT_EQ(lines[0].CreatedAt, "2025-03-07T18:05:09Z");
  EXPECT_EQ(lines[1].CreatedAt, "2025-03-07T18:05:09+05:30");
  EXPECT_EQ(lines[1].SoftDeleteAt, "2025-03-07T18:10:00Z");
  EXPECT_FALSE(lines[0].SoftDeleteAt.has_value());
  EXPECT_FALSE(lines[0].UpdatedAt.has_value());

  // Through the join as well: every line of the invoice, those of the deleted
  // KOT included, in the order they were written.
  auto by_inv = GetOrderItemsByInvId(store_.db(), 50);
  ASSERT_TRUE(by_inv.ok()) << by_inv.error().Text();
  // "Soup" comes first although it belongs to KOT 3, because lines are ordered by their own id and
  // not by KOT.
  EXPECT_THAT(Names(*by_inv), ElementsAre("Soup", "Tea", "Cake", "Dosa"));
  EXPECT_EQ((*by_inv)[1].CreatedAt, "2025-03-07T18:05:09Z");
  // "not a time" cannot be parsed and reads as the zero time; it does not fail the read.
  EXPECT_EQ((*by_inv)[3].CreatedAt, "0001-01-01T00:00:00Z");

  // An unknown invoice or KOT gives empty lists and no error when lists are requested, unlike the
  // read of a single KOT, which fails.
  for (int64_t none : {999}) {
    auto empty_lines = GetOrderItemsByKotId(store_.db(), none);
    auto empty_kots = GetKotsByInvId(store_.db(), none, false);
    auto empty_all = GetTableKotsByInvId(store_.db(), none);
    ASSERT_TRUE(empty_lines.ok() && empty_kots.ok() && empty_all.ok());
    EXPECT_TRUE(empty_lines->empty() && empty_kots->empty() && empty_all->empty());
  }
}

TEST_F(KotReads, ReadErrors) {
  auto missing = GetKotsByKotId(store_.db(), 999);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "failed to scan table_kot: sql: no rows in result set");
  // The text mentions missing rows, but the error no longer counts as "no rows", so IsNoRows
  // cannot be used to detect a missing KOT after this read.
  EXPECT_FALSE(IsNoRows(missing.error()));

  // A NULL in a plain line column fails every read that loads the line.
  store_.Exec("UPDATE order_items SET item_name = NULL WHERE kot_id = 4");
  auto lines = GetOrderItemsByKotId(store_.db(), 4);
  ASSERT_FALSE(lines.ok());
  EXPECT_THAT(lines.error().Text(), StartsWith("scanning row failed: "));
  EXPECT_THAT(lines.error().Text(), HasSubstr("\"item_name\": converting NULL to string is unsupported"));
  EXPECT_THAT(GetOrderItemsByInvId(store_.db(), 60).error().Text(), StartsWith("scanning row failed: "));
  // Each KOT read loads lines through the same step, so one unreadable line fails all three with
  // the KOT's number in the message.
  const std::string wrapped = "failed to get order items for KOT 4: scanning row failed: ";
  EXPECT_THAT(GetKotsByInvId(store_.db(), 60, false).error().Text(), StartsWith(wrapped));
  EXPECT_THAT(GetTableKotsByInvId(store_.db(), 60).error().Text(), StartsWith(wrapped));
  EXPECT_THAT(GetKotsByKotId(store_.db(), 4).error().Text(), StartsWith(wrapped));

  // A NULL in a plain KOT column.
  store_.Exec("UPDATE table_kot SET order_date = NULL WHERE id = 3");
  // The two reads select their columns in different orders, hence index 4 here and index 2 below,
  // and only this one adds a prefix of its own.
  EXPECT_THAT(GetKotsByInvId(store_.db(), 50, false).error().Text(),
              StartsWith("failed to scan table_kot row: sql: Scan error on column index 4, name \"order_date\""));
  EXPECT_THAT(GetTableKotsByInvId(store_.db(), 50).error().Text(), StartsWith("sql: Scan error on column index 2"));
}

TEST(KotForms, MapFormAndRequestDecoding) {
  TableKot kot;
  kot.Id = 1;
  auto bare = database::StructToMap(kot);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->size(), 17u);
  // A KOT without lines has nil under "item", not an empty list, so consumers of the map must
  // handle both.
  EXPECT_TRUE(bare->at("item").is_nil());

  OrderItem line;
  // The request keys variant_json and addons_json fill VariantJsonStr and AddonsData, the fields
  // that the insert reads.
  Status s = record::FromJsonText(
      R"({"item_id":5,"item_name":"Tea","item_price":20,"item_qty":2,"kit_cat":1,"sp_inst":"[\"less sugar\"]",)"
      R"("item_disc_amt":2.5,"variant_id":3,"variant_json":"{\"id\":3}","addons_json":"[]"})",
      line);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(line.VariantID, 3);
  EXPECT_EQ(line.VariantJsonStr, R"({"id":3})");
  EXPECT_EQ(line.AddonsData, "[]");
  EXPECT_EQ(line.ItemDiscAmt, 2.5);
  kot.Item = {line};
  auto with_items = database::StructToMap(kot);
  ASSERT_TRUE(with_items.ok());
  // Lines are nested as maps inside the KOT's map. vrnt_json is still empty because the requested
  // variant is moved there only on insert, and an unset time appears as nil.
  const ValueMap& item = with_items->at("item").as_list().at(0).as_map();
  EXPECT_EQ(item.size(), 31u);
  EXPECT_EQ(item.at("variant_id").as_int(), 3);
  EXPECT_EQ(item.at("addons_json"), Value("[]"));
  EXPECT_EQ(item.at("vrnt_json"), Value(""));
  EXPECT_TRUE(item.at("created_at").is_nil());
}

TEST_F(KotStore, InsertOrderItemStoresAbsentValuesAsNullAndStampsMissingTimes) {
  // No creation time is set here, so the insert supplies the current time for this row.
  OrderItem l = Line(1, "Tea");
  l.KotId = 7;
  auto stamped = InsertOrderItem(store_.db(), l);
  ASSERT_TRUE(stamped.ok()) << stamped.error().Text();
  // An empty text counts as a given value, unlike an absent one, so the second insert must store
  // it unchanged.
  l.CreatedAt = "";
  l.DeliveredAt = 4;
  auto empty_time = InsertOrderItem(store_.db(), l);
  ASSERT_TRUE(empty_time.ok());

  // typeof separates NULL from empty text, which a converted value might hide. The dtd column
  // holds DeliveredAt: NULL when absent, 4 in the second row.
  auto rows = store_.db().Query(
      "SELECT created_at, typeof(updated_at), typeof(soft_delete_at), typeof(edited_by), typeof(dtd), dtd "
      "FROM order_items ORDER BY id");
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  const auto& first = rows->Items[0];
  EXPECT_NE(first[0].as_string(), "0001-01-01T00:00:00Z");  // a real local time
  EXPECT_EQ(first[1], Value("text"));
  EXPECT_EQ(first[2], Value("null"));
  EXPECT_EQ(first[3], Value("null"));
  EXPECT_EQ(first[4], Value("null"));
  const auto& second = rows->Items[1];
  EXPECT_EQ(second[0].as_string(), "0001-01-01T00:00:00Z");  // "" kept, not a time
  EXPECT_EQ(second[5].as_int(), 4);
  // The cast removes the column's DATETIME handling and shows the stored text. It is empty, so the
  // zero time seen above arises on reading.
  auto raw = store_.db().QueryRow("SELECT CAST(created_at AS TEXT) FROM order_items WHERE id = ?", {*empty_time});
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ((*raw)[0], Value(""));
}

}  // namespace
}  // namespace qd::models
