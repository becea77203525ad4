#include "backend/core/log.h"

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
  LocalTimeParts t = LocalNow();
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", t.year, t.month, t.day, t.hour, t.minute, t.second);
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
