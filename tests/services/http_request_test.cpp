#include "backend/services/http_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "backend/config/session.h"
#include "backend/core/strings.h"
#include "tests/support/backoffice/backoffice_standin.h"
#include "tests/support/log_capture.h"

namespace qd::services {
namespace {

struct PingRequest {
  std::string Zeta;
  int64_t Alpha = 0;
};
struct PingReply {
  double Status = 0;
  std::string Message;
};

}  // namespace
}  // namespace qd::services

template <>
struct qd::record::Describe<qd::services::PingRequest> {
  using T = qd::services::PingRequest;
  static constexpr std::string_view name = "PingRequest";
  static constexpr auto fields = std::tuple{QD_FIELD(T, Zeta, "", "zeta"), QD_FIELD(T, Alpha, "", "alpha")};
};
template <>
struct qd::record::Describe<qd::services::PingReply> {
  using T = qd::services::PingReply;
  static constexpr std::string_view name = "PingReply";
  static constexpr auto fields = std::tuple{QD_FIELD(T, Status, "", "status"), QD_FIELD(T, Message, "", "message")};
};

namespace qd::services {
namespace {

using namespace std::chrono_literals;
using test::BackOfficeStandIn;

class HTTPRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HTTPRequestTimeout.Set(3s);  // a fault must not hold the suite for the full 10 s
    config::APIToken.Set("");
  }
  void TearDown() override {
    HTTPRequestTimeout.Set(10s);
    config::APIToken.Set("");
  }

  BackOfficeStandIn office;
};

const HTTPError* StatusOf(const Result<std::string>& r) { return r.ok() ? nullptr : r.error().Find<HTTPError>(); }

TEST_F(HTTPRequestTest, GetWithoutBodySendsNullAsJSON) {
  office.Reply("GET", "/api/v2/get_pos_devices", 200, R"({"status":1,"data":[]})");
  auto r = SendHTTPRequest("GET", office.URL("/api/v2/get_pos_devices"), nullptr, false);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(*r, R"({"status":1,"data":[]})");

  auto seen = office.RequestsTo("/api/v2/get_pos_devices");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].body, "null");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_FALSE(seen[0].Header("Authorization").has_value());
}

TEST_F(HTTPRequestTest, BodiesAreSentAsJSON) {
  office.Reply("POST", "/echo", 200, "{}");
  const std::string url = office.URL("/echo");

  ASSERT_TRUE(SendHTTPRequest("POST", url, ValueMap{{"pos_id", Value(7)}, {"day", Value("2025-03-07")}}, true).ok());
  ASSERT_TRUE(SendHTTPRequest("POST", url, PingRequest{"z", 3}, true).ok());
  ASSERT_TRUE(SendHTTPRequest("POST", url, json::Json::object(), true).ok());
  ASSERT_TRUE(SendHTTPRequest("POST", url, ValueMap{{"amt", Value(43.0)}}, true).ok());

  auto seen = office.RequestsTo("/echo");
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].body, R"({"day":"2025-03-07","pos_id":7})");  // a map: keys in byte order
  EXPECT_EQ(seen[1].body, R"({"zeta":"z","alpha":3})");           // a record: declaration order
  EXPECT_EQ(seen[2].body, "{}");
  EXPECT_EQ(seen[3].body, R"({"amt":43})");
  for (const auto& s : seen) EXPECT_EQ(s.Header("Content-Type"), "application/json");
}

TEST_F(HTTPRequestTest, BearerTokenIsReadAtCallTimeAndOnlyWithAuth) {
  office.Reply("POST", "/api/v2/logout_pos", 200, R"({"status":1})");
  const std::string url = office.URL("/api/v2/logout_pos");

  config::APIToken.Set("tok-first");
  ASSERT_TRUE(SendHTTPRequest("POST", url, nullptr, true).ok());
  config::APIToken.Set("tok-second");
  ASSERT_TRUE(SendHTTPRequest("POST", url, nullptr, true).ok());
  ASSERT_TRUE(SendHTTPRequest("POST", url, nullptr, false).ok());
  config::APIToken.Set("");
  ASSERT_TRUE(SendHTTPRequest("POST", url, nullptr, true).ok());

  auto seen = office.RequestsTo("/api/v2/logout_pos");
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer tok-first");
  EXPECT_EQ(seen[1].Header("Authorization"), "Bearer tok-second");
  EXPECT_FALSE(seen[2].Header("Authorization").has_value());
  ASSERT_TRUE(seen[3].Header("Authorization").has_value());
  EXPECT_EQ(TrimSpace(*seen[3].Header("Authorization")), "Bearer");
}

