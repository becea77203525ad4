// The records of the prints that settled (printed, or their failure told;
// models/owed_prints.h): each goes at once (ClearSettledPrint). One the store
// cannot remove then (a full disk, a failing write) is kept in memory
// (Pool::Settled, database/settled_prints.h) and removed again
// (ClearSettledPrints) at the next print that settles, on App's timer and
// at a clean stop, so that once the store writes again the next start does
// not tell a print that completed (owed_prints.h).
//
// Thread-safety: both functions may be called from any thread, also at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "backend/database/db.h"

namespace qd::controllers {

// Removes the record `id` of a print that settled; then, when that worked,
// those kept before it. A record the store cannot remove is kept (logged).
void ClearSettledPrint(database::Pool& db, int64_t id);

// Removes the records kept, oldest first, and stops at the first the store
// still cannot remove (it and those after it stay kept); the number removed.
size_t ClearSettledPrints(database::Pool& db);

}  // namespace qd::controllers
