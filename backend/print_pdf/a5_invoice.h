// The bill as an A5 portrait PDF, for invoice printers whose preset has the
// "pdf" pipeline, in two forms: on plain paper with the restaurant's
// letterhead, logo, captain and payment QR, and on pre-printed stationery,
// whose head is left blank (26 mm and a line on every page).
//
// Every page repeats the head, the invoice number, date, customer, table and
// the column heads; item rows (deleted KOTs and lines are skipped) run over
// as many pages as they need, each page but the last ending in
// "Continue...". The totals table has a fixed place on the page (further
// down for short bills) but never overlaps the item rows: when it (with the
// tax details and the captain line below it) does not fit there, it moves up
// as far as the rows allow, else to a new page; the payment QR and its
// caption move to a new page together when they do not fit.
// Tax amounts are the ones stored on the invoice. A logo or QR that cannot
// be read is left out (logged); the bill still prints.
//
// Reads on every call: the restaurant block, the invoice settings, the
// terminal's invoice template, the invoice printer settings (logo, QR timing,
// captain name; fallbacks when they cannot be read), the session's image
// paths and tmp directory, and the four font lists of pdf_fonts.h.
//
// The file is "invoice.pdf" in the restaurant's tmp directory, shared by
// every A5 bill: callers hold BillFilesLock() (invoice_print.h) from the
// layout to the last copy. Otherwise safe on any thread.
#pragma once

#include <string>
#include <vector>

#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/kot.h"
#include "backend/print_pdf/pdf_fonts.h"

namespace qd::print_pdf {

inline constexpr const char* kInvoicePdfFile = "invoice.pdf";

// Draws the bill and writes it whole to RestoTMPDir/invoice.pdf; returns
// that path. Errors: "failed to query: ..." (no restaurant profile), "error
// in fetching invoice settings: ...", "failed to fetch Default Invoice
// Template: ...", "faild create pdf file: ..." (the writer's first error,
// such as a face of `fonts` without bytes, or the file write).
Result<std::string> GenerateInvoicePdf(database::Pool& db, const std::vector<models::TableKot>& kots, bool preprinted,
                                       const models::InvoiceMaster& invoice,
                                       const PdfFonts& fonts = EmbeddedPdfFonts());

// The image kind of a file by its content: "GIF", "PNG", "JPG", or "" for
// anything else (or a file that cannot be read).
std::string pdfImgType(const std::string& path);

}  // namespace qd::print_pdf
