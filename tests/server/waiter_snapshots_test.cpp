/*
 * Checks the lists read from the store for the waiter app: menu, sections, tables, kitchen
 * categories, and tables by state. The first fixture fills a bare store through the master data
 * import or plain SQL, reads it back and compares dumped JSON or texts joined by "~". The second
 * opens invoices by saving orders, rewrites their opener and opening time, and hands the read a
 * fixed clock, so that the turnaround limit can be tested to the second. That limit is global
 * configuration: tests set it as they need and the fixture resets it.
 */
#include "backend/server/waiter_snapshots.h"

#include <date/date.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/config/session.h"
#include "backend/core/json.h"
#include "backend/database/models/master_import.h"
#include "backend/core/time.h"
#include "backend/database/models/store_time.h"
#include "tests/support/log_capture.h"
#include "tests/support/query_plans.h"
#include "tests/support/restaurant/order_fixture.h"
#include "tests/support/store.h"

namespace qd::server {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The master data as the back office hands it over.
ValueMap Pulled(std::string_view json_text) {
  // A bad literal throws, which fails the test with the parser's message; ASSERT macros cannot be
  // used in a function that returns a value.
  auto j = json::Parse(json_text);
  if (!j.ok()) throw std::runtime_error(j.error().Text());
  return json::ToValue(*j).as_map();
}

// One text for the whole menu pins field order, number or text type, and null against empty in a
// single comparison.
std::string MenuJson(const std::vector<MenuCategoryCaptain>& menu) {
  return json::Dump(record::EncodeJson(menu));
}

// GoogleTest builds a new fixture object for each test, so each one starts with a store of its
// own.
class Snapshots : public ::testing::Test {
 protected:
  qd::test::TestStore store_;
};

TEST_F(Snapshots, MenuCarriesEveryItemWithItsStoredTexts) {
  utils::OutputMenuItem paneer;
  paneer.ID = 31;
  paneer.ItemName = "Paneer Tikka";
  // Prices go in as text and come out as numbers: "180.5" as 180.5 and "40" as 40.
  paneer.ItemPrice = "180.5";
  paneer.KitchenCatID = 2;
  paneer.IsNonVeg = 1;
  paneer.SpInst = R"(["less spicy"])";
  // Variants, add-ons and the price template are JSON kept as text. They are sent as strings with
  // their quotes escaped, not parsed into objects.
  paneer.Vrnt = R"([{"n":"Half","p":"100"}])";
  paneer.Aoi = R"([{"g":"Dips"}])";
  paneer.PriceTmpl = R"({"1":"190"})";
  paneer.DeliveryTime = 15;
  utils::OutputMenuItem soda;
  soda.ID = 32;
  soda.ItemName = "Soda";
  soda.ItemPrice = "40";
  soda.Vrnt = "[]";
  soda.Aoi = "[]";
  // This is the text null, which must come out as the string "null" and not as a JSON null.
  soda.PriceTmpl = "null";
  soda.IsNotAvailable = 1;
  std::vector<utils::OutputMenuCategory> menu(2);
  menu[0].CategoryName = "Starters";
  menu[0].ItemCatID = 5;
  // The items are given no category id here; the item_cat_id 5 in the expected text comes from the
  // category they are stored under.
  menu[0].Items = {paneer, soda};
  // A category without items stays in the menu, with null for its items.
  menu[1].CategoryName = "Desserts";
  menu[1].ItemCatID = 6;
  ASSERT_TRUE(models::StoreMenuInDatabase(store_.db(), &menu).ok());

  auto read = FetchMenuFromDB(store_.db());
  ASSERT_TRUE(read.ok()) << read.error().Text();
  EXPECT_EQ(MenuJson(*read),
            R"([{"category_name":"Starters","item_cat_id":5,"items":[)"
            R"({"item_id":31,"item_cat_id":5,"is_nonveg":1,"item_name":"Paneer Tikka","item_price":180.5,)"
            R"("vrnt":"[{\"n\":\"Half\",\"p\":\"100\"}]","aoi":"[{\"g\":\"Dips\"}]","price_tmpl":"{\"1\":\"190\"}",)"
            R"("sp_inst":"[\"less spicy\"]","kitchen_cat_id":2,"delivery_time":15,"is_na":0},)"
            R"({"item_id":32,"item_cat_id":5,"is_nonveg":0,"item_name":"Soda","item_price":40,"vrnt":"[]","aoi":"[]",)"
            R"("price_tmpl":"null","sp_inst":"","kitchen_cat_id":0,"delivery_time":0,"is_na":1}]},)"
            R"({"category_name":"Desserts","item_cat_id":6,"items":null}])");

  // One NULL text fails the whole read, rather than dropping that item or sending it empty.
  store_.Exec("UPDATE items SET vrnt = NULL WHERE id = 32");
  EXPECT_FALSE(FetchMenuFromDB(store_.db()).ok());
}

// A connect reads the menu in two statements whatever the number of
// categories, each category's items by the index, in row order; an item of
// no category is never read.
TEST_F(Snapshots, MenuReadsEveryCategoryInTwoStatements) {
  store_.Exec("INSERT INTO item_category (id, category_name) VALUES (6, 'Desserts'), (5, 'Starters'), (7, 'Drinks')");
  // Ids are inserted out of order to show the sorting within a category. Item 35 belongs to
  // category 99, which has no row, and its vrnt is NULL: reading it would fail the menu, so the
  // success below proves that it was skipped.
  store_.Exec("INSERT INTO items (id, item_cat_id, is_nonveg, item_name, item_price, vrnt, aoi, price_tmpl, sp_inst, "
              "kitchen_cat_id, delivery_time, is_na) VALUES (34, 6, 0, 'Kheer', 70, '[]', '[]', '', '', 1, 5, 0), "
              "(31, 5, 0, 'Soup', 90, '[]', '[]', '', '', 1, 10, 0), (32, 6, 0, 'Kulfi', 60, '[]', '[]', '', '', 1, 5, 0), "
              "(33, 5, 0, 'Salad', 80, '[]', '[]', '', '', 1, 10, 0), "
              "(35, 99, 0, 'Gone', 10, NULL, '[]', '', '', 1, 5, 0)");
  // Stands between the read and the database and keeps the statements with their arguments, for
  // the count and the scan check below.
  qd::test::RecordingExecutor recorder(store_.db());
  auto menu = FetchMenuFromDB(recorder);
  ASSERT_TRUE(menu.ok()) << menu.error().Text();
  std::vector<std::string> read;
  for (const MenuCategoryCaptain& c : *menu) {
    std::string line = c.CategoryName + ":";
    for (const MenuItemCaptain& i : c.Items) line += " " + std::to_string(i.ItemID);
    read.push_back(line);
  }
  // The category order is taken from the store itself, because this query names no order and
  // SQLite may choose one. The item order is fixed in the expected texts.
  std::vector<std::string> in_store_order;
  for (const database::Row& r : *store_.db().Query("SELECT DISTINCT id, category_name FROM item_category")) {
    const std::string name = r[1].as_string();
    in_store_order.push_back(name == "Desserts" ? "Desserts: 32 34" : name == "Starters" ? "Starters: 31 33" : "Drinks:");
  }
  EXPECT_EQ(read, in_store_order);
  EXPECT_EQ(recorder.statements().size(), 2u);
  for (const auto& [sql, args] : recorder.statements()) {
    // ADD_FAILURE does not stop the loop, so one run lists each scan that was found.
    for (const std::string& scan : qd::test::FullScansOfGrowingTables(store_.db(), sql, args)) ADD_FAILURE() << scan;
  }
}

TEST_F(Snapshots, EmptyStoreGivesEmptyLists) {
  auto menu = FetchMenuFromDB(store_.db());
  ASSERT_TRUE(menu.ok());
  // An empty menu is encoded as null, while the other three reads give empty lists.
  EXPECT_EQ(MenuJson(*menu), "null");
  EXPECT_THAT(*FetchSectionsFromDB(store_.db()), IsEmpty());
  EXPECT_THAT(*FetchTablesFromDB(store_.db()), IsEmpty());
  EXPECT_THAT(*FetchKitchenCategoryFromDB(store_.db()), IsEmpty());
}

TEST_F(Snapshots, SectionsAreDineInOnlyWhileTablesAreAll) {
  // The sections with an order_type other than 1 have disp_order 0, so they would come first if
  // they got through.
  ValueMap pulled = Pulled(R"({
    "tables": [
      {"id": 1, "tab_label": "T1", "tab_type": 1, "seating": 4, "section_id": 10, "order_type": 1},
      {"id": 2, "tab_label": "Take 1", "tab_type": 2, "seating": 0, "section_id": 20, "order_type": 2},
      {"id": 3, "tab_label": "R101", "tab_type": 3, "seating": 2, "section_id": 30, "order_type": 3}],
    "tab_sections": [
      {"id": 10, "section": "Garden", "order_type": 1, "tab_type": 1, "pt_id": 4, "disp_order": 2},
      {"id": 11, "section": "Hall", "order_type": 1, "tab_type": 1, "pt_id": 0, "disp_order": 1},
      {"id": 20, "section": "Takeaway", "order_type": 2, "tab_type": 2, "pt_id": 0, "disp_order": 0},
      {"id": 30, "section": "Rooms", "order_type": 3, "tab_type": 3, "pt_id": 0, "disp_order": 0},
      {"id": 40, "section": "Delivery", "order_type": 4, "tab_type": 4, "pt_id": 0, "disp_order": 0}]})");
  ASSERT_TRUE(models::StoreNewTablesInDatabase(store_.db(), &pulled).ok());
  // Gives table 1 a status unlike the 1 of the other two, so that the third part of its text can
  // be recognised as the status.
  store_.Exec("UPDATE tables SET tab_status = 2 WHERE id = 1");