TEST_F(HTTPRequestTest, TokenWithLineBreakIsNeverSent) {
  office.Reply("POST", "/x", 200, "{}");
  config::APIToken.Set("tok\r\nX-Injected: 1");
  test::LogCapture log;
  auto r = SendHTTPRequest("POST", office.URL("/x"), nullptr, true);
  ASSERT_NE(StatusOf(r), nullptr);
  EXPECT_EQ(StatusOf(r)->StatusCode, 0);
  EXPECT_EQ(office.RequestCount(), 0u);
  EXPECT_EQ(log.Text().find("tok"), std::string::npos);
}

TEST_F(HTTPRequestTest, OkAnswers) {
  office.Reply("POST", "/json", 200, R"({"status":1,"message":"done","data":{"n":2}})");
  office.Reply("POST", "/text", 200, "not json at all", "text/plain");

  // Without a target the bytes come back unchanged, JSON or not.
  auto raw = SendHTTPRequest("POST", office.URL("/text"), nullptr, true);
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(*raw, "not json at all");

  ValueMap map;
  auto decoded = SendHTTPRequest("POST", office.URL("/json"), nullptr, true, map);
  ASSERT_TRUE(decoded.ok()) << decoded.error().Text();
  EXPECT_EQ(map["status"], Value(1.0));  // every JSON number is a double
  EXPECT_EQ(map["message"], Value("done"));
  EXPECT_EQ(map["data"]["n"], Value(2.0));

  PingReply typed;
  ASSERT_TRUE(SendHTTPRequest("POST", office.URL("/json"), nullptr, true, typed).ok());
  EXPECT_EQ(typed.Status, 1.0);
  EXPECT_EQ(typed.Message, "done");
}

TEST_F(HTTPRequestTest, OkAnswerThatDoesNotDecodeIsAPlainError) {
  office.Reply("POST", "/text", 200, "<html>oops</html>", "text/html");
  ValueMap map;
  auto r = SendHTTPRequest("POST", office.URL("/text"), nullptr, true, map);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().rfind("failed to unmarshal JSON response: ", 0), 0u) << r.error().Text();
  EXPECT_EQ(StatusOf(r), nullptr);
}

struct OtherStatusCase {
  std::string name;
  int status;
  std::string body;
  test::HeaderList headers;
};

void PrintTo(const OtherStatusCase& c, std::ostream* os) { *os << c.name; }

class OtherStatusTest : public HTTPRequestTest, public ::testing::WithParamInterface<OtherStatusCase> {};

