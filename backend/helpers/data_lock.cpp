#include "backend/helpers/data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/utils/files.h"

namespace qd::helpers {
namespace {

// The holder writes its pid right after taking the lock, over the pid of
// the program before it: a refused start that reads the file in between
// (nothing, or a pid of no live process) waits this long for it.
constexpr auto kPidWait = std::chrono::milliseconds(500);

std::string HolderPid(int fd) {
  const auto end = std::chrono::steady_clock::now() + kPidWait;
  for (;;) {
    char buf[32] = {};
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    std::string_view text = n > 0 ? TrimSpace(std::string_view(buf, static_cast<size_t>(n))) : std::string_view();
    std::optional<int64_t> pid = ParseInt64(text);
    const bool alive = pid && *pid > 0 && (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM);
    if (alive) return std::string(text);
    if (std::chrono::steady_clock::now() >= end) return "unknown";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

Result<DataFolderLock> DataFolderLock::Take(const std::string& folder) {
  std::error_code ec;
  std::string absolute = std::filesystem::absolute(folder, ec).lexically_normal().string();
  if (ec) absolute = folder;
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  auto failed = [&](const Error& cause) { return Error::Wrap("cannot lock the data folder " + absolute, cause); };

  if (Status made = utils::MakeDirectories(absolute, 0755); !made.ok()) return failed(made.error());
  const std::string path = absolute + "/" + kDataLockFile;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return failed(Error(utils::OsErrorText("open", path, errno)));
  int taken;
  do {
    taken = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (taken != 0 && errno == EINTR);
  if (taken != 0) {
    const int err = errno;
    Error refused = err == EWOULDBLOCK
                        ? Error("another Qorvel Dide is already running on " + absolute + " (pid " + HolderPid(fd) + ")")
                        : failed(Error(utils::OsErrorText("flock", path, err)));
    ::close(fd);
    return refused;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // The lock holds without it; only a refused start's text lacks the pid.
    log::Printf("WARN: the data folder is locked, its pid not written: {}", utils::OsErrorText("write", path, errno));
  }
  return DataFolderLock(fd, absolute);
}

DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), folder_(std::move(other.folder_)) {}

DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace qd::helpers
