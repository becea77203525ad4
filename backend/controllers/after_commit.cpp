/*
 * Carries out what a database write leaves to do once it has committed: printing KOT tickets and
 * bills, and uploading invoices. The LayOut functions turn a write into an AfterCommit and, inside
 * its transaction, record the prints as owed. The AfterCommit is then either worked through on the
 * caller's thread by RunHere or posted to a FollowUpRunner, which hands prints to its lanes and
 * uploads to one thread of its own. Settling a print clears its owed record. The runner's closed,
 * withdrawn and upload queue state is shared under mu_.
 */
#include "backend/controllers/after_commit.h"

#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "backend/controllers/settled_prints.h"
#include "backend/core/log.h"
#include "backend/database/models/owed_prints.h"
#include "backend/print_pdf/invoice_print.h"

namespace qd::controllers {
namespace {

using print_pdf::PrintFailure;
using print_pdf::PrintKind;

// "KOT 3 of table T5 (id 12)", "bill INV0004 of table T5 (id 7)".
std::string Describe(const print_pdf::PrintSubject& s) {
  return fmt::format("{} {} of table {} (id {})", s.Kind == PrintKind::Kot ? "KOT" : "bill", s.Number, s.Table, s.Id);
}

// The log line is written in any case, the event only when there is a listener. An empty printer
// name reads as "did not print on its printer".
void Raise(const PrintFailure& failure, const EventFn& emit) {
  const print_pdf::PrintSubject& s = failure.Subject;
  log::Printf("WARN: {} did not print on {}{}: {}", Describe(s), s.Printer.empty() ? "its printer" : s.Printer,
              s.Profile.empty() ? "" : " (profile " + s.Profile + ")", failure.Error);
  if (emit) emit(kPrintFailedEvent, Value(print_pdf::PrintFailurePayload(failure)));
}

// Gives every job without a deadline of its own `deadline`.
void SetDeadline(std::vector<AfterCommitStep>& steps, print_pdf::Clock::time_point deadline) {
  for (AfterCommitStep& step : steps) {
    for (print_pdf::PrintJob& job : step.Prints) {
      // The maximum time point stands for "none set"; a deadline the job already carries is kept.
      if (job.Deadline == print_pdf::Clock::time_point::max()) job.Deadline = deadline;
    }
  }
}

// An exception is turned into Failed here, since one leaving the upload thread would end the
// process. The ended event goes out whatever the outcome, also when there was no Send to call, so
// a listener waiting for this invoice is released.
UploadOutcome SendUpload(const AfterCommitUpload& upload, const EventFn& emit) {
  UploadOutcome outcome = UploadOutcome::Unneeded;
  try {
    if (upload.Send) outcome = upload.Send();
  } catch (const std::exception& e) {
    log::Printf("ERROR: the upload of invoice {} after a commit failed: {}", upload.InvId, e.what());
    outcome = UploadOutcome::Failed;
  }
  if (emit) emit(kUploadEndedEvent, Value(ValueMap{{"inv_id", Value(static_cast<long long>(upload.InvId))}}));
  return outcome;
}

// A write's prints, on record as owed in its transaction `order` until they
// settle. Those the store could not record still print: the write is not
// refused for them, only no longer safe from a stop before they are out.
void RecordOwed(database::DBExecutor& order, database::Pool& db, AfterCommit& after) {
  if (Status s = OwePrints(order, db, after); !s.ok()) {
    log::Printf("ERROR: the prints of a write are not on record until they are out: {}", s.error().Text());
  }
}

}  // namespace

void AfterCommit::Append(AfterCommit more) {
  for (auto& step : more.Steps) Steps.push_back(std::move(step));
  for (auto& failure : more.Unprinted) Unprinted.push_back(std::move(failure));
  for (auto& upload : more.Uploads) Uploads.push_back(std::move(upload));
}

std::string KotOrder(int64_t kot_id) { return fmt::format("kot {}", kot_id); }
std::string BillOrder(int64_t inv_id) { return fmt::format("bill {}", inv_id); }

// Tickets that could not be made and tickets ready to print travel side by side: with three
// tickets of which one failed, the result has one unprinted entry and one step of two jobs.
// Without jobs no step is added.
AfterCommit KotTicketsStep(int64_t kot_id, print_pdf::KotPrint print) {
  AfterCommit after;
  after.Unprinted = std::move(print.Failed);
  if (!print.Jobs.empty()) after.Steps.push_back({KotOrder(kot_id), std::move(print.Jobs)});
  return after;
}

AfterCommit BillStep(std::string order, print_pdf::PrintJob job) {
  AfterCommit after;
  std::vector<print_pdf::PrintJob> jobs;
  jobs.push_back(std::move(job));
  after.Steps.push_back({std::move(order), std::move(jobs)});
  return after;
}

namespace {

// The KOT's tickets, or the one unprinted print of a KOT whose tickets could
// not be made.
AfterCommit KotTickets(int64_t kot_id, Result<print_pdf::KotPrint> print, std::string_view print_log) {
  if (!print.ok()) {
    log::Printf("{}{}", print_log, print.error().Text());
    AfterCommit after;
    // Only the kind and the id are known at this point, so the other texts of the subject stay
    // empty.
    after.Unprinted.push_back(PrintFailure{{PrintKind::Kot, kot_id, "", "", "", "", ""}, print.error().Text()});
    return after;
  }
  return KotTicketsStep(kot_id, std::move(*print));
}

}  // namespace

KotPrinting PrepareKotPrinting(database::Pool& db, bool forcePrint, bool printIfEnabled) {
  KotPrinting printing{forcePrint, printIfEnabled};
  printing.Store = db.shared_from_this();
  // Without either flag the profiles are not read at all. A failed read is not reported here: it
  // stays in Profiles, and LayOutKotTicketsInWrite turns it into an unprinted print for the KOT it
  // is asked about.
  if (forcePrint || printIfEnabled) printing.Profiles = print_pdf::LoadKotPrinterProfiles(db);
  return printing;
}

AfterCommit LayOutKotTicketsInWrite(database::DBExecutor& order, const KotPrinting& printing, int64_t kot_id,
                                    std::string_view print_log) {
  if (!printing.Profiles.ok()) return KotTickets(kot_id, printing.Profiles.error(), print_log);
  AfterCommit after = KotTickets(
      kot_id, print_pdf::PrepareKOT(order, *printing.Profiles, kot_id, printing.forcePrint, printing.printIfEnabled),
      print_log);
  // When the tickets could not be made there are no steps, and this records nothing. Without a
  // Store the tickets still print, but with no owed record behind them.
  if (printing.Store) RecordOwed(order, *printing.Store, after);
  return after;
}

// Works from the pool and not from a write's transaction, and records nothing as owed: a reprint
// cut off by a stop leaves no record behind.
AfterCommit LayOutKotTicketsForReprint(database::Pool& db, int64_t kot_id, bool forcePrint, bool printIfEnabled,
                                       std::string_view print_log) {
  return KotTickets(kot_id, print_pdf::PrepareKOT(db, kot_id, forcePrint, printIfEnabled), print_log);
}

// Has three outcomes: an error becomes one unprinted bill, a result without a job means there is
// nothing to print and gives an empty AfterCommit, and a job becomes one step that is recorded as
// owed.
AfterCommit LayOutBillInWrite(database::Pool& db, database::DBExecutor& order, int64_t inv_id, bool forcePrint,
                              bool printIfEnabled, std::string_view print_log) {
  auto bill = print_pdf::PrepareInvoice(db, order, inv_id, forcePrint, printIfEnabled);
  if (!bill.ok()) {
    log::Printf("{}{}", print_log, bill.error().Text());
    AfterCommit after;
    after.Unprinted.push_back(PrintFailure{{PrintKind::Bill, inv_id, "", "", "", "", ""}, bill.error().Text()});
    return after;
  }
  if (!*bill) return {};
  (*bill)->LogFailure = std::string(print_log);
  AfterCommit after = BillStep(BillOrder(inv_id), std::move(**bill));
  RecordOwed(order, db, after);
  return after;
}

// Writes one owed record per job through `tx`, so the records commit or roll back together with
// the write itself. It stops at the first record that fails: jobs before it keep their record and
// their wrapped callbacks, while that job and those after it stay as they were and can still
// print.
Status OwePrints(database::DBExecutor& tx, database::Pool& db, AfterCommit& after) {
  // The callbacks run long after this call has returned, so they share ownership of the pool
  // instead of keeping a reference to it.
  std::shared_ptr<database::Pool> store = db.shared_from_this();
  for (AfterCommitStep& step : after.Steps) {
    for (print_pdf::PrintJob& job : step.Prints) {
      const print_pdf::PrintSubject& s = job.Subject;
      models::OwedPrint owed;
      owed.Kind = s.Kind == print_pdf::PrintKind::Bill ? models::kOwedBill : models::kOwedKot;
      owed.SubjectId = s.Id;
      owed.Number = s.Number;
      owed.TabLabel = s.Table;
      owed.Profile = s.Profile;
      owed.Printer = s.Printer;
      owed.Bill = s.Bill;
      auto id = models::RecordOwedPrint(tx, owed);
      if (!id.ok()) return id.error();
      // The old callback is moved into the lambda before the assignment replaces it, so it
      // survives as `then` and runs once the record is cleared.
      job.Settled = [store, id = *id, then = std::move(job.Settled)] {
        ClearSettledPrint(*store, id);
        if (then) then();
      };
      // Each copy the print server took is noted on the record, so that a
      // later start can ask the server whether it printed.
      job.HandedOver = [store, id = *id, subject = s, then = std::move(job.HandedOver)](
                           const rawprint::ServerJob& taken) {
        if (Status noted = models::NoteOwedServerJob(*store, id, {taken.Id, taken.Uuid}); !noted.ok()) {
          log::Printf("ERROR: {} (job {} on {} counts as never taken if the program stops before it ends)",
                      noted.error().Text(), taken.Id, taken.Printer);
        } else {
          log::Printf("DEBUG: {} is print job {} at the print server, on {}", Describe(subject), taken.Id,
                      taken.Printer);
        }
        if (then) then(taken);
      };
    }
  }
  return Ok();
}

// Does everything on the calling thread, one item after another, and returns when the last upload
// has ended. Upload outcomes are dropped, because there is no queue here that could take up
// waiting bills later.
void RunHere(rawprint::Spooler& spooler, AfterCommit after, const EventFn& emit) {
  for (const PrintFailure& f : after.Unprinted) Raise(f, emit);
  SetDeadline(after.Steps, print_pdf::Clock::now() + print_pdf::kPrintDeadline);
  const print_pdf::FailureFn report = [&emit](const PrintFailure& f) { Raise(f, emit); };
  for (AfterCommitStep& step : after.Steps) {
    for (const print_pdf::PrintJob& job : step.Prints) {
      std::optional<PrintFailure> outcome;
      try {
        outcome = print_pdf::SendJob(spooler, job);
      } catch (const std::exception& e) {
        // An exception counts as a failed print of this job alone, so the jobs after it still get
        // their turn and this one is settled like the rest.
        outcome = PrintFailure{job.Subject, job.ErrorPrefix + e.what()};
      }
      print_pdf::Settle(job, outcome, report);
    }
  }
  for (const AfterCommitUpload& upload : after.Uploads) (void)SendUpload(upload, emit);
}

FollowUpRunner::FollowUpRunner(std::string name, Options options, EventFn emit)
    : name_(std::move(name)),
      upload_capacity_(options.Uploads),
      print_deadline_(options.PrintDeadline),
      emit_(std::move(emit)),
      spooler_(std::move(options.Spooler)),
      lanes_(spooler_, options.Printing, [this](const PrintFailure& f) { Report(f); }) {
  // Started in the body, when the members RunUploads works with have all been constructed.
  upload_thread_ = std::thread([this] { RunUploads(); });
}

FollowUpRunner::~FollowUpRunner() {
  // Close empties the queue and keeps it empty, since both places that add to it check closed_.
  // The thread therefore finds nothing left once stopping_ is set and returns, after finishing an
  // upload already under way.
  Close();
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  upload_work_.notify_all();
  upload_thread_.join();
  // lanes_ goes next: it waits for the prints still on their way.
}

bool FollowUpRunner::Post(AfterCommit after, std::shared_ptr<const void> keep) {
  for (const PrintFailure& f : after.Unprinted) Raise(f, emit_);
  // The time runs from the posting, so waiting in a lane counts against the deadline.
  SetDeadline(after.Steps, print_pdf::Clock::now() + print_deadline_);
  // Both halves are run before their results are combined, so a refused print does not keep the
  // uploads from being queued. Prints listed in Unprinted do not make the result false.
  const bool printing = PostSteps(std::move(after.Steps), keep);
  const bool uploading = QueueUploads(std::move(after.Uploads), keep);
  return printing && uploading;
}

bool FollowUpRunner::PostSteps(std::vector<AfterCommitStep> steps, const std::shared_ptr<const void>& keep) {
  // The prints refused, each with why.
  std::vector<std::pair<print_pdf::PrintJob, std::string>> refused;
  bool closed = false;
  {
    // Under the runner's lock, so that a print posted as the runner is
    // withdrawn is either taken back with the others or refused.
    std::lock_guard lock(mu_);
    closed = closed_;
    for (AfterCommitStep& step : steps) {
      for (print_pdf::PrintJob& job : step.Prints) {
        // Refused before its Settled is wrapped below, so settling this job would clear the owed
        // record even after a withdrawal. That is why the last loop checks for the withdrawal
        // first.
        if (closed) {
          refused.emplace_back(std::move(job), "not sent: the program is shutting down");
          continue;
        }
        // A job that ends after the withdrawal is not settled, printed or
        // not: no page may have heard of it, and the end of the process may
        // come before its printer's answer does, so it stays owed and the
        // next start asks what became of it.
        job.Settled = [this, settled = std::move(job.Settled), keep] {
          if (settled && !Withdrawn()) settled();
        };
        // A job that comes back was not taken, because the lane of its printer is full; an empty
        // result means the lane owns it now.
        std::optional<print_pdf::PrintJob> full = lanes_.Send(std::move(job));
        if (!full) continue;
        log::Printf("WARN: {} refused a print after a commit ({}) on {}: its lane of {} is full", name_,
                    step.Order.empty() ? "no order" : step.Order, full->Subject.Printer,
                    lanes_.PerPrinter());
        refused.emplace_back(std::move(*full),
                             fmt::format("not sent: too many tickets are waiting for printer {}", full->Subject.Printer));
      }
    }
  }
  // A shutdown is logged once for the whole posting, for example with "kot 12, bill 7". The jobs
  // have been moved out of the steps by now, but the order texts are still there.
  if (closed && !steps.empty()) {
    std::string orders;
    for (const AfterCommitStep& step : steps) {
      if (!step.Order.empty()) orders += (orders.empty() ? "" : ", ") + step.Order;
    }
    log::Printf("WARN: {} refused the prints after a commit ({}): it is shutting down", name_,
                orders.empty() ? "no order" : orders);
  }
  const bool withdrawn = Withdrawn();
  // Runs after the lock is released, because Report and the wrapped Settled both take mu_ through
  // Withdrawn.
  for (const auto& [job, why] : refused) {
    // Withdrawn, the page may no longer listen: only logged, the job stays
    // owed for the next start.
    if (withdrawn) {
      Report(PrintFailure{job.Subject, why});
    } else {
      print_pdf::Settle(job, PrintFailure{job.Subject, why}, [this](const PrintFailure& f) { Report(f); });
    }
  }
  return refused.empty();
}

// Accepts uploads one by one until the queue is full. With a capacity of 2 and one upload waiting,
// a posting of two gets its first queued; the second sets missed_ and makes the result false.
bool FollowUpRunner::QueueUploads(std::vector<AfterCommitUpload> uploads, const std::shared_ptr<const void>& keep) {
  bool all = true;
  for (AfterCommitUpload& upload : uploads) {
    bool closed = false;
    {
      std::lock_guard lock(mu_);
      closed = closed_;
      if (!closed && uploads_.size() < upload_capacity_) {
        uploads_.push_back({std::move(upload), keep});
        upload_work_.notify_one();
        continue;
      }
      // Left in its store's queue: the next pass takes it.
      if (!closed) missed_ = true;
    }
    all = false;
    log::Printf("WARN: {} left the upload of invoice {} to the next sync: {}", name_, upload.InvId,
                closed ? "it is shutting down"
                       : fmt::format("{} uploads are already waiting for the back office", upload_capacity_));
  }
  return all;
}

// Both waits use the same point in time, so waiting for the lanes first does not lengthen the
// total.
bool FollowUpRunner::WaitIdle(std::chrono::steady_clock::time_point deadline) {
  if (!lanes_.WaitIdle(deadline)) return false;
  std::unique_lock lock(mu_);
  return idle_.wait_until(lock, deadline, [&] { return UploadsIdle(); });
}

// May be called more than once, as the destructor does after a Withdraw: the second call finds an
// empty queue and logs nothing. An upload already being sent is not interrupted, and neither are
// prints in the lanes.
void FollowUpRunner::Close() {
  std::deque<UploadItem> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(uploads_);
    EndPass();
    if (UploadsIdle()) idle_.notify_all();
  }
  for (const UploadItem& item : dropped) {
    log::Printf("WARN: {} left the upload of invoice {} to the next sync: it is shutting down", name_,
                item.upload.InvId);
  }
}

