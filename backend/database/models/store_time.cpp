/*
 * Converts between stored time texts and instants. Reading splits a text into wall clock, fraction
 * and offset, checks each part strictly and gives nothing on the first mismatch. Writing builds
 * the same three parts from the India zone's rules, so a stamp can be read back by the parser. The
 * last function only reshapes text and computes no instant.
 */
#include "backend/database/models/store_time.h"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include "backend/core/time.h"

namespace qd::models {
namespace {

constexpr size_t kWallClockSize = 19;  // "YYYY-MM-DD HH:MM:SS"

bool Digit(char c) { return c >= '0' && c <= '9'; }

// The India zone, or nullptr when the time-zone database lacks it.
const date::time_zone* IndiaZone() {
  // locate_zone throws for a zone it cannot find; callers here report that as an empty result.
  try {
    return date::locate_zone(std::string(kIndiaZone));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Floors rather than truncates, so the time of day stays non-negative for dates before 1970 too.
std::string WallClockOf(date::local_time<std::chrono::nanoseconds> local) {
  auto day = date::floor<date::days>(local);
  date::year_month_day ymd{day};
  date::hh_mm_ss<std::chrono::seconds> hms{std::chrono::floor<std::chrono::seconds>(local - day)};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

}  // namespace

std::optional<StoreInstant> ParseStoreTime(std::string_view text) {
  if (text.size() < kWallClockSize) return std::nullopt;
  std::string_view rest = text.substr(kWallClockSize);

  std::chrono::nanoseconds fraction{0};
  if (!rest.empty() && rest[0] == '.') {
    size_t n = 1;
    int64_t nanos = 0, scale = 100000000;
    // Each digit is worth a tenth of the one before: ".52" gives 500000000 + 20000000 nanoseconds.
    // A tenth digit is left in `rest` and fails the offset check below.
    while (n < rest.size() && Digit(rest[n]) && n <= 9) {
      nanos += (rest[n] - '0') * scale;
      scale /= 10;
      ++n;
    }
    if (n == 1) return std::nullopt;
    fraction = std::chrono::nanoseconds{nanos};
    rest.remove_prefix(n);
  }

  std::optional<std::chrono::minutes> offset;
  if (!rest.empty()) {
    if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || !Digit(rest[1]) || !Digit(rest[2]) ||
        rest[3] != ':' || !Digit(rest[4]) || !Digit(rest[5])) {
      return std::nullopt;
    }
    int hours = (rest[1] - '0') * 10 + (rest[2] - '0');
    int minutes = (rest[4] - '0') * 10 + (rest[5] - '0');
    if (hours > 23 || minutes > 59) return std::nullopt;
    offset = std::chrono::minutes{(hours * 60 + minutes) * (rest[0] == '-' ? -1 : 1)};
  }

  std::string_view wall = text.substr(0, kWallClockSize);
  std::optional<std::chrono::sys_seconds> base;
  if (offset) {
    // The digits as if they were UTC, then moved by the offset they carry.
    base = ParseWallClockIn(wall, "UTC");
    // Local time is UTC plus offset, hence the subtraction: 14:02:11 with "+05:30" (330 minutes)
    // is 08:32:11 UTC.
    if (base) *base -= *offset;
  } else {
    base = ParseWallClockIn(wall, kIndiaZone);
  }
  if (!base) return std::nullopt;
  return StoreInstant{*base} + fraction;
}

std::optional<std::string> IndiaStampText(std::chrono::system_clock::time_point t) {
  const date::time_zone* tz = IndiaZone();
  if (tz == nullptr) return std::nullopt;
  auto local = tz->to_local(std::chrono::time_point_cast<std::chrono::nanoseconds>(t));
  std::string out = WallClockOf(local);
  auto nanos = (local - std::chrono::floor<std::chrono::seconds>(local)).count();
  if (nanos != 0) {
    // Padding to nine digits keeps leading zeros: 50000000 becomes "050000000", then "05". As
    // nanos is not zero, a digit to stop at is always found.
    std::string digits = fmt::format("{:09}", nanos);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  auto offset = std::chrono::duration_cast<std::chrono::minutes>(tz->get_info(t).offset).count();
  char sign = offset < 0 ? '-' : '+';
  // The sign is taken off first so that division and remainder are both non-negative: 330 gives 5
  // and 30.
  if (offset < 0) offset = -offset;
  out += fmt::format("{}{:02}:{:02}", sign, offset / 60, offset % 60);
  return out;
}

std::optional<std::string> WallClockText(std::string_view rfc3339) {
  // In the shape, 'd' stands for any digit and 'T' for a T or a space. Ranges are not checked, so
  // a month of 99 passes.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  if (rfc3339.size() < kShape.size()) return std::nullopt;
  std::string out(rfc3339.substr(0, kShape.size()));
  for (size_t i = 0; i < kShape.size(); ++i) {
    char c = out[i];
    bool ok = kShape[i] == 'd' ? Digit(c) : kShape[i] == 'T' ? (c == 'T' || c == ' ') : c == kShape[i];
    if (!ok) return std::nullopt;
  }
  out[10] = ' ';
  return out;
}

}  // namespace qd::models
