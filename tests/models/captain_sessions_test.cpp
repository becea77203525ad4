/*
 * Checks how a captain's row in captain_master answers a connecting device: whether the user has a
 * session, whether it belongs to this device, and whether a full answer is due.
 * CheckCaptainConnectionStatus is given the current time, so the tests can place last_sync at
 * exact distances from now_. The last test follows one session through insert, refresh and stamp,
 * and shows which columns each step changes.
 */
#include "backend/database/models/captain_sessions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/core/time.h"
#include "tests/support/log_capture.h"
#include "tests/support/store.h"

namespace qd::models {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class CaptainSessions : public ::testing::Test {
 protected:
  // The device id and the sync time are passed as Value so that a test can store NULL in either.
  // The result is the new row's session id.
  int64_t Row(int64_t user, const Value& imei, const Value& last_sync) {
    return store_.Insert("captain_master", {{"user_id", Value(user)}, {"pid", Value(6)}, {"imei", imei},
                                            {"last_sync", last_sync}, {"last_login", Value("2025-03-01 10:00:00")}});
  }
  qd::test::TestStore store_;
  // A whole second plus a fraction: the fraction must not shift the limit.
  const std::chrono::system_clock::time_point now_ =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + 400ms;
};

TEST_F(CaptainSessions, StateOfTheUsersFirstRow) {
  const int64_t sid = Row(5, Value("dev-a"), Value(IndiaText(now_ - 10min)));
  Row(5, Value("dev-b"), Value(IndiaText(now_)));  // a second row never decides
  Row(6, Value(), Value(IndiaText(now_)));

  auto none = CheckCaptainConnectionStatus(store_.db(), 4, "dev-a", now_);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->State, CaptainConnectionState::None);
  // User 4 has no row at all. That is a normal result, not an error, and it asks for a full
  // answer.
  EXPECT_TRUE(none->Full);

  auto same = CheckCaptainConnectionStatus(store_.db(), 5, "dev-a", now_);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->State, CaptainConnectionState::SameDevice);
  EXPECT_EQ(same->SessionID, sid);
  EXPECT_FALSE(same->Full);

  // The device id must match exactly: another case, a trailing blank or an empty id each make it
  // another device. "dev-b" does have a row for this user, but not the first one.
  for (const char* other : {"dev-b", "DEV-A", "dev-a ", ""}) {
    auto o = CheckCaptainConnectionStatus(store_.db(), 5, other, now_);
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(o->State, CaptainConnectionState::OtherDevice) << other;
  }
  // A row without imei belongs to no device, not even one without an id.
  auto noImei = CheckCaptainConnectionStatus(store_.db(), 6, "", now_);
  ASSERT_TRUE(noImei.ok());
  EXPECT_EQ(noImei->State, CaptainConnectionState::OtherDevice);
}

// The limit itself counts: 29 minutes 59 seconds is not full, 30 minutes is. A sync time in the
// future is not full either, while a missing or unreadable one is, since no age can be worked out
// from it.
TEST_F(CaptainSessions, FullAnswerFromThirtyMinutesOn) {
  struct Case {
    Value last_sync;
    bool full;
  } cases[] = {
      {Value(IndiaText(now_ - 29min - 59s)), false},
      {Value(IndiaText(now_ - 30min)), true},
      {Value(IndiaText(now_ - 45min)), true},
      {Value(IndiaText(now_ + 5min)), false},  // the clock went back
      {Value(), true},
      {Value("yesterday"), true},
      {Value(IndiaText(now_) + ".5"), true},
  };
  int64_t user = 100;
  for (const Case& c : cases) {
    // Each case gets its own user, from 101 up, because a user's first row decides and a shared
    // user would keep testing the first case.
    Row(++user, Value("dev"), c.last_sync);
    auto s = CheckCaptainConnectionStatus(store_.db(), user, "dev", now_);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->State, CaptainConnectionState::SameDevice);
    EXPECT_EQ(s->Full, c.full) << (c.last_sync.is_nil() ? "NULL" : c.last_sync.as_string());
  }
}

TEST_F(CaptainSessions, UnreadableLastSyncIsLogged) {
  Row(5, Value("dev"), Value("soon"));
  qd::test::LogCapture log;
  // An unreadable time does not fail the call; it leaves only a warning behind.
  ASSERT_TRUE(CheckCaptainConnectionStatus(store_.db(), 5, "dev", now_).ok());
  // Calling front() on an empty list is undefined, so the test must stop here if nothing was
  // logged.
  ASSERT_FALSE(log.Lines().empty());
  EXPECT_THAT(log.Lines().front(), HasSubstr("Warning: Failed to parse last_sync time 'soon' for user 5: "));
}

TEST_F(CaptainSessions, StoreFailureIsAnError) {
  // Dropping the table makes the query itself fail, which must be told apart from a user without a
  // row.
  store_.Exec("DROP TABLE captain_master");
  qd::test::LogCapture log;
  auto s = CheckCaptainConnectionStatus(store_.db(), 5, "dev", now_);
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().Text(), HasSubstr("database query error: "));
  ASSERT_FALSE(log.Lines().empty());
  EXPECT_THAT(log.Lines().front(), HasSubstr("Failed to query captain_master for user_id 5: "));
}

// The refresh moves last_sync and replaces the device info, and the stamp moves last_sync alone.
// So last_login is still 10:00:00 at the end, last_sync is 10:07:00 and the device info is the
// refreshed "Pixel 2".
TEST_F(CaptainSessions, CreateRefreshAndStamp) {
  auto sid = InsertCaptainSession(store_.db(), 5, 7, "dev", "Pixel", "2025-03-01 10:00:00");
  ASSERT_TRUE(sid.ok());
  EXPECT_GT(*sid, 0);
  ASSERT_TRUE(RefreshCaptainSession(store_.db(), *sid, "2025-03-01 10:05:00", "Pixel 2").ok());
  ASSERT_TRUE(StampCaptainSession(store_.db(), *sid, "2025-03-01 10:07:00").ok());
  auto row = store_.db().QueryRow(
      "SELECT user_id, pid, last_login, last_sync, imei, device_info FROM captain_master WHERE session_id = ?",
      {Value(*sid)});
  ASSERT_TRUE(row.ok());
  EXPECT_EQ((*row)[0].as_int(), 5);
  EXPECT_EQ((*row)[1].as_int(), 7);
  EXPECT_EQ((*row)[2].as_string(), "2025-03-01 10:00:00");
  EXPECT_EQ((*row)[3].as_string(), "2025-03-01 10:07:00");
  EXPECT_EQ((*row)[4].as_string(), "dev");
  EXPECT_EQ((*row)[5].as_string(), "Pixel 2");
}

}  // namespace
}  // namespace qd::models
