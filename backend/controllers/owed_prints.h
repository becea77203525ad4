// The prints the order writes owe, kept on record beside the orders
// (models/owed_prints.h) from the write's own transaction until each is on
// its printer or the cashier has been told it is not: a stop or a crash
// between the answer and the printer then loses no ticket in silence.
//
// At the next start, once the cashier has logged in and the page listens,
// each print an earlier run still owed is told as a print that did not go
// out, with kLostAtStopError, and its record goes. It is not sent again: it
// may have reached its printer just before the program stopped, and
// reprinting it is the cashier's choice, so a ticket is never doubled.
// What becomes of the record of a print that settled is settled_prints.h's.
//
// Thread-safety: TellPrintsOwedBeforeThisStart may be called from any thread.
#pragma once

#include <cstddef>

#include "backend/controllers/after_commit.h"
#include "backend/core/error.h"
#include "backend/database/db.h"

namespace qd::controllers {

// The cause told with a print an earlier run owed.
inline constexpr const char* kLostAtStopError =
    "not confirmed printed before the program stopped: reprint from the order screen";

// Tells each print owed before this start (logged, and raised through `emit`
// as kPrintFailedEvent), then forgets it as a print that settled
// (ClearSettledPrint, settled_prints.h); the number told. A failure to read
// the store is logged, and the records stay for the next login. Two calls at
// once may both tell a print: told twice is better than not told.
size_t TellPrintsOwedBeforeThisStart(database::Pool& db, const EventFn& emit);

}  // namespace qd::controllers
