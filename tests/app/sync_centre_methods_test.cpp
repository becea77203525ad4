// The data sync centre through the bridge: the counts and times, and the
// pulls of the chosen kinds from the stand-in back office into the store.
#include <gtest/gtest.h>

#include <future>

#include "backend/api/master_data_pull.h"
#include "backend/controllers/master_download.h"
#include "backend/database/models/data_sync_log.h"
#include "tests/app/office_methods_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace qd::app::officetest {
namespace {

// Counts as the answer prints them when the store holds no such rows. The text is compared
// exactly, so the keys stand in the alphabetical order the answer uses, and a new count must be
// slotted in at its place. The outer braces are left off because the test wraps this in the data
// object itself.
constexpr const char* kNoCounts =
    R"("categories":0,"items":0,"price_templates":0,"promos":0,"rcpt_channels_total":0,"sections":0,"tables":0,"users_total":0)";

class SyncCentre : public OfficeMethods {
 protected:
  // The base goes first because the store it sets up is filled below. The two cache calls take no
  // store or context: what they reset lives outside the fixture and would otherwise carry over
  // from an earlier test in the same process.
  void SetUp() override {
    OfficeMethods::SetUp();
    api::ClearMasterDataCaches();
    controllers::ForgetCachesOwner();
    // The store before the sync: one section with tables 1 and 2.
    store.Exec("INSERT INTO table_section (id, section, order_type, tab_type, pt_id, disp_order) VALUES (1, 'Old', 1, 1, 0, 1)");
    AddTable(1, 1, -1);
    AddTable(2, 1, -1);
  }
  // The caches are dropped before the base is taken down, so no later test finds this one's menu,
  // tables or cache owner.
  void TearDown() override {
    api::ClearMasterDataCaches();
    controllers::ForgetCachesOwner();
    OfficeMethods::TearDown();
  }

  // The back office's tables: three in one new section.
  void ServeTables() {
    // Ids 1 and 2 are already in the store under other labels and another section, and 3 is new. A
    // sync that merged instead of replacing would therefore show up, for example as two sections
    // instead of one.
    office.Reply("POST", Path("get_pos_tables_new"), 200, R"({"status":1,"data":{
        "tables":[{"id":1,"tab_label":"A1","tab_type":1,"seating":4,"section_id":5,"order_type":1},
                  {"id":2,"tab_label":"A2","tab_type":1,"seating":4,"section_id":5,"order_type":1},
                  {"id":3,"tab_label":"A3","tab_type":1,"seating":2,"section_id":5,"order_type":1}],
        "tab_sections":[{"id":5,"section":"Garden","order_type":1,"tab_type":1,"pt_id":0,"disp_order":1}]}})");
  }
  void ServeMenu() {
    // One category with two items, so a stored menu counts as categories 1 and items 2. Each item
    // travels as a single string with its fields parted by tildes.
    office.Reply("POST", Path("get_oms_menu_pos"), 200, R"({"status":1,"data":[{"cn":"Drinks","ic_id":5,
        "items":[{"x":"11~Tea~40~0~5~1~1~0~0~0~5~0"},{"x":"12~Coffee~60~0~5~1~1~0~0~0~5~0"}]}]})");
  }
  void ServeSyncData() {
    // One reply serves two kinds: the menu sync takes its price templates from this endpoint, and
    // the receipt channels come from it as well. It yields 1 template and 2 channels.
    office.Reply("POST", Path("get_login_sync_data"), 200, R"({"status":1,"data":{
        "price_templates":[{"pt_id":1,"price_template":"Default"}],
        "rcpt_channels":[{"id":1,"acc_name":"Cash"},{"id":2,"acc_name":"Card"}]}})");
  }
  void ServeUsers() {
    office.Reply("POST", Path("get_users"), 200, R"({"status":1,"data":[{"id":7,"user_name":"ravi","short_name":"RV"}]})");
  }
  void ServePromos() {
    // The only pull made with GET; tests that drop or stall it must name that method too.
    office.Reply("GET", Path("get_disc_promo_list"), 200, R"({"status":1,"data":[{"id":4,"promo_name":"Happy"}]})");
  }

  // The order of the flags is the order of the bridge method's arguments. They print as words, so
  // tables alone gives [true,false,false,false,false]. The raw answer text is returned, which lets
  // a test pin the key order as well as the values.
  std::string Sync(bool tables, bool menu, bool promo, bool users, bool rcpt) {
    return Answer("SyncMasterData", fmt::format("[{},{},{},{},{}]", tables, menu, promo, users, rcpt));
  }
  // Sorted by id, so the comparison doesn't depend on the order in which a refill wrote the rows.
  std::vector<std::string> TableLabels() {
    std::vector<std::string> out;
    auto rows = store.db().Query("SELECT tab_label FROM tables ORDER BY id");
    for (const auto& r : *rows) out.push_back(r[0].as_string());
    return out;
  }
};

