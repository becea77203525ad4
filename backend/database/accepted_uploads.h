// The invoices the back office accepted, as this process saw the answers:
// the upload keeps each acceptance here before it touches the store, so that
// an acceptance the store cannot record (a full disk, a failing write) never
// sends the invoice a second time, and the journal gets it at the next
// upload pass, once the store writes again (controllers/invoice_sync.h).
//
// One per store file, held by its pools (Pool::Accepted, db.h): a login that
// opens the store again keeps what the earlier pool saw. Memory only: a new
// process starts empty and relies on the journal.
//
// Bounded: at most kCapacity acceptances; past it the oldest one the journal
// already records goes first (the journal and the invoice's removal keep it
// from going up again), and only when none is recorded the oldest of all
// (logged: that invoice could go up again should its removal fail too).
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qd::database {

// One acceptance, with what its journal attempt records.
struct AcceptedUpload {
  std::string InvNo;
  int64_t TableID = 0;   // the invoice's table and total when it was sent:
  std::string TabLabel;  // with the number they tell this bill from another
  double Amount = 0;     // under the same number
  std::string Trigger;   // the attempt's SyncTrigger
  int64_t OnlineInvID = 0;
  int64_t HTTPStatus = 0;
  bool Journaled = false;  // the journal records the acceptance
};

class AcceptedUploads {
 public:
  static constexpr size_t kCapacity = 4096;

  explicit AcceptedUploads(size_t capacity = kCapacity) : capacity_(capacity < 1 ? 1 : capacity) {}

  // Keeps an acceptance; it replaces one kept under the same number.
  void Note(AcceptedUpload accepted);
  // The acceptance kept under `inv_no`, if any.
  std::optional<AcceptedUpload> Find(std::string_view inv_no) const;
  // The acceptances the journal does not record yet, oldest first.
  std::vector<AcceptedUpload> Unjournaled() const;
  // The journal now records the acceptance of `inv_no`.
  void MarkJournaled(std::string_view inv_no);
  size_t size() const;

 private:
  mutable std::mutex mu_;
  size_t capacity_;
  std::deque<AcceptedUpload> kept_;  // oldest first
};

}  // namespace qd::database
