// The methods of the login view and the header: the app mode (online,
// offline, internet back), the login with the session answer the view
// receives, the program's version and the back office's newer one, and the
// start of the LAN server for the companion apps.
//
// The login runs the context's login workflow (seams.h) and sets the
// session's loggedIn flag only on success; the network watcher stays idle
// until then. Thread-safety: safe from any number of page-call tasks.
#pragma once

#include <cstdint>
#include <string>

#include "backend/app/app_context.h"
#include "backend/config/send_response.h"
#include "backend/core/json.h"

namespace qd::app {

config::SendResponse UpdateAppMode(AppContext& ctx, int64_t mode);
config::SendResponse GetAppMode(AppContext& ctx);
config::SendResponse QorvelLogin(AppContext& ctx, const std::string& user_name, const std::string& password);
// {"version", "build_time"} of the running program.
json::OrderedJson GetAppVersionInfo();
config::SendResponse CheckUpdateVersion();
config::SendResponse RetrySocket(AppContext& ctx);

// Starts the LAN server on the calling page call unless it runs or there is
// no network route; its start is reported to the pages as a serverUpdate
// event. Not a page method (the pairing details call it too).
void StartLanServer(AppContext& ctx);

}  // namespace qd::app
