// The LAN WebSocket server of the companion apps: its start and stop.
//
// At most one server runs per process. It listens on every interface (IPv6
// and IPv4 on one dual-stack socket, IPv4 alone where there is no IPv6) on
// the `Port` of AppConfigInstance, serves WebSocket connections on "/ws" only
// (404 elsewhere), without compression and without an idle time limit. A
// connection must send its HTTP request and upgrade within UpgradeDeadline
// (the apps do at once), and at most MaxConnections are open at a time
// (server_state.h says which gives way). A handshake carrying an `Origin`
// header is refused with 403 unless the origin is on
// ServerSettings::AllowedOrigins (empty by default): the native apps send
// none, so no web page in a browser can drive the protocol. When accepting
// fails (out of descriptors), the listener waits before it tries again,
// longer each time up to a second.
//
// Start reports to the pages through `emit` ("serverUpdate" with "SKT200",
// then "E041" when binding fails) and keeps `emit` for every later event of
// the server. Stop closes every connection from the server side at once
// (each app gets what was queued for it, the reply "8" and a close frame)
// and waits once, until the caller's deadline, for the closes, the
// connection tasks and the steps still running after replies; what is not
// done by then is closed at once.
//
// Thread-safety: Start and Stop may be called from any task, also at the same
// time; the connections run on the server's own threads, and every request
// on the request workers or the pool for slow steps, one at a time per
// connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "backend/core/synchronized.h"
#include "backend/server/dispatcher.h"
#include "backend/server/page_events.h"

namespace qd::server {

struct ServerSettings {
  // Values of the `Origin` header that may open a connection, compared
  // exactly. A handshake without `Origin` is always accepted.
  std::vector<std::string> AllowedOrigins;
  std::chrono::milliseconds PingInterval{22500};
  // Limit of one frame write; a write still not done then closes the
  // connection.
  std::chrono::milliseconds WriteDeadline{10000};
  // How long a task outside the connection waits for a write it asked for.
  std::chrono::milliseconds WriteWatchdog{11000};
  // How long a stop without a deadline of its caller may take in all.
  std::chrono::milliseconds StopWait{10000};
  // How long a connection may take to send its HTTP request and upgrade.
  std::chrono::milliseconds UpgradeDeadline{15000};
  // How many connections may be open at a time.
  size_t MaxConnections = 512;
  // The log has every request's and reply's body, not only its action, ids
  // and size. Off unless this is set or QD_LAN_LOG_BODIES=1 is in the
  // environment when the server starts: the bodies carry customers' names,
  // mobiles and GST numbers.
  bool LogBodies = false;
};

// Read when a server starts (the time limits: when a connection opens).
extern Synchronized<ServerSettings> ServerSettingsInstance;

// A start was made and not yet undone (a stop, a failed bind).
extern std::atomic<bool> socketServerRunning;

// Starts the server with the actions of DefaultActions(); returns once the
// listener task is started (binding happens there). A second start while a
// server exists only logs.
void StartWebSocketServer(SendEventFn emit);
// The same with another action table.
void StartWebSocketServer(SendEventFn emit, ActionTable actions);

// Stops the server by `deadline`; only logs when none runs.
void StopWebSocketServer(std::chrono::steady_clock::time_point deadline);
// The same within StopWait.
void StopWebSocketServer();

// The port the listener is bound to; 0 while none is (before the bind, after
// a failure or a stop). With `Port` 0 the system picks one.
uint16_t ListeningPort();

}  // namespace qd::server
