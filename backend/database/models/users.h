// The restaurant's staff users (`users`), as the back office lists them, with
// the connection state of each user's companion app (`captain_master`).
//
// A user is connected when at least one companion session of the user
// exists; the first session (lowest `session_id`) gives the device and the
// last synchronisation time. NULL is allowed only in `notification`, `IMEI`,
// `short_name` (read as "--"), `is_cdb` (read as 0) and the session's
// `device_info`; any other NULL fails the read.
//
// Each function is one statement or a short sequence of statements without a
// transaction of its own; all are safe to call from concurrent tasks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/error.h"
#include "backend/core/record.h"
#include "backend/core/value.h"
#include "backend/database/db.h"
#include "backend/database/models/user_info.h"

namespace qd::models {

struct CaptainUser {
  int64_t Id = 0;
  int64_t RoleId = 0;
  std::string RoleName;
  std::optional<std::string> Notification;
  std::string UserName;
  std::string Name;
  std::string ShortName;  // "--" when NULL
  std::string Email;
  std::string Mobile;
  std::optional<std::string> Imei;  // column "IMEI", JSON key "imei"
  int64_t Status = 0;
  int64_t Aa = 0;  // which companion apps the user may use
  std::string AppGf;
  int64_t DeviceLock = 0;
  int64_t UserTimeOut = 0;
  int64_t CanDayEnd = 0;
  bool IsConnected = false;
  std::optional<std::string> DeviceInfo;
  std::string LastSync;
  bool IsVisible = false;
  // Filled by the captain pairing workflow; the reads leave them empty.
  std::string QrImage;
  std::string IPAddress;
  int64_t Port = 0;
  std::string WifiSSID;
  std::string WifiPWD;
  int64_t IsCdb = 0;  // 1 when the user may bill from the waiter app
};

// Every user in id order, each visible and with its connection state.
// Errors: "error fetching users: <text>", "error scanning user: <text>",
// "error checking captain_master: <text>"; no list on any failure.
Result<std::vector<CaptainUser>> FetchAllUsers(database::Pool& db);

// The user with that id and its connection state (IsVisible stays false).
// No such user: the store's no-rows error unchanged. Failure of the
// connection read: "error checking captain_master: <text>". The record keeps
// what was read even when an error is returned.
Status GetUserById(database::Pool& db, int64_t id, CaptainUser& record);

// Makes sure `users` exists, then upserts each object by `id` in list order
// from the keys id, role_id, role_name, notification, user_name, name,
// short_name, email, mobile, IMEI, status, aa, app_gf, device_lock,
// user_time_out, can_day_end and can_do_billing (into `is_cdb`); a missing
// key stores NULL; elements that are not objects are skipped. Users missing
// from the list stay. Errors: "failed to create users table: <text>",
// "failed to insert data into users table: <text>" (rows stored before the
// failing one stay, unless `db` is a transaction its caller rolls back).
Status StoreUsers(database::DBExecutor& db, const ValueList& users);

// true when a `users` row has that id; a failed query is logged and gives
// false.
bool CheckUserExists(database::Pool& db, int64_t id);

// `id` and short name ("--" when NULL) of that user; any failure, no-rows
// included, unchanged.
Result<User> GetUserShortNameById(database::DBExecutor& db, int64_t id);

}  // namespace qd::models

template <>
struct qd::record::Describe<qd::models::CaptainUser> {
  using T = qd::models::CaptainUser;
  static constexpr std::string_view name = "CaptainUser";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Id, "id", "id"),
      QD_FIELD(T, RoleId, "role_id", "role_id"),
      QD_FIELD(T, RoleName, "role_name", "role_name"),
      QD_FIELD(T, Notification, "notification", "notification"),
      QD_FIELD(T, UserName, "user_name", "user_name"),
      QD_FIELD(T, Name, "name", "name"),
      QD_FIELD(T, ShortName, "short_name", "short_name"),
      QD_FIELD(T, Email, "email", "email"),
      QD_FIELD(T, Mobile, "mobile", "mobile"),
      QD_FIELD(T, Imei, "IMEI", "imei"),
      QD_FIELD(T, Status, "status", "status"),
      QD_FIELD(T, Aa, "aa", "aa"),
      QD_FIELD(T, AppGf, "app_gf", "app_gf"),
      QD_FIELD(T, DeviceLock, "device_lock", "device_lock"),
      QD_FIELD(T, UserTimeOut, "user_time_out", "user_time_out"),
      QD_FIELD(T, CanDayEnd, "can_day_end", "can_day_end"),
      QD_FIELD(T, IsConnected, "is_connected", "is_connected"),
      QD_FIELD(T, DeviceInfo, "device_info", "device_info"),
      QD_FIELD(T, LastSync, "last_sync", "last_sync"),
      QD_FIELD(T, IsVisible, "is_visible", "is_visible"),
      QD_FIELD(T, QrImage, "qr_image", "qr_image"),
      QD_FIELD(T, IPAddress, "ip_address", "ip_address"),
      QD_FIELD(T, Port, "port", "port"),
      QD_FIELD(T, WifiSSID, "wifi_ssid", "wifi_ssid"),
      QD_FIELD(T, WifiPWD, "wifi_pwd", "wifi_pwd"),
      QD_FIELD(T, IsCdb, "is_cdb", "is_cdb"),
  };
};
