// App: the one application object behind the pages.
//
// The host (the window or the loopback page host) creates it before it
// shows the pages, calls Startup with its window context when the view
// exists, carries every page call into Dispatch, and calls Shutdown once when
// the program ends. App's page methods are its public members of the same
// names; each page call runs on a task of its own, at the same time as other
// calls, the network watcher and the LAN server's tasks. App keeps no state
// of its own beyond its context, its registry and its call gate; the session,
// connectivity and store are the process-wide values of their layers.
//
// `currentApp` (CurrentApp()) points at the App between Startup and
// Shutdown; the network watcher raises its events through it.
//
// Shutdown stops admitting page calls and waits, at most ShutdownWait in all,
// for the calls in flight and the LAN server's connection tasks before it
// closes the store: a call arriving later is answered with an error. Shutdown
// returns; the host then ends the process with status 0.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "backend/app/bridge.h"
#include "backend/app/events.h"
#include "backend/app/seams.h"
#include "backend/config/send_response.h"
#include "backend/core/json.h"
#include "backend/core/value.h"

namespace boost::asio {
class thread_pool;
}

namespace qd::app {

struct VersionInfo {
  std::string version;
  std::string build_time;
};

struct AppOptions {
  std::shared_ptr<LoginWorkflow> login = UnbuiltLoginWorkflow();
  std::shared_ptr<LanServer> lan = UnbuiltLanServer();
  std::chrono::milliseconds ShutdownWait{10000};
  // A login, an upload or a print may each hold a worker for seconds.
  int CallWorkers = 16;
  int CallQueue = 256;
};

// The reply of one call, a wire reply text; called on the call's worker, or
// at once on the caller's thread when the call is refused before it runs.
using ReplyFn = std::function<void(std::string reply)>;

class App {
 public:
  explicit App(AppOptions options = {});
  // Waits for the calls in flight (logging when they outlast ShutdownWait).
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- Hooks of the host -------------------------------------------------
  // Attaches the context and makes this the current App. Nothing else.
  void Startup(std::shared_ptr<WindowContext> ctx);
  // The shutdown steps, in order; see the header comment.
  void Shutdown(std::shared_ptr<WindowContext> ctx);
  // A second launch of the program: show, unminimise and raise the window.
  void OnSecondInstance();

  std::shared_ptr<WindowContext> ctx() const { return events_.Sink(); }

  // Emits a page event through the context, or drops it with the log line
  // "Desk context not initialized".
  void SendToFrontend(std::string_view event, const Value& payload);

  // ---- The bridge --------------------------------------------------------
  BridgeRegistry& registry() { return registry_; }
  // Parses one call of the wire form and queues it for a worker; `reply`
  // gets the wire reply. Never waits. Reserved names: "__log" [text] writes a
  // "DEBUG: " line, "__openURL" [url] opens an address IsOpenableURL admits,
  // "__webURL" [] answers the web back office's address (WEBURL), "__quit"
  // [] asks the host to shut down.
  void Dispatch(std::string_view call, ReplyFn reply);
  void Dispatch(json::Json id, std::string method, json::Json args, ReplyFn reply);

  // ---- Page methods ------------------------------------------------------
  config::SendResponse UpdateAppMode(int64_t mode);
  config::SendResponse GetAppMode();
  config::SendResponse QorvelLogin(const std::string& user_name, const std::string& password);
  VersionInfo GetAppVersionInfo();
  config::SendResponse CheckUpdateVersion();
  config::SendResponse RetrySocket();
  // Starts the LAN server on a task of its own unless it runs or there is no
  // network route. Not a page method.
  void startSocket();

 private:
  void BindMethods();
  void RunCall(const json::Json& id, const std::string& method, const json::Json& args, const ReplyFn& reply);

  AppOptions options_;
  EventBus events_;
  BridgeRegistry registry_;
  CallGate gate_;
  std::unique_ptr<boost::asio::thread_pool> workers_;
};

// The live App between Startup and Shutdown, or nullptr.
App* CurrentApp();

// Addresses __openURL may open: http and https, and file addresses of files
// inside the Downloads folder (`downloads_dir`).
bool IsOpenableURL(std::string_view url, const std::string& downloads_dir);

// An address as the log may show it: without its query and fragment, which
// may carry a one-time login token ("https://web.example/desk-login?token=..."
// is logged "https://web.example/desk-login").
std::string URLForLog(std::string_view url);

}  // namespace qd::app
