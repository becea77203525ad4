/*
 * Checks how a login answer becomes a row of user_info and how the rest of the program reads it
 * back. InsertUserInfoData gives each login the next session number and replaces the user's
 * earlier row; the row with the highest number is the current session. The single reads, the image
 * paths and Day End's date change all start from that row, so the order of logins decides what the
 * tests expect. Each test has a store of its own.
 */
#include "backend/database/models/user_info.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/core/json.h"
#include "backend/core/strings.h"
#include "backend/database/record_map.h"
#include "tests/support/store.h"

namespace qd::models {
namespace {

// A login answer's `data` as the back office sends it: every number a
// double, as it arrives from JSON.
ValueMap LoginData(int user_id, int pos_id = 3) {
  // The answer includes a token and a pin, so the logins in these tests would store them if the
  // insert did not leave them out. Tests erase or replace single keys to make the odd cases.
  return ValueMap{
      {"can_day_end", Value(1.0)},
      {"is_day_close", Value(0.0)},
      {"oms_date", Value("2025-03-07")},
      {"oms_date_id", Value(311.0)},
      {"lisn", Value(41.0)},
      {"notification", Value("on")},
      {"pos_id", Value(static_cast<double>(pos_id))},
      {"resto_id", Value(42.0)},
      {"short_name", Value("AB")},
      {"user_id", Value(static_cast<double>(user_id))},
      {"user_name", Value("user" + std::to_string(user_id))},
      {"user_role_id", Value(2.0)},
      {"tat", Value(30.0)},
      {"resto_type", Value(1.0)},
      {"token", Value("secret-token")},
      {"pin", Value("1234")},
  };
}

class UserInfoTest : public ::testing::Test {
 protected:
  void Login(const ValueMap& data) {
    // A failed assertion here ends only this helper; the calling test is marked as failed but runs
    // on.
    Status s = InsertUserInfoData(store_.db(), data);
    ASSERT_TRUE(s.ok()) << s.error().Text();
  }
  // Gives the first column of the first row. A failed read returns nil, which an is_nil check
  // would accept, so the failure is recorded here as well.
  Value Cell(std::string_view sql, const database::Args& args = {}) {
    auto row = store_.db().QueryRow(sql, args);
    if (!row.ok()) ADD_FAILURE() << row.error().Text();
    return row.ok() ? (*row)[0] : Value();
  }
  test::TestStore store_;
};

TEST_F(UserInfoTest, EachLoginGetsTheNextSessionAndOneRowPerUser) {
  // This only looks the number up and reserves nothing: it answers 1, and the login that follows
  // still gets 1.
  auto first = GetNextSessionID(store_.db());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, 1);

  Login(LoginData(7));
  Login(LoginData(8));
  EXPECT_EQ(Cell("SELECT session_id FROM user_info WHERE user_id = 7"), Value::Fixed(Kind::Int64, 1));
  EXPECT_EQ(Cell("SELECT session_id FROM user_info WHERE user_id = 8"), Value::Fixed(Kind::Int64, 2));

