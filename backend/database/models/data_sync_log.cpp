#include "backend/database/models/data_sync_log.h"

#include <optional>

#include <fmt/format.h>

#include "backend/database/record_map.h"

namespace qd::models {

Status RecordCategorySync(database::Pool& db, std::string_view key) {
  auto r = db.Exec(
      "INSERT INTO data_sync_log (sync_key, last_synced_at) VALUES (?, CURRENT_TIMESTAMP) "
      "ON CONFLICT(sync_key) DO UPDATE SET last_synced_at = excluded.last_synced_at",
      {Value(key)});
  if (!r.ok()) return Error::Wrap(fmt::format("failed to record {} sync time", key), r.error());
  return Ok();
}

Status GetDataSyncTimes(database::Pool& db, DataSyncTimes& times) {
  times = DataSyncTimes{};
  // SQLite normalises every text form of a time (an offset, fractions) to UTC
  // whole seconds; anything else comes through the row reader as it stands
  // (a text that is no time reads as the zero time).
  auto rows = db.Query(
      "SELECT sync_key, last_synced_at, "
      "CASE WHEN typeof(last_synced_at) = 'text' THEN strftime('%Y-%m-%dT%H:%M:%SZ', last_synced_at) END "
      "FROM data_sync_log");
  if (!rows.ok()) return Error::Wrap("failed to load data sync log", rows.error());
  for (const auto& row : *rows) {
    std::string key;
    std::optional<std::string> stored;
    std::optional<std::string> utc;
    Status s = database::Scan(row, key, stored, utc);
    if (!s.ok()) return Error::Wrap("failed to scan data sync log row", s.error());
    std::string text = utc ? *utc : stored.value_or("");
    if (key == SyncCategoryKeys::TablesSections) {
      times.TablesSections = text;
    } else if (key == SyncCategoryKeys::Menu) {
      times.Menu = text;
    } else if (key == SyncCategoryKeys::Promo) {
      times.Promo = text;
    } else if (key == SyncCategoryKeys::Users) {
      times.Users = text;
    } else if (key == SyncCategoryKeys::RcptChannels) {
      times.RcptChannels = text;
    }
  }
  return Ok();
}

}  // namespace qd::models