  auto sections = FetchSectionsFromDB(store_.db());
  ASSERT_TRUE(sections.ok()) << sections.error().Text();
  // Sorted by disp_order and not by id: Hall has 1 and Garden 2. The last part is pt_id.
  EXPECT_THAT(*sections, ElementsAre("11~Hall~1~0", "10~Garden~1~4"));

  auto tables = FetchTablesFromDB(store_.db());
  ASSERT_TRUE(tables.ok()) << tables.error().Text();
  // The last part is the section id. Tables 2 and 3 are listed although their sections, 20 and 30,
  // are left out above.
  EXPECT_THAT(*tables, ElementsAre("1~T1~2~1~1~10", "2~Take 1~1~2~2~20", "3~R101~1~3~3~30"));

  // As with the menu, one NULL column fails the read of the whole list.
  store_.Exec("UPDATE tables SET order_type = NULL WHERE id = 3");
  EXPECT_FALSE(FetchTablesFromDB(store_.db()).ok());
}

TEST_F(Snapshots, KitchenCategories) {
  ValueMap pulled = Pulled(R"({"item_kitchen_cat": [{"id": 2, "item_kitchen_cat": "Tandoor"},
                                                     {"id": 3, "item_kitchen_cat": "Bar~Counter"}]})");
  ASSERT_TRUE(models::StoreKichenCategoryInDatabase(store_.db(), &pulled).ok());
  // The result holds "0~Other" besides the two pulled rows, though an empty store gives an empty
  // list. The order of the entries is left open.
  auto categories = FetchKitchenCategoryFromDB(store_.db());
  ASSERT_TRUE(categories.ok()) << categories.error().Text();
  // Nothing is escaped: a "~" in a name stays as it is.
  EXPECT_THAT(*categories, UnorderedElementsAre("0~Other", "2~Tandoor", "3~Bar~Counter"));
}

