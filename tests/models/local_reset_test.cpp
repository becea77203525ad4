/*
 * Checks the functions that empty a restaurant's local store: a table lookup, a general truncate,
 * the pre-check clear, the clearing of tables and sections, and the online and offline declines.
 * The fixture fills a store with orders and master data, then a test calls one reset through the
 * database pool and compares row counts, id counters and captured log lines. The two declines log
 * billed invoices before the rows are gone, but differ in what happens to counters and to the
 * tables themselves. A shared failure test arms a fault for one statement and expects the state
 * from before the call.
 */
#include "backend/database/models/local_reset.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/core/strings.h"
#include "tests/support/log_capture.h"
#include "tests/support/restaurant/order_fixture.h"

namespace qd::models {
namespace {

using ordertest::Line;

// A store with three orders: two billed (tables 7 and 9, one of them paid)
// and one running (table 12), plus some master data.
class LocalReset : public ordertest::OrderStore {
 protected:
  // Orders are saved in the order 7, 9, 12, so their invoices get ids 1, 2 and 3, and the billed
  // ones become INV00001 and INV00002. Each order has two lines, which gives the counts used
  // below: 3 invoices, 3 rows in table_kot, 6 in order_items. The base SetUp must run first, since
  // it prepares the store that SaveKot writes to.
  void SetUp() override {
    OrderStore::SetUp();
    for (int64_t table : {7, 9, 12}) SaveKot(table, {Line(1, 105), Line(3, 20, 2)});
    store_.Exec("UPDATE invoice_master SET inv_status = 9, inv_flag = 9, inv_no = 'INV0000' || id WHERE table_id IN (7, 9)");
    store_.Exec("UPDATE invoice_master SET pymt_status = 1 WHERE table_id = 9");
    store_.Exec("UPDATE tables SET tab_status = 5, oiid = 5012 WHERE id = 7");
    store_.Exec("UPDATE tables SET tab_status = 4 WHERE id = 9");
    store_.Exec("INSERT INTO table_section (id, section) VALUES (1, 'Hall')");
    store_.Exec("INSERT INTO kitchen_category (id, kitchen_cat_name) VALUES (0, 'Other')");
    store_.Exec("INSERT INTO price_templates (id, pt_name) VALUES (1, 'Base')");
    store_.Exec("INSERT INTO resto_profile (id, resto_name) VALUES (50, 'Spice')");
    store_.Exec("INSERT INTO disc_promo_master (id, promo_name) VALUES (1, 'Happy')");
    store_.Exec("INSERT INTO oms_user (user_id, name) VALUES (1, 'Boss')");
    store_.Exec("INSERT INTO cap_version (ver_name) VALUES ('1.0')");
    store_.Exec("INSERT INTO rcpt_channels (id, rcpt_ch) VALUES (1, 'Cash')");
    store_.Exec("INSERT INTO invoice_settings (id) VALUES (1)");
    store_.Exec("INSERT INTO captain_master (user_id) VALUES (8)");
    store_.Exec("INSERT INTO item_category (id, category_name) VALUES (1, 'Main')");
  }

  // SQL can't bind a table name as a parameter, so the name is joined into the text; pass fixed
  // names.
  int64_t Count(std::string_view table) { return Int("SELECT COUNT(*) FROM " + std::string(table)); }
  // SQLite keeps the highest id given out per AUTOINCREMENT table in sqlite_sequence. A table with
  // no entry there counts as 0, so its next id is 1.
  int64_t NextId(std::string_view table) {
    return Int("SELECT COALESCE((SELECT seq FROM sqlite_sequence WHERE name = ?), 0) + 1", {Value(table)});
  }

  static std::vector<std::string> Starting(const std::vector<std::string>& lines, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (qd::StartsWith(l, prefix)) out.push_back(l);
    }
    return out;
  }
};

TEST_F(LocalReset, TableExistsLooksForTablesOfExactlyThatName) {
  EXPECT_TRUE(tableExists(db(), "users").value_or(false));
  // The lookup compares case, although SQLite itself would accept "Users" for users in a
  // statement.
  EXPECT_FALSE(tableExists(db(), "Users").value_or(true));
  EXPECT_FALSE(tableExists(db(), "idx_ws_msg_dedupe_received_at").value_or(true)) << "an index is no table";
  EXPECT_FALSE(tableExists(db(), "nothing").value_or(true));
}

TEST_F(LocalReset, TruncateTablesSkipsNamesThatAreNoTable) {
  test::LogCapture log;
  // Unknown names are logged and skipped without failing the call, and names after them are still
  // handled: price_templates comes last and is emptied. The third name is looked up as one whole
  // text, so the statement inside it doesn't run and tables keeps its 3 rows.
  Status s = TruncateTables(db(), {"users", "nothing", "items; DROP TABLE tables", "price_templates"});
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(Count("users"), 0);
  EXPECT_EQ(Count("price_templates"), 0);
  EXPECT_EQ(Count("items"), 4);
  EXPECT_EQ(Count("tables"), 3);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Table does not exist, skipping deletion: nothing",
                                                   "Table does not exist, skipping deletion: items; DROP TABLE tables"}));
}

