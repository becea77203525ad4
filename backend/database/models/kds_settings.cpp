/*
 * Loads and saves the kitchen display switches as name/value rows. Loading gathers the whole table
 * into a map first and then looks up each known key, so row order doesn't matter and unknown names
 * are ignored; saving upserts the same keys.
 */
#include "backend/database/models/kds_settings.h"

#include <map>

#include "backend/core/log.h"
#include "backend/database/record_map.h"

namespace qd::models {

bool KdsSettingValue(const std::optional<std::string>& stored) {
  if (!stored) return true;
  const std::string& v = *stored;
  // The match is exact: "tRUE", "yes" and an empty text all read as off.
  return v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True";
}

Result<KDSSettingStruct> LoadKDSSettings(database::DBExecutor& db) {
  auto rows = db.Query("SELECT setting_name, setting_value FROM resto_kds_settings");
  if (!rows.ok()) {
    log::Printf("Failed to load KDS settings: {}", rows.error().Text());
    return rows.error();
  }
  // The transparent comparator lets find take a string_view key without building a string.
  std::map<std::string, std::string, std::less<>> stored;
  for (const database::Row& row : *rows) {
    std::string name, value;
    Status s = database::Scan(row, name, value);
    if (!s.ok()) {
      log::Printf("Failed to read KDS setting: {}", s.error().Text());
      return s.error();
    }
    stored[name] = std::move(value);
  }
  // Keeps a missing row apart from an empty value: the first becomes nullopt and reads as on, the
  // second reads as off.
  auto value_of = [&](std::string_view key) -> std::optional<std::string> {
    auto it = stored.find(key);
    if (it == stored.end()) return std::nullopt;
    return it->second;
  };
  return KDSSettingStruct{
      .EnableKds = KdsSettingValue(value_of(KdsKeyEnableKds)),
      .ShowKDSScreen = KdsSettingValue(value_of(KdsKeyShowKDSScreen)),
      .ShowKDSNoti = KdsSettingValue(value_of(KdsKeyShowKDSNoti)),
  };
}

Status SaveKDSSettings(database::DBExecutor& db, const KDSSettingStruct& settings) {
  const std::pair<std::string_view, bool> values[] = {
      {KdsKeyEnableKds, settings.EnableKds},
      {KdsKeyShowKDSScreen, settings.ShowKDSScreen},
      {KdsKeyShowKDSNoti, settings.ShowKDSNoti},
  };
  for (const auto& [name, on] : values) {
    // The conflict clause needs a unique index or primary key on setting_name; without one the
    // store refuses the statement. Both words written are ones KdsSettingValue reads back
    // correctly.
    auto r = db.Exec(
        "INSERT INTO resto_kds_settings (setting_name, setting_value) VALUES (?, ?) "
        "ON CONFLICT(setting_name) DO UPDATE SET setting_value = excluded.setting_value",
        {name, on ? "true" : "false"});
    if (!r.ok()) {
      log::Printf("Failed to save KDS setting [{}]: {}", name, r.error().Text());
      return r.error();
    }
  }
  return Ok();
}

}  // namespace qd::models
