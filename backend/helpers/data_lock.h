// The one program on a working directory's data folder.
//
// Each program numbers its bills in memory, with the store as its only
// floor: two programs on one data folder would issue the same numbers. So
// before anything opens the store a program takes an exclusive flock on the
// lock file data/qorvel-dide.lock, and holds it until it ends. The kernel
// releases it when the process ends, however it ends (a crash or kill -9
// leaves no stale lock); the file itself stays and is taken over by the next
// start. It holds the holder's pid, only to name it in the refusal.
//
// The descriptor is close-on-exec: a child process (a print job) never keeps
// the lock past its program.
#pragma once

#include <string>

#include "backend/core/error.h"

namespace qd::helpers {

inline constexpr const char* kDataLockFile = "qorvel-dide.lock";

class DataFolderLock {
 public:
  // Makes `folder` when it is missing and takes its lock. Errors: "another
  // Qorvel Dide is already running on FOLDER (pid N)" while another process
  // holds it ("pid unknown" when it has not written its pid yet), else
  // "cannot lock the data folder FOLDER: CAUSE". FOLDER is absolute.
  static Result<DataFolderLock> Take(const std::string& folder = "data");

  DataFolderLock(DataFolderLock&& other) noexcept;
  DataFolderLock& operator=(DataFolderLock&&) = delete;
  ~DataFolderLock();

  // The absolute folder held.
  const std::string& folder() const { return folder_; }

 private:
  DataFolderLock(int fd, std::string folder) : fd_(fd), folder_(std::move(folder)) {}

  int fd_;
  std::string folder_;
};

}  // namespace qd::helpers