// 2025-03-01 14:02:11 UTC, 19:32:11 in India.
const std::chrono::system_clock::time_point kNow = date::sys_days{date::year{2025} / 3 / 1} + 14h + 2min + 11s;

class StatusLists : public models::ordertest::OrderStore {
 protected:
  // TATMinutes is global, so a limit left set would reach the tests that run afterwards.
  void TearDown() override { config::TATMinutes = 0; }

  // Opens an invoice on the table as the counter does, by `user_id`, at the
  // India wall-clock time `opened_before` before kNow.
  int64_t Open(int64_t table_id, int64_t user_id, std::chrono::seconds opened_before) {
    // The order is saved first since that creates the invoice; the UPDATE then replaces its opener
    // and opening time. With 30min the stored time is 19:02:11, half an hour before kNow's
    // 19:32:11 in India.
    SaveKot(table_id, {models::ordertest::Line(1, 105)});
    int64_t inv = TableInvoice(table_id);
    store_.Exec("UPDATE invoice_master SET created_by = ?, created_at = ? WHERE id = ?",
                {user_id, IndiaText(kNow - opened_before), inv});
    return inv;
  }

  // A failed read is recorded and gives an empty map, so the checks after it still run and may
  // fail as well.
  TableStatusLists Lists(int64_t user_id, std::chrono::system_clock::time_point now = kNow) {
    auto lists = FetchTablesByStatusFromDB(db(), user_id, now);
    EXPECT_TRUE(lists.ok()) << lists.error().Text();
    return lists.ok() ? *lists : TableStatusLists{};
  }
};

