// Captures what the process-wide logger writes while it lives, as lines
// without their date and time prefix. Restores the logger to standard error
// afterwards. One capture at a time (tests of one program run serially).
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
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

  // The messages logged so far, one per line, prefix removed.
  std::vector<std::string> Lines() const {
    std::fflush(file_);
    std::rewind(file_);
    std::vector<std::string> out;
    std::string line;
    int c;
    while ((c = std::fgetc(file_)) != EOF) {
      if (c != '\n') {
        line.push_back(static_cast<char>(c));
        continue;
      }
      // "YYYY/MM/DD HH:MM:SS " is 20 characters.
      out.push_back(line.size() >= 20 ? line.substr(20) : line);
      line.clear();
    }
    std::fseek(file_, 0, SEEK_END);
    return out;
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
