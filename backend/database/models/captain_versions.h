// The catalogue of companion-app versions (`cap_version`, written at login
// from the back office) and the check a connecting app's version gets
// against it.
//
// Version codes are dotted numbers compared part by part (CompareVersions):
// a missing part counts as 0, and so does a part that is not a decimal
// integer, so "6.1" equals "6.1.0", "6.10" is newer than "6.9" and "6.x"
// equals "6.0".
//
// Plain reads; no state; safe from concurrent connections.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "backend/core/error.h"
#include "backend/core/record.h"
#include "backend/database/db.h"

namespace qd::models {

// One catalogue row.
struct CaptainVersion {
  int64_t ID = 0;
  std::string VersionName;
  std::string VersionDate;  // stored as an integer, read as text
  std::string VersionCode;
  int64_t ProductID = 0;
  int64_t Forced = 0;  // above 0: the update is mandatory
  std::string DownloadLink;
  std::string VersionMsg;
  std::string CreatedAt;
};

// The latest version as the app is told of it.
struct LatestVersion {
  std::string DownloadLink;
  std::string VersionCode;
  std::string VersionMsg;
};

// The version answer of a connect.
struct VersionCheckResponse {
  bool Success = true;
  std::string Message;
  std::optional<LatestVersion> Data;  // left out of JSON when absent
  bool IsNewer = false;  // a newer version exists, or the app's is unknown
  bool IsForced = false;
};

// 1 when `a` is the newer code, -1 when `b` is, 0 when they are equal.
int CompareVersions(std::string_view a, std::string_view b);

// Checks the app's `version` against the product's catalogue:
//  - no row: "No versions available for Product ID %d.";
//  - `version` is a catalogue code: up to date ("Your version is
//    up-to-date.") unless the latest code is newer, then "A new mandatory
//    update (v%s) is available. Your version is v%s." when some newer row is
//    forced, else "A new optional update ...", with the latest's data;
//  - otherwise "Your version (v%s) is not recognized in the system. Please
//    update.", newer and forced, with the latest's data.
// A row with a NULL is skipped (logged "WARNING: Failed to scan captain
// version row: %v"). Errors: "failed to query cap_version: <cause>".
Result<VersionCheckResponse> CheckCaptainVersion(database::DBExecutor& db, const std::string& version,
                                                 int64_t productID);

}  // namespace qd::models

template <>
struct qd::record::Describe<qd::models::CaptainVersion> {
  using T = qd::models::CaptainVersion;
  static constexpr std::string_view name = "CaptainVersion";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, ID, "id", "id"),
      QD_FIELD(T, VersionName, "ver_name", "ver_name"),
      QD_FIELD(T, VersionDate, "ver_date", "ver_date"),
      QD_FIELD(T, VersionCode, "ver_code", "ver_code"),
      QD_FIELD(T, ProductID, "product_id", "product_id"),
      QD_FIELD(T, Forced, "forced", "forced"),
      QD_FIELD(T, DownloadLink, "dwn_link", "dwn_link"),
      QD_FIELD(T, VersionMsg, "ver_msg", "ver_msg"),
      QD_FIELD(T, CreatedAt, "created_at", "created_at"),
  };
};

template <>
struct qd::record::Describe<qd::models::LatestVersion> {
  using T = qd::models::LatestVersion;
  static constexpr std::string_view name = "LatestVersion";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, DownloadLink, "", "dwn_link"),
      QD_FIELD(T, VersionCode, "", "ver_code"),
      QD_FIELD(T, VersionMsg, "", "ver_msg"),
  };
};

template <>
struct qd::record::Describe<qd::models::VersionCheckResponse> {
  using T = qd::models::VersionCheckResponse;
  static constexpr std::string_view name = "VersionCheckResponse";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Success, "", "success"),
      QD_FIELD(T, Message, "", "message"),
      QD_FIELD(T, Data, "", "data,omitempty"),
      QD_FIELD(T, IsNewer, "", "is_newer"),
      QD_FIELD(T, IsForced, "", "is_forced"),
  };
};
