// The state of one LAN server (internal to the server), as the listener and
// every connection of that server share it: the store handle and the
// connectivity state it was made with (App's), its settings, its threads
// (the engine), the registry of its connected apps with the user session
// gate, the runner of what follows the apps' orders (the store's, shared
// with the counter, or its own), its dispatcher, the
// running server's record (the listener) and the set of its live
// connections.
//
// The server object (LanServer, lan_server.h) makes one when it is made and
// keeps it for its life; the listener and each connection hold it
// (std::shared_ptr), so a connection that outlives a stop finishes on it.
// A stop closes the live connections and waits for them; a new start of the
// same server object works on the same state. Nothing of it is process-wide:
// two server objects in one process share only what they were given.
//
// Live connections are capped (ServerSettings::MaxConnections, and at most
// half the process's descriptor limit): at the cap, the oldest connection
// still waiting for its upgrade is closed to make room for the new one, so
// idle connections from any host on the network cannot keep an app out;
// when every place is taken by an upgraded connection, the new one is
// refused (503).
//
// Thread-safety: every member may be used from any task; `httpServer` only
// under `serverMu`.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "backend/controllers/after_commit.h"
#include "backend/database/store_handle.h"
#include "backend/server/dispatcher.h"
#include "backend/server/engine.h"
#include "backend/server/registry.h"
#include "backend/server/server_settings.h"
#include "backend/services/connection_bounds.h"
#include "backend/services/connectivity.h"

namespace qd::server::detail {

class WsSession;
class Listener;

// The running server: absent while stopped.
struct HttpServer {
  std::shared_ptr<Listener> listener;
};

class ServerState {
 public:
  ServerState(std::shared_ptr<database::StoreHandle> store, std::shared_ptr<services::Connectivity> net,
              std::shared_ptr<controllers::FollowUpRunner> followUps, ServerSettings settings, ActionTable actions);

  // Declared before what uses them: they outlive the follow-ups' steps.
  const std::shared_ptr<database::StoreHandle> store;
  const std::shared_ptr<services::Connectivity> net;
  // The prints and uploads after the apps' orders: the store's runner,
  // shared with the counter.
  const std::shared_ptr<controllers::FollowUpRunner> followUps;
  const ServerSettings settings;
  Engine engine;
  ConnectionManager registry;
  Dispatcher dispatcher;

  // A start was made and not yet undone (a stop, a failed bind).
  std::atomic<bool> running{false};

  std::mutex serverMu;
  std::shared_ptr<HttpServer> httpServer;

  // The live connections; a connection is proven once it has upgraded.
  services::ConnectionCap<WsSession> connections;
};

}  // namespace qd::server::detail
