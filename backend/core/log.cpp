#include "backend/core/log.h"

#include <chrono>
#include <ctime>
#include <mutex>

#include "backend/core/time.h"

namespace qd::log {
namespace {

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}
std::FILE* g_output = nullptr;  // guarded by Mu(); nullptr means stderr

}  // namespace

std::string LinePrefix() {
  // Busy hours write many lines a second: the local time is worked out once
  // per second and thread.
  thread_local std::time_t cached_second = -1;
  thread_local std::string cached;
  const auto now = std::chrono::system_clock::now();
  const std::time_t second = std::chrono::system_clock::to_time_t(now);
  if (second != cached_second) {
    LocalTimeParts t = LocalAt(now);
    cached = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", t.year, t.month, t.day, t.hour, t.minute, t.second);
    cached_second = second;
  }
  return cached;
}

void Write(std::string_view message) {
  std::string line = LinePrefix();
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard<std::mutex> lock(Mu());
  std::FILE* out = g_output ? g_output : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

void SetOutput(std::FILE* file) {
  std::lock_guard<std::mutex> lock(Mu());
  g_output = file;
}

}  // namespace qd::log

namespace qd::console {

void Print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace qd::console
