/*
 * Holds accepted invoices in one mutex-guarded queue, from Note until eviction or replacement.
 * MarkJournaled takes an entry out of what Unjournaled returns and makes it the preferred one to
 * evict. Look-ups return copies, which stay valid after the lock is released.
 */
#include "backend/database/accepted_uploads.h"

#include <algorithm>
#include <utility>

#include "backend/core/log.h"

namespace qd::database {

void AcceptedUploads::Note(AcceptedUpload accepted) {
  std::lock_guard lock(mu_);
  // Done before the capacity check, so that replacing an entry in a full queue evicts no other
  // invoice; the replacement joins the back as the newest.
  std::erase_if(kept_, [&](const AcceptedUpload& a) { return a.InvNo == accepted.InvNo; });
  if (kept_.size() >= capacity_) {
    // The search runs from the oldest: with capacity 3 and A pending, B journaled, C pending, a
    // new D pushes out B.
    auto recorded = std::find_if(kept_.begin(), kept_.end(), [](const AcceptedUpload& a) { return a.Journaled; });
    if (recorded == kept_.end()) {
      log::Printf("WARN: {} accepted uploads await their record; forgetting the oldest, {}", kept_.size(),
                  kept_.front().InvNo);
      recorded = kept_.begin();
    }
    kept_.erase(recorded);
  }
  kept_.push_back(std::move(accepted));
}

std::optional<AcceptedUpload> AcceptedUploads::Find(std::string_view inv_no) const {
  std::lock_guard lock(mu_);
  auto it = std::find_if(kept_.begin(), kept_.end(), [&](const AcceptedUpload& a) { return a.InvNo == inv_no; });
  if (it == kept_.end()) return std::nullopt;
  return *it;
}

std::vector<AcceptedUpload> AcceptedUploads::Unjournaled() const {
  std::lock_guard lock(mu_);
  std::vector<AcceptedUpload> out;
  for (const AcceptedUpload& a : kept_) {
    if (!a.Journaled) out.push_back(a);
  }
  return out;
}

void AcceptedUploads::MarkJournaled(std::string_view inv_no) {
  std::lock_guard lock(mu_);
  for (AcceptedUpload& a : kept_) {
    if (a.InvNo == inv_no) a.Journaled = true;
  }
}

size_t AcceptedUploads::size() const {
  std::lock_guard lock(mu_);
  return kept_.size();
}

}  // namespace qd::database
