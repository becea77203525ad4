// The operating-system services that the code above reaches through one
// seam, so that a test can replace them: the clocks, the network route and
// the internet probe. main builds one Env for App's context and hands it
// down to the objects that ask for these services (the network watcher,
// the page methods, App's shutdown); a test builds its own or wraps the
// system's.
//
// The clocks' default is the system's. The route and the probe depend on
// where the network service looks, so their system implementation lives
// with it (services::SystemEnv).
//
// Thread-safety: every method may be called from any thread at once;
// implementations must be safe for that.
#pragma once

#include <chrono>

namespace qd {

class Env {
 public:
  virtual ~Env() = default;

  // For deadlines and waits: never jumps with the wall clock.
  virtual std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }
  // The wall clock that order times are read from.
  virtual std::chrono::system_clock::time_point WallNow() { return std::chrono::system_clock::now(); }

  // A route towards the outside exists (nothing is sent); says nothing
  // about whether the internet answers.
  virtual bool HasNetworkRoute() = 0;
  // The internet answers the connectivity probe. Blocks up to the probe's
  // time limits.
  virtual bool InternetAvailable() = 0;
};

}  // namespace qd
