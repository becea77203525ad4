// The CUPS spooler: each job is Create-Job, one document (raw bytes or a
// PDF), its bytes and the end of the document, then the job's state asked
// until the server says it completed, on a connection of its own that is
// cut before the job's deadline; the rest of the deadline is the cancel's,
// should the job be out of time.
#include "backend/services/rawprint/spooler.h"

#include <cups/cups.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "backend/core/log.h"

namespace qd::rawprint {

namespace {

using Http = std::unique_ptr<http_t, void (*)(http_t*)>;
using Ipp = std::unique_ptr<ipp_t, void (*)(ipp_t*)>;
using Clock = std::chrono::steady_clock;

bool Failed(ipp_status_t status) { return status > IPP_STATUS_OK_CONFLICTING; }

Error PrinterNotFound() { return Error::WithDetail("Couldn't find printer: printerName", PrinterNotFoundDetail{}); }

// The server as messages name it: a socket path, or host:port.
std::string ServerName() {
  const std::string host = cupsServer();
  if (!host.empty() && host[0] == '/') return host;
  return host + ":" + std::to_string(ippPort());
}

// The end of one exchange with the server: its connection is cut then
// (Cutoff), a wait of libcups that ends by its own timeout past it asks
// OnWait, which gives it up, and no step starts past it. A step that ends
// well past it nonetheless (libcups may connect again after the cut and
// send its request anew) counts as failed.
struct Deadline {
  explicit Deadline(std::chrono::milliseconds limit) : limit(limit), at(Clock::now() + limit), end(at) {}
  // The earlier of `limit` from now and `by`.
  Deadline(std::chrono::milliseconds limit, Clock::time_point by) : Deadline(limit) {
    if (by < at) {
      at = end = by;
      this->limit = std::chrono::duration_cast<std::chrono::milliseconds>(by - Clock::now());
    }
  }
  std::chrono::milliseconds limit;  // the whole time, as errors name it
  Clock::time_point at;             // the steps' end
  Clock::time_point end;            // the whole time's end
  bool expired = false;

  // Ends the steps early enough that the cancel of a job out of time ends
  // by `end` too: a job's warning is never later than its deadline. A local
  // server answers a cancel in milliseconds, and a hung one not at all.
  void KeepForCancel() {
    at = end - std::min<std::chrono::milliseconds>(std::chrono::seconds(2), limit / 4);
  }
  int RemainingMs() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()).count();
    return left < 1 ? 1 : static_cast<int>(left);
  }
  bool Passed() const { return Clock::now() >= at; }
  // Bounds the next request's waits by what is left: should the cut come as
  // it starts, libcups connects again and waits on a socket no cut reaches,
  // for as long as the connection's timeout, before it asks OnWait.
  void Bound(http_t* http) { httpSetTimeout(http, RemainingMs() / 1000.0, OnWait, this); }
  // Past the deadline, the waits that follow on the connection end at once
  // too.
  static int OnWait(http_t* http, void* self) {
    auto* d = static_cast<Deadline*>(self);
    if (!d->Passed()) return 1;
    d->expired = true;
    httpSetTimeout(http, 0.001, OnWait, self);
    return 0;
  }
  // The error of a failed step: the time-out when that is what ended it.
  Error Fail(std::string text) const {
    if (expired || Clock::now() >= at) {
      return Error::WithDetail(fmt::format("print server {} did not answer within {} ms", ServerName(), limit.count()),
                               PrintTimedOutDetail{});
    }
    return Error(std::move(text));
  }
};

