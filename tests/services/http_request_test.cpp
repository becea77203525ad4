#include "backend/services/http_request.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "backend/config/session.h"
#include "backend/services/http_plain.h"
#include "backend/core/strings.h"
#include "tests/support/backoffice/backoffice_standin.h"
#include "tests/support/log_capture.h"

namespace qd::services {
namespace {

// Zeta is declared before Alpha, so a body in declaration order can be told from one with sorted
// keys.
struct PingRequest {
  std::string Zeta;
  int64_t Alpha = 0;
};
// The two fields differ in type, so a reply can fail to decode into one and still fill the other.
struct PingReply {
  double Status = 0;
  std::string Message;
};

}  // namespace
}  // namespace qd::services

// A specialisation must be declared in a namespace that encloses the template's own, so
// qd::services is closed here and reopened below. It also has to come before the first call that
// uses the record.
template <>
struct qd::record::Describe<qd::services::PingRequest> {
  using T = qd::services::PingRequest;
  static constexpr std::string_view name = "PingRequest";
  // Pairs each member with its JSON key. PingRequest{"z", 3} is expected as
  // {"zeta":"z","alpha":3}.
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
  // A token left over from elsewhere would show up in the Authorization headers checked here.
  void SetUp() override {
    config::APIToken.Set("");
  }
  // gtest runs this after a failed ASSERT too, so a test that stops halfway does not hand its
  // token to the next one.
  void TearDown() override {
    config::APIToken.Set("");
  }

  BackOfficeStandIn office;
};

// Null has two meanings: the call succeeded, or it failed with an error that holds no HTTPError. A
// test that expects null for a failure therefore has to check ok() as well.
const HTTPError* StatusOf(const Result<std::string>& r) { return r.ok() ? nullptr : r.error().Find<HTTPError>(); }

// A null body is sent as the four characters null, not as an empty body, and carries the JSON
// content type even on a GET. The final false leaves out the Authorization header.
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
  // A double without a fraction must be written as 43, not 43.0.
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

  // Nothing but the token changes between the first two calls, so the second header shows that the
  // value is not kept from the first.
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
  // An empty token still sends the header. Trimming makes the check independent of whether the
  // space after Bearer survives the trip.
  EXPECT_EQ(TrimSpace(*seen[3].Header("Authorization")), "Bearer");
}

TEST_F(HTTPRequestTest, TokenWithLineBreakIsNeverSent) {
  office.Reply("POST", "/x", 200, "{}");
  // Written out as it stands, the line break would end the Authorization header and begin a second
  // one, X-Injected.
  config::APIToken.Set("tok\r\nX-Injected: 1");
  test::LogCapture log;
  auto r = SendHTTPRequest("POST", office.URL("/x"), nullptr, true);
  ASSERT_NE(StatusOf(r), nullptr);
  // The refusal has the same form as a call that got no answer, and the request count of zero
  // shows that nothing went out.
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

  // The reply also has a "data" key that PingReply does not describe; it is passed over and is no
  // error.
  PingReply typed;
  ASSERT_TRUE(SendHTTPRequest("POST", office.URL("/json"), nullptr, true, typed).ok());
  EXPECT_EQ(typed.Status, 1.0);
  EXPECT_EQ(typed.Message, "done");
}

// The status was 200, so the failure concerns the content alone. The absence of an HTTPError lets
// a caller tell it from a refusal by the server.
TEST_F(HTTPRequestTest, OkAnswerThatDoesNotDecodeIsAPlainError) {
  office.Reply("POST", "/text", 200, "<html>oops</html>", "text/html");
  ValueMap map;
  auto r = SendHTTPRequest("POST", office.URL("/text"), nullptr, true, map);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().rfind("failed to unmarshal JSON response: ", 0), 0u) << r.error().Text();
  EXPECT_EQ(StatusOf(r), nullptr);
}

// One answer with a status other than 200, plus the headers it carries beyond the usual ones.
struct OtherStatusCase {
  std::string name;
  int status;
  std::string body;
  test::HeaderList headers;
};

void PrintTo(const OtherStatusCase& c, std::ostream* os) { *os << c.name; }

class OtherStatusTest : public HTTPRequestTest, public ::testing::WithParamInterface<OtherStatusCase> {};

