// The owed prints (models/owed_prints.h) that settled, printed or told, but
// whose record the store could not remove then (a full disk, a failing
// write): kept here so that the removal is tried again once the store writes
// (controllers::ClearSettledPrints: at the next print that settles, on App's
// timer and at a clean stop), and the next start does not tell as lost a
// print that completed.
//
// One per store file, held by its pools (Pool::Settled, db.h), as the
// accepted uploads are: a login that opens the store again keeps what the
// earlier pool could not clear. Memory only: a process that ends with some
// kept leaves their records, and the next start tells them.
//
// Bounded: at most kCapacity ids; past it the oldest goes (logged: the next
// start will tell it as not confirmed printed).
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace qd::database {

class SettledPrints {
 public:
  static constexpr size_t kCapacity = 4096;

  explicit SettledPrints(size_t capacity = kCapacity) : capacity_(capacity < 1 ? 1 : capacity) {}

  // Keeps the id of an owed print whose record is still to remove; one kept
  // already stays once.
  void Keep(int64_t id);
  // The ids kept, oldest first.
  std::vector<int64_t> Kept() const;
  // The record of `id` is gone: no longer kept.
  void Cleared(int64_t id);
  size_t size() const;

 private:
  mutable std::mutex mu_;
  size_t capacity_;
  std::deque<int64_t> kept_;  // oldest first
};

}  // namespace qd::database
