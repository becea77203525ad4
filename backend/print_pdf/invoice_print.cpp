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
#include "backend/print_pdf/system_printers.h"
#include "backend/print_pdf/thermal_print.h"
#include "backend/services/rawprint/spooler.h"
#include "backend/utils/files.h"

namespace qd::print_pdf {

namespace {

constexpr const char* kNotSetUp = "invoice printer is not set up — enable it in Print Management to configure one";

using LoadBill = std::function<Status(models::InvoiceMaster&, std::vector<models::TableKot>&)>;

// Lays the bill out by the preset's pipeline and sends `copies` copies; the
// bill files are locked only while the bill is written and read back.
Status SendBill(database::Pool& db, const models::PrinterSettings& settings, int64_t copies,
                const std::vector<models::TableKot>& kots, const models::InvoiceMaster& invoice) {
  const bool pdf = settings.InvPipeline == "pdf";
  Result<BillFile> bill = Error("no bill laid out");
  {
    std::lock_guard<std::mutex> lock(BillFilesLock());
    if (pdf) {
      const bool preprinted =
          config::InvoicePresetByKey(settings.InvPresetKey).value_or(config::InvoicePrinterPreset{}).Preprinted;
      auto path = GenerateInvoicePdf(db, kots, preprinted, invoice);
      if (!path.ok()) return Error("faild to GenerateInvoicePdf: " + path.error().Text());
      bill = ReadBillFile(*path);
      if (!bill.ok()) return Error("error while printing Dcument: " + bill.error().Text());
    } else {
      if (Status s = GenerateInvoice(db, kots, false, invoice); !s.ok()) return s;
      bill = ReadBillFile(kInvoiceSpoolFile);
      if (!bill.ok()) return Error("error while printing thermal: " + bill.error().Text());
    }
  }
  for (int64_t i = 0; i < copies; ++i) {
    if (pdf) {
      if (Status s = PrintPdfBytes(bill->Document, bill->Bytes, settings.InvoicePrinter); !s.ok()) {
        return Error("error while printing Dcument: " + s.error().Text());
      }
      log::Write("Succesfully printed invoice PDF");
    } else {
      if (Status s = printThermalBytes(settings.InvoicePrinter, bill->Document, bill->Bytes); !s.ok()) {
        return Error("error while printing thermal: " + s.error().Text());
      }
      log::Write("Succesfully printed invoice THERMAL");
    }
  }
  return Ok();
}

// The gates of a bill print, then the load of the bill, then the print.
Status PrintBill(database::Pool& db, bool forcePrint, bool printIfEnabled, const LoadBill& load) {
  auto settings = models::LoadPrinterSettings(db);
  if (!settings.ok()) return Error("error get Printer Settings : " + settings.error().Text());
  if (!settings->InvoiceSetupEnabled) return forcePrint ? Status(Error(kNotSetUp)) : Ok();
  const int64_t copies = settings->PrintInvoiceEnabled ? settings->InvoiceCopies : 1;
  if (!forcePrint && !(printIfEnabled && settings->PrintInvoiceEnabled)) return Ok();

  models::InvoiceMaster invoice;
  std::vector<models::TableKot> kots;
  if (Status s = load(invoice, kots); !s.ok()) return s;
  return SendBill(db, *settings, copies, kots, invoice);
}

}  // namespace

std::mutex& BillFilesLock() {
  static std::mutex mu;
  return mu;
}

Result<BillFile> ReadBillFile(const std::string& path) {
  auto bytes = utils::ReadWholeFile(path);
  if (!bytes.ok()) return Error(fmt::format("failed to read print file {}: {}", path, bytes.error().Text()));
  return BillFile{rawprint::DocumentName(path), std::move(*bytes)};
}

Status PrintInvoice(database::Pool& db, int64_t invID, bool forcePrint, bool printIfEnabled) {
  log::Write("Start Print Invoice");
  return PrintBill(db, forcePrint, printIfEnabled, [&](models::InvoiceMaster& invoice, auto& kots) -> Status {
    auto inv = models::GetInvoiceByID(db, invID);
    if (!inv.ok()) return Error("error GetInvoiceByID time :  " + inv.error().Text());
    auto read = models::GetTableKotsByInvId(db, invID);
    if (!read.ok()) return Error("error GetTableKotsByInvId time :  " + read.error().Text());
    invoice = *std::move(inv);
    kots = *std::move(read);
    return Ok();
  });
}

Status PrintOnlineInvoice(database::Pool& db, int64_t onlineInvID, bool forcePrint, bool printIfEnabled) {
  log::Write("Start Print Online Invoice");
  return PrintBill(db, forcePrint, printIfEnabled, [&](models::InvoiceMaster& invoice, auto& kots) -> Status {
    auto fetched = api::FetchAndMapOnlineInvoice(onlineInvID, invoice);
    if (!fetched.ok()) {
      log::Printf("Error fetching online invoice details: {}", fetched.error().Text());
      return Error("error fetching online invoice details: " + fetched.error().Text());
    }
    kots = *std::move(fetched);
    return Ok();
  });
}

Status PrintPendingBill(database::Pool& db, int64_t invID) {
  auto settings = models::LoadPrinterSettings(db);
  if (!settings.ok()) return Error("error get Printer Settings: " + settings.error().Text());
  if (!settings->InvoiceSetupEnabled) return Error(kNotSetUp);
  if (!settings->PrintInvoiceEnabled) return Error("invoice printing is disabled in Print Management settings");

  auto invoice = models::GetInvoiceByID(db, invID);
  if (!invoice.ok()) return Error("error GetInvoiceByID time: " + invoice.error().Text());
  auto kots = models::GetTableKotsByInvId(db, invID);
  if (!kots.ok()) return Error("error GetTableKotsByInvId time: " + kots.error().Text());

  Result<BillFile> bill = Error("no bill laid out");
  {
    std::lock_guard<std::mutex> lock(BillFilesLock());
    if (Status s = GenerateInvoice(db, *kots, true, *invoice); !s.ok()) return s;
    bill = ReadBillFile(kInvoiceSpoolFile);
  }
  if (!bill.ok()) return Error("error while printing pending bill: " + bill.error().Text());
  if (Status s = printThermalBytes(settings->InvoicePrinter, bill->Document, bill->Bytes); !s.ok()) {
    return Error("error while printing pending bill: " + s.error().Text());
  }
  log::Write("Successfully printed pending bill");
  return Ok();
}

}  // namespace qd::print_pdf
