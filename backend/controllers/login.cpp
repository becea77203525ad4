#include "backend/controllers/login.h"

#include <algorithm>
#include <future>
#include <system_error>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "backend/api/image_download.h"
#include "backend/api/value_text.h"
#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/controllers/master_download.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/core/time.h"
#include "backend/database/db.h"
#include "backend/database/models/invoice_reports.h"
#include "backend/database/models/login_serial.h"
#include "backend/database/models/offline_login.h"
#include "backend/database/models/user_info.h"
#include "backend/helpers/credentials.h"
#include "backend/helpers/data_dirs.h"
#include "backend/helpers/lisn_state.h"
#include "backend/helpers/saved_login.h"
#include "backend/services/connectivity.h"
#include "backend/services/http_request.h"
#include "backend/utils/conversions.h"
#include "backend/utils/device_id.h"

namespace qd::controllers {

namespace {

// The messages of the failures that are no refusal of the credentials
// (the store's own: models/offline_login.h).
constexpr const char* kStoreNotWritten = "the store could not be written";
constexpr const char* kNotALoginAnswer = "the back office answered something that is not a login answer";
constexpr const char* kNoAnswerInTime = "the back office did not answer in time";
constexpr const char* kOfflineAfterNoAnswer =
    "The back office did not answer in time: logged in offline with this counter's saved login.";

LoginOutcome Failure(Error err, std::string message = "") {
  LoginOutcome out;
  out.Err = std::move(err);
  out.Message = std::move(message);
  return out;
}

// A failed set-up step: `context` begins the error, `what` the message, so
// that the cashier (or support) learns what failed on this computer where
// the credentials text of the page would mislead.
LoginOutcome StepFailure(std::string_view context, std::string_view what, const Error& cause) {
  return Failure(Error::Wrap(context, cause), models::LoginFailureMessage(what, cause));
}

// The deepest cause of a wrapped error: what the transport itself reported.
const Error& RootCause(const Error& e) {
  const Error* at = &e;
  while (at->Cause() != nullptr) at = at->Cause();
  return *at;
}

// The message of a failed master-data download. A failed pull keeps the
// empty message of the back office's failures.
std::string ImportFailureMessage(const Error& e) {
  if (!e.Is<MasterImportFailed>()) return "";
  if (e.Is<PendingCountUnreadable>()) return models::LoginFailureMessage(models::kStoreNeedsSupport, RootCause(e));
  return models::LoginFailureMessage("the master data could not be stored", e);
}

LoginOutcome OfflineLogin(database::StoreHandle& store, std::string_view user_name, std::string_view password,
                          const LoginOptions& options) {
  models::OfflineLoginResult r = models::CheckLocalCredentials(store, user_name, password, options.HashCost);
  LoginOutcome out;
  out.Status = r.Code;
  if (r.Code == 1) out.Data = std::move(r.Session);
  out.Message = std::move(r.Message);
  out.Err = std::move(r.Err);
  return out;
}

// The back office took the login and did not answer within its time: one
// that is busy or stalled cannot be reached either, so the cashier logs in
// offline as for an unreachable one instead of being kept out. The counter
// then works offline with the internet up (the mode the header shows as
// offline, from which the cashier switches back to online), and the answer
// says why. Refused offline too (no login kept on this counter for these
// credentials), the answer says that the back office did not answer.
LoginOutcome OfflineAfterNoAnswer(database::StoreHandle& store, services::Connectivity& net, std::string_view user_name,
                                  std::string_view password, const LoginOptions& options, const Error& cause) {
  log::Printf("WARN: login api did not answer in time ({}); falling back to the offline login", cause.Text());
  LoginOutcome out = OfflineLogin(store, user_name, password, options);
  if (out.Status == 1) {
    net.ModeStatus.store(services::kModeInternetBack);
    out.Message = kOfflineAfterNoAnswer;
    return out;
  }
  out.Message = fmt::format("{}, and the offline login failed: {}", kNoAnswerInTime, out.Message);
  if (!out.Err) out.Err = Error::Wrap("request timed out", cause);
  return out;
}

const Value* Member(const ValueMap& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

// The required members of the reply's `data`, read into the session in
// their fixed order; false at the first one missing or of another type.
bool ReadRequired(const ValueMap& data, config::Session& s) {
  auto text = [&](std::string_view key, std::string& out) {
    const Value* v = Member(data, key);
    if (!v || !v->is_string()) return false;
    out = v->as_string();
    return true;
  };
  auto number = [&](std::string_view key, int64_t& out) {
    const Value* v = Member(data, key);
    if (!v || v->kind() != Kind::Double) return false;
    out = utils::ToInt(*v);
    return true;
  };
  return text("oms_date", s.OmsDate) && number("user_id", s.UserID) && text("user_name", s.UserName) &&
         number("resto_id", s.RestoID) && number("is_day_close", s.IsDayClose);
}

// The loose value of an optional member; nil when absent.
Value Loose(const ValueMap& data, std::string_view key) {
  const Value* v = Member(data, key);
  return v ? *v : Value();
}

// What is left of the login's time once the master-data pulls, which come
// last, have theirs (they run at once, each within the HTTP limit); never
// below zero.
std::chrono::milliseconds TimeLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()) -
                    services::kHTTPRequestTimeout;
  return std::max(left, std::chrono::milliseconds(0));
}

// The image named by `url_key`: downloaded within `limit` when the reply
// names one, else (or when the download fails or no time is left) the path
// the previous session had.
std::string ImagePath(const ValueMap& data, std::string_view url_key, const std::optional<std::string>& previous,
                      int64_t resto_id, bool qr, std::chrono::milliseconds limit) {
  const Value* url = Member(data, url_key);
  if (url && url->is_string() && !url->as_string().empty()) {
    Result<api::DownloadedImage> got = Error("no time was left for it within the login");
    if (limit.count() > 0) {
      got = qr ? api::DownloadUPIQRCImage(url->as_string(), resto_id, limit)
               : api::DownloadRestoLogoImage(url->as_string(), resto_id, limit);
    }
    if (got.ok()) return got->FullPath;
    log::Printf("{}{}",
                qr ? "ERROR: downloading UPI QR code image, keeping previously known path: "
                   : "ERROR: downloading resto logo image, keeping previously known path: ",
                got.error().Text());
  }
  return previous.value_or("");
}

// The QR code's and the logo's paths (ImagePath), both downloaded at once
// within one limit: a back office that never answers costs the login that
// limit once.
std::pair<std::string, std::string> ImagePaths(const ValueMap& data, const models::SessionImagePaths& previous,
                                               int64_t resto_id, std::chrono::milliseconds limit) {
  auto qr = [&] { return ImagePath(data, "upi_qrc_url", previous.UPIQRC, resto_id, true, limit); };
  std::future<std::string> qr_path;
  try {
    qr_path = std::async(std::launch::async, qr);
  } catch (const std::system_error& e) {
    log::Printf("WARN: the QR code image is downloaded after the logo: {}", e.what());
  }
  std::string logo = ImagePath(data, "resto_logo_url", previous.RestoLogo, resto_id, false, limit);
  // The download ends within `limit`, so this wait does too.
  return {qr_path.valid() ? qr_path.get() : qr(), std::move(logo)};
}

LoginResult MakeLoginResult(const config::Session& s, const PendingCounts& pending) {
  return LoginResult{
      {"resto_id", Value(s.RestoID)},
      {"resto_type", Value(s.RestoType)},
      {"oms_date", Value(s.OmsDate)},
      {"user_name", Value(s.UserName)},
      {"is_day_close", Value(s.IsDayClose)},
      {"login_time", Value::TimePoint(LocalNowRFC3339())},
      {"pos_id", Value(s.POSID)},
      {"api_token", Value(s.APIToken)},
      {"pending_invoices", Value(pending.PendingInvoices)},
      {"pending_tables", Value(pending.PendingTables)},
      {"resto_progress", Value(1)},
  };
}

// Everything after the back office accepted the login.
LoginOutcome SetUpSession(database::StoreHandle& store, std::string_view user_name, std::string_view password,
                          const ValueMap& data, config::Session s, const LoginOptions& options,
                          std::chrono::steady_clock::time_point deadline) {
  if (auto dirs = helpers::CreateDataDirectoryByResto(std::to_string(s.RestoID)); !dirs.ok()) {
    return StepFailure("failed to create data directory", "the data folder could not be made", dirs.error());
  }
  if (Status st = helpers::StoreCredentials(user_name, password, s.RestoID, options.HashCost); !st.ok()) {
    return StepFailure("failed to store credentials", "the offline login could not be saved", st.error());
  }
  if (Status st = helpers::SaveResponseBody(data); !st.ok()) {
    return StepFailure("failed to save response body", "the login could not be saved", st.error());
  }
  if (Status st = store.Open(config::DBconfigInstance.Get().DbPath); !st.ok()) {
    return StepFailure("failed to initialize database", models::kStoreNotOpened, st.error());
  }
  std::shared_ptr<database::Pool> db = store.Current();
  if (!db) return Failure(Error("failed to initialize database: no store is open"));
  // A store whose orders cannot be counted is damaged: the login leaves it
  // as it is, its session row included, for support to look at (the import
  // counts again in its own transaction).
  models::PendingInvoiceData left;
  if (Status st = models::CountLocalPendingData(*db, left); !st.ok()) {
    log::Printf("ERROR: the orders left in the store cannot be counted: {}", st.error().Text());
    return Failure(st.error(), models::LoginFailureMessage(models::kStoreNeedsSupport, st.error()));
  }

  // Read before the new session row replaces the latest one.
  const models::SessionImagePaths previous = models::GetLatestSessionImagePaths(*db).value_or({});
  if (Status st = models::InsertUserInfoData(*db, data); !st.ok()) {
    return StepFailure("failed to insert User Info data", kStoreNotWritten, st.error());
  }

  s.POSID = utils::ToInt(Loose(data, "pos_id"));
  s.APIToken = utils::ToString(Loose(data, "token"));
  s.RestoType = utils::ToInt(Loose(data, "resto_type"));
  const Value* short_name = Member(data, "short_name");
  s.ShortName = short_name && !short_name->is_nil() ? utils::ToString(*short_name) : "--";

  std::tie(s.UPIQRCIMGPath, s.RestoLogoIMGPath) =
      ImagePaths(data, previous, s.RestoID, std::min(options.ImageTimeout, TimeLeft(deadline)));
  if (Status st = models::UpdateUserUPIQR(*db, s.UPIQRCIMGPath); !st.ok()) {
    return StepFailure("failed to update User Info UPI QR", kStoreNotWritten, st.error());
  }
  if (Status st = models::UpdateUserRestoLogo(*db, s.RestoLogoIMGPath); !st.ok()) {
    return StepFailure("failed to update User Info Resto Logo", kStoreNotWritten, st.error());
  }
  s.TATMinutes = utils::ToInt(Loose(data, "tat"));  // absent: 0, the turnaround flag off

  config::PublishSession(s);

  log::Printf("LatestLisn before login: {}", FormatFloatG(config::LatestLisn.load()));
  auto saved_lisn = helpers::LisnTokenFromFile(helpers::kResponseBodyFile);
  const double lisn = models::SeedLoginSerial(saved_lisn.ok() ? std::optional<double>(*saved_lisn) : std::nullopt, *db);
  log::Printf("LatestLisn after login: {}", FormatFloatG(lisn));

  auto pending = DownloadMasterData(*db);
  if (!pending.ok()) return Failure(pending.error(), ImportFailureMessage(pending.error()));

  LoginOutcome out;
  out.Status = 1;
  out.Data = MakeLoginResult(*config::CurrentSession(), *pending);
  out.Message = "Login successful";
  return out;
}

}  // namespace

