/*
 * Checks the functions that pull a restaurant's master data from the cloud: a canned answer is
 * registered, a pull runs, and the request, returned Status, JSON copy on disk and in-memory cache
 * are compared. The caches and the config values are globals shared by all tests, so the fixture
 * sets them and clears the caches around each test. An absent cache (null pointer) and a cached
 * empty list are different results throughout. A second fixture carries the pulled caches on into
 * a database and counts the stored rows.
 */
#include "backend/api/master_data_pull.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/core/json.h"
#include "backend/core/strings.h"
#include "backend/database/models/master_import.h"
#include "backend/services/http_request.h"
#include "tests/api/cloud_call_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/store.h"
#include "tests/support/temp_dir.h"

namespace qd::api {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kApi = "/api/v2/";

// Joins the endpoint to the API prefix: "get_users" becomes "/api/v2/get_users". Answers are
// registered and requests looked up through it, so both sides agree on the path.
std::string Path(std::string_view endpoint) { return std::string(kApi) + std::string(endpoint); }

// Parses fixture text into the Value type the caches hold, so an expectation can be compared with
// a cache directly. A typo in a fixture throws, which stops the test instead of comparing against
// an empty value.
Value J(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc.ok()) throw std::runtime_error("bad fixture JSON: " + std::string(text));
  return json::ToValue(*doc);
}

// Restaurant 42 with its files directory (not made yet) in a fresh folder,
// and every cache absent.
class MasterDataPull : public CloudCallTest {
 protected:
  // The base fixture is set up first. FilesPath is only configured here, not created, so a test
  // can prove that a pull made the directory or left it unmade. The caches outlive a test, hence
  // the clearing before each one as well as after.
  void SetUp() override {
    CloudCallTest::SetUp();
    config::DataPaths p;
    p.FilesPath = (dir_.path() / "data" / "42" / "database" / "files").string();
    config::DataPathsInstance.Set(p);
    config::RestoID = 42;
    ClearMasterDataCaches();
  }
  void TearDown() override {
    ClearMasterDataCaches();
    CloudCallTest::TearDown();
  }

  // Copies are named by restaurant id and kind: "users" gives 42_users.json. The 42 has to match
  // the RestoID set in SetUp.
  fs::path Copy(std::string_view kind) const {
    return fs::path(config::DataPathsInstance.Get().FilesPath) / ("42_" + std::string(kind) + ".json");
  }
  std::string CopyText(std::string_view kind) const { return test::ReadFile(Copy(kind)); }

  // Registers the answer for a method and endpoint; the HTTP status defaults to 200, so a test of
  // a refused pull usually varies only the "status" field inside the body.
  void Answer(const char* method, std::string_view endpoint, std::string body, int status = 200) {
    office.Reply(method, Path(endpoint), status, std::move(body));
  }

  // Gives each test its own folder, so a copy left by one test cannot satisfy or break a check in
  // another.
  test::TempDir dir_;
};