// A 201 is among the cases: although it is a 2xx status, it comes back as an HTTPError just like a
// 404 or a 500.
TEST_P(OtherStatusTest, ReturnsHTTPErrorWithStatusAndBody) {
  const auto& c = GetParam();
  office.Handle("POST", "/api/v2/gen_inv", [&](const test::RecordedRequest&) {
    test::StandInReply reply = test::JsonReply(c.status, c.body);
    for (const auto& h : c.headers) reply.headers.push_back(h);
    return reply;
  });
  // Would answer 200, so following a redirect would turn the 301 and 302 cases into successes and
  // leave a request behind.
  office.Reply("POST", "/elsewhere", 200, R"({"status":1})");
  test::LogCapture log;

  auto r = SendHTTPRequest("POST", office.URL("/api/v2/gen_inv"), ValueMap{{"a", Value(1)}}, true);
  const HTTPError* e = StatusOf(r);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->StatusCode, c.status);
  EXPECT_EQ(e->Body, c.body);
  const std::string cause = "failed to send POST request, status code: " + std::to_string(c.status);
  // For a 404 the whole text is "http 404: failed to send POST request, status code: 404"; the
  // part after the first colon is also the text of Cause().
  EXPECT_EQ(r.error().Text(), "http " + std::to_string(c.status) + ": " + cause);
  ASSERT_NE(r.error().Cause(), nullptr);
  EXPECT_EQ(r.error().Cause()->Text(), cause);
  EXPECT_EQ(log.Text().find("Server Response Body"), std::string::npos) << log.Text();

  // Logged only when the caller asks for it.
  auto logged = SendHTTPRequest("POST", office.URL("/api/v2/gen_inv"), ValueMap{{"a", Value(1)}}, true,
                                LogBodies{.Answer = true});
  ASSERT_NE(StatusOf(logged), nullptr);
  const auto lines = log.Lines();
  // Looks for a complete line, so with the empty body of the 301 case the line is just the label.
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

// An error status does not stop decoding: the caller can read the server's message from the target
// while the result stays an HTTPError.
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
  // This body is not JSON. The error still reports the 500 and not the failed decoding, and the
  // target keeps its old content.
  auto bad = SendHTTPRequest("POST", office.URL("/text"), nullptr, true, untouched);
  ASSERT_NE(StatusOf(bad), nullptr);
  EXPECT_EQ(StatusOf(bad)->StatusCode, 500);
  EXPECT_EQ(untouched, (ValueMap{{"kept", Value("yes")}}));

  // Neither starting value occurs in the reply, so a field that was written can be told from one
  // that was left.
  PingReply typed{7, "before"};
  // "status" is text where the record wants a number. That field is skipped and decoding goes on,
  // so "message" is still filled.
  office.Reply("POST", "/partial", 400, R"({"status":"zero","message":"bad request"})");
  auto partial = SendHTTPRequest("POST", office.URL("/partial"), nullptr, true, typed);
  ASSERT_NE(StatusOf(partial), nullptr);
  EXPECT_EQ(typed.Status, 7);  // of the wrong type: left as it was
  EXPECT_EQ(typed.Message, "bad request");
}

// ---- no answer -------------------------------------------------------------

struct NoAnswerCase {
  // Part of an expectation too: the test wants TimedOut for the name StallPastTimeout and for no
  // other, so the two must be renamed together.
  std::string name;
  // Prepares the stand-in and gives the address to call.
  std::function<std::string(BackOfficeStandIn&)> arrange;
};

void PrintTo(const NoAnswerCase& c, std::ostream* os) { *os << c.name; }

class NoAnswerTest : public HTTPRequestTest, public ::testing::WithParamInterface<NoAnswerCase> {};

