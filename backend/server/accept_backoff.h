// How the listener meets failed accepts (out of descriptors, mostly): it
// waits before it tries again, twice as long after each failure in a row
// (from 25 ms up to a second), and notes the failures in the log at most
// every ten seconds, with their count, so that the loop neither spins nor
// fills the log while the condition lasts. A successful accept starts the
// pause over.
//
// Pure: the caller passes the time. Used by one listener on its own strand.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

namespace qd::server {

class AcceptBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirst{25};
  static constexpr std::chrono::milliseconds kLongest{1000};
  static constexpr std::chrono::seconds kNoteEvery{10};

  struct Step {
    std::chrono::milliseconds wait;  // before the next accept
    // When the log should note the failures: how many since the last note
    // (this one included).
    std::optional<int64_t> note;
  };

  Step Failed(Clock::time_point now) {
    ++unnoted_;
    Step step{pause_, std::nullopt};
    pause_ = std::min(pause_ * 2, kLongest);
    if (!noted_ || now - *noted_ >= kNoteEvery) {
      step.note = unnoted_;
      unnoted_ = 0;
      noted_ = now;
    }
    return step;
  }
  void Accepted() { pause_ = kFirst; }

 private:
  std::chrono::milliseconds pause_ = kFirst;
  int64_t unnoted_ = 0;
  std::optional<Clock::time_point> noted_;
};

}  // namespace qd::server