// The order matters: Close first, so that no new print enters the lanes, then the prints are taken
// back and settled, and only then is the runner marked as withdrawn.
size_t FollowUpRunner::Withdraw(std::string_view why) {
  Close();
  std::vector<print_pdf::PrintJob> taken;
  {
    std::lock_guard lock(mu_);
    taken = lanes_.TakeBack();
  }
  // Told while the page still listens, so they settle.
  for (const print_pdf::PrintJob& job : taken) {
    print_pdf::Settle(job, PrintFailure{job.Subject, std::string(why)}, [this](const PrintFailure& f) { Raise(f, emit_); });
  }
  {
    std::lock_guard lock(mu_);
    // Set only now because the Settled wrapper from PostSteps does nothing once this is true; set
    // earlier, the prints just reported as failed would stay owed.
    withdrawn_ = true;
  }
  if (!taken.empty()) log::Printf("WARN: {} took back {} print(s) after commits that had not started", name_, taken.size());
  return taken.size();
}

void FollowUpRunner::RunUploads() {
  for (;;) {
    UploadItem item;
    {
      std::unique_lock lock(mu_);
      upload_work_.wait(lock, [&] { return stopping_ || !uploads_.empty(); });
      if (uploads_.empty()) return;  // stopping: Close left the rest to the next sync
      item = std::move(uploads_.front());
      uploads_.pop_front();
      // Set under the same lock as the removal, so there is no moment when the queue looks empty
      // while its last upload is still to be sent.
      uploading_ = true;
    }
    const UploadOutcome outcome = SendUpload(item.upload, emit_);
    // Comes before uploading_ is cleared, so the next bill of a pass is already queued when
    // idleness is judged and WaitIdle does not return between two bills.
    FollowUpload(item, outcome);
    // Let go before idleness is announced, so a caller woken from WaitIdle does not find this item
    // still holding it.
    item.keep.reset();
    {
      std::lock_guard lock(mu_);
      uploading_ = false;
      if (UploadsIdle()) idle_.notify_all();
    }
  }
}

