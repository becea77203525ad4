/*
 * Fetches master data from the back office and keeps the latest answer of each kind in memory,
 * with a JSON copy on disk for every kind but the login sync data. A pull sends its request
 * through Pull, tests `status` and the shape of `data`, and builds the text and the cache value
 * before it takes the kind's lock. Under that lock the copy is written first and the cache set
 * last, so no value is published whose copy failed to be written. Plain lists share PublishList
 * for this ending; the profile, menu and tables carry their own because they check or reshape the
 * payload.
 */
#include "backend/api/master_data_pull.h"

#include <algorithm>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "backend/api/value_text.h"
#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/core/record.h"
#include "backend/services/http_request.h"
#include "backend/utils/files.h"

namespace qd::api {

// A reader's snapshot shares ownership of its value, so a pull that replaces a cache does not free
// data still in use.
Cache<ValueList> CaptainVersionList;
Cache<ValueList> UsersList;
Cache<ValueList> PosDevicesList;
Cache<ValueMap> RestoProfileData;
Cache<ValueMap> LoginSyncData;
Cache<std::vector<utils::OutputMenuCategory>> MenuList;
Cache<ValueMap> NewTablesData;
Cache<ValueList> PromoDiscList;

// The list is kept by hand: a cache added above needs its line here too, or data of an earlier
// login would outlive the clear.
void ClearMasterDataCaches() {
  CaptainVersionList.Set(nullptr);
  UsersList.Set(nullptr);
  PosDevicesList.Set(nullptr);
  RestoProfileData.Set(nullptr);
  LoginSyncData.Set(nullptr);
  MenuList.Set(nullptr);
  NewTablesData.Set(nullptr);
  PromoDiscList.Set(nullptr);
}

namespace {

// One lock per kind over writing its copy and publishing its cache.
enum PullKind { kVersions, kUsers, kPosDevices, kProfile, kLoginSync, kMenu, kTables, kPromos, kKinds };
// kKinds is the number of kinds and sizes the array, so a new kind goes before it. The mutexes are
// a function-local static, made once on first use even when several tasks arrive together.
std::mutex& PublishMutex(PullKind kind) {
  static std::mutex mu[kKinds];
  return mu[kind];
}

// What a failed pull may log: every request names only what it asks for;
// the answers of the staff list and of the login sync data (the restaurant
// profile holds its PIN) may carry PINs, so only the other answers may be
// logged.
constexpr services::LogBodies kRequestOnly{.Request = true};
// The default of Pull. A new pull whose answer may hold PINs has to pass kRequestOnly itself.
constexpr services::LogBodies kBothBodies{.Request = true, .Answer = true};

// Sends the request; the reply decoded as a map. A transport or HTTP failure
// becomes "<prefix>: CAUSE" with the HTTPError kept reachable.
template <class B>
Result<Value> Pull(std::string_view method, std::string_view path, const B& body, std::string_view prefix,
                   services::LogBodies log = kBothBodies) {
  // Base URL and path are joined with no separator, so the configured base must already end in a
  // slash.
  const std::string url = config::AppConfigInstance.Get().APIBaseURL + std::string(path);
  ValueMap reply;
  auto sent = services::SendHTTPRequest(method, url, body, true, reply, log);
  // This is the only way Pull fails, and the wrapped error keeps its cause; callers rely on that
  // when they log Cause() without testing it.
  if (!sent.ok()) return Error::Wrap(prefix, sent.error());
  return Value(std::move(reply));
}

constexpr std::string_view kTransport = "failed HTTP Request ";  // "failed HTTP Request : CAUSE"

// Writes the copy of a kind: FilesPath/<RestoID>_<kind>.json. With
// `bare_write_error` a failed write is returned as it is.
Status WriteCopy(std::string_view kind, const std::string& text, bool bare_write_error = false) {
  const std::string dir = config::DataPathsInstance.Get().FilesPath;
  if (Status made = utils::MakeDirectories(dir); !made.ok()) {
    return Error("failed to create folder: " + made.error().Text());
  }

  // RestoID is read when the copy is written, not when the request was sent; it keeps the copies
  // of different restaurants apart in one directory.
  const std::string path = fmt::format("{}/{}_{}.json", dir, config::RestoID.load(), kind);
  // The copies carry staff and restaurant details (names, mobiles, e-mail,
  // device ids): readable by this user only.
  utils::AtomicFileWriter out(path, 0600);
  if (Status s = out.Open(); !s.ok()) return Error("failed to create file: " + s.error().Text());
  // Commit runs only after a complete write, so a failed write never replaces the previous copy.
  // Both failures then share the error path below.
  Status written = out.Write(text);
  if (written.ok()) written = out.Commit();
  if (!written.ok()) {
    if (bare_write_error) return written;
    return Error("failed to write JSON to file: " + written.error().Text());
  }
  return Ok();
}

// The copy text of a loose payload.
Result<std::string> CopyText(const Value& payload, std::string_view failure) {
  // Two blanks of indent. A marshal failure is reported under the caller's own wording, given in
  // `failure`.
  auto text = json::Marshal(json::FromValue(payload), 2);
  if (!text.ok()) return Error(fmt::format("{}: {}", failure, text.error().Text()));
  return text;
}

constexpr std::string_view kMarshalResponse = "failed to marshal responseMap to JSON";

// The common end of the list pulls: copy, then publish.
Status PublishList(PullKind kind, std::string_view copy, const Value& data, Cache<ValueList>& cache) {
  // The caller must have checked that `data` is a list. Marshalling and building the shared list
  // happen before the lock, so an overlapping pull of the same kind waits only for the file write
  // and the swap.
  auto text = CopyText(data, kMarshalResponse);
  if (!text.ok()) return text.error();
  auto list = std::make_shared<const ValueList>(data.as_list());
  std::lock_guard<std::mutex> lock(PublishMutex(kind));
  if (Status s = WriteCopy(copy, *text); !s.ok()) return s;
  cache.Set(std::move(list));
  return Ok();
}

}  // namespace

Status GetCaptainVersions() {
  const config::AppConfig app = config::AppConfigInstance.Get();
  auto reply = Pull("POST", "get_cap_version_neo", ValueMap{{"cv", app.APP_VERSION}, {"product_id", app.PRODUCT_ID}},
                    kTransport);
  if (!reply.ok()) {
    // The log gets the bare cause, while the caller gets the error with its prefix.
    log::Write("Error GetCaptainVersions: " + reply.error().Cause()->Text());
    return reply.error();
  }
  if (!IsNumber((*reply)["status"], 1)) return StatusNotOne(*reply);
  const Value& data = (*reply)["data"];
  if (data.kind() != Kind::List) return Error("failed to parse response data");
  return PublishList(kVersions, "version", data, CaptainVersionList);
}

Status GetUsers() {
  // The answer lists staff and may carry PINs, hence kRequestOnly in place of the default.
  auto reply = Pull("POST", "get_users", ValueMap{{"au", Value(1)}}, kTransport, kRequestOnly);
  if (!reply.ok()) {
    log::Write("Error: " + reply.error().Cause()->Text());
    return reply.error();
  }
  if (!IsNumber((*reply)["status"], 1)) return StatusNotOne(*reply);
  const Value& data = (*reply)["data"];
  if (data.kind() != Kind::List) return Error("failed to parse response data");
  return PublishList(kUsers, "users", data, UsersList);
}

Status Get_pos_devices() {
  // Emptied before the request, so readers find no devices while it is under way, and none after a
  // failure or a refusal.
  PosDevicesList.Set(nullptr);
  auto reply = Pull("GET", "get_pos_devices", nullptr, kTransport);
  if (!reply.ok()) return reply.error();
  // A refusal also returns Ok, so a caller that needs the devices must look at the cache and not
  // only at the status.
  if (!IsNumber((*reply)["status"], 1)) return Ok();
  const Value& data = (*reply)["data"];
  if (data.kind() != Kind::List) return Error("failed to parse response data");
  return PublishList(kPosDevices, "pos_devices", data, PosDevicesList);
}

Status Get_Resto_Profile() {
  auto reply =
      Pull("POST", "get_login_sync_data", ValueMap{{"sync_req", Value("resto_profile")}}, kTransport, kRequestOnly);
  if (!reply.ok()) return reply.error();
  if (!IsNumber((*reply)["status"], 1)) return StatusNotOne(*reply);
  const Value& data = (*reply)["data"];
  if (data.kind() != Kind::Map) return Error("failed to parse response data");
  auto text = CopyText(data, kMarshalResponse);
  if (!text.ok()) return text.error();

  std::lock_guard<std::mutex> lock(PublishMutex(kProfile));
  // The copy takes the whole `data`, before the nested profile is checked; a failed write stops
  // here with its error unprefixed.
  if (Status s = WriteCopy("resto_profile", *text, /*bare_write_error=*/true); !s.ok()) return s;
  // The new copy is already on disk at this point, so a failure here leaves the file newer than
  // the cache.
  if (data["resto_profile"].kind() != Kind::Map) return Error("failed to parse resto_profile data");
  RestoProfileData.Set(std::make_shared<const ValueMap>(data.as_map()));
  return Ok();
}

Status Get_Login_Sync_Data(std::string_view kinds) {
  auto reply = Pull("POST", "get_login_sync_data", ValueMap{{"sync_req", Value(kinds)}}, kTransport, kRequestOnly);
  if (!reply.ok()) {
    log::Write("SendHTTPRequest Get_Login_Sync_Data Error: " + reply.error().Cause()->Text());
    return reply.error();
  }
  if (!IsNumber((*reply)["status"], 1)) return StatusNotOne(*reply);
  const Value& data = (*reply)["data"];
  if (data.kind() != Kind::Map) return Error("failed to parse response data");
  // With no copy to write, the lock covers just the swap.
  std::lock_guard<std::mutex> lock(PublishMutex(kLoginSync));
  LoginSyncData.Set(std::make_shared<const ValueMap>(data.as_map()));
  return Ok();
}

Status GETOMSMenuNeo() {
  // Passed without the trailing blank of kTransport, so the message reads "failed HTTP Request:
  // CAUSE".
  auto reply = Pull("POST", "get_oms_menu_pos", ValueMap{}, "failed HTTP Request");
  if (!reply.ok()) return reply.error();
  if (!IsNumber((*reply)["status"], 1)) return StatusNotOne(*reply);

  // Read through the JSON text, so that whole numbers (doubles among loose
  // values) decode into the compact menu's integer fields.
  auto again = json::Marshal(json::FromValue((*reply)["data"]));
  if (!again.ok()) return Error("failed to marshal response to JSON: " + again.error().Text());
  auto doc = json::Parse(*again);
  if (!doc.ok()) return Error("error parsing JSON into InputData: " + doc.error().Text());
  utils::CompactMenu compact;
  if (Status s = record::DecodeJson(*doc, compact, "InputData"); !s.ok()) {
    return Error("error parsing JSON into InputData: " + s.error().Text());
  }

  // Sorting comes before encoding, so that the copy and the cache hold the categories in the same
  // order.
  std::vector<utils::OutputMenuCategory> menu = utils::TransformOMSMenuArray(compact);
  std::stable_sort(menu.begin(), menu.end(),
                   [](const auto& a, const auto& b) { return a.ItemCatID < b.ItemCatID; });

  auto text = json::Marshal(record::EncodeJson(menu), 2);  // an empty menu is written as null
  if (!text.ok()) return Error("failed to marshal transformedData to JSON: " + text.error().Text());
  // `menu` is moved from here and must not be read afterwards; the text above therefore has to be
  // made first.
  auto published = std::make_shared<const std::vector<utils::OutputMenuCategory>>(std::move(menu));
  std::lock_guard<std::mutex> lock(PublishMutex(kMenu));
  if (Status s = WriteCopy("menu", *text); !s.ok()) return s;
  MenuList.Set(std::move(published));
  return Ok();
}

Status GetTables() {
  auto reply = Pull("POST", "get_pos_tables_new", ValueMap{}, kTransport);
  if (!reply.ok()) return reply.error();
  if (!IsNumber((*reply)["status"], 1)) return StatusNotOne(*reply);
  const Value& data = (*reply)["data"];
  if (data.kind() != Kind::Map) return Error("failed to parse response data");
  const Value& sections = data["tab_sections"];
  if (sections.kind() != Kind::List) return Error("failed to parse tab_sections");
  const Value& tables = data["tables"];
  if (tables.kind() != Kind::List) return Error("failed to parse tables");

  // Only these two keys are kept; whatever else `data` holds reaches neither the copy nor the
  // cache.
  auto output = std::make_shared<const ValueMap>(ValueMap{{"tab_sections", sections}, {"tables", tables}});
  auto text = CopyText(Value(*output), "failed to marshal output to JSON");
  if (!text.ok()) return text.error();
  std::lock_guard<std::mutex> lock(PublishMutex(kTables));
  if (Status s = WriteCopy("new_tables", *text); !s.ok()) return s;
  NewTablesData.Set(std::move(output));
  return Ok();
}

Status Get_promo_disc() {
  // Unlike the POS devices, the cache is not emptied first, so the earlier promotions stay
  // readable during the request and after a refusal.
  auto reply = Pull("GET", "get_disc_promo_list", nullptr, kTransport);
  if (!reply.ok()) return reply.error();
  if (!IsNumber((*reply)["status"], 1)) return Ok();
  const Value& data = (*reply)["data"];
  if (data.kind() != Kind::List) return Error("failed to parse response data");
  return PublishList(kPromos, "promo_disc", data, PromoDiscList);
}

}  // namespace qd::api
