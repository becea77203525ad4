#include "backend/app/app_methods.h"

#include <fmt/format.h>

#include "backend/api/app_version.h"
#include "backend/app/page_answers.h"
#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/controllers/owed_prints.h"
#include "backend/core/log.h"
#include "backend/database/models/master_data.h"
#include "backend/database/models/user_info.h"
#include "backend/services/connectivity.h"

namespace qd::app {
namespace {

// The data of both app-mode methods.
ValueMap AppModeData(const AppContext& ctx) {
  return ValueMap{
      {"app_mode", Value(static_cast<long long>(ctx.net->ModeStatus.load()))},
      {"has_net", ctx.net->Hasnet.load()},
      {"show_internet_gone_alert", ctx.net->netLostAlerted.load()},
      {"show_internet_on_alert", ctx.net->netRestoredAlerted.load()},
  };
}

}  // namespace

config::SendResponse UpdateAppMode(AppContext& ctx, int64_t mode) {
  const bool has_net = ctx.net->Hasnet.load();
  const bool allowed = has_net ? (mode == services::kModeOnline || mode == services::kModeInternetBack)
                               : mode == services::kModeOffline;
  if (!allowed) {
    const char* state = has_net ? "Internet is Available" : "Internet is Not Available";
    Error err(fmt::format("invalid mode status. {}: {}", state, mode));
    log::Printf("ERROR: UpdateAppMode: {}", err.Text());
    return Failed(fmt::format("Invalid mode status. {}", state), err);
  }
  ctx.net->ModeStatus.store(mode);
  return Succeeded(AppModeData(ctx), "App mode Updated successfully");
}

config::SendResponse GetAppMode(AppContext& ctx) {
  ctx.net->CheckOnlineStatus();
  return Succeeded(AppModeData(ctx), "Get App mode successfully");
}

config::SendResponse QorvelLogin(AppContext& ctx, const std::string& user_name, const std::string& password) {
  ctx.session->loggedIn.store(false);
  LoginOutcome out = ctx.login->LoginProcess(*ctx.store, *ctx.net, user_name, password);
  if (out.status != 1) {
    log::Printf("LOGIN TIME ERROR: {} {}", out.err ? out.err->Text() : std::string(), out.message);
    config::SendResponse r = Refused(out.message);
    r.Err = out.err;
    return r;
  }
  ctx.session->loggedIn.store(true);
  std::string message = out.message;

  std::shared_ptr<database::Pool> db = ctx.store->Current();
  models::RestoProfile profile;
  Status read = db ? models::GetRestoProfileById(*db, config::RestoID.load(), profile) : Status(Error(kStoreNotOpen));
  if (read.ok()) {
    config::RestoName.store(profile.RestoName);
  } else {
    log::Printf("Error fetching resto profile: {}", read.error().Text());
    message = "Error fetching resto profile: " + read.error().Text();
  }

  models::UserInfo user;
  Status users = db ? models::GetUserInfos(*db, user) : Status(Error(kStoreNotOpen));
  if (!users.ok()) {
    log::Printf("ERROR: GetUserInfos in QorvelLogin time : {}", users.error().Text());
    user = models::UserInfo{};
  }
  config::UpdateSession([&](config::Session& s) {
    s.UserID = user.UserId;
    s.ShortName = user.ShortName;
    s.UPIQRCIMGPath = user.UPIQRC.value_or("");
  });

  // The prints an earlier run of the program left owed, told now that the
  // cashier is here and the page listens (a page that is not attached
  // leaves them for the next login); those the print server took are asked
  // after first, and told, if they did not print, as their jobs end.
  if (db && ctx.spooler && ctx.events->Sink()) {
    std::shared_ptr<EventBus> events = ctx.events;
    controllers::TellPrintsOwedBeforeThisStart(
        *db, *ctx.spooler, [events](const std::string& event, const Value& payload) { events->Emit(event, payload); });
  }

  ValueMap session = std::move(out.session);
  session["resto_name"] = config::RestoName.load();
  session["api_base_path"] = config::AppConfigInstance.Get().APIBaseURL;
  config::SendResponse r = Succeeded(std::move(session), std::move(message));
  r.Err = out.err;
  return r;
}

json::OrderedJson GetAppVersionInfo() {
  config::AppConfig c = config::AppConfigInstance.Get();
  json::OrderedJson j;
  j["version"] = c.APP_VERSION;
  j["build_time"] = c.APP_BUILDTIME;
  return j;
}

config::SendResponse CheckUpdateVersion() {
  if (Status s = api::CheckAppVersion(); !s.ok()) log::Printf("ERROR: CheckAppVersion failed: {}", s.error().Text());
  std::shared_ptr<const ValueMap> kept = api::appVersionResponse.Get();
  if (kept) return Succeeded(*kept, "App version response");
  return Refused("No valid app version response found");
}

void StartLanServer(AppContext& ctx) {
  if (ctx.companions->Running()) {
    log::Write("Socket Server Already Started...");
    return;
  }
  if (!ctx.env->HasNetworkRoute()) {
    log::Write("Error #041 starting WebSocket server: No Wifi Connected.");
    ctx.events->Emit(kEventServerUpdate, ValueMap{{"action", "E041"}});
    return;
  }
  // On this page call, which the shutdown waits for: the start (two store
  // writes, then the bind posted to the server's threads) is over before the
  // store closes. The server keeps the bus for its later events.
  std::shared_ptr<EventBus> events = ctx.events;
  try {
    ctx.companions->StartWebSocketServer(
        [events](const std::string& event, const Value& payload) { events->Emit(event, payload); });
  } catch (const std::exception& e) {
    log::Printf("ERROR: starting WebSocket server: {}", e.what());
  }
}

config::SendResponse RetrySocket(AppContext& ctx) {
  StartLanServer(ctx);
  return Succeeded({}, "Retry Connect Socket.");
}

}  // namespace qd::app
