#include "backend/api/app_version.h"

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/core/json.h"
#include "tests/api/cloud_call_fixture.h"
#include "tests/support/log_capture.h"

namespace qd::api {
namespace {

using ::testing::Contains;

constexpr const char* kPath = "/api/v2/chk_app_version_neo";
// What an earlier check kept; a check that keeps nothing leaves it.
constexpr const char* kEarlier = R"({"force":0,"version_code":"earlier"})";
constexpr const char* kOffer =
    R"({"download_link":"https://dl.example.test/qd.exe","force":0,"version_code":"2.1.0",)"
    R"("version_msg":["Faster billing","New reports"]})";

// Turns the shared value into JSON text, or "absent" when it holds a null pointer. The tests
// compare the text character by character, so kEarlier and kOffer have to be written just as
// json::Dump prints them: compact and with the keys in the same order.
std::string Kept() {
  auto kept = appVersionResponse.Get();
  return kept ? json::Dump(Value(*kept)) : "absent";
}

// appVersionResponse outlives a single test, so SetUp writes kEarlier into it and TearDown sets it
// to null; otherwise one test's result would be the next one's starting point.
class AppVersionTest : public CloudCallTest {
 protected:
  void SetUp() override {
    CloudCallTest::SetUp();
    KeepEarlier();
  }
  void KeepEarlier() {
    auto earlier = json::Parse(kEarlier);
    appVersionResponse.Set(std::make_shared<const ValueMap>(json::ToValue(*earlier).as_map()));
  }
  void TearDown() override {
    appVersionResponse.Set(nullptr);
    CloudCallTest::TearDown();
  }
};

TEST_F(AppVersionTest, DevelopmentBuildSendsNothing) {
  config::AppConfigInstance.Update([](config::AppConfig c) {
    c.APP_VERSION = "0.0.0.0";
    return c;
  });
  test::LogCapture log;
  EXPECT_TRUE(CheckAppVersion().ok());
  EXPECT_EQ(office.RequestCount(), 0u);
  EXPECT_EQ(Kept(), kEarlier);
  EXPECT_THAT(log.Lines(), Contains("DEBUG: Skip Qorvel Dide Version Check..."));
}

TEST_F(AppVersionTest, RequestCarriesVersionAndProductWithoutToken) {
  office.Reply("POST", kPath, 200, R"({"status":1,"new_ver":0})");
  test::LogCapture log;
  ASSERT_TRUE(CheckAppVersion().ok());
  auto req = OnlyRequestTo(kPath);
  EXPECT_EQ(req.body, R"({"cv":"2.0.0.0","product_id":"4"})");
  EXPECT_FALSE(req.Header("Authorization").has_value());
  EXPECT_THAT(log.Lines(), Contains("INFO: Qorvel Dide Version Checking..."));
}

TEST_F(AppVersionTest, RepliesDecideWhatIsKept) {
  // One reply and its outcome. The error and the kept value are separate columns because they vary
  // independently: a reply can fail the check and still have changed what is kept.
  struct Case {
    const char* name;
    int http;
    std::string body;
    std::string error;  // "" for none
    std::string kept;
  };
  const std::string offer = kOffer;
  // A refusal is kept as a small map of its own: force 9 plus the reply's message under the key
  // version_msg. Nothing of an offer, such as its download_link, remains in it.
  const std::string refused = R"({"force":9,"version_msg":"This build is not registered"})";
  const Case cases[] = {
      {"nothing new", 200, R"({"status":1,"new_ver":0,"message":"up to date"})", "", kEarlier},
      {"no new_ver at all", 200, R"({"status":1})", "", kEarlier},
      {"update offered", 200, R"({"status":1,"new_ver":1,"data":)" + offer + "}", "", offer},
      {"offer without data object", 200, R"({"status":1,"new_ver":1,"data":[]})", "failed to parse response data",
       kEarlier},
      {"offer with data missing", 200, R"({"status":1,"new_ver":1})", "failed to parse response data", kEarlier},
      {"build not recognised", 200, R"({"status":1,"force":9,"message":"This build is not registered"})", "",
       refused},
      {"refusal replaces the offer", 200,
       R"({"status":1,"new_ver":1,"data":)" + offer + R"(,"force":9,"message":"This build is not registered"})", "",
       refused},
      {"force not a number", 200, R"({"status":1,"force":"9","message":"hello"})",
       "WARNING: response 'force' field not found or not a float64., message: hello", kEarlier},
      {"offer kept before a bad force", 200, R"({"status":1,"new_ver":1,"data":)" + offer + R"(,"force":"x"})",
       "WARNING: response 'force' field not found or not a float64., message: <nil>", offer},
      {"refusal without a message text", 200, R"({"status":1,"force":9,"message":7})",
       "WARNING: response 'message' field not found or not a string.", kEarlier},
      {"other force values", 200, R"({"status":1,"force":1,"message":"m"})", "", kEarlier},
      {"new_ver not a number", 200, R"({"status":1,"new_ver":"1","data":)" + offer + "}", "", kEarlier},
      {"status 0", 200, R"({"status":0,"message":"unknown product"})",
       "response status is not 1, message: unknown product", kEarlier},
      {"status as text", 200, R"({"status":"1","message":"m"})", "response status is not 1, message: m", kEarlier},
      {"status missing", 200, R"({"new_ver":1,"data":{}})", "response status is not 1, message: <nil>", kEarlier},
      {"service unavailable", 503, R"({"status":0,"message":"down"})",
       "failed HTTP request: http 503: failed to send POST request, status code: 503", kEarlier},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases such as "update offered" replace the kept value, so it is reset in each round; without
    // this a later case expecting kEarlier would see the offer.
    KeepEarlier();
    office.Reply("POST", kPath, c.http, c.body);
    Status s = CheckAppVersion();
    // Success becomes the empty text, so one comparison catches both an unexpected error and an
    // expected error that did not come.
    EXPECT_EQ(s.ok() ? "" : s.error().Text(), c.error);
    EXPECT_EQ(Kept(), c.kept);
  }
}

TEST_F(AppVersionTest, OddAnswersAreFailedExchanges) {
  office.Reply("POST", kPath, 200, "<html>maintenance</html>", "text/html");
  test::LogCapture log;
  Status s = CheckAppVersion();
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().Text(), ::testing::StartsWith("failed HTTP request: failed to unmarshal JSON response: "));
  EXPECT_THAT(log.Lines(), Contains(::testing::StartsWith("Error SendHTTPRequest : ")));