LoginOutcome LoginProcess(database::StoreHandle& store, services::Connectivity& net, std::string_view user_name,
                          std::string_view password, const LoginOptions& options) {
  const auto deadline = std::chrono::steady_clock::now() + options.Limit;
  ForgetCachesOwner();

  if (!net.Hasnet.load() && !services::IsInternetAvailable(net.Settings())) {
    log::Write("No Internet Connection after offline login start");
    return OfflineLogin(store, user_name, password, options);
  }

  const config::AppConfig app = config::AppConfigInstance.Get();
  const ValueMap request{
      {"IMEI", Value(utils::GetDeviceId(options.Device))},
      {"cv", Value(app.APP_VERSION)},
      {"password", Value(password)},
      {"product_id", Value(app.PRODUCT_ID)},
      {"tsf", Value("1")},
      {"user_name", Value(user_name)},
  };
  const std::chrono::milliseconds within = std::min(options.RequestTimeout, TimeLeft(deadline));
  if (within.count() <= 0) {
    return OfflineAfterNoAnswer(store, net, user_name, password, options, Error("no time was left for it"));
  }
  ValueMap reply;
  // No body is logged: the request holds the password, the answer the token.
  auto sent = services::SendHTTPRequest("POST", app.APIBaseURL + "pos_login", request, false, reply, {}, within);
  if (!sent.ok()) {
    const Error& err = sent.error();
    if (err.Is<services::RequestNotBuilt>()) {
      log::Write("login api NewRequest error after call CheckLocalCredentials");
      return OfflineLogin(store, user_name, password, options);
    }
    const services::HTTPError* http = err.Find<services::HTTPError>();
    // An answer of 200 that could not be read whole or decoded (cut short,
    // too long, not JSON).
    if (http == nullptr) return Failure(err, kNotALoginAnswer);
    if (http->StatusCode == 0) {
      if (http->TimedOut) return OfflineAfterNoAnswer(store, net, user_name, password, options, RootCause(err));
      log::Write("login api time error after call CheckLocalCredentials");
      return OfflineLogin(store, user_name, password, options);
    }
    if (http->StatusCode >= 400 && http->StatusCode < 500) {
      log::Printf("WARN: login api answered HTTP status {}; falling back to the offline login", http->StatusCode);
    }
    log::Write("login api resposne status error after call CheckLocalCredentials");
    return OfflineLogin(store, user_name, password, options);
  }

  const Value* status = Member(reply, "status");
  if (!status || !api::IsNumber(*status, 1)) {
    const Value* message = Member(reply, "message");
    Error refused(fmt::format("login failed with status: {}, message: {}", api::ValueText(Loose(reply, "status")),
                              api::ValueText(Loose(reply, "message"))));
    // Only a numeric status is the back office refusing; its message (or,
    // without one, the credentials text of the page) says why.
    if (!status || status->kind() != Kind::Double) return Failure(std::move(refused), kNotALoginAnswer);
    return Failure(std::move(refused), message && message->is_string() ? message->as_string() : "");
  }

  const Value* data = Member(reply, "data");
  if (!data) return Failure(Error("invalid response format: " + api::ValueText(Value(reply))), kNotALoginAnswer);
  config::Session session;
  if (data->kind() != Kind::Map || !ReadRequired(data->as_map(), session))
    return Failure(Error("invalid response format: false"), kNotALoginAnswer);
  return SetUpSession(store, user_name, password, data->as_map(), std::move(session), options, deadline);
}

}  // namespace qd::controllers
