/*
 * Keeps the local copy of the staff list and reads it back together with each user's companion
 * session. Pulled user objects are written by an upsert keyed on `id`. The full reads take the
 * `users` columns first and then ask `captain_master` for the connection state, with the user's id
 * from the scanned record as the link between the two steps. The existence check and the
 * short-name lookup use `users` alone.
 */
#include "backend/database/models/users.h"

#include <fmt/format.h>

#include "backend/core/log.h"
#include "backend/database/record_map.h"
#include "backend/database/schema.h"

namespace qd::models {
namespace {

// Ends after the table name so that each caller can append its own ORDER BY or WHERE. The aliases
// keep the plain column names, by which the record scan finds its fields.
constexpr std::string_view kUserColumns =
    "SELECT id, role_id, role_name, notification, user_name, name, COALESCE(short_name, '--') AS short_name, email, "
    "mobile, IMEI, status, aa, app_gf, device_lock, user_time_out, can_day_end, COALESCE(is_cdb, 0) AS is_cdb "
    "FROM users";

// The keys of a pulled user object in the order of the upsert's columns;
// the back office calls the billing right `can_do_billing`.
constexpr std::string_view kUserKeys[] = {
    "id",     "role_id", "role_name", "notification", "user_name",     "name",        "short_name",    "email", "mobile",
    "IMEI",   "status",  "aa",        "app_gf",       "device_lock",   "user_time_out", "can_day_end", "can_do_billing",
};

// The 17 placeholders match kUserKeys by position, the last one carrying `can_do_billing` into
// `is_cdb`. On a known id the row is updated in place from `excluded`, the incoming values, so a
// key missing from the object overwrites the stored value with NULL.
constexpr std::string_view kUpsertUser =
    "INSERT INTO users (id, role_id, role_name, notification, user_name, name, short_name, email, mobile, IMEI, "
    "status, aa, app_gf, device_lock, user_time_out, can_day_end, is_cdb) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(id) DO UPDATE SET role_id = excluded.role_id, role_name = excluded.role_name, "
    "notification = excluded.notification, user_name = excluded.user_name, name = excluded.name, "
    "short_name = excluded.short_name, email = excluded.email, mobile = excluded.mobile, IMEI = excluded.IMEI, "
    "status = excluded.status, aa = excluded.aa, app_gf = excluded.app_gf, device_lock = excluded.device_lock, "
    "user_time_out = excluded.user_time_out, can_day_end = excluded.can_day_end, is_cdb = excluded.is_cdb";

// Sets the connection state of `user` from the user's first companion
// session.
Status ReadConnectionState(database::DBExecutor& db, CaptainUser& user) {
  // Ordering makes the choice stable: of sessions 4 and 9 the user's device is read from 4.
  auto rows = db.Query("SELECT device_info, last_sync FROM captain_master WHERE user_id = ? ORDER BY session_id LIMIT 1",
                       {Value(user.Id)});
  if (!rows.ok()) return Error(fmt::format("error checking captain_master: {}", rows.error().Text()));
  if (rows->empty()) {
    // Only the flag is written; DeviceInfo and LastSync keep what the caller's record held, so
    // pass a fresh record.
    user.IsConnected = false;
    return Ok();
  }
  Status s = database::Scan(rows->Items.front(), user.DeviceInfo, user.LastSync);
  if (!s.ok()) return Error(fmt::format("error checking captain_master: {}", s.error().Text()));
  // Set only after the scan, so a session row that cannot be read does not mark the user as
  // connected.
  user.IsConnected = true;
  return Ok();
}

}  // namespace

Result<std::vector<CaptainUser>> FetchAllUsers(database::Pool& db) {
  // The connection state costs one more query per user: a list of 20 users runs 21 statements.
  auto rows = db.Query(fmt::format("{} ORDER BY id", kUserColumns));
  if (!rows.ok()) return Error(fmt::format("error fetching users: {}", rows.error().Text()));
  std::vector<CaptainUser> users;
  users.reserve(rows->size());
  for (const auto& row : *rows) {
    // Declared inside the loop so that device data of one user cannot carry over to the next.
    CaptainUser user;
    Status s = database::ScanRecord(row, user);
    if (!s.ok()) return Error(fmt::format("error scanning user: {}", s.error().Text()));
    user.IsVisible = true;
    s = ReadConnectionState(db, user);
    if (!s.ok()) return s.error();
    users.push_back(std::move(user));
  }
  return users;
}

Status GetUserById(database::Pool& db, int64_t id, CaptainUser& record) {
  auto row = db.QueryRow(fmt::format("{} WHERE id = ?", kUserColumns), {Value(id)});
  if (!row.ok()) return row.error();
  Status s = database::ScanRecord(*row, record);
  if (!s.ok()) return s;
  // The scan must come first, because the session lookup takes its key from `record.Id`.
  return ReadConnectionState(db, record);
}

Status StoreUsers(database::DBExecutor& db, const ValueList& users) {
  // Runs before the loop, so even an empty list leaves the table in place.
  auto created = db.Exec(database::CreateTableStatement("users"));
  if (!created.ok()) return Error::Wrap("failed to create users table", created.error());
  for (const Value& user : users) {
    // Only a map has the keys read below; other elements are passed over without an error or a log
    // line.
    if (user.kind() != Kind::Map) continue;
    database::Args args;
    for (std::string_view key : kUserKeys) args.push_back(user[key]);
    auto r = db.Exec(kUpsertUser, args);
    if (!r.ok()) return Error::Wrap("failed to insert data into users table", r.error());
  }
  console::Print("Data inserted successfully into the users table.\n");
  return Ok();
}

bool CheckUserExists(database::Pool& db, int64_t id) {
  auto rows = db.Query("SELECT 1 FROM users WHERE id = ? LIMIT 1", {Value(id)});
  if (!rows.ok()) {
    log::Printf("Error executing query to check user existence: {}", rows.error().Text());
    return false;
  }
  // Because a failed query also ends in false, a caller cannot take false as proof that the user
  // is absent.
  return !rows->empty();
}

Result<User> GetUserShortNameById(database::DBExecutor& db, int64_t id) {
  // `id` is renamed because the User record, shared with the session reads, maps its field to the
  // column `user_id`.
  auto row = db.QueryRow("SELECT id AS user_id, COALESCE(short_name, '--') AS short_name FROM users WHERE id = ?",
                         {Value(id)});
  if (!row.ok()) return row.error();
  User user;
  Status s = database::ScanRecord(*row, user);
  if (!s.ok()) return s.error();
  return user;
}

}  // namespace qd::models
