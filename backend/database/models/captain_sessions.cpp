/*
 * Reads and writes `captain_master` with one parameter-bound SQL statement per function; the table
 * is the only state they share. On a connect, the user's first row is classified by device and by
 * the age of its last_sync, and the caller then decides whether to insert a row or refresh the one
 * found. Later requests look the session up by id and stamp its last_sync, which is the value the
 * next connect measures.
 */
#include "backend/database/models/captain_sessions.h"

#include "backend/core/log.h"
#include "backend/core/time.h"

namespace qd::models {

bool CheckSessionID(database::DBExecutor& db, int64_t sessionID) {
  // COUNT(*) yields a row even when nothing matches, so an unknown session arrives as 0 and an
  // error here means that the store failed.
  auto row = db.QueryRow("SELECT COUNT(*) FROM captain_master WHERE session_id = ?", {Value(sessionID)});
  if (!row.ok()) {
    log::Printf("Failed to check session_id in captain_master: {}", row.error().Text());
    return false;
  }
  const Value& count = (*row)[0];
  return count.is_signed_int() && count.as_int() > 0;
}

Result<CaptainConnectionStatus> CheckCaptainConnectionStatus(database::DBExecutor& db, int64_t userID,
                                                             const std::string& imei,
                                                             std::chrono::system_clock::time_point now) {
  // Query, not QueryRow, so that a user without a session is an empty result rather than an error.
  auto rows = db.Query("SELECT session_id, imei, last_sync FROM captain_master WHERE user_id = ? "
                       "ORDER BY session_id LIMIT 1",
                       {Value(userID)});
  if (!rows.ok()) {
    log::Printf("Failed to query captain_master for user_id {}: {}", userID, rows.error().Text());
    return Error::Wrap("database query error", rows.error());
  }
  CaptainConnectionStatus status;
  if (rows->empty()) return status;
  const database::Row& row = rows->Items.front();
  // Filled in before the device is compared, so that an OtherDevice answer also tells the caller
  // which row and device hold the session.
  status.SessionID = row[0].is_signed_int() ? row[0].as_int() : 0;
  if (row[1].is_string()) status.Imei = row[1].as_string();
  // A NULL imei matches no device, not even a connecting one whose imei is empty.
  if (!row[1].is_string() || row[1].as_string() != imei) {
    status.State = CaptainConnectionState::OtherDevice;
    return status;
  }
  status.State = CaptainConnectionState::SameDevice;
  // Full is still true from its default, so a NULL last_sync gives the full answer without a log
  // line.
  if (!row[2].is_string()) return status;
  const std::string& lastSync = row[2].as_string();
  // Both sides are India Standard Time wall clocks (last_sync is a request
  // time): read in one fixed zone, they compare as the clock on the wall
  // does.
  auto last = ParseWallClockIn(lastSync, "UTC");
  if (!last) {
    log::Printf("Warning: Failed to parse last_sync time '{}' for user {}: {}", lastSync, userID,
                "not a YYYY-MM-DD HH:MM:SS time");
    return status;
  }
  // With `now` at 12:00:00.7 India time the cutoff is 11:30:00: a last_sync of 11:30:01 gets the
  // short answer, 11:30:00 the full one. The fraction is dropped because last_sync holds whole
  // seconds.
  const auto cutoff = ParseWallClockIn(
      IndiaText(std::chrono::floor<std::chrono::seconds>(now) - kCaptainSessionFresh), "UTC");
  status.Full = !(cutoff && *last > *cutoff);
  return status;
}

Result<int64_t> InsertCaptainSession(database::DBExecutor& db, int64_t userID, int64_t productID,
                                     const std::string& imei, const std::string& deviceInfo, const std::string& time) {
  auto r = db.Exec(
      "INSERT INTO captain_master (user_id, pid, last_login, last_sync, imei, device_info) VALUES (?, ?, ?, ?, ?, ?)",
      {Value(userID), Value(productID), Value(time), Value(time), Value(imei), Value(deviceInfo)});
  if (!r.ok()) return r.error();
  // The insert has succeeded by now; an id that is not positive is reported as 0, not as an error.
  return r->LastInsertId > 0 ? r->LastInsertId : 0;
}

// Leaves last_login and imei as the insert wrote them. The affected row count is not looked at, so
// an unknown id still returns Ok.
Status RefreshCaptainSession(database::DBExecutor& db, int64_t sessionID, const std::string& time,
                             const std::string& deviceInfo) {
  auto r = db.Exec("UPDATE captain_master SET last_sync = ?, device_info = ? WHERE session_id = ?",
                   {Value(time), Value(deviceInfo), Value(sessionID)});
  if (!r.ok()) return r.error();
  return Ok();
}

Status StampCaptainSession(database::DBExecutor& db, int64_t sessionID, const std::string& time) {
  auto r = db.Exec("UPDATE captain_master SET last_sync = ? WHERE session_id = ?", {Value(time), Value(sessionID)});
  if (!r.ok()) return r.error();
  return Ok();
}

Result<int64_t> FirstSessionOfUser(database::DBExecutor& db, int64_t userID) {
  // Same order as in CheckCaptainConnectionStatus, so both pick the same row when a user has
  // several.
  auto row = db.QueryRow("SELECT session_id FROM captain_master WHERE user_id = ? ORDER BY session_id LIMIT 1",
                         {Value(userID)});
  if (!row.ok()) return row.error();
  const Value& id = (*row)[0];
  if (!id.is_signed_int()) return Error("captain_master.session_id is not an integer");
  return id.as_int();
}

Status DeleteCaptainSession(database::DBExecutor& db, int64_t sessionID) {
  auto r = db.Exec("DELETE FROM captain_master WHERE session_id = ?", {Value(sessionID)});
  if (!r.ok()) return r.error();
  return Ok();
}

Status DeleteAllCaptainSessions(database::DBExecutor& db) {
  auto r = db.Exec("DELETE FROM captain_master");
  if (!r.ok()) return r.error();
  return Ok();
}

}  // namespace qd::models