  // The first user logs in again: that user's row is replaced and becomes
  // the current session; the other user's row stays.
  Login(LoginData(7));
  // Three logins leave two rows. User 7's number 1 is gone and not used again; the new row takes
  // 3, above user 8's 2, and so becomes the current one.
  EXPECT_EQ(Cell("SELECT COUNT(*) FROM user_info"), Value::Fixed(Kind::Int64, 2));
  EXPECT_EQ(Cell("SELECT session_id FROM user_info WHERE user_id = 7"), Value::Fixed(Kind::Int64, 3));
  UserInfo info;
  ASSERT_TRUE(GetUserInfos(store_.db(), info).ok());
  EXPECT_EQ(info.UserId, 7);
  EXPECT_EQ(info.SessionId, 3);
}

TEST_F(UserInfoTest, StoresTheAnswerAndReadsItBack) {
  Login(LoginData(7));
  // Whole JSON numbers land as integers in the integer columns.
  EXPECT_EQ(Cell("SELECT typeof(user_id) || typeof(pos_id) || typeof(tat) FROM user_info"),
            Value("integerintegerinteger"));

  UserInfo info;
  Status s = GetUserInfos(store_.db(), info);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  // The text fixes the order of the fields as well as their values. An image path that is not set
  // is written as null, not left out.
  EXPECT_EQ(record::ToJsonText(info),
            R"({"session_id":1,"can_day_end":1,"is_day_close":0,"oms_date":"2025-03-07","oms_date_id":311,)"
            R"("lisn":41,"notification":"on","pos_id":3,"resto_id":42,"short_name":"AB","user_id":7,)"
            R"("user_name":"user7","user_role_id":2,"tat":30,"resto_type":1,"upi_qrc":null,"resto_logo":null})");

  auto user = GetUserInfo(store_.db());
  ASSERT_TRUE(user.ok());
  EXPECT_EQ(user->UserId, 7);
  EXPECT_EQ(user->UserShortName, "AB");
  auto pos = GetPOSId(store_.db());
  ASSERT_TRUE(pos.ok());
  EXPECT_EQ(*pos, 3);
}

TEST_F(UserInfoTest, NeverStoresTheTokenOrThePin) {
  // A file of an earlier version that kept another user's token in the clear.
  store_.Exec("INSERT INTO user_info (session_id, user_id, token, pin) VALUES (1, 99, 'old-token', '0000')");
  Login(LoginData(7));
  EXPECT_EQ(Cell("SELECT COUNT(*) FROM user_info WHERE token IS NOT NULL OR pin IS NOT NULL"),
            Value::Fixed(Kind::Int64, 0));
  auto list = GetUserInfosJSON(store_.db());
  ASSERT_TRUE(list.ok());
  // The keys must be absent altogether; a null value under them would fail.
  for (const auto& row : *list) {
    EXPECT_EQ(row.as_map().count("token"), 0u);
    EXPECT_EQ(row.as_map().count("pin"), 0u);
  }
}

TEST_F(UserInfoTest, TatIsAlwaysStoredAsAWholeNumber) {
  struct Case {
    const char* name;
    // A missing key and a null are separate cases: the first is unset, the second holds an empty
    // Value(). Both are stored as 0, as is text that is no number. The fraction 12.7 is cut to 12,
    // not rounded to 13.
    std::optional<Value> tat;  // nothing: the key is missing
    int64_t stored;
  } cases[] = {
      {"missing", std::nullopt, 0}, {"null", Value(), 0},        {"number", Value(45.0), 45},
      {"text", Value("30"), 30},    {"not a number", Value("x"), 0}, {"fraction", Value(12.7), 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ValueMap data = LoginData(7);
    data.erase("tat");
    if (c.tat) data["tat"] = *c.tat;
    // The same user logs in for each case, so the row is replaced and the read below sees the
    // current case.
    Login(data);
    UserInfo info;
    Status s = GetUserInfos(store_.db(), info);
    ASSERT_TRUE(s.ok()) << s.error().Text();
    EXPECT_EQ(info.TAT, c.stored);
  }
}

TEST_F(UserInfoTest, ImagePathsAreSetOnTheLatestSessionOnly) {
  // With no session at all this read succeeds with both paths unset, unlike GetUserInfos, which
  // fails on an empty store.
  auto none = GetLatestSessionImagePaths(store_.db());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->UPIQRC || none->RestoLogo);

  Login(LoginData(7));
  // This path lands on user 7's session and is not carried over to the next login, so images must
  // be written after the row they belong to is inserted.
  ASSERT_TRUE(UpdateUserUPIQR(store_.db(), "/base/tmp/42_upi_qrc.png").ok());
  Login(LoginData(8));
  // The new row starts without images until the login writes them.
  UserInfo info;
  ASSERT_TRUE(GetUserInfos(store_.db(), info).ok());
  EXPECT_FALSE(info.UPIQRC || info.RestoLogo);

  ASSERT_TRUE(UpdateUserUPIQR(store_.db(), "/base/tmp/42_upi_qrc.png").ok());
  ASSERT_TRUE(UpdateUserRestoLogo(store_.db(), "/base/tmp/42_resto_logo.png").ok());
  auto paths = GetLatestSessionImagePaths(store_.db());
  ASSERT_TRUE(paths.ok());
  EXPECT_EQ(paths->UPIQRC, "/base/tmp/42_upi_qrc.png");
  EXPECT_EQ(paths->RestoLogo, "/base/tmp/42_resto_logo.png");
  // The logo was written while user 8's session was the latest, so user 7's row must not have it.
  EXPECT_TRUE(Cell("SELECT resto_logo FROM user_info WHERE user_id = 7").is_nil());

  // A second login of user 8 replaces the row: its images are gone again.
  Login(LoginData(8));
  paths = GetLatestSessionImagePaths(store_.db());
  ASSERT_TRUE(paths.ok());
  EXPECT_FALSE(paths->UPIQRC || paths->RestoLogo);
}

TEST_F(UserInfoTest, ReadsOfAnEmptyStoreFail) {
  UserInfo info;
  // The old name shows whether a failed read empties the record. It must, or a caller reusing it
  // could go on with a former user's data.
  info.UserName = "stale";
  Status s = GetUserInfos(store_.db(), info);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "no user information found in the database");
  EXPECT_TRUE(IsNoRows(s.error()));
  EXPECT_EQ(info.UserName, "");

