/*
 * Submits a print job copy by copy to the spooler and boils the copies' outcomes down to one end,
 * which a caller either blocks on or gets through a pool of threads. In the pooled path a job goes
 * from Send into its printer's lane, by way of ready_ to a thread in Run, then through HandOver to
 * Copies; the final callback settles it and lowers the counts in Ended. No lock is held while the
 * spooler or a job's callbacks run, because a job's end may come back inside the very call that
 * submits it.
 */
#include "backend/print_pdf/print_jobs.h"

#include <algorithm>
#include <exception>
#include <future>
#include <memory>
#include <utility>

#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/print_pdf/system_printers.h"
#include "backend/print_pdf/thermal_print.h"
#include "backend/services/rawprint/spooler.h"

namespace qd::print_pdf {

ValueMap PrintSubjectPayload(const PrintSubject& s) {
  return ValueMap{
      {"kind", Value(s.Kind == PrintKind::Kot ? "kot" : "bill")},
      {"id", Value(static_cast<long long>(s.Id))},
      {"number", Value(s.Number)},
      {"table", Value(s.Table)},
      {"profile", Value(s.Profile)},
      {"printer", Value(s.Printer)},
      {"bill", Value(s.Bill)},
  };
}

ValueMap PrintFailurePayload(const PrintFailure& failure) {
  ValueMap payload = PrintSubjectPayload(failure.Subject);
  payload.emplace("error", Value(failure.Error));
  return payload;
}

namespace {

using EndFn = std::function<void(std::optional<PrintFailure>)>;

// One job's copies, handed over one after another, each ending on its own
// (on the spooler's thread, or at once for a spooler without a follower):
// the job ends once every copy handed over has ended.
class Copies : public std::enable_shared_from_this<Copies> {
 public:
  Copies(std::shared_ptr<const PrintJob> job, EndFn ended) : job_(std::move(job)), ended_(std::move(ended)) {}

  // The lock is dropped around Submit, since CopyEnded takes mu_ and may run on this same thread
  // before Submit returns.
  void Send(rawprint::Spooler& spooler) {
    const PrintJob& job = *job_;
    const PrintSubject& s = job.Subject;
    for (int64_t copy = 1; copy <= job.Copies; ++copy) {
      std::unique_lock lock(mu_);
      if (stop_) break;
      if (Clock::now() >= job.Deadline) {
        // Out of time before this copy went: it and the rest are withdrawn,
        // never sent late.
        if (handed_ == 0) last_ = rawprint::WithdrawnJob();
        log::Printf("WARN: {} of {} copies of {} handed to {}; the rest withdrawn, out of time", handed_, job.Copies,
                    job.Document, s.Printer);
        break;
      }
      ++handed_;
      lock.unlock();
      if (job.Pdf) log::Printf("PDF print: {} {}", job.Document, s.Printer);
      std::optional<rawprint::ServerJob> taken;
      try {
        // Holding self in the callback keeps this object alive after Send has returned, until the
        // last copy has ended.
        taken = spooler.Submit({s.Printer, job.Document, job.Bytes, job.Pdf}, job.Deadline,
                               [self = shared_from_this(), copy](Status st) { self->CopyEnded(copy, std::move(st)); });
      } catch (const std::exception& e) {
        // A throwing Submit is counted as a failed copy; otherwise ended_copies_ would stay below
        // handed_ and the job would never end.
        CopyEnded(copy, Error(e.what()));
      }
      // The copy may already have ended by now. A throw here is only logged, as the copy is with
      // the server and its outcome still counts.
      if (taken && job.HandedOver) {
        try {
          job.HandedOver(*taken);
        } catch (const std::exception& e) {
          log::Printf("ERROR: the print server's job {} on {} could not be noted: {}", taken->Id, s.Printer, e.what());
        }
      }
    }
    // Exactly one side finishes the job. If both of two copies ended inside Submit, 2 == 2 and
    // Finish runs here; if one is still out, 1 != 2 and its CopyEnded finishes later. With Copies
    // at 0 the test is 0 == 0, and the job ends without a failure.
    std::unique_lock lock(mu_);
    all_handed_ = true;
    if (ended_copies_ == handed_) Finish(lock);
  }