// Shuts a connection's socket down when its deadline passes, from a thread
// of its own: every wait of libcups on it ends then. libcups 2.4 bounds each
// of its waits by the connection's timeout alone, and the wait for an
// answer's IPP body never asks OnWait: a short timeout failed the jobs of a
// busy cupsd, which sends that body apart from the headers and at times
// more than 0.2 s later (a job whose document it had taken was told as not
// printed, then printed), and a long one let a call on a hung server wait
// out the timeout several times over. So the timeout is the whole limit and
// the cut keeps the deadline.
class Cutoff {
 public:
  Cutoff(http_t* http, Clock::time_point at)
      : fd_(::dup(httpGetFd(http))),  // the socket itself, even once libcups closes its descriptor
        thread_([fd = fd_, at](std::stop_token stop) {
          std::mutex mu;
          std::condition_variable_any cv;
          std::unique_lock lock(mu);
          cv.wait_until(lock, stop, at, [] { return false; });
          if (!stop.stop_requested() && fd >= 0) ::shutdown(fd, SHUT_RDWR);
        }) {}
  ~Cutoff() {
    thread_.request_stop();
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  Cutoff(const Cutoff&) = delete;
  Cutoff& operator=(const Cutoff&) = delete;

 private:
  const int fd_;
  std::jthread thread_;
};

Result<Http> Connect(Deadline& deadline) {
  http_t* http =
      httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, deadline.RemainingMs(), nullptr);
  if (http == nullptr) {
    int err = errno;
    return deadline.Fail(fmt::format("failed to connect to the print server {}: {}", cupsServer(),
                                     std::generic_category().message(err)));
  }
  deadline.Bound(http);
  return Http(http, httpClose);
}

// The queue's URI; "" for a name that makes none.
std::string PrinterUri(const std::string& printer) {
  char uri[HTTP_MAX_URI];
  if (printer.empty() || httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                                          "/printers/%s", printer.c_str()) != HTTP_URI_STATUS_OK) {
    return "";
  }
  return uri;
}

// The queue must exist, run and accept jobs now: a job on a stopped queue
// would wait there unprinted while the caller believed it printed.
Status CheckQueue(http_t* http, const std::string& printer, const std::string& uri, const Deadline& deadline) {
  if (uri.empty()) return PrinterNotFound();
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  static const char* const kAttributes[] = {"printer-state", "printer-is-accepting-jobs"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kAttributes);
  Ipp response(cupsDoRequest(http, request, "/"), ippDelete);  // frees the request
  ipp_status_t status = cupsLastError();
  if (status == IPP_STATUS_ERROR_NOT_FOUND) return PrinterNotFound();
  if (!response || Failed(status)) {
    return deadline.Fail(fmt::format("failed to query printer {}: {}", printer, cupsLastErrorString()));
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

// Creates the job, named `document`, on this connection: cupsCreateJob
// looks the queue up first on connections of its own, which no deadline
// bounds (on a hung server they waited for it to answer again). The job's
// id; 0 when it failed.
int CreateJob(http_t* http, const std::string& uri, const std::string& document) {
  ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, document.c_str());
  Ipp response(cupsDoRequest(http, request, "/"), ippDelete);  // frees the request
  if (!response || Failed(cupsLastError())) return 0;
  ipp_attribute_t* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
  return id ? ippGetInteger(id, 0) : 0;
}

std::string JobUri(int job_id) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/jobs/%d", job_id);
  return uri;
}

// A job as the server says it is.
struct JobState {
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  bool started = false;  // its time at processing has a value: it went to its printer, whole or in part
};

// The job's state, asked on `http`; none when the server did not answer
// (`answered` false) or answered with an error (logged as `what` on
// `printer`).
std::optional<JobState> AskJob(http_t* http, const std::string& printer, int job_id, const char* what,
                               bool& answered) {
  const std::string uri = JobUri(job_id);
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  static const char* const kAttributes[] = {"job-state", "time-at-processing"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kAttributes);
  Ipp response(cupsDoRequest(http, request, "/jobs/"), ippDelete);  // frees the request
  answered = response != nullptr;
  ipp_attribute_t* state = response ? ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM) : nullptr;
  if (state == nullptr || Failed(cupsLastError())) {
    log::Printf("WARN: failed to {} print job {} on {}: {}", what, job_id, printer,
                response ? cupsLastErrorString() : "the print server did not answer");
    return std::nullopt;
  }
  return JobState{.state = static_cast<ipp_jstate_t>(ippGetInteger(state, 0)),
                  .started = ippFindAttribute(response.get(), "time-at-processing", IPP_TAG_INTEGER) != nullptr};
}