TEST_F(SyncCentre, WithoutInternetNothingIsPulled) {
  // The mode still says online; the missing connection alone is enough to refuse.
  SetOnline(false, services::kModeOnline);
  EXPECT_EQ(Sync(true, true, true, true, true),
            R"({"success":false,"message":"No internet connection — can't sync with the server right now."})");
  // No request at all shows that the refusal comes before any pull starts, although all five kinds
  // were asked for.
  EXPECT_EQ(office.RequestCount(), 0u);
  EXPECT_EQ(TableLabels(), (std::vector<std::string>{"T1", "T2"}));
}

TEST_F(SyncCentre, NoKindChosenAnswersTheCountsOnly) {
  // The fixture's two tables and one section have to go, or the counts would read tables 2 and
  // sections 1.
  store.Exec("DELETE FROM tables");
  store.Exec("DELETE FROM table_section");
  // A kind that wasn't chosen gets no entry of its own in the data, so only the counts remain, and
  // the sync still reports success.
  EXPECT_EQ(Sync(false, false, false, false, false),
            std::string(R"({"success":true,"data":{)") + kNoCounts + R"(},"message":"Sync completed"})");
  EXPECT_EQ(office.RequestCount(), 0u);
}

TEST_F(SyncCentre, EveryKindPulledAndStored) {
  ServeTables();
  ServeMenu();
  ServeSyncData();
  ServeUsers();
  ServePromos();
  // The counts and the entries of the kinds share one object and are sorted together, which is why
  // menu sits between items and price_templates. Only the tables carry a skipped flag, since only
  // they can be held back by open orders.
  EXPECT_EQ(Sync(true, true, true, true, true),
            R"({"success":true,"data":{"categories":1,"items":2,"menu":{"synced":true},"price_templates":1,)"
            R"("promo":{"synced":true},"promos":1,"rcpt_channels":{"synced":true},"rcpt_channels_total":2,)"
            R"("sections":1,"tables":3,"tables_sections":{"skipped":false,"synced":true},)"
            R"("users":{"synced":true},"users_total":1},"message":"Sync completed"})");
  EXPECT_EQ(TableLabels(), (std::vector<std::string>{"A1", "A2", "A3"}));
  EXPECT_EQ(Int("SELECT tab_status FROM tables WHERE id = 3"), 1);  // stored free
  // Both the tables and the menu of the caches are this session's now.
  EXPECT_TRUE(controllers::CachesBelongToCurrentLogin(store.db()));

  // A successful pull stamps its kind with a time; a kind without one would show an empty string
  // here.
  json::Json status = Parsed("GetDataSyncCenterStatus");
  for (const char* key : {"tables_sections", "menu", "promo", "users", "rcpt_channels"}) {
    EXPECT_FALSE(status["data"]["last_synced"][key].get<std::string>().empty()) << key;
  }
}

TEST_F(SyncCentre, OpenOrdersKeepTheTablesAndTheOtherKindsStillRun) {
  // The invoice values are handed to BilledOn to shape the order. The first case turns the bill
  // into a running order without a number, the second leaves it billed with its payment pending.
  struct Case {
    const char* name;
    int64_t table_status;
    ValueMap invoice;
  } cases[] = {
      {"running table", 2, {{"inv_status", 0}, {"inv_flag", 0}, {"pymt_status", 0}, {"inv_no", ""}}},
      {"billed, awaiting payment", 5, {{"pymt_status", 0}}},
  };
  ServeTables();
  ServePromos();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This also brings table 9 into the store, which is why T9 joins the labels expected below.
    const int64_t inv = BilledOn(9, c.table_status, c.invoice);
    // Requests of the previous case are forgotten, so the check on the tables' endpoint speaks for
    // this case alone.
    office.ClearRequests();
    json::Json answer = Parsed("SyncMasterData", "[true,false,true,false,false]");
    EXPECT_EQ(answer["data"]["tables_sections"].dump(),
              R"({"reason":"Skipped — running or pending-payment orders exist. Free all tables first.","skipped":true,"synced":false})");
    EXPECT_EQ(answer["data"]["promo"].dump(), R"({"synced":true})");
    // The open order is noticed before the back office is asked, not after its tables have
    // arrived.
    EXPECT_TRUE(office.RequestsTo(Path("get_pos_tables_new")).empty());
    EXPECT_EQ(TableLabels(), (std::vector<std::string>{"T1", "T2", "T9"}));
    // Both rows must go before the next case: an order left over from the first would cause the
    // skip by itself, and the second case would prove nothing.
    store.Exec("DELETE FROM invoice_master WHERE id = ?", {inv});
    store.Exec("DELETE FROM tables WHERE id = 9");
  }
}

