#include "backend/utils/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "backend/core/strings.h"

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

constexpr std::string_view kTempMark = ".tmp-";

// The directory part of a path ("." for a bare name) and the name in it.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool AllDigits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// The process that wrote a temporary name of `target`
// ("<target>.tmp-<pid>-<n>"), or 0 when `name` is not one.
pid_t WriterOf(std::string_view name, std::string_view target) {
  if (!StartsWith(name, target) || !StartsWith(name.substr(target.size()), kTempMark)) return 0;
  std::string_view rest = name.substr(target.size() + kTempMark.size());
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return 0;
  std::string_view pid = rest.substr(0, dash);
  if (!AllDigits(pid) || !AllDigits(rest.substr(dash + 1)) || pid.size() > 9) return 0;
  return static_cast<pid_t>(ParseInt64(pid).value_or(0));
}

// Removes the temporary files of `path` that an interrupted rewrite left:
// those whose writing process is gone. A live writer's file stays, whichever
// process it is. Done once per target and process, at its first write.
void RemoveStaleTemporaries(const std::string& path) {
  static std::mutex mu;
  static std::set<std::string> done;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!done.insert(path).second) return;
  }
  auto [dir, target] = SplitPath(path);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;  // the open that follows reports what is wrong
  while (const dirent* e = ::readdir(d)) {
    const pid_t writer = WriterOf(e->d_name, target);
    if (writer == 0 || writer == ::getpid()) continue;
    if (::kill(writer, 0) != 0 && errno == ESRCH) (void)::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

std::string TempNameFor(const std::string& path) {
  static std::atomic<unsigned long> counter{0};
  return path + std::string(kTempMark) + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

Status SyncDirectoryOf(const std::string& path) {
  const std::string dir = SplitPath(path).first;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error(OsErrorText("open", dir, errno));
  Status s = Ok();
  if (::fsync(fd) != 0) s = Error(OsErrorText("sync", dir, errno));
  ::close(fd);
  return s;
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

bool OverwriteWithinSector(const std::string& path, std::string_view data) {
  // A process that only ever rewrites in place still clears what an
  // interrupted rename of an earlier one left.
  RemoveStaleTemporaries(path);
  if (data.empty() || data.size() > kAtomicSectorBytes) return false;
  // Non-blocking: a pipe planted under the name must not hang the writer.
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // The length by seeking, not fstat: a stat asks for the change time, and
  // once asked the kernel stamps the next write finely, so every flush would
  // also write the inode (on this disk a second round trip). A pipe or
  // device fails the seek or shows no length. Same length: the write changes
  // no size, so the flush is the data block alone.
  const off_t size = ::lseek(fd, 0, SEEK_END);
  bool done = size >= 0 && static_cast<size_t>(size) == data.size();
  if (done) {
    ssize_t n;
    do n = ::pwrite(fd, data.data(), data.size(), 0);
    while (n < 0 && errno == EINTR);
    done = n == static_cast<ssize_t>(data.size()) && ::fdatasync(fd) == 0;
  }
  ::close(fd);
  return done;
}

AtomicFileWriter::AtomicFileWriter(std::string path, unsigned mode)
    : path_(std::move(path)), tmp_(TempNameFor(path_)), mode_(mode) {}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !tmp_.empty()) ::unlink(tmp_.c_str());
}

Status AtomicFileWriter::Open() {
  RemoveStaleTemporaries(path_);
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
  // The rename lives in the directory: flushed too, so that after a power
  // cut the name holds the new content rather than the old or none.
  return SyncDirectoryOf(path_);
}

}  // namespace qd::utils
