#include "backend/controllers/owed_prints.h"

#include "backend/controllers/settled_prints.h"
#include "backend/core/log.h"
#include "backend/database/models/owed_prints.h"
#include "backend/print_pdf/print_jobs.h"

namespace qd::controllers {

size_t TellPrintsOwedBeforeThisStart(database::Pool& db, const EventFn& emit) {
  auto owed = models::OwedPrintsOfEarlierRuns(db);
  if (!owed.ok()) {
    log::Printf("ERROR: the prints owed before this start are not told: {}", owed.error().Text());
    return 0;
  }
  for (const models::OwedPrint& p : *owed) {
    const bool kot = p.Kind != models::kOwedBill;
    print_pdf::PrintFailure lost{{kot ? print_pdf::PrintKind::Kot : print_pdf::PrintKind::Bill, p.SubjectId, p.Number,
                                  p.TabLabel, p.Profile, p.Printer, p.Bill},
                                 kLostAtStopError};
    log::Printf("WARN: {} {} of table {} (id {}) on {}{}, owed since {}: {}", kot ? "KOT" : "bill", p.Number,
                p.TabLabel, p.SubjectId, p.Printer.empty() ? "its printer" : p.Printer,
                p.Profile.empty() ? "" : " (profile " + p.Profile + ")", p.OwedAt, kLostAtStopError);
    if (emit) emit(kPrintFailedEvent, Value(print_pdf::PrintFailurePayload(lost)));
    // Forgotten once told, as a print that settled: a record the store
    // cannot remove now goes once it writes again, and one still there at
    // the next login is told again, which is better than not at all.
    ClearSettledPrint(db, p.Id);
  }
  return owed->size();
}

}  // namespace qd::controllers
