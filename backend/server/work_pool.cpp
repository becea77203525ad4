/*
 * Tasks pass through one queue under one mutex: callers append, the threads take the oldest and
 * run it with the lock released, so a slow task holds up neither posting nor the other threads.
 */
#include "backend/server/work_pool.h"

#include <exception>

#include "backend/core/log.h"

namespace qd::server {
namespace {

// An exception that left a pool thread's function would end the whole process.
void RunGuarded(const std::string& where, WorkPool::Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log::Printf("ERROR: a LAN server task on {} failed: {}", where, e.what());
  } catch (...) {
    log::Printf("ERROR: a LAN server task on {} failed", where);
  }
}

}  // namespace

WorkPool::WorkPool(std::string name, size_t threads, size_t capacity) : name_(std::move(name)), capacity_(capacity) {
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock, or a worker about to sleep could miss the notify and the join would
    // hang.
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

bool WorkPool::TryPost(Task& task) {
  {
    std::lock_guard lock(mu_);
    // Running tasks have left the queue: with 2 threads busy and capacity 3, the sixth task is
    // refused.
    if (queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

size_t WorkPool::Waiting() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void WorkPool::Run() {
  for (;;) {
    // Fresh each round, so a finished task's captures are released before the next wait.
    Task task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to run
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    RunGuarded(name_, task);
  }
}

void RunOn(WorkPool* pool, WorkPool::Task task) {
  if (pool && pool->TryPost(task)) return;
  RunGuarded("the calling thread", task);
}

bool TryRunOn(WorkPool* pool, WorkPool::Task task) {
  if (pool) return pool->TryPost(task);
  RunGuarded("the calling thread", task);
  return true;
}

}  // namespace qd::server
