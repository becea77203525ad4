// Sets the process's local zone (TZ, then tzset) for the life of the object
// and puts back the zone there was before: for tests that prove a result
// does not depend on the machine's zone.
#pragma once

#include <time.h>

#include <string>

#include "tests/support/scoped_env.h"

namespace qd::test {

class ScopedZone {
 public:
  explicit ScopedZone(const std::string& zone) : env_("TZ", zone) { ::tzset(); }

 private:
  // Destroyed after env_ has put TZ back, so the old zone is read again.
  struct ReadZoneOnExit {
    ~ReadZoneOnExit() { ::tzset(); }
  } read_zone_on_exit_;
  ScopedEnv env_;
};

}  // namespace qd::test
