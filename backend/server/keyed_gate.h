// One holder per key at a time: a task that enters a key another task holds
// waits until that one leaves. Keys that nobody holds cost nothing.
//
// Used where a read-then-write must not interleave for one key (one message
// id, one user's session) while different keys go on in parallel.
//
// Thread-safety: every member may be called from any task.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>

namespace qd::server {

template <class Key>
class KeyedGate {
 public:
  void Enter(const Key& key) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !held_.contains(key); });
    held_.insert(key);
  }
  void Leave(const Key& key) {
    {
      std::lock_guard lock(mu_);
      held_.erase(key);
    }
    cv_.notify_all();
  }

  // Holds the key for a scope.
  class Hold {
   public:
    Hold(KeyedGate& gate, Key key) : gate_(gate), key_(std::move(key)) { gate_.Enter(key_); }
    ~Hold() { gate_.Leave(key_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    KeyedGate& gate_;
    Key key_;
  };

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<Key> held_;
};

}  // namespace qd::server
