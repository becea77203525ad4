// What the listener and its connections share (internal to the server).
//
// The I/O threads, the request workers and the pool for slow steps are made
// once per process, at the first start, and kept: a connection that outlives
// a stop (a request still in the store) finishes on them safely. No
// exception leaves one of their threads: an I/O thread logs it and runs on,
// a pool task is caught by its pool. Each start makes a new ServerState: its
// dispatcher, its settings and the set of its live connections, which a stop
// closes and waits for.
//
// Live connections are capped (ServerSettings::MaxConnections, and at most
// half the process's descriptor limit): at the cap, the oldest connection
// still waiting for its upgrade is closed to make room for the new one, so
// idle connections from any host on the network cannot keep an app out;
// when every place is taken by an upgraded connection, the new one is
// refused (503).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "backend/server/dispatcher.h"
#include "backend/server/lan_server.h"
#include "backend/server/work_pool.h"

namespace qd::server::detail {

namespace net = boost::asio;

class WsSession;

struct Engine {
  Engine();
  net::io_context io;
  net::executor_work_guard<net::io_context::executor_type> guard;
  std::vector<std::thread> threads;
  // Requests block on the store, so they run here, off the I/O threads.
  WorkPool workers;
  // Steps that wait on the network, a printer or an upload.
  WorkPool slow;
};
Engine& TheEngine();

class ServerState {
 public:
  ServerState(ActionTable actions, SendEventFn emit, ServerSettings settings);

  const ServerSettings settings;
  Dispatcher dispatcher;

  // Tracks a new connection; false when it must be refused (see above).
  bool Admit(const std::shared_ptr<WsSession>& s);
  // The connection has upgraded: it no longer gives way to new ones.
  void Upgraded(const WsSession* s);
  void Untrack(const WsSession* s);
  std::vector<std::shared_ptr<WsSession>> Live();
  // Whether every tracked connection ended by `deadline`.
  bool WaitAllEnded(std::chrono::steady_clock::time_point deadline);
  // The cap in force.
  size_t Cap() const { return cap_; }

 private:
  // Logs the connections closed or refused at the cap, at most every few
  // seconds (a flood would otherwise fill the log). Called under mu_.
  void NoteOverload(bool refused);

  const size_t cap_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<const WsSession*, std::weak_ptr<WsSession>> live_;
  std::deque<const WsSession*> waiting_;  // not upgraded yet, oldest first
  size_t closedAtCap_ = 0, refusedAtCap_ = 0;
  std::chrono::steady_clock::time_point lastNote_{};
};

}  // namespace qd::server::detail
