// The LAN WebSocket server of the companion apps: one object per server,
// made by main (or a test) with the store handle, the connectivity state and
// the runner of what follows the orders' commits (after_commit.h) of the App
// it serves, its settings and its action table, and holding its
// own state (server_state.h): its threads, its registry of connected apps,
// its session gate and its listener. Its requests run on the store its
// handle holds when they start (request_store.h) and read that connectivity
// state. Two objects in one process are two servers on two ports, each on
// the store it was given; they share only the configuration read at the
// start (the port, the outbound address).
//
// A started server listens on every interface (IPv6 and IPv4 on one
// dual-stack socket, IPv4 alone where there is no IPv6) on the `Port` of
// AppConfigInstance read at the start (0: the system picks one), serves
// WebSocket connections on "/ws" only (404 elsewhere), without compression
// and without an idle time limit. A connection must send its HTTP request
// and upgrade within UpgradeDeadline (the apps do at once), and at most
// MaxConnections are open at a time (server_state.h says which gives way). A
// handshake carrying an `Origin` header is refused with 403 unless the
// origin is on ServerSettings::AllowedOrigins (empty by default): the native
// apps send none, so no web page in a browser can drive the protocol. When
// accepting fails (out of descriptors), the listener waits before it tries
// again, longer each time up to a second.
//
// Start reports to the pages through `emit` ("serverUpdate" with "SKT200",
// then "E041" when binding fails) and keeps `emit` for every later event of
// the server. Stop closes every connection from the server side at once
// (each app gets what was queued for it, the reply "8" and a close frame)
// and waits once, until the caller's deadline, for the closes, the
// connection tasks and the steps still running after replies; what is not
// done by then is closed at once. A stopped server may be started again.
//
// Thread-safety: every member may be called from any task, also at the same
// time; the connections run on the server's own threads, and every request
// on its request workers or its pool for slow steps, one at a time per
// connection. The destructor stops the server and ends its threads; it must
// not run on one of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "backend/controllers/after_commit.h"
#include "backend/core/error.h"
#include "backend/database/store_handle.h"
#include "backend/server/broadcasts.h"
#include "backend/server/dispatcher.h"
#include "backend/server/page_events.h"
#include "backend/server/registry.h"
#include "backend/server/server_settings.h"
#include "backend/services/connectivity.h"

namespace qd::server {

namespace detail {
class ServerState;
}

class LanServer {
 public:
  // `store`, `net` and `followUps` are App's (app_context.h): the store's
  // one runner prints the apps' tickets and uploads their bills, so that a
  // KOT saved at the counter and edited from an app keeps one order between
  // its tickets, and its print failures reach the counter's pages. None may
  // be null (std::invalid_argument).
  LanServer(std::shared_ptr<database::StoreHandle> store, std::shared_ptr<services::Connectivity> net,
            std::shared_ptr<controllers::FollowUpRunner> followUps, ServerSettings settings = {},
            ActionTable actions = DefaultActions());
  ~LanServer();
  LanServer(const LanServer&) = delete;
  LanServer& operator=(const LanServer&) = delete;

  // Starts the server on the calling task: clears the message ids and the
  // session rows of an earlier run, then posts the bind to the server's
  // threads and returns. A second start while it runs only logs.
  void Start(SendEventFn emit);
  // Stops the server by `deadline`; only logs when it does not run.
  void Stop(std::chrono::steady_clock::time_point deadline);
  // The same within StopWait.
  void Stop();

  // Whether a start was made and not yet undone (a stop, a failed bind or
  // an address lookup).
  bool Running() const;

  // The port the listener is bound to; 0 while none is (before the bind,
  // after a failure or a stop).
  uint16_t Port() const;

  // The pushes of broadcasts.h to this server's apps.
  void NotifyCaptainsOfTableUpdate(Repeat repeat = Repeat::Always);
  void NotifyCaptainsOfCustomerOrderUpdate(int64_t count);
  void NotifyCaptainsOfKitchenItemUpdate(Repeat repeat = Repeat::Always);
  void NotifyCaptainsOfLogoutUpdate();

  // Server-side closes of one session or of one user's session, within the
  // WriteWatchdog (ConnectionManager::CloseClientConnection...).
  Status CloseClientConnection(int64_t sessionID);
  Status CloseClientConnectionByUserID(int64_t userID);

  // The apps connected to this server.
  ConnectionManager& Registry();

 private:
  std::shared_ptr<detail::ServerState> state_;
};

}  // namespace qd::server
