/*
 * Decides whether a connecting app must, may or need not update. The product's catalogue rows are
 * loaded, sorted newest first with CompareVersions, and then tested in a fixed order: empty
 * catalogue, unknown version, up to date, update available. The first test that applies fills the
 * answer and returns, so each later one can rely on the earlier ones having failed.
 */
#include "backend/database/models/captain_versions.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/database/record_map.h"

namespace qd::models {
namespace {

// One dotted part as a number; a part that is no decimal integer counts as 0.
int64_t VersionPart(std::string_view part) { return ParseInt64(part).value_or(0); }

// Splits at each dot and keeps empty parts: "6." gives "6" and "", and an empty code gives one
// empty part. The parts are views into `v`, so its text must outlive them.
std::vector<std::string_view> VersionParts(std::string_view v) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = v.find('.', start);
    parts.push_back(v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

// The shorter code is padded with zeros: "6.1" against "6.1.2" ties on 6 and 1, then compares 0
// with 2 and returns -1.
int CompareVersions(std::string_view a, std::string_view b) {
  const auto pa = VersionParts(a), pb = VersionParts(b);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const int64_t x = i < pa.size() ? VersionPart(pa[i]) : 0;
    const int64_t y = i < pb.size() ? VersionPart(pb[i]) : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

Result<VersionCheckResponse> CheckCaptainVersion(database::DBExecutor& db, const std::string& version,
                                                 int64_t productID) {
  auto rows = db.Query(
      "SELECT id, ver_name, ver_date, ver_code, product_id, forced, dwn_link, ver_msg, created_at "
      "FROM cap_version WHERE product_id = ?",
      {Value(productID)});
  if (!rows.ok()) return Error::Wrap("failed to query cap_version", rows.error());
  std::vector<CaptainVersion> versions;
  for (const auto& row : *rows) {
    CaptainVersion v;
    if (Status s = database::ScanRecord(row, v); !s.ok()) {
      log::Printf("WARNING: Failed to scan captain version row: {}", s.error().Text());
      // One unreadable row does not fail the check; if no row can be read, the answer is the same
      // as for an empty catalogue.
      continue;
    }
    versions.push_back(std::move(v));
  }

  VersionCheckResponse answer;
  if (versions.empty()) {
    answer.Message = fmt::format("No versions available for Product ID {}.", productID);
    return answer;
  }
  // Sorted here because the query has no ORDER BY and a text order would put "6.9" above "6.10".
  std::stable_sort(versions.begin(), versions.end(), [](const CaptainVersion& x, const CaptainVersion& y) {
    return CompareVersions(x.VersionCode, y.VersionCode) > 0;
  });
  const CaptainVersion& latest = versions.front();
  const LatestVersion data{latest.DownloadLink, latest.VersionCode, latest.VersionMsg};

  // Compared as text, not with CompareVersions: an app reporting "6.1.0" is unknown to a catalogue
  // that lists only "6.1".
  const bool known = std::any_of(versions.begin(), versions.end(),
                                 [&](const CaptainVersion& v) { return v.VersionCode == version; });
  if (!known) {
    answer.Message = fmt::format("Your version (v{}) is not recognized in the system. Please update.", version);
    answer.Data = data;
    answer.IsNewer = answer.IsForced = true;
    return answer;
  }
  if (CompareVersions(latest.VersionCode, version) <= 0) {
    answer.Message = "Your version is up-to-date.";
    return answer;
  }
  // Looks at every newer row, not just the latest: for an app on 6.1, a forced 6.2 makes the
  // update mandatory even if 6.3 is not forced. Forced rows at or below the app's version do not
  // count.
  const bool mandatory = std::any_of(versions.begin(), versions.end(), [&](const CaptainVersion& v) {
    return v.Forced > 0 && CompareVersions(v.VersionCode, version) > 0;
  });
  answer.Message = fmt::format("A new {} update (v{}) is available. Your version is v{}.",
                               mandatory ? "mandatory" : "optional", latest.VersionCode, version);
  answer.Data = data;
  answer.IsNewer = true;
  answer.IsForced = mandatory;
  return answer;
}

}  // namespace qd::models
