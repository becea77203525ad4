/*
 * Exercises the login that works without the server: an online login is staged on disk, then
 * CheckLocalCredentials is run against it and its answer, the session values, the opened store and
 * the log are compared. The staged state is a credential line in data/jsrt.txt and the saved reply
 * in the restaurant's tmp directory, and each test spoils one piece of it or adds to it. The
 * session values and paths are shared by the whole process, so the fixture resets them around each
 * test. OnlineLogin also puts the path settings back, so that whatever is found there afterwards
 * was set by the offline login.
 */
#include "backend/database/models/offline_login.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/core/json.h"
#include "backend/core/strings.h"
#include "backend/core/time.h"
#include "backend/database/store_handle.h"
#include "backend/database/db.h"
#include "backend/helpers/credentials.h"
#include "backend/helpers/data_dirs.h"
#include "backend/helpers/data_protection.h"
#include "backend/helpers/saved_login.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace qd::models {
namespace {

namespace fs = std::filesystem;

// The `data` of a login answer of the back office.
ValueMap Reply(double resto, const std::string& user) {
  // Numbers are doubles, the only number type the login accepts for keys such as `is_day_close`,
  // while `tat` is text. The day is closed (1), which makes `oms_date` a required key.
  return ValueMap{
      {"resto_type", Value(2.0)}, {"is_day_close", Value(1.0)},  {"oms_date", Value("2025-03-07")},
      {"user_name", Value(user)}, {"resto_id", Value(resto)},    {"pos_id", Value(3.0)},
      {"token", Value("tok-" + user)}, {"lisn", Value(120.0)},  {"tat", Value("30")},
      {"pin", Value("1234")},     {"user_id", Value(9.0)},
  };
}

// The cheapest hashing, for every verifier the tests make.
const helpers::PasswordHashCost kCheap = helpers::MinimumPasswordHashCost();

// Each test works in a fresh working directory with its own key, from the
// session values before any login.
class OfflineLogin : public ::testing::Test {
 protected:
  // Entering the directory here, before SetUp, makes every relative "data/..." path below land
  // inside it.
  OfflineLogin() : cwd_(dir_.path()) {}

  // The key path has to point into the temporary directory before a test saves a reply, because
  // saving protects the token with that key.
  void SetUp() override {
    ASSERT_TRUE(helpers::InitDataProtection().ok());
    helpers::SetDataProtectionKeyPath((dir_.path() / "key" / "data_protection.key").string());
    fs::create_directories("data");
    config::ResetSessionForTest();
  }
  // Runs before the members are destroyed, so the store is closed while its directory still
  // exists. The rest undoes process-wide settings that would otherwise reach the next test.
  void TearDown() override {
    store_.Close();
    helpers::SetDataProtectionKeyPath("");
    config::ResetSessionForTest();
    config::DBconfigInstance.Set(db_);
    config::DataPathsInstance.Set(paths_);
  }

  // What an online login leaves on disk for the offline one.
  void OnlineLogin(int64_t resto, const std::string& user, const std::string& password, const ValueMap& reply) {
    // Captures must be closed before another one starts, as googletest allows one at a time; Login
    // opens its own.
    testing::internal::CaptureStdout();
    // This call decides where the reply is saved. SaveResponseBody is given no restaurant, so
    // Reply(40, ...) with resto 12 still lands under data/12.
    ASSERT_TRUE(helpers::CreateDataDirectoryByResto(std::to_string(resto)).ok());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(helpers::StoreCredentials(user, password, resto, kCheap).ok());
    ASSERT_TRUE(helpers::SaveResponseBody(reply).ok());
    // Back to the values from before the test, so that a passing path check cannot be owed to this
    // staging step.
    config::DataPathsInstance.Set(paths_);
    config::DBconfigInstance.Set(db_);
  }
  void OnlineLogin(int64_t resto, const std::string& user) {
    OnlineLogin(resto, user, "pw", Reply(static_cast<double>(resto), user));
  }

