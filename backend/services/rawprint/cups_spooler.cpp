// The CUPS spooler: each job is Create-Job, one raw document, its bytes and
// the end of the document, on a connection of its own.
#include "backend/services/rawprint/spooler.h"

#include <cups/cups.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "backend/core/log.h"

namespace qd::rawprint {

namespace {

using Http = std::unique_ptr<http_t, void (*)(http_t*)>;
using Ipp = std::unique_ptr<ipp_t, void (*)(ipp_t*)>;

bool Failed(ipp_status_t status) { return status > IPP_STATUS_OK_CONFLICTING; }

Error PrinterNotFound() { return Error::WithDetail("Couldn't find printer: printerName", PrinterNotFoundDetail{}); }

Result<Http> Connect() {
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
  if (http == nullptr) {
    int err = errno;
    return Error(fmt::format("failed to connect to the print server {}: {}", cupsServer(),
                             std::generic_category().message(err)));
  }
  return Http(http, httpClose);
}

// The queue must exist, run and accept jobs now: a job on a stopped queue
// would wait there unprinted while the caller believed it printed.
Status CheckQueue(http_t* http, const std::string& printer) {
  if (printer.empty()) return PrinterNotFound();
  char uri[HTTP_MAX_URI];
  if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                       printer.c_str()) != HTTP_URI_STATUS_OK) {
    return PrinterNotFound();
  }
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  static const char* const kAttributes[] = {"printer-state", "printer-is-accepting-jobs"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kAttributes);
  Ipp response(cupsDoRequest(http, request, "/"), ippDelete);  // frees the request
  ipp_status_t status = cupsLastError();
  if (status == IPP_STATUS_ERROR_NOT_FOUND) return PrinterNotFound();
  if (!response || Failed(status)) {
    return Error(fmt::format("failed to query printer {}: {}", printer, cupsLastErrorString()));
  }
  ipp_attribute_t* state = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM);
  if (state != nullptr && ippGetInteger(state, 0) == IPP_PSTATE_STOPPED) {
    return Error(fmt::format("printer {} is stopped", printer));
  }
  ipp_attribute_t* accepting = ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
  if (accepting != nullptr && !ippGetBoolean(accepting, 0)) {
    return Error(fmt::format("printer {} is not accepting jobs", printer));
  }
  return Ok();
}

// Cancels a job that failed half-way, on a fresh connection: the job's own
// connection may be stuck in the middle of its request.
void CancelJob(const std::string& printer, int job_id) {
  auto http = Connect();
  if (!http.ok() || !cupsCancelJob2(http->get(), printer.c_str(), job_id, 0)) {
    log::Printf("WARN: failed to cancel print job {} on {}: {}", job_id, printer, cupsLastErrorString());
  }
}

class CupsSpooler final : public Spooler {
 public:
  Status PrintRaw(const std::string& printer, const std::string& document, std::string_view data) override {
    if (printer.find('\0') != std::string::npos) return Error("printer name contains a NUL byte");
    if (document.find('\0') != std::string::npos) return Error("document name contains a NUL byte");
    if (data.empty()) return Error(fmt::format("empty print job: nothing sent to printer {}", printer));

    auto http = Connect();
    if (!http.ok()) return http.error();
    if (Status s = CheckQueue(http->get(), printer); !s.ok()) return s;

    int job_id = cupsCreateJob(http->get(), printer.c_str(), document.c_str(), 0, nullptr);
    log::Printf("DEBUG: Printer Call: {}", cupsLastErrorString());
    if (job_id <= 0) {
      return Error(fmt::format("failed to create print job on {}: {}", printer, cupsLastErrorString()));
    }

    Status result = SendDocument(http->get(), printer, document, job_id, data);
    if (!result.ok()) {
      http->reset();
      CancelJob(printer, job_id);
    }
    return result;
  }

 private:
  static Status SendDocument(http_t* http, const std::string& printer, const std::string& document, int job_id,
                             std::string_view data) {
    if (cupsStartDocument(http, printer.c_str(), job_id, document.c_str(), CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE) {
      return Error(fmt::format("failed to start print document on {}: {}", printer, cupsLastErrorString()));
    }
    if (cupsWriteRequestData(http, data.data(), data.size()) != HTTP_STATUS_CONTINUE) {
      return Error(fmt::format("failed to write print data to {}: {}", printer, cupsLastErrorString()));
    }
    if (Failed(cupsFinishDocument(http, printer.c_str()))) {
      return Error(fmt::format("failed to finish print job on {}: {}", printer, cupsLastErrorString()));
    }
    return Ok();
  }
};

}  // namespace

std::shared_ptr<Spooler> NewCupsSpooler() { return std::make_shared<CupsSpooler>(); }

}  // namespace qd::rawprint