 private:
  void CopyEnded(int64_t copy, Status outcome) {
    const PrintJob& job = *job_;
    const PrintSubject& s = job.Subject;
    // Translated first, so that the log, last_ and the timeout test below all work on the same
    // result.
    outcome = job.Pdf ? PdfJobResult(outcome, job.Document, s.Printer) : ThermalJobResult(std::move(outcome));
    if (outcome.ok()) {
      if (s.Kind == PrintKind::Kot) {
        log::Printf("DEBUG printKOTOneProfile: profile {} copy {}/{} sent to printer {}", Quote(s.Profile), copy,
                    job.Copies, Quote(s.Printer));
      } else {
        log::Write(job.Pdf ? "Succesfully printed invoice PDF" : "Succesfully printed invoice THERMAL");
      }
    } else if (s.Kind == PrintKind::Kot) {
      log::Printf("ERROR: failed to print KOT on profile {} ({}): {}", Quote(s.Profile), s.Printer,
                  outcome.error().Text());
    }
    std::unique_lock lock(mu_);
    if (outcome.ok()) {
      ++sent_;
    } else {
      last_ = outcome.error();
      // A bill stops at its first failed copy; a copy out of time ends any
      // job.
      stop_ = stop_ || job.StopAtFailure || outcome.error().Is<rawprint::PrintTimedOutDetail>();
    }
    ++ended_copies_;
    if (all_handed_ && ended_copies_ == handed_) Finish(lock);
  }

  // The job's end: its failure when not one copy printed (a partial one is
  // only logged).
  void Finish(std::unique_lock<std::mutex>& lock) {
    std::optional<PrintFailure> failure;
    // One printed copy out of three gives no failure; with none printed, the text comes from the
    // failure recorded last.
    if (sent_ == 0 && last_) failure = PrintFailure{job_->Subject, job_->ErrorPrefix + last_->Text()};
    EndFn ended = std::move(ended_);
    lock.unlock();
    if (failure && !job_->LogFailure.empty()) log::Printf("{}{}", job_->LogFailure, failure->Error);
    if (ended) ended(std::move(failure));
  }

