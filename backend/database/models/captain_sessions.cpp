#include "backend/database/models/captain_sessions.h"

#include "backend/core/log.h"

namespace qd::models {

bool CheckSessionID(database::DBExecutor& db, int64_t sessionID) {
  auto row = db.QueryRow("SELECT COUNT(*) FROM captain_master WHERE session_id = ?", {Value(sessionID)});
  if (!row.ok()) {
    log::Printf("Failed to check session_id in captain_master: {}", row.error().Text());
    return false;
  }
  const Value& count = (*row)[0];
  return count.is_signed_int() && count.as_int() > 0;
}

Result<int64_t> FirstSessionOfUser(database::DBExecutor& db, int64_t userID) {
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