  // Only stdout is swallowed here; log lines still reach a LogCapture the test has opened. The
  // store is opened into store_, which stays usable after the call.
  OfflineLoginResult Login(const char* user, const char* password) {
    testing::internal::CaptureStdout();
    OfflineLoginResult r = CheckLocalCredentials(store_, user, password, kCheap);
    testing::internal::GetCapturedStdout();
    return r;
  }

  // A failure has code 0, an empty session and an exact message. `err` is nullopt when the login
  // was merely refused, as for a wrong password, and holds a text when something broke, as for a
  // missing file. The ASSERT on presence guards the dereference after it.
  static void ExpectFailure(const OfflineLoginResult& r, std::string_view message, std::optional<std::string> err) {
    EXPECT_EQ(r.Code, 0);
    EXPECT_TRUE(r.Session.empty());
    EXPECT_EQ(r.Message, message);
    ASSERT_EQ(r.Err.has_value(), err.has_value()) << (r.Err ? r.Err->Text() : "");
    if (err) {
      EXPECT_EQ(r.Err->Text(), *err);
    }
  }

  // Must stay above cwd_, which is built from its path. Destruction runs in reverse, so the
  // working directory scope ends before the directory object does.
  test::TempDir dir_;
  test::ScopedCwd cwd_;
  // The handle the logins open the store into.
  database::StoreHandle store_;
  // Initialised during construction, ahead of SetUp, so both copies hold the settings as they were
  // before this test touched them.
  config::DBConfig db_ = config::DBconfigInstance.Get();
  config::DataPaths paths_ = config::DataPathsInstance.Get();
};

TEST_F(OfflineLogin, RestoresTheSessionOpensTheStoreAndAnswersTheSessionMap) {
  OnlineLogin(12, "anil");
  // Opened after the staging, so the exact comparison at the end sees the offline login's lines
  // alone.
  test::LogCapture log;
  OfflineLoginResult r = Login("anil", "pw");

  ASSERT_EQ(r.Code, 1) << r.Message << (r.Err ? r.Err->Text() : "");
  EXPECT_EQ(r.Message, "Local credentials valid and login data loaded.");
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(config::RestoID.load(), 12);
  EXPECT_EQ(config::UserName.Get(), "anil");
  EXPECT_EQ(config::RestoType.load(), 2);
  EXPECT_EQ(config::IsDayClose.load(), 1);
  EXPECT_EQ(config::OmsDate.Get(), "2025-03-07");
  EXPECT_EQ(config::POSID.load(), 3);
  EXPECT_EQ(config::APIToken.Get(), "tok-anil");
  EXPECT_EQ(config::TATMinutes.load(), 30);
  // The reply carries 120 and the session holds the next serial, 120 + 1.
  EXPECT_EQ(config::LatestLisn.load(), 121);
  EXPECT_EQ(config::DataPathsInstance.Get().RestoTMPDir, "data/12/tmp");

  // Stops the test here on a null handle, since the next line dereferences it.
  ASSERT_NE(store_.Current(), nullptr);
  EXPECT_EQ(store_.Current()->Path(), "data/12/database/resto_12.db");
  EXPECT_TRUE(fs::exists("data/12/database/resto_12.db"));

  const std::string login_time = r.Session["login_time"].as_string();
  // Date, "T", time, an optional fraction of up to nine digits, then "Z" or an offset such as
  // +05:30.
  EXPECT_TRUE(std::regex_match(login_time, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?(Z|[+-]\d{2}:\d{2}))")))
      << login_time;
  // The login time comes from the clock, so it is copied from the answer after its form was
  // checked. Comparing whole maps also fails on an extra key: `pin`, `user_id`, `lisn` and `tat`
  // from the reply must not appear, and `token` is answered as `api_token`.
  ValueMap expected{
      {"resto_id", Value(12)},          {"resto_type", Value(2)},
      {"oms_date", Value("2025-03-07")}, {"user_name", Value("anil")},
      {"is_day_close", Value(1)},       {"login_time", r.Session["login_time"]},
      {"pos_id", Value(3)},             {"api_token", Value("tok-anil")},
      {"pending_invoices", Value(0)},   {"pending_tables", Value(0)},
  };
  EXPECT_EQ(Value(r.Session), Value(expected));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"config.DBconfigInstance.DbPath : data/12/database/resto_12.db"});
}