// Runs the success path of seven pulls from one table. The cases share one fixture and one
// directory, so their order matters: login sync data has to stay first, because the later cases
// create the files directory whose absence it checks.
TEST_F(MasterDataPull, EachPullSendsItsRequestWritesItsCopyAndFillsItsCache) {
  struct Case {
    const char* name;
    const char* method;
    const char* endpoint;
    std::function<Status()> pull;
    const char* request;  // the JSON body sent
    const char* reply;
    const char* copy_kind;  // nullptr: no copy
    const char* copy;
    std::function<Value()> cache;
  };
  // Wraps a cache in a function so it is read after the pull and not while the table is being
  // built. An absent cache yields the text "<absent>", which gives a readable mismatch instead of
  // a null dereference. Capturing by reference works because the caches are globals.
  auto cached = [](auto& c) {
    return [&c] { return c.Get() ? Value(*c.Get()) : Value("<absent>"); };
  };
  const Case cases[] = {
      // First: it writes no copy, so the files directory must not exist after it.
      {"login sync data", "POST", "get_login_sync_data", [] { return Get_Login_Sync_Data("invoice_settings,price_templates"); },
       R"({"sync_req":"invoice_settings,price_templates"})", R"({"status": 1, "data": {"price_templates": []}})",
       nullptr, nullptr, cached(LoginSyncData)},
      {"versions", "POST", "get_cap_version_neo", GetCaptainVersions, R"({"cv":"2.0.0.0","product_id":"4"})",
       R"({"status": 1, "data": [{"ver_name": "2.1", "forced": 0}]})", "version",
       "[\n  {\n    \"forced\": 0,\n    \"ver_name\": \"2.1\"\n  }\n]", cached(CaptainVersionList)},
      {"users", "POST", "get_users", GetUsers, R"({"au":1})",
       R"({"status": 1, "data": [{"name": "Anil", "id": 9}], "message": "ok"})", "users",
       "[\n  {\n    \"id\": 9,\n    \"name\": \"Anil\"\n  }\n]", cached(UsersList)},
      {"POS devices", "GET", "get_pos_devices", Get_pos_devices, "null",
       R"({"status": 1, "data": [{"id": 3, "pos_name": "Counter"}]})", "pos_devices",
       "[\n  {\n    \"id\": 3,\n    \"pos_name\": \"Counter\"\n  }\n]", cached(PosDevicesList)},
      {"profile", "POST", "get_login_sync_data", Get_Resto_Profile, R"({"sync_req":"resto_profile"})",
       R"({"status": 1, "data": {"resto_profile": {"resto_pin": 5, "id": 42}}})", "resto_profile",
       "{\n  \"resto_profile\": {\n    \"id\": 42,\n    \"resto_pin\": 5\n  }\n}", cached(RestoProfileData)},
      {"tables", "POST", "get_pos_tables_new", GetTables, "{}",
       R"({"status": 1, "data": {"tables": [{"id": 7}], "tab_sections": [{"id": 1}], "other": 5}})", "new_tables",
       "{\n  \"tab_sections\": [\n    {\n      \"id\": 1\n    }\n  ],\n  \"tables\": [\n    {\n      \"id\": 7\n    }\n  ]\n}",
       cached(NewTablesData)},
      {"promotions", "GET", "get_disc_promo_list", Get_promo_disc, "null",
       R"({"status": 1, "data": [{"id": 1, "disc_value": 12.5}]})", "promo_disc",
       "[\n  {\n    \"disc_value\": 12.5,\n    \"id\": 1\n  }\n]", cached(PromoDiscList)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two cases use get_login_sync_data, so earlier requests are dropped before OnlyRequestTo
    // looks for a single one.
    office.ClearRequests();
    Answer(c.method, c.endpoint, c.reply);
    Status s = c.pull();
    ASSERT_TRUE(s.ok()) << s.error().Text();

    test::RecordedRequest req = OnlyRequestTo(Path(c.endpoint));
    EXPECT_EQ(req.method, c.method);
    // The whole body is compared as text, so key order and spacing count. The two GET pulls send
    // the JSON text null and not an empty body.
    EXPECT_EQ(req.body, c.request);
    EXPECT_EQ(req.Header("Authorization"), "Bearer " + std::string(kToken));
    EXPECT_EQ(req.Header("Content-Type"), "application/json");

    Value reply = J(c.reply);
    if (c.copy_kind) {
      // An exact text match: two-space indent, keys in alphabetical order and no final newline.
      // The users answer lists name before id, yet the copy has id first.
      EXPECT_EQ(CopyText(c.copy_kind), c.copy);
      // The copy must be readable and writable by its owner alone (0600). Masking with perms::all
      // leaves out the set-id and sticky bits.
      EXPECT_EQ(fs::status(Copy(c.copy_kind)).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    } else {
      EXPECT_FALSE(fs::exists(config::DataPathsInstance.Get().FilesPath)) << "no copy of this kind";
    }
    // Tables are the one kind that is not cached as received: only tab_sections and tables are
    // kept, so the "other": 5 in the answer must be gone from both cache and copy.
    Value expected = std::string_view(c.name) == "tables"
                         ? Value(ValueMap{{"tab_sections", reply["data"]["tab_sections"]}, {"tables", reply["data"]["tables"]}})
                         : reply["data"];
    EXPECT_EQ(c.cache(), expected);
  }
}

// Categories arrive with ids 5, 2, 9 and must be cached as 2, 5, 9. Each item arrives as a
// "~"-separated string: "11~Lime~40~..." becomes id 11, name Lime and price "40", which stays
// text.
TEST_F(MasterDataPull, MenuIsTransformedAndSortedByCategoryId) {
  Answer("POST", "get_oms_menu_pos", R"({"status": 1, "data": [
      {"cn": "Drinks", "ic_id": 5, "items": [{"x": "11~Lime~40~0~5~1~1~0~0~0~5~0"}]},
      {"cn": "Main", "ic_id": 2, "items": []},
      {"cn": "Dessert", "ic_id": 9, "items": null}]})");
  ASSERT_TRUE(GETOMSMenuNeo().ok());
  EXPECT_EQ(OnlyRequestTo(Path("get_oms_menu_pos")).body, "{}");

  auto menu = MenuList.Get();
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->size(), 3u);
  EXPECT_EQ((*menu)[0].ItemCatID, 2);
  EXPECT_EQ((*menu)[1].ItemCatID, 5);
  EXPECT_EQ((*menu)[2].ItemCatID, 9);
  ASSERT_EQ((*menu)[1].Items.size(), 1u);
  EXPECT_EQ((*menu)[1].Items[0].ItemName, "Lime");
  EXPECT_EQ((*menu)[1].Items[0].ItemPrice, "40");

  const std::string copy = CopyText("menu");
  // Only the start of the copy is compared, up to the first item's name. It shows that the copy
  // has the sorted order too, and that a category whose items list is empty is written with
  // "items": null, not [].
  EXPECT_TRUE(qd::StartsWith(copy, "[\n  {\n    \"category_name\": \"Main\",\n    \"item_cat_id\": 2,\n    \"items\": null\n  },\n"
                               "  {\n    \"category_name\": \"Drinks\",\n    \"item_cat_id\": 5,\n    \"items\": [\n"
                               "      {\n        \"id\": 11,\n        \"item_name\": \"Lime\",\n"))
      << copy;
  EXPECT_NE(copy.back(), '\n');
}

