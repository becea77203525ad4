/*
 * Lists print queues and submits PDF jobs through the caller's spooler. Both print routines log
 * the job first and pass its outcome through PdfJobResult, so file jobs and in-memory jobs report
 * failure in the same words.
 */
#include "backend/print_pdf/system_printers.h"

#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/services/rawprint/spooler.h"

namespace qd::print_pdf {

Result<std::vector<std::string>> getWindowsPrinters(rawprint::Spooler& spooler) {
  auto listed = spooler.InstalledPrinters();
  if (!listed.ok()) return Error::Wrap("failed to get Windows printer names", listed.error());
  std::vector<std::string> names;
  for (const std::string& name : *listed) {
    // The view points into the listed name, so the text is copied into the result; blank names are
    // dropped, duplicates stay.
    std::string_view trimmed = TrimSpace(name);
    if (!trimmed.empty()) names.emplace_back(trimmed);
  }
  return names;
}

Status PdfJobResult(const Status& s, const std::string& name, const std::string& printerName) {
  if (s.ok()) return Ok();
  log::Printf("Error printing PDF {} on {}: {}", name, printerName, s.error().Text());
  return Error::Wrap("printer command failed", s.error());
}

Status PrintDocument(rawprint::Spooler& spooler, const std::string& pdfPath, const std::string& printerName) {
  log::Printf("PDF print: {} {}", pdfPath, printerName);
  return PdfJobResult(rawprint::PrintPdfFile(spooler, printerName, pdfPath), pdfPath, printerName);
}

Status PrintPdfBytes(rawprint::Spooler& spooler, const std::string& document, std::string_view pdf,
                     const std::string& printerName, std::chrono::steady_clock::time_point deadline) {
  log::Printf("PDF print: {} {}", document, printerName);
  // The printer precedes the document here but follows it in PdfJobResult.
  return PdfJobResult(spooler.PrintPdfBy(printerName, document, pdf, deadline), document, printerName);
}

}  // namespace qd::print_pdf
