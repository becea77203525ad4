// The counter's window: GTK 3 with the WebKitGTK 4.1 view of page_view.h
// (the embedded pages from the custom scheme "qorvel", only those, in an
// ephemeral storage context). Page calls arrive through the script message
// handler "qorvel" on the GTK main thread and go to App::Dispatch; replies
// and events come back through g_main_context_invoke and are evaluated in
// the page as QorvelBridge.settle(...) / QorvelBridge.emit(...). Nothing from
// another thread touches GTK directly.
//
// Startup runs when the view exists, before the first load; Shutdown on the
// window's delete event, on __quit and on SIGTERM, SIGINT and SIGHUP
// (through quit_signals.h), after which the process ends with status 0. A
// second launch (through the instance lock) raises the window.
#pragma once

#include "backend/app/app.h"
#include "backend/core/error.h"
#include "backend/shell/instance_lock.h"

namespace qd::shell {

// The page the window opens first.
inline constexpr const char* kWindowStartURL = "qorvel://app/index.html#login";

// Runs the window until the program ends. Returns only when the window could
// not be created (no display, for one).
Status RunWindow(app::App& app, InstanceLock& lock);

}  // namespace qd::shell
