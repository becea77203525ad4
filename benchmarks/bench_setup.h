// What the benchmarks do before they measure, and how a step a measurement
// needs ends the run when it fails.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "backend/config/session.h"
#include "backend/core/error.h"
#include "backend/core/log.h"

namespace qd::bench {

// The figures go to stderr: the program's log and stdout go nowhere. A
// cashier is logged in, as the counter's writes expect.
inline void QuietCashier() {
  log::SetOutput(std::fopen("/dev/null", "w"));
  if (!std::freopen("/dev/null", "w", stdout)) throw std::runtime_error("stdout to /dev/null");
  config::ResetSessionForTest();
  config::UserID = 9;
  config::ShortName.Set("CSH");
}

inline void Must(const Status& s, const char* what) {
  if (!s.ok()) throw std::runtime_error(std::string(what) + ": " + s.error().Text());
}
template <class T>
T Must(Result<T> r, const char* what) {
  if (!r.ok()) throw std::runtime_error(std::string(what) + ": " + r.error().Text());
  return std::move(r).value();
}

}  // namespace qd::bench
