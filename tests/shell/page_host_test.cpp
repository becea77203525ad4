// The page host as the pages' bridge: calls and events over loopback, and
// the refusals of requests that do not come from the host's own page.
#include "backend/shell/page_host.h"

#include <gtest/gtest.h>

#include "backend/app/network_watcher.h"
#include "backend/services/connectivity.h"
#include "tests/shell/bridge_client.h"
#include "tests/support/log_capture.h"

namespace qd::shell {
namespace {

class PageHostTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.Start(0).ok()); }
  ~PageHostTest() override {
    host.Stop();
    services::ModeStatus.store(0);
    services::Hasnet.store(false);
  }

  std::string Own() const { return "http://127.0.0.1:" + std::to_string(host.Port()); }
  test::HTTPReply CallWith(const std::string& body, std::map<std::string, std::string> headers) {
    return test::Send(host.Port(), "POST", "/__bridge/call", body, std::move(headers));
  }

  app::App app;
  PageHost host{app};
};

TEST_F(PageHostTest, RefusesWhatIsNotItsOwnPage) {
  const std::string call = R"({"id":1,"method":"GetAppVersionInfo","args":[]})";
  const std::string token = host.Token();
  const std::string port = std::to_string(host.Port());
  struct Case {
    std::string name;
    std::map<std::string, std::string> headers;
    int status;
    std::string why;
  } cases[] = {
      {"the page itself", {{"X-Bridge-Token", token}, {"Origin", Own()}}, 200, ""},
      {"no origin (a test client)", {{"X-Bridge-Token", token}}, 200, ""},
      {"no token", {}, 403, "missing or wrong token"},
      {"wrong token", {{"X-Bridge-Token", std::string(token.size(), '0')}}, 403, "missing or wrong token"},
      {"token prefix", {{"X-Bridge-Token", token.substr(0, 8)}}, 403, "missing or wrong token"},
      {"token in the query only", {}, 403, "missing or wrong token"},
      {"rebound host name", {{"X-Bridge-Token", token}, {"Host", "localhost:" + port}}, 403, "wrong Host"},
      {"other port", {{"X-Bridge-Token", token}, {"Host", "127.0.0.1:1"}}, 403, "wrong Host"},
      {"foreign page", {{"X-Bridge-Token", token}, {"Origin", "http://evil.test"}}, 403, "foreign Origin"},
      {"opaque origin", {{"X-Bridge-Token", token}, {"Origin", "null"}}, 403, "foreign Origin"},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    std::string target = c.name == "token in the query only" ? "/__bridge/call?bt=" + token : "/__bridge/call";
    test::HTTPReply r = test::Send(host.Port(), "POST", target, call, c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(r.body, R"({"id":1,"ok":true,"result":{"version":"2.0.0.0","build_time":"2026-08-11 18:10:00"}})");
      EXPECT_TRUE(log.Lines().empty()) << c.name;
    } else {
      EXPECT_EQ(log.Lines(), (std::vector<std::string>{"WARN: UI host refused POST /__bridge/call: " + c.why})) << c.name;
    }
  }
  EXPECT_EQ(test::Send(host.Port(), "GET", "/__bridge/opened").status, 403);

  // One hex digit changed (a fixed "0" would be the token itself when it starts with one).
  test::EventChannel wrong(host.Port(), (token[0] == '0' ? "1" : "0") + token.substr(1));
  EXPECT_FALSE(wrong.ok());
  test::EventChannel foreign(host.Port(), token, "http://evil.test");
  EXPECT_FALSE(foreign.ok());
  EXPECT_EQ(app::CurrentApp(), nullptr);  // no refused channel started the App
}

TEST_F(PageHostTest, CallsDecodeStrictly) {
  std::map<std::string, std::string> h = {{"X-Bridge-Token", host.Token()}};
  services::Hasnet.store(false);
  EXPECT_EQ(CallWith(R"({"id":4,"method":"UpdateAppMode","args":["2"]})", h).body,
            R"({"id":4,"ok":false,"error":"UpdateAppMode: argument 1: expected integer, got string"})");
  EXPECT_EQ(CallWith(R"({"id":5,"method":"UpdateAppMode","args":[2]})", h).body,
            R"({"id":5,"ok":true,"result":{"success":true,"data":{"app_mode":2,"has_net":false,"show_internet_gone_alert":false,"show_internet_on_alert":false},"message":"App mode Updated successfully"}})");
  EXPECT_EQ(CallWith(R"({"id":6,"method":"QorvelLogin","args":["admin"]})", h).body,
            R"({"id":6,"ok":false,"error":"QorvelLogin: expected 2 arguments, got 1"})");
}