TEST_F(StatusLists, EveryKeyIsPresentWhenNoTableHoldsAnInvoice) {
  store_.Exec("UPDATE tables SET tab_status = 4 WHERE id = 9");  // reserved, no invoice: in no list
  TableStatusLists empty{{"a", {}}, {"c", {}}, {"p", {}}, {"r", {}}, {"t", {}}, {"u", {}}};
  EXPECT_EQ(Lists(9), empty);
}

TEST_F(StatusLists, TablesByStateTurnaroundAndOpener) {
  // The limit is exclusive: an order open for exactly 30 minutes is not over it yet.
  config::TATMinutes = 30;
  Open(7, 8, 30min);              // running, exactly at the limit
  Open(9, 9, 48h);                // closed below, long over the limit
  ASSERT_TRUE(models::UpdateTableStatus(db(), 9, models::TableClosed).ok());
  int64_t billed = Open(12, 8, 2h);  // running, but its invoice is billed
  // Billing keeps table 12 in "r" and "u" but takes it out of "t", in spite of its 2 hours.
  store_.Exec("UPDATE invoice_master SET inv_flag = 9 WHERE id = ?", {billed});
  // Three tables with an invoice id but no invoice row. Status 4 goes to "a" and 5 to "p", while 6
  // goes to no list. The reserved table of the test above holds no invoice and so is not in "a".
  store_.Exec(
      "INSERT INTO tables (id, tab_label, tab_type, tab_status, section_id, inv_id, oiid) VALUES "
      "(14, 'T14', 1, 5, 1, 999, 0), (15, 'T15', 1, 4, 1, 77, 0), (16, 'T16', 1, 6, 1, 78, 0)");

  TableStatusLists lists = Lists(8);
  EXPECT_THAT(lists["r"], ElementsAre(7, 12));
  EXPECT_THAT(lists["c"], ElementsAre(9));
  EXPECT_THAT(lists["a"], ElementsAre(15));
  EXPECT_THAT(lists["p"], ElementsAre(14));  // its invoice is missing: never in t or u
  EXPECT_THAT(lists["t"], ElementsAre(9));
  EXPECT_THAT(lists["u"], ElementsAre(7, 12));
  // There are six keys and no more; that they are present even when empty is checked in the test
  // above.
  EXPECT_EQ(lists.size(), 6u);

  // One second later the running table is over the limit too.
  EXPECT_THAT(Lists(8, kNow + 1s)["t"], ElementsAre(7, 9));
  EXPECT_THAT(Lists(9)["u"], ElementsAre(9));
  EXPECT_THAT(Lists(0)["u"], IsEmpty());

  // A limit of 0 switches the list off: even table 9, open for 48 hours, drops out.
  config::TATMinutes = 0;
  EXPECT_THAT(Lists(8, kNow + 1s)["t"], IsEmpty());
}

TEST_F(StatusLists, UnreadableOpeningTimeIsLoggedAndLeftOutOfTurnaround) {
  config::TATMinutes = 30;
  int64_t inv = Open(7, 8, 2h);
  store_.Exec("UPDATE invoice_master SET created_at = 'yesterday' WHERE id = ?", {inv});
  // Has to be set up before the read, which is what writes the log line.
  qd::test::LogCapture log;
  TableStatusLists lists = Lists(8);
  EXPECT_THAT(lists["r"], ElementsAre(7));
  EXPECT_THAT(lists["t"], IsEmpty());
  // The parser's own text follows the colon, so just the start is compared. ElementsAre with one
  // matcher also shows that nothing else was logged.
  EXPECT_THAT(log.Lines(), ElementsAre(::testing::StartsWith(
                               "ERROR: Failed to parse invoice_created_at 'yesterday' for table ID 7 as UTC: ")));
}

TEST_F(StatusLists, NullTableStatusFailsTheRead) {
  Open(7, 8, 1min);
  store_.Exec("UPDATE tables SET tab_status = NULL WHERE id = 7");
  // Called directly, since Lists would record the expected error as a test failure.
  auto lists = FetchTablesByStatusFromDB(db(), 8, kNow);
  ASSERT_FALSE(lists.ok());
  EXPECT_THAT(lists.error().Text(), ::testing::StartsWith("failed to scan table row: "));
}

}  // namespace
}  // namespace qd::server
