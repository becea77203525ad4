// Page events: the catalogue of names, the window context that delivers
// them, and the bus through which every part of the backend raises them.
//
// An event is a name and at most one payload value; the pages receive the
// payload as their listener's first argument. Before the window's start hook
// has attached a context (and after shutdown detached it) the bus drops
// every event and logs "Desk context not initialized".
//
// Thread-safety: Emit may be called from any thread at any time; the context
// is swapped whole, so an emitter sees either no context or a complete one.
// A WindowContext's methods are called from any thread: each host moves the
// work onto its own loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "backend/controllers/after_commit.h"
#include "backend/core/synchronized.h"
#include "backend/core/value.h"

namespace qd::app {

// The catalogue.
inline constexpr std::string_view kEventServerUpdate = "serverUpdate";  // map of texts with `action`
inline constexpr std::string_view kEventAppShutdown = "appShutdown";    // "Application is shutting down"
inline constexpr std::string_view kEventNetLost = "netLost";            // null
inline constexpr std::string_view kEventNetRestored = "netRestored";    // null
inline constexpr std::string_view kEventNetStatus = "netStatus";        // {"app_mode": 2}
// A KOT or bill that did not print, raised by the runners of what follows
// the order writes (controllers/after_commit.h): {"kind": "kot" or "bill",
// "id", "number", "table", "profile", "printer", "error"}.
inline constexpr std::string_view kEventPrintFailed = controllers::kPrintFailedEvent;
// An upload that followed a bill's or a payment's answer has ended, sent or
// not (the same runners): {"inv_id"}. The sync badge counts again.
inline constexpr std::string_view kEventUploadEnded = controllers::kUploadEndedEvent;
// A print asked for by hand (PrintKot, PrintOnlineKot, PrintInvoice) has
// ended, on its printer or told as a print failure just before: the
// subject of kEventPrintFailed without "error".
inline constexpr std::string_view kEventReprintEnded = "reprintEnded";

inline constexpr std::string_view kAppShutdownMessage = "Application is shutting down";

// How the parts that App hands its page events to (the LAN server, the
// network watcher) raise them: (event name, payload).
using SendEventFn = std::function<void(const std::string& event, const Value& payload)>;

// What a host (the window, or the loopback page host) offers the backend.
class WindowContext {
 public:
  virtual ~WindowContext() = default;
  // Delivers {"event": name, "payload": payload} to the pages.
  virtual void Emit(const std::string& event, const std::string& payload_json) = 0;
  // The window operations of the second-launch handler.
  virtual void ShowWindow() = 0;
  virtual void UnminimiseWindow() = 0;  // only when it is minimised
  virtual void SetAlwaysOnTop(bool on) = 0;
  // Opens an address already checked by IsOpenableURL in the system browser.
  virtual void OpenURL(const std::string& url) = 0;
  // Asks the host to run the shutdown hook on its own loop.
  virtual void Quit() = 0;
};

class EventBus {
 public:
  void Attach(std::shared_ptr<WindowContext> sink) { sink_.Set(std::move(sink)); }
  void Detach() { sink_.Set(nullptr); }
  std::shared_ptr<WindowContext> Sink() const { return sink_.Get(); }

  // Delivers the event through the attached context, or drops it with the
  // log line. Never fails towards its caller.
  void Emit(std::string_view event, const Value& payload) const;

 private:
  Synchronized<std::shared_ptr<WindowContext>> sink_;
};

// Emits through one given context (the shutdown hook's), the same way.
void EmitThrough(WindowContext* ctx, std::string_view event, const Value& payload);

}  // namespace qd::app
