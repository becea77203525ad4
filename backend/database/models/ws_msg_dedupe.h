// The message ids of the companion apps' requests that were processed
// (`ws_msg_dedupe`), so that a request sent again is not processed twice.
//
// received_at is the store's own UTC timestamp. Each function is one
// statement; all are safe to call from concurrent tasks.
#pragma once

#include <string_view>

#include "backend/core/error.h"
#include "backend/database/db.h"

namespace qd::models {

// How long an id is kept: rows older than this are purged at server start.
// SQLite's date modifier form (a bare number would be no time at all).
inline constexpr std::string_view kMsgIdKeepAge = "-90 minutes";

// Whether the id was recorded; an empty id never is. A store failure is the
// error.
Result<bool> SeenMsgID(database::DBExecutor& db, std::string_view msgID);

// Records the id (an empty id does nothing; a recorded one stays as it is).
Status MarkMsgID(database::DBExecutor& db, std::string_view msgID);

// Deletes the ids recorded longer ago than kMsgIdKeepAge. Error: "failed to
// delete old messages from ws_msg_dedupe: %w".
Status DeleteMsgIds(database::DBExecutor& db);

}  // namespace qd::models