  auto user = GetUserInfo(store_.db());
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(user.error().Text(), "failed to get user info: sql: no rows in result set");
  // The added prefix must not hide the cause: IsNoRows still recognises the wrapped error.
  EXPECT_TRUE(IsNoRows(user.error()));

  auto pos = GetPOSId(store_.db());
  ASSERT_FALSE(pos.ok());
  EXPECT_EQ(pos.error().Text(), "failed to get pos_id: sql: no rows in result set");

  // The change of date first looks up the current terminal, so without a session it fails with the
  // same text as GetPOSId.
  auto omsDate = UpdateOMSDate(store_.db(), "2025-03-08", 312);
  ASSERT_FALSE(omsDate.ok());
  EXPECT_EQ(omsDate.error().Text(), pos.error().Text());

  auto list = GetUserInfosJSON(store_.db());
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->empty());
}

// A missing key is stored as NULL, and the column decides what follows: notification reads as
// unset, short_name as "--", while lisn and pos_id make the read fail.
TEST_F(UserInfoTest, NullInAPlainColumnFailsTheReadWhileNullableOnesDoNot) {
  ValueMap data = LoginData(7);
  data.erase("notification");
  data.erase("short_name");
  Login(data);
  UserInfo info;
  ASSERT_TRUE(GetUserInfos(store_.db(), info).ok());
  EXPECT_FALSE(info.Notification);
  EXPECT_EQ(info.ShortName, "--");
  auto user = GetUserInfo(store_.db());
  ASSERT_TRUE(user.ok());
  EXPECT_EQ(user->UserShortName, "--");

  data.erase("lisn");
  Login(data);
  info.UserName = "stale";
  Status s = GetUserInfos(store_.db(), info);
  ASSERT_FALSE(s.ok());
  // The index counts from 0 in the order of the query: session_id is 0, can_day_end 1,
  // is_day_close 2, oms_date 3, oms_date_id 4 and lisn 5. Adding a column before lisn changes this
  // text.
  EXPECT_EQ(s.error().Text(),
            "failed to scan user info: sql: Scan error on column index 5, name \"lisn\": converting NULL to int64 is "
            "unsupported");
  EXPECT_EQ(info.UserName, "");

  data.erase("pos_id");
  Login(data);
  auto pos = GetPOSId(store_.db());
  ASSERT_FALSE(pos.ok());
  EXPECT_TRUE(StartsWith(pos.error().Text(), "failed to get pos_id: sql: Scan error")) << pos.error().Text();
}