// Null data, missing data and an empty list all count as a successful pull of an empty menu. This
// differs from users, versions and promotions, where missing or null data is a parse error.
TEST_F(MasterDataPull, AMenuWithoutDataIsAnEmptyMenu) {
  for (const char* reply : {R"({"status": 1, "data": null})", R"({"status": 1})", R"({"status": 1, "data": []})"}) {
    SCOPED_TRACE(reply);
    // Made absent again in each round, so that a menu cached by the round before cannot pass for
    // this one's result.
    MenuList.Set(nullptr);
    Answer("POST", "get_oms_menu_pos", reply);
    ASSERT_TRUE(GETOMSMenuNeo().ok());
    ASSERT_TRUE(MenuList.Get());
    EXPECT_TRUE(MenuList.Get()->empty());
    // An empty menu is copied as null, whereas the plain lists are copied as [] when empty.
    EXPECT_EQ(CopyText("menu"), "null");
  }
  // An object where the list belongs is an error, not an empty menu. The cache still holds the
  // empty menu of the loop's last round.
  Answer("POST", "get_oms_menu_pos", R"({"status": 1, "data": {"cn": "x"}})");
  Status s = GETOMSMenuNeo();
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(qd::StartsWith(s.error().Text(), "error parsing JSON into InputData: ")) << s.error().Text();
  EXPECT_TRUE(MenuList.Get()->empty()) << "the cache is unchanged";
}

// Both caches and the users copy are seeded with recognisable values, so a pull that overwrote
// them before checking the status would show up.
TEST_F(MasterDataPull, RefusedRepliesOfUsersAndVersionsAreErrorsAndKeepTheCache) {
  UsersList.Set(std::make_shared<const ValueList>(ValueList{Value("earlier")}));
  CaptainVersionList.Set(std::make_shared<const ValueList>(ValueList{Value("earlier")}));
  // The fixture leaves this directory unmade, so it has to exist before the earlier copy can be
  // written into it.
  fs::create_directories(config::DataPathsInstance.Get().FilesPath);
  test::WriteFile(Copy("users"), "earlier copy");

  Answer("POST", "get_users", R"({"status": 0, "message": "expired"})");
  Status s = GetUsers();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "response status is not 1, message: expired");
  EXPECT_EQ(UsersList.Get()->front(), Value("earlier"));
  EXPECT_EQ(CopyText("users"), "earlier copy");

  // Here the status is the string "1", which is refused like any other wrong value. With no
  // message in the answer, the error text ends in "<nil>".
  Answer("POST", "get_cap_version_neo", R"({"status": "1", "data": []})");
  s = GetCaptainVersions();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "response status is not 1, message: <nil>");
  // The refused answer carried an empty list, so a size of 1 means the seeded entry is still
  // there.
  EXPECT_EQ(CaptainVersionList.Get()->size(), 1u);
}

