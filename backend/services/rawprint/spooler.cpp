/*
 * Gives a spooler that implements only PrintRaw working versions of the other operations, and adds
 * helpers that run on top of any spooler. A job enters through Submit, which picks the raw or the
 * PDF call; that call checks the deadline, then runs PrintRaw or PrintPdf, and the status goes to
 * the callback on the same thread. SubmitAndWait turns the callback back into a return value, so
 * it also serves a spooler that reports the end later from another thread. The file helpers load
 * the whole file into memory first, so a read that fails part way makes no job.
 */
#include "backend/services/rawprint/spooler.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace qd::rawprint {

namespace {

Error ReadError(const std::string& path, int err) {
  return Error(fmt::format("failed to read print file {}: {}", path, std::generic_category().message(err)));
}

Result<std::string> ReadPrintFile(const std::string& path) {
  // open takes a C string and stops at the first NUL, so it would open the file named by the part
  // before it.
  if (path.find('\0') != std::string::npos) return Error("print file path contains a NUL byte");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ReadError(path, errno);
  std::string data;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A signal came before any byte was read, so the same read is tried again without losing or
    // doubling data.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the cause of the failed read is kept first.
      int err = errno;
      ::close(fd);
      return ReadError(path, err);
    }
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

Status Spooler::PrintPdf(const std::string&, const std::string&, std::string_view) {
  return Error("this spooler cannot print PDF documents");
}

Result<std::vector<std::string>> Spooler::InstalledPrinters() { return Error("this spooler cannot list printers"); }

Status Spooler::PrintRawBy(const std::string& printer, const std::string& document, std::string_view data,
                           Clock::time_point deadline) {
  // A deadline equal to the current time already counts as past.
  if (Clock::now() >= deadline) return WithdrawnJob();
  return PrintRaw(printer, document, data);
}

Status Spooler::PrintPdfBy(const std::string& printer, const std::string& document, std::string_view pdf,
                           Clock::time_point deadline) {
  if (Clock::now() >= deadline) return WithdrawnJob();
  return PrintPdf(printer, document, pdf);
}

std::optional<ServerJob> Spooler::Submit(const JobRequest& job, Clock::time_point deadline, JobEnd ended) {
  Status s = job.Pdf ? PrintPdfBy(job.Printer, job.Document, job.Data, deadline)
                     : PrintRawBy(job.Printer, job.Document, job.Data, deadline);
  if (ended) ended(std::move(s));
  return std::nullopt;
}

void Spooler::Follow(const ServerJob& job, Clock::time_point, JobEnd ended) {
  if (!ended) return;
  ended(Error::WithDetail(fmt::format("not confirmed printed by the print server: this spooler cannot ask it about "
                                      "job {} on {}",
                                      job.Id, job.Printer),
                          JobUnknownDetail{}));
}

Status SubmitAndWait(Spooler& spooler, const JobRequest& job, Clock::time_point deadline) {
  // Shared because std::function needs a copyable callable and a promise can only be moved; the
  // callback's copy also keeps the promise alive until set_value has returned on another thread.
  // The callback must run exactly once: without it get() waits forever, and a second set_value
  // throws.
  auto end = std::make_shared<std::promise<Status>>();
  std::future<Status> ended = end->get_future();
  spooler.Submit(job, deadline, [end](Status s) { end->set_value(std::move(s)); });
  return ended.get();
}

Error WithdrawnJob() {
  return Error::WithDetail("withdrawn: its time to print ran out before the print server took it",
                           PrintTimedOutDetail{});
}

std::string DocumentName(std::string_view path) {
  // "/tmp/kot/12.bin" gives "12.bin", and a path ending in "/" gives an empty name.
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Status PrintRawFile(Spooler& spooler, const std::string& printer, const std::string& path) {
  auto data = ReadPrintFile(path);
  if (!data.ok()) return data.error();
  return spooler.PrintRaw(printer, DocumentName(path), *data);
}

Status PrintPdfFile(Spooler& spooler, const std::string& printer, const std::string& path) {
  auto data = ReadPrintFile(path);
  if (!data.ok()) return data.error();
  return spooler.PrintPdf(printer, DocumentName(path), *data);
}

}  // namespace qd::rawprint