// The longest pause between two questions about a job: a ticket that has
// not printed within a fraction of a second is waiting for a printer that
// is slow, off or unreachable, and asking more often would only load the
// server that many waiting jobs share.
constexpr std::chrono::milliseconds kMostBetweenAsks{250};

// Follows a job whose whole document the server has taken, on its
// connection, until the server says it ended: only once it completed is
// the ticket on its printer (the server keeps a job whose printer is off or
// unreachable, and retries it, so it may print hours later). Its state at
// the last answer, by the steps' end at the latest; none when the server
// did not answer (`answering` false then). An error for an answer is asked
// again: cancelling a job for it could withdraw a ticket about to print.
std::optional<JobState> FollowJob(http_t* http, const std::string& printer, int job_id, Deadline& deadline,
                                  bool& answering) {
  JobState job;
  std::chrono::milliseconds pause(10);
  while (!deadline.Passed()) {
    deadline.Bound(http);
    std::optional<JobState> asked = AskJob(http, printer, job_id, "follow", answering);
    if (!answering) return std::nullopt;
    if (asked) job = *asked;
    if (job.state >= IPP_JSTATE_CANCELED) break;
    std::this_thread::sleep_until(std::min(Clock::now() + pause, deadline.at));
    pause = std::min(pause * 2, kMostBetweenAsks);
  }
  return job;
}

// What became of a job.
enum class Fate {
  Printed,     // it completed
  NotPrinted,  // cancelled, or ended, before it started: it never prints
  CutShort,    // cancelled, or ended, as it printed: part of it may be out
  Unknown,     // not ended, or the server did not say: it may print yet
};

Fate FateOf(const std::optional<JobState>& job) {
  if (!job || job->state < IPP_JSTATE_CANCELED) return Fate::Unknown;
  if (job->state == IPP_JSTATE_COMPLETED) return Fate::Printed;
  return job->started ? Fate::CutShort : Fate::NotPrinted;
}

