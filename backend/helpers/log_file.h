// The day's log file, logs/logfile_YYYY-MM-DD.log under the working
// directory (the local date when it is opened; the name stays for the life
// of the process). It is opened for appending, so a second start on the same
// day goes on in the same file. The folder is readable by this user only
// (0700) and so is the file (0600), whatever the umask: a folder or file left
// with wider modes by an older start is narrowed when opened.
//
// UpdateLogFile routes the process's logger (qd::log) to the file and gives
// the owning handle; the shell keeps it until exit. Closing the handle (or
// destroying it) routes the logger back to standard error first, so no
// thread ever writes to a closed file. Safe from any thread.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace qd::helpers {

class LogFile {
 public:
  LogFile(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  ~LogFile() { Close(); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  const std::string& path() const { return path_; }
  // Routes the logger back to standard error (when it still writes here) and
  // closes the file. Further calls do nothing.
  void Close();

 private:
  std::FILE* file_;
  std::string path_;
};

// Opens the day's log file and routes the logger to it. On failure prints
// "Error opening log file: CAUSE" on the console, gives nothing and leaves
// the logger where it was.
std::unique_ptr<LogFile> UpdateLogFile();

}  // namespace qd::helpers
