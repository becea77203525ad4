// What bounds the server against peers that misbehave or stall: the upgrade
// deadline, the cap on connections, the pause after failed accepts, the one
// deadline of a stop with apps that never answer their close, and the
// workers that a hanging back office or printer cannot take from the others.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "backend/server/broadcasts.h"
#include "tests/server/lan_fixture.h"
#include "tests/support/wait.h"
#include "tests/support/ws_client/silent_app.h"

namespace qd::server::test {
namespace {

using Clock = std::chrono::steady_clock;
using json::Json;

// A plain TCP connection to the server, for peers that never upgrade.
class RawPeer {
 public:
  // An unconnected socket; Connect() later.
  RawPeer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~RawPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool Connect(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  bool Send(std::string_view bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); }
  // Whether the server closed the connection within the limit (what it
  // sent before is read and dropped).
  bool ClosedWithin(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
  }

 private:
  int fd_;
};

class BoundsTest : public LanServerTest {
 protected:
  ServerSettings Settings() override {
    auto s = LanServerTest::Settings();
    s.UpgradeDeadline = 300ms;
    s.MaxConnections = 3;
    return s;
  }
};

TEST_F(BoundsTest, APeerThatDoesNotUpgradeInTimeIsClosed) {
  Start();
  struct Case {
    std::string what;
    std::string sends;
  };
  const Case cases[] = {
      {"sends nothing", ""},
      {"half a request", "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"},
  };
  for (const Case& c : cases) {
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(Server().Port())) << c.what;
    if (!c.sends.empty()) {
      ASSERT_TRUE(peer.Send(c.sends));
    }
    EXPECT_TRUE(peer.ClosedWithin(5s)) << c.what;
  }
  // An app that upgrades at once is served as ever.
  auto app = Open();
  ASSERT_NE(app, nullptr);
  EXPECT_GT(Login(*app, kProductCaptain, 5), 0);
}

TEST_F(BoundsTest, AtTheCapIdlePeersGiveWayAndUpgradedAppsAreKept) {
  Start();
  // Three idle peers take every place; each app that comes closes the oldest.
  RawPeer idle[3];
  for (auto& p : idle) ASSERT_TRUE(p.Connect(Server().Port()));
  std::unique_ptr<WsClient> apps[3];
  for (int i = 0; i < 3; ++i) {
    apps[i] = Open();
    ASSERT_NE(apps[i], nullptr) << i;
    Login(*apps[i], kProductCaptain, i + 1, "d" + std::to_string(i));  // the server has seen it upgrade
    EXPECT_TRUE(idle[i].ClosedWithin(2s)) << i;
  }
  // Every place is an app now: the next one is refused with 503.
  const std::vector<std::pair<std::string, std::string>> upgrade = {
      {"Connection", "Upgrade"},
      {"Upgrade", "websocket"},
      {"Sec-WebSocket-Version", "13"},
      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
  };
  EXPECT_EQ(qd::test::HttpGetStatus(Server().Port(), "/ws", upgrade).value_or(0), 503);
  for (auto& app : apps) {
    ASSERT_TRUE(app->Send(R"({"ca":90})").ok());
    EXPECT_TRUE(app->NextJson().has_value());
  }
  // Once one leaves, its place is free again.
  apps[0]->Close();
  ASSERT_TRUE(apps[0]->WaitClosed().has_value());
  std::unique_ptr<WsClient> again;
  EXPECT_TRUE(qd::test::WaitUntil("a place free again", [&] {
    if (auto c = WsClient::Connect(Server().Port()); c.ok()) again = std::move(*c);
    return again != nullptr;
  }));
}

// The limits the program runs with: a frame write may take 10 s.
class ProductionLimits : public LanServerTest {
 protected:
  ServerSettings Settings() override { return ServerSettings{}; }
};

// Every app is sent its close at once and the stop waits for them once:
// each has its close frame before the server gives up on any of them (the
// stop's deadline is shorter than the program's, which only makes the test
// quicker).
TEST_F(ProductionLimits, AStopWithAppsThatNeverAnswerTakesItsDeadlineOnce) {
  Start();
  std::vector<std::unique_ptr<qd::test::SilentApp>> apps;
  for (int user = 1; user <= 3; ++user) {
    auto app = qd::test::SilentApp::Connect(Server().Port());
    ASSERT_TRUE(app.ok()) << app.error().Text();
    ASSERT_TRUE((*app)->Send(json::Dump(Json{{"ca", 1}, {"pid", 6}, {"ui", user}, {"imei", "d"}})).ok());
    ASSERT_TRUE((*app)->NextText().has_value());
    apps.push_back(std::move(*app));
  }
  Server().NotifyCaptainsOfLogoutUpdate();
  Server().Stop(Clock::now() + 2s);
  EXPECT_FALSE(Server().Running());
  EXPECT_EQ(SessionRows(), 0);
  uint64_t last_close = 0;
  uint64_t first_end = UINT64_MAX;
  for (auto& app : apps) {
    auto push = app->NextText();
    ASSERT_TRUE(push.has_value());
    EXPECT_NE(push->find("POS Dide logged out successfully"), std::string::npos);
    EXPECT_EQ(app->NextText(), R"({"msgId":"","pa":"8","pv":null,"ss":true,"rat":0})");
    EXPECT_EQ(app->ClosesSeen(), 1);
    ASSERT_TRUE(app->WaitEnded());
    last_close = std::max(last_close, app->FirstCloseAt());
    first_end = std::min(first_end, app->EndedAt());
  }
  EXPECT_LT(last_close, first_end) << "an app was sent its close only after the server had given up on another";
}

// Stand-in actions that hang until released: 4 on the request workers, 10
// on the pool for slow steps (as a back office that does not answer).
class HangingSteps : public LanServerTest {
 protected:
  void TearDown() override {
    release_.Open();
    LanServerTest::TearDown();
  }
  uint16_t StartHanging() { return StartHanging(Settings()); }
  uint16_t StartHanging(ServerSettings settings) {
    ActionTable t = actions_.Table();
    auto hang = [this](std::string pa) {
      return [this, pa](const ActionRequest&) {
        release_.Wait();
        return Reply(pa, Value(), true);
      };
    };
    t[4] = hang("4");
    t[10] = Action(hang("10"), Lane::Slow);
    Use(std::move(settings), std::move(t)).Start(events_.Fn());
    return qd::test::WaitForListeningPort(Server());
  }
  // `n` apps, each with one hanging request of action `ca` under way.
  std::vector<std::unique_ptr<WsClient>> Hang(int n, int64_t ca, int64_t firstUser) {
    std::vector<std::unique_ptr<WsClient>> out;
    std::vector<int64_t> sids;
    for (int i = 0; i < n; ++i) {
      out.push_back(Open());
      sids.push_back(Login(*out.back(), kProductCaptain, firstUser + i, "h" + std::to_string(firstUser + i)));
    }
    for (int i = 0; i < n; ++i) EXPECT_TRUE(out[i]->SendJson({{"ca", ca}, {"cv", {{"sid", sids[i]}}}}).ok());
    return out;
  }
  // The reply to `request`, while the hanging steps are still held (they go
  // on only once the test opens release_).
  static std::optional<Json> Prompt(WsClient& app, const Json& request) {
    EXPECT_TRUE(app.SendJson(request).ok());
    return app.NextJson();
  }

