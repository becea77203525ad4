/*
 * Stores user objects as a server pull delivers them, then reads them back to pin down defaults,
 * error texts and the link to sessions. StoreUsers fills the users table, and FetchAllUsers and
 * GetUserById join what is there with rows of captain_master, which the tests insert by hand. A
 * session row makes a user connected, so the order in a test is users, then sessions, then the
 * read. Failures are checked by their text, because the prefix tells which step broke.
 */
#include "backend/database/models/users.h"

#include <gtest/gtest.h>

#include "backend/core/json.h"
#include "backend/core/strings.h"
#include "backend/database/record_map.h"
#include "tests/support/log_capture.h"
#include "tests/support/store.h"

namespace qd::models {
namespace {

// A pulled user object, numbers as doubles as they arrive from JSON.
Value PulledUser(int id, std::string name) {
  return Value(ValueMap{
      {"id", Value(static_cast<double>(id))},
      {"role_id", Value(4.0)},
      {"role_name", Value("Waiter")},
      {"notification", Value()},
      {"user_name", Value(name)},
      {"name", Value(name + " Full")},
      {"short_name", Value(name.substr(0, 2))},
      {"email", Value(name + "@example.com")},
      {"mobile", Value("9000000000")},
      {"IMEI", Value("imei-" + name)},
      {"status", Value(1.0)},
      {"aa", Value(1.0)},
      {"app_gf", Value("gf")},
      {"device_lock", Value(0.0)},
      {"user_time_out", Value(30.0)},
      {"can_day_end", Value(0.0)},
      {"can_do_billing", Value(1.0)},
  });
}

class UsersTest : public ::testing::Test {
 protected:
  // A failed ASSERT in a helper leaves the helper alone, not the calling test, so the checks after
  // it still run. Tests that expect a failure call StoreUsers directly.
  void Store(const ValueList& users) {
    Status s = StoreUsers(store_.db(), users);
    ASSERT_TRUE(s.ok()) << s.error().Text();
  }
  // A nullptr for device or last_sync is stored as NULL. The imei is a fixed 'x', so a user's Imei
  // of "imei-ravi" can have come only from the users table.
  void AddSession(int user_id, const char* device, const char* last_sync) {
    store_.Exec("INSERT INTO captain_master (user_id, pid, last_login, last_sync, imei, device_info) "
                "VALUES (?, 1, '2025-03-07 09:00:00', ?, 'x', ?)",
                {Value(user_id), last_sync ? Value(last_sync) : Value(), device ? Value(device) : Value()});
  }
  test::TestStore store_;
};

TEST_F(UsersTest, FetchAllGivesEveryUserInIdOrderWithItsConnection) {
  // The higher id is stored first, so the order of the result cannot be the order of the list.
  Store({PulledUser(9, "ravi"), PulledUser(3, "anil")});
  AddSession(9, "Pixel 7", "2025-03-07 10:00:00");
  // The second session has the later sync time, which shows that the newest sync does not win:
  // DeviceInfo and LastSync both come from the earlier row.
  AddSession(9, "Galaxy", "2025-03-07 11:00:00");

  auto users = FetchAllUsers(store_.db());
  ASSERT_TRUE(users.ok()) << users.error().Text();
  ASSERT_EQ(users->size(), 2u);
  const CaptainUser& anil = (*users)[0];
  const CaptainUser& ravi = (*users)[1];
  EXPECT_EQ(anil.Id, 3);
  EXPECT_FALSE(anil.IsConnected);
  EXPECT_FALSE(anil.DeviceInfo);
  EXPECT_TRUE(anil.IsVisible);
  EXPECT_EQ(ravi.Id, 9);
  EXPECT_TRUE(ravi.IsConnected);
  EXPECT_EQ(ravi.DeviceInfo, "Pixel 7");  // the first session
  EXPECT_EQ(ravi.LastSync, "2025-03-07 10:00:00");
  EXPECT_EQ(ravi.Imei, "imei-ravi");
  EXPECT_EQ(ravi.IsCdb, 1);
  EXPECT_EQ(ravi.ShortName, "ra");
  EXPECT_FALSE(ravi.Notification);
  // QrImage and Port have no key in the pulled object and read as empty and 0.
  EXPECT_EQ(ravi.QrImage, "");
  EXPECT_EQ(ravi.Port, 0);
}

TEST_F(UsersTest, DeviceIdentifierIsKeyedIMEIInMapsAndImeiInJson) {
  Store({PulledUser(3, "anil")});
  CaptainUser user;
  ASSERT_TRUE(GetUserById(store_.db(), 3, user).ok());
  auto m = database::StructToMap(user);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ((*m)["IMEI"], Value("imei-anil"));
  EXPECT_EQ(m->count("imei"), 0u);
  auto j = record::ToJson(user);
  EXPECT_EQ(j["imei"], "imei-anil");
  EXPECT_FALSE(j.contains("IMEI"));
}

TEST_F(UsersTest, BillingRightComesFromCanDoBillingAndReadsZeroWhenMissing) {
  Value without = PulledUser(4, "mona");
  // The key is removed rather than set to 0: the column then holds NULL, and the 0 is supplied
  // when the user is read.
  without.as_map().erase("can_do_billing");
  Store({PulledUser(3, "anil"), without});
  auto stored = store_.db().QueryRow("SELECT is_cdb FROM users WHERE id = 4");
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE((*stored)[0].is_nil());

  CaptainUser anil, mona;
  ASSERT_TRUE(GetUserById(store_.db(), 3, anil).ok());
  ASSERT_TRUE(GetUserById(store_.db(), 4, mona).ok());
  EXPECT_EQ(anil.IsCdb, 1);
  EXPECT_EQ(mona.IsCdb, 0);
}

TEST_F(UsersTest, StoreUpsertsByIdAndKeepsUsersMissingFromTheList) {
  Store({PulledUser(3, "anil"), PulledUser(4, "mona")});
  Value renamed = PulledUser(3, "anil");
  renamed.as_map()["name"] = Value("Anil Kumar");
  // The missing short name does not keep the "an" stored before: the update overwrites it with
  // "--".
  renamed.as_map().erase("short_name");
  // Something other than an object is skipped; the rest is stored.
  Store({Value("junk"), renamed});

  auto users = FetchAllUsers(store_.db());
  ASSERT_TRUE(users.ok());
  ASSERT_EQ(users->size(), 2u);
  EXPECT_EQ((*users)[0].Name, "Anil Kumar");
  EXPECT_EQ((*users)[0].ShortName, "--");
  EXPECT_EQ((*users)[1].Name, "mona Full");
}

TEST_F(UsersTest, StoreCreatesTheTableWhenMissing) {
  // Without the table the insert can succeed only if StoreUsers creates it first. The 17 columns
  // expected below equal the number of keys in PulledUser.
  store_.Exec("DROP TABLE users");
  Store({PulledUser(3, "anil")});
  auto cols = store_.db().Query("SELECT name FROM pragma_table_info('users')");
  ASSERT_TRUE(cols.ok());
  EXPECT_EQ(cols->size(), 17u);
  EXPECT_TRUE(CheckUserExists(store_.db(), 3));
}

TEST_F(UsersTest, StoreStopsAtTheFirstFailingRowAndKeepsTheEarlierOnes) {
  Value bad = PulledUser(4, "mona");
  // An object cannot be stored in the email column, which makes the second of three rows fail.
  // User 3 stays, so the list is not one transaction, and user 5 is never reached.
  bad.as_map()["email"] = Value(ValueMap{{"a", Value(1.0)}});
  Status s = StoreUsers(store_.db(), {PulledUser(3, "anil"), bad, PulledUser(5, "zoya")});
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(StartsWith(s.error().Text(), "failed to insert data into users table: ")) << s.error().Text();
  EXPECT_TRUE(CheckUserExists(store_.db(), 3));
  EXPECT_FALSE(CheckUserExists(store_.db(), 4));
  EXPECT_FALSE(CheckUserExists(store_.db(), 5));
}

TEST_F(UsersTest, GetUserByIdIsNotVisibleAndReportsAMissingUserAsNoRows) {
  Store({PulledUser(3, "anil")});
  // A session without a device name still counts as a connection; DeviceInfo alone stays empty.
  AddSession(3, nullptr, "2025-03-07 10:00:00");
  CaptainUser user;
  ASSERT_TRUE(GetUserById(store_.db(), 3, user).ok());
  EXPECT_FALSE(user.IsVisible);
  EXPECT_TRUE(user.IsConnected);
  EXPECT_FALSE(user.DeviceInfo);

  CaptainUser missing;
  Status s = GetUserById(store_.db(), 77, missing);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(IsNoRows(s.error()));
  EXPECT_EQ(s.error().Text(), "sql: no rows in result set");
}

TEST_F(UsersTest, ANullLastSyncFailsTheConnectionRead) {
  Store({PulledUser(3, "anil")});
  // LastSync has to be a text once a session row exists, unlike the device name, so NULL here is
  // an error and not "not connected". One such session fails the whole list in FetchAllUsers.
  AddSession(3, "Pixel 7", nullptr);

  auto users = FetchAllUsers(store_.db());
  ASSERT_FALSE(users.ok());
  EXPECT_TRUE(StartsWith(users.error().Text(), "error checking captain_master: ")) << users.error().Text();

  CaptainUser user;
  Status s = GetUserById(store_.db(), 3, user);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(StartsWith(s.error().Text(), "error checking captain_master: "));
  EXPECT_EQ(user.Id, 3);  // what was read stays
  EXPECT_EQ(user.UserName, "anil");
}

TEST_F(UsersTest, ANullInAPlainColumnFailsTheRead) {
  Value nameless = PulledUser(3, "anil");
  // A missing name is stored as NULL and gets no default, unlike short_name and can_do_billing.
  // The expected text holds the column's position counted from 0, so reordering the selected
  // columns changes it.
  nameless.as_map().erase("name");
  Store({nameless});
  auto users = FetchAllUsers(store_.db());
  ASSERT_FALSE(users.ok());
  EXPECT_EQ(users.error().Text(),
            "error scanning user: sql: Scan error on column index 5, name \"name\": converting NULL to string is "
            "unsupported");
}

TEST_F(UsersTest, FailedQueriesNameTheirStep) {
  store_.Exec("DROP TABLE users");
  auto users = FetchAllUsers(store_.db());
  ASSERT_FALSE(users.ok());
  EXPECT_EQ(users.error().Text(), "error fetching users: no such table: users");

  // Capturing starts after the failed fetch, so the exact comparison sees just the line of the
  // existence check. That check returns a plain bool: a failed query reads as "no such user", and
  // the log alone tells them apart.
  test::LogCapture log;
  EXPECT_FALSE(CheckUserExists(store_.db(), 3));
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{"Error executing query to check user existence: no such table: users"});
}

TEST_F(UsersTest, ShortNameById) {
  Value unnamed = PulledUser(4, "mona");
  unnamed.as_map().erase("short_name");
  Store({PulledUser(3, "anil"), unnamed});
  auto anil = GetUserShortNameById(store_.db(), 3);
  ASSERT_TRUE(anil.ok());
  EXPECT_EQ(anil->UserId, 3);
  EXPECT_EQ(anil->UserShortName, "an");
  auto mona = GetUserShortNameById(store_.db(), 4);
  ASSERT_TRUE(mona.ok());
  EXPECT_EQ(mona->UserShortName, "--");
  auto missing = GetUserShortNameById(store_.db(), 5);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNoRows(missing.error()));
  EXPECT_FALSE(CheckUserExists(store_.db(), 5));
}

}  // namespace
}  // namespace qd::models
