// An Env whose wall clock stands where a test puts it, with no network: for
// the rules that judge stored order times against the wall clock.
#pragma once

#include <chrono>

#include "backend/core/env.h"

namespace qd::test {

class FixedWallClock final : public Env {
 public:
  explicit FixedWallClock(std::chrono::system_clock::time_point at) : at_(at) {}
  std::chrono::system_clock::time_point WallNow() override { return at_; }
  bool HasNetworkRoute() override { return false; }
  bool InternetAvailable() override { return false; }

 private:
  const std::chrono::system_clock::time_point at_;
};

}  // namespace qd::test