TEST_F(SyncCentre, AFailedRefillKeepsTheTablesTheStoreHad) {
  ServeTables();
  FailOn("INSERT ON table_section");  // after the tables were cleared and refilled
  test::LogCapture log;
  json::Json answer = Parsed("SyncMasterData", "[true,false,false,false,false]");
  EXPECT_EQ(answer["data"]["tables_sections"]["synced"], false);
  // False here tells a failure apart from a sync held back by open orders, which answers with
  // skipped true.
  EXPECT_EQ(answer["data"]["tables_sections"]["skipped"], false);
  EXPECT_EQ(answer["data"]["tables_sections"]["reason"], "failed to insert data into table_section: injected fault");
  // Counted from the store after the failed refill: the 2 tables it kept, not the 3 in the reply.
  EXPECT_EQ(answer["data"]["tables"], 2);
  // The old labels and the old section survive together, so the clearing was undone along with the
  // refill that followed it.
  EXPECT_EQ(TableLabels(), (std::vector<std::string>{"T1", "T2"}));
  EXPECT_EQ(Text("SELECT section FROM table_section"), "Old");
  EXPECT_NE(log.Text().find("ERROR: SyncMasterData StoreNewTablesInDatabase: failed to insert data into table_section"),
            std::string::npos);
  // A failed kind gets no sync time, so the page can't show it as up to date.
  EXPECT_EQ(Parsed("GetDataSyncCenterStatus")["data"]["last_synced"]["tables_sections"], "");
  EXPECT_FALSE(controllers::CachesBelongToCurrentLogin(store.db()));

  // Offered again, the sync clears and writes the tables anew.
  HealStore();
  EXPECT_EQ(Parsed("SyncMasterData", "[true,false,false,false,false]")["data"]["tables_sections"]["synced"], true);
  EXPECT_EQ(TableLabels(), (std::vector<std::string>{"A1", "A2", "A3"}));
}

TEST_F(SyncCentre, TheMenuStaysSyncedWhenItsPriceTemplatesFail) {
  ServeMenu();
  // The row that must outlive the failed pull; it accounts for the 1 price template counted below.
  store.Exec("INSERT INTO price_templates (id, pt_name) VALUES (9, 'Kept')");
  office.Reply("POST", Path("get_login_sync_data"), 500, R"({"status":0,"message":"down"})");
  test::LogCapture log;
  json::Json answer = Parsed("SyncMasterData", "[false,true,false,false,false]");
  // The template failure isn't reported in the menu's entry; the warning in the log is where it
  // shows.
  EXPECT_EQ(answer["data"]["menu"].dump(), R"({"synced":true})");
  EXPECT_EQ(answer["data"]["items"], 2);
  EXPECT_EQ(answer["data"]["price_templates"], 1);
  EXPECT_NE(log.Text().find("WARN: SyncMasterData failed to fetch price templates: "), std::string::npos);
  EXPECT_FALSE(controllers::CachesBelongToCurrentLogin(store.db()));  // the tables were not pulled
}

TEST_F(SyncCentre, EveryKindFailingIsStillACompletedSync) {
  for (const char* endpoint : {"get_pos_tables_new", "get_oms_menu_pos", "get_users", "get_login_sync_data"}) {
    // The request itself succeeds with code 200 and the refusal sits in the body, so the pull has
    // to look at the status field too. The promos fail the other way, with a dropped request.
    office.Reply("POST", Path(endpoint), 200, R"({"status":0,"message":"not today"})");
  }
  office.Drop("GET", Path("get_disc_promo_list"));
  json::Json answer = Parsed("SyncMasterData", "[true,true,true,true,true]");
  // Success means the sync ran to its end. Whether a kind arrived is told by its own entry.
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["message"], "Sync completed");
  for (const char* key : {"tables_sections", "menu", "promo", "users", "rcpt_channels"}) {
    EXPECT_EQ(answer["data"][key]["synced"], false) << key;
    EXPECT_FALSE(answer["data"][key]["reason"].get<std::string>().empty()) << key;
  }
  EXPECT_EQ(answer["data"]["menu"]["reason"], "response status is not 1, message: not today");
  EXPECT_EQ(TableLabels(), (std::vector<std::string>{"T1", "T2"}));
}