// The data in these answers is well formed, so the status alone causes the refusal. Text,
// booleans, null and other numbers all fail; nothing is converted or rounded, so 1.5 does not pass
// as 1. The numeric message 7 is printed as it stands.
TEST_F(MasterDataPull, StatusMustBeTheNumberOne) {
  for (const char* status : {R"("1")", "true", "null", "2", "1.5"}) {
    SCOPED_TRACE(status);
    Answer("POST", "get_pos_tables_new",
           std::string(R"({"status": )") + status + R"(, "message": 7, "data": {"tables": [], "tab_sections": []}})");
    Status s = GetTables();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Text(), "response status is not 1, message: 7");
    EXPECT_FALSE(NewTablesData.Get());
  }
}

// For these two kinds a refused answer still returns ok, so the caller has to look at the cache to
// learn the outcome. They differ in what remains: the device cache becomes absent, while the
// promotions cache keeps its earlier list. Neither writes a copy, although both answers contain
// data.
TEST_F(MasterDataPull, RefusedPosDevicesAndPromotionsAreNoError) {
  PosDevicesList.Set(std::make_shared<const ValueList>());
  PromoDiscList.Set(std::make_shared<const ValueList>(ValueList{Value("earlier")}));
  Answer("GET", "get_pos_devices", R"({"status": 0, "data": [{"id": 1}]})");
  Answer("GET", "get_disc_promo_list", R"({"status": 0, "data": [{"id": 1}]})");
  ASSERT_TRUE(Get_pos_devices().ok());
  ASSERT_TRUE(Get_promo_disc().ok());
  EXPECT_FALSE(PosDevicesList.Get()) << "made absent";
  EXPECT_EQ(PromoDiscList.Get()->front(), Value("earlier")) << "the previous promotions stay";
  EXPECT_FALSE(fs::exists(Copy("pos_devices")));
  EXPECT_FALSE(fs::exists(Copy("promo_disc")));
}

// Covers three failures below the level of the status field: a dropped connection, an HTTP code
// other than 200, and a 200 whose body is not JSON.
TEST_F(MasterDataPull, TransportFailuresKeepTheHttpError) {
  PosDevicesList.Set(std::make_shared<const ValueList>(ValueList{Value(1)}));
  office.Drop("GET", Path("get_pos_devices"));
  Status s = Get_pos_devices();
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(qd::StartsWith(s.error().Text(), "failed HTTP Request : http request failed (no response): network error: "))
      << s.error().Text();
  // The pull wraps the transport error in its own text, and Find still reaches the HTTPError
  // inside. A StatusCode of 0 means that no response arrived, as opposed to the 500 further down.
  ASSERT_TRUE(s.error().Find<services::HTTPError>());
  EXPECT_EQ(s.error().Find<services::HTTPError>()->StatusCode, 0);
  EXPECT_FALSE(PosDevicesList.Get()) << "absent even after an earlier pull";

  // An answer other than 200 fails even when its body says success.
  Answer("POST", "get_users", R"({"status": 1, "data": []})", 500);
  // Capturing starts just before the pull, so the last captured line is the one that the failing
  // request logged.
  test::LogCapture log;
  s = GetUsers();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "failed HTTP Request : http 500: failed to send POST request, status code: 500");
  EXPECT_EQ(s.error().Find<services::HTTPError>()->StatusCode, 500);
  EXPECT_FALSE(UsersList.Get());
  auto lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Error: http 500: failed to send POST request, status code: 500");

  Answer("POST", "get_oms_menu_pos", "not json");
  s = GETOMSMenuNeo();
  ASSERT_FALSE(s.ok());
  // The prefix has no space before its colon here, unlike the two transport errors above. The
  // tests match the text exactly, so the two forms must not be merged.
  EXPECT_TRUE(qd::StartsWith(s.error().Text(), "failed HTTP Request: failed to unmarshal JSON response: ")) << s.error().Text();
}