// Decides after an upload whether a pass over the waiting bills starts, goes on or ends. For
// example, invoice 12 fails and sets missed_; invoice 13 is then sent, so a pass starts at 0. If
// Next(0) gives 12, it is queued as a waited item, and once it has been sent Next(12) is asked for
// the following one.
void FollowUpRunner::FollowUpload(const UploadItem& item, UploadOutcome outcome) {
  std::shared_ptr<const WaitingBills> from;
  int64_t after = 0;
  {
    std::lock_guard lock(mu_);
    // The pass's own bill has ended: the position moves past it and the pass is free to fetch
    // another. If the bill failed, EndPass below resets both again.
    if (item.waited) {
      pass_after_ = item.upload.InvId;
      pass_busy_ = false;
    }
    switch (outcome) {
      case UploadOutcome::Failed:
        // The back office fails again: what waits, waits for the next pass.
        missed_ = true;
        EndPass();
        break;
      case UploadOutcome::Offline:
        if (pass_) {
          missed_ = true;
          EndPass();
        }
        break;
      case UploadOutcome::Sent:
        // A pass starts only if something was missed, so ordinary successful uploads do not search
        // the store. Clearing missed_ first lets a failure during the pass set it anew.
        if (!pass_ && missed_ && item.upload.Waiting && !closed_) {
          missed_ = false;
          pass_ = item.upload.Waiting;
          pass_after_ = 0;
          pass_keep_ = item.keep;
          log::Printf("INFO: {}: the back office accepts uploads again; the bills that waited go up one at a time",
                      name_);
        }
        break;
      case UploadOutcome::Unneeded:
        break;
    }
    if (pass_ && !pass_busy_ && !closed_) {
      // The local copy keeps the source alive while Next runs without the lock, even if Close ends
      // the pass meanwhile. Marking the pass busy keeps other uploads that end from fetching a
      // second bill for it.
      from = pass_;
      after = pass_after_;
      pass_busy_ = true;
    }
  }
  // The store is read outside the lock; the pass may have ended meanwhile.
  while (from) {
    std::optional<AfterCommitUpload> next = from->Next(after);
    std::lock_guard lock(mu_);
    // Close may have ended the pass during the read; the bill just found is then not queued.
    if (pass_ != from || closed_) break;
    if (!next) {
      log::Printf("INFO: {}: no bill waits for the back office any more", name_);
      EndPass();
      break;
    }
    after = next->InvId;
    pass_after_ = after;
    const bool queued = std::any_of(uploads_.begin(), uploads_.end(),
                                    [&](const UploadItem& u) { return u.upload.InvId == after; });
    // The search goes on from this bill's id, and the lock is released before Next reads the store
    // again.
    if (queued) continue;  // its own upload takes it
    uploads_.push_back({std::move(*next), pass_keep_, true});
    upload_work_.notify_one();
    break;
  }
}

// Expects the caller to hold mu_, as Close and FollowUpload do. It leaves missed_ alone, so
// whether another pass is due is the caller's decision.
void FollowUpRunner::EndPass() {
  pass_.reset();
  pass_keep_.reset();
  pass_after_ = 0;
  pass_busy_ = false;
}

// Takes mu_ itself, so it must not be called by code that already holds it.
bool FollowUpRunner::Withdrawn() {
  std::lock_guard lock(mu_);
  return withdrawn_;
}

// Serves the lanes and the refused prints alike. Once the runner is withdrawn a failure is only
// logged and no event goes out.
void FollowUpRunner::Report(const PrintFailure& failure) {
  if (!Withdrawn()) return Raise(failure, emit_);
  log::Printf("WARN: {} {} did not print on {} after the runner was withdrawn: {}", name_, Describe(failure.Subject),
              failure.Subject.Printer.empty() ? "its printer" : failure.Subject.Printer, failure.Error);
}

}  // namespace qd::controllers
