#include "backend/server/engine.h"

#include <algorithm>
#include <exception>

#include "backend/core/log.h"

namespace qd::server::detail {
namespace {

// Pushes to many apps are spread over the I/O threads; requests wait on the
// store on the workers, and steps that wait on the network or a printer on
// the pool for slow steps. A request of a connection waits in a queue only
// behind requests of other connections, so the connection cap bounds the
// workers' queue; a slow step past the slow pool's bound is refused (the
// app sends it again), so a flood of them never holds a request worker.
unsigned IoThreads() { return std::max(2u, std::thread::hardware_concurrency() / 2); }
constexpr size_t kWorkers = 8;
constexpr size_t kWorkersQueue = 4096;

void RunIo(net::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      log::Printf("ERROR: a LAN server I/O task failed: {}", e.what());
    } catch (...) {
      log::Write("ERROR: a LAN server I/O task failed");
    }
  }
}

}  // namespace

Engine::Engine(size_t slowThreads, size_t slowQueue) : io_(std::make_unique<net::io_context>()) {
  guard_.emplace(net::make_work_guard(*io_));
  workers_.emplace("LAN request workers", kWorkers, kWorkersQueue);
  slow_.emplace("LAN pool for slow steps", std::max<size_t>(1, slowThreads), slowQueue);
  for (unsigned i = 0; i < IoThreads(); ++i) threads_.emplace_back([io = io_.get()] { RunIo(*io); });
}

Engine::~Engine() { Shutdown(); }

void Engine::StopThreads() {
  if (!io_) return;
  guard_.reset();
  io_->stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
  // The workers' tasks may hand steps to the slow pool, never the other way.
  workers_.reset();
  slow_.reset();
}

void Engine::Shutdown() {
  StopThreads();
  io_.reset();
}

}  // namespace qd::server::detail
