// Prints laid out and ready to go, and the pool of threads that sends them.
//
// A PrintJob is one KOT ticket for one printer profile, or one bill, with
// its bytes laid out when the job was made: a write's jobs inside its own
// transaction, from the state it commits (controllers/after_commit.h), so
// neither an edit committed meanwhile nor whatever the store holds by the
// time the printer takes it (a KOT edited again, an invoice removed by its
// accepted upload) changes them: the printer gets the order as it was
// written. Sending a job is its copies, one spooler job each, all within
// the job's Deadline: it counts from the write's answer, so time spent
// waiting in a queue counts too. A copy is given what is left of it
// (rawprint::Spooler::PrintRawBy), a copy whose time has run out before it
// was sent is withdrawn, never sent late, and a copy that runs out of time
// ends its job. So a ticket is on its printer by its deadline, or reported
// by then: as not printed once the spooler has withdrawn it (it never
// prints later), else as not confirmed printed.
//
// Every job ends exactly once: on its printer, or as a PrintFailure handed
// to whoever reports it (refused, out of time, withdrawn, never sent), and
// then its Settled runs, so a record of the print owed can be cleared.
//
// PrintPool sends the jobs of one print at the same time, each on a thread
// of its own, so a KOT printed on three kitchen printers of one hung server
// costs one deadline, not three. Its threads and its queue are bounded: a
// job the pool has no room for is sent on the calling thread, after the
// others started.
//
// Thread-safety: SendJob may be called from any number of threads at once;
// a PrintPool's members from any thread. The pool's destructor sends the jobs
// still queued, then joins its threads; it must not run on one of them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/core/value.h"
#include "backend/services/rawprint/spooler.h"

namespace qd::print_pdf {

enum class PrintKind { Kot, Bill };

// How long after the write's answer a print may take to be on its printer.
inline constexpr std::chrono::milliseconds kPrintDeadline = std::chrono::seconds(15);
using Clock = std::chrono::steady_clock;

// What a job prints, for the log and the page.
struct PrintSubject {
  PrintKind Kind = PrintKind::Kot;
  int64_t Id = 0;        // the KOT's or the invoice's id
  std::string Number;    // the KOT's number on its order, the bill's number
  std::string Table;     // the table's label
  std::string Profile;   // the KOT printer profile's name (KOTs only)
  std::string Printer;   // the queue
  // The number of the bill of the KOT's order ("" while it has none), or the
  // bill's own: once the bill has gone to the back office and left this
  // computer, a reprint finds the order there by it.
  std::string Bill;
};

struct PrintJob {
  PrintSubject Subject;
  std::string Document;  // the job's name in the queue
  std::string Bytes;
  bool Pdf = false;      // a PDF document; otherwise raw printer bytes
  int64_t Copies = 1;
  // A bill stops at its first failed copy; the copies of a KOT ticket after
  // a refused one are still tried.
  bool StopAtFailure = false;
  // The failure's text is ErrorPrefix and the spooler's cause; a job with a
  // LogFailure writes that and the failure's text to the log when no copy
  // printed (the copies of a KOT log each of their own).
  std::string ErrorPrefix;
  std::string LogFailure;
  // When the job must be on its printer; max() (not yet given one) leaves
  // each copy the spooler's own bound. The runners set it when they are
  // handed the job (after_commit.h).
  Clock::time_point Deadline = Clock::time_point::max();
  // Runs once when the job has ended: after its copies went out, or after
  // its failure was reported (Settle).
  std::function<void()> Settled;
};

// A print of which not one copy went out (a partial one is only logged):
// a refused job, one that ran out of time, or one never sent.
struct PrintFailure {
  PrintSubject Subject;
  std::string Error;  // the cause, as the spooler said it
};

// The subject as the pages receive it: {"kind": "kot" or "bill", "id",
// "number", "table", "profile", "printer", "bill"} (texts but the id).
ValueMap PrintSubjectPayload(const PrintSubject& subject);
// The failure as the pages receive it: the subject's and "error".
ValueMap PrintFailurePayload(const PrintFailure& failure);

// Sends the job's copies through `spooler` on the calling thread (each
// success and failure logged); the failure when no copy printed. No copy
// asked for is no failure. It does not settle the job.
std::optional<PrintFailure> SendJob(rawprint::Spooler& spooler, const PrintJob& job);

// How a failure is told (the log and the page); may be empty.
using FailureFn = std::function<void(const PrintFailure&)>;

// Ends `job`: `failure`, when set, goes to `report`, then the job's Settled
// runs (an exception of either is logged, never thrown).
void Settle(const PrintJob& job, const std::optional<PrintFailure>& failure, const FailureFn& report);

class PrintPool {
 public:
  struct Options {
    size_t Threads = 8;  // jobs sent at once, beyond the caller's own
    size_t Queue = 64;   // jobs waiting for a thread
  };

  explicit PrintPool(Options options);
  PrintPool() : PrintPool(Options{}) {}
  ~PrintPool();
  PrintPool(const PrintPool&) = delete;
  PrintPool& operator=(const PrintPool&) = delete;

  // Sends every job through `spooler` at once: the first on the calling
  // thread, the others on the pool's threads while it has room, the rest on
  // the calling thread. Each job is settled as soon as it ends, its failure
  // through `report`. Returns when all have ended, with those that did not
  // print, in the order given.
  std::vector<PrintFailure> SendAll(rawprint::Spooler& spooler, std::vector<PrintJob> jobs,
                                    const FailureFn& report = nullptr);

 private:
  bool TryPost(std::function<void()>& task);
  void Run();

  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// SendAll on `pool`, or every job in turn on the calling thread without one,
// each settled as it ends.
std::vector<PrintFailure> SendAll(rawprint::Spooler& spooler, PrintPool* pool, std::vector<PrintJob> jobs,
                                  const FailureFn& report = nullptr);

}  // namespace qd::print_pdf