// Cancels a job, on a fresh connection (the job's own may be stuck in the
// middle of its request), by `end`, and asks what became of it.
Fate CancelJob(const std::string& printer, int job_id, Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  if (left.count() <= 0) {
    log::Printf("WARN: no time left to cancel print job {} on {}", job_id, printer);
    return Fate::Unknown;
  }
  Deadline deadline(left);
  auto http = Connect(deadline);
  if (!http.ok()) {
    log::Printf("WARN: failed to cancel print job {} on {}: {}", job_id, printer, http.error().Text());
    return Fate::Unknown;
  }
  Cutoff cutoff(http->get(), deadline.at);
  const std::string uri = JobUri(job_id);
  ipp_t* request = ippNewRequest(IPP_OP_CANCEL_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  Ipp cancelled(cupsDoRequest(http->get(), request, "/jobs/"), ippDelete);  // frees the request
  if (!cancelled) {
    log::Printf("WARN: failed to cancel print job {} on {}: the print server did not answer", job_id, printer);
    return Fate::Unknown;
  }
  // Refused: the job may have ended meanwhile, which its state tells.
  if (Failed(cupsLastError())) {
    log::Printf("WARN: failed to cancel print job {} on {}: {}", job_id, printer, cupsLastErrorString());
  }
  if (deadline.Passed()) return Fate::Unknown;
  deadline.Bound(http->get());
  bool answered = false;
  return FateOf(AskJob(http->get(), printer, job_id, "check the cancel of", answered));
}

// Sends the job's document. `handed` tells, on a failure, whether the
// document went whole with no answer for it (the server may print it).
Status SendDocument(http_t* http, const std::string& printer, const std::string& document, const char* format,
                    int job_id, std::string_view data, const Deadline& deadline, bool& handed) {
  handed = false;
  if (cupsStartDocument(http, printer.c_str(), job_id, document.c_str(), format, 1) != HTTP_STATUS_CONTINUE) {
    return deadline.Fail(fmt::format("failed to start print document on {}: {}", printer, cupsLastErrorString()));
  }
  if (cupsWriteRequestData(http, data.data(), data.size()) != HTTP_STATUS_CONTINUE) {
    return deadline.Fail(fmt::format("failed to write print data to {}: {}", printer, cupsLastErrorString()));
  }
  // cupsFinishDocument's own status stays "successful" when no answer came:
  // only the answer itself tells that the server has the job.
  const std::string resource = "/printers/" + printer;
  Ipp answer(cupsGetResponse(http, resource.c_str()), ippDelete);
  if (!answer || Failed(cupsLastError())) {
    handed = !answer;
    return deadline.Fail(fmt::format("failed to finish print job on {}: {}", printer,
                                     answer ? cupsLastErrorString() : "the print server did not answer"));
  }
  return Ok();
}

// The error of a job the server had whole and that did not complete, by
// its fate: `cancelled` at the deadline, else ended by the server itself.
// `answering`: the server answered the last question about the job.
Error NotCompleted(Fate fate, bool cancelled, const std::string& printer, int job_id, const Deadline& deadline,
                   bool answering) {
  const std::string unconfirmed = "not confirmed printed by the print server: ";
  const auto ms = deadline.limit.count();
  if (!cancelled) {
    if (fate == Fate::CutShort) {
      return Error::WithDetail(
          unconfirmed + fmt::format("it ended job {} on {} while sending it, part of it may be out", job_id, printer),
          PrintUnconfirmedDetail{});
    }
    return Error(fmt::format("the print server ended job {} on {} before sending it", job_id, printer));
  }
  switch (fate) {
    case Fate::NotPrinted:
      return Error::WithDetail(
          fmt::format("withdrawn: the print server had not started sending it to {} in its {} ms and cancelled it",
                      printer, ms),
          PrintTimedOutDetail{});
    case Fate::CutShort:
      return Error::WithDetail(
          unconfirmed + fmt::format("it had not finished sending the job to {} in its {} ms and cancelled it, part "
                                    "of it may be out",
                                    printer, ms),
          PrintUnconfirmedDetail{});
    default:
      break;
  }
  if (!answering) {
    return Error::WithDetail(
        unconfirmed + fmt::format("{} took the whole job and did not answer within {} ms", ServerName(), ms),
        PrintUnconfirmedDetail{});
  }
  return Error::WithDetail(
      unconfirmed +
          fmt::format("it had not finished the job on {} in its {} ms and did not confirm its cancel", printer, ms),
      PrintUnconfirmedDetail{});
}

// One job of one document in `format`: on its printer by the deadline, or
// an error that says truly whether it may still print.
Status PrintJob(const std::string& printer, const std::string& document, const char* format, std::string_view data,
                Deadline deadline) {
  if (printer.find('\0') != std::string::npos) return Error("printer name contains a NUL byte");
  if (document.find('\0') != std::string::npos) return Error("document name contains a NUL byte");
  if (data.empty()) return Error(fmt::format("empty print job: nothing sent to printer {}", printer));
  if (deadline.limit.count() <= 0) return WithdrawnJob();
  deadline.KeepForCancel();

  auto http = Connect(deadline);
  if (!http.ok()) return http.error();
  Cutoff cutoff(http->get(), deadline.at);
  const std::string uri = PrinterUri(printer);
  if (Status s = CheckQueue(http->get(), printer, uri, deadline); !s.ok()) return s;

  if (deadline.Passed()) return deadline.Fail("");
  deadline.Bound(http->get());
  int job_id = CreateJob(http->get(), uri, document);
  log::Printf("DEBUG: Printer Call: {}", cupsLastErrorString());
  if (job_id <= 0) {
    return deadline.Fail(fmt::format("failed to create print job on {}: {}", printer, cupsLastErrorString()));
  }
  if (deadline.Passed()) {
    http->reset();
    CancelJob(printer, job_id, deadline.end);  // no document: it never prints
    return deadline.Fail("");
  }

  bool handed = false;
  deadline.Bound(http->get());
  Status sent = SendDocument(http->get(), printer, document, format, job_id, data, deadline, handed);
  if (!sent.ok() && !handed) {
    http->reset();
    CancelJob(printer, job_id, deadline.end);  // cut short before its document was whole: it never prints
    return sent;
  }
  // The server has the whole job: it may print from now on.
  bool answering = sent.ok();
  const std::optional<JobState> job =
      answering ? FollowJob(http->get(), printer, job_id, deadline, answering) : std::nullopt;
  Fate fate = FateOf(job);
  if (fate == Fate::Printed) return Ok();
  const bool cancelled = fate == Fate::Unknown;  // not ended by the server: cancelled at the deadline
  if (cancelled) {
    http->reset();
    fate = CancelJob(printer, job_id, deadline.end);
    if (fate == Fate::Printed) return Ok();
  }
  Error failed = NotCompleted(fate, cancelled, printer, job_id, deadline, answering);
  if (failed.Is<PrintUnconfirmedDetail>()) {
    log::Printf("WARN: print job {} on {} may have printed: {}", job_id, printer, failed.Text());
  }
  return failed;
}

class CupsSpooler final : public Spooler {
 public:
  explicit CupsSpooler(CupsOptions options) : options_(options) {}

  Status PrintRaw(const std::string& printer, const std::string& document, std::string_view data) override {
    return PrintJob(printer, document, CUPS_FORMAT_RAW, data, Deadline(options_.Deadline));
  }
  Status PrintPdf(const std::string& printer, const std::string& document, std::string_view pdf) override {
    return PrintJob(printer, document, CUPS_FORMAT_PDF, pdf, Deadline(options_.Deadline));
  }
  Status PrintRawBy(const std::string& printer, const std::string& document, std::string_view data,
                    Clock::time_point by) override {
    return PrintJob(printer, document, CUPS_FORMAT_RAW, data, Deadline(options_.Deadline, by));
  }
  Status PrintPdfBy(const std::string& printer, const std::string& document, std::string_view pdf,
                    Clock::time_point by) override {
    return PrintJob(printer, document, CUPS_FORMAT_PDF, pdf, Deadline(options_.Deadline, by));
  }

  Result<std::vector<std::string>> InstalledPrinters() override {
    Deadline deadline(options_.Deadline);
    auto http = Connect(deadline);
    if (!http.ok()) return http.error();
    Cutoff cutoff(http->get(), deadline.at);
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    Ipp response(cupsDoRequest(http->get(), request, "/"), ippDelete);
    ipp_status_t status = cupsLastError();
    std::vector<std::string> names;
    if (status == IPP_STATUS_ERROR_NOT_FOUND) return names;  // the server has no queue
    if (!response || Failed(status)) {
      return deadline.Fail(fmt::format("failed to list the printers of {}: {}", cupsServer(), cupsLastErrorString()));
    }
    for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a != nullptr; a = ippNextAttribute(response.get())) {
      const char* name = ippGetName(a);
      if (name != nullptr && std::string_view(name) == "printer-name" && ippGetValueTag(a) == IPP_TAG_NAME) {
        names.emplace_back(ippGetString(a, 0, nullptr));
      }
    }
    return names;
  }

 private:
  const CupsOptions options_;
};

}  // namespace

std::shared_ptr<Spooler> NewCupsSpooler(CupsOptions options) { return std::make_shared<CupsSpooler>(options); }

}  // namespace qd::rawprint
