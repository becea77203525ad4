#include "backend/print_pdf/print_jobs.h"

#include <exception>
#include <memory>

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

std::optional<PrintFailure> SendJob(rawprint::Spooler& spooler, const PrintJob& job) {
  const PrintSubject& s = job.Subject;
  const std::string profile = Quote(s.Profile);
  int64_t sent = 0;
  std::optional<Error> last;
  for (int64_t copy = 1; copy <= job.Copies; ++copy) {
    if (Clock::now() >= job.Deadline) {
      // Out of time before this copy went: it and the rest are withdrawn,
      // never sent late.
      if (sent == 0) last = rawprint::WithdrawnJob();
      log::Printf("WARN: {} of {} copies of {} sent to {}; the rest withdrawn, out of time", sent, job.Copies,
                  job.Document, s.Printer);
      break;
    }
    Status printed = job.Pdf ? PrintPdfBytes(spooler, job.Document, job.Bytes, s.Printer, job.Deadline)
                             : printThermalBytes(spooler, s.Printer, job.Document, job.Bytes, job.Deadline);
    if (printed.ok()) {
      ++sent;
      if (s.Kind == PrintKind::Kot) {
        log::Printf("DEBUG printKOTOneProfile: profile {} copy {}/{} sent to printer {}", profile, copy, job.Copies,
                    Quote(s.Printer));
      } else {
        log::Write(job.Pdf ? "Succesfully printed invoice PDF" : "Succesfully printed invoice THERMAL");
      }
      continue;
    }
    last = printed.error();
    if (s.Kind == PrintKind::Kot) {
      log::Printf("ERROR: failed to print KOT on profile {} ({}): {}", profile, s.Printer, printed.error().Text());
    }
    if (job.StopAtFailure || printed.error().Is<rawprint::PrintTimedOutDetail>()) break;
  }
  if (sent > 0 || !last) return std::nullopt;
  PrintFailure failure{s, job.ErrorPrefix + last->Text()};
  if (!job.LogFailure.empty()) log::Printf("{}{}", job.LogFailure, failure.Error);
  return failure;
}

void Settle(const PrintJob& job, const std::optional<PrintFailure>& failure, const FailureFn& report) {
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

PrintPool::PrintPool(Options options) : capacity_(options.Queue) {
  threads_.reserve(options.Threads);
  for (size_t i = 0; i < options.Threads; ++i) threads_.emplace_back([this] { Run(); });
}

PrintPool::~PrintPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

bool PrintPool::TryPost(std::function<void()>& task) {
  {
    std::lock_guard lock(mu_);
    if (threads_.empty() || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

void PrintPool::Run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to send
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

namespace {

// A job that threw fails with what it threw, and is settled as any other.
std::optional<PrintFailure> SendAndSettle(rawprint::Spooler& spooler, const PrintJob& job, const FailureFn& report) {
  std::optional<PrintFailure> outcome;
  try {
    outcome = SendJob(spooler, job);
  } catch (const std::exception& e) {
    outcome = PrintFailure{job.Subject, job.ErrorPrefix + e.what()};
  }
  Settle(job, outcome, report);
  return outcome;
}

// One job's outcome and the count of jobs of its print still sending.
struct Batch {
  explicit Batch(size_t n) : outcomes(n), left(n) {}
  std::vector<std::optional<PrintFailure>> outcomes;
  std::mutex mu;
  std::condition_variable done;
  size_t left;

  void Send(rawprint::Spooler& spooler, size_t i, const PrintJob& job, const FailureFn& report) {
    std::optional<PrintFailure> outcome = SendAndSettle(spooler, job, report);
    std::lock_guard lock(mu);
    outcomes[i] = std::move(outcome);
    if (--left == 0) done.notify_all();
  }
};

}  // namespace

std::vector<PrintFailure> PrintPool::SendAll(rawprint::Spooler& spooler, std::vector<PrintJob> jobs,
                                             const FailureFn& report) {
  auto batch = std::make_shared<Batch>(jobs.size());
  auto shared = std::make_shared<const std::vector<PrintJob>>(std::move(jobs));
  std::vector<size_t> here;
  // The tasks may use `spooler` and `report`: this call returns only once
  // every one ended.
  for (size_t i = 0; i < shared->size(); ++i) {
    std::function<void()> task = [batch, shared, i, &spooler, &report] {
      batch->Send(spooler, i, (*shared)[i], report);
    };
    if (i == 0 || !TryPost(task)) here.push_back(i);
  }
  for (size_t i : here) batch->Send(spooler, i, (*shared)[i], report);
  std::unique_lock lock(batch->mu);
  batch->done.wait(lock, [&] { return batch->left == 0; });
  std::vector<PrintFailure> failed;
  for (auto& outcome : batch->outcomes) {
    if (outcome) failed.push_back(std::move(*outcome));
  }
  return failed;
}

std::vector<PrintFailure> SendAll(rawprint::Spooler& spooler, PrintPool* pool, std::vector<PrintJob> jobs,
                                  const FailureFn& report) {
  if (pool) return pool->SendAll(spooler, std::move(jobs), report);
  std::vector<PrintFailure> failed;
  for (const PrintJob& job : jobs) {
    std::optional<PrintFailure> outcome = SendAndSettle(spooler, job, report);
    if (outcome) failed.push_back(std::move(*outcome));
  }
  return failed;
}

}  // namespace qd::print_pdf