TEST_F(OfflineLogin, CountsThePendingOrdersOfTheStore) {
  OnlineLogin(12, "anil");
  // The first login creates the store and its tables, which the insert needs; the second one does
  // the counting.
  ASSERT_EQ(Login("anil", "pw").Code, 1);
  // Of the two (9, 9) rows only the one with pymt_status 0 is pending, giving 1 invoice. The three
  // (0, 0, 0) rows give 3 pending tables.
  ASSERT_TRUE(store_.Current()
                  ->Exec("INSERT INTO invoice_master (inv_status, inv_flag, pymt_status) VALUES (9, 9, 0), (9, 9, 1), "
                         "(0, 0, 0), (0, 0, 0), (0, 0, 0)")
                  .ok());
  test::LogCapture log;
  OfflineLoginResult r = Login("anil", "pw");
  ASSERT_EQ(r.Code, 1);
  EXPECT_EQ(r.Session["pending_invoices"], Value(1));
  EXPECT_EQ(r.Session["pending_tables"], Value(3));
  // The second line appears only because something is pending; the test above, with both counts at
  // 0, expects the path line alone.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"config.DBconfigInstance.DbPath : data/12/database/resto_12.db",
                                                   "Pending data found, skipping menu and new tables storage."}));
}

// Covers the two kinds of refusal: no credential file, which carries an error, and no matching
// entry, which carries none. User names are matched by exact case, so "ANIL" does not find "anil".
TEST_F(OfflineLogin, CredentialFailures) {
  ExpectFailure(Login("anil", "pw"), "Local credential file not found.",
                "open data/jsrt.txt: no such file or directory");

  OnlineLogin(12, "anil");
  ExpectFailure(Login("anil", "wrong"), "Credentials not found or not valid in local file.", std::nullopt);
  ExpectFailure(Login("ANIL", "pw"), "Credentials not found or not valid in local file.", std::nullopt);
  // A refused login leaves the session at its reset values.
  EXPECT_EQ(config::RestoID.load(), 0);
  EXPECT_EQ(config::APIToken.Get(), "");
}

TEST_F(OfflineLogin, TheEarliestEntryDecidesTheRestaurant) {
  OnlineLogin(12, "anil");
  // Both restaurants now have an entry that fits this user and password, and the later login does
  // not displace the first.
  OnlineLogin(40, "anil");
  OfflineLoginResult r = Login("anil", "pw");
  ASSERT_EQ(r.Code, 1) << r.Message;
  EXPECT_EQ(config::RestoID.load(), 12);
  EXPECT_EQ(store_.Current()->Path(), "data/12/database/resto_12.db");
}

TEST_F(OfflineLogin, APlainEntryOfAnOlderFileStillPassesAndIsHashed) {
  OnlineLogin(12, "anil");
  // Replaces the hashed entry by one with fields restaurant, user, password and time. The earlier
  // online login is still needed for the saved reply.
  test::WriteFile("data/jsrt.txt", "12~anil~pw~2023-05-06 07:08:09");
  ASSERT_EQ(Login("anil", "pw").Code, 1);
  auto f = Split(test::ReadFile("data/jsrt.txt"), "~");
  ASSERT_EQ(f.size(), 4u);
  // Passing once rewrites the password field as a verifier, while the stored time stays as it was.
  EXPECT_TRUE(helpers::IsPasswordVerifier(f[2]));
  EXPECT_EQ(f[3], "2023-05-06 07:08:09");
}

