// The prints the order writes owe, kept on record beside the orders
// (models/owed_prints.h) from the write's own transaction until each is on
// its printer or the cashier has been told it is not: a stop or a crash
// between the answer and the printer then loses no ticket in silence.
//
// At the next start, once the cashier has logged in and the page listens,
// each print an earlier run still owed is taken up. One the print server
// never took is told as a print that did not go out, with kLostAtStopError.
// One it took is asked after first: printed, it is cleared with no warning;
// cancelled or stopped, it is told as the server's end says; still waiting,
// it is followed to its end, within a deadline, at which it is cancelled
// and told as a print is live; one the server can no longer tell about is
// told with kLostAtStopError. Either way its record goes. It is never sent
// again: it may have reached its printer just before the program stopped,
// and reprinting it is the cashier's choice, so a ticket is never doubled.
// What becomes of the record of a print that settled, or was told, is
// settled_prints.h's.
//
// Thread-safety: TellPrintsOwedBeforeThisStart may be called from any
// thread.
#pragma once

#include <chrono>
#include <cstddef>

#include "backend/controllers/after_commit.h"
#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/print_pdf/print_jobs.h"
#include "backend/services/rawprint/spooler.h"

namespace qd::controllers {

// The cause told with a print an earlier run owed that the print server
// never took, or cannot tell about any more.
inline constexpr const char* kLostAtStopError =
    "not confirmed printed before the program stopped: reprint from the order screen";

// Takes up each print owed before this start, as above: those the print
// server never took are told (logged, and raised through `emit` as
// kPrintFailedEvent) before it returns; those it took are asked after
// through `spooler` (its Follow), by `within` from now, and told or cleared
// as each ends, on the spooler's thread (`spooler` must outlive that; its
// end first leaves them for the next start); either way the record goes as
// a print that settled (ClearSettledPrint). The number taken up. A failure
// to read the store is logged, and the records stay for the next login; a
// print another call has taken up is that call's (one the store could not
// mark as taken is taken all the same: told twice is better than not told).
size_t TellPrintsOwedBeforeThisStart(database::Pool& db, rawprint::Spooler& spooler, const EventFn& emit,
                                     std::chrono::milliseconds within = print_pdf::kPrintDeadline);

}  // namespace qd::controllers
