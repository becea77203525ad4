// A fixed set of threads that run queued tasks, with a bound on the queue.
//
// The LAN server has two: the request workers, which run the store part of
// the companion apps' requests, and the pool for slow steps (the network,
// printers, uploads), so that a back office or a printer that hangs holds up
// only the requests that need it, never a keep-alive or a KOT save.
//
// TryPost takes a task only while fewer than `capacity` tasks wait; when it
// refuses, the task stays with the caller. The request workers' callers run
// it themselves (RunOn: their queue cannot fill, the connection cap bounds
// it, and a connection's clean-up must run); a slow step past the bound is
// refused (TryRunOn), since running it on its caller would hold a request
// worker that every app shares for as long as a printer or the back office
// hangs. A task that throws is logged and the thread goes on.
//
// Thread-safety: every member may be called from any thread. The destructor
// runs the tasks still queued, then joins the threads; it must not run on
// one of them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qd::server {

class WorkPool {
 public:
  using Task = std::function<void()>;

  WorkPool(std::string name, size_t threads, size_t capacity);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues `task` (moved from) and returns true; false, with `task` left as
  // it was, when `capacity` tasks already wait.
  bool TryPost(Task& task);

  // Tasks waiting, not counting those running.
  size_t Waiting() const;

 private:
  void Run();

  const std::string name_;
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Runs `task` on the pool, or on the calling thread when the pool is full
// (or absent); a task run here that throws is logged like one on the pool.
void RunOn(WorkPool* pool, WorkPool::Task task);
// Runs `task` on the pool (on the calling thread when there is none); false,
// with `task` dropped, when the pool is full.
bool TryRunOn(WorkPool* pool, WorkPool::Task task);

}  // namespace qd::server
