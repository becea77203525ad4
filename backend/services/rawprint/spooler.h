// The print spooler binding: one job per call on a named print queue, and
// the list of the queues the print server offers.
//
// A raw job carries the printer's own bytes (ESC/POS) unchanged: the spooler
// passes them to the printer without filtering. A PDF job carries a PDF
// document, which the print server renders for the printer. The spooler is
// an interface so that ticket layouts and print routing can be tested with a
// fake: every print is handed the spooler it goes through (main's is the
// CUPS one, NewCupsSpooler).
//
// Every step of a job is checked: an unknown, stopped or rejecting queue, a
// job the server refuses and a failed write are errors for the caller, never
// a silent success: a job succeeds only once it is on its printer, which
// the CUPS spooler learns by asking the server about the job it took until
// the server says it completed (a server keeps a job whose printer is off
// or unreachable and retries it, so taken is not printed). A job that fails
// after it was created is cancelled, so no half document prints and a
// ticket out of time never prints late. One the server had whole fails as
// not printed only once the server has cancelled it before it started
// sending it; one it was already sending when cancelled (part of it may be
// out), or that it did not cancel or did not answer for, fails as not
// confirmed printed (PrintUnconfirmedDetail). A job that has not completed
// by its deadline is cancelled then (a half ticket the warning covers rather
// than a whole one printed minutes or hours later, after the cashier has
// printed it again). The whole call, the cancel included, ends by the
// deadline, whether or not the server answers: it never hangs.
//
// Thread-safety: PrintRaw, PrintPdf and InstalledPrinters may be called from
// any number of threads at once; each call uses a connection of its own.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/error.h"

namespace qd::rawprint {

// The spooler does not know the queue. Its error text is the fixed
// "Couldn't find printer: printerName" (the name is not inserted).
struct PrinterNotFoundDetail : ErrorDetail {};

class Spooler {
 public:
  virtual ~Spooler() = default;

  // Hands `data` unchanged to the queue `printer` as one raw job whose
  // document name is `document`.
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
                            std::chrono::steady_clock::time_point deadline);
  virtual Status PrintPdfBy(const std::string& printer, const std::string& document, std::string_view pdf,
                            std::chrono::steady_clock::time_point deadline);

  // The names of the queues the server offers, in its order (none is not an
  // error). The default: an error saying the spooler cannot list them.
  virtual Result<std::vector<std::string>> InstalledPrinters();
};

// Carried by the error of a job (or a listing) that the print server did not
// finish within the spooler's deadline or the job's own: a server that
// hangs, as opposed to one that refused.
struct PrintTimedOutDetail : ErrorDetail {};

// Carried (beside PrintTimedOutDetail) by the error of a job whose whole
// document the print server had and which may be on paper, whole or in
// part, or may yet print: "not confirmed printed by the print server: "
// and why, e.g. "SERVER took the whole job and did not answer within N ms"
// (it may print once the server answers again) or "it had not finished
// sending the job to PRINTER in its N ms and cancelled it, part of it may be
// out".
struct PrintUnconfirmedDetail : PrintTimedOutDetail {};

// The error of a job whose deadline passed before it was sent (with
// PrintTimedOutDetail): "withdrawn: its time to print ran out before the
// print server took it". (One the server had and cancelled before it
// started: "withdrawn: the print server had not started sending it to
// PRINTER in its N ms and cancelled it".)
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
// hold a NUL byte, sending nothing. Errors of a server that stops answering
// (with PrintTimedOutDetail): "print server SERVER did not answer within N
// ms".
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

}  // namespace qd::rawprint
