// The shareable receipt: one invoice drawn as a PDF that looks like an 80 mm
// thermal receipt, saved in the user's Downloads folder so that the cashier
// can send it to a customer. It is never printed.
//
// The page is 80 mm wide and as long as what it holds (5 mm below its last
// line, as above its first): one page, in the built-in Courier. Besides the invoice and
// its KOTs (deleted KOTs and lines are not drawn), a receipt reads on every
// call: the restaurant block, the invoice settings, the terminal's invoice
// template, the invoice printer settings (logo, QR timing, captain name;
// fallbacks when they cannot be read), the session's logo and QR image paths
// and the payment channel names. A logo or QR that cannot be read is left
// out (logged); the receipt is still saved.
//
// The file is "Invoice-<number>-<YYYYMMDD>.pdf" (the local date) in the
// folder the caller names (App's: ReceiptDownloadsDir by default); the
// invoice number is made safe for a file name first, so no number can name
// a file elsewhere. It is written whole (a temporary file renamed over it),
// readable by this user only; a receipt of the same invoice on the same day
// replaces the earlier one.
//
// No shared state of its own; safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/kot.h"

namespace qd::print_pdf {

// The default folder of the receipts: the user's downloads folder
// (utils::UserDownloadsDir), else "Downloads" in the working directory when
// the user has no home directory.
std::string ReceiptDownloadsDir();

// The invoice number as it stands in the file name: "/", "\", control bytes
// and every dot of a run of two or more dots ("..") become "_".
std::string SafeReceiptFileNamePart(std::string_view invoice_number);

// Where the receipt went and how saving it ended.
struct ReceiptPdf {
  // The file's full path; empty when the receipt could not be drawn.
  std::string Path;
  // Ok when the file exists at Path. Errors before drawing (Path empty):
  // "error fetching resto profile: ...", "error fetching invoice settings:
  // ...", "error fetching default invoice template: ...". With Path: the
  // writer's error (a folder that cannot be made or written; a missing one
  // is made first).
  Status Saved;
};
// Saves the receipt in `dir`.
ReceiptPdf GenerateThermalReceiptPDF(database::Pool& db, const std::vector<models::TableKot>& kots,
                                     const models::InvoiceMaster& invoice, const std::string& dir);

}  // namespace qd::print_pdf
