#include "backend/services/connection_bounds.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "backend/core/log.h"

namespace qd::services {

std::optional<int64_t> LogThrottle::Pass(BoundsClock::time_point now) {
  if (last_ && now - *last_ < every_) {
    ++held_;
    return std::nullopt;
  }
  last_ = now;
  return std::exchange(held_, 0);
}

void LogThrottle::Write(std::string_view line, BoundsClock::time_point now) {
  const std::optional<int64_t> held = Pass(now);
  if (!held) return;
  if (*held > 0) {
    log::Printf("{} ({} more like it)", line, *held);
  } else {
    log::Write(line);
  }
}

std::chrono::milliseconds AcceptBackoff::Failed(std::string_view error, BoundsClock::time_point now) {
  const std::chrono::milliseconds wait = pause_;
  pause_ = std::min(pause_ * 2, o_.longest);
  notes_.Write(fmt::format("WARN: {} accept error: {}; trying again in {} ms", o_.what, error, wait.count()), now);
  return wait;
}

void CapNotes::GaveWay(size_t open) {
  gaveWay_.Write(fmt::format("WARN: {} closed its oldest connection {}: {} are open", what_, unproven_, open));
}

void CapNotes::Refused(size_t open) {
  refused_.Write(fmt::format("WARN: {} refused a connection: {} are open", what_, open));
}

}  // namespace qd::services