TEST_F(OfflineLogin, AnEntryWithABadRestaurantId) {
  // No online login is staged: the id is parsed before a saved reply is needed, so the parse error
  // is what surfaces. The message, the error and the log line each carry the same parse text.
  test::WriteFile("data/jsrt.txt", "x12~anil~pw~2023-05-06 07:08:09");
  test::LogCapture log;
  ExpectFailure(Login("anil", "pw"), R"(Invalid Resto ID format in local file: strconv.Atoi: parsing "x12": invalid syntax)",
                R"(strconv.Atoi: parsing "x12": invalid syntax)");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             R"(Error converting stored restoId 'x12' to int: strconv.Atoi: parsing "x12": invalid syntax)"});
}

TEST_F(OfflineLogin, NeverRunsUnderAnotherUsersSavedReply) {
  // ravi logged in online on restaurant 12 once; anil was the last to do so.
  OnlineLogin(12, "ravi");
  // Overwrites the reply in data/12/tmp. The credential entry of ravi still matches, so the
  // refusal can come only from comparing the reply's owner.
  OnlineLogin(12, "anil");
  test::LogCapture log;
  ExpectFailure(Login("ravi", "pw"), "Saved login data belongs to another user. Please log in online.",
                "saved login reply belongs to another user or restaurant");
  EXPECT_EQ(config::APIToken.Get(), "");
  EXPECT_EQ(config::POSID.load(), 0);
  // The refusal comes before the store is opened.
  EXPECT_EQ(store_.Current(), nullptr);

  // A reply naming another restaurant than its own directory's is refused too.
  OnlineLogin(12, "anil", "pw", Reply(40, "anil"));
  ExpectFailure(Login("anil", "pw"), "Saved login data belongs to another user. Please log in online.",
                "saved login reply belongs to another user or restaurant");
  EXPECT_EQ(config::APIToken.Get(), "");
}

TEST_F(OfflineLogin, ATokenThatCannotBeUnprotectedIsNeverUsed) {
  OnlineLogin(12, "anil");
  const std::string path = "data/12/tmp/response_body.json";
  const std::string saved = test::ReadFile(path);

  // The key of this user is gone.
  fs::remove(helpers::DataProtectionKeyPath());
  OfflineLoginResult r = Login("anil", "pw");
  const std::string key_error = "unable to unprotect token in login file " + path +
                                ": data protection key not found at " + helpers::DataProtectionKeyPath();
  ExpectFailure(r, "Error getting saved Login Response: " + key_error, key_error);
  EXPECT_EQ(config::APIToken.Get(), "");

  // The protected token was changed.
  OnlineLogin(12, "anil");
  std::string changed = test::ReadFile(path);
  // Twenty characters past the marker lies inside the protected text. Swapping 'A' for 'B', or
  // anything else for 'A', guarantees that the character really changes.
  size_t at = changed.find(helpers::kProtectedMarker) + helpers::kProtectedMarker.size() + 20;
  changed[at] = changed[at] == 'A' ? 'B' : 'A';
  test::WriteFile(path, changed);
  r = Login("anil", "pw");
  EXPECT_EQ(r.Code, 0);
  EXPECT_TRUE(qd::StartsWith(r.Message, "Error getting saved Login Response: unable to unprotect token")) << r.Message;
  EXPECT_EQ(config::APIToken.Get(), "");
  (void)saved;
}

TEST_F(OfflineLogin, AMissingSavedReply) {
  OnlineLogin(12, "anil");
  fs::remove("data/12/tmp/response_body.json");
  test::LogCapture log;
  OfflineLoginResult r = Login("anil", "pw");
  ExpectFailure(r, "Error getting saved Login Response: login data not found at data/12/tmp/response_body.json",
                "login data not found at data/12/tmp/response_body.json");
  // The path line comes first, so the database path is already set when reading the reply fails.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"config.DBconfigInstance.DbPath : data/12/database/resto_12.db",
                                                   "Error getting local saved login response from "
                                                   "data/12/tmp/response_body.json: login data not found at "
                                                   "data/12/tmp/response_body.json"}));
}

