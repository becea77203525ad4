// What follows an order's commit: the prints and a bill's upload that must
// never hold up the answer, and the runner that does them.
//
// A workflow that wrote an order answers once its transaction committed;
// what it leaves to do comes back with its result as Committed<T>, an
// AfterCommit: steps, each the prints of one KOT or bill laid out inside the
// write's own transaction from the state it commits (LayOutKotTicketsInWrite,
// LayOutBillInWrite; print_jobs.h), the prints that could not even be
// laid out, and the bills to upload. Its caller hands them to the store's
// one FollowUpRunner, which the program makes beside the store handle and
// shares between the counter and the LAN server (so the tickets of a KOT
// keep one order whoever wrote them), or a direct caller (a test) runs them
// at once with RunHere. A hung print server then costs each print its
// deadline, and a hung back office costs the uploads alone, never the
// cashier, the waiter or the kitchen's tickets.
//
// FollowUpRunner: lanes by what their work may wait for. The prints go on
// print_pdf::PrintLanes, a lane per printer queue: each job of a step goes
// to the end of its printer's lane as the step is posted, so the tickets on
// a printer keep the order their writes were posted in (a KOT's edit or
// cancellation never overtakes its first ticket on a printer that is slow),
// while a printer that is off or hangs holds only its own lane: a step
// waits for none of its printers, and the other printers' tickets print as
// if nothing happened. A job its printer's lane has no room for is told at
// once as not sent, with a log line naming what it drops. The upload lane is
// one thread and a bounded queue of its own: uploads go out one at a time
// (each holds the store's upload lock across its call to the back office,
// so more at once would only wait), and an upload that finds the queue full
// or the runner closed is left, with a log line, to the store's queue of
// unsynced bills for the next sync, as a bill made offline is. Once an
// upload is accepted after some failed or were left so (the back office
// answers again), the lane takes the bills that waited from that store's
// queue (WaitingBills), one at a time behind the uploads already queued:
// one pass through the queue in id order, which ends where the queue does,
// at the next failure (the rest waits for the next pass), when the counter
// is offline, or when the runner closes. A bill a pass finds queued on the
// lane already is left to that upload. When an upload has ended (whatever
// its outcome) the page hears kUploadEndedEvent, so the sync badge follows
// it.
//
// Every print that did not go out (refused, out of time, dropped, or never
// laid out) is logged and raised as the page event kPrintFailedEvent with
// print_pdf::PrintFailurePayload, so the cashier learns which KOT or bill to
// print again: the write's own answer stays a success. A print's deadline
// counts from the moment its runner is handed it (Options::PrintDeadline),
// one for all the jobs of a step, so a ticket that waited in its lane behind
// a hung print server is withdrawn and told, never printed late in silence.
// Each print job is settled exactly once (print_pdf::Settle: its Settled
// runs after it printed or after its failure was raised), whichever way it
// ends: printed, refused, out of time, or refused by a full lane or a
// closed runner. Only at the program's end (Withdraw) does a job stay
// unsettled: one the print server already has when the page stops
// listening keeps its record of the print owed (owed_prints.h), and the
// next start asks the server what became of it.
//
// Thread-safety: every member of FollowUpRunner may be called from any
// thread; a job is handed over on one of its lanes' threads and ends on the
// spooler's, an upload runs on its upload thread. The destructor hands over
// the jobs still waiting and waits for every job to end (each does by its
// deadline), leaves the uploads queued to the next sync, then joins its
// threads; it must not run on one of them. The jobs and uploads run after
// the caller's store handle may have gone: Post's `keep` holds it for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backend/core/value.h"
#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/database/models/kot_printer_profiles.h"
#include "backend/print_pdf/kot_print.h"
#include "backend/print_pdf/print_jobs.h"
#include "backend/services/rawprint/spooler.h"

