// Captures what the process-wide logger writes while it lives, as lines
// without their date and time prefix. Restores the logger to standard error
// afterwards. One capture at a time (tests of one program run serially).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/log.h"

namespace qd::test {

class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()) {
    if (!file_) throw std::runtime_error("tmpfile failed");
    log::SetOutput(file_);
  }
  ~LogCapture() {
    log::SetOutput(nullptr);
    std::fclose(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages logged so far, one per line, prefix removed. Read with
  // pread, which leaves the stream's position alone: a server thread may be
  // logging meanwhile, and a rewound stream would write its line over
  // earlier ones.
  std::vector<std::string> Lines() const {
    std::fflush(file_);
    std::string content;
    char buf[64 * 1024];
    for (;;) {
      const ssize_t n = ::pread(::fileno(file_), buf, sizeof buf, static_cast<off_t>(content.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      content.append(buf, static_cast<size_t>(n));
    }
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = content.find('\n', start)) != std::string::npos; start = end + 1) {
      // "YYYY/MM/DD HH:MM:SS " is 20 characters.
      std::string line = content.substr(start, end - start);
      out.push_back(line.size() >= 20 ? line.substr(20) : line);
    }
    return out;
  }

  // How many of the messages so far hold `text`.
  size_t Count(std::string_view text) const {
    size_t n = 0;
    for (const auto& line : Lines()) n += line.find(text) != std::string::npos;
    return n;
  }

  // The same messages as one text, each followed by a line break.
  std::string Text() const {
    std::string out;
    for (const auto& line : Lines()) out += line + "\n";
    return out;
  }

 private:
  std::FILE* file_;
};

}  // namespace qd::test
