/*
 * Holds a bounded, duplicate-free queue of ids in memory, oldest at the front, with each method
 * taking the one mutex for its whole run.
 */
#include "backend/database/settled_prints.h"

#include <algorithm>

#include "backend/core/log.h"

namespace qd::database {

void SettledPrints::Keep(int64_t id) {
  std::lock_guard lock(mu_);
  if (std::find(kept_.begin(), kept_.end(), id) != kept_.end()) return;
  if (kept_.size() >= capacity_) {
    log::Printf("WARN: {} settled prints await the removal of their record; forgetting the oldest, {} (told at the "
                "next start)",
                kept_.size(), kept_.front());
    // The constructor raises a capacity of 0 to 1, so a full queue has a front to drop.
    kept_.pop_front();
  }
  kept_.push_back(id);
}

std::vector<int64_t> SettledPrints::Kept() const {
  std::lock_guard lock(mu_);
  return {kept_.begin(), kept_.end()};
}

void SettledPrints::Cleared(int64_t id) {
  std::lock_guard lock(mu_);
  std::erase(kept_, id);
}

size_t SettledPrints::size() const {
  std::lock_guard lock(mu_);
  return kept_.size();
}

}  // namespace qd::database