  const std::shared_ptr<const PrintJob> job_;
  EndFn ended_;
  std::mutex mu_;
  int64_t handed_ = 0;
  int64_t ended_copies_ = 0;
  int64_t sent_ = 0;
  bool all_handed_ = false;
  bool stop_ = false;
  std::optional<Error> last_;
};

// Hands the job's copies over through `spooler`; `ended` runs once they all
// ended.
void SendCopies(rawprint::Spooler& spooler, std::shared_ptr<const PrintJob> job, EndFn ended) {
  std::make_shared<Copies>(std::move(job), std::move(ended))->Send(spooler);
}

}  // namespace

std::optional<PrintFailure> SendJob(rawprint::Spooler& spooler, const PrintJob& job) {
  // Shared because std::function needs a copyable callable and a promise can only be moved; it
  // also keeps the promise alive if this function returns while set_value is still finishing on
  // another thread.
  auto end = std::make_shared<std::promise<std::optional<PrintFailure>>>();
  std::future<std::optional<PrintFailure>> ended = end->get_future();
  SendCopies(spooler, std::make_shared<const PrintJob>(job),
             [end](std::optional<PrintFailure> failure) { end->set_value(std::move(failure)); });
  return ended.get();
}

void Settle(const PrintJob& job, const std::optional<PrintFailure>& failure, const FailureFn& report) {
  // Two separate try blocks, so a report that throws does not keep Settled from running.
  try {
    if (failure && report) report(*failure);
  } catch (const std::exception& e) {
    log::Printf("ERROR: telling that a print did not go out failed: {}", e.what());
  }
  try {
    if (job.Settled) job.Settled();
  } catch (const std::exception& e) {
    log::Printf("ERROR: the end of a print could not be recorded: {}", e.what());
  }
}

// Both options are raised to at least 1: a capacity of 0 would refuse every job, and without
// threads no queued job would be handed over.
PrintLanes::PrintLanes(std::shared_ptr<rawprint::Spooler> spooler, Options options, FailureFn report)
    : spooler_(std::move(spooler)), capacity_(std::max<size_t>(1, options.PerPrinter)), report_(std::move(report)) {
  const size_t threads = std::max<size_t>(1, options.Threads);
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

PrintLanes::~PrintLanes() {
  {
    std::unique_lock lock(mu_);
    // Waiting comes before stopping_ because the callbacks of jobs in flight use this object
    // through a plain pointer.
    idle_.wait(lock, [&] { return unended_ == 0; });
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

std::optional<PrintJob> PrintLanes::Send(PrintJob job) {
  {
    std::lock_guard lock(mu_);
    // Copied, since `job` is moved into the lane before the name is needed for ready_.
    const std::string printer = job.Subject.Printer;
    Lane& lane = lanes_[printer];
    // With a capacity of at least 1, a lane just created here always has room, so a refusal leaves
    // no empty lane behind.
    if (lane.waiting.size() + lane.inFlight >= capacity_) return job;
    lane.waiting.push_back(std::move(job));
    ++unended_;
    // The flag stays true from the push onto ready_ until a thread finds nothing more waiting, so
    // a printer is in ready_ at most once.
    if (!lane.handing) {
      lane.handing = true;  // ready: one thread at a time takes its jobs
      ready_.push_back(printer);
    }
  }
  work_.notify_one();
  return std::nullopt;
}

bool PrintLanes::WaitIdle(Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return idle_.wait_until(lock, deadline, [&] { return unended_ == 0; });
}

size_t PrintLanes::Waiting() {
  std::lock_guard lock(mu_);
  size_t waiting = 0;
  for (const auto& [printer, lane] : lanes_) waiting += lane.waiting.size();
  return waiting;
}

std::vector<PrintJob> PrintLanes::TakeBack() {
  std::vector<PrintJob> taken;
  {
    std::lock_guard lock(mu_);
    for (auto it = lanes_.begin(); it != lanes_.end();) {
      // The iterator moves on before Reap may erase the lane it pointed to.
      auto lane = it++;
      for (PrintJob& job : lane->second.waiting) taken.push_back(std::move(job));
      // With three jobs waiting and one in flight, unended_ falls from 4 to 1. The printer's name
      // may stay in ready_; Run copes with a lane emptied this way.
      unended_ -= lane->second.waiting.size();
      lane->second.waiting.clear();
      Reap(lane);
    }
    if (unended_ == 0) idle_.notify_all();
  }
  return taken;
}

// The caller holds mu_ and must not use the iterator afterwards. A lane still marked as handing is
// kept, because Run looks it up again without checking that it exists.
void PrintLanes::Reap(std::map<std::string, Lane>::iterator lane) {
  const Lane& l = lane->second;
  if (l.waiting.empty() && l.inFlight == 0 && !l.handing) lanes_.erase(lane);
}

void PrintLanes::Run() {
  for (;;) {
    std::string printer;
    PrintJob job;
    {
      std::unique_lock lock(mu_);
      work_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
      if (ready_.empty()) return;  // stopping, and nothing left to hand over
      printer = std::move(ready_.front());
      ready_.pop_front();
      auto lane = lanes_.find(printer);
      if (lane->second.waiting.empty()) {  // taken back meanwhile
        lane->second.handing = false;
        Reap(lane);
        continue;
      }
      job = std::move(lane->second.waiting.front());
      lane->second.waiting.pop_front();
      ++lane->second.inFlight;
    }
    // Called without mu_, since the job may end during the call and Ended locks it.
    HandOver(printer, std::move(job));
    {
      std::lock_guard lock(mu_);
      auto lane = lanes_.find(printer);
      if (!lane->second.waiting.empty()) {
        // Going to the back of the queue lets other ready printers have their turn before this
        // one's next job.
        ready_.push_back(printer);
      } else {
        lane->second.handing = false;
        Reap(lane);
      }
    }
    work_.notify_one();
  }
}

void PrintLanes::HandOver(const std::string& printer, PrintJob job) {
  auto shared = std::make_shared<const PrintJob>(std::move(job));
  // The printer's name is captured by value, as the string in Run may be gone when the job ends.
  SendCopies(*spooler_, shared, [this, shared, printer](std::optional<PrintFailure> failure) {
    // Settled before it is counted as ended, so once WaitIdle returns true the reports and Settled
    // callbacks have run too.
    Settle(*shared, failure, report_);
    Ended(printer);
  });
}

void PrintLanes::Ended(const std::string& printer) {
  std::lock_guard lock(mu_);
  // The lane is sure to exist: this job's share of inFlight has kept Reap from erasing it.
  auto lane = lanes_.find(printer);
  --lane->second.inFlight;
  Reap(lane);
  if (--unended_ == 0) idle_.notify_all();
}

}  // namespace qd::print_pdf
