// The three kitchen display switches (`resto_kds_settings`, one key/value
// row per switch): the kitchen display features on at all, the dine-in
// dashboard's kitchen delivery panel, and billing refused while kitchen
// items are undelivered (instead of marking them delivered).
//
// A switch without a row is on, so a fresh store has every switch on. A
// stored value reads true for "1", "t", "T", "TRUE", "true", "True" and false
// for anything else. Saving writes "true" or "false" for each switch; the
// three writes are separate statements (run them on a transaction to make
// them one). Nothing else writes the table, so the switches survive logouts
// and the resets of local data.
//
// No state and no lock of its own; safe to call from concurrent tasks. A
// read running beside a save may see some switches old and some new.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "backend/core/error.h"
#include "backend/core/record.h"
#include "backend/database/db.h"

namespace qd::models {

struct KDSSettingStruct {
  bool EnableKds = false;
  bool ShowKDSScreen = false;
  bool ShowKDSNoti = false;
};

// The `setting_name` of each switch.
inline constexpr std::string_view KdsKeyEnableKds = "EnableKds";
inline constexpr std::string_view KdsKeyShowKDSScreen = "ShowKDSScreen";
inline constexpr std::string_view KdsKeyShowKDSNoti = "ShowKDSNoti";

// The reading rule of one stored value; nothing (no row) is true.
bool KdsSettingValue(const std::optional<std::string>& stored);

// The three switches. Errors, each logged: the store's, when the rows
// cannot be queried ("Failed to load KDS settings: ...") or one cannot be
// read ("Failed to read KDS setting: ...").
Result<KDSSettingStruct> LoadKDSSettings(database::DBExecutor& db);

// Stores the three switches (insert, or update of the row's value). The
// first failing write ends the save, the earlier ones stay; it is logged as
// "Failed to save KDS setting [<name>]: <error>" and returned unchanged.
Status SaveKDSSettings(database::DBExecutor& db, const KDSSettingStruct& settings);

}  // namespace qd::models

template <>
struct qd::record::Describe<qd::models::KDSSettingStruct> {
  using T = qd::models::KDSSettingStruct;
  static constexpr std::string_view name = "KDSSettingStruct";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, EnableKds, "", "enable_kds"),
      QD_FIELD(T, ShowKDSScreen, "", "show_kds_screen"),
      QD_FIELD(T, ShowKDSNoti, "", "show_kds_noti"),
  };
};
