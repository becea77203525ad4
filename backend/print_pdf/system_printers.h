// The printers the system knows, and printing a PDF file on one of them,
// both through the spooler the caller gives (main's is the CUPS server's). The printer names are the queue names
// the settings store and the raw jobs use.
//
// A PDF print is one job on the queue, which the print server renders for
// its printer; a caller printing several copies calls PrintDocument once per
// copy. Every job is bounded by the spooler's deadline and its refusal is an
// error. Safe on any number of threads.
#pragma once

#include <chrono>

#include <string>
#include <string_view>
#include <vector>

#include "backend/core/error.h"
#include "backend/services/rawprint/spooler.h"

namespace qd::print_pdf {

// The installed printers, in the server's order; none is an empty list.
// Error: "failed to get Windows printer names: <cause>".
Result<std::vector<std::string>> getWindowsPrinters(rawprint::Spooler& spooler);

// Prints the PDF file once on the printer. Error (logged): "printer command
// failed: <cause>" (an unknown, stopped or refusing queue, a file that cannot
// be read, a server that does not answer in time).
Status PrintDocument(rawprint::Spooler& spooler, const std::string& pdfPath, const std::string& printerName);

// What the end of one PDF job `name` on the printer is for the caller: a
// failure logged and wrapped as PrintDocument's.
Status PdfJobResult(const Status& s, const std::string& name, const std::string& printerName);

// The same for PDF bytes already read, as one job named `document`,
// withdrawn unless it is on its printer by `deadline`
// (rawprint::Spooler::PrintPdfBy; none of its own by default).
Status PrintPdfBytes(rawprint::Spooler& spooler, const std::string& document, std::string_view pdf,
                     const std::string& printerName,
                     std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

}  // namespace qd::print_pdf
