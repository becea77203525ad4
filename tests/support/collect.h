// The records a row-by-row read of the store hands over, kept in a list:
// for tests of the reads that keep none themselves.
//
//   auto queue = test::Collect<InvoiceSyncStatus>(
//       [&](const auto& each) { return GetFailedInvoicesForRetry(db, each); });
#pragma once

#include <vector>

#include "backend/core/error.h"

namespace qd::test {

template <class R, class Read>
Result<std::vector<R>> Collect(Read&& read) {
  std::vector<R> out;
  Status s = read([&](const R& r) {
    out.push_back(r);
    return Ok();
  });
  if (!s.ok()) return s.error();
  return out;
}

}  // namespace qd::test