TEST_P(NoAnswerTest, IsAnHTTPErrorWithStatusZeroAndIsLogged) {
  // Arranged before the capture starts, so lines logged during the setup cannot disturb the exact
  // count below.
  const std::string url = GetParam().arrange(office);
  test::LogCapture log;

  auto r = SendHTTPRequest("POST", url, ValueMap{{"inv_id", Value(12)}}, true, {}, 300ms);

  const HTTPError* e = StatusOf(r);
  ASSERT_NE(e, nullptr) << (r.ok() ? *r : r.error().Text());
  EXPECT_EQ(e->StatusCode, 0);
  EXPECT_TRUE(e->Body.empty());
  EXPECT_EQ(e->TimedOut, GetParam().name == "StallPastTimeout");
  EXPECT_EQ(r.error().Text().rfind("http request failed (no response): network error: ", 0), 0u) << r.error().Text();
  ASSERT_NE(r.error().Cause(), nullptr);
  // The error is a chain: the HTTPError, under it the network error, and under that the
  // transport's own error, which the next check reaches.
  EXPECT_EQ(r.error().Cause()->Text().rfind("network error: ", 0), 0u);
  ASSERT_NE(r.error().Cause()->Cause(), nullptr);  // the transport error stays reachable
  EXPECT_EQ(office.AnswersTo("/api/v2/gen_inv"), 0u) << "the call waited for the stalled answer";

  // The address and the error, one message per line; no body.
  {
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u) << log.Text();
    EXPECT_EQ(lines[0], "--Api: " + url);
    EXPECT_EQ(lines[1].rfind("HTTP Error: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "Network error detected.");
  }

  // Asked for, the request body follows the address as indented JSON.
  test::LogCapture asked;
  // Repeats the call on the same arrangement, so the stopped server, the stall or the drop must
  // still hold for a second request.
  ASSERT_NE(StatusOf(SendHTTPRequest("POST", url, ValueMap{{"inv_id", Value(12)}}, true, LogBodies{.Request = true},
                                     300ms)),
            nullptr);
  const std::vector<std::string> lines = asked.Lines();
  const std::vector<std::string> expected = {"--Api: " + url, "--Request:", "{", "  \"inv_id\": 12", "}"};
  // Five expected lines plus the two about the failure, which follow the body at indexes 5 and 6.
  ASSERT_EQ(lines.size(), expected.size() + 2) << asked.Text();
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
  EXPECT_EQ(lines[5].rfind("HTTP Error: ", 0), 0u) << lines[5];
  EXPECT_EQ(lines[6], "Network error detected.");
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, NoAnswerTest,
    ::testing::Values(
        NoAnswerCase{"Refused",
                     [](BackOfficeStandIn& o) {
                       // The address is taken while the server is up; after Stop nothing listens
                       // on that port and the connection is refused.
                       std::string url = o.URL("/api/v2/gen_inv");
                       o.Stop();
                       return url;
                     }},
        NoAnswerCase{"StallPastTimeout",
                     [](BackOfficeStandIn& o) {
                       o.Reply("POST", "/api/v2/gen_inv", 200, R"({"status":1})");
                       // 60 s against the 300 ms limit of the call: the reply exists but cannot
                       // arrive in time.
                       o.Stall("POST", "/api/v2/gen_inv", 60s);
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
  office.Reply("POST", "/fail", 500, "boom");
  office.Reply("POST", "/slow", 200, "{}");
  office.Stall("POST", "/slow", 60s);
  test::LogCapture log;

  // Three kinds of failure follow with the token set: an error status, a time-out and a refused
  // connection.
  ASSERT_FALSE(SendHTTPRequest("POST", office.URL("/fail"), ValueMap{{"a", Value(1)}}, true).ok());
  ASSERT_FALSE(SendHTTPRequest("POST", office.URL("/slow"), ValueMap{{"a", Value(1)}}, true, {}, 300ms).ok());
  std::string url = office.URL("/gone");
  // Stops the server last, because the two calls above need it running.
  office.Stop();
  ASSERT_FALSE(SendHTTPRequest("POST", url, ValueMap{{"a", Value(1)}}, true).ok());

  const std::string text = log.Text();
  // Shows that the log was captured at all; on an empty one the three searches below would pass
  // without proving anything.
  EXPECT_NE(text.find("Network error detected."), std::string::npos);
  EXPECT_EQ(text.find("s3cr3t-session-token"), std::string::npos) << text;
  EXPECT_EQ(text.find("Authorization"), std::string::npos) << text;
  EXPECT_EQ(text.find("Bearer"), std::string::npos) << text;
}

// A login sends the password in its body and is answered with the session
// token and the user's PIN: however it fails, none of them reaches the log.
TEST_F(HTTPRequestTest, AFailedLoginLogsNoPasswordTokenOrPin) {
  const ValueMap login{{"IMEI", Value("0f3c9a1e-device")}, {"cv", Value("1.0.0.0")},
                       {"password", Value("Pa55-w0rd-typed")}, {"product_id", Value("8")},
                       {"tsf", Value("1")}, {"user_name", Value("cashier")}};
  // Both secrets of the answer sit in its data object, while the password travels in the request,
  // so the two directions can be checked apart.
  const std::string secrets = R"({"status":0,"data":{"token":"tok-9f8e7d","pin":"4711"}})";
  struct Case {
    std::string name;
    std::function<std::string(BackOfficeStandIn&)> arrange;  // gives the address to call
  };
  const std::vector<Case> cases = {
      {"ServerError", [&](BackOfficeStandIn& o) {
         o.Reply("POST", "/api/v2/pos_login", 500, secrets);
         return o.URL("/api/v2/pos_login");
       }},
      {"Refusal", [&](BackOfficeStandIn& o) {
         o.Reply("POST", "/api/v2/pos_login", 401, secrets);
         return o.URL("/api/v2/pos_login");
       }},
      {"Redirect", [&](BackOfficeStandIn& o) {
         o.Handle("POST", "/api/v2/pos_login", [&](const test::RecordedRequest&) {
           test::StandInReply r = test::JsonReply(302, secrets);
           r.headers.emplace_back("Location", "/elsewhere");
           return r;
         });
         return o.URL("/api/v2/pos_login");
       }},
      {"Dropped", [](BackOfficeStandIn& o) {
         o.Drop("POST", "/api/v2/pos_login");
         return o.URL("/api/v2/pos_login");
       }},
      {"TimedOut", [&](BackOfficeStandIn& o) {
         o.Reply("POST", "/api/v2/pos_login", 200, secrets);
         // Ten times the call's limit of 300 ms, so the call gives up before the answer with the
         // secrets is due.
         o.Stall("POST", "/api/v2/pos_login", 3000ms);
         return o.URL("/api/v2/pos_login");
       }},
      {"NotHttp", [](BackOfficeStandIn& o) { return "ftp://127.0.0.1:" + std::to_string(o.Port()) + "/pos_login"; }},
  };
  for (const Case& c : cases) {
    BackOfficeStandIn own;
    const std::string url = c.arrange(own);
    test::LogCapture log;
    ValueMap reply;
    // Passes a target for the reply, as a login would, and leaves the logging options at their
    // defaults, so neither body is asked for.
    auto r = SendHTTPRequest("POST", url, login, false, reply, {}, 300ms);
    ASSERT_FALSE(r.ok()) << c.name;
    const std::string text = log.Text();
    EXPECT_NE(text, "") << c.name;  // the failure itself is logged
    // The password is in the request, the token and PIN in the answer. Dropped and NotHttp get no
    // answer, so for them the password is the one that could show up.
    for (const char* secret : {"Pa55-w0rd-typed", "tok-9f8e7d", "4711"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << c.name << " logged " << secret << ":\n" << text;
    }
  }
}

// ---- answer size -----------------------------------------------------------

constexpr size_t kAnswerCap = size_t{32} << 20;

// One answer on 127.0.0.1 without a length: the head, then `body` until the
// connection closes, as a peer that streams its answer sends it.
class UnsizedAnswer {
 public:
  // Listening begins before the constructor returns, so a client may connect at once: the kernel
  // holds the connection until the thread accepts it.
  explicit UnsizedAnswer(std::string body) : body_(std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the kernel choose a free one; getsockname then writes the
    // chosen port back into `a`.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(a.sin_port);
    // Started last, because Serve uses body_ and fd_ from the other thread.
    thread_ = std::thread([this] { Serve(); });
  }
  // On Linux, shutting down the listening socket wakes an accept that is still waiting, so the
  // join does not hang when no client came. The descriptor is closed after the join, so its number
  // cannot be reused while Serve may still need it.
  ~UnsizedAnswer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/stream"; }

 private:
  // Serves a single connection and ends, so each object is good for one request.
  void Serve() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string request;
    char buf[4096];
    // The blank line that ends the request head may be split between two reads, so the search
    // covers all the text gathered so far.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    // Gives neither a Content-Length nor a chunked encoding, so the end of the connection marks
    // the end of the body, and the client can learn the size only by counting.
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + body_;
    for (std::string_view rest(out); !rest.empty();) {
      // send may take less than it is offered, so the view moves on by n each time. MSG_NOSIGNAL
      // turns a client that has hung up into an error return; otherwise SIGPIPE would end the
      // whole test program.
      ssize_t n = ::send(c, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;  // the client stopped reading
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::close(c);
  }

  std::string body_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Tests the limit from both sides: exactly 33554432 bytes must arrive whole, and one byte more
// must fail.
TEST_F(HTTPRequestTest, AnswersAreCappedAt32MiB) {
  constexpr auto kSlowBuild = 20s;  // the sanitised build moves 32 MiB slowly
  office.Handle("POST", "/full", [](const test::RecordedRequest&) {
    return test::StandInReply{200, {}, std::string(kAnswerCap, 'a')};
  });
  office.Handle("POST", "/over", [](const test::RecordedRequest&) {
    return test::StandInReply{200, {}, std::string(kAnswerCap + 1, 'a')};
  });
  office.Handle("POST", "/over-error", [](const test::RecordedRequest&) {
    return test::StandInReply{500, {}, std::string(kAnswerCap + 1, 'a')};
  });
  // 32 << 20 is 33554432, so the number in the message has to change together with kAnswerCap.
  auto too_large = [](const Result<std::string>& r) {
    return !r.ok() && r.error().Text().find("answer larger than 33554432 bytes") != std::string::npos;
  };

  auto full = SendHTTPRequest("POST", office.URL("/full"), nullptr, false, {}, kSlowBuild);
  ASSERT_TRUE(full.ok()) << full.error().Text();
  EXPECT_EQ(full->size(), kAnswerCap);

  // Announced by its length, and streamed without one.
  auto over = SendHTTPRequest("POST", office.URL("/over"), nullptr, false, {}, kSlowBuild);
  EXPECT_TRUE(too_large(over)) << (over.ok() ? "ok" : over.error().Text());
  // The answer had status 200, so going over the limit is a plain error and not an HTTPError.
  EXPECT_EQ(StatusOf(over), nullptr);
  // No length announces the size here, so the limit has to take effect while the bytes arrive.
  UnsizedAnswer stream(std::string(kAnswerCap + 1, 'a'));
  auto streamed = SendHTTPRequest("POST", stream.URL(), nullptr, false, {}, kSlowBuild);
  EXPECT_TRUE(too_large(streamed)) << (streamed.ok() ? "ok" : streamed.error().Text());
  ASSERT_FALSE(streamed.ok());
  EXPECT_EQ(streamed.error().Text().rfind("failed to read response body: ", 0), 0u) << streamed.error().Text();

  // The plain download is capped the same way.
  office.Handle("GET", "/image.png", [](const test::RecordedRequest&) {
    return test::StandInReply{200, {}, std::string(kAnswerCap + 1, 'a')};
  });
  auto image = PlainGet(office.URL("/image.png"), 20s);
  // PlainGet reports in two layers: the call is ok because a status arrived, and BodyRead holds
  // the failure of the body.
  ASSERT_TRUE(image.ok()) << image.error().Text();
  EXPECT_EQ(image->StatusCode, 200);
  ASSERT_FALSE(image->BodyRead.ok());
  EXPECT_NE(image->BodyRead.error().Text().find("answer larger than 33554432 bytes"), std::string::npos)
      << image->BodyRead.error().Text();

  auto over_error = SendHTTPRequest("POST", office.URL("/over-error"), nullptr, false, {}, kSlowBuild);
  // With an error status the HTTPError is kept. Its Body is empty rather than cut off at the
  // limit, and the reason appears in the error's text.
  ASSERT_NE(StatusOf(over_error), nullptr);
  EXPECT_EQ(StatusOf(over_error)->StatusCode, 500);
  EXPECT_TRUE(StatusOf(over_error)->Body.empty());
  EXPECT_TRUE(too_large(over_error)) << (over_error.ok() ? "ok" : over_error.error().Text());
}

TEST_F(HTTPRequestTest, NothingIsSentWhenTheRequestCannotBeMade) {
  office.Reply("POST", "/x", 200, "{}");
  // JSON has no NaN, so this fails while the body is being encoded.
  auto nan = SendHTTPRequest("POST", office.URL("/x"), ValueMap{{"amt", Value(std::nan(""))}}, true);
  ASSERT_FALSE(nan.ok());
  EXPECT_EQ(nan.error().Text().rfind("failed to marshal JSON: json: unsupported value: NaN", 0), 0u) << nan.error().Text();

  // The space would split the method in the request line. The message repeats the method as given.
  auto method = SendHTTPRequest("PO ST", office.URL("/x"), nullptr, true);
  ASSERT_FALSE(method.ok());
  EXPECT_EQ(method.error().Text().rfind("failed to create new PO ST request: ", 0), 0u) << method.error().Text();

  // The bracket around the IPv6 address is never closed, so the address cannot be parsed.
  auto address = SendHTTPRequest("POST", "http://[::1", nullptr, true);
  ASSERT_FALSE(address.ok());
  EXPECT_EQ(address.error().Text().rfind("failed to create new POST request: ", 0), 0u) << address.error().Text();

  // RequestNotBuilt separates these from a call without an answer, which gives an HTTPError with
  // status 0 and may have reached the server.
  for (const auto* r : {&nan, &method, &address}) {
    EXPECT_EQ(StatusOf(*r), nullptr);
    EXPECT_TRUE(r->error().Is<RequestNotBuilt>());
  }
  EXPECT_EQ(office.RequestCount(), 0u);
}

TEST_F(HTTPRequestTest, CallsLogNeitherBodyByDefaultAndMayHaveTheirOwnTimeLimit) {
  office.Reply("POST", "/refuse", 401, R"({"status":0,"message":"answer-secret"})");
  office.Reply("POST", "/slow", 200, "{}");
  office.Stall("POST", "/slow", 60s);
  const ValueMap body{{"password", Value("request-secret")}};
  test::LogCapture log;

  ValueMap reply;
  // No logging options are passed at all, which must mean the same as asking for neither body.
  ASSERT_NE(StatusOf(SendHTTPRequest("POST", office.URL("/refuse"), body, false, reply)), nullptr);
  EXPECT_EQ(reply["message"].as_string(), "answer-secret");  // still decoded for the caller

  auto slow = SendHTTPRequest("POST", office.URL("/slow"), body, false, reply, {}, 300ms);
  ASSERT_NE(StatusOf(slow), nullptr);
  EXPECT_TRUE(StatusOf(slow)->TimedOut);
  EXPECT_EQ(office.AnswersTo("/slow"), 0u) << "the call waited for the stalled answer";

  const std::string text = log.Text();
  // Shows that the capture holds the time-out's lines, so the two searches below do not pass on an
  // empty log.
  EXPECT_NE(text.find("Network error detected."), std::string::npos) << text;
  EXPECT_EQ(text.find("request-secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("answer-secret"), std::string::npos) << text;
}

// Two calls at once on one stalling address: the time limit of one is not
// the other's.
TEST_F(HTTPRequestTest, CallsAtOnceKeepTheirOwnTimeLimits) {
  office.Reply("POST", "/slow", 200, R"({"status":1})");
  // Lies between the two limits: the call with 300 ms must give up, and the one with 10 s must
  // still get its answer.
  office.Stall("POST", "/slow", 1500ms);
  // launch::async forces a thread of its own. Under the default policy the call could be put off
  // until get(), and the two would never overlap.
  auto patient = std::async(std::launch::async, [&] {
    return SendHTTPRequest("POST", office.URL("/slow"), nullptr, false, {}, 10s);
  });
  auto hasty = SendHTTPRequest("POST", office.URL("/slow"), nullptr, false, {}, 300ms);
  ASSERT_NE(StatusOf(hasty), nullptr);
  EXPECT_TRUE(StatusOf(hasty)->TimedOut);
  auto waited = patient.get();
  ASSERT_TRUE(waited.ok()) << waited.error().Text();
  EXPECT_EQ(*waited, R"({"status":1})");
}

TEST_F(HTTPRequestTest, ConcurrentCallsEachGetTheirOwnAnswer) {
  office.Handle("POST", "/echo", [](const test::RecordedRequest& r) { return test::JsonReply(200, r.body); });
  // Six threads with five calls each make 30 answers to count.
  constexpr int kThreads = 6, kCalls = 5;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the thread runs. The other names
    // are references, which stay valid since the threads are joined before the function ends.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        ValueMap body{{"t", Value(t)}, {"i", Value(i)}};
        ValueMap reply;
        auto r = SendHTTPRequest("POST", office.URL("/echo"), body, true, reply);
        // The numbers go out as integers and come back as doubles, hence the conversions. An
        // answer meant for another call would differ in t or i and not be counted.
        if (r.ok() && reply["t"] == Value(double(t)) && reply["i"] == Value(double(i))) ++good;
      }
    });
  }
  // All threads must have finished before the count is read; a std::thread destroyed without a
  // join would also end the program.
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), kThreads * kCalls);
}

}  // namespace
}  // namespace qd::services
