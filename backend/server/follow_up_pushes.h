// The reload pushes that follow the companion apps' own writes: "100" to the
// waiter apps (tables changed) and "57" to the kitchen displays (kitchen
// items changed), coalesced in time.
//
// Such a push only says "reload": it carries nothing of the change. Twenty
// waiters saving at once make a save every millisecond or two, and one push
// to every app for each save kept the server's I/O threads writing the same
// frame to two hundred apps while the waiters' own replies queued behind
// them (and made every app reload for every save). So a push of one kind
// goes out at once when none of that kind went out within the last
// `window`; asked for again within the window, it goes out once, at the
// window's end, for everything asked for meanwhile. A lone change is
// announced without delay, and the last change is always announced.
//
// The push at the window's end runs through `later` (the server's timers).
// Without `later`, or with a window of zero, every push goes out at once.
// Each push goes to the apps as the broadcasts with Repeat::UnlessWaiting
// do (broadcasts.h).
//
// Thread-safety: every member may be called from any task. `later` must
// not run a task once the registry is gone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "backend/server/registry.h"

namespace qd::server {

// Runs `task` on another task at `when`, or soon after.
using LaterFn = std::function<void(std::chrono::steady_clock::time_point when, std::function<void()> task)>;

class FollowUpPushes {
 public:
  // `registry` must outlive the pushes and every task given to `later`.
  FollowUpPushes(const ConnectionManager& registry, LaterFn later, std::chrono::milliseconds window);

  void TablesChanged();
  void KitchenChanged();

 private:
  class Throttle;
  std::shared_ptr<Throttle> tables_, kitchen_;
};

}  // namespace qd::server
