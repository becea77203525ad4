#include "backend/helpers/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "backend/core/log.h"
#include "backend/core/time.h"
#include "backend/utils/files.h"

namespace qd::helpers {
namespace {

std::mutex& RouteMutex() {
  static std::mutex mu;
  return mu;
}
std::FILE* g_routed = nullptr;  // guarded by RouteMutex(): the file the logger writes to

}  // namespace

void LogFile::Close() {
  if (!file_) return;
  {
    std::lock_guard<std::mutex> lock(RouteMutex());
    if (g_routed == file_) {
      log::SetOutput(nullptr);
      g_routed = nullptr;
    }
  }
  std::fclose(file_);
  file_ = nullptr;
}

std::unique_ptr<LogFile> UpdateLogFile() {
  const std::string path = "logs/logfile_" + LocalDateText() + ".log";

  // The log holds customer and staff details and invoice JSON: this user
  // only, whatever the umask, also for a folder or file of an older start.
  (void)utils::MakeDirectories("logs", 0700);  // a failure shows in the open below
  struct stat st;
  if (::lstat("logs", &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) != 0700) (void)::chmod("logs", 0700);

  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) (void)::fchmod(fd, 0600);
  std::FILE* file = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
  if (!file) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    console::Printf("Error opening log file: {}\n", utils::OsErrorText("open", path, err));
    return nullptr;
  }

  auto handle = std::make_unique<LogFile>(file, path);
  std::lock_guard<std::mutex> lock(RouteMutex());
  log::SetOutput(file);
  g_routed = file;
  return handle;
}

}  // namespace qd::helpers
