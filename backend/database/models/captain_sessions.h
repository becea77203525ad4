// The companion apps' session rows (`captain_master`) as the LAN server's
// connections use them: the session check of every request, and the
// deletions when an app logs out, its connection ends, the point of sale
// closes it, or the server starts afresh.
//
// Each function is one statement; all are safe to call from concurrent tasks.
#pragma once

#include <cstdint>

#include "backend/core/error.h"
#include "backend/database/db.h"

namespace qd::models {

// Whether a row with that session id exists. A store failure is logged
// ("Failed to check session_id in captain_master: %v") and answers false.
bool CheckSessionID(database::DBExecutor& db, int64_t sessionID);

// The session id of the user's first row (lowest session id); the store's
// no-rows error when the user has none.
Result<int64_t> FirstSessionOfUser(database::DBExecutor& db, int64_t userID);

Status DeleteCaptainSession(database::DBExecutor& db, int64_t sessionID);

// Deletes every row: at server start no app is connected, so any row left
// is stale and would lock its user out.
Status DeleteAllCaptainSessions(database::DBExecutor& db);

}  // namespace qd::models
