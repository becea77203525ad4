/*
 * Stores each login as a numbered row of `user_info` and answers questions about the current
 * session from the row with the highest number. A login takes the next number and writes its row
 * in one transaction, which makes it the row that the single-session reads and the image updates
 * find. The day-end update goes one step further and uses the latest row's `pos_id` to reach the
 * other rows of the same counter.
 */
#include "backend/database/models/user_info.h"

#include <fmt/format.h>

#include "backend/core/log.h"
#include "backend/database/models/rows_json.h"
#include "backend/database/record_map.h"
#include "backend/utils/conversions.h"

namespace qd::models {
namespace {

// The columns of the login answer that the session row keeps, in the order
// of the insert's placeholders after `session_id`. `token` and `pin` are
// left out on purpose: the token lives in memory only.
constexpr std::string_view kSessionKeys[] = {
    "can_day_end", "is_day_close", "oms_date",  "oms_date_id", "lisn",         "notification", "pos_id",
    "resto_id",    "short_name",   "user_id",   "user_name",   "user_role_id", "tat",          "resto_type",
};

// The 15 placeholders are `session_id` followed by the 14 entries of kSessionKeys; a column added
// here needs its key at the same position there. REPLACE deletes the conflicting row first, so
// `upi_qrc` and `resto_logo`, which are not listed, do not survive a repeated login.
constexpr std::string_view kInsertSession =
    "INSERT OR REPLACE INTO user_info (session_id, can_day_end, is_day_close, oms_date, oms_date_id, lisn, "
    "notification, pos_id, resto_id, short_name, user_id, user_name, user_role_id, tat, resto_type) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Shared by the single-row reads so that they agree on which session is the current one.
constexpr std::string_view kLatest = "ORDER BY session_id DESC LIMIT 1";

// `column` is one of this file's own image columns, never outside text.
Status SetOnLatestSession(database::DBExecutor& db, std::string_view column, std::string_view value) {
  // A column name cannot be bound as a parameter, so it is formatted into the text while the value
  // is bound. On an empty table MAX yields NULL, the comparison matches nothing and the call
  // succeeds.
  auto r = db.Exec(
      fmt::format("UPDATE user_info SET {} = ? WHERE session_id = (SELECT MAX(session_id) FROM user_info)", column),
      {Value(value)});
  if (!r.ok()) return r.error();
  return Ok();
}

}  // namespace

Result<int64_t> GetNextSessionID(database::DBExecutor& db) {
  // With 7 as the highest number the result is 8; on an empty table MAX is NULL, COALESCE makes it
  // 0 and the result is 1.
  auto row = db.QueryRow("SELECT COALESCE(MAX(session_id), 0) + 1 FROM user_info");
  if (!row.ok()) return Error::Wrap("failed to get next session_id", row.error());
  int64_t next = 0;
  Status s = database::Scan(*row, next);
  if (!s.ok()) return Error::Wrap("failed to get next session_id", s.error());
  return next;
}

Status InsertUserInfoData(database::Pool& db, const ValueMap& data) {
  // The number must be read through `tx`, not `db`: reading it outside the transaction would let
  // another login take the same one before the insert.
  return database::WithTx(db, database::TxMode::Immediate, [&](database::Tx& tx) -> Status {
    auto next = GetNextSessionID(tx);
    if (!next.ok()) return Error::Wrap("failed to insert user info data", next.error());
    database::Args args{Value(*next)};
    for (std::string_view key : kSessionKeys) {
      auto it = data.find(key);
      // A missing key becomes a nil value rather than being skipped, which keeps the later
      // arguments aligned with their placeholders.
      Value v = it == data.end() ? Value() : it->second;
      // Every read of the row needs a whole number here; a login answer
      // without `tat` (or with an unreadable one) means no turnaround limit.
      if (key == "tat") v = Value(utils::ToInt(v));
      args.push_back(std::move(v));
    }
    auto r = tx.Exec(kInsertSession, args);
    if (!r.ok()) return r.error();
    // Files written by earlier versions may still hold tokens and PINs of
    // other users in the clear.
    auto wiped = tx.Exec("UPDATE user_info SET token = NULL, pin = NULL WHERE token IS NOT NULL OR pin IS NOT NULL");
    // The cleanup belongs to the same transaction as the insert, and its failure fails the login's
    // write too.
    if (!wiped.ok()) return wiped.error();
    return Ok();
  });
}

Status UpdateUserUPIQR(database::DBExecutor& db, std::string_view path) {
  return SetOnLatestSession(db, "upi_qrc", path);
}

Status UpdateUserRestoLogo(database::DBExecutor& db, std::string_view path) {
  return SetOnLatestSession(db, "resto_logo", path);
}

Result<SessionImagePaths> GetLatestSessionImagePaths(database::DBExecutor& db) {
  auto rows = db.Query(fmt::format("SELECT upi_qrc, resto_logo FROM user_info {}", kLatest));
  if (!rows.ok()) return rows.error();
  SessionImagePaths paths;
  // Having no session yet, as before the first login, is a normal result here and not an error,
  // which is why the code uses Query and tests for an empty result.
  if (rows->empty()) return paths;
  Status s = database::ScanRecord(rows->Items.front(), paths);
  if (!s.ok()) return s.error();
  return paths;
}

Status GetUserInfos(database::DBExecutor& db, UserInfo& record) {
  auto row = db.QueryRow(fmt::format(
      "SELECT session_id, can_day_end, is_day_close, oms_date, oms_date_id, lisn, notification, pos_id, resto_id, "
      "COALESCE(short_name, '--') AS short_name, user_id, user_name, user_role_id, tat, resto_type, upi_qrc, "
      "resto_logo FROM user_info {}",
      kLatest));
  // Query and scan failures meet in one status, so the record is emptied in a single place
  // whichever step failed.
  Status s = row.ok() ? database::ScanRecord(*row, record) : Status(row.error());
  if (s.ok()) return Ok();
  record = UserInfo{};
  if (IsNoRows(s.error())) {
    // The text is replaced but the no-rows detail is attached again, so callers can still
    // recognise the case by kind.
    return Error::WithDetail("no user information found in the database", NoRowsDetail{});
  }
  return Error::Wrap("failed to scan user info", s.error());
}

Result<ValueList> GetUserInfosJSON(database::Pool& db) {
  auto rows = db.Query(
      "SELECT session_id, can_day_end, oms_date, oms_date_id, is_day_close, lisn, notification, pos_id, resto_id, "
      "resto_type, COALESCE(short_name, '--'), user_id, user_name, user_role_id, tat, upi_qrc, resto_logo "
      "FROM user_info ORDER BY session_id DESC");
  if (!rows.ok()) return rows.error();
  auto list = ConvertRowsToJSONArray(*rows);
  if (!list.ok()) return Error::Wrap("failed to convert rows to json array", list.error());
  return list;
}

Result<User> GetUserInfo(database::DBExecutor& db) {
  // The alias is needed: the User record looks its field up under `short_name`, not under the text
  // of the expression.
  auto row =
      db.QueryRow(fmt::format("SELECT user_id, COALESCE(short_name, '--') AS short_name FROM user_info {}", kLatest));
  if (!row.ok()) return Error::Wrap("failed to get user info", row.error());
  User user;
  Status s = database::ScanRecord(*row, user);
  if (!s.ok()) return Error::Wrap("failed to get user info", s.error());
  return user;
}

Result<int64_t> GetPOSId(database::DBExecutor& db) {
  auto row = db.QueryRow(fmt::format("SELECT pos_id FROM user_info {}", kLatest));
  if (!row.ok()) return Error::Wrap("failed to get pos_id", row.error());
  int64_t pos_id = 0;
  Status s = database::Scan(*row, pos_id);
  if (!s.ok()) return Error::Wrap("failed to get pos_id", s.error());
  return pos_id;
}

Result<bool> UpdateOMSDate(database::DBExecutor& db, std::string_view omsDate, int64_t omsDateId) {
  console::Printf("omsDate : {}\n", omsDate);
  // With no session row the update stops here with GetPOSId's error, before anything is written.
  auto pos_id = GetPOSId(db);
  if (!pos_id.ok()) return pos_id.error();
  auto r = db.Exec("UPDATE user_info SET oms_date = ?, oms_date_id = ? WHERE pos_id = ?",
                   {Value(omsDate), Value(omsDateId), Value(*pos_id)});
  if (!r.ok()) return Error::Wrap("error executing update query", r.error());
  // SQLite counts matched rows even when the values stay the same, so sending the same date again
  // still returns true; zero means that no row carried this `pos_id` when the update ran.
  if (r->RowsAffected == 0) return Error(fmt::format("no user_info found with pos_id {} to update", *pos_id));
  return true;
}

}  // namespace qd::models
