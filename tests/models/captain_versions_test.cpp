/*
 * Checks how an app's version is placed against the catalogue rows of its product. CompareVersions
 * is tried alone first; the fixture then fills a store through Add and reads back the whole JSON
 * answer through Check. The wording and flags depend on whether the version is listed, whether
 * newer rows exist and whether one of those is forced. Rows that can't be read are passed over
 * with a warning, while a failed query comes back as an error.
 */
#include "backend/database/models/captain_versions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/store.h"

namespace qd::models {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Parts are compared as numbers, so 6.10 is above 6.9. A missing or empty part counts as 0, and so
// does one that is no number or overflows, while a sign is accepted: "6.-1" lies below "6.0".
TEST(CompareVersions, GoesPartByPart) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"6.1", "6.1.0", 0},       {"6.10", "6.9", 1},     {"6.9", "6.10", -1},  {"6.x", "6.0", 0},
      {"6.2.0", "6.1.9", 1},     {"", "0", 0},           {"7", "6.99.99", 1},  {"+6.1", "6.1", 0},
      {"6.-1", "6.0", -1},       {"6. 1", "6.0", 0},     {"6..1", "6.0.1", 0}, {"1.99999999999999999999", "1.0", 0},
      {"6.0.0.1", "6.0.0.0", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, so each row also tests the opposite order.
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

class VersionCatalogue : public ::testing::Test {
 protected:
  // Link and notes are built from the code, so the answer shows which row was picked.
  void Add(const std::string& code, int64_t forced, int64_t product = 6) {
    store_.Exec(
        "INSERT INTO cap_version (ver_name, ver_date, ver_code, product_id, forced, dwn_link, ver_msg, created_at) "
        "VALUES (?, 20250301, ?, ?, ?, ?, ?, '2025-03-01 10:00:00')",
        {"v" + code, code, product, forced, "https://dl/" + code, "notes " + code});
  }
  // An error fails the test and yields "", which lets the caller's comparison fail too instead of
  // reading an absent result.
  std::string Check(const std::string& version, int64_t product = 6) {
    auto r = CheckCaptainVersion(store_.db(), version, product);
    EXPECT_TRUE(r.ok()) << r.error().Text();
    return r.ok() ? record::ToJsonText(*r) : "";
  }
  qd::test::TestStore store_;
};

TEST_F(VersionCatalogue, AnswersByWhereTheAppStands) {
  // Only 6.2.0 is forced. An app at 6.1.0 must therefore update although the newest row, 6.3.0, is
  // optional.
  Add("6.2.0", 1);
  Add("6.1.0", 0);
  Add("6.3.0", 0);
  Add("7.9.0", 1, 7);  // another product's row never counts
  const std::string latest = R"("data":{"dwn_link":"https://dl/6.3.0","ver_code":"6.3.0","ver_msg":"notes 6.3.0"})";
  EXPECT_EQ(Check("6.1.0"), R"({"success":true,"message":"A new mandatory update (v6.3.0) is available. )"
                            R"(Your version is v6.1.0.",)" + latest + R"(,"is_newer":true,"is_forced":true})");
  // Past the forced one: only an optional update is left.
  EXPECT_EQ(Check("6.2.0"), R"({"success":true,"message":"A new optional update (v6.3.0) is available. )"
                            R"(Your version is v6.2.0.",)" + latest + R"(,"is_newer":true,"is_forced":false})");
  EXPECT_EQ(Check("6.3.0"),
            R"({"success":true,"message":"Your version is up-to-date.","is_newer":false,"is_forced":false})");
  // A version above the newest row is still unknown to the catalogue, so it is told to move to
  // 6.3.0 by force.
  EXPECT_EQ(Check("6.4.0"), R"({"success":true,"message":"Your version (v6.4.0) is not recognized in the system. )"
                            R"(Please update.",)" + latest + R"(,"is_newer":true,"is_forced":true})");
  // Matching is by the exact text: "6.3" is not in the catalogue.
  EXPECT_THAT(Check("6.3"), HasSubstr("is not recognized"));
}

TEST_F(VersionCatalogue, OptionalWhenTheNewerRowsAreNotForced) {
  Add("6.1.0", 0);
  Add("6.2.0", 0);
  Add("6.3.0", 0);
  EXPECT_THAT(Check("6.1.0"), HasSubstr(R"("message":"A new optional update (v6.3.0) is available.)"));
  EXPECT_THAT(Check("6.1.0"), HasSubstr(R"("is_forced":false)"));
}

// The catalogue is empty per product: a row for product 6 doesn't help product 7, and success
// stays true.
TEST_F(VersionCatalogue, EmptyCatalogueIsNoError) {
  Add("6.1.0", 1, 6);
  EXPECT_EQ(Check("7.1.0", 7),
            R"({"success":true,"message":"No versions available for Product ID 7.","is_newer":false,"is_forced":false})");
}

TEST_F(VersionCatalogue, UnreadableRowsAreSkipped) {
  Add("6.1.0", 0);
  // If this row counted, its higher code and forced flag would make the update mandatory for
  // 6.1.0.
  store_.Exec("INSERT INTO cap_version (ver_name, ver_date, ver_code, product_id, forced, dwn_link, ver_msg, "
              "created_at) VALUES ('broken', 1, '9.9.9', 6, 1, NULL, 'x', 'y')");
  qd::test::LogCapture log;
  EXPECT_EQ(Check("6.1.0"),
            R"({"success":true,"message":"Your version is up-to-date.","is_newer":false,"is_forced":false})");
  bool warned = false;
  for (const auto& l : log.Lines()) warned = warned || l.starts_with("WARNING: Failed to scan captain version row: ");
  EXPECT_TRUE(warned);
}

TEST_F(VersionCatalogue, StoreFailureIsAnError) {
  store_.Exec("DROP TABLE cap_version");
  // Called directly because Check treats an error as a test failure.
  auto r = CheckCaptainVersion(store_.db(), "6.1.0", 6);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Text(), HasSubstr("failed to query cap_version: "));
}

}  // namespace
}  // namespace qd::models
