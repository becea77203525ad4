// App: the application object behind the pages.
//
// The host (the window or the loopback page host) creates it with its
// context (app_context.h: the login workflow, the link to the LAN server,
// the companion pushes, the store handle, the connectivity state, the OS
// services and clock, the session flags and the page events; main builds
// it), calls Startup with its
// window context when the view exists, carries every page call into
// Dispatch, and calls Shutdown once when the program ends.
//
// App holds its context, the registry of page methods, its call gate, its
// call pool and the timer that clears the records of settled prints the
// store could not clear (controllers/owed_prints.h; every
// SettledPrintRetry), and nothing else. The prints and uploads that follow the order
// writes run on the context's runner (after_commit.h), not on the call
// pool: a call answers once its write committed. The page methods are not members: they are
// free functions of their families (*_methods.h), bound once from their
// signatures in method_index.cpp (BindPageMethods), those that need the
// context taking it as their first parameter. A page call runs on one of
// the pool's CallWorkers workers, at the same time as other calls, the
// network watcher and the LAN server's tasks; at most CallWorkers +
// CallQueue calls are admitted at once, and a call beyond that is refused.
//
// Shutdown stops admitting page calls, tells the connected waiter apps of
// the logout, stops the LAN server and waits for its connection tasks,
// emits "appShutdown", then waits for the calls in flight and for the
// prints and uploads they left (all of it within ShutdownWait) and stops
// the LAN server again should one of those calls have started it. The page
// events stay attached until then, so that every print left is told while
// the page listens: those that have not started by the deadline are taken
// back and told; those still at their printer stay on record
// (controllers/owed_prints.h) for the next start to tell. Then it stops
// the timer, clears the records of the settled prints the store could not
// clear before (so that a stop with the disk writable again leaves no record
// of a print that completed), detaches the page events and closes the
// store: a call arriving later is answered
// with an error. Shutdown returns; the host then ends the
// process with status 0.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/app/app_context.h"
#include "backend/app/bridge.h"
#include "backend/app/events.h"
#include "backend/core/json.h"
#include "backend/core/value.h"

namespace boost::asio {
class thread_pool;
}

namespace qd::app {

// The reply of one call, a wire reply text; called on the call's worker, or
// at once on the caller's thread when the call is refused before it runs.
using ReplyFn = std::function<void(std::string reply)>;

class App {
 public:
  // std::invalid_argument, naming what is missing, when a member of
  // `context` is (app_context.h).
  explicit App(AppContext context);
  // Waits for the calls in flight (logging when they outlast ShutdownWait).
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- Hooks of the host -------------------------------------------------
  // Attaches the window context to the page events. Nothing else.
  void Startup(std::shared_ptr<WindowContext> ctx);
  // The shutdown steps, in order; see the header comment.
  void Shutdown(std::shared_ptr<WindowContext> ctx);
  // A second launch of the program: show, unminimise and raise the window.
  void OnSecondInstance();

  std::shared_ptr<WindowContext> ctx() const { return context_.events->Sink(); }
  AppContext& context() { return context_; }

  // Emits a page event through the window context, or drops it with the log
  // line "Desk context not initialized".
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
  // The calls admitted and not yet over: a call is over once its worker is
  // done with it, which may be a little after its reply was handed over.
  int CallsInFlight() const { return gate_.InFlight(); }

 private:
  void RunCall(const json::Json& id, const std::string& method, const json::Json& args, const ReplyFn& reply);

  AppContext context_;
  BridgeRegistry registry_;
  CallGate gate_;
  std::unique_ptr<boost::asio::thread_pool> workers_;
  class Sweeper;
  std::unique_ptr<Sweeper> sweeper_;  // last: it stops before the rest goes
};

// Addresses __openURL may open: http and https, and file addresses of files
// inside the Downloads folder (`downloads_dir`).
bool IsOpenableURL(std::string_view url, const std::string& downloads_dir);

// The file a file address ("file:///...", percent-encoded) names, with its
// links resolved, when it lies inside `downloads_dir`; nothing otherwise
// (another address, a path that leaves the folder by ".." or by a link).
std::optional<std::string> FileInDownloads(std::string_view url, const std::string& downloads_dir);

// An address as the log may show it: without its query and fragment, which
// may carry a one-time login token ("https://web.example/desk-login?token=..."
// is logged "https://web.example/desk-login").
std::string URLForLog(std::string_view url);

}  // namespace qd::app
