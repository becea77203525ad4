/*
 * Decides whether a bill is to print, lays it out through the shared bill file and hands it back
 * as a job or sends it. The local and online forms differ in the loader they pass to PrepareBill,
 * which runs the gates, the load and the layout in that order. A pending bill has stricter gates
 * of its own and takes the ESC/POS route. Layout and read-back share one mutex, and from then on
 * the job owns its bytes. An empty optional means there was nothing to print, which counts as
 * success.
 */
#include "backend/print_pdf/invoice_print.h"

#include <functional>

#include <fmt/format.h>
#include <vector>

#include "backend/api/online_invoice.h"
#include "backend/config/printer_presets.h"
#include "backend/core/log.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/kot.h"
#include "backend/database/models/printer_settings.h"
#include "backend/print_pdf/a5_invoice.h"
#include "backend/print_pdf/invoice_escpos.h"
#include "backend/services/rawprint/spooler.h"
#include "backend/utils/files.h"

namespace qd::print_pdf {

namespace {

constexpr const char* kNotSetUp = "invoice printer is not set up — enable it in Print Management to configure one";

using LoadBill = std::function<Status(models::InvoiceMaster&, std::vector<models::TableKot>&)>;

// The fields are positional. The number goes in twice, as the document's own number and as the
// bill it belongs to; a KOT's subject holds two different values there. The empty string is the
// profile name, which a bill does not have. An invoice not yet numbered gives empty text.
PrintSubject BillSubject(int64_t id, const models::InvoiceMaster& invoice, const std::string& printer) {
  const std::string number = invoice.InvNo.value_or("");
  return PrintSubject{PrintKind::Bill, id, number, invoice.TabLabel, "", printer, number};
}

// One copy of the bill read back; a bill stops at its first failed copy.
PrintJob BillJob(PrintSubject subject, BillFile bill) {
  // Takes both arguments by value and moves them on, so the bill's bytes are not copied. Pdf,
  // Copies and ErrorPrefix are left to the caller.
  PrintJob job;
  job.Subject = std::move(subject);
  job.Document = std::move(bill.Document);
  job.Bytes = std::move(bill.Bytes);
  job.StopAtFailure = true;
  return job;
}

// Lays the bill out by the preset's pipeline into a job of `copies` copies;
// the bill files are locked only while the bill is written and read back.
Result<PrintJob> LayOutBill(database::Pool& db, const models::PrinterSettings& settings, int64_t copies,
                            const std::vector<models::TableKot>& kots, const models::InvoiceMaster& invoice,
                            PrintSubject subject) {
  const bool pdf = settings.InvPipeline == "pdf";
  // Declared outside the block so that it outlives the lock. The initial error never reaches a
  // caller, since each branch below either returns or assigns a bill that was read.
  Result<BillFile> bill = Error("no bill laid out");
  {
    // One hold must span both the write and the read-back. If it were released in between, a
    // second bill could overwrite the file and this job would carry that bill's bytes.
    // GenerateInvoice does not take the lock itself.
    std::lock_guard<std::mutex> lock(BillFilesLock());
    if (pdf) {
      // A preset key that matches nothing falls back to a default preset, whose Preprinted value
      // then applies.
      const bool preprinted =
          config::InvoicePresetByKey(settings.InvPresetKey).value_or(config::InvoicePrinterPreset{}).Preprinted;
      auto path = GenerateInvoicePdf(db, kots, preprinted, invoice);
      if (!path.ok()) return Error("faild to GenerateInvoicePdf: " + path.error().Text());
      bill = ReadBillFile(*path);
      if (!bill.ok()) return Error("error while printing Dcument: " + bill.error().Text());
    } else {
      // False asks for the final bill, with its number, rather than the preview. Layout errors
      // pass through as they are; only the read-back error gets a prefix.
      if (Status s = GenerateInvoice(db, kots, false, invoice); !s.ok()) return s.error();
      bill = ReadBillFile(kInvoiceSpoolFile);
      if (!bill.ok()) return Error("error while printing thermal: " + bill.error().Text());
    }
  }
  PrintJob job = BillJob(std::move(subject), std::move(*bill));
  job.Pdf = pdf;
  job.Copies = copies;
  // Same wording as the read-back errors above, so failing to read and failing to send one kind of
  // bill report alike.
  job.ErrorPrefix = pdf ? "error while printing Dcument: " : "error while printing thermal: ";
  return job;
}

// The gates of a bill print, then the load of the bill, then its layout.
Result<std::optional<PrintJob>> PrepareBill(database::Pool& db, int64_t id, bool forcePrint, bool printIfEnabled,
                                            const LoadBill& load) {
  auto settings = models::LoadPrinterSettings(db);
  if (!settings.ok()) return Error("error get Printer Settings : " + settings.error().Text());
  if (!settings->InvoiceSetupEnabled) {
    // Someone who forces a print is told why nothing comes out, while an automatic print without a
    // printer ends quietly as nothing to do.
    if (forcePrint) return Error(kNotSetUp);
    return std::optional<PrintJob>();
  }
  const int64_t copies = settings->PrintInvoiceEnabled ? settings->InvoiceCopies : 1;
  // Without force, both the caller's flag and the setting must be on. The single copy chosen above
  // for disabled printing is therefore reached only by a forced print: with InvoiceCopies at 3,
  // force gives 3 when the setting is on and 1 when it is off.
  if (!forcePrint && !(printIfEnabled && settings->PrintInvoiceEnabled)) return std::optional<PrintJob>();

  models::InvoiceMaster invoice;
  std::vector<models::TableKot> kots;
  if (Status s = load(invoice, kots); !s.ok()) return s.error();
  // The subject carries the id the caller passed in, which for an online bill is its online id.
  auto job = LayOutBill(db, *settings, copies, kots, invoice, BillSubject(id, invoice, settings->InvoicePrinter));
  if (!job.ok()) return job.error();
  return std::optional<PrintJob>(std::move(*job));
}

// A prepared bill sent on the calling thread: its failure as an error.
Status SendNow(rawprint::Spooler& spooler, Result<std::optional<PrintJob>> job) {
  // Three outcomes are told apart here: an error, an empty optional that counts as Ok, and a job,
  // reached by the double dereference.
  if (!job.ok()) return job.error();
  if (!*job) return Ok();
  if (auto failed = SendJob(spooler, **job)) return Error(failed->Error);
  return Ok();
}

}  // namespace

std::mutex& BillFilesLock() {
  // A function-local static is created on first use, and C++ makes that creation thread-safe, so
  // no start-up order matters.
  static std::mutex mu;
  return mu;
}

Result<BillFile> ReadBillFile(const std::string& path) {
  auto bytes = utils::ReadWholeFile(path);
  if (!bytes.ok()) return Error(fmt::format("failed to read print file {}: {}", path, bytes.error().Text()));
  // The content is held in memory from here on, so a later bill may overwrite the file without
  // changing this one.
  return BillFile{rawprint::DocumentName(path), std::move(*bytes)};
}

Result<std::optional<PrintJob>> PrepareInvoice(database::Pool& db, int64_t invID, bool forcePrint,
                                               bool printIfEnabled) {
  // For callers without an open transaction: the pool serves as the executor for the order reads
  // as well.
  return PrepareInvoice(db, db, invID, forcePrint, printIfEnabled);
}

Result<std::optional<PrintJob>> PrepareInvoice(database::Pool& db, database::DBExecutor& order, int64_t invID,
                                               bool forcePrint, bool printIfEnabled) {
  log::Write("Start Print Invoice");
  return PrepareBill(db, invID, forcePrint, printIfEnabled, [&](models::InvoiceMaster& invoice, auto& kots) -> Status {
    auto inv = models::GetInvoiceByID(order, invID);
    if (!inv.ok()) return Error("error GetInvoiceByID time :  " + inv.error().Text());
    auto read = models::GetTableKotsByInvId(order, invID);
    if (!read.ok()) return Error("error GetTableKotsByInvId time :  " + read.error().Text());
    // Both outputs are assigned only after both reads have succeeded, so a failed load never
    // leaves an invoice without its KOTs.
    invoice = *std::move(inv);
    kots = *std::move(read);
    return Ok();
  });
}

Result<std::optional<PrintJob>> PrepareOnlineInvoice(database::Pool& db, int64_t onlineInvID, bool forcePrint,
                                                     bool printIfEnabled) {
  log::Write("Start Print Online Invoice");
  return PrepareBill(db, onlineInvID, forcePrint, printIfEnabled,
                     [&](models::InvoiceMaster& invoice, auto& kots) -> Status {
                       // One call supplies both halves: it fills the invoice in place and returns
                       // the KOTs. On failure PrepareBill returns at once, so whatever was put
                       // into the invoice is not used.
                       auto fetched = api::FetchAndMapOnlineInvoice(onlineInvID, invoice);
                       if (!fetched.ok()) {
                         log::Printf("Error fetching online invoice details: {}", fetched.error().Text());
                         return Error("error fetching online invoice details: " + fetched.error().Text());
                       }
                       kots = *std::move(fetched);
                       return Ok();
                     });
}

Result<PrintJob> PreparePendingBill(database::Pool& db, int64_t invID) {
  auto settings = models::LoadPrinterSettings(db);
  if (!settings.ok()) return Error("error get Printer Settings: " + settings.error().Text());
  if (!settings->InvoiceSetupEnabled) return Error(kNotSetUp);
  // Disabled printing is an error here and not an empty result, because this return type has no
  // way to say that nothing was to print. There is no force flag to override it.
  if (!settings->PrintInvoiceEnabled) return Error("invoice printing is disabled in Print Management settings");

  auto invoice = models::GetInvoiceByID(db, invID);
  if (!invoice.ok()) return Error("error GetInvoiceByID time: " + invoice.error().Text());
  auto kots = models::GetTableKotsByInvId(db, invID);
  if (!kots.ok()) return Error("error GetTableKotsByInvId time: " + kots.error().Text());

  Result<BillFile> bill = Error("no bill laid out");
  {
    std::lock_guard<std::mutex> lock(BillFilesLock());
    // True selects the pending layout. An early return from this block still frees the mutex,
    // because lock_guard releases it on scope exit.
    if (Status s = GenerateInvoice(db, *kots, true, *invoice); !s.ok()) return s.error();
    bill = ReadBillFile(kInvoiceSpoolFile);
  }
  if (!bill.ok()) return Error("error while printing pending bill: " + bill.error().Text());
  PrintJob job = BillJob(BillSubject(invID, *invoice, settings->InvoicePrinter), std::move(*bill));
  // Pdf and Copies keep their defaults, so the preset's pipeline and InvoiceCopies have no effect
  // on a pending bill.
  job.ErrorPrefix = "error while printing pending bill: ";
  return job;
}

Status PrintInvoice(rawprint::Spooler& spooler, database::Pool& db, int64_t invID, bool forcePrint,
                    bool printIfEnabled) {
  return SendNow(spooler, PrepareInvoice(db, invID, forcePrint, printIfEnabled));
}

Status PrintOnlineInvoice(rawprint::Spooler& spooler, database::Pool& db, int64_t onlineInvID, bool forcePrint,
                          bool printIfEnabled) {
  return SendNow(spooler, PrepareOnlineInvoice(db, onlineInvID, forcePrint, printIfEnabled));
}

Status PrintPendingBill(rawprint::Spooler& spooler, database::Pool& db, int64_t invID) {
  auto job = PreparePendingBill(db, invID);
  if (!job.ok()) return job.error();
  // SendJob gives back a failure or nothing, so the success line below is logged only when no
  // failure came back.
  if (auto failed = SendJob(spooler, *job)) return Error(failed->Error);
  log::Write("Successfully printed pending bill");
  return Ok();
}

}  // namespace qd::print_pdf
