#include "backend/print_pdf/thermal_print.h"

#include "backend/core/log.h"
#include "backend/services/rawprint/spooler.h"

namespace qd::print_pdf {

Status printWindowsThermal(const std::string& printerName, const std::string& filePath) {
  auto spooler = rawprint::CurrentSpooler();
  Status s = rawprint::PrintRawFile(*spooler, printerName, filePath);
  if (s.ok()) return s;
  if (s.error().Is<rawprint::PrinterNotFoundDetail>()) {
    log::Printf("Error in opening printer: {}", s.error().Text());
  } else {
    log::Write("during the func sendToPrinter, there was an error");
  }
  return s;
}

}  // namespace qd::print_pdf
