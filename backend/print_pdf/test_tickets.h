// The test prints of printer set-up: a short test ticket that proves a
// thermal printer receives raw jobs; a calibration ticket that shows whether
// a printer preset matches the printer (column rulers, a bar of the preset's
// dot width, the logo, and for kitchen printers the rulers and item-name
// capacities of the KOT font tiers); and a sample A5 invoice printed through
// the PDF path.
//
// The tickets are written to "test_print.bin" and "invoice_test_print.bin"
// in the working directory (written whole, left in place afterwards) and
// sent as one raw job each; a job the spooler refuses is an error. The
// printer name passes through QuoteTicketText before it is printed.
//
// Thread-safety: the ticket files have fixed names, so the two ESC/POS tests
// are serialised process-wide from writing the file to sending it; the
// sample invoice holds BillFilesLock() (invoice_print.h) from its layout to
// its print, since it writes the bills' own PDF file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/print_pdf/pdf_fonts.h"
#include "backend/services/rawprint/spooler.h"

namespace qd::print_pdf {

inline constexpr const char* kTestTicketFile = "test_print.bin";
inline constexpr const char* kCalibrationTicketFile = "invoice_test_print.bin";

// Prints the test ticket: the printer's name and the time. Errors: "no
// printer selected" (nothing written), "error creating test ticket file:
// ...", "error writing test ticket file: ..." (no job), and the raw job's.
Status PrintTestTicket(rawprint::Spooler& spooler, const std::string& printerName);

// Prints the calibration ticket for a preset of `dots` dots (576 when 0 or
// less), `cols_a` normal columns and `cols_double_width` double-width
// columns. `withLogo` adds the restaurant logo (when the session has one),
// `withKotFonts` the rulers and capacities of the KOT font tiers. Errors as
// PrintTestTicket.
Status TestPrintInvoiceESCPOS(rawprint::Spooler& spooler, const std::string& printerName, int64_t dots,
                              int64_t cols_a, int64_t cols_double_width, bool withLogo, bool withKotFonts);

// Prints a sample invoice ("TEST", no items) through the A5 PDF path, on the
// pre-printed layout when `preprinted`. Errors: "no printer selected",
// "failed to generate test invoice PDF: ...", and PrintDocument's.
Status TestPrintInvoicePDF(rawprint::Spooler& spooler, database::Pool& db, const std::string& printerName,
                           bool preprinted, const PdfFonts& fonts = EmbeddedPdfFonts());

// 48 characters: the tens digit at each multiple of ten, blanks elsewhere.
std::string calibrationRulerDecades();

// The item-name capacity table of the KOT font tiers: three heading lines,
// then "normal", "medium" and "large", each with the name column widths of
// the name-first and the quantity-first layout ("normal   29 / 28" on 48
// columns). `cols_a` 0 or less means 48.
std::vector<std::string> kotFontCapacityLines(int64_t cols_a, int64_t cols_double_width);

}  // namespace qd::print_pdf
