// What the listener and its connections share (internal to the server).
//
// The I/O threads and the request workers are made once per process, at the
// first start, and kept: a connection that outlives a stop (a request still
// in the store) finishes on them safely. Each start makes a new ServerState:
// its dispatcher, its settings and the set of its live connections, which a
// stop closes and waits for.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include "backend/server/dispatcher.h"
#include "backend/server/lan_server.h"

namespace qd::server::detail {

namespace net = boost::asio;

class WsSession;

struct Engine {
  Engine();
  net::io_context io;
  net::executor_work_guard<net::io_context::executor_type> guard;
  std::vector<std::thread> threads;
  // Requests block on the store, so they run here, off the I/O threads.
  net::thread_pool workers;
};
Engine& TheEngine();

class ServerState {
 public:
  ServerState(ActionTable actions, SendEventFn emit, ServerSettings settings)
      : dispatcher(std::move(actions), std::move(emit)), settings(std::move(settings)) {}

  Dispatcher dispatcher;
  const ServerSettings settings;

  void Track(const std::shared_ptr<WsSession>& s);
  void Untrack(const WsSession* s);
  std::vector<std::shared_ptr<WsSession>> Live();
  // Whether every tracked connection ended within `limit`.
  bool WaitAllEnded(std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<const WsSession*, std::weak_ptr<WsSession>> live_;
};

}  // namespace qd::server::detail