namespace qd::controllers {

// The page event of a print that did not go out; its payload is
// print_pdf::PrintFailurePayload.
inline constexpr const char* kPrintFailedEvent = "printFailed";
// The page event of an upload after a commit that has ended, sent or not:
// {"inv_id": the local invoice id}.
inline constexpr const char* kUploadEndedEvent = "invoiceUploadEnded";

// How a runner raises its page events: (event name, payload).
using EventFn = std::function<void(const std::string& event, const Value& payload)>;

struct AfterCommitStep {
  std::string Order;                        // the KOT or bill the prints are of, for the log ("" for none)
  std::vector<print_pdf::PrintJob> Prints;  // each at the end of its printer's lane
};

// How one bill's upload ended.
enum class UploadOutcome {
  Sent,      // the back office has the bill
  Failed,    // it has not: the bill stays in the store's queue of unsynced bills
  Offline,   // not tried: no internet, or the counter in offline mode
  Unneeded,  // nothing to send: not a bill to upload now, or no longer in the store
};

struct WaitingBills;

// One bill's upload: Send uploads it (or finds it need not) and only logs a
// failure; the bill stays in the store's queue until accepted. Waiting is
// that queue of the bill's store, from which the upload lane takes the
// bills that waited once the back office answers again (none: it does not).
struct AfterCommitUpload {
  int64_t InvId = 0;
  std::function<UploadOutcome()> Send;
  std::shared_ptr<const WaitingBills> Waiting = nullptr;
};

// A store's queue of unsynced bills as the upload lane reads it: Next gives
// the upload of the first bill in it after local invoice id `after`, in id
// order, or nothing when no bill waits past it (or it cannot be read,
// logged). Called on the upload lane's thread.
struct WaitingBills {
  std::function<std::optional<AfterCommitUpload>(int64_t after)> Next;
};

struct AfterCommit {
  std::vector<AfterCommitStep> Steps;
  std::vector<print_pdf::PrintFailure> Unprinted;  // could not be laid out
  std::vector<AfterCommitUpload> Uploads;          // on the upload lane, after the prints were queued

  bool empty() const { return Steps.empty() && Unprinted.empty() && Uploads.empty(); }
  // Adds `more` after what is here.
  void Append(AfterCommit more);
};

// A write's result with what follows its commit.
template <class T>
struct Committed {
  T Value{};
  AfterCommit After;
};

// The orders of a KOT's prints and of a bill's.
std::string KotOrder(int64_t kot_id);
std::string BillOrder(int64_t inv_id);

// A KOT's tickets laid out (print_pdf/kot_print.h), as one step in the
// KOT's order; those that could not be made are unprinted prints.
AfterCommit KotTicketsStep(int64_t kot_id, print_pdf::KotPrint print);
// One bill's job as a step in `order` ("" for none).
AfterCommit BillStep(std::string order, print_pdf::PrintJob job);

// A write's KOT print as it is settled before the write's transaction
// begins: PrintKOT's two flags (print_pdf/kot_print.h) and the KOT printer
// profiles, read on the pool (their migrations may write there, which no
// holder of an order transaction may do). Both flags false: nothing read.
struct KotPrinting {
  bool forcePrint = false;
  bool printIfEnabled = false;
  Result<std::vector<models::KotPrinterProfile>> Profiles = std::vector<models::KotPrinterProfile>{};
  // The store of the write, where its tickets are owed (owed_prints.h)
  // until they settle; none: not on record.
  std::shared_ptr<database::Pool> Store = nullptr;
};
KotPrinting PrepareKotPrinting(database::Pool& db, bool forcePrint, bool printIfEnabled);

// The one place where a write's KOT tickets are laid out: inside the
// write's own transaction `order`, after its last change to the KOT and
// before its commit, so the tickets show exactly what it commits and an
// edit committed by another writer meanwhile cannot reach them. One step in
// the KOT's order; a KOT whose tickets cannot be made (the profiles could
// not be read, nor the KOT) is logged after `print_log` and is one unprinted
// print. Each ticket is recorded as owed on `order` too, so that the write
// and its tickets are on record together. The caller posts the result only
// once the transaction committed.
AfterCommit LayOutKotTicketsInWrite(database::DBExecutor& order, const KotPrinting& printing, int64_t kot_id,
                                    std::string_view print_log);

// The same for a print that follows no write (a reprint): the KOT's
// tickets as PrintKOT picks them, laid out now from one read snapshot.
AfterCommit LayOutKotTicketsForReprint(database::Pool& db, int64_t kot_id, bool forcePrint, bool printIfEnabled,
                                       std::string_view print_log);

// The one place where a write's bill is laid out: the bill of local invoice
// `inv_id` as PrintInvoice prints it (print_pdf/invoice_print.h), its
// invoice and KOTs read from the write's own transaction `order` before it
// commits, as one step in the bill's order, recorded as owed on `order`
// too; a failure to lay it out or to print it is logged after `print_log`.
// Nothing when the bill is not to print.
AfterCommit LayOutBillInWrite(database::Pool& db, database::DBExecutor& order, int64_t inv_id, bool forcePrint,
                              bool printIfEnabled, std::string_view print_log);

// Records every print job of `after` as owed, on `tx`: the write's own
// transaction before it commits, so that the write and the prints it owes
// are on record together or not at all (models/owed_prints.h;
// owed_prints.h tells what a stop left). Each job's Settled then also
// clears its record, on `db` (the store of the write, held by the job until
// it settles; ClearSettledPrint: a record the store cannot clear then goes
// once it writes again), and its HandedOver notes there each print-server
// job of it. A failure is the store's.
Status OwePrints(database::DBExecutor& tx, database::Pool& db, AfterCommit& after);

// Sends the prints laid out through `spooler`, one after another on this
// thread, then the uploads, in order, before it returns; what did not print
// is logged and raised through `emit` (when set), and so is the end of each
// upload.
void RunHere(rawprint::Spooler& spooler, AfterCommit after, const EventFn& emit);

class FollowUpRunner {
 public:
  struct Options {
    // The lanes of the printers: how many jobs each holds, how many are
    // handed over at once.
    print_pdf::PrintLanes::Options Printing{};
    // Uploads waiting for the upload lane. Each may take the HTTP limit
    // while the back office does not answer; past this many, a bill waits
    // for the next sync instead.
    size_t Uploads = 32;
    // How long after Post (the write's answer) a print may take to be on
    // its printer; time in its lane counts, and a job out of time is
    // withdrawn and told.
    std::chrono::milliseconds PrintDeadline = print_pdf::kPrintDeadline;
    // What the prints go through; required.
    std::shared_ptr<rawprint::Spooler> Spooler;
  };

