/*
 * Checks the conversions between stored time text and instants, each test running a table of
 * inputs with the result wanted. ParseStoreTime and IndiaStampText are tested against the instant
 * kNow, so expected values are distances from it, and a stamp must parse back to the instant it
 * was made from. WallClockText is tested apart, as text to text.
 */
#include "backend/database/models/store_time.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include "backend/core/time.h"

namespace qd::models {
namespace {

using namespace std::chrono_literals;

// 2025-03-01 14:02:11 UTC, 19:32:11 in India.
const std::chrono::system_clock::time_point kNow = date::sys_days{date::year{2025} / 3 / 1} + 14h + 2min + 11s;

TEST(StoreTime, ReadsBothStoredFormsAsInstants) {
  struct Case {
    const char* text;
    // An unset value means the parser must refuse the text. The accepted rows with offsets agree
    // because 19:32:11 at +05:30, 14:02:11 at +00:00 and 09:02:11 at -05:00 are one instant. Nine
    // fraction digits are read, a tenth is refused.
    std::optional<std::chrono::nanoseconds> after_now;  // nothing: unreadable
  } cases[] = {
      // Plain wall clock is India Standard Time, whatever the machine's zone.
      {"2025-03-01 19:32:11", 0ns},
      {"2025-03-01 19:32:11.5", 500ms},
      // The delivery stamp carries its own offset.
      {"2025-03-01 19:32:11.52+05:30", 520ms},
      {"2025-03-01 19:32:11.123456789+05:30", 123456789ns},
      {"2025-03-01 14:02:11+00:00", 0ns},
      {"2025-03-01 09:02:11-05:00", 0ns},
      {"", std::nullopt},
      {"2025-03-01", std::nullopt},
      {"2025-03-01T19:32:11", std::nullopt},
      {"2025-03-01 19:32:11Z", std::nullopt},
      {"2025-03-01 19:32:11.", std::nullopt},
      {"2025-03-01 19:32:11+0530", std::nullopt},
      {"2025-03-01 19:32:11.1234567891+05:30", std::nullopt},
      {"2025-02-30 10:00:00", std::nullopt},
      {"2025-03-01 19:32:11 ", std::nullopt},
  };
  for (const Case& c : cases) {
    auto at = ParseStoreTime(c.text);
    if (!c.after_now) {
      EXPECT_FALSE(at.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(at.has_value()) << c.text;
    EXPECT_EQ(*at - kNow, *c.after_now) << c.text;
  }
}

TEST(StoreTime, DeliveryStampIsIndiaTimeWithFractionAndOffset) {
  struct Case {
    std::chrono::nanoseconds after_now;
    const char* stamp;
  } cases[] = {
      {0ns, "2025-03-01 19:32:11+05:30"},
      {520ms, "2025-03-01 19:32:11.52+05:30"},
      {1ns, "2025-03-01 19:32:11.000000001+05:30"},
      {5h + 28min + 49s, "2025-03-02 01:01:00+05:30"},
  };
  for (const Case& c : cases) {
    // Adding nanoseconds directly could give a finer type than the clock's own. The 1ns case needs
    // a clock that ticks in nanoseconds, or the cast would cut it to 0.
    auto t = kNow + std::chrono::duration_cast<std::chrono::system_clock::duration>(c.after_now);
    auto stamp = IndiaStampText(t);
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(*stamp, c.stamp);
    EXPECT_EQ(ParseStoreTime(*stamp), t) << "reads back as written";
  }
  // The fraction is cut, not rounded: 999 ms past :11 still reads :11.
  EXPECT_EQ(IndiaText(kNow + 999ms), "2025-03-01 19:32:11");
}

// The digits are kept as written and the fraction and offset dropped, with no shift of zone.
TEST(StoreTime, WallClockOfTheRowReadersForm) {
  struct Case {
    const char* rfc3339;
    std::optional<std::string> wall;
  } cases[] = {
      {"2025-03-07T18:05:09Z", "2025-03-07 18:05:09"},
      {"2025-03-01T14:02:11.52+05:30", "2025-03-01 14:02:11"},
      {"2025-03-01 14:02:11", "2025-03-01 14:02:11"},
      {"0001-01-01T00:00:00Z", "0001-01-01 00:00:00"},
      {"2025-03-07", std::nullopt},
      {"yesterday at noon", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(WallClockText(c.rfc3339), c.wall) << c.rfc3339;
}

}  // namespace
}  // namespace qd::models
