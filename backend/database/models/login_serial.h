// The next invoice serial a login sets up, online or offline alike.
//
// Two sources may know it: the saved login reply's `lisn` (the last serial
// the back office saw, so its successor counts) and the restaurant's serial
// state file lisn_state.json (the next serial this computer would hand out).
// The larger wins; when neither gives a number above 0 the counter keeps its
// value. Either way the counter never stands at or below a serial the store
// already carries: an older reply or a lost state file must not give a new
// bill the number of one still in the store.
//
// The seeding goes through SeedLatestLisn (order_serialisation.h), under the
// numbering lock. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "backend/core/error.h"
#include "backend/database/db.h"

namespace qd::models {

// The highest `inv_sr_no` in invoice_master, 0 for none. The store's error
// unchanged.
Result<int64_t> HighestInvoiceSerial(database::DBExecutor& db);

// Seeds LatestLisn from `saved_lisn` (the saved reply's `lisn`; nothing when
// it has none) and the state file of the current restaurant, then raises it
// to the serial after the store's highest when it stands below that (an
// unreadable store is logged and raises nothing). Returns the value
// LatestLisn holds afterwards.
double SeedLoginSerial(std::optional<double> saved_lisn, database::DBExecutor& store);

}  // namespace qd::models
