// The print spooler binding: jobs on a named print queue, followed until
// they are on their printer, and the list of the queues the print server
// offers.
//
// A raw job carries the printer's own bytes (ESC/POS) unchanged: the spooler
// passes them to the printer without filtering. A PDF job carries a PDF
// document, which the print server renders for the printer. The spooler is
// an interface so that ticket layouts and print routing can be tested with a
// fake: every print is handed the spooler it goes through (main's is the
// CUPS one, NewCupsSpooler). A fake implements PrintRaw (and PrintPdf when
// it prints bills as PDF); every other operation has a default built on
// those two.
//
// A job has two halves. Submit hands it to the print server and returns as
// soon as the server has taken it whole: a caller printing on several
// printers, or many tickets on one, never waits for a printer while it hands
// over the next job. Its end comes later, through the callback it was given:
// a job succeeds only once it is on its printer, which the CUPS spooler
// learns from one follower that asks the server about every job in flight
// at once (a server keeps a job whose printer is off or unreachable and
// retries it, so taken is not printed). The blocking calls (PrintRaw and the
// others) are Submit and a wait for that end.
//
// Every step of a job is checked: an unknown, stopped or rejecting queue, a
// job the server refuses and a failed write are errors for the caller, never
// a silent success. A print server that is not answering (stopped, or
// starting again) is asked again until the job's deadline. A job that fails
// after it was created is cancelled, so no half document prints and a
// ticket out of time never prints late. One the server had whole fails as
// not printed only once the server has cancelled it before any of it reached
// the printer; one it was already sending when cancelled (part of it may be
// out), or that it did not cancel or did not answer for, fails as not
// confirmed printed (PrintUnconfirmedDetail). A job that has not completed
// by its deadline is cancelled then (a half ticket the warning covers rather
// than a whole one printed minutes or hours later, after the cashier has
// printed it again). The job ends by its deadline, the cancel included,
// whether or not the server answers: nothing waits on it longer.
//
// The texts of the errors are for the cashier: they name the printer and say
// what happened ("the print server is not answering", "printer BAR is off or
// unreachable"); the technical detail (the server's socket, the system's
// error) goes to the log only.
//
// Thread-safety: every operation may be called from any number of threads
// at once. A job's end may run on the spooler's own thread: it must not call
// back into the spooler's blocking operations.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/error.h"

namespace qd::rawprint {

using Clock = std::chrono::steady_clock;

// The spooler does not know the queue. Its error text is the fixed
// "Couldn't find printer: printerName" (the name is not inserted).
struct PrinterNotFoundDetail : ErrorDetail {};

// One job to hand over: `data` is read before Submit returns.
struct JobRequest {
  std::string Printer;   // the queue
  std::string Document;  // the job's name in the queue
  std::string_view Data;
  bool Pdf = false;  // a PDF document; otherwise raw printer bytes
};

// A job the print server has taken: what is needed to ask for it again,
// also from a later run of the program.
struct ServerJob {
  std::string Printer;  // the queue
  int Id = 0;           // the server's id of the job
  // The job's own identity ("urn:uuid:..."): a server that starts counting
  // again from 1 gives an id to another job, never this.
  std::string Uuid;
};

// How a job ended: Ok once it is on its printer, else why not.
using JobEnd = std::function<void(Status)>;

class Spooler {
 public:
  virtual ~Spooler() = default;

  // Hands `data` unchanged to the queue `printer` as one raw job whose
  // document name is `document`; returns once it is on its printer or
  // failed.
  virtual Status PrintRaw(const std::string& printer, const std::string& document, std::string_view data) = 0;

  // Hands the PDF document `pdf` to the queue `printer` as one job named
  // `document`. A spooler that cannot print PDF documents says so as an
  // error (the default).
  virtual Status PrintPdf(const std::string& printer, const std::string& document, std::string_view pdf);

  // The same jobs, to be on their printer by `deadline`: a job that is not
  // by then is withdrawn (cancelled when it was already created) and fails
  // with PrintTimedOutDetail (or PrintUnconfirmedDetail, above), by the
  // deadline, and a deadline already past sends nothing. The defaults send
  // nothing past the deadline and otherwise leave the bound to PrintRaw and
  // PrintPdf.
  virtual Status PrintRawBy(const std::string& printer, const std::string& document, std::string_view data,
                            Clock::time_point deadline);
  virtual Status PrintPdfBy(const std::string& printer, const std::string& document, std::string_view pdf,
                            Clock::time_point deadline);

