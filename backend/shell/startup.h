// Start-up, in this order: the day's log file; pos.ini (Base_Dir, ep, ls);
// the four serif faces of the invoice PDF; the LAN port from pos.ini; the
// outbound address and the default gateway in the log; the application
// version check when a network route exists (only logged when it fails);
// the App; the network watcher. No step stops the program: each logs and
// start-up goes on with what it has. The host (window or page host) comes
// after, in main.
#pragma once

#include <memory>

#include "backend/app/app.h"
#include "backend/app/network_watcher.h"
#include "backend/helpers/log_file.h"

namespace qd::shell {

struct Started {
  std::unique_ptr<helpers::LogFile> log;
  std::unique_ptr<app::App> app;
  std::unique_ptr<app::NetworkWatcher> watcher;
};

// Runs the steps above. Process-wide libraries (libcurl, libsodium) are
// initialised first, before any thread exists.
Started RunStartup(app::AppContext context);

// An `ep` other than https to a non-loopback host: the session token would
// travel in clear. Answers the warning to log, or empty.
std::string InsecureAPIWarning(const std::string& api_base_url);

// Ends the process with `status` at once: the log lines are already on disk,
// and the tasks still running (page calls past the shutdown wait, the LAN
// server) must not meet the process-wide values being destroyed.
[[noreturn]] void EndProcess(int status);

}  // namespace qd::shell
