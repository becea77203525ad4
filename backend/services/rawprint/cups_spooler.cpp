// The CUPS spooler. Submit hands a job over on a connection of its own:
// the queue checked, Create-Job, one document (raw bytes or a PDF), its bytes
// and the end of the document, all cut off before the job's deadline less
// the cancel's share, and asked again from the start while the server does
// not answer at all (stopped, or starting again). From then on the job is
// the follower's: one thread that asks the server about every job in flight
// in one round, on one connection, each round soon after a job came in and
// then less and less often, down to one every 250 ms, and that cancels a job
// not on its printer at its deadline less the cancel's share, then tells its
// truthful end.
#include "backend/services/rawprint/spooler.h"

#include <cups/cups.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backend/core/log.h"

namespace qd::rawprint {

namespace {

using Http = std::unique_ptr<http_t, void (*)(http_t*)>;
using Ipp = std::unique_ptr<ipp_t, void (*)(ipp_t*)>;
using std::chrono::milliseconds;

bool Failed(ipp_status_t status) { return status > IPP_STATUS_OK_CONFLICTING; }

Error PrinterNotFound() { return Error::WithDetail("Couldn't find printer: printerName", PrinterNotFoundDetail{}); }

// The server as the log names it: a socket path, or host:port. Never in a
// text the cashier reads.
std::string ServerName() {
  const std::string host = cupsServer();
  if (!host.empty() && host[0] == '/') return host;
  return host + ":" + std::to_string(ippPort());
}

milliseconds Until(Clock::time_point t) {
  return std::chrono::duration_cast<milliseconds>(t - Clock::now());
}

// The end of one exchange with the server: its connection is cut then
// (Cutoff), a wait of libcups that ends by its own timeout past it asks
// OnWait, which gives it up, and no step starts past it. A step that ends
// well past it nonetheless (libcups may connect again after the cut and
// send its request anew) counts as failed. `silent` is what the cashier is
// told when the server did not answer in time.
struct Deadline {
  Deadline(milliseconds limit, std::string silent)
      : limit(limit), at(Clock::now() + limit), end(at), silent(std::move(silent)) {}
  // The earlier of `limit` from now and `by`.
  Deadline(milliseconds limit, Clock::time_point by, std::string silent) : Deadline(limit, std::move(silent)) {
    if (by < at) {
      at = end = by;
      this->limit = Until(by);
    }
  }
  milliseconds limit;     // the whole time, as errors name it
  Clock::time_point at;   // the steps' end
  Clock::time_point end;  // the whole time's end
  std::string silent;
  bool expired = false;

