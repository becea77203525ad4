// Whether, how and how often a bill prints: a bill of the local store, a
// bill that lives only in the back office (fetched back by its online id),
// and the pending bill of an open invoice.
//
// The invoice printer settings decide: nothing prints without an invoice
// printer set up; automatic printing gives every print InvoiceCopies copies
// (forced or not), a forced print with automatic printing off gives one, and
// a pending bill is always one ESC/POS copy. The preset's pipeline picks the
// layout: "pdf" the A5 PDF printed as PDF jobs, anything else the ESC/POS
// bill sent as raw jobs. The settings are checked before the invoice is
// read, so an unset printer costs no store or cloud access. A copy loop
// stops at its first failed copy; a bill whose layout failed sends nothing
// (never an older bill file).
//
// Bill files are shared ("invoice.bin", RestoTMPDir/invoice.pdf): every
// writer of them holds BillFilesLock() while it lays the bill out and reads
// the file back, so bills printed at the same time from the counter and for
// the waiter app never mix. The print jobs are sent from the bytes read,
// after the lock is let go: a stuck printer stalls only its own bill. The
// Prepare forms stop there and give the bill as a job (print_jobs.h) for
// the caller to send when it likes; the Print forms send it at once. Safe
// on any number of threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/print_pdf/print_jobs.h"

namespace qd::print_pdf {

// The process-wide lock of the bill files. Code that lays out a bill file
// outside the calls below (the A5 test print) takes it too; it is not
// recursive, so never while one of the calls below runs on the same thread.
std::mutex& BillFilesLock();

// A bill file read back whole, with the name its job shows, for a caller
// that holds BillFilesLock(). Error: "failed to read print file PATH:
// CAUSE".
struct BillFile {
  std::string Document;
  std::string Bytes;
};
Result<BillFile> ReadBillFile(const std::string& path);

// Prints the bill of local invoice `invID`. `forcePrint`: print even with
// automatic printing off; `printIfEnabled`: print when automatic printing is
// on. Ok also when there was nothing to print. Errors: "error get Printer
// Settings : ...", "invoice printer is not set up — enable it in Print
// Management to configure one" (only when forced), "error GetInvoiceByID
// time :  ...", "error GetTableKotsByInvId time :  ...", "faild to
// GenerateInvoicePdf: ...", "error while printing Dcument: ...", "error while
// printing thermal: ...", and the ESC/POS layout's own errors.
Status PrintInvoice(rawprint::Spooler& spooler, database::Pool& db, int64_t invID, bool forcePrint,
                    bool printIfEnabled);
// The same laid out and not sent: the bill's job (its copies in it), or
// nothing when it is not to print. Errors: PrintInvoice's but the sending's.
Result<std::optional<PrintJob>> PrepareInvoice(database::Pool& db, int64_t invID, bool forcePrint,
                                               bool printIfEnabled);
// The same with the invoice and its KOTs read from `order`: a bill's own
// open transaction, so that the bill printed is the one it commits (the
// settings and the layout's other reads stay on `db`, which never waits
// for the order lock while reading).
Result<std::optional<PrintJob>> PrepareInvoice(database::Pool& db, database::DBExecutor& order, int64_t invID,
                                               bool forcePrint, bool printIfEnabled);

// The same for an invoice known only to the back office; `db` serves the
// settings and the layout. Instead of the two read errors: "error fetching
// online invoice details: ...".
Status PrintOnlineInvoice(rawprint::Spooler& spooler, database::Pool& db, int64_t onlineInvID, bool forcePrint,
                          bool printIfEnabled);
Result<std::optional<PrintJob>> PrepareOnlineInvoice(database::Pool& db, int64_t onlineInvID, bool forcePrint,
                                                     bool printIfEnabled);

// Prints the pending bill of invoice `invID` once, as an ESC/POS job. Errors:
// "error get Printer Settings: ...", the not-set-up error, "invoice printing
// is disabled in Print Management settings", "error GetInvoiceByID time:
// ...", "error GetTableKotsByInvId time: ...", the layout's errors, "error
// while printing pending bill: ...".
Status PrintPendingBill(rawprint::Spooler& spooler, database::Pool& db, int64_t invID);
Result<PrintJob> PreparePendingBill(database::Pool& db, int64_t invID);

}  // namespace qd::print_pdf