  // `name` is the runner's in the log ("the counter and the LAN server");
  // `emit` may be empty.
  FollowUpRunner(std::string name, Options options, EventFn emit);
  ~FollowUpRunner();
  FollowUpRunner(const FollowUpRunner&) = delete;
  FollowUpRunner& operator=(const FollowUpRunner&) = delete;

  // Raises `after`'s unprinted prints, then queues each print at the end of
  // its printer's lane and its uploads on the upload lane; `keep` lives
  // until they have ended. False when some are refused: prints whose lane
  // has no room (each raised as not sent; the others go on), or uploads the
  // upload queue has no room for (logged, left to the next sync), or
  // anything on a closed runner.
  bool Post(AfterCommit after, std::shared_ptr<const void> keep = nullptr);

  // Whether every step and upload posted so far has ended by `deadline`.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline);
  // The prints waiting in their printer's lane behind an earlier one (a
  // KOT's edit behind the KOT's first ticket).
  size_t PrintsWaiting() { return lanes_.Waiting(); }
  // Takes no more work. The steps queued still run; the uploads queued are
  // left to the next sync (logged), the one in progress ends on its own.
  void Close();
  // Closes, and takes back the prints no copy of which has been handed to
  // the print server: each is told as not printed with `why` and settled;
  // the uploads queued are left to the next sync, as Close leaves them. For
  // the program's end, while the page still listens: the prints the server
  // has go on, but from here on no job settles (its record of a print owed
  // stays for the next start) and a failure is only logged, since the page
  // may no longer listen. The number of prints told.
  size_t Withdraw(std::string_view why);

 private:
  struct UploadItem {
    AfterCommitUpload upload;
    std::shared_ptr<const void> keep;
    bool waited = false;  // taken from the store's queue by a pass
  };

  bool PostSteps(std::vector<AfterCommitStep> steps, const std::shared_ptr<const void>& keep);
  bool QueueUploads(std::vector<AfterCommitUpload> uploads, const std::shared_ptr<const void>& keep);
  void RunUploads();
  // After an upload ended: starts, goes on with or ends the pass over the
  // bills that waited (see above).
  void FollowUpload(const UploadItem& item, UploadOutcome outcome);
  void EndPass();
  bool Withdrawn();
  void Report(const print_pdf::PrintFailure& failure);
  bool UploadsIdle() const { return uploads_.empty() && !uploading_; }

  const std::string name_;
  const size_t upload_capacity_;
  const std::chrono::milliseconds print_deadline_;
  const EventFn emit_;
  const std::shared_ptr<rawprint::Spooler> spooler_;

  std::mutex mu_;
  std::condition_variable upload_work_;  // an upload is waiting
  std::condition_variable idle_;         // the upload lane is idle
  std::deque<UploadItem> uploads_;       // waiting for the upload lane
  bool uploading_ = false;
  // Some bill was left in its store's queue (its upload failed, or found
  // the lane full) since the last pass began.
  bool missed_ = false;
  // The pass in progress: the queue it reads, the last bill it took, and
  // the store it holds open.
  std::shared_ptr<const WaitingBills> pass_;
  int64_t pass_after_ = 0;
  std::shared_ptr<const void> pass_keep_;
  bool pass_busy_ = false;  // the bill the pass took is queued or going out
  bool closed_ = false;
  bool stopping_ = false;
  bool withdrawn_ = false;
  std::thread upload_thread_;
  // Last: its jobs end through Report, so it goes first.
  print_pdf::PrintLanes lanes_;
};

}  // namespace qd::controllers