TEST_P(OtherStatusTest, ReturnsHTTPErrorWithStatusAndBody) {
  const auto& c = GetParam();
  office.Handle("POST", "/api/v2/gen_inv", [&](const test::RecordedRequest&) {
    test::StandInReply reply = test::JsonReply(c.status, c.body);
    for (const auto& h : c.headers) reply.headers.push_back(h);
    return reply;
  });
  office.Reply("POST", "/elsewhere", 200, R"({"status":1})");
  test::LogCapture log;

  auto r = SendHTTPRequest("POST", office.URL("/api/v2/gen_inv"), ValueMap{{"a", Value(1)}}, true);
  const HTTPError* e = StatusOf(r);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->StatusCode, c.status);
  EXPECT_EQ(e->Body, c.body);
  const std::string cause = "failed to send POST request, status code: " + std::to_string(c.status);
  EXPECT_EQ(r.error().Text(), "http " + std::to_string(c.status) + ": " + cause);
  ASSERT_NE(r.error().Cause(), nullptr);
  EXPECT_EQ(r.error().Cause()->Text(), cause);
  const auto lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "===Server Response Body: === " + c.body), lines.end())
      << log.Text();
  EXPECT_EQ(office.RequestsTo("/elsewhere").size(), 0u);  // a redirect is not followed
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, OtherStatusTest,
    ::testing::Values(OtherStatusCase{"Created", 201, R"({"status":1})", {}},
                      OtherStatusCase{"Found", 302, R"({"moved":true})", {{"Location", "/elsewhere"}}},
                      OtherStatusCase{"MovedPermanently", 301, "", {{"Location", "/elsewhere"}}},
                      OtherStatusCase{"NotFound", 404, R"({"status":0,"message":"no such invoice"})", {}},
                      OtherStatusCase{"ServerError", 500, "Internal Server Error", {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(HTTPRequestTest, ErrorReplyFillsTheTargetAsFarAsItDecodes) {
  office.Reply("POST", "/json", 404, R"({"status":0,"message":"no such invoice"})");
  office.Reply("POST", "/text", 500, "Internal Server Error", "text/plain");

  ValueMap map{{"kept", Value("yes")}};
  auto r = SendHTTPRequest("POST", office.URL("/json"), nullptr, true, map);
  ASSERT_NE(StatusOf(r), nullptr);
  EXPECT_EQ(StatusOf(r)->StatusCode, 404);
  EXPECT_EQ(StatusOf(r)->Body, R"({"status":0,"message":"no such invoice"})");
  EXPECT_EQ(map["status"], Value(0.0));
  EXPECT_EQ(map["message"], Value("no such invoice"));

  ValueMap untouched{{"kept", Value("yes")}};
  auto bad = SendHTTPRequest("POST", office.URL("/text"), nullptr, true, untouched);
  ASSERT_NE(StatusOf(bad), nullptr);
  EXPECT_EQ(StatusOf(bad)->StatusCode, 500);
  EXPECT_EQ(untouched, (ValueMap{{"kept", Value("yes")}}));

  PingReply typed{7, "before"};
  office.Reply("POST", "/partial", 400, R"({"status":"zero","message":"bad request"})");
  auto partial = SendHTTPRequest("POST", office.URL("/partial"), nullptr, true, typed);
  ASSERT_NE(StatusOf(partial), nullptr);
  EXPECT_EQ(typed.Status, 7);  // of the wrong type: left as it was
  EXPECT_EQ(typed.Message, "bad request");
}

// ---- no answer -------------------------------------------------------------

struct NoAnswerCase {
  std::string name;
  // Prepares the stand-in and gives the address to call.
  std::function<std::string(BackOfficeStandIn&)> arrange;
};

void PrintTo(const NoAnswerCase& c, std::ostream* os) { *os << c.name; }

class NoAnswerTest : public HTTPRequestTest, public ::testing::WithParamInterface<NoAnswerCase> {};

TEST_P(NoAnswerTest, IsAnHTTPErrorWithStatusZeroAndIsLogged) {
  HTTPRequestTimeout.Set(300ms);
  const std::string url = GetParam().arrange(office);
  test::LogCapture log;

  auto started = std::chrono::steady_clock::now();
  auto r = SendHTTPRequest("POST", url, ValueMap{{"inv_id", Value(12)}}, true);
  auto took = std::chrono::steady_clock::now() - started;

  const HTTPError* e = StatusOf(r);
  ASSERT_NE(e, nullptr) << (r.ok() ? *r : r.error().Text());
  EXPECT_EQ(e->StatusCode, 0);
  EXPECT_TRUE(e->Body.empty());
  EXPECT_EQ(e->TimedOut, GetParam().name == "StallPastTimeout");
  EXPECT_EQ(r.error().Text().rfind("http request failed (no response): network error: ", 0), 0u) << r.error().Text();
  ASSERT_NE(r.error().Cause(), nullptr);
  EXPECT_EQ(r.error().Cause()->Text().rfind("network error: ", 0), 0u);
  ASSERT_NE(r.error().Cause()->Cause(), nullptr);  // the transport error stays reachable
  EXPECT_LT(took, 2500ms);

  // One message per line; the request body is indented JSON over several.
  const std::vector<std::string> lines = log.Lines();
  const std::vector<std::string> expected = {"--Api: " + url, "--Request:", "{", "  \"inv_id\": 12", "}"};
  ASSERT_EQ(lines.size(), expected.size() + 2) << log.Text();
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
  EXPECT_EQ(lines[5].rfind("HTTP Error: ", 0), 0u) << lines[5];
  EXPECT_EQ(lines[6], "Network error detected.");
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, NoAnswerTest,
    ::testing::Values(
        NoAnswerCase{"Refused",
                     [](BackOfficeStandIn& o) {
                       std::string url = o.URL("/api/v2/gen_inv");
                       o.Stop();
                       return url;
                     }},
        NoAnswerCase{"StallPastTimeout",
                     [](BackOfficeStandIn& o) {
                       o.Reply("POST", "/api/v2/gen_inv", 200, R"({"status":1})");
                       o.Stall("POST", "/api/v2/gen_inv", 5000ms);
                       return o.URL("/api/v2/gen_inv");
                     }},
        NoAnswerCase{"ClosedWithoutAnswer",
                     [](BackOfficeStandIn& o) {
                       o.Drop("POST", "/api/v2/gen_inv");
                       return o.URL("/api/v2/gen_inv");
                     }},
        NoAnswerCase{"FtpScheme",
                     [](BackOfficeStandIn& o) { return "ftp://127.0.0.1:" + std::to_string(o.Port()) + "/gen_inv"; }},
        NoAnswerCase{"FileScheme", [](BackOfficeStandIn&) { return std::string("file:///etc/hostname"); }}),
    [](const auto& info) { return info.param.name; });

TEST_F(HTTPRequestTest, OtherSchemesReachNothing) {
  for (std::string url : {"ftp://127.0.0.1:" + std::to_string(office.Port()) + "/x",
                          "gopher://127.0.0.1:" + std::to_string(office.Port()) + "/x", std::string("file:///etc/hostname")}) {
    auto r = SendHTTPRequest("GET", url, nullptr, false);
    ASSERT_NE(StatusOf(r), nullptr) << url;
    EXPECT_EQ(StatusOf(r)->StatusCode, 0);
  }
  EXPECT_EQ(office.RequestCount(), 0u);
}

TEST_F(HTTPRequestTest, TokenAndAuthorizationNeverReachTheLog) {
  config::APIToken.Set("s3cr3t-session-token");
  HTTPRequestTimeout.Set(300ms);
  office.Reply("POST", "/fail", 500, "boom");
  office.Reply("POST", "/slow", 200, "{}");
  office.Stall("POST", "/slow", 3000ms);
  test::LogCapture log;

  ASSERT_FALSE(SendHTTPRequest("POST", office.URL("/fail"), ValueMap{{"a", Value(1)}}, true).ok());
  ASSERT_FALSE(SendHTTPRequest("POST", office.URL("/slow"), ValueMap{{"a", Value(1)}}, true).ok());
  std::string url = office.URL("/gone");
  office.Stop();
  ASSERT_FALSE(SendHTTPRequest("POST", url, ValueMap{{"a", Value(1)}}, true).ok());

  const std::string text = log.Text();
  EXPECT_NE(text.find("Network error detected."), std::string::npos);
  EXPECT_EQ(text.find("s3cr3t-session-token"), std::string::npos) << text;
  EXPECT_EQ(text.find("Authorization"), std::string::npos) << text;
  EXPECT_EQ(text.find("Bearer"), std::string::npos) << text;
}

TEST_F(HTTPRequestTest, NothingIsSentWhenTheRequestCannotBeMade) {
  office.Reply("POST", "/x", 200, "{}");
  auto nan = SendHTTPRequest("POST", office.URL("/x"), ValueMap{{"amt", Value(std::nan(""))}}, true);
  ASSERT_FALSE(nan.ok());
  EXPECT_EQ(nan.error().Text().rfind("failed to marshal JSON: json: unsupported value: NaN", 0), 0u) << nan.error().Text();

  auto method = SendHTTPRequest("PO ST", office.URL("/x"), nullptr, true);
  ASSERT_FALSE(method.ok());
  EXPECT_EQ(method.error().Text().rfind("failed to create new PO ST request: ", 0), 0u) << method.error().Text();

  auto address = SendHTTPRequest("POST", "http://[::1", nullptr, true);
  ASSERT_FALSE(address.ok());
  EXPECT_EQ(address.error().Text().rfind("failed to create new POST request: ", 0), 0u) << address.error().Text();

  for (const auto* r : {&nan, &method, &address}) {
    EXPECT_EQ(StatusOf(*r), nullptr);
    EXPECT_TRUE(r->error().Is<RequestNotBuilt>());
  }
  EXPECT_EQ(office.RequestCount(), 0u);
}

TEST_F(HTTPRequestTest, QuietCallsLogNeitherBodyAndMayHaveTheirOwnTimeLimit) {
  HTTPRequestTimeout.Set(5s);
  office.Reply("POST", "/refuse", 401, R"({"status":0,"message":"answer-secret"})");
  office.Reply("POST", "/slow", 200, "{}");
  office.Stall("POST", "/slow", 3000ms);
  const ValueMap body{{"password", Value("request-secret")}};
  test::LogCapture log;

  ValueMap reply;
  ASSERT_NE(StatusOf(SendHTTPRequestQuietly("POST", office.URL("/refuse"), body, false, reply)), nullptr);
  EXPECT_EQ(reply["message"].as_string(), "answer-secret");  // still decoded for the caller

  auto started = std::chrono::steady_clock::now();
  auto slow = SendHTTPRequestQuietly("POST", office.URL("/slow"), body, false, reply, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
  ASSERT_NE(StatusOf(slow), nullptr);
  EXPECT_TRUE(StatusOf(slow)->TimedOut);

  const std::string text = log.Text();
  EXPECT_NE(text.find("Network error detected."), std::string::npos) << text;
  EXPECT_EQ(text.find("request-secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("answer-secret"), std::string::npos) << text;
}

TEST_F(HTTPRequestTest, ConcurrentCallsEachGetTheirOwnAnswer) {
  office.Handle("POST", "/echo", [](const test::RecordedRequest& r) { return test::JsonReply(200, r.body); });
  constexpr int kThreads = 6, kCalls = 5;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        ValueMap body{{"t", Value(t)}, {"i", Value(i)}};
        ValueMap reply;
        auto r = SendHTTPRequest("POST", office.URL("/echo"), body, true, reply);
        if (r.ok() && reply["t"] == Value(double(t)) && reply["i"] == Value(double(i))) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), kThreads * kCalls);
}

}  // namespace
}  // namespace qd::services
