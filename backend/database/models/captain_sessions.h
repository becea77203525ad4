// The companion apps' session rows (`captain_master`) as the LAN server's
// connections use them: the connect's session state, creation and refresh,
// the session check and last_sync stamp of every request, and the deletions
// when an app logs out, its connection ends, the point of sale closes it, or
// the server starts afresh.
//
// Times are the request time, India Standard Time wall clock
// "YYYY-MM-DD HH:MM:SS" (IndiaNowText).
//
// Each function is one statement; all are safe to call from concurrent
// tasks. Reading a user's state and then creating or refreshing the row is
// not atomic here: the connect serialises it per user.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "backend/core/error.h"
#include "backend/database/db.h"

namespace qd::models {

// Whether a row with that session id exists. A store failure is logged
// ("Failed to check session_id in captain_master: %v") and answers false.
bool CheckSessionID(database::DBExecutor& db, int64_t sessionID);

// What a connect finds of the user's session.
enum class CaptainConnectionState {
  None,         // no row
  SameDevice,   // the first row's imei is the connecting device's
  OtherDevice,  // the first row has another imei, or none
};

struct CaptainConnectionStatus {
  CaptainConnectionState State = CaptainConnectionState::None;
  // Whether the connect answers with the full data: always unless the same
  // device's last_sync is within kCaptainSessionFresh of `now`.
  bool Full = true;
  int64_t SessionID = 0;  // the first row's session id (not for None)
  std::string Imei;       // the first row's imei ("" when none)
};

// A device whose last request is younger than this gets the short answer.
inline constexpr std::chrono::minutes kCaptainSessionFresh{30};

// The state of the user's first row (lowest session id) for the device
// `imei` (compared byte for byte). A last_sync that is no
// "YYYY-MM-DD HH:MM:SS" text is logged ("Warning: Failed to parse last_sync
// time '%s' for user %d: %v") and gives the full answer; one exactly
// kCaptainSessionFresh old gives it too. A store failure is logged ("Failed
// to query captain_master for user_id %d: %v") and returned as "database
// query error: <cause>".
Result<CaptainConnectionStatus> CheckCaptainConnectionStatus(
    database::DBExecutor& db, int64_t userID, const std::string& imei,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Creates the user's session row (last_login and last_sync `time`); its new
// session id, 0 when the store gave none. The store's error unchanged.
Result<int64_t> InsertCaptainSession(database::DBExecutor& db, int64_t userID, int64_t productID,
                                     const std::string& imei, const std::string& deviceInfo, const std::string& time);

// A reconnect of the same device: last_sync `time`, device_info anew.
Status RefreshCaptainSession(database::DBExecutor& db, int64_t sessionID, const std::string& time,
                             const std::string& deviceInfo);

// An accepted request: last_sync `time`. A missing row changes nothing.
Status StampCaptainSession(database::DBExecutor& db, int64_t sessionID, const std::string& time);

// The session id of the user's first row (lowest session id); the store's
// no-rows error when the user has none.
Result<int64_t> FirstSessionOfUser(database::DBExecutor& db, int64_t userID);

Status DeleteCaptainSession(database::DBExecutor& db, int64_t sessionID);

// Deletes every row: at server start no app is connected, so any row left
// is stale and would lock its user out.
Status DeleteAllCaptainSessions(database::DBExecutor& db);

}  // namespace qd::models
