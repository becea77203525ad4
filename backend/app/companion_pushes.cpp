/*
 * Keeps one process-wide pushes object in a synchronized slot that starts with a shared do-nothing
 * object, so callers of Pushes() need no null check.
 */
#include "backend/app/companion_pushes.h"

#include "backend/core/synchronized.h"

namespace qd::app {
namespace {

std::shared_ptr<CompanionPushes> NoPushes() {
  static const auto none = std::make_shared<CompanionPushes>();
  return none;
}

Synchronized<std::shared_ptr<CompanionPushes>>& Installed() {
  static Synchronized<std::shared_ptr<CompanionPushes>> installed{NoPushes()};
  return installed;
}

}  // namespace

std::shared_ptr<CompanionPushes> Pushes() { return Installed().Get(); }

void SetCompanionPushes(std::shared_ptr<CompanionPushes> pushes) {
  // Null puts the do-nothing object back.
  Installed().Set(pushes ? std::move(pushes) : NoPushes());
}

}  // namespace qd::app
