/*
 * Turns clock readings into fixed-width text and strict text back into instants. Local readings go
 * through localtime_r, UTC through gmtime_r, and India or named-zone conversions through the date
 * library's zone database. Each function without an argument reads the clock once, so the date and
 * time in one text cannot straddle midnight. Only the India route falls back to a fixed offset
 * when its zone cannot be loaded; the functions that take a zone name turn the lookup's exception
 * into an empty or false result.
 */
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
  // tm counts years from 1900 and months from 0, so 125 and 2 become 2025 and 3. The values are
  // matched to the fields of LocalTimeParts by position.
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

namespace {

// The wall clock of `t` in India Standard Time, to the second.
date::local_seconds IndiaWallClock(std::chrono::system_clock::time_point t) {
  // Floor also rounds towards the past before 1970: half a second before the epoch becomes -1,
  // where a cast would give 0.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  // Looked up on the first call and kept for the life of the process, a failure included: null
  // selects the fixed offset below from then on.
  static const date::time_zone* const zone = []() -> const date::time_zone* {
    try {
      return date::locate_zone(std::string(kIndiaZone));
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  if (zone != nullptr) return zone->to_local(seconds);
  // 330 minutes are 5 h 30 min: 20:00:00 UTC reads as 01:30:00 on the next day.
  return date::local_seconds{(seconds + std::chrono::minutes(330)).time_since_epoch()};
}

}  // namespace

std::string IndiaText(std::chrono::system_clock::time_point t) {
  const date::local_seconds local = IndiaWallClock(t);
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::seconds> hms{local - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

std::string IndiaNowText() { return IndiaText(std::chrono::system_clock::now()); }

std::string IndiaDateText() { return IndiaNowText().substr(0, 10); }

std::string UtcNowText() {
  std::time_t tt = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string LocalRFC3339(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  auto since_second = t - std::chrono::system_clock::from_time_t(tt);
  int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_second).count();
  if (nanos > 0) {
    // Padding to nine digits keeps the leading zeros: 5 ms is 5000000 ns, padded to "005000000"
    // and trimmed to "005"; unpadded it would read as half a second.
    std::string fraction = fmt::format("{:09}", nanos);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += "." + fraction;
  }
  // tm_gmtoff is in seconds east of UTC: 19800 gives 330 minutes, printed as +05:30.
  long offset = tm.tm_gmtoff / 60;
  if (offset == 0) return out + "Z";
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return out + fmt::format("{}{:02}:{:02}", sign, offset / 60, offset % 60);
}

std::string LocalNowRFC3339() { return LocalRFC3339(std::chrono::system_clock::now()); }

std::optional<std::chrono::sys_seconds> ParseWallClockIn(std::string_view text, std::string_view zone) {
  // Exactly "YYYY-MM-DD HH:MM:SS", zero-padded.
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  if (text.size() != kShape.size()) return std::nullopt;
  for (size_t i = 0; i < kShape.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    // A 'd' in the shape takes any digit, every other character only itself. num below does no
    // checking and relies on this.
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  auto num = [&](size_t pos, size_t n) {
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  auto ymd = date::year{y} / mo / d;
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  try {
    const date::time_zone* tz = date::locate_zone(std::string(zone));
    auto local = date::local_days{ymd} + std::chrono::hours{h} + std::chrono::minutes{mi} + std::chrono::seconds{s};
    // A wall time that occurs twice when clocks go back resolves to its first occurrence; without
    // the choice to_sys would throw.
    auto sys = tz->to_sys(local, date::choose::earliest);
    return std::chrono::time_point_cast<std::chrono::seconds>(sys);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool ZoneAvailable(std::string_view zone) {
  try {
    return date::locate_zone(std::string(zone)) != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace qd
