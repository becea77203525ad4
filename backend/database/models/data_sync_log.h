// The data sync log (`data_sync_log`): when each kind of master data was
// last pulled and imported successfully, for the "Last synced" times of the
// data sync centre. One row per kind, keyed by `sync_key`; the time is the
// store's own current timestamp (UTC).
//
// Callers stamp a kind only after its import returned no error. Each
// function is one statement; safe to call from concurrent tasks.
#pragma once

#include <string>
#include <string_view>

#include "backend/core/error.h"
#include "backend/database/db.h"

namespace qd::models {

// The values of `sync_key` in use.
namespace SyncCategoryKeys {
inline constexpr std::string_view TablesSections = "tables_sections";
inline constexpr std::string_view Menu = "menu";  // the price templates pulled with it are not stamped
inline constexpr std::string_view Promo = "promo";
inline constexpr std::string_view Users = "users";
inline constexpr std::string_view RcptChannels = "rcpt_channels";
}  // namespace SyncCategoryKeys

// The last stamp of each kind as RFC 3339 text in UTC with whole seconds
// ("2025-03-07T14:05:09Z"); empty for a kind never stamped or stamped NULL.
struct DataSyncTimes {
  std::string TablesSections;
  std::string Menu;
  std::string Promo;
  std::string Users;
  std::string RcptChannels;
};

// Sets the kind's time to now (an upsert). Any text is accepted as a key.
// Error: "failed to record KEY sync time: CAUSE" (the previous time stays).
Status RecordCategorySync(database::Pool& db, std::string_view key);

// Fills `times` (emptied first) with the stamps of the five kinds; rows of
// other keys are ignored. On an error `times` keeps what was read before it
// (the caller still shows it): "failed to load data sync log: CAUSE",
// "failed to scan data sync log row: CAUSE".
Status GetDataSyncTimes(database::Pool& db, DataSyncTimes& times);

}  // namespace qd::models