TEST_F(OfflineLogin, TheSavedReplysKeysAreCheckedInOrder) {
  // Each case spoils one key of a good reply. A missing key gives the same text as message and
  // error; a wrong type puts the detail in the message and just "type error" in the error.
  struct Case {
    const char* name;
    std::function<void(ValueMap&)> change;
    std::string message;
    std::optional<std::string> err;  // default: the message
  };
  const std::string type_error = "type error";
  // A null `user_name` and a text `resto_id` are reported as type errors, not as another user's
  // data, so types are checked ahead of ownership.
  const Case cases[] = {
      {"no resto_type", [](ValueMap& m) { m.erase("resto_type"); }, "key 'resto_type' not found in login response", {}},
      {"no is_day_close", [](ValueMap& m) { m.erase("is_day_close"); }, "key 'is_day_close' not found in login response", {}},
      {"is_day_close text", [](ValueMap& m) { m["is_day_close"] = Value("1"); },
       "Invalid type for 'is_day_close': expected float64, got string", type_error},
      {"closed day without oms_date", [](ValueMap& m) { m.erase("oms_date"); },
       "key 'oms_date' not found in login response", {}},
      {"oms_date number", [](ValueMap& m) { m["oms_date"] = Value(20250307.0); },
       "Invalid type for 'oms_date': expected string, got float64", type_error},
      {"user_name null", [](ValueMap& m) { m["user_name"] = Value(); },
       "Invalid type for 'user_name': expected string, got nil", type_error},
      {"resto_id text", [](ValueMap& m) { m["resto_id"] = Value("12"); },
       "Invalid type for 'resto_id': expected float64, got string", type_error},
      {"no pos_id", [](ValueMap& m) { m.erase("pos_id"); }, "key 'pos_id' not found in login response", {}},
      {"no token", [](ValueMap& m) { m.erase("token"); }, "key 'token' not found in login response", {}},
      {"lisn text", [](ValueMap& m) { m["lisn"] = Value("120"); },
       "Invalid type for 'lisn': expected float64, got string", type_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ValueMap reply = Reply(12, "anil");
    c.change(reply);
    OnlineLogin(12, "anil", "pw", reply);
    OfflineLoginResult r = Login("anil", "pw");
    ExpectFailure(r, c.message, c.err.value_or(c.message));
    // Holds for the `lisn` case too, where the token itself is good: nothing is applied until the
    // later key has passed.
    EXPECT_EQ(config::APIToken.Get(), "");
  }
}

TEST_F(OfflineLogin, SessionValuesFollowTheSavedReply) {
  struct Case {
    const char* name;
    std::function<void(ValueMap&)> change;
    std::string oms_date;
    int64_t tat;
  };
  // On an open day `oms_date` is not even type-checked: the number 1.0, refused on a closed day,
  // is ignored in favour of today's date in India. `tat` is accepted as text or as a number.
  const Case cases[] = {
      {"open day: today, whatever oms_date says",
       [](ValueMap& m) {
         m["is_day_close"] = Value(0.0);
         m["oms_date"] = Value(1.0);
       },
       IndiaDateText(), 30},
      {"open day without oms_date", [](ValueMap& m) { m["is_day_close"] = Value(0.0); m.erase("oms_date"); },
       IndiaDateText(), 30},
      {"no tat: the turnaround flag is off", [](ValueMap& m) { m.erase("tat"); }, "2025-03-07", 0},
      {"tat as a number", [](ValueMap& m) { m["tat"] = Value(45.0); }, "2025-03-07", 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A leftover that no case expects, so the case without `tat` passes only if the login writes
    // 0.
    config::TATMinutes = 99;
    ValueMap reply = Reply(12, "anil");
    c.change(reply);
    OnlineLogin(12, "anil", "pw", reply);
    OfflineLoginResult r = Login("anil", "pw");
    ASSERT_EQ(r.Code, 1) << r.Message;
    EXPECT_EQ(config::OmsDate.Get(), c.oms_date);
    EXPECT_EQ(r.Session["oms_date"], Value(c.oms_date));
    EXPECT_EQ(config::TATMinutes.load(), c.tat);
  }
}

TEST_F(OfflineLogin, TheNextSerialIsTheLargerOfTheReplyAndTheSerialFileNeverBelowTheStore) {
  struct Case {
    std::optional<double> reply_lisn;  // nothing: the reply has no `lisn`
    const char* state;                 // nullptr: no lisn_state.json
    int64_t store_serial;              // the highest inv_sr_no in the store, 0 for none
    double expected;
  };
  // The reply's serial counts as used and the file's as the next one: 120 against a file of 150
  // gives max(121, 150) = 150, and against 57 gives 121. A store whose highest serial is 300 lifts
  // the result to 301.
  const Case cases[] = {
      {120, R"({"lisn": 150})", 0, 150}, {120, R"({"lisn": 121})", 0, 121}, {120, nullptr, 0, 121},
      {120, R"({"lisn": 57})", 0, 121},  {std::nullopt, R"({"lisn": 57})", 0, 57},
      {120, R"({"lisn": 150})", 300, 301}, {std::nullopt, nullptr, 300, 301},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.reply_lisn ? *c.reply_lisn : -1) << " " << (c.state ? c.state : "no file")
                                      << " " << c.store_serial);
    ValueMap reply = Reply(12, "anil");
    if (c.reply_lisn) {
      reply["lisn"] = Value(*c.reply_lisn);
    } else {
      reply.erase("lisn");
    }
    OnlineLogin(12, "anil", "pw", reply);
    fs::remove("data/12/tmp/lisn_state.json");
    // The write-ahead log and shared-memory files go with the database, so that no serial of an
    // earlier case survives. Removing a file that does not exist is no error.
    for (const char* f : {"resto_12.db", "resto_12.db-wal", "resto_12.db-shm"}) fs::remove(fs::path("data/12/database") / f);
    if (c.state) test::WriteFile("data/12/tmp/lisn_state.json", c.state);
    if (c.store_serial > 0) {
      testing::internal::CaptureStdout();
      ASSERT_TRUE(store_.Open("data/12/database/resto_12.db").ok());
      testing::internal::GetCapturedStdout();
      ASSERT_TRUE(store_.Current()->Exec("INSERT INTO invoice_master (inv_sr_no) VALUES (?)", {c.store_serial}).ok());
      // Closed so that the login opens the store itself and reads the serial from disk.
      store_.Close();
    }
    // None of the cases expects 7, so a login that left the value alone would fail.
    config::LatestLisn = 7;
    ASSERT_EQ(Login("anil", "pw").Code, 1);
    EXPECT_EQ(config::LatestLisn.load(), c.expected);
    // Releases the files before the next case deletes them.
    store_.Close();
  }
}

TEST_F(OfflineLogin, AStoreThatCannotBeOpened) {
  OnlineLogin(12, "anil");
  fs::create_directories("data/12/database/resto_12.db");  // a directory where the file belongs
  OfflineLoginResult r = Login("anil", "pw");
  // Credentials and reply are good here, so the failure belongs to the store alone. Only the
  // starts of both texts are compared, as the rest comes from the database layer.
  EXPECT_EQ(r.Code, 0);
  // The page shows the message: not the credentials text of a refusal.
  EXPECT_TRUE(qd::StartsWith(r.Message, "the store could not be opened: DB connection failed: ")) << r.Message;
  ASSERT_TRUE(r.Err);
  EXPECT_TRUE(qd::StartsWith(r.Err->Text(), "failed to initialize database: ")) << r.Err->Text();
}

}  // namespace
}  // namespace qd::models
