// Prints laid out and ready to go, and the lanes that send them, one per
// printer.
//
// A PrintJob is one KOT ticket for one printer profile, or one bill, with
// its bytes laid out when the job was made: a write's jobs inside its own
// transaction, from the state it commits (controllers/after_commit.h), so
// neither an edit committed meanwhile nor whatever the store holds by the
// time the printer takes it (a KOT edited again, an invoice removed by its
// accepted upload) changes them: the printer gets the order as it was
// written. Sending a job is its copies, one spooler job each, all within
// the job's Deadline: it counts from the write's answer, so time spent
// waiting in a lane counts too. A copy is given what is left of it
// (rawprint::Spooler::Submit), a copy whose time has run out before it was
// handed over is withdrawn, never sent late, and a copy that runs out of
// time ends its job. So a ticket is on its printer by its deadline, or
// reported by then: as not printed once the spooler has withdrawn it (it
// never prints later), else as not confirmed printed.
//
// Every job ends exactly once: on its printer, or as a PrintFailure handed
// to whoever reports it (refused, out of time, withdrawn, never sent), and
// then its Settled runs, so a record of the print owed can be cleared.
//
// PrintLanes gives each printer queue a lane of its own. A lane hands its
// jobs to the spooler one after another in the order they were sent to it,
// each job's copies one after another, and its next job as soon as the
// print server has taken the last copy of the one before, never waiting for
// the printer: the server prints a queue's jobs in the order it took them.
// So the tickets on a printer keep the order in which they were sent (a
// KOT's edit never overtakes its first ticket there), a slow printer
// pipelines, and a printer that is off or hangs keeps only its own jobs in
// flight until their deadlines, costing no other printer a moment. A lane
// holds at most Options::PerPrinter jobs waiting or in flight: one it has no
// room for is handed back at once, for the caller to tell. Handing a job
// over takes a local print server milliseconds; the threads that do it are
// bounded (Options::Threads), each lane using one at a time, so a print
// server that hangs, or a fake spooler that holds its jobs, holds at most
// that many lanes at once.
//
// Thread-safety: SendJob may be called from any number of threads at once;
// a PrintLanes' members from any thread. A job's end may come on the
// spooler's thread. The destructor waits for every job sent to end (each
// does by its deadline), then joins its threads; it must not run on one of
// them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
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
  // Runs for each copy the print server has taken, with its job there: a
  // later start can ask the server what became of it.
  std::function<void(const rawprint::ServerJob&)> HandedOver;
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

// How a failure is told (the log and the page); may be empty.
using FailureFn = std::function<void(const PrintFailure&)>;

// Sends the job's copies through `spooler` and waits for them to end (each
// success and failure logged); the failure when no copy printed. No copy
// asked for is no failure. It does not settle the job.
std::optional<PrintFailure> SendJob(rawprint::Spooler& spooler, const PrintJob& job);

// Ends `job`: `failure`, when set, goes to `report`, then the job's Settled
// runs (an exception of either is logged, never thrown).
void Settle(const PrintJob& job, const std::optional<PrintFailure>& failure, const FailureFn& report);

class PrintLanes {
 public:
  struct Options {
    // Jobs waiting or in flight on one printer. A printer that is off keeps
    // each of its jobs until its deadline: at four tickets a second for it,
    // some sixty.
    size_t PerPrinter = 128;
    // Lanes handing a job over at once.
    size_t Threads = 8;
  };

  // Each job's end is told through `report` (when set), then it settles.
  PrintLanes(std::shared_ptr<rawprint::Spooler> spooler, Options options, FailureFn report);
  ~PrintLanes();
  PrintLanes(const PrintLanes&) = delete;
  PrintLanes& operator=(const PrintLanes&) = delete;

  // Queues `job` at the end of its printer's lane; the job back, neither
  // told nor settled, when the lane has no room for it.
  std::optional<PrintJob> Send(PrintJob job);
  size_t PerPrinter() const { return capacity_; }
  // The jobs waiting in their lanes behind one of their printer's being
  // handed over: what keeps a printer's tickets in the order sent.
  size_t Waiting();

  // Whether every job sent so far has ended by `deadline`.
  bool WaitIdle(Clock::time_point deadline);

  // Takes back every job no copy of which has been handed over yet, lane by
  // lane in their order, neither told nor settled.
  std::vector<PrintJob> TakeBack();

 private:
  struct Lane {
    std::deque<PrintJob> waiting;
    size_t inFlight = 0;  // being handed over, or handed over and not ended
    bool handing = false;
  };

  void Run();
  void HandOver(const std::string& printer, PrintJob job);
  void Ended(const std::string& printer);
  // Forgets a lane that holds nothing.
  void Reap(std::map<std::string, Lane>::iterator lane);

  const std::shared_ptr<rawprint::Spooler> spooler_;
  const size_t capacity_;
  const FailureFn report_;
  std::mutex mu_;
  std::condition_variable work_;  // a lane is ready
  std::condition_variable idle_;
  std::map<std::string, Lane> lanes_;  // by printer
  std::deque<std::string> ready_;      // lanes with a job waiting and none being handed over
  size_t unended_ = 0;                 // jobs sent that have not ended
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qd::print_pdf
