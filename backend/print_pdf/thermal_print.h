// The end of every ESC/POS print: a spool file of printer bytes handed,
// unchanged, to a named printer as one raw job through the spooler the
// caller gives (main's is the CUPS server's).
//
// One call makes at most one job; a caller printing several copies calls it
// once per copy. Failures are logged here and returned; the caller decides
// what they mean. Safe to call from any number of threads at once.
#pragma once

#include <chrono>

#include <string>
#include <string_view>

#include "backend/core/error.h"
#include "backend/services/rawprint/spooler.h"

namespace qd::print_pdf {

// Errors: the spooler's "Couldn't find printer: printerName" for an unknown
// printer (logged as "Error in opening printer: ..."); a spool file that
// cannot be read, a stopped or rejecting queue, or a refused job step
// (logged as "during the func sendToPrinter, there was an error").
Status printWindowsThermal(rawprint::Spooler& spooler, const std::string& printerName, const std::string& filePath);

// What the end of one raw job is for the caller: `s` itself, a failure
// logged as printWindowsThermal logs it.
Status ThermalJobResult(Status s);

// The same for printer bytes already read: one raw job named `document`,
// withdrawn unless it is on its printer by `deadline`
// (rawprint::Spooler::PrintRawBy; none of its own by default).
Status printThermalBytes(rawprint::Spooler& spooler, const std::string& printerName, const std::string& document,
                         std::string_view bytes,
                         std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

}  // namespace qd::print_pdf