TEST_F(LocalReset, PreCheckEmptiesTheMasterTablesOnly) {
  ASSERT_TRUE(ClearPreCheckForPendingData(db()).ok());
  for (const char* t : {"invoice_settings", "invoice_templates", "oms_user", "pos_devices", "rcpt_channels",
                        "captain_master", "users", "items", "item_category", "cap_version"}) {
    EXPECT_EQ(Count(t), 0) << t;
  }
  // SetUp put one row in each of these, so a count of 1 means the pre-check left them alone.
  for (const char* t : {"kitchen_category", "price_templates", "resto_profile", "disc_promo_master", "table_section"}) {
    EXPECT_EQ(Count(t), 1) << t;
  }
  EXPECT_EQ(Count("tables"), 3);
  EXPECT_EQ(Count("invoice_master"), 3);
  EXPECT_EQ(Count("table_kot"), 3);
  EXPECT_EQ(Count("order_items"), 6);
}

TEST_F(LocalReset, ClearTablesDataEmptiesTablesAndSections) {
  test::LogCapture log;
  ASSERT_TRUE(ClearTablesData(db()).ok());
  EXPECT_EQ(Count("tables"), 0);
  EXPECT_EQ(Count("table_section"), 0);
  EXPECT_EQ(Count("invoice_master"), 3);
  // The exact list also fixes the order: tables is emptied before table_section.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Successfully cleared table: tables",
                                                   "Successfully cleared table: table_section"}));
}

TEST_F(LocalReset, OnlineDeclineLogsEveryBilledInvoiceAndKeepsTheCounters) {
  // Read before the reset, while the counter still reflects the three saved invoices; the expected
  // next id is 4.
  const int64_t next_invoice = NextId("invoice_master");
  test::LogCapture log;
  ASSERT_TRUE(ClearPostCheckForPendingData(db()).ok());

  auto records = Starting(log.Lines(), "DEBUG: Decline in Json Records: ");
  // The running order at table 12 is not logged, while the paid one at table 9 is: being billed
  // decides, not payment. Records come in invoice id order and carry the order lines, as the
  // item_id check shows.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find("\"inv_no\":\"INV00001\""), std::string::npos) << records[0];
  EXPECT_NE(records[0].find("\"item_id\":3"), std::string::npos) << records[0];
  EXPECT_NE(records[1].find("\"inv_no\":\"INV00002\""), std::string::npos) << records[1];
  for (const char* t : {"invoice_master", "table_kot", "order_items", "tables", "table_section"}) {
    EXPECT_EQ(Count(t), 0) << t;
  }
  EXPECT_EQ(Count("items"), 4);
  EXPECT_EQ(Starting(log.Lines(), "Successfully cleared table: ").size(), 5u);

  // The table is empty by now, so MAX(id) is the id of this one row. Getting 4 rather than 1 shows
  // the counter outlived the delete.
  ASSERT_TRUE(db().Exec("INSERT INTO invoice_master (table_id) VALUES (7)").ok());
  EXPECT_EQ(Int("SELECT MAX(id) FROM invoice_master"), next_invoice);
}

