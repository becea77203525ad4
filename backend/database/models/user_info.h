// The session rows of `user_info`: one per user who has logged in on this
// store, keyed by `user_id` and numbered by `session_id`. The current session
// is the row of the latest login, the one with the highest `session_id`;
// every read here that speaks of "the session row" reads that one.
//
// The rows never hold the cloud session token or the user's PIN: the
// `token` and `pin` columns stay NULL and no read returns them.
//
// A NULL in a column that UserInfo holds as a plain value fails the read;
// only `notification`, `short_name` (read as "--"), `upi_qrc` and
// `resto_logo` may be NULL.
//
// Functions taking a DBExecutor run inside the caller's transaction when
// given one; those taking the Pool run on a connection of their own. All are
// safe to call from concurrent tasks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/error.h"
#include "backend/core/record.h"
#include "backend/core/value.h"
#include "backend/database/db.h"

namespace qd::models {

// One `user_info` row.
struct UserInfo {
  int64_t SessionId = 0;
  int64_t CanDayEnd = 0;
  int64_t IsDayClose = 0;
  std::string OmsDate;
  int64_t OmsDateId = 0;
  int64_t Lisn = 0;
  std::optional<std::string> Notification;
  int64_t PosId = 0;
  int64_t RestoId = 0;
  std::string ShortName;  // "--" when the column is NULL
  int64_t UserId = 0;
  std::string UserName;
  int64_t UserRoleId = 0;
  int64_t TAT = 0;        // table turnaround limit in minutes
  int64_t RestoType = 0;  // 1 dine-in, 2 quick service
  std::optional<std::string> UPIQRC;
  std::optional<std::string> RestoLogo;
};

// A user's id and short name ("--" when the stored one is NULL).
struct User {
  int64_t UserId = 0;
  std::optional<std::string> UserShortName;
};

// The image paths of the latest session row; both absent when there is no
// row.
struct SessionImagePaths {
  std::optional<std::string> UPIQRC;
  std::optional<std::string> RestoLogo;
};

// The highest `session_id` plus 1 (1 on an empty table).
// Error: "failed to get next session_id: <cause>".
Result<int64_t> GetNextSessionID(database::DBExecutor& db);

// Stores the login answer's `data` as the row of its `user_id` with the next
// session id, replacing that user's earlier row (every column not written
// becomes NULL). Taken from the keys of the same name: can_day_end,
// is_day_close, oms_date, oms_date_id, lisn, notification, pos_id, resto_id,
// short_name, user_id, user_name, user_role_id, tat, resto_type; a missing
// key stores NULL, except `tat`, which is stored as its loose integer (a
// missing `tat` is 0). The next id and the write are one transaction, so two
// logins at once never share a session id.
// Errors: "failed to insert user info data: <cause>" when the next id cannot
// be read; the write's error unchanged.
Status InsertUserInfoData(database::Pool& db, const ValueMap& data);

// Sets `upi_qrc` / `resto_logo` of the latest session row. No row: nothing
// changes. The store's error unchanged.
Status UpdateUserUPIQR(database::DBExecutor& db, std::string_view path);
Status UpdateUserRestoLogo(database::DBExecutor& db, std::string_view path);

// `upi_qrc` and `resto_logo` of the latest session row, read before a login
// replaces it. The store's error unchanged.
Result<SessionImagePaths> GetLatestSessionImagePaths(database::DBExecutor& db);

// Fills `record` from the latest session row. Errors: "no user information
// found in the database" (carrying the no-rows kind), "failed to scan user
// info: <cause>"; on failure the record is emptied.
Status GetUserInfos(database::DBExecutor& db, UserInfo& record);

// Every session row, latest first, as maps keyed by column name (the short
// name under "COALESCE(short_name, '--')"). The query's error unchanged;
// "failed to convert rows to json array: <cause>".
Result<ValueList> GetUserInfosJSON(database::Pool& db);

// `user_id` and short name of the latest session row.
// Error: "failed to get user info: <cause>".
Result<User> GetUserInfo(database::DBExecutor& db);

// `pos_id` of the latest session row. Error: "failed to get pos_id: <cause>".
Result<int64_t> GetPOSId(database::DBExecutor& db);

// Day end: sets `oms_date` and `oms_date_id` of every session row whose
// `pos_id` is the latest row's. true when a row changed. Errors: GetPOSId's
// unchanged, "error executing update query: <cause>", "no user_info found
// with pos_id <id> to update".
Result<bool> UpdateOMSDate(database::DBExecutor& db, std::string_view omsDate, int64_t omsDateId);

}  // namespace qd::models

template <>
struct qd::record::Describe<qd::models::UserInfo> {
  using T = qd::models::UserInfo;
  static constexpr std::string_view name = "UserInfo";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, SessionId, "session_id", "session_id"),
      QD_FIELD(T, CanDayEnd, "can_day_end", "can_day_end"),
      QD_FIELD(T, IsDayClose, "is_day_close", "is_day_close"),
      QD_FIELD(T, OmsDate, "oms_date", "oms_date"),
      QD_FIELD(T, OmsDateId, "oms_date_id", "oms_date_id"),
      QD_FIELD(T, Lisn, "lisn", "lisn"),
      QD_FIELD(T, Notification, "notification", "notification"),
      QD_FIELD(T, PosId, "pos_id", "pos_id"),
      QD_FIELD(T, RestoId, "resto_id", "resto_id"),
      QD_FIELD(T, ShortName, "short_name", "short_name"),
      QD_FIELD(T, UserId, "user_id", "user_id"),
      QD_FIELD(T, UserName, "user_name", "user_name"),
      QD_FIELD(T, UserRoleId, "user_role_id", "user_role_id"),
      QD_FIELD(T, TAT, "tat", "tat"),
      QD_FIELD(T, RestoType, "resto_type", "resto_type"),
      QD_FIELD(T, UPIQRC, "upi_qrc", "upi_qrc"),
      QD_FIELD(T, RestoLogo, "resto_logo", "resto_logo"),
  };
};

template <>
struct qd::record::Describe<qd::models::User> {
  using T = qd::models::User;
  static constexpr std::string_view name = "User";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, UserId, "user_id", "user_id"),
      QD_FIELD(T, UserShortName, "short_name", "short_name"),
  };
};

template <>
struct qd::record::Describe<qd::models::SessionImagePaths> {
  using T = qd::models::SessionImagePaths;
  static constexpr std::string_view name = "SessionImagePaths";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, UPIQRC, "upi_qrc", "upi_qrc"),
      QD_FIELD(T, RestoLogo, "resto_logo", "resto_logo"),
  };
};