// A refused pull logs its request; its answer only where it cannot hold the
// staff's or the restaurant's PINs.
TEST_F(MasterDataPull, AFailedPullLogsNoAnswerThatMayHoldAPin) {
  // The marker 4711 appears twice in the answer and nowhere in the requests, so finding it in the
  // log means the answer's body was logged. The body claims status 1; the HTTP code 500 makes the
  // pull fail.
  const std::string answer = R"({"status":1,"data":[{"user_name":"anil","pin":"4711","resto_pin":"4711"}]})";
  struct Case {
    const char* name;
    const char* endpoint;
    std::function<Status()> pull;
    // Whether the answer may appear in the log. It is true for tables alone, whose answer is
    // expected in full.
    bool answer_logged;
  };
  const Case cases[] = {
      {"users", "get_users", [] { return GetUsers(); }, false},
      {"profile", "get_login_sync_data", [] { return Get_Resto_Profile(); }, false},
      {"login sync data", "get_login_sync_data", [] { return Get_Login_Sync_Data("invoice_settings"); }, false},
      {"tables", "get_pos_tables_new", [] { return GetTables(); }, true},
  };
  for (const Case& c : cases) {
    Answer("POST", c.endpoint, answer, 500);
    // A new capture for each case, so text logged for one pull is not attributed to the next.
    test::LogCapture log;
    ASSERT_FALSE(c.pull().ok()) << c.name;
    const std::string text = log.Text();
    EXPECT_NE(text.find("--Api: " + office.URL(Path(c.endpoint))), std::string::npos) << c.name << "\n" << text;
    // Compares two booleans, so the case fails both when a PIN leaks and when the tables answer,
    // which should be logged, is missing.
    EXPECT_EQ(text.find("4711") != std::string::npos, c.answer_logged) << c.name << "\n" << text;
  }
}

// The status is 1 in all of these answers, but data is missing, null or of the wrong type. The two
// tables cases each break one of the required lists, so the error has to name the right one.
TEST_F(MasterDataPull, DataOfTheWrongKindLeavesTheCache) {
  struct Case {
    const char* name;
    const char* method;
    const char* endpoint;
    std::function<Status()> pull;
    const char* reply;
    const char* error;
  };
  const Case cases[] = {
      {"users", "POST", "get_users", GetUsers, R"({"status": 1, "data": {}})", "failed to parse response data"},
      {"versions", "POST", "get_cap_version_neo", GetCaptainVersions, R"({"status": 1})", "failed to parse response data"},
      {"promotions", "GET", "get_disc_promo_list", Get_promo_disc, R"({"status": 1, "data": null})",
       "failed to parse response data"},
      {"login sync", "POST", "get_login_sync_data", [] { return Get_Login_Sync_Data("rcpt_channels"); },
       R"({"status": 1, "data": []})", "failed to parse response data"},
      {"tables without sections", "POST", "get_pos_tables_new", GetTables,
       R"({"status": 1, "data": {"tables": []}})", "failed to parse tab_sections"},
      {"tables without tables", "POST", "get_pos_tables_new", GetTables,
       R"({"status": 1, "data": {"tab_sections": [], "tables": {}}})", "failed to parse tables"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.method, c.endpoint, c.reply);
    Status s = c.pull();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Text(), c.error);
  }
  EXPECT_FALSE(UsersList.Get());
  EXPECT_FALSE(NewTablesData.Get());
  EXPECT_FALSE(LoginSyncData.Get());
  // The directory does not exist at the start, so this one check after the loop covers all six
  // cases: a single early copy would have created it.
  EXPECT_FALSE(fs::exists(config::DataPathsInstance.Get().FilesPath)) << "no copy was written";
}