TEST_F(LocalReset, OfflineDeclineLogsBilledInvoicesRestartsCountersAndFreesTables) {
  // With the counter at 57 the next invoice would get id 58, so the id 1 checked further down can
  // come only from a restarted counter.
  store_.Exec("UPDATE sqlite_sequence SET seq = 57 WHERE name = 'invoice_master'");
  test::LogCapture log;
  Status s = ResetPendingOrderData(db());
  ASSERT_TRUE(s.ok()) << s.error().Text();

  EXPECT_EQ(Starting(log.Lines(), "DEBUG: Decline in Json Records: ").size(), 2u);
  EXPECT_EQ(Count("invoice_master"), 0);
  EXPECT_EQ(Count("table_kot"), 0);
  EXPECT_EQ(Count("order_items"), 0);
  // Unlike the online decline, this one keeps the table rows and sets them to status 1 with inv_id
  // -1. Other columns stay: oiid at table 7 is still 5012.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM tables WHERE tab_status = 1 AND inv_id = -1"), 3);
  EXPECT_EQ(Int("SELECT oiid FROM tables WHERE id = 7"), 5012);
  EXPECT_EQ(Count("table_section"), 1);

  // A single order with one line is saved after the reset, so a highest id of 1 in each table
  // proves that all three counters began again.
  SaveKot(9, {Line(2, 105)});
  EXPECT_EQ(TableInvoice(9), 1);
  EXPECT_EQ(Int("SELECT MAX(id) FROM table_kot"), 1);
  EXPECT_EQ(Int("SELECT MAX(id) FROM order_items"), 1);
  EXPECT_EQ(Text("SELECT kot_instance_id FROM table_kot"), "1_9_1");

  auto lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Successfully reset auto-increment sequence for SQLite table: table_kot"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Successfully updated all rows in table 'tables' to status = 1."),
            lines.end());
}

// A failing step undoes the whole reset and is reported.
TEST_F(LocalReset, AFailingDeleteChangesNothingAndIsReturned) {
  // One row pairs a reset with the statement that is made to fail and the error text expected
  // back.
  struct Case {
    const char* name;
    std::function<Status(database::Pool&)> reset;
    const char* fault;
    const char* error;
  };
  // The faults strike inside a reset, after other work may have succeeded. In the "tables" case,
  // for example, the delete from tables has already run when table_section fails, so keeping 3
  // tables requires a rollback.
  const Case cases[] = {
      {"offline decline", ResetPendingOrderData, "DELETE ON table_kot",
       "failed to delete all rows from table 'table_kot': injected fault"},
      {"online decline", ClearPostCheckForPendingData, "DELETE ON order_items",
       "failed to execute delete statement for table (order_items): injected fault"},
      {"pre-check", ClearPreCheckForPendingData, "DELETE ON items",
       "failed to execute delete statement for table (items): injected fault"},
      {"tables", ClearTablesData, "DELETE ON table_section",
       "failed to execute delete statement for table (table_section): injected fault"},
      {"offline decline, freeing the tables", ResetPendingOrderData, "UPDATE ON tables",
       "failed to update status in table 'tables': injected fault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailOn(c.fault);
    // Counters are compared too, because restarting them is a write to sqlite_sequence and has to
    // be undone together with the deletes.
    const int64_t next_invoice = NextId("invoice_master");
    const int64_t next_kot = NextId("table_kot");
    test::LogCapture log;
    Status s = c.reset(db());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Text(), c.error);
    for (const char* t : {"invoice_master", "table_kot"}) EXPECT_EQ(Count(t), 3) << t;
    EXPECT_EQ(Count("order_items"), 6);
    EXPECT_EQ(Count("tables"), 3);
    EXPECT_EQ(Count("items"), 4);
    EXPECT_EQ(Count("users"), 2);
    EXPECT_EQ(Count("table_section"), 1);
    // SetUp gave table 7 the status 5; a freeing step that survived the failure would leave 1
    // here.
    EXPECT_EQ(Int("SELECT tab_status FROM tables WHERE id = 7"), 5);
    EXPECT_EQ(NextId("invoice_master"), next_invoice);
    EXPECT_EQ(NextId("table_kot"), next_kot);
    // Success lines may be written only once the whole reset holds, otherwise the log would claim
    // deletes that were rolled back.
    EXPECT_TRUE(Starting(log.Lines(), "Successfully").empty()) << "nothing is reported done";
    // Clears the fault so that the next case meets just its own. The store is otherwise unchanged,
    // which lets all five cases share one fixture.
    store_.HealStore();
  }
}

TEST_F(LocalReset, TheOfflineDeclineLogsTheFailedDeleteAsAnError) {
  FailOn("DELETE ON table_kot");
  test::LogCapture log;
  ASSERT_FALSE(ResetPendingOrderData(db()).ok());
  auto errors = Starting(log.Lines(), "ERROR: ");
  ASSERT_EQ(errors.size(), 1u);
  // The logged text starts with a capital "Failed", while the returned error for the same fault
  // starts in lower case.
  EXPECT_EQ(errors[0], "ERROR: Failed to delete all rows from table 'table_kot': injected fault");
}

}  // namespace
}  // namespace qd::models
