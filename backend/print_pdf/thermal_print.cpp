/*
 * Hands printer bytes to the spooler, from a file or from memory, and passes both outcomes through
 * one function that logs a failure and returns the status as it came.
 */
#include "backend/print_pdf/thermal_print.h"

#include "backend/core/log.h"
#include "backend/services/rawprint/spooler.h"

namespace qd::print_pdf {

Status ThermalJobResult(Status s) {
  if (s.ok()) return s;
  if (s.error().Is<rawprint::PrinterNotFoundDetail>()) {
    log::Printf("Error in opening printer: {}", s.error().Text());
  } else {
    // This line names no cause, so the returned status is what tells the caller why the job
    // failed.
    log::Write("during the func sendToPrinter, there was an error");
  }
  return s;
}

Status printWindowsThermal(rawprint::Spooler& spooler, const std::string& printerName, const std::string& filePath) {
  return ThermalJobResult(rawprint::PrintRawFile(spooler, printerName, filePath));
}

Status printThermalBytes(rawprint::Spooler& spooler, const std::string& printerName, const std::string& document,
                         std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  return ThermalJobResult(spooler.PrintRawBy(printerName, document, bytes, deadline));
}

}  // namespace qd::print_pdf