// Shows the order of steps in the profile pull: the data is copied to disk first and checked for
// its resto_profile object afterwards. On this error the copy is therefore new while the cache is
// still old.
TEST_F(MasterDataPull, AProfileWithoutItsObjectIsCopiedButNotCached) {
  auto earlier = std::make_shared<const ValueMap>(ValueMap{{"resto_profile", Value(ValueMap{})}});
  RestoProfileData.Set(earlier);
  Answer("POST", "get_login_sync_data", R"({"status": 1, "data": {"resto": 1}})");
  Status s = Get_Resto_Profile();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "failed to parse resto_profile data");
  EXPECT_EQ(CopyText("resto_profile"), "{\n  \"resto\": 1\n}");
  // Compares the pointers, not the contents, so even storing an equal map again would fail.
  EXPECT_EQ(RestoProfileData.Get(), earlier);

  Answer("POST", "get_login_sync_data", R"({"status": 0})");
  s = Get_Resto_Profile();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "response status is not 1, message: <nil>");
}

TEST_F(MasterDataPull, EmptyListsAreCachedAndCopiedAsEmptyLists) {
  Answer("POST", "get_cap_version_neo", R"({"status": 1, "data": []})");
  Answer("POST", "get_users", R"({"status": 1, "data": []})");
  Answer("GET", "get_pos_devices", R"({"status": 1, "data": []})");
  Answer("GET", "get_disc_promo_list", R"({"status": 1, "data": []})");
  // The four pulls share one signature, so they can be listed as plain function pointers; a pull
  // that takes an argument, such as Get_Login_Sync_Data, would not fit here.
  for (auto pull : {GetCaptainVersions, GetUsers, Get_pos_devices, Get_promo_disc}) ASSERT_TRUE(pull().ok());
  for (Cache<ValueList>* c : {&CaptainVersionList, &UsersList, &PosDevicesList, &PromoDiscList}) {
    // Present but empty: the pointer must be set before the list behind it is examined.
    ASSERT_TRUE(c->Get());
    EXPECT_TRUE(c->Get()->empty());
  }
  for (const char* kind : {"version", "users", "pos_devices", "promo_disc"}) EXPECT_EQ(CopyText(kind), "[]") << kind;
}

// The copy is written before the cache is filled, so a failed write leaves the cache absent even
// though the answer was good.
TEST_F(MasterDataPull, ACopyThatCannotBeWrittenLeavesTheCache) {
  // The copy reaches its place by a rename, and a file cannot be renamed over a directory. That
  // makes the last step fail, which is why the expected error names rename.
  fs::create_directories(Copy("users"));  // a directory where the copy belongs
  Answer("POST", "get_users", R"({"status": 1, "data": [1]})");
  Status s = GetUsers();
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(qd::StartsWith(s.error().Text(), "failed to write JSON to file: rename ")) << s.error().Text();
  EXPECT_FALSE(UsersList.Get());

  // The directory cannot be made.
  config::DataPaths p = config::DataPathsInstance.Get();
  // A regular file used as a parent folder makes creating "files" below it impossible, whatever
  // rights the test runs with.
  test::WriteFile(dir_.path() / "plain-file", "x");
  p.FilesPath = (dir_.path() / "plain-file" / "files").string();
  config::DataPathsInstance.Set(p);
  Answer("GET", "get_disc_promo_list", R"({"status": 1, "data": []})");
  s = Get_promo_disc();
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(qd::StartsWith(s.error().Text(), "failed to create folder: ")) << s.error().Text();
  EXPECT_FALSE(PromoDiscList.Get());
}

// The seeded values are empty but not null, so each Get() is true until the clearing. A newly
// added cache needs a line here as well as in the final check.
TEST_F(MasterDataPull, ClearingTheCachesMakesEveryOneAbsent) {
  CaptainVersionList.Set(std::make_shared<const ValueList>());
  UsersList.Set(std::make_shared<const ValueList>());
  PosDevicesList.Set(std::make_shared<const ValueList>());
  RestoProfileData.Set(std::make_shared<const ValueMap>());
  LoginSyncData.Set(std::make_shared<const ValueMap>());
  MenuList.Set(std::make_shared<const std::vector<utils::OutputMenuCategory>>());
  NewTablesData.Set(std::make_shared<const ValueMap>());
  PromoDiscList.Set(std::make_shared<const ValueList>());
  ClearMasterDataCaches();
  EXPECT_FALSE(CaptainVersionList.Get() || UsersList.Get() || PosDevicesList.Get() || RestoProfileData.Get() ||
               LoginSyncData.Get() || MenuList.Get() || NewTablesData.Get() || PromoDiscList.Get());
}

