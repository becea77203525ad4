#include "backend/app/app.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <fmt/format.h>

#include "backend/api/app_version.h"
#include "backend/app/dashboard_methods.h"
#include "backend/app/invoice_print_methods.h"
#include "backend/app/network_watcher.h"
#include "backend/app/order_methods.h"
#include "backend/app/table_methods.h"
#include "backend/app/session_methods.h"
#include "backend/app/sync_centre_methods.h"
#include "backend/app/printer_methods.h"
#include "backend/app/captain_methods.h"
#include "backend/app/kitchen_methods.h"
#include "backend/app/customer_order_methods.h"
#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/database/db.h"
#include "backend/database/models/master_data.h"
#include "backend/database/models/user_info.h"
#include "backend/print_pdf/receipt_pdf.h"
#include "backend/services/connectivity.h"

namespace qd::app {
namespace {

std::atomic<App*> currentApp{nullptr};

config::SendResponse Failure(std::string message, std::optional<Error> err) {
  config::SendResponse r;
  r.Success = false;
  r.Message = std::move(message);
  r.Err = std::move(err);
  return r;
}

config::SendResponse Success(ValueMap data, std::string message) {
  config::SendResponse r;
  r.Success = true;
  r.Data = std::move(data);
  r.Message = std::move(message);
  return r;
}

// The data of both app-mode methods.
ValueMap AppModeData() {
  return ValueMap{
      {"app_mode", Value(static_cast<long long>(services::ModeStatus.load()))},
      {"has_net", services::Hasnet.load()},
      {"show_internet_gone_alert", services::netLostAlerted.load()},
      {"show_internet_on_alert", netRestoredAlerted.load()},
  };
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

App* CurrentApp() { return currentApp.load(); }

bool IsOpenableURL(std::string_view url, const std::string& downloads_dir) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  std::string lower(url.substr(0, 8));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view scheme : {"http://", "https://"}) {
    if (StartsWith(lower, scheme)) return url.size() > scheme.size() && url[scheme.size()] != '/';
  }
  if (!StartsWith(lower, "file:///") || downloads_dir.empty()) return false;
  std::string path = PercentDecode(url.substr(7));
  if (path.find('\0') != std::string::npos) return false;
  std::error_code ec;
  std::filesystem::path file = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  std::filesystem::path dir = std::filesystem::weakly_canonical(downloads_dir, ec);
  if (ec) return false;
  auto rel = file.lexically_relative(dir);
  return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

std::string URLForLog(std::string_view url) { return std::string(url.substr(0, url.find_first_of("?#"))); }

App::App(AppOptions options)
    : options_(std::move(options)),
      registry_(BridgeRegistry::WithMethodIndex()),
      gate_(std::max(1, options_.CallWorkers) + std::max(0, options_.CallQueue)),
      workers_(std::make_unique<boost::asio::thread_pool>(static_cast<size_t>(std::max(1, options_.CallWorkers)))) {
  if (!options_.login) options_.login = UnbuiltLoginWorkflow();
  if (!options_.lan) options_.lan = UnbuiltLanServer();
  BindMethods();
}

App::~App() {
  // The process's App lives until the process ends; one that goes earlier
  // (in tests) lets its calls finish first: they use it.
  if (!gate_.CloseAndWait(std::chrono::steady_clock::now() + options_.ShutdownWait)) {
    log::Printf("WARN: {} page call(s) still running as App ends; waiting for them", gate_.InFlight());
    gate_.CloseAndWaitAll();
  }
  workers_->join();
  App* self = this;
  currentApp.compare_exchange_strong(self, nullptr);
}

void App::Startup(std::shared_ptr<WindowContext> ctx) {
  events_.Attach(std::move(ctx));
  currentApp.store(this);
}

void App::Shutdown(std::shared_ptr<WindowContext> ctx) {
  const auto deadline = std::chrono::steady_clock::now() + options_.ShutdownWait;
  log::Write("Application is shutting down, database connection closed.");
  // No new page call from here on; those in flight finish before the store
  // closes.
  gate_.Close();
  options_.lan->NotifyCaptainsOfLogoutUpdate();
  options_.lan->StopWebSocketServer(deadline);
  App* self = this;
  currentApp.compare_exchange_strong(self, nullptr);
  EmitThrough(ctx.get(), kEventAppShutdown, std::string(kAppShutdownMessage));
  log::Printf("Event 'appShutdown' emitted with message: {}", kAppShutdownMessage);
  events_.Detach();
  if (!gate_.CloseAndWait(deadline)) {
    log::Printf("WARN: {} page call(s) still running at shutdown; closing the store anyway", gate_.InFlight());
  }
  if (database::DB()) database::CloseDB();
  // The console is cleared only when it is a terminal.
  if (::isatty(STDOUT_FILENO)) console::Print("\033[H\033[2J");
}

void App::OnSecondInstance() {
  log::Write("User tried to open a second instance. Bringing existing window to front.");
  std::shared_ptr<WindowContext> ctx = events_.Sink();
  if (!ctx) return;
  ctx->ShowWindow();
  ctx->UnminimiseWindow();
  ctx->SetAlwaysOnTop(true);
  ctx->SetAlwaysOnTop(false);
}

void App::SendToFrontend(std::string_view event, const Value& payload) { events_.Emit(event, payload); }

// ---- Dispatch --------------------------------------------------------------

void App::Dispatch(std::string_view call, ReplyFn reply) {
  auto parsed = json::Parse(call);
  if (!parsed.ok() || !parsed->is_object()) {
    reply(ReplyError(nullptr, "invalid call: " + (parsed.ok() ? std::string("not an object") : parsed.error().Text())));
    return;
  }
  const json::Json& c = *parsed;
  json::Json id = c.contains("id") ? c["id"] : json::Json(nullptr);
  if (!c.contains("method") || !c["method"].is_string()) {
    reply(ReplyError(id, "invalid call: no method name"));
    return;
  }
  json::Json args = c.contains("args") ? c["args"] : json::Json::array();
  Dispatch(std::move(id), c["method"].get<std::string>(), std::move(args), std::move(reply));
}

void App::Dispatch(json::Json id, std::string method, json::Json args, ReplyFn reply) {
  switch (gate_.Enter()) {
    case CallGate::Admission::Admitted:
      break;
    case CallGate::Admission::Closed:
      reply(ReplyError(id, "the program is shutting down"));
      return;
    case CallGate::Admission::Full:
      log::Printf("WARN: page call {} refused: {} calls are already waiting or running", method, gate_.InFlight());
      reply(ReplyError(id, "too many page calls at once: try again in a moment"));
      return;
  }
  boost::asio::post(*workers_, [this, id = std::move(id), method = std::move(method), args = std::move(args),
                                reply = std::move(reply)] {
    try {
      RunCall(id, method, args, reply);
    } catch (...) {
      // Only a reply that could not be sent gets here; the worker goes on.
      log::Printf("ERROR: page call {}: its reply failed", method);
    }
    gate_.Leave();
  });
}

void App::RunCall(const json::Json& id, const std::string& method, const json::Json& args, const ReplyFn& reply) {
  try {
    if (method == "__log" || method == "__openURL" || method == "__quit" || method == "__webURL") {
      const bool text_arg = method == "__log" || method == "__openURL";
      MethodEntry op{method, text_arg ? std::vector<Param>{{ParamKind::Text}} : std::vector<Param>{}, {}};
      Result<Args> a = registry_.DecodeArgs(op, args);
      if (!a.ok()) return reply(ReplyError(id, a.error().Text()));
      std::shared_ptr<WindowContext> ctx = events_.Sink();
      if (method == "__log") {
        log::Printf("DEBUG: {}", std::any_cast<const std::string&>((*a)[0]));
      } else if (method == "__openURL") {
        const auto& url = std::any_cast<const std::string&>((*a)[0]);
        if (!IsOpenableURL(url, print_pdf::ReceiptDownloadsDir())) {
          log::Printf("WARN: refused to open {}", URLForLog(url));
          return reply(ReplyError(id, "refused to open this address"));
        }
        if (!ctx) return reply(ReplyError(id, "the window is not ready"));
        ctx->OpenURL(url);
      } else if (method == "__webURL") {
        // The web back office's address, for the pages' links to it.
        return reply(ReplyOk(id, config::AppConfigInstance.Get().WEBURL));
      } else {
        if (!ctx) return reply(ReplyError(id, "the window is not ready"));
        reply(ReplyOk(id, nullptr));
        ctx->Quit();
        return;
      }
      return reply(ReplyOk(id, nullptr));
    }

    const MethodEntry* entry = registry_.Find(method);
    if (entry == nullptr) return reply(ReplyError(id, fmt::format("unknown method \"{}\"", method)));
    if (!entry->invoke) return reply(ReplyError(id, method + ": not available in this build"));
    Result<Args> a = registry_.DecodeArgs(*entry, args);
    if (!a.ok()) return reply(ReplyError(id, a.error().Text()));
    Result<json::OrderedJson> result = entry->invoke(*a);
    if (!result.ok()) return reply(ReplyError(id, result.error().Text()));
    reply(ReplyOk(id, *result));
  } catch (const std::exception& e) {
    log::Printf("ERROR: page call {} failed: {}", method, e.what());
    reply(ReplyError(id, method + ": " + e.what()));
  } catch (...) {
    log::Printf("ERROR: page call {} failed", method);
    reply(ReplyError(id, method + ": failed"));
  }
}

void App::BindMethods() {
  auto bind = [this](std::string_view name, Invoker fn) {
    Status s = registry_.Bind(name, std::move(fn));
    if (!s.ok()) log::Printf("ERROR: {}", s.error().Text());
  };
  auto text = [](const Args& a, size_t i) -> const std::string& { return std::any_cast<const std::string&>(a[i]); };
  bind("UpdateAppMode", [this](const Args& a) -> Result<json::OrderedJson> {
    return UpdateAppMode(std::any_cast<int64_t>(a[0])).ToJson();
  });
  bind("GetAppMode", [this](const Args&) -> Result<json::OrderedJson> { return GetAppMode().ToJson(); });
  bind("QorvelLogin", [this, text](const Args& a) -> Result<json::OrderedJson> {
    return QorvelLogin(text(a, 0), text(a, 1)).ToJson();
  });
  bind("GetAppVersionInfo", [this](const Args&) -> Result<json::OrderedJson> {
    VersionInfo v = GetAppVersionInfo();
    json::OrderedJson j;
    j["version"] = v.version;
    j["build_time"] = v.build_time;
    return j;
  });
  bind("CheckUpdateVersion", [this](const Args&) -> Result<json::OrderedJson> { return CheckUpdateVersion().ToJson(); });
  bind("RetrySocket", [this](const Args&) -> Result<json::OrderedJson> { return RetrySocket().ToJson(); });
  BindDashboardMethods(registry_);
  BindTableMethods(registry_);
  BindInvoicePrintMethods(registry_);
  BindLogoutMethods(registry_, options_.lan);
  BindSyncQueueMethods(registry_, options_.lan);
  BindDayEndMethods(registry_);
  BindOrderMethods(registry_);
  BindSyncCentreMethods(registry_);
  BindPrinterMethods(registry_);
  BindCaptainMethods(registry_, *this, options_.lan);
  BindKitchenMethods(registry_);
  BindCustomerOrderMethods(registry_, options_.lan);
}

// ---- App mode --------------------------------------------------------------

config::SendResponse App::UpdateAppMode(int64_t mode) {
  const bool has_net = services::Hasnet.load();
  const bool allowed = has_net ? (mode == services::kModeOnline || mode == services::kModeInternetBack)
                               : mode == services::kModeOffline;
  if (!allowed) {
    const char* state = has_net ? "Internet is Available" : "Internet is Not Available";
    Error err(fmt::format("invalid mode status. {}: {}", state, mode));
    log::Printf("ERROR: UpdateAppMode: {}", err.Text());
    return Failure(fmt::format("Invalid mode status. {}", state), err);
  }
  services::ModeStatus.store(mode);
  return Success(AppModeData(), "App mode Updated successfully");
}

config::SendResponse App::GetAppMode() {
  services::CheckOnlineStatus();
  return Success(AppModeData(), "Get App mode successfully");
}

// ---- Login and version -----------------------------------------------------

config::SendResponse App::QorvelLogin(const std::string& user_name, const std::string& password) {
  loggedIn.store(false);
  LoginOutcome out = options_.login->LoginProcess(user_name, password);
  if (out.status != 1) {
    log::Printf("LOGIN TIME ERROR: {} {}", out.err ? out.err->Text() : std::string(), out.message);
    config::SendResponse r = Failure(out.message, out.err);
    return r;
  }
  loggedIn.store(true);
  std::string message = out.message;

  std::shared_ptr<database::Pool> db = database::DB();
  models::RestoProfile profile;
  Status read = db ? models::GetRestoProfileById(*db, config::RestoID.load(), profile)
                   : Status(Error("the store is not open"));
  if (read.ok()) {
    config::RestoName.store(profile.RestoName);
  } else {
    log::Printf("Error fetching resto profile: {}", read.error().Text());
    message = "Error fetching resto profile: " + read.error().Text();
  }

  models::UserInfo user;
  Status users = db ? models::GetUserInfos(*db, user) : Status(Error("the store is not open"));
  if (!users.ok()) {
    log::Printf("ERROR: GetUserInfos in QorvelLogin time : {}", users.error().Text());
    user = models::UserInfo{};
  }
  config::UpdateSession([&](config::Session& s) {
    s.UserID = user.UserId;
    s.ShortName = user.ShortName;
    s.UPIQRCIMGPath = user.UPIQRC.value_or("");
  });

  ValueMap session = std::move(out.session);
  session["resto_name"] = config::RestoName.load();
  session["api_base_path"] = config::AppConfigInstance.Get().APIBaseURL;
  config::SendResponse r = Success(std::move(session), std::move(message));
  r.Err = out.err;
  return r;
}

VersionInfo App::GetAppVersionInfo() {
  config::AppConfig c = config::AppConfigInstance.Get();
  return VersionInfo{c.APP_VERSION, c.APP_BUILDTIME};
}

config::SendResponse App::CheckUpdateVersion() {
  if (Status s = api::CheckAppVersion(); !s.ok()) log::Printf("ERROR: CheckAppVersion failed: {}", s.error().Text());
  std::shared_ptr<const ValueMap> kept = api::appVersionResponse.Get();
  if (kept) return Success(*kept, "App version response");
  return Failure("No valid app version response found", std::nullopt);
}

// ---- LAN server start ------------------------------------------------------

void App::startSocket() {
  std::shared_ptr<LanServer> lan = options_.lan;
  if (lan->Running()) {
    log::Write("Socket Server Already Started...");
    return;
  }
  if (isNetworkConnected()) {
    lan->MarkRunning();
    // The server lives as long as the process, like this App.
    try {
      std::thread([this, lan] {
        try {
          lan->StartWebSocketServer([this](const std::string& event, const Value& payload) { SendToFrontend(event, payload); });
        } catch (const std::exception& e) {
          log::Printf("ERROR: starting WebSocket server: {}", e.what());
        }
      }).detach();
    } catch (const std::system_error& e) {
      log::Printf("ERROR: starting WebSocket server: {}", e.what());
    }
    return;
  }
  log::Write("Error #041 starting WebSocket server: No Wifi Connected.");
  SendToFrontend(kEventServerUpdate, ValueMap{{"action", "E041"}});
}

config::SendResponse App::RetrySocket() {
  startSocket();
  return Success({}, "Retry Connect Socket.");
}

}  // namespace qd::app
