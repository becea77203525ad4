/*
 * Looks up, records and ages out message ids with one SQL statement each on the executor passed
 * in, leaving it to the table's primary key to keep ids unique.
 */
#include "backend/database/models/ws_msg_dedupe.h"

#include <fmt/format.h>

namespace qd::models {

Result<bool> SeenMsgID(database::DBExecutor& db, std::string_view msgID) {
  if (msgID.empty()) return false;
  auto row = db.QueryRow("SELECT 1 FROM ws_msg_dedupe WHERE msg_id = ?", {Value(msgID)});
  if (row.ok()) return true;
  // No row is the answer "not seen"; other errors go to the caller, so a failed read is not taken
  // for a new message.
  if (IsNoRows(row.error())) return false;
  return row.error();
}

Status MarkMsgID(database::DBExecutor& db, std::string_view msgID) {
  if (msgID.empty()) return Ok();
  auto r = db.Exec("INSERT OR IGNORE INTO ws_msg_dedupe (msg_id) VALUES (?)", {Value(msgID)});
  if (!r.ok()) return r.error();
  return Ok();
}

Status DeleteMsgIds(database::DBExecutor& db) {
  // received_at is written "YYYY-MM-DD HH:MM:SS", so comparing the texts
  // compares the times.
  auto r = db.Exec("DELETE FROM ws_msg_dedupe WHERE received_at < strftime('%Y-%m-%d %H:%M:%f', 'now', ?)",
                   {Value(kMsgIdKeepAge)});
  if (!r.ok()) return Error::Wrap("failed to delete old messages from ws_msg_dedupe", r.error());
  return Ok();
}

}  // namespace qd::models
