#include "backend/controllers/owed_prints.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "backend/controllers/settled_prints.h"
#include "backend/core/log.h"
#include "backend/database/models/owed_prints.h"

namespace qd::controllers {
namespace {

std::string Described(const models::OwedPrint& p) {
  return fmt::format("{} {} of table {} (id {}) on {}{}, owed since {}", p.Kind != models::kOwedBill ? "KOT" : "bill",
                     p.Number, p.TabLabel, p.SubjectId, p.Printer.empty() ? "its printer" : p.Printer,
                     p.Profile.empty() ? "" : " (profile " + p.Profile + ")", p.OwedAt);
}

// Tells `p` with `cause`, then forgets it.
void Tell(database::Pool& db, const models::OwedPrint& p, const std::string& cause, const EventFn& emit) {
  const bool kot = p.Kind != models::kOwedBill;
  print_pdf::PrintFailure lost{{kot ? print_pdf::PrintKind::Kot : print_pdf::PrintKind::Bill, p.SubjectId, p.Number,
                                p.TabLabel, p.Profile, p.Printer, p.Bill},
                               cause};
  log::Printf("WARN: {}: {}", Described(p), cause);
  if (emit) {
    try {
      emit(kPrintFailedEvent, Value(print_pdf::PrintFailurePayload(lost)));
    } catch (const std::exception& e) {
      log::Printf("ERROR: the page was not told of {}: {}", Described(p), e.what());
    }
  }
  // Forgotten once told, as a print that settled: a record the store
  // cannot remove now goes once it writes again, and one still there at
  // the next start is told again, which is better than not at all.
  ClearSettledPrint(db, p.Id);
}

// One owed print the server took, its copies' jobs followed: it ends once
// every one has, printed when one of them did.
class Asked {
 public:
  Asked(std::shared_ptr<database::Pool> db, models::OwedPrint print, EventFn emit)
      : db_(std::move(db)), print_(std::move(print)), emit_(std::move(emit)), left_(print_.ServerJobs.size()) {}

  void Ended(const models::OwedServerJob& job, Status outcome) {
    std::unique_lock lock(mu_);
    if (outcome.ok()) {
      if (!printed_) printed_ = job.Id;
    } else {
      const Error& e = outcome.error();
      // The one that may have printed tells most: the cashier looks first.
      const bool unsure = e.Is<rawprint::PrintUnconfirmedDetail>();
      if (!cause_ || (unsure && !unsure_)) {
        cause_ = e.Is<rawprint::JobUnknownDetail>() ? std::string(kLostAtStopError) : e.Text();
        unsure_ = unsure;
      }
      log::Printf("INFO: print job {} on {} of {}: {}", job.Id, print_.Printer, Described(print_), e.Text());
    }
    if (--left_ > 0) return;
    lock.unlock();
    if (printed_) {
      log::Printf("INFO: {}: printed, print job {} completed at the print server", Described(print_), *printed_);
      ClearSettledPrint(*db_, print_.Id);
      return;
    }
    Tell(*db_, print_, cause_.value_or(kLostAtStopError), emit_);
  }

  const models::OwedPrint& print() const { return print_; }

 private:
  const std::shared_ptr<database::Pool> db_;
  const models::OwedPrint print_;
  const EventFn emit_;
  std::mutex mu_;
  size_t left_;
  std::optional<int> printed_;
  std::optional<std::string> cause_;
  bool unsure_ = false;
};

}  // namespace

size_t TellPrintsOwedBeforeThisStart(database::Pool& db, rawprint::Spooler& spooler, const EventFn& emit,
                                     std::chrono::milliseconds within) {
  auto owed = models::OwedPrintsOfEarlierRuns(db);
  if (!owed.ok()) {
    log::Printf("ERROR: the prints owed before this start are not told: {}", owed.error().Text());
    return 0;
  }
  const auto by = print_pdf::Clock::now() + within;
  size_t taken = 0;
  for (models::OwedPrint& p : *owed) {
    // This run's own from here on: no other login takes it up, and a stop
    // before its end leaves it to the next start. A store that cannot
    // write (a full disk) does not keep it from the cashier: told twice is
    // better than not told.
    auto adopted = models::AdoptOwedPrint(db, p.Id, p.Run);
    if (!adopted.ok()) {
      log::Printf("ERROR: {}: {}", Described(p), adopted.error().Text());
    } else if (!*adopted) {
      continue;  // another login's
    }
    ++taken;
    if (p.ServerJobs.empty()) {
      Tell(db, p, kLostAtStopError, emit);
      continue;
    }
    std::string ids;
    for (const models::OwedServerJob& job : p.ServerJobs) ids += (ids.empty() ? "" : ", ") + std::to_string(job.Id);
    log::Printf("INFO: {}: asking the print server about its print job{} {}", Described(p),
                p.ServerJobs.size() > 1 ? "s" : "", ids);
    auto asked = std::make_shared<Asked>(db.shared_from_this(), std::move(p), emit);
    for (const models::OwedServerJob& job : asked->print().ServerJobs) {
      spooler.Follow({asked->print().Printer, job.Id, job.Uuid}, by,
                     [asked, job](Status outcome) { asked->Ended(job, std::move(outcome)); });
    }
  }
  return taken;
}

}  // namespace qd::controllers
