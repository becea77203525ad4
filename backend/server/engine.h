// The threads of one LAN server (internal to the server): the I/O threads
// that run its sockets, the request workers and the pool for slow steps.
//
// Made with the server's state and ended by the server object's end
// (Shutdown), never by a stop: a connection that outlives a stop (a request
// still in the store) finishes on them safely. No exception leaves one of
// their threads: an I/O thread logs it and runs on, a pool task is caught by
// its pool.
//
// Thread-safety: io(), Workers() and Slow() may be used from any thread
// until StopThreads; StopThreads and Shutdown must not run on one of the
// engine's threads.
#pragma once

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "backend/server/work_pool.h"

namespace qd::server::detail {

namespace net = boost::asio;

class Engine {
 public:
  // The slow pool's threads and the steps that may wait for one.
  Engine(size_t slowThreads, size_t slowQueue);
  // Shutdown, when it has not run.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  net::io_context& io() { return *io_; }
  // Requests block on the store, so they run here, off the I/O threads.
  WorkPool& Workers() { return *workers_; }
  // Steps that wait on the network, a printer or an upload.
  WorkPool& Slow() { return *slow_; }

  // Ends the I/O threads, then lets the pools run what they hold and ends
  // them. Idempotent.
  void StopThreads();
  // StopThreads, then drops the handlers still queued for the I/O threads
  // (the connections they hold go with them): whoever else holds a
  // connection lets it go before. Idempotent.
  void Shutdown();

 private:
  std::unique_ptr<net::io_context> io_;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;
  std::optional<WorkPool> workers_;
  std::optional<WorkPool> slow_;
};

}  // namespace qd::server::detail