// The login's path: pull each kind, then import what the caches hold.
class PullAndImport : public MasterDataPull {
 protected:
  void SetUp() override {
    // The parent's SetUp clears the caches and sets the paths; then one answer is registered for
    // each endpoint that PullAll uses. The get_login_sync_data answer serves two pulls, the
    // profile and the login sync data, so it holds the sections of both.
    MasterDataPull::SetUp();
    Answer("POST", "get_login_sync_data", R"({"status": 1, "data": {
        "invoice_settings": {"inv_settings": {"id": 1, "def_inv_tmpl": 2}, "invoice_templates": [{"id": 2, "inv_no_start": 1}]},
        "oms_user": [{"user_id": 4, "name": "Boss"}],
        "rcpt_channels": [{"id": 1, "is_show": 1, "rcpt_ch": "Cash"}],
        "item_kitchen_cat": [{"id": 3, "item_kitchen_cat": "Bar"}],
        "price_templates": [{"pt_id": 1, "price_template": "Base"}],
        "resto_profile": {"id": 42, "resto_name": "Spice", "resto_pin": 411001}}})");
    Answer("POST", "get_oms_menu_pos", R"({"status": 1, "data": [
        {"cn": "Main", "ic_id": 2, "items": [{"x": "10~Dal~105.50~0~7~1~1~0~0~1~5~0", "y": "[]"}]}]})");
    Answer("POST", "get_pos_tables_new", R"({"status": 1, "data": {
        "tables": [{"id": 7, "tab_label": "T7", "tab_type": 1, "seating": 4, "section_id": 1, "order_type": 1}],
        "tab_sections": [{"id": 1, "section": "Hall", "order_type": 1, "tab_type": 1, "pt_id": 0, "disp_order": 1}]}})");
    Answer("GET", "get_disc_promo_list", R"({"status": 1, "data": [{"id": 5, "promo_name": "Happy", "disc_value": "10"}]})");
    Answer("GET", "get_pos_devices", R"({"status": 1, "data": [
        {"def_inv_tmpl_id": 2, "en": 1, "id": 3, "pos_device_id": "D3", "pos_name": "Counter"}]})");
    Answer("POST", "get_cap_version_neo", R"({"status": 1, "data": [
        {"ver_name": "2.1", "ver_date": "d", "ver_code": "21", "product_id": 4, "forced": 0, "dwn_link": "l", "ver_msg": ""}]})");
  }

  // Stops at the first failing pull and returns its error, leaving later caches as they were.
  // Users are not pulled here, so UsersList stays absent.
  Status PullAll() {
    for (auto pull : {GetCaptainVersions, Get_pos_devices, Get_Resto_Profile, GETOMSMenuNeo, GetTables, Get_promo_disc}) {
      if (Status s = pull(); !s.ok()) return s;
    }
    return Get_Login_Sync_Data("invoice_settings,oms_user,rcpt_channels,kitchen_cat,price_templates");
  }
  // Imports what the caches hold at this moment. The shared pointers are kept in locals so that
  // the data outlives the raw pointers handed to the Store functions; an absent cache is passed as
  // null.
  Status ImportAll() {
    database::Pool& db = store_.db();
    auto sync = LoginSyncData.Get();
    auto profile = RestoProfileData.Get();
    auto tables = NewTablesData.Get();
    auto menu = MenuList.Get();
    auto promos = PromoDiscList.Get();
    auto devices = PosDevicesList.Get();
    auto versions = CaptainVersionList.Get();
    // Keeps whatever the imports print out of the test output. GoogleTest allows one stdout
    // capture at a time, so it has to be ended before any return.
    testing::internal::CaptureStdout();
    // A braced list is evaluated from left to right, so the imports run in the order written. All
    // of them run even if one fails; the first failure is reported afterwards.
    Status results[] = {
        models::StoreInoviceSettingsinDB(db, sync.get()),      models::StorePriceTemplatesInDatabase(db, sync.get()),
        models::StoreOmsUserInDatabase(db, sync.get()),        models::StoreRcptChannelsInDatabase(db, sync.get()),
        models::StoreKichenCategoryInDatabase(db, sync.get()), models::StoreRestoProfileInDatabase(db, profile.get()),
        models::StoreMenuInDatabase(db, menu.get()),           models::StoreNewTablesInDatabase(db, tables.get()),
        models::StoreCaptainVersionInDatabase(db, versions.get()), models::StorePOSDevicesInDatabase(db, devices.get()),
        models::StorePromoDiscInDatabase(db, promos.get()),
    };
    testing::internal::GetCapturedStdout();
    for (const Status& s : results) {
      if (!s.ok()) return s;
    }
    return Ok();
  }
  // Returns -1 when the query fails, a number no real count can equal, so a missing table fails
  // the comparison. The name is pasted into the SQL, so pass only literal table names.
  int64_t Count(std::string_view table) {
    auto row = store_.db().QueryRow("SELECT COUNT(*) FROM " + std::string(table));
    return row.ok() ? (*row)[0].as_int() : -1;
  }

  // The database the imports write to. As a member it is created anew for each test, so row counts
  // start from the fixture's own data.
  test::TestStore store_;
};

