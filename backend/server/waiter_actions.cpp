/*
 * Gives the action handlers their session check and stamp, two logged lookups, and one path to a
 * committed write. CommitAction runs the caller's steps on an order transaction, then records the
 * message id there; two flags set inside the callback tell a transaction that never began, steps
 * that refused, and a later failure apart. StampLastSync takes any executor, so it serves both
 * inside that transaction and after its rollback.
 */
#include "backend/server/waiter_actions.h"

#include "backend/core/log.h"
#include "backend/database/models/captain_sessions.h"
#include "backend/database/record_map.h"

namespace qd::server {

void StampLastSync(database::DBExecutor& db, int64_t sessionID, const std::string& time) {
  if (Status s = models::StampCaptainSession(db, sessionID, time); !s.ok()) {
    log::Printf("Failed to update last_sync in captain_master: {}", s.error().Text());
  }
}

bool CheckSessionAndStamp(const ActionRequest& r) {
  if (!models::CheckSessionID(r.db, r.msg.Cv.Sid)) return false;
  StampLastSync(r.db, r.msg.Cv.Sid, r.time);
  return true;
}

OutgoingMessage CommitAction(const ActionRequest& r, const OutgoingMessage& unavailable,
                             const OutgoingMessage& uncommitted,
                             const std::function<OutgoingMessage(models::OrderTx&)>& steps) {
  database::Pool* pool = database::PoolOf(r.db);
  if (!pool) return unavailable;
  // The final status alone cannot tell which answer is due, so the callback leaves these marks for
  // the code after it.
  bool begun = false, refused = false;
  OutgoingMessage reply = unavailable;
  Status done = models::WithOrderTx(*pool, [&](models::OrderTx& tx) -> Status {
    begun = true;
    StampLastSync(tx, r.msg.Cv.Sid, r.time);
    reply = steps(tx);
    if (!reply.Ss) {
      refused = true;
      // The error is what makes WithOrderTx roll back; its text goes no further, since the refused
      // path returns the reply of the steps unlogged.
      return Error("refused by the action's steps");
    }
    if (Status marked = r.RecordMsgID(tx); !marked.ok()) {
      log::Printf("ERROR: dedupe mark failed for {}: {}", r.msg.MsgID, marked.error().Text());
      return marked;
    }
    return Ok();
  });
  if (done.ok()) return reply;
  if (!begun) {
    log::Printf("Error starting action {} on the order lock: {}", r.msg.Ca, done.error().Text());
    return unavailable;
  }
  if (!refused) {  // the mark or the commit failed: nothing of the action stays
    log::Printf("Error committing action {}: {}", r.msg.Ca, done.error().Text());
    return uncommitted;
  }
  // The stamp made inside was rolled back with the steps, so it is repeated on the plain executor.
  StampLastSync(r.db, r.msg.Cv.Sid, r.time);
  return reply;
}

std::optional<int64_t> SessionUserOf(database::DBExecutor& db, int64_t sessionID) {
  auto row = db.QueryRow("SELECT user_id FROM captain_master WHERE session_id = ?", {sessionID});
  int64_t user = 0;
  // Folds a failed query and a failed scan into one status, with one log line.
  Status read = row.ok() ? database::Scan(*row, user) : Status(row.error());
  if (!read.ok()) {
    log::Printf("Failed to get captain details by session_id in captain_master: {}", read.error().Text());
    return std::nullopt;
  }
  return user;
}

std::optional<models::Table> ReadTable(database::DBExecutor& db, int64_t id) {
  auto table = models::GetTableByID(db, id);
  if (!table.ok()) {
    log::Printf("Error fetching table {}: {}", id, table.error().Text());
    return std::nullopt;
  }
  return *table;
}

}  // namespace qd::server