// A back office that takes every request and never answers: the kinds are
// pulled at once, so the sync answers after the longest kind's pulls (the
// menu, then the receipt channels, which share one cache) and not after
// all of them, one after another, which with the production limit of 10 s
// a pull would outlast the minute a page call is given. Every kind's first
// pull is at the back office while the others are still unanswered; the
// back office then goes away, which ends every pull at once.
TEST_F(SyncCentre, ABackOfficeThatNeverAnswersCostsOneKindsPullsNotAll) {
  ServeTables();
  ServeMenu();
  ServeSyncData();
  ServeUsers();
  ServePromos();
  for (const char* endpoint : {"get_pos_tables_new", "get_oms_menu_pos", "get_users", "get_login_sync_data"}) {
    office.Stall("POST", Path(endpoint), std::chrono::seconds(60));
  }
  office.Stall("GET", Path("get_disc_promo_list"), std::chrono::seconds(60));
  // The sync blocks until its pulls end, so it runs on another thread while this one watches the
  // requests and then stops the back office.
  auto sync = std::async(std::launch::async, [&] { return Parsed("SyncMasterData", "[true,true,true,true,true]"); });
  const bool all_asked = test::WaitUntil("a pull of every kind", [&] {
    // The receipt channels' endpoint is left out on purpose: they wait behind the menu, which is
    // stalled, so their request wouldn't come and the wait would run out.
    for (const char* endpoint : {"get_pos_tables_new", "get_oms_menu_pos", "get_users", "get_disc_promo_list"}) {
      if (office.RequestsTo(Path(endpoint)).empty()) return false;
    }
    return true;
  });
  // Stopping and collecting the answer come before the assertion. A failed assertion leaves the
  // test at once, and the future's destructor would then wait for a sync still hanging on its
  // stalled pulls.
  office.Stop();
  json::Json answer = sync.get();
  ASSERT_TRUE(all_asked) << "the kinds were pulled one after another";
  EXPECT_EQ(answer["message"], "Sync completed");
  for (const char* key : {"tables_sections", "menu", "promo", "users", "rcpt_channels"}) {
    EXPECT_EQ(answer["data"][key]["synced"], false) << key;
  }
  EXPECT_EQ(TableLabels(), (std::vector<std::string>{"T1", "T2"}));
}

TEST_F(SyncCentre, StatusShowsCountsTimesAndTheAppMode) {
  // Only promo is given a time, so the loop can check a filled and an empty one side by side.
  ASSERT_TRUE(models::RecordCategorySync(store.db(), "promo").ok());
  struct Case {
    bool hasnet;
    int64_t mode;
    // Online needs both a connection and the online mode: a connection with kModeInternetBack
    // still shows as offline.
    bool online;
  } cases[] = {{true, services::kModeOnline, true}, {true, services::kModeOffline, false},
               {true, services::kModeInternetBack, false}, {false, services::kModeOnline, false}};
  for (const auto& c : cases) {
    SetOnline(c.hasnet, c.mode);
    json::Json data = Parsed("GetDataSyncCenterStatus")["data"];
    EXPECT_EQ(data["is_online"], c.online) << c.mode;
    EXPECT_EQ(data["tables"], 2);
    EXPECT_EQ(data["sections"], 1);
    EXPECT_EQ(data["last_synced"]["menu"], "");
    EXPECT_NE(data["last_synced"]["promo"], "");
  }
  // A sync log that cannot be read still answers, with empty times.
  store.Exec("DROP TABLE data_sync_log");
  test::LogCapture log;
  EXPECT_EQ(Parsed("GetDataSyncCenterStatus")["data"]["last_synced"].dump(),
            R"({"menu":"","promo":"","rcpt_channels":"","tables_sections":"","users":""})");
  EXPECT_NE(log.Text().find("WARN: GetDataSyncCenterStatus failed to load last sync times: "), std::string::npos);
}

}  // namespace
}  // namespace qd::app::officetest
