// The user a bill is made by: the receiver of its payment and, when billing
// marks the kitchen's undelivered lines, their deliverer (models/billing.h,
// controllers/billing_workflow.h). The counter's bills pass the session's
// user (SessionUser); the waiter app's pass its waiter. Other steps that
// stamp a user (a KOT's creator or editor, a delivery marked on the kitchen
// display) take the user's id instead.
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
