// The user a store step stamps as having acted: the receiver of a payment,
// the creator of a KOT, the deleter of one, the marker of a delivery. The
// counter's calls pass the session's user; the waiter app's calls pass
// their waiter.
#pragma once

#include <cstdint>
#include <string>

#include "backend/config/session.h"

namespace qd::models {

struct ActingUser {
  int64_t Id = 0;
  std::string ShortName;
};

// The logged-in user of the current session.
inline ActingUser SessionUser() {
  auto session = config::CurrentSession();
  return ActingUser{session->UserID, session->ShortName};
}

}  // namespace qd::models
