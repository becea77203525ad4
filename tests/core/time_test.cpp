#include "backend/core/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/scoped_zone.h"

namespace qd {
namespace {

TEST(WallClock, ReadsOnlyZeroPaddedTextsInTheNamedZone) {
  auto ist = ParseWallClockIn("2025-03-07 18:05:09", kIndiaZone);
  ASSERT_TRUE(ist.has_value());
  // 18:05:09 in India is 12:35:09 UTC.
  EXPECT_EQ(ist->time_since_epoch().count(), 1741350909);
  for (const char* bad : {"2025-3-7 18:05:09", " 2025-03-07 18:05:09", "2025-03-07T18:05:09", "2025-02-30 10:00:00",
                          "2025-03-07 24:00:00", "2025-03-07 18:05", "", "2025-03-07 18:05:09Z"}) {
    EXPECT_FALSE(ParseWallClockIn(bad, kIndiaZone).has_value()) << bad;
  }
  EXPECT_FALSE(ParseWallClockIn("2025-03-07 18:05:09", "No/Such_Zone").has_value());
  EXPECT_FALSE(ZoneAvailable("No/Such_Zone"));
  EXPECT_TRUE(ZoneAvailable(kIndiaZone));
}

// Runs the body with the process's local zone set to `zone`.
template <class F>
void InZone(const char* zone, F body) {
  test::ScopedZone in(zone);
  body();
}

// Order times are India Standard Time whatever the machine's zone is.
TEST(IndiaText, IsIndiaStandardTimeInEveryMachineZone) {
  using namespace std::chrono;
  const struct {
    system_clock::time_point at;
    const char* want;
  } cases[] = {
      {system_clock::time_point(seconds(1741350909)), "2025-03-07 18:05:09"},
      {system_clock::time_point(seconds(1741350909) + milliseconds(999)), "2025-03-07 18:05:09"},
      // 20:00 UTC is already the next day in India.
      {system_clock::time_point(seconds(1741377600)), "2025-03-08 01:30:00"},
      // New York's change to summer time moves nothing in India.
      {system_clock::time_point(seconds(1741503600)), "2025-03-09 12:30:00"},
  };
  for (const char* zone : {"UTC", "Asia/Kolkata", "America/New_York"}) {
    InZone(zone, [&] {
      for (const auto& c : cases) EXPECT_EQ(IndiaText(c.at), c.want) << zone;
      // India's now, read back, lies between two readings of the clock
      // around it (to the second the text keeps).
      const auto before = floor<seconds>(system_clock::now());
      const std::string now = IndiaNowText();
      const auto after = system_clock::now();
      auto read = ParseWallClockIn(now, kIndiaZone);
      ASSERT_TRUE(read.has_value()) << now;
      EXPECT_LE(before, *read) << zone << " " << now;
      EXPECT_LE(*read, after) << zone << " " << now;
    });
  }
}

TEST(LocalRFC3339, CarriesTheFractionTrimmedAndTheZoneOffset) {
  using namespace std::chrono;
  const system_clock::time_point t = system_clock::time_point(seconds(1741350909));
  struct Case {
    const char* zone;
    system_clock::time_point at;
    const char* want;
  } cases[] = {
      {"UTC", t, "2025-03-07T12:35:09Z"},
      {"UTC", t + milliseconds(500), "2025-03-07T12:35:09.5Z"},
      {"UTC", t + nanoseconds(123456780), "2025-03-07T12:35:09.12345678Z"},
      {"Asia/Kolkata", t + microseconds(250), "2025-03-07T18:05:09.00025+05:30"},
      {"America/St_Johns", t, "2025-03-07T09:05:09-03:30"},
  };
  for (const Case& c : cases) {
    InZone(c.zone, [&] { EXPECT_EQ(LocalRFC3339(c.at), c.want) << c.zone; });
  }
}

}  // namespace
}  // namespace qd
