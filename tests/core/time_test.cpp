#include "backend/core/time.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qd