TEST_F(UserInfoTest, ListsEverySessionRowLatestFirst) {
  Login(LoginData(7));
  ValueMap data = LoginData(8);
  data.erase("short_name");
  Login(data);
  auto list = GetUserInfosJSON(store_.db());
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  const Value& latest = (*list)[0];
  EXPECT_EQ(latest["user_id"], Value::Fixed(Kind::Int64, 8));
  // The list names its keys after the columns of the result, and this one is the expression
  // itself. Giving it an alias in the query would rename the key for whoever reads the list.
  EXPECT_EQ(latest["COALESCE(short_name, '--')"], Value("--"));
  EXPECT_EQ((*list)[1]["COALESCE(short_name, '--')"], Value("AB"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : latest.as_map()) keys.push_back(k);
  // Keys come in byte order, so the capital C sorts first.
  EXPECT_EQ(keys, (std::vector<std::string>{"COALESCE(short_name, '--')", "can_day_end", "is_day_close", "lisn",
                                            "notification", "oms_date", "oms_date_id", "pos_id", "resto_id",
                                            "resto_logo", "resto_type", "session_id", "tat", "upi_qrc", "user_id",
                                            "user_name", "user_role_id"}));
}

TEST_F(UserInfoTest, DayEndChangesTheRowsOfThisTerminalOnly) {
  Login(LoginData(7, /*pos_id=*/5));
  Login(LoginData(8, /*pos_id=*/6));
  Login(LoginData(9, /*pos_id=*/5));  // current session: terminal 5
  // No terminal is passed in; it is taken from the current session, user 9 at terminal 5. User 7's
  // row shares that terminal and changes too, while user 8's at terminal 6 keeps 2025-03-07 and
  // 311.
  auto changed = UpdateOMSDate(store_.db(), "2025-03-08", 312);
  ASSERT_TRUE(changed.ok()) << changed.error().Text();
  EXPECT_TRUE(*changed);
  // The inner query sorts the rows so that the joined text comes out by user.
  EXPECT_EQ(Cell("SELECT group_concat(user_id || ':' || oms_date || ':' || oms_date_id, ' ') FROM "
                 "(SELECT * FROM user_info ORDER BY user_id)"),
            Value("7:2025-03-08:312 8:2025-03-07:311 9:2025-03-08:312"));
}

TEST_F(UserInfoTest, ReadsJoinTheCallersTransaction) {
  Login(LoginData(7));
  Status s = database::WithTx(store_.db(), database::TxMode::Immediate, [](database::Tx& tx) -> Status {
    if (auto st = UpdateUserUPIQR(tx, "/qr.png"); !st.ok()) return st;
    // Reading through the transaction sees the path just written, though it is not committed yet.
    auto paths = GetLatestSessionImagePaths(tx);
    if (!paths.ok()) return paths.error();
    EXPECT_EQ(paths->UPIQRC, "/qr.png");
    // Returning an error makes WithTx roll back, so the path must be gone afterwards. A write that
    // bypassed the transaction would survive.
    return Error("roll back");
  });
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(Cell("SELECT upi_qrc FROM user_info").is_nil());
}

// Reading the next number and inserting the row must be one step, or two logins at once could take
// the same number.
TEST_F(UserInfoTest, ConcurrentLoginsNeverShareASessionId) {
  constexpr int kUsers = 8;
  std::vector<std::thread> threads;
  std::vector<Status> results(kUsers);
  for (int i = 0; i < kUsers; ++i) {
    // The index is captured by value, since the loop goes on changing it while threads run. Each
    // thread writes only its own slot of a vector sized beforehand, so no lock is needed, and the
    // results are read after the joins.
    threads.emplace_back([&, i] { results[i] = InsertUserInfoData(store_.db(), LoginData(100 + i)); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_TRUE(r.ok()) << r.error().Text();
  // The users differ, so no login replaces another's row. Eight distinct numbers with a highest of
  // 8 mean 1 to 8 without a gap.
  EXPECT_EQ(Cell("SELECT COUNT(DISTINCT session_id) || '/' || MAX(session_id) FROM user_info"), Value("8/8"));
}

TEST_F(UserInfoTest, AnInsertThatTheStoreRefusesIsReturnedUnchanged) {
  ValueMap data = LoginData(7);
  // A list cannot be bound to a column. The $7 in the error is the place of notification among the
  // insert's arguments, so reordering them changes the text. No row may remain.
  data["notification"] = Value(ValueList{Value("a")});
  Status s = InsertUserInfoData(store_.db(), data);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "sql: converting argument $7 type: unsupported type list");
  EXPECT_EQ(Cell("SELECT COUNT(*) FROM user_info"), Value::Fixed(Kind::Int64, 0));
}

}  // namespace
}  // namespace qd::models