  Release release_;
};

TEST_F(HangingSteps, OthersAreAnsweredWhileTheBackOfficeAndTheStoreHang) {
  ASSERT_NE(StartHanging(), 0);
  auto app = Open();
  const int64_t sid = Login(*app, kProductCaptain, 1, "free");
  qd::test::LogCapture log;
  // Every hanging request is in the server's hands: read, and handed on.
  auto taken = [&](int64_t action, size_t count) {
    const std::string line = fmt::format("Incoming Action: {}, ", action);
    return qd::test::WaitUntil(fmt::format("{} requests of action {} read", count, action),
                               [&] { return log.Count(line) == count; });
  };

  // More hanging back-office requests than the pool for slow steps has
  // threads: the store's requests go on.
  auto slow = Hang(20, 10, 100);
  ASSERT_TRUE(taken(10, 20));
  auto table = Prompt(*app, {{"ca", 2}, {"cv", {{"sid", sid}, {"tab_id", 7}}}});
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ((*table)["pa"], "2");

  // And more hanging store requests than there are workers: the keep-alive
  // goes on.
  auto stuck = Hang(10, 4, 200);
  ASSERT_TRUE(taken(4, 10));
  auto alive = Prompt(*app, {{"ca", 90}});
  ASSERT_TRUE(alive.has_value());
  EXPECT_EQ((*alive)["pa"], "90");

  release_.Open();
  for (auto* group : {&slow, &stuck}) {
    for (auto& a : *group) EXPECT_TRUE(a->NextJson(10s).has_value());
  }
}

// A flood of slow steps past the slow pool's bound: those past it are
// answered at once as a failed request, which the app sends again, instead
// of running on (and holding) the request workers every app shares.
TEST_F(HangingSteps, SlowStepsPastTheBoundAreRefusedAndLeaveTheWorkersFree) {
  ServerSettings settings = Settings();
  settings.SlowThreads = 1;
  settings.SlowQueue = 1;
  ASSERT_NE(StartHanging(settings), 0);
  auto app = Open();
  const int64_t sid = Login(*app, kProductCaptain, 1, "free");
  qd::test::LogCapture log;

  // One runs, one waits; the other ten (more than there are request
  // workers) are refused.
  auto flood = Hang(12, 10, 100);
  ASSERT_TRUE(qd::test::WaitUntil("ten refusals", [&] {
    return log.Count("refused: the pool for slow steps is full") == 10;
  }));
  // The refused have their answer while the back office still hangs; the
  // two taken have none until it answers.
  std::vector<WsClient*> taken;
  for (auto& a : flood) taken.push_back(a.get());
  size_t refused = 0;
  ASSERT_TRUE(qd::test::WaitUntil("ten refusals answered", [&] {
    for (auto it = taken.begin(); it != taken.end();) {
      auto reply = (*it)->NextJson(0ms);
      if (!reply) {
        ++it;
        continue;
      }
      EXPECT_EQ(*reply, Json::parse(R"({"msgId":"","pa":"99","pv":"Server error, please try again.","ss":false,"rat":0})"));
      it = taken.erase(it);
      ++refused;
    }
    return refused >= 10;
  }));
  EXPECT_EQ(taken.size(), 2u);
  auto table = Prompt(*app, {{"ca", 2}, {"cv", {{"sid", sid}, {"tab_id", 7}}}});
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ((*table)["pa"], "2");

  // The two taken answer once the back office does.
  release_.Open();
  for (WsClient* a : taken) {
    auto reply = a->NextJson(10s);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["pa"], "10");
  }
}

}  // namespace
}  // namespace qd::server::test