TEST_F(PageHostTest, EventsReachTheChannelOnlyAfterStartup) {
  {
    test::LogCapture log;
    app.SendToFrontend(app::kEventNetLost, nullptr);  // no page yet: lost
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Desk context not initialized"}));
  }
  test::EventChannel events(host.Port(), host.Token(), Own());
  ASSERT_TRUE(events.ok()) << events.error();
  for (int i = 0; i < 500 && app::CurrentApp() != &app; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(app::CurrentApp(), &app);  // the first channel acts as the start hook

  app.SendToFrontend(app::kEventServerUpdate, ValueMap{{"action", "1"}, {"user_id", "12"}});
  app.SendToFrontend(app::kEventNetRestored, nullptr);
  app.SendToFrontend(app::kEventNetStatus, ValueMap{{"app_mode", 2}});
  EXPECT_EQ(events.Next(), R"({"event":"serverUpdate","payload":{"action":"1","user_id":"12"}})");
  EXPECT_EQ(events.Next(), R"({"event":"netRestored","payload":null})");
  EXPECT_EQ(events.Next(), R"({"event":"netStatus","payload":{"app_mode":2}})");
  app.Shutdown(host.Context());
  EXPECT_EQ(events.Next(), R"({"event":"appShutdown","payload":"Application is shutting down"})");
}

TEST_F(PageHostTest, OpenedAddressesAreListedNotOpened) {
  test::EventChannel events(host.Port(), host.Token());
  ASSERT_TRUE(events.ok());
  for (int i = 0; i < 500 && app::CurrentApp() != &app; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::map<std::string, std::string> h = {{"X-Bridge-Token", host.Token()}};
  test::LogCapture log;
  EXPECT_EQ(CallWith(R"({"id":1,"method":"__openURL","args":["https://web.example.test/login"]})", h).body,
            R"({"id":1,"ok":true,"result":null})");
  EXPECT_EQ(CallWith(R"({"id":2,"method":"__openURL","args":["file:///etc/passwd"]})", h).body,
            R"({"id":2,"ok":false,"error":"refused to open this address"})");
  EXPECT_EQ(test::Send(host.Port(), "GET", "/__bridge/opened", "", h).body, R"(["https://web.example.test/login"])");
  auto lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "OPEN_URL https://web.example.test/login"), lines.end());
}

TEST_F(PageHostTest, ServesTheEmbeddedPages) {
  test::HTTPReply index = test::Send(host.Port(), "GET", "/index.html?bt=x");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.headers["Content-Type"], "text/html; charset=utf-8");
  EXPECT_EQ(index.headers["Cache-Control"], "no-store");
  EXPECT_NE(index.headers["Content-Security-Policy"].find("default-src 'self'"), std::string::npos);
  EXPECT_NE(index.headers["Content-Security-Policy"].find("ws://127.0.0.1:" + std::to_string(host.Port())),
            std::string::npos);
  EXPECT_NE(index.body.find("assets/js/bridge.js"), std::string::npos);
  EXPECT_EQ(test::Send(host.Port(), "GET", "/").body, index.body);
  test::HTTPReply js = test::Send(host.Port(), "GET", "/assets/js/bridge.js");
  EXPECT_EQ(js.headers["Content-Type"], "text/javascript; charset=utf-8");
  EXPECT_EQ(test::Send(host.Port(), "HEAD", "/assets/js/shared.js").status, 200);
  EXPECT_EQ(test::Send(host.Port(), "GET", "/no/such/file.js").status, 404);
  EXPECT_EQ(test::Send(host.Port(), "GET", "/../CMakeLists.txt").status, 404);
  EXPECT_EQ(test::Send(host.Port(), "DELETE", "/index.html").status, 405);
}

}  // namespace
}  // namespace qd::shell
