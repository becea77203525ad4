#include "backend/print_pdf/system_printers.h"

#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/services/rawprint/spooler.h"

namespace qd::print_pdf {

Result<std::vector<std::string>> getWindowsPrinters() {
  auto listed = rawprint::CurrentSpooler()->InstalledPrinters();
  if (!listed.ok()) return Error::Wrap("failed to get Windows printer names", listed.error());
  std::vector<std::string> names;
  for (const std::string& name : *listed) {
    std::string_view trimmed = TrimSpace(name);
    if (!trimmed.empty()) names.emplace_back(trimmed);
  }
  return names;
}

Status PrintDocument(const std::string& pdfPath, const std::string& printerName) {
  log::Printf("PDF print: {} {}", pdfPath, printerName);
  Status s = rawprint::PrintPdfFile(*rawprint::CurrentSpooler(), printerName, pdfPath);
  if (!s.ok()) {
    log::Printf("Error printing PDF {} on {}: {}", pdfPath, printerName, s.error().Text());
    return Error::Wrap("printer command failed", s.error());
  }
  return Ok();
}

}  // namespace qd::print_pdf