  // Hands the job over, to be on its printer by `deadline`, and returns once
  // the server has taken it whole: the job the server holds, which may print
  // from then on. Its end comes through `ended`, exactly once, by the
  // deadline, with what PrintRawBy would have returned. A job that ends
  // before the server has it whole (refused, out of time) has ended when
  // Submit returns, with no server job. The default sends the job whole
  // through PrintRawBy or PrintPdfBy on the calling thread, so a spooler
  // without a follower of its own ends each job before Submit returns.
  virtual std::optional<ServerJob> Submit(const JobRequest& job, Clock::time_point deadline, JobEnd ended);

  // Follows a job that an earlier run of the program handed over, as a
  // submitted one: `ended` runs once, Ok once it completed, by `deadline`, at
  // which a job still waiting is cancelled and fails as Submit's would. A
  // job the server can no longer tell about (unknown to it, or its id now
  // another job's) fails with JobUnknownDetail. The default: that, at once.
  virtual void Follow(const ServerJob& job, Clock::time_point deadline, JobEnd ended);

  // The names of the queues the server offers, in its order (none is not an
  // error). The default: an error saying the spooler cannot list them.
  virtual Result<std::vector<std::string>> InstalledPrinters();
};

// Carried by the error of a job (or a listing) that the print server did not
// finish within the spooler's deadline or the job's own: a server that
// hangs or does not answer, or a printer that is off, as opposed to a
// refusal.
struct PrintTimedOutDetail : ErrorDetail {};

// Carried (beside PrintTimedOutDetail) by the error of a job whose whole
// document the print server had and which may be on paper, whole or in
// part, or may yet print: "not confirmed printed by the print server: "
// and why, e.g. "it took the whole job for PRINTER and then stopped
// answering" (it may print once the server answers again) or "it had not
// finished sending the job to PRINTER in its N ms and cancelled it, part of
// it may be out".
struct PrintUnconfirmedDetail : PrintTimedOutDetail {};

// Carried (beside PrintUnconfirmedDetail) by the error of a followed job the
// server can no longer tell about.
struct JobUnknownDetail : PrintUnconfirmedDetail {};

// The error of a job whose deadline passed before it was sent (with
// PrintTimedOutDetail): "withdrawn: its time to print ran out before the
// print server took it". (One the server had and cancelled before it
// started: "withdrawn: the print server had not started sending it to
// PRINTER in its N ms and cancelled it"; one whose printer it never
// reached: "withdrawn: printer PRINTER is off or unreachable: ...".)
Error WithdrawnJob();

struct CupsOptions {
  // The longest one job, or one listing of the queues, may take from the
  // first connection to the server's last answer (a job given a deadline of
  // its own takes the earlier of the two); a job's last quarter of it, two
  // seconds at most, is kept for its cancel. A local queue prints a ticket
  // in well under a second; a server that has not answered in 15 s hangs,
  // and each job it holds costs its caller this long.
  std::chrono::milliseconds Deadline{15000};
};

// A spooler speaking to the CUPS server that the environment names
// (CUPS_SERVER, else the client configuration, else the local default).
// Besides the step failures above, it refuses an empty job and names that
// hold a NUL byte, sending nothing. A job that could not be handed over
// because the server did not answer in time fails (with
// PrintTimedOutDetail) as "not sent to printer PRINTER: the print server is
// not answering". Its follower is a thread of its own, started with the
// first job; jobs still followed when the spooler goes are dropped, their
// ends never run (the caller's record of them stays).
std::shared_ptr<Spooler> NewCupsSpooler(CupsOptions options = {});

// The part of the path after its last "/", or the whole path without one
// ("\" is no separator): the name the queue shows for a job.
std::string DocumentName(std::string_view path);

// Reads the whole file at `path` and hands its bytes to `spooler` as one raw
// job on `printer`, named by DocumentName(path). A file that cannot be read
// is an error and makes no job.
Status PrintRawFile(Spooler& spooler, const std::string& printer, const std::string& path);

// The same for a PDF file, as one PDF job.
Status PrintPdfFile(Spooler& spooler, const std::string& printer, const std::string& path);

// Submit, then the job's end awaited on the calling thread.
Status SubmitAndWait(Spooler& spooler, const JobRequest& job, Clock::time_point deadline);

}  // namespace qd::rawprint
