// The logout's drain of the companion apps through the real LAN server, as
// linked in the program, with apps that never answer their close frame (a
// phone that left the Wi-Fi): every app is closed at once and waited for
// once, so the page's logout takes the deadline, not the deadline per app.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "backend/app/app.h"
#include "backend/app/companions.h"
#include "backend/app/session_methods.h"
#include "backend/config/session.h"
#include "backend/server/lan_server.h"
#include "tests/app/app_fixture.h"
#include "tests/support/lan_env.h"
#include "tests/support/store.h"
#include "tests/support/ws_client/silent_app.h"

namespace qd::app {
namespace {

using namespace std::chrono_literals;

TEST(LogoutDrain, AppsThatNeverAnswerTheirCloseCostTheDeadlineOnce) {
  test::TestStore store;
  test::UseLoopbackLanServer();
  config::UpdateSession([](config::Session& s) { s.POSID = 0; });  // no back office to tell
  server::ActionTable actions;
  actions[1] = test::StandInConnect;
  // The program's limits.
  AppContext o = TestContext(store.handle(), std::make_shared<services::Connectivity>(test::LoopbackRoute()));
  auto lan = std::make_shared<server::LanServer>(o.store, o.net, o.followUps, server::ServerSettings{}, actions);
  o.companions = LinkLanServer(lan);
  App app(o);
  lan->Start(nullptr);
  ASSERT_NE(test::WaitForListeningPort(*lan), 0);

  std::vector<std::unique_ptr<test::SilentApp>> apps;
  for (int user = 1; user <= 3; ++user) {
    auto a = test::SilentApp::Connect(lan->Port());
    ASSERT_TRUE(a.ok()) << a.error().Text();
    ASSERT_TRUE((*a)->Send(R"({"ca":1,"pid":6,"ui":)" + std::to_string(user) + R"(,"imei":"d"})").ok());
    ASSERT_TRUE((*a)->NextText().has_value());
    apps.push_back(std::move(*a));
  }

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Call(app, R"({"id":1,"method":"QorvelLogout","args":[]})"),
            R"({"id":1,"ok":true,"result":{"success":true,"message":"User logged out successfully"}})");
  EXPECT_LT(std::chrono::steady_clock::now() - started, kLogoutStopWait + 1500ms);
  EXPECT_FALSE(lan->Running());
  for (auto& a : apps) {
    auto push = a->NextText();
    ASSERT_TRUE(push.has_value());
    EXPECT_NE(push->find("POS Dide logged out successfully"), std::string::npos) << *push;
    EXPECT_EQ(a->NextText(), R"({"msgId":"","pa":"8","pv":null,"ss":true,"rat":0})");
    EXPECT_EQ(a->ClosesSeen(), 1);
  }
}

}  // namespace
}  // namespace qd::app
