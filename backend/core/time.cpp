#include "backend/core/time.h"

#include <ctime>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

namespace qd {

LocalTimeParts LocalAt(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday};
}

LocalTimeParts LocalNow() { return LocalAt(std::chrono::system_clock::now()); }

std::string LocalText(std::chrono::system_clock::time_point t) {
  LocalTimeParts p = LocalAt(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", p.year, p.month, p.day, p.hour, p.minute, p.second);
}

std::string LocalNowText() { return LocalText(std::chrono::system_clock::now()); }

std::string LocalDateText() {
  LocalTimeParts p = LocalNow();
  return fmt::format("{:04}-{:02}-{:02}", p.year, p.month, p.day);
}

std::string UtcNowText() {
  std::time_t tt = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::optional<std::chrono::sys_seconds> ParseWallClockIn(std::string_view text, std::string_view zone) {
  int y, mo, d, h, mi, s;
  char tail;
  std::string t(text);
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) return std::nullopt;
  auto ymd = date::year{y} / mo / d;
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60 || h < 0 || mi < 0 || s < 0) return std::nullopt;
  try {
    const date::time_zone* tz = date::locate_zone(std::string(zone));
    auto local = date::local_days{ymd} + std::chrono::hours{h} + std::chrono::minutes{mi} + std::chrono::seconds{s};
    auto sys = tz->to_sys(local, date::choose::earliest);
    return std::chrono::time_point_cast<std::chrono::seconds>(sys);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace qd