  // Ends the steps early enough that the cancel of a job out of time ends
  // by `end` too: a job's warning is never later than its deadline. A local
  // server answers a cancel in milliseconds, and a hung one not at all.
  void KeepForCancel() { at = end - std::min<milliseconds>(std::chrono::seconds(2), limit / 4); }
  int RemainingMs() const {
    auto left = Until(at).count();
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
  bool TimedOut() const { return expired || Passed(); }
  // The error of a failed step: the server's silence when that is what
  // ended it (its technical side logged).
  Error Fail(std::string text) const {
    if (TimedOut()) {
      if (!silent.empty()) {
        log::Printf("WARN: print server {} did not answer within {} ms: {}", ServerName(), limit.count(), silent);
      }
      return Error::WithDetail(silent, PrintTimedOutDetail{});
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

// Connects to `server` (cupsServer() of the thread the work came from:
// libcups keeps it per thread), and again after a short pause while it does
// not take the connection (it stops and starts again in a few seconds),
// until the deadline.
Result<Http> Connect(Deadline& deadline, const std::string& server, bool quiet = false) {
  milliseconds pause(20);
  for (;;) {
    http_t* http = httpConnect2(server.c_str(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                deadline.RemainingMs(), nullptr);
    if (http != nullptr) {
      deadline.Bound(http);
      return Http(http, httpClose);
    }
    if (Clock::now() + pause >= deadline.at) {
      if (!quiet) log::Printf("WARN: cannot connect to the print server {}: {}", server, cupsLastErrorString());
      deadline.expired = true;
      return deadline.Fail("");
    }
    if (!quiet && pause == milliseconds(20)) {
      log::Printf("WARN: the print server {} does not take the connection ({}): asking again for {} ms", server,
                  cupsLastErrorString(), Until(deadline.at).count());
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, milliseconds(500));
  }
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

std::string JobUri(int job_id) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/jobs/%d", job_id);
  return uri;
}

// One exchange's outcome: done, refused (the error is final), or lost (the
// server did not answer it at all, which asking again may mend).
struct Step {
  Status status = Ok();
  bool lost = false;
};

Step Lost() { return {Ok(), true}; }

// The socket, USB, parallel and serial backends count the first page once
// they have reached the printer and before they send it a byte: a job of
// such a queue cancelled with no page counted never reached its printer.
bool CountsFirstPageOnceConnected(const char* device_uri) {
  if (device_uri == nullptr) return false;
  for (const char* scheme : {"socket:", "usb:", "parallel:", "serial:"}) {
    if (std::strncmp(device_uri, scheme, std::strlen(scheme)) == 0) return true;
  }
  return false;
}

// The queue must exist, run and accept jobs now: a job on a stopped queue
// would wait there unprinted while the caller believed it printed.
Step CheckQueue(http_t* http, const std::string& printer, const std::string& uri, const Deadline& deadline,
                bool& counts_first_page) {
  if (uri.empty()) return {PrinterNotFound()};
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  static const char* const kAttributes[] = {"printer-state", "printer-is-accepting-jobs", "device-uri"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, kAttributes);
  Ipp response(cupsDoRequest(http, request, "/"), ippDelete);  // frees the request
  ipp_status_t status = cupsLastError();
  if (status == IPP_STATUS_ERROR_NOT_FOUND) return {PrinterNotFound()};
  if (!response) return deadline.TimedOut() ? Step{deadline.Fail("")} : Lost();
  if (Failed(status)) return {deadline.Fail(fmt::format("failed to query printer {}: {}", printer, cupsLastErrorString()))};
  ipp_attribute_t* state = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM);
  if (state != nullptr && ippGetInteger(state, 0) == IPP_PSTATE_STOPPED) {
    return {Error(fmt::format("printer {} is stopped", printer))};
  }
  ipp_attribute_t* accepting = ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
  if (accepting != nullptr && !ippGetBoolean(accepting, 0)) {
    return {Error(fmt::format("printer {} is not accepting jobs", printer))};
  }
  ipp_attribute_t* device = ippFindAttribute(response.get(), "device-uri", IPP_TAG_URI);
  counts_first_page = CountsFirstPageOnceConnected(device ? ippGetString(device, 0, nullptr) : nullptr);
  return {};
}

// A job's own identity for the server to keep: random, unlike its id.
std::string NewJobUuid(const std::string& document) {
  static std::atomic<int> serial{0};
  char uuid[64];
  httpAssembleUUID("localhost", ippPort(), document.c_str(), ++serial, uuid, sizeof uuid);
  return uuid;
}

// Creates the job, named `document`, on this connection: cupsCreateJob
// looks the queue up first on connections of its own, which no deadline
// bounds (on a hung server they waited for it to answer again). The job's
// id; 0 when it failed (`answered` false when no answer came at all).
int CreateJob(http_t* http, const std::string& uri, const std::string& document, const std::string& uuid,
              bool& answered) {
  ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, document.c_str());
  ippAddString(request, IPP_TAG_JOB, IPP_TAG_URI, "job-uuid", nullptr, uuid.c_str());
  Ipp response(cupsDoRequest(http, request, "/"), ippDelete);  // frees the request
  answered = response != nullptr;
  if (!response || Failed(cupsLastError())) return 0;
  ipp_attribute_t* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
  return id ? ippGetInteger(id, 0) : 0;
}

// Asks the server to cancel a job, on `http`; whether it answered.
bool AskCancel(http_t* http, const std::string& printer, int job_id) {
  const std::string uri = JobUri(job_id);
  ipp_t* request = ippNewRequest(IPP_OP_CANCEL_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  Ipp cancelled(cupsDoRequest(http, request, "/jobs/"), ippDelete);  // frees the request
  if (!cancelled) {
    log::Printf("WARN: failed to cancel print job {} on {}: the print server did not answer", job_id, printer);
    return false;
  }
  // Refused: the job may have ended meanwhile, which its state tells.
  if (Failed(cupsLastError())) {
    log::Printf("WARN: failed to cancel print job {} on {}: {}", job_id, printer, cupsLastErrorString());
  }
  return true;
}

// Cancels a job that never got its whole document (it cannot print), on a
// fresh connection, by `end`: no more than tidying up.
void Discard(const std::string& server, const std::string& printer, int job_id, Clock::time_point end) {
  if (Clock::now() >= end) return;
  Deadline deadline(Until(end), "");
  auto http = Connect(deadline, server);
  if (!http.ok()) return;
  Cutoff cutoff(http->get(), deadline.at);
  AskCancel(http->get(), printer, job_id);
}

// Sends the job's document. `handed` tells, on a failure, whether the
// document went whole with no answer for it (the server may print it).
Step SendDocument(http_t* http, const std::string& printer, const std::string& document, const char* format,
                  int job_id, std::string_view data, const Deadline& deadline, bool& handed) {
  handed = false;
  const http_status_t started = cupsStartDocument(http, printer.c_str(), job_id, document.c_str(), format, 1);
  if (started != HTTP_STATUS_CONTINUE) {
    if (started == HTTP_STATUS_ERROR && !deadline.TimedOut()) return Lost();
    return {deadline.Fail(fmt::format("failed to start print document on {}: {}", printer, cupsLastErrorString()))};
  }
  if (cupsWriteRequestData(http, data.data(), data.size()) != HTTP_STATUS_CONTINUE) {
    if (!deadline.TimedOut()) return Lost();
    return {deadline.Fail("")};
  }
  // cupsFinishDocument's own status stays "successful" when no answer came:
  // only the answer itself tells that the server has the job.
  const std::string resource = "/printers/" + printer;
  Ipp answer(cupsGetResponse(http, resource.c_str()), ippDelete);
  if (!answer || Failed(cupsLastError())) {
    handed = !answer;
    return {deadline.Fail(fmt::format("failed to finish print job on {}: {}", printer,
                                      answer ? cupsLastErrorString() : "the print server did not answer"))};
  }
  return {};
}

// A job handed over: the server has its whole document. `answered` false
// when no answer came for it (it may print once the server goes on).
struct Taken {
  int id = 0;
  std::string uuid;
  bool answered = true;
  bool counts_first_page = false;
};

// The queues a spooler found running and accepting jobs, by server and
// name, with when: a queue's next job within kFresh of that is handed over
// without asking again (at several tickets a second the question would add
// half again to each hand-over, and a lane hands its jobs over one at a
// time). A queue stopped meanwhile keeps such a job unstarted, and the job
// is cancelled and told at its deadline as one the server never started
// sending; any failure on a queue forgets it.
class QueueChecks {
 public:
  static constexpr milliseconds kFresh{1000};

  // Whether the queue was found fine within kFresh, and its
  // CountsFirstPageOnceConnected then.
  std::optional<bool> Fresh(const std::string& server, const std::string& printer) {
    std::lock_guard lock(mu_);
    auto it = seen_.find({server, printer});
    if (it == seen_.end() || Clock::now() - it->second.at > kFresh) return std::nullopt;
    return it->second.counts_first_page;
  }
  void Passed(const std::string& server, const std::string& printer, bool counts_first_page) {
    std::lock_guard lock(mu_);
    if (seen_.size() > 256) seen_.clear();  // queues come and go: never more than a few hundred kept
    seen_[{server, printer}] = {Clock::now(), counts_first_page};
  }
  void Forget(const std::string& server, const std::string& printer) {
    std::lock_guard lock(mu_);
    seen_.erase({server, printer});
  }

 private:
  struct Seen {
    Clock::time_point at;
    bool counts_first_page = false;
  };
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, Seen> seen_;
};

// One try at handing the job over, on one connection.
Result<Taken> TryHandOver(const std::string& server, const JobRequest& job, const char* format, Deadline& deadline,
                          QueueChecks& checks, bool& lost) {
  lost = false;
  auto http = Connect(deadline, server);
  if (!http.ok()) return http.error();
  Cutoff cutoff(http->get(), deadline.at);
  const std::string uri = PrinterUri(job.Printer);
  if (uri.empty()) return PrinterNotFound();
  Taken taken;
  if (std::optional<bool> fresh = checks.Fresh(server, job.Printer)) {
    taken.counts_first_page = *fresh;
  } else {
    Step checked = CheckQueue(http->get(), job.Printer, uri, deadline, taken.counts_first_page);
    lost = checked.lost;
    if (lost || !checked.status.ok()) return checked.status.ok() ? Result<Taken>(Error("")) : checked.status.error();
    checks.Passed(server, job.Printer, taken.counts_first_page);
  }

  if (deadline.Passed()) return deadline.Fail("");
  deadline.Bound(http->get());
  taken.uuid = NewJobUuid(job.Document);
  bool answered = false;
  taken.id = CreateJob(http->get(), uri, job.Document, taken.uuid, answered);
  log::Printf("DEBUG: Printer Call: {}", cupsLastErrorString());
  if (taken.id <= 0) {
    lost = !answered && !deadline.TimedOut();
    if (answered && cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return PrinterNotFound();  // removed meanwhile
    return deadline.Fail(fmt::format("failed to create print job on {}: {}", job.Printer, cupsLastErrorString()));
  }
  if (deadline.Passed()) {
    http->reset();
    Discard(server, job.Printer, taken.id, deadline.end);  // no document: it never prints
    return deadline.Fail("");
  }

  bool handed = false;
  deadline.Bound(http->get());
  Step sent = SendDocument(http->get(), job.Printer, job.Document, format, taken.id, job.Data, deadline, handed);
  if (handed) {
    taken.answered = false;
    return taken;
  }
  if (sent.lost || !sent.status.ok()) {
    http->reset();
    // Cut short before its document was whole: it never prints. Tidied up
    // briefly when the server may take the job again at once.
    Discard(server, job.Printer, taken.id, sent.lost ? std::min(deadline.end, Clock::now() + milliseconds(500)) : deadline.end);
    lost = sent.lost;
    return sent.status.ok() ? Result<Taken>(Error("")) : sent.status.error();
  }
  return taken;
}

// Hands the job over, again after a short pause while the server does not
// answer at all: a server starting again takes it then.
Result<Taken> HandOver(const std::string& server, const JobRequest& job, const char* format, Deadline& deadline,
                       QueueChecks& checks) {
  milliseconds pause(50);
  for (;;) {
    bool lost = false;
    Result<Taken> taken = TryHandOver(server, job, format, deadline, checks, lost);
    if (!taken.ok()) checks.Forget(server, job.Printer);
    if (!lost) return taken;
    if (Clock::now() + pause >= deadline.at) {
      deadline.expired = true;
      return deadline.Fail("");
    }
    log::Printf("WARN: the print server did not answer while taking a job for {}: asking again", job.Printer);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, milliseconds(500));
  }
}

// A job as the server says it is.
struct JobState {
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  bool started = false;  // its time at processing has a value: the server began sending it
  int impressions = 0;   // pages counted (job-impressions-completed)
  std::string uuid;
};

// The job's state, asked on `http`. None when the server did not answer
// (`answered` false), when it does not know the job (`unknown`), or
// answered with an error (logged).
std::optional<JobState> AskJob(http_t* http, const std::string& printer, int job_id, bool& answered, bool& unknown) {
  const std::string uri = JobUri(job_id);
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  static const char* const kAttributes[] = {"job-state", "time-at-processing", "job-impressions-completed",
                                            "job-uuid"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, kAttributes);
  Ipp response(cupsDoRequest(http, request, "/jobs/"), ippDelete);  // frees the request
  answered = response != nullptr;
  unknown = answered && cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
  ipp_attribute_t* state = response ? ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM) : nullptr;
  if (state == nullptr || Failed(cupsLastError())) {
    if (answered && !unknown) {
      log::Printf("WARN: failed to follow print job {} on {}: {}", job_id, printer, cupsLastErrorString());
    }
    return std::nullopt;
  }
  JobState job;
  job.state = static_cast<ipp_jstate_t>(ippGetInteger(state, 0));
  job.started = ippFindAttribute(response.get(), "time-at-processing", IPP_TAG_INTEGER) != nullptr;
  if (ipp_attribute_t* pages = ippFindAttribute(response.get(), "job-impressions-completed", IPP_TAG_INTEGER)) {
    job.impressions = ippGetInteger(pages, 0);
  }
  if (ipp_attribute_t* uuid = ippFindAttribute(response.get(), "job-uuid", IPP_TAG_URI)) {
    job.uuid = ippGetString(uuid, 0, nullptr);
  }
  return job;
}

// The states of every job the server has not finished (pending, held,
// processing or stopped), by id, in one request on `http`; none when it did
// not answer or refused (`answered` tells which).
std::optional<std::map<int, JobState>> AskUnfinished(http_t* http, bool& answered) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/");
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
  static const char* const kAttributes[] = {"job-id", "job-state", "time-at-processing", "job-impressions-completed",
                                            "job-uuid"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 5, nullptr, kAttributes);
  Ipp response(cupsDoRequest(http, request, "/"), ippDelete);  // frees the request
  answered = response != nullptr;
  if (!response || Failed(cupsLastError())) {
    if (answered) log::Printf("WARN: failed to list the print server's jobs: {}", cupsLastErrorString());
    return std::nullopt;
  }
  std::map<int, JobState> jobs;
  ipp_attribute_t* a = ippFirstAttribute(response.get());
  while (a != nullptr) {
    if (ippGetGroupTag(a) != IPP_TAG_JOB) {
      a = ippNextAttribute(response.get());
      continue;
    }
    // One job's attributes, up to the next group.
    int id = 0;
    JobState job;
    bool has_state = false;
    for (; a != nullptr && ippGetGroupTag(a) == IPP_TAG_JOB; a = ippNextAttribute(response.get())) {
      const char* name = ippGetName(a);
      if (name == nullptr) break;
      const std::string_view n(name);
      if (n == "job-id" && ippGetValueTag(a) == IPP_TAG_INTEGER) {
        id = ippGetInteger(a, 0);
      } else if (n == "job-state" && ippGetValueTag(a) == IPP_TAG_ENUM) {
        job.state = static_cast<ipp_jstate_t>(ippGetInteger(a, 0));
        has_state = true;
      } else if (n == "time-at-processing" && ippGetValueTag(a) == IPP_TAG_INTEGER) {
        job.started = true;
      } else if (n == "job-impressions-completed" && ippGetValueTag(a) == IPP_TAG_INTEGER) {
        job.impressions = ippGetInteger(a, 0);
      } else if (n == "job-uuid" && ippGetValueTag(a) == IPP_TAG_URI) {
        job.uuid = ippGetString(a, 0, nullptr);
      }
    }
    if (id > 0 && has_state) jobs[id] = std::move(job);
    if (a != nullptr) a = ippNextAttribute(response.get());
  }
  return jobs;
}

// What became of a job.
enum class Fate {
  Printed,     // it completed
  NotPrinted,  // cancelled, or ended, before the server started sending it: it never prints
  Unreached,   // cancelled, or ended, while the server could not reach its printer: none of it was sent
  CutShort,    // cancelled, or ended, as it printed: part of it may be out
  Unknown,     // not ended, or the server did not say: it may print yet
};

// A job the follower follows.
struct Followed {
  ServerJob job;
  std::string server;              // where it was handed over
  bool counts_first_page = false;  // CountsFirstPageOnceConnected of its queue
  Clock::time_point cancel_at;     // when it is cancelled unless it has ended
  Clock::time_point end;           // when it has ended, whatever the server says
  milliseconds limit{0};           // its whole time, as its error names it
  JobEnd ended;
  std::optional<JobState> last;  // as the server last said
  bool answering = true;         // the server answered the last question about it
  bool cancel_asked = false;     // the server answered a cancel of it
  bool adopted = false;          // from an earlier run: its uuid must match
  bool unknown = false;          // the server no longer knows it
};

Fate FateOf(const Followed& f) {
  if (!f.last || f.last->state < IPP_JSTATE_CANCELED) return Fate::Unknown;
  if (f.last->state == IPP_JSTATE_COMPLETED) return Fate::Printed;
  if (!f.last->started) return Fate::NotPrinted;
  if (f.counts_first_page && f.last->impressions == 0) return Fate::Unreached;
  return Fate::CutShort;
}

// The end of a job the server had whole, by its fate: cancelled at the
// deadline, or ended by the server itself.
Status EndOf(const Followed& f) {
  const Fate fate = FateOf(f);
  if (fate == Fate::Printed) return Ok();
  const std::string& printer = f.job.Printer;
  const int id = f.job.Id;
  const auto ms = f.limit.count();
  const std::string unconfirmed = "not confirmed printed by the print server: ";
  const bool cancelled = f.cancel_asked || fate == Fate::Unknown;
  if (!cancelled) {
    switch (fate) {
      case Fate::CutShort:
        return Error::WithDetail(
            unconfirmed + fmt::format("it ended job {} on {} while sending it, part of it may be out", id, printer),
            PrintUnconfirmedDetail{});
      case Fate::Unreached:
        return Error(fmt::format("the print server ended job {}: printer {} is off or unreachable", id, printer));
      default:
        return Error(fmt::format("the print server ended job {} on {} before sending it", id, printer));
    }
  }
  switch (fate) {
    case Fate::NotPrinted:
      return Error::WithDetail(
          fmt::format("withdrawn: the print server had not started sending it to {} in its {} ms and cancelled it",
                      printer, ms),
          PrintTimedOutDetail{});
    case Fate::Unreached:
      return Error::WithDetail(
          fmt::format("withdrawn: printer {} is off or unreachable: the print server could not reach it in {} ms "
                      "and cancelled the ticket, none of it was sent",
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
  if (!f.answering) {
    return Error::WithDetail(unconfirmed + fmt::format("it took the whole job for {} and then stopped answering", printer),
                             PrintUnconfirmedDetail{});
  }
  return Error::WithDetail(
      unconfirmed +
          fmt::format("it had not finished the job on {} in its {} ms and did not confirm its cancel", printer, ms),
      PrintUnconfirmedDetail{});
}

Error UnknownJob(const ServerJob& job) {
  return Error::WithDetail(
      fmt::format("not confirmed printed by the print server: it can no longer tell about job {} on {}", job.Id,
                  job.Printer),
      JobUnknownDetail{});
}

// The one thread that follows every job in flight: a round, on one
// connection to each server, cancels first those whose time has come, asks
// for the states of all the server's unfinished jobs at once, then about
// each job in flight not among them (it ended, or the server no longer
// knows it), and ends those it has seen end. Rounds come 10 ms after a job came
// in or a job changed, then each twice as late, 250 ms apart at most (a
// ticket not printed within a fraction of a second waits for a printer that
// is slow, off or unreachable, and asking more often would only load the
// server); a round is cut at the next job's cancel, so no job's time waits
// for a server that does not answer.
class Follower {
 public:
  Follower() = default;
  ~Follower() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (!thread_.joinable()) return;
    // A job's end that let the spooler go runs on this thread.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  void Add(Followed job) {
    {
      std::lock_guard lock(mu_);
      incoming_.push_back(std::move(job));
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    cv_.notify_all();
  }

 private:
  static constexpr milliseconds kFirst{10};
  static constexpr milliseconds kMostBetweenRounds{250};
  // The longest one round may wait for a server that does not answer.
  static constexpr milliseconds kRoundLimit{2000};
  // How early a job's cancel may come: the jobs due within it go in one
  // round, so that a round cut at the next job's cancel leaves the cancels
  // before it time to be answered.
  static constexpr milliseconds kCancelEarly{100};

  // A job not seen ending is told this much before its end: its warning,
  // raised just after, is then not later than its deadline.
  static constexpr milliseconds kTellAhead{50};
  static Clock::time_point TellAt(const Followed& f) {
    return f.end - std::min<Clock::duration>(kTellAhead, (f.end - f.cancel_at) / 4);
  }

  static bool Due(const Followed& f, Clock::time_point now) {
    return f.cancel_asked || now + kCancelEarly >= f.cancel_at;
  }

  void Run() {
    std::vector<Followed> jobs;  // this thread's own
    milliseconds pause = kFirst;
    for (;;) {
      {
        std::unique_lock lock(mu_);
        auto ready = [&] { return stopping_ || !incoming_.empty(); };
        if (jobs.empty()) {
          cv_.wait(lock, ready);
        } else {
          cv_.wait_until(lock, std::min(Clock::now() + pause, NextTime(jobs)), ready);
        }
        if (stopping_) return;
        if (!incoming_.empty()) pause = kFirst;
        for (Followed& f : incoming_) jobs.push_back(std::move(f));
        incoming_.clear();
      }
      std::vector<std::pair<JobEnd, Status>> ended;
      const bool changed = Round(jobs, ended);
      pause = changed ? kFirst : std::min(pause * 2, kMostBetweenRounds);
      for (auto& [end, status] : ended) {
        if (end) end(std::move(status));
      }
    }
  }

  // When the round after must come at the latest: the next cancel due, or
  // the end of one cancelled.
  static Clock::time_point NextTime(const std::vector<Followed>& jobs) {
    Clock::time_point next = Clock::time_point::max();
    for (const Followed& f : jobs) next = std::min(next, f.cancel_asked ? TellAt(f) : f.cancel_at);
    return next;
  }

  // One round's questions to one server, by `round_end`: the cancels due
  // first, then each job's state. Whether anything changed.
  static bool Exchange(const std::string& server, const std::vector<Followed*>& jobs, Clock::time_point round_end) {
    Deadline deadline(Until(round_end), "");
    auto http = Connect(deadline, server, /*quiet=*/true);  // every round would say it again
    if (!http.ok()) {
      for (Followed* f : jobs) f->answering = false;
      return false;
    }
    Cutoff cutoff(http->get(), deadline.at);
    bool changed = false;
    // The cancels due, chosen at once, then asked the latest first:
    // cancelling the job a queue is sending starts its next, which would
    // then be cancelled as it started, though it never reached the printer.
    // So a job due also makes due the later jobs of its printer whose cancel
    // would come just after it (within kCancelEarly of it, and no later than
    // twice that from now).
    const auto now = Clock::now();
    std::vector<bool> due(jobs.size(), false);
    std::map<std::string, Clock::time_point> reach;  // by printer: later jobs due up to then
    for (size_t i = 0; i < jobs.size(); ++i) {
      const Followed& f = *jobs[i];
      if (f.cancel_asked) continue;
      auto it = reach.find(f.job.Printer);
      due[i] = Due(f, now) || (it != reach.end() && f.cancel_at <= it->second);
      if (due[i]) reach[f.job.Printer] = std::min(f.cancel_at + kCancelEarly, now + 2 * kCancelEarly);
    }
    for (size_t i = jobs.size(); i-- > 0;) {
      Followed* f = jobs[i];
      if (!due[i] || deadline.Passed()) continue;
      deadline.Bound(http->get());
      f->cancel_asked = AskCancel(http->get(), f->job.Printer, f->job.Id);
      f->answering = f->cancel_asked;
      changed = changed || f->cancel_asked;
    }
    // The jobs still going, all in one question; one that is not among
    // them has ended (or is unknown), and only that one is asked about.
    std::optional<std::map<int, JobState>> unfinished;
    if (!deadline.Passed()) {
      deadline.Bound(http->get());
      bool answered = false;
      unfinished = AskUnfinished(http->get(), answered);
      if (!answered) {
        for (Followed* f : jobs) f->answering = false;
        return changed;
      }
    }
    for (Followed* f : jobs) {
      if (deadline.Passed()) {
        f->answering = false;
        continue;
      }
      bool answered = true, unknown = false;
      std::optional<JobState> state;
      const JobState* listed = nullptr;
      if (unfinished) {
        auto it = unfinished->find(f->job.Id);
        if (it != unfinished->end()) listed = &it->second;
      }
      if (listed != nullptr) {
        state = *listed;
      } else {
        deadline.Bound(http->get());
        state = AskJob(http->get(), f->job.Printer, f->job.Id, answered, unknown);
      }
      f->answering = answered;
      if (unknown || (state && f->adopted && !f->job.Uuid.empty() && state->uuid != f->job.Uuid)) {
        f->unknown = true;
        continue;
      }
      if (!state) continue;
      changed = changed || !f->last || f->last->state != state->state || f->last->started != state->started;
      f->last = std::move(state);
    }
    return changed;
  }

  // One round; moves the jobs that ended to `ended`. Whether anything
  // changed.
  static bool Round(std::vector<Followed>& jobs, std::vector<std::pair<JobEnd, Status>>& ended) {
    auto now = Clock::now();
    Clock::time_point round_end = now + kRoundLimit;
    for (const Followed& f : jobs) round_end = std::min(round_end, Due(f, now) ? TellAt(f) : f.cancel_at);
    bool changed = false;
    if (round_end > now) {
      std::map<std::string, std::vector<Followed*>> by_server;
      for (Followed& f : jobs) by_server[f.server].push_back(&f);
      for (auto& [server, group] : by_server) changed = Exchange(server, group, round_end) || changed;
    }
    now = Clock::now();
    std::vector<Followed> left;
    for (Followed& f : jobs) {
      if (f.unknown) {
        ended.emplace_back(std::move(f.ended), UnknownJob(f.job));
        changed = true;
        continue;
      }
      const bool over = f.last && f.last->state >= IPP_JSTATE_CANCELED;
      if (!over && now < TellAt(f)) {
        left.push_back(std::move(f));
        continue;
      }
      Status end = EndOf(f);
      if (!end.ok() && end.error().Is<PrintUnconfirmedDetail>()) {
        log::Printf("WARN: print job {} on {} may have printed: {}", f.job.Id, f.job.Printer, end.error().Text());
      }
      ended.emplace_back(std::move(f.ended), std::move(end));
      changed = true;
    }
    jobs = std::move(left);
    return changed;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Followed> incoming_;
  bool stopping_ = false;
  std::thread thread_;
};

class CupsSpooler final : public Spooler {
 public:
  explicit CupsSpooler(CupsOptions options) : options_(options) {}

  Status PrintRaw(const std::string& printer, const std::string& document, std::string_view data) override {
    return PrintRawBy(printer, document, data, Clock::now() + options_.Deadline);
  }
  Status PrintPdf(const std::string& printer, const std::string& document, std::string_view pdf) override {
    return PrintPdfBy(printer, document, pdf, Clock::now() + options_.Deadline);
  }
  Status PrintRawBy(const std::string& printer, const std::string& document, std::string_view data,
                    Clock::time_point by) override {
    return SubmitAndWait(*this, {printer, document, data, false}, by);
  }
  Status PrintPdfBy(const std::string& printer, const std::string& document, std::string_view pdf,
                    Clock::time_point by) override {
    return SubmitAndWait(*this, {printer, document, pdf, true}, by);
  }

  std::optional<ServerJob> Submit(const JobRequest& job, Clock::time_point by, JobEnd ended) override {
    Result<Followed> taken = HandOverJob(job, by);
    if (!taken.ok()) {
      if (ended) ended(taken.error());
      return std::nullopt;
    }
    taken->ended = std::move(ended);
    ServerJob handed = taken->job;
    follower_.Add(std::move(*taken));
    return handed;
  }

  void Follow(const ServerJob& job, Clock::time_point by, JobEnd ended) override {
    Deadline deadline(options_.Deadline, by, "");
    deadline.KeepForCancel();
    Followed followed;
    followed.job = job;
    followed.server = cupsServer();
    followed.cancel_at = deadline.at;
    followed.end = deadline.end;
    followed.limit = deadline.limit;
    followed.ended = std::move(ended);
    followed.adopted = true;
    follower_.Add(std::move(followed));
  }

  Result<std::vector<std::string>> InstalledPrinters() override {
    Deadline deadline(options_.Deadline, "the print server is not answering");
    auto http = Connect(deadline, cupsServer());
    if (!http.ok()) return http.error();
    Cutoff cutoff(http->get(), deadline.at);
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    Ipp response(cupsDoRequest(http->get(), request, "/"), ippDelete);
    ipp_status_t status = cupsLastError();
    std::vector<std::string> names;
    if (status == IPP_STATUS_ERROR_NOT_FOUND) return names;  // the server has no queue
    if (!response || Failed(status)) {
      return deadline.Fail(fmt::format("failed to list the printers of the print server: {}", cupsLastErrorString()));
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
  // The job handed over and ready to follow, or why not.
  Result<Followed> HandOverJob(const JobRequest& job, Clock::time_point by) {
    if (job.Printer.find('\0') != std::string::npos) return Error("printer name contains a NUL byte");
    if (job.Document.find('\0') != std::string::npos) return Error("document name contains a NUL byte");
    if (job.Data.empty()) return Error(fmt::format("empty print job: nothing sent to printer {}", job.Printer));
    Deadline deadline(options_.Deadline, by,
                      fmt::format("not sent to printer {}: the print server is not answering", job.Printer));
    if (deadline.limit.count() <= 0) return WithdrawnJob();
    deadline.KeepForCancel();
    const std::string server = cupsServer();
    Result<Taken> taken = HandOver(server, job, job.Pdf ? CUPS_FORMAT_PDF : CUPS_FORMAT_RAW, deadline, checks_);
    if (!taken.ok()) return taken.error();
    // From here on the server has the whole job: it may print.
    Followed followed;
    followed.job = {job.Printer, taken->id, taken->uuid};
    followed.server = server;
    followed.counts_first_page = taken->counts_first_page;
    followed.cancel_at = deadline.at;
    followed.end = deadline.end;
    followed.limit = deadline.limit;
    followed.answering = taken->answered;
    return followed;
  }

  const CupsOptions options_;
  QueueChecks checks_;
  Follower follower_;
};

}  // namespace

std::shared_ptr<Spooler> NewCupsSpooler(CupsOptions options) { return std::make_shared<CupsSpooler>(options); }

}  // namespace qd::rawprint