TEST_F(PullAndImport, EveryKindLandsInTheStore) {
  // The answer gives inv_no_start as 1, but the stored template is expected to hold 88, so this
  // value has to be set before the import runs.
  config::LatestLisn = 88;
  ASSERT_TRUE(PullAll().ok());
  Status s = ImportAll();
  ASSERT_TRUE(s.ok()) << s.error().Text();
  for (const char* t : {"invoice_settings", "invoice_templates", "oms_user", "rcpt_channels", "price_templates",
                        "resto_profile", "item_category", "items", "tables", "table_section", "cap_version",
                        "pos_devices", "disc_promo_master"}) {
    EXPECT_EQ(Count(t), 1) << t;
  }
  EXPECT_EQ(Count("kitchen_category"), 2);  // with "Other"
  // Each subquery can stand for a single value because the counts above showed one row in its
  // table.
  auto row = store_.db().QueryRow(
      "SELECT (SELECT inv_no_start FROM invoice_templates), (SELECT item_price FROM items), "
      "(SELECT item_cat_id FROM items), (SELECT resto_pin FROM resto_profile), (SELECT disc_value FROM disc_promo_master)");
  ASSERT_TRUE(row.ok());
  EXPECT_EQ((*row)[0].as_int(), 88);
  // The price comes from the item string "10~Dal~105.50~..." and is read back as the number 105.5.
  EXPECT_EQ((*row)[1].as_double(), 105.5);
  EXPECT_EQ((*row)[2].as_int(), 2);
  // The PIN arrives as the JSON number 411001 and is stored as text with a decimal part,
  // "411001.0". Code that compares stored PINs has to expect that form.
  EXPECT_EQ((*row)[3].as_string(), "411001.0");
  EXPECT_EQ((*row)[4].as_double(), 10);
}

TEST_F(PullAndImport, ANextLoginImportsNothingThatAnEarlierLoginPulled) {
  ASSERT_TRUE(PullAll().ok());
  ASSERT_TRUE(ImportAll().ok());

  // The next login starts from absent caches; refused promotions and POS
  // devices then leave nothing to import, so the stored promotions stay and
  // the device import says so.
  ClearMasterDataCaches();
  Answer("GET", "get_disc_promo_list", R"({"status": 0, "message": "later"})");
  Answer("GET", "get_pos_devices", R"({"status": 0})");
  ASSERT_TRUE(Get_promo_disc().ok());
  ASSERT_TRUE(Get_pos_devices().ok());
  // Absent promotions are passed as null, which this import accepts as nothing to do: it returns
  // ok and the row from the first login stays.
  EXPECT_TRUE(models::StorePromoDiscInDatabase(store_.db(), PromoDiscList.Get().get()).ok());
  EXPECT_EQ(Count("disc_promo_master"), 1);
  // The device import treats null as an error instead, but it too leaves the stored row alone, as
  // the count afterwards shows.
  Status s = models::StorePOSDevicesInDatabase(store_.db(), PosDevicesList.Get().get());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "no pos devices in database");
  EXPECT_EQ(Count("pos_devices"), 1);

  // A refused users pull is an error, so no caller empties the users table.
  Answer("POST", "get_users", R"({"status": 0, "message": "expired"})");
  EXPECT_FALSE(GetUsers().ok());
  EXPECT_FALSE(UsersList.Get());
}

}  // namespace
}  // namespace qd::api
