// One holder per key at a time: a task that enters a key another task holds
// waits until that one leaves, or until its deadline has passed. Keys that
// nobody holds cost nothing.
//
// Used where a read-then-write must not interleave for one key (one message
// id, one user's session) while different keys go on in parallel. Every wait
// has a deadline: a holder stuck on the store or a printer must not hold up
// the next request of that key for ever; the one that gave up answers a
// failure and the app may try again.
//
// Thread-safety: every member may be called from any task; a key may be
// left on another task than the one that entered it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace qd::server {

template <class Key>
class KeyedGate {
 public:
  using Clock = std::chrono::steady_clock;

  // True once the key is held by the caller; false when another holder still
  // had it at `deadline` (the caller then does not hold it).
  [[nodiscard]] bool Enter(const Key& key, Clock::time_point deadline) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_until(lock, deadline, [&] { return !held_.contains(key); })) return false;
    held_.insert(key);
    return true;
  }
  void Leave(const Key& key) {
    {
      std::lock_guard lock(mu_);
      held_.erase(key);
    }
    cv_.notify_all();
  }

  // Holds the key for a scope, when it could be entered within the wait.
  class Hold {
   public:
    Hold(KeyedGate& gate, Key key, Clock::duration wait)
        : gate_(gate), key_(std::move(key)), held_(gate_.Enter(key_, Clock::now() + wait)) {}
    ~Hold() { Release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    bool held() const { return held_; }
    // Leaves before the end of the scope.
    void Release() {
      if (held_) gate_.Leave(key_);
      held_ = false;
    }

   private:
    KeyedGate& gate_;
    Key key_;
    bool held_;
  };

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<Key> held_;
};

}  // namespace qd::server