  // The second failure has no answer at all, unlike the HTML page above, which arrived with status
  // 200 but could not be decoded. Both carry the prefix "failed HTTP request: ", and the earlier
  // value survives both.
  office.Stop();
  s = CheckAppVersion();
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().Text(), ::testing::StartsWith("failed HTTP request: http request failed (no response): "));
  EXPECT_EQ(Kept(), kEarlier);
}

TEST_F(AppVersionTest, NewVersionWarningIsLogged) {
  // A new_ver of the wrong type is merely logged and the check succeeds, whereas a wrong force is
  // returned as an error. The log line calls the field anyNewVersion, so the expected text uses
  // that name too.
  office.Reply("POST", kPath, 200, R"({"status":1,"new_ver":"yes","message":"see notes"})");
  test::LogCapture log;
  ASSERT_TRUE(CheckAppVersion().ok());
  EXPECT_THAT(log.Lines(),
              Contains("WARNING: response 'anyNewVersion' field not found or not a float64., message: see notes"));
}

TEST_F(AppVersionTest, RefusalIsLoggedAsFatalButTheProgramGoesOn) {
  office.Reply("POST", kPath, 200, R"({"status":1,"force":9,"message":"unknown build"})");
  test::LogCapture log;
  ASSERT_TRUE(CheckAppVersion().ok());
  EXPECT_THAT(log.Lines(), Contains("FATAL: Invalid App Version detected."));
  auto kept = appVersionResponse.Get();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->at("force").kind(), Kind::Int);  // the integer 9, as the screens test it
}

}  // namespace
}  // namespace qd::api
