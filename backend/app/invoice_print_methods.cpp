#include "backend/app/invoice_print_methods.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "backend/api/online_invoice.h"
#include "backend/app/page_answers.h"
#include "backend/core/log.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/kot.h"
#include "backend/print_pdf/invoice_print.h"
#include "backend/print_pdf/receipt_pdf.h"
#include "backend/utils/base64.h"
#include "backend/utils/device_id.h"

namespace qd::app {
namespace {

// The file's bytes, or nothing when it cannot be read.
std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

config::SendResponse PrintInvoice(AppContext& ctx, int64_t invoice_id, bool online) {
  auto pool = OpenStore(ctx);
  if (!pool.ok()) return Failed(pool.error());
  // A reprint is asked for by hand: it prints whatever the automatic-print
  // switch says. What keeps it from printing at all (no invoice printer, no
  // such bill) is the answer; the printer's own refusal or silence comes
  // after it, as a print failure.
  const char* log_prefix =
      online ? "ERROR: PrintOnlineInvoice in PrintInvoice: " : "ERROR: PrintInvoice in PrintInvoice: ";
  auto bill = online ? print_pdf::PrepareOnlineInvoice(**pool, invoice_id, true, true)
                     : print_pdf::PrepareInvoice(**pool, invoice_id, true, true);
  if (!bill.ok()) return LoggedFailure(log_prefix, bill.error());
  if (*bill) {
    (*bill)->LogFailure = log_prefix;
    // An online id is the back office's: it orders no local bill's prints.
    RunReprint(ctx, controllers::BillStep(online ? "" : controllers::BillOrder(invoice_id), std::move(**bill)),
               *pool);
  }
  return Succeeded({}, "Successfully Print Invoice");
}

config::SendResponse ShareInvoice(AppContext& ctx, int64_t invoice_id, bool online) {
  auto pool = OpenStore(ctx);
  if (!pool.ok()) return Failed(pool.error());
  models::InvoiceMaster invoice;
  std::vector<models::TableKot> kots;
  if (online) {
    auto fetched = api::FetchAndMapOnlineInvoice(invoice_id, invoice);
    if (!fetched.ok()) return LoggedFailure("Error FetchAndMapOnlineInvoice: ", fetched.error());
    kots = std::move(*fetched);
  } else {
    auto local = models::GetInvoiceByID(**pool, invoice_id);
    if (!local.ok()) return LoggedFailure("Error GetInvoiceByID: ", local.error());
    invoice = std::move(*local);
    auto local_kots = models::GetKotsByInvId(**pool, invoice_id, false);
    if (!local_kots.ok()) return LoggedFailure("Error GetKotsByInvId: ", local_kots.error());
    kots = std::move(*local_kots);
  }

  print_pdf::ReceiptPdf pdf = print_pdf::GenerateThermalReceiptPDF(**pool, kots, invoice, ctx.downloadsDir);
  if (!pdf.Saved.ok()) {
    log::Printf("Error generating shareable PDF: {}", pdf.Saved.error().Text());
    return Failed("Failed to generate PDF", pdf.Saved.error());
  }
  log::Printf("Shareable PDF generated at: {}", pdf.Path);
  // The file is already in Downloads: a failed read back only leaves the
  // page without the bytes.
  std::optional<std::string> bytes = ReadWhole(pdf.Path);
  if (!bytes) log::Printf("WARN: could not read back the shareable PDF {}", pdf.Path);
  return Succeeded(
      ValueMap{
          {"pdf_path", pdf.Path},
          {"pdf_name", std::filesystem::path(pdf.Path).filename().string()},
          {"pdf_base64", bytes ? utils::Base64Encode(*bytes) : std::string()},
      },
      "Invoice PDF generated successfully in Downloads folder");
}

Status ShareInvoiceNative(const std::string& file_path) { return utils::ShareInvoiceNative(file_path); }

}  // namespace qd::app
