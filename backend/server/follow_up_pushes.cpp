/*
 * Each kind of reload push has its own throttle, so table changes do not hold back kitchen ones. A
 * change either sends at once on the caller's task or books one timer task, which sends for
 * everything asked for until it runs.
 */
#include "backend/server/follow_up_pushes.h"

#include <mutex>
#include <optional>

#include "backend/server/broadcasts.h"

namespace qd::server {

using Clock = std::chrono::steady_clock;

class FollowUpPushes::Throttle : public std::enable_shared_from_this<Throttle> {
 public:
  Throttle(LaterFn later, std::chrono::milliseconds window, std::function<void()> send)
      : later_(std::move(later)), window_(window), send_(std::move(send)) {}

  void Offer() {
    if (!later_ || window_.count() <= 0) {
      send_();
      return;
    }
    bool held = false;
    Clock::time_point due;
    {
      std::lock_guard lock(mu_);
      if (pending_) return;  // the push at the window's end covers this one
      const Clock::time_point now = Clock::now();
      if (!last_ || now - *last_ >= window_) {
        last_ = now;
      } else {
        pending_ = held = true;
        // With a 500 ms window and a push at 1000 ms, a change at 1200 is due at 1500; another at
        // 1300 returns early.
        due = *last_ + window_;
      }
    }
    // Sending happens outside the lock, so other callers need not wait for the broadcast.
    if (!held) {
      send_();
      return;
    }
    // The task shares ownership, keeping the throttle alive until the timer has run.
    later_(due, [self = shared_from_this()] { self->SendHeldBack(); });
  }

 private:
  void SendHeldBack() {
    {
      std::lock_guard lock(mu_);
      // Cleared before the send: a change arriving during it books a new push.
      pending_ = false;
      last_ = Clock::now();
    }
    send_();
  }

  const LaterFn later_;
  const std::chrono::milliseconds window_;
  const std::function<void()> send_;
  std::mutex mu_;
  // The last push that went out; none yet, the first goes out at once
  // (however long the clock has run: steady_clock counts from the boot).
  std::optional<Clock::time_point> last_;
  bool pending_ = false;
};

FollowUpPushes::FollowUpPushes(const ConnectionManager& registry, LaterFn later, std::chrono::milliseconds window)
    : tables_(std::make_shared<Throttle>(later, window,
                                         [&registry] { NotifyCaptainsOfTableUpdate(registry, Repeat::UnlessWaiting); })),
      kitchen_(std::make_shared<Throttle>(std::move(later), window, [&registry] {
        NotifyCaptainsOfKitchenItemUpdate(registry, Repeat::UnlessWaiting);
      })) {}

void FollowUpPushes::TablesChanged() { tables_->Offer(); }

void FollowUpPushes::KitchenChanged() { kitchen_->Offer(); }

}  // namespace qd::server
