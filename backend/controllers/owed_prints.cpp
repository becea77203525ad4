#include "backend/controllers/owed_prints.h"

#include <memory>

#include "backend/core/log.h"
#include "backend/database/models/owed_prints.h"
#include "backend/print_pdf/print_jobs.h"

namespace qd::controllers {

Status OwePrints(database::DBExecutor& tx, database::Pool& db, AfterCommit& after) {
  std::shared_ptr<database::Pool> store = db.shared_from_this();
  for (AfterCommitStep& step : after.Steps) {
    for (print_pdf::PrintJob& job : step.Prints) {
      const print_pdf::PrintSubject& s = job.Subject;
      auto id = models::RecordOwedPrint(
          tx, models::OwedPrint{.Kind = s.Kind == print_pdf::PrintKind::Bill ? models::kOwedBill : models::kOwedKot,
                                .SubjectId = s.Id,
                                .Number = s.Number,
                                .TabLabel = s.Table,
                                .Profile = s.Profile,
                                .Printer = s.Printer});
      if (!id.ok()) return id.error();
      job.Settled = [store, id = *id, then = std::move(job.Settled)] {
        if (Status cleared = models::SettleOwedPrint(*store, id); !cleared.ok()) {
          log::Printf("ERROR: {} (it is told again at the next start)", cleared.error().Text());
        }
        if (then) then();
      };
    }
  }
  return Ok();
}

size_t TellPrintsOwedBeforeThisStart(database::Pool& db, const EventFn& emit) {
  auto owed = models::OwedPrintsOfEarlierRuns(db);
  if (!owed.ok()) {
    log::Printf("ERROR: the prints owed before this start are not told: {}", owed.error().Text());
    return 0;
  }
  for (const models::OwedPrint& p : *owed) {
    const bool kot = p.Kind != models::kOwedBill;
    print_pdf::PrintFailure lost{{kot ? print_pdf::PrintKind::Kot : print_pdf::PrintKind::Bill, p.SubjectId, p.Number,
                                  p.TabLabel, p.Profile, p.Printer},
                                 kLostAtStopError};
    log::Printf("WARN: {} {} of table {} (id {}) on {}{}, owed since {}: {}", kot ? "KOT" : "bill", p.Number,
                p.TabLabel, p.SubjectId, p.Printer.empty() ? "its printer" : p.Printer,
                p.Profile.empty() ? "" : " (profile " + p.Profile + ")", p.OwedAt, kLostAtStopError);
    if (emit) emit(kPrintFailedEvent, Value(print_pdf::PrintFailurePayload(lost)));
    // Forgotten once told: a record that stays is told again at the next
    // login, which is better than not at all.
    if (Status s = models::SettleOwedPrint(db, p.Id); !s.ok()) log::Printf("ERROR: {}", s.error().Text());
  }
  return owed->size();
}

}  // namespace qd::controllers
