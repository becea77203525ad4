// What bounds a listener against peers it cannot trust to behave: the pause
// after failed accepts, the cap on open connections, and the throttle that
// keeps either from flooding the log. The page host and the LAN server use
// the same kit, each with its own constants.
//
// LogThrottle: lets a line through at most once per `every`, with the count
// of the lines held back since the last one (", N more like it").
//
// AcceptBackoff: a failed accept (out of descriptors, mostly) waits before
// the next, twice as long after each failure in a row from `first` up to
// `longest`, so that the loop does not spin while the condition lasts; a
// successful accept starts the pause over. Its log line is throttled.
//
// ConnectionCap: at most `most` connections are open at once. A connection
// is "proven" once it has shown what only a genuine client has (the page
// host's token, the LAN server's WebSocket upgrade). At the cap the oldest
// connection not yet proven gives way to the new one (idle connections of
// strangers cannot shut the genuine clients out); only when every open
// connection is proven is the new one refused. Both are logged, throttled.
//
// Thread-safety: LogThrottle and AcceptBackoff belong to one strand (their
// caller's); every member of ConnectionCap may be called from any thread.
// ConnectionCap calls a connection's GiveWay() outside its lock, on the
// thread of the Admit that needed the room.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qd::services {

using BoundsClock = std::chrono::steady_clock;

class LogThrottle {
 public:
  explicit LogThrottle(BoundsClock::duration every) : every_(every) {}

  // Whether a line may be logged at `now`; when it may, how many lines were
  // held back before it since the last one that was.
  std::optional<int64_t> Pass(BoundsClock::time_point now);
  // Logs `line` when Pass lets it through.
  void Write(std::string_view line, BoundsClock::time_point now = BoundsClock::now());

 private:
  const BoundsClock::duration every_;
  std::optional<BoundsClock::time_point> last_;
  int64_t held_ = 0;
};

class AcceptBackoff {
 public:
  struct Options {
    std::chrono::milliseconds first;
    std::chrono::milliseconds longest;
    BoundsClock::duration noteEvery;
    std::string what;  // who accepts, for the log ("UI host")
  };
  explicit AcceptBackoff(Options o) : o_(std::move(o)), pause_(o_.first), notes_(o_.noteEvery) {}

  // A failed accept with the error's text: logs it (throttled) and returns
  // the pause before the next accept.
  std::chrono::milliseconds Failed(std::string_view error, BoundsClock::time_point now = BoundsClock::now());
  void Accepted() { pause_ = o_.first; }

 private:
  const Options o_;
  std::chrono::milliseconds pause_;
  LogThrottle notes_;
};

// The log lines of ConnectionCap, apart from its template.
class CapNotes {
 public:
  CapNotes(std::string what, std::string unproven, BoundsClock::duration every)
      : what_(std::move(what)), unproven_(std::move(unproven)), gaveWay_(every), refused_(every) {}
  void GaveWay(size_t open);
  void Refused(size_t open);

 private:
  const std::string what_;
  const std::string unproven_;
  LogThrottle gaveWay_;
  LogThrottle refused_;
};

// Conn has `void GiveWay()`, which closes the connection at once.
template <class Conn>
class ConnectionCap {
 public:
  struct Options {
    size_t most;
    BoundsClock::duration noteEvery;
    std::string what;      // who holds the connections, for the log ("UI host")
    std::string unproven;  // what a connection not yet proven lacks ("without the token")
  };
  // Names an admitted connection until it ends; never reused.
  using Id = uint64_t;

  explicit ConnectionCap(Options o) : most_(o.most), notes_(std::move(o.what), std::move(o.unproven), o.noteEvery) {}

  // Counts `conn` as open and not proven, making room first when the cap is
  // reached; nothing when it must be refused.
  std::optional<Id> Admit(std::weak_ptr<Conn> conn) {
    std::vector<std::shared_ptr<Conn>> givingWay;
    Id id = 0;
    {
      std::lock_guard lock(mu_);
      while (open_.size() >= most_ && !unproven_.empty()) {
        const Id oldest = *unproven_.begin();
        unproven_.erase(unproven_.begin());
        auto it = open_.find(oldest);
        if (it == open_.end()) continue;
        notes_.GaveWay(open_.size());
        if (auto c = it->second.lock()) givingWay.push_back(std::move(c));
        open_.erase(it);
      }
      if (open_.size() >= most_) {
        notes_.Refused(open_.size());
        return std::nullopt;
      }
      id = next_++;
      open_.emplace(id, std::move(conn));
      unproven_.insert(id);
    }
    for (const auto& c : givingWay) c->GiveWay();
    return id;
  }

  // The connection no longer gives way to new ones.
  void Proven(Id id) {
    std::lock_guard lock(mu_);
    unproven_.erase(id);
  }
  // The connection is closed: its place is free. Twice, or after it gave
  // way, is nothing.
  void Ended(Id id) {
    {
      std::lock_guard lock(mu_);
      open_.erase(id);
      unproven_.erase(id);
    }
    cv_.notify_all();
  }

  size_t Open() const {
    std::lock_guard lock(mu_);
    return open_.size();
  }
  size_t Most() const { return most_; }
  // The open connections whose objects still live.
  std::vector<std::shared_ptr<Conn>> Live() const {
    std::lock_guard lock(mu_);
    std::vector<std::shared_ptr<Conn>> out;
    for (const auto& [_, weak] : open_) {
      if (auto c = weak.lock()) out.push_back(std::move(c));
    }
    return out;
  }
  // Whether every connection had ended by `deadline`.
  bool WaitAllEnded(BoundsClock::time_point deadline) const {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [&] { return open_.empty(); });
  }

 private:
  const size_t most_;
  CapNotes notes_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<Id, std::weak_ptr<Conn>> open_;
  std::set<Id> unproven_;  // oldest first: ids grow
  Id next_ = 1;
};

}  // namespace qd::services
