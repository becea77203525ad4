#include "backend/utils/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qd::utils {
namespace {

std::string Reason(int err) {
  char buf[256];
  // GNU strerror_r: returns the text, which may or may not be in buf.
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error FileError(std::string_view step, const std::string& path, int err) {
  FileErrorDetail d;
  d.Step = step;
  d.Errno = err;
  return Error::WithDetail(OsErrorText(step, path, err), d);
}

}  // namespace

std::string TempNameFor(const std::string& path) {
  static std::atomic<unsigned long> counter{0};
  return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

bool IsNotFound(const Error& e) {
  const auto* d = e.Find<FileErrorDetail>();
  return d != nullptr && d->Errno == ENOENT;
}

Status MakeDirectories(const std::string& dir, unsigned mode) {
  for (size_t end = 0; end != std::string::npos;) {
    end = dir.find('/', end + 1);
    std::string prefix = dir.substr(0, end);
    if (prefix.empty()) continue;
    struct stat st;
    if (::stat(prefix.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return Error(OsErrorText("mkdir", prefix, ENOTDIR));
    }
    if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) == 0) continue;
    int err = errno;
    // Made by a concurrent caller in the meantime.
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Error(OsErrorText("mkdir", prefix, err));
  }
  return Ok();
}

std::string OsErrorText(std::string_view op, std::string_view path, int err) {
  std::string s(op);
  s += ' ';
  s += path;
  s += ": ";
  s += Reason(err);
  return s;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileError("open", path, errno);
  std::string content;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return FileError("read", path, err);
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

AtomicFileWriter::AtomicFileWriter(std::string path, unsigned mode)
    : path_(std::move(path)), tmp_(TempNameFor(path_)), mode_(mode) {}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !tmp_.empty()) ::unlink(tmp_.c_str());
}

Status AtomicFileWriter::Open() {
  fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode_);
  if (fd_ < 0) {
    int err = errno;
    tmp_.clear();  // nothing of ours to remove
    return Error(OsErrorText("open", path_, err));
  }
  return Ok();
}

Status AtomicFileWriter::Write(std::string_view data) {
  if (fd_ < 0) return Error(OsErrorText("write", tmp_, EBADF));
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(OsErrorText("write", tmp_, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Status AtomicFileWriter::Commit() {
  if (fd_ < 0) return Error(OsErrorText("close", tmp_, EBADF));
  // Flushed before the rename, so that after a power cut the target holds
  // either the old bytes or all of the new ones.
  if (::fsync(fd_) != 0) return Error(OsErrorText("sync", tmp_, errno));
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Error(OsErrorText("close", tmp_, errno));
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
    return Error(OsErrorText("rename", tmp_ + " " + path_, errno));
  }
  committed_ = true;
  return Ok();
}

}  // namespace qd::utils
