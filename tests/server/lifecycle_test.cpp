// Start and stop, the handshake, server-side closes, the write path and the
// broadcasts, through real sockets.
#include <functional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "backend/database/models/ws_msg_dedupe.h"
#include "backend/server/broadcasts.h"
#include "tests/server/lan_fixture.h"
#include "tests/server/recording_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"
#include "tests/support/ws_client/silent_app.h"

namespace qd::server::test {
namespace {

using json::Json;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class LifecycleTest : public LanServerTest {};

TEST_F(LifecycleTest, StartTwiceStopTwiceAndRestart) {
  qd::test::LogCapture log;
  Start();
  EXPECT_TRUE(Server().Running());
  Server().Start(events_.Fn());
  EXPECT_EQ(events_.Actions(), std::vector<std::string>{"SKT200"});
  Server().Stop();
  EXPECT_FALSE(Server().Running());
  EXPECT_EQ(Server().Port(), 0);
  Server().Stop();
  const std::string text = log.Text();
  EXPECT_EQ(Count(text, "WebSocket server already running."), 1u);
  EXPECT_EQ(Count(text, "WebSocket server not running, nothing to stop."), 1u);
  EXPECT_NE(text.find("Listening for WebSocket connections on ws://127.0.0.1:0/ws"), std::string::npos);
  EXPECT_NE(text.find("WebSocket HTTP server successfully stopped and resources cleaned up."), std::string::npos);

  Start();
  auto app = Open();
  ASSERT_NE(app, nullptr);
  EXPECT_GT(Login(*app, kProductCaptain, 3), 0);
}

TEST_F(LifecycleTest, PortInUseReportsAndRetryBindsOnceFree) {
  boost::asio::io_context io;
  auto holder = std::make_unique<boost::asio::ip::tcp::acceptor>(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v6(), 0));
  const uint16_t taken = holder->local_endpoint().port();
  auto app = config::AppConfigInstance.Get();
  app.Port = taken;
  config::AppConfigInstance.Set(app);

  Server().Start(events_.Fn());
  ASSERT_TRUE(events_.WaitFor("E041"));
  EXPECT_EQ(events_.Actions(), (std::vector<std::string>{"SKT200", "E041"}));
  const Value e041 = events_.Payloads().back();
  EXPECT_EQ(e041["status"], Value("0"));
  EXPECT_NE(e041["error"].as_string().find("bind: address already in use"), std::string::npos) << json::Dump(e041);
  // The failure is reported once the server is gone: a retry right away
  // builds a new one.
  EXPECT_FALSE(Server().Running());

  holder.reset();
  Server().Start(events_.Fn());
  for (int i = 0; i < 300 && Server().Port() != taken; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Server().Port(), taken);
  EXPECT_TRUE(Server().Running());
}

TEST_F(LifecycleTest, OnlyTheRouteAndOnlyOriginsAllowed) {
  auto s = Settings();
  s.AllowedOrigins = {"http://allowed.example"};
  Use(s, actions_.Table());
  Start();
  qd::test::LogCapture log;
  EXPECT_EQ(qd::test::HttpGetStatus(Server().Port(), "/").value_or(0), 404);
  EXPECT_EQ(qd::test::HttpGetStatus(Server().Port(), "/ws/x").value_or(0), 404);
  EXPECT_EQ(qd::test::HttpGetStatus(Server().Port(), "/ws").value_or(0), 400);  // not an upgrade

  const std::vector<std::pair<std::string, std::string>> upgrade = {
      {"Connection", "Upgrade"},
      {"Upgrade", "websocket"},
      {"Sec-WebSocket-Version", "13"},
      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
  };
  auto with = [&](std::string origin) {
    auto h = upgrade;
    h.emplace_back("Origin", origin);
    return h;
  };
  EXPECT_EQ(qd::test::HttpGetStatus(Server().Port(), "/ws", with("http://evil.example")).value_or(0), 403);
  EXPECT_NE(log.Text().find("from 127.0.0.1:"), std::string::npos);
  EXPECT_NE(log.Text().find("origin not allowed: http://evil.example"), std::string::npos);
  EXPECT_EQ(qd::test::HttpGetStatus(Server().Port(), "/ws", with("http://allowed.example")).value_or(0), 101);
  EXPECT_EQ(qd::test::HttpGetStatus(Server().Port(), "/ws", upgrade).value_or(0), 101);

  WsClient::Options listed;
  listed.Headers = {{"Origin", "http://allowed.example"}};
  EXPECT_TRUE(WsClient::Connect(Server().Port(), listed).ok());
  WsClient::Options query;
  query.Target = "/ws?x=1";
  EXPECT_TRUE(WsClient::Connect(Server().Port(), query).ok());
  EXPECT_NE(log.Text().find("Received WebSocket connection from 127.0.0.1:"), std::string::npos);
}

TEST_F(LifecycleTest, StopClosesEveryAppAfterWhatWasQueued) {
  Start();
  auto a = Open();
  auto b = Open();
  auto idle = Open();  // never connected
  Login(*a, kProductCaptain, 5, "d1");
  Login(*b, kProductCaptain, 6, "d2");
  ASSERT_EQ(SessionRows(), 2);

  Server().NotifyCaptainsOfLogoutUpdate();
  Server().Stop();
  for (auto* app : {a.get(), b.get()}) {
    auto push = app->NextJson();
    ASSERT_TRUE(push.has_value());
    EXPECT_EQ(json::Dump((*push)["pv"]), R"({"message":"POS Dide logged out successfully","status":true})");
    auto bye = app->Next();
    ASSERT_TRUE(bye.has_value());
    EXPECT_EQ(bye->data, R"({"msgId":"","pa":"8","pv":null,"ss":true,"rat":0})");
    auto closed = app->WaitClosed();
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(closed->closeCode, 1000);
    EXPECT_EQ(closed->data, "Manual server-side close");
  }
  auto idleClosed = idle->WaitClosed();
  ASSERT_TRUE(idleClosed.has_value());
  EXPECT_EQ(SessionRows(), 0);
  EXPECT_FALSE(Server().Running());
  EXPECT_EQ(Server().Registry().Size(), 0u);
}

TEST_F(LifecycleTest, StartPurgesOldMessageIdsAndStaleSessions) {
  store_.Exec("INSERT INTO ws_msg_dedupe (msg_id, received_at) VALUES ('old', datetime('now', '-2 hours'))");
  store_.Exec("INSERT INTO ws_msg_dedupe (msg_id, received_at) VALUES ('young', datetime('now', '-10 minutes'))");
  store_.Exec("INSERT INTO captain_master (user_id, pid, imei) VALUES (5, 6, 'crashed')");
  Start();
  EXPECT_FALSE(*models::SeenMsgID(store_.db(), "old"));
  EXPECT_TRUE(*models::SeenMsgID(store_.db(), "young"));
  EXPECT_EQ(SessionRows(), 0);

  // A request repeated across a restart is still a duplicate.
  auto app = Open();
  int64_t sid = Login(*app, kProductCaptain, 5);
  ASSERT_TRUE(app->SendJson({{"ca", 3}, {"msgId", "young"}, {"cv", {{"sid", sid}}}}).ok());
  auto r = app->NextJson();
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE((*r)["pv"].is_null());
  EXPECT_EQ(actions_.writes, 0);
}

TEST_F(LifecycleTest, ServerSideCloseOfOneSessionOrUser) {
  Start();
  auto app = Open();
  int64_t sid = Login(*app, kProductCaptain, 5);
  store_.Exec("INSERT INTO captain_master (user_id, pid, imei) VALUES (9, 6, 'away')");

  // Not connected: an error, the row stays.
  Status missing = Server().CloseClientConnection(999);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "client with session ID 999 not found");
  Status away = Server().CloseClientConnectionByUserID(9);
  ASSERT_FALSE(away.ok());
  EXPECT_EQ(SessionRows(), 2);
  {
    qd::test::LogCapture log;
    EXPECT_TRUE(Server().CloseClientConnectionByUserID(42).ok());
    EXPECT_NE(log.Text().find("INFO: UserID 42 not found in captain_master, no WebSocket connection to close."),
              std::string::npos);
  }

  EXPECT_TRUE(Server().CloseClientConnectionByUserID(5).ok());
  auto bye = app->Next();
  ASSERT_TRUE(bye.has_value());
  EXPECT_EQ(bye->data, R"({"msgId":"","pa":"8","pv":null,"ss":true,"rat":0})");
  auto closed = app->WaitClosed();
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->closeCode, 1000);
  // The app sees its close before the server's clean-up of the connection
  // has ended the session; "8" is raised once the row is gone.
  EXPECT_TRUE(events_.WaitFor("8"));
  EXPECT_EQ(SessionRows(), 1);
  EXPECT_EQ(Server().Registry().GetClient(sid), nullptr);
}

TEST_F(LifecycleTest, OversizedMessageClosesWith1009AndCleansUp) {
  Start();
  // Frames spoken over a plain socket: the server refuses the big frame on
  // its length and closes while the app is still writing it, and a
  // WebSocket library whose write fails stops reading too, so it would miss
  // the close frame the server sent.
  auto opened = qd::test::SilentApp::Connect(Server().Port());
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  auto& app = **opened;
  ASSERT_TRUE(app.Send(json::Dump(Json{{"ca", 1}, {"pid", kProductCaptain}, {"ui", 5}, {"imei", "dev"}})).ok());
  ASSERT_TRUE(app.NextText().has_value());
  // At the limit a message is still read.
  std::string fits = R"({"ca":90,"pad":")" + std::string(kMaxRequestBytes - 18, 'x') + R"("})";
  ASSERT_EQ(fits.size(), kMaxRequestBytes);
  ASSERT_TRUE(app.Send(fits).ok());
  auto r = app.NextText();
  ASSERT_TRUE(r.has_value());
  auto reply = json::Parse(*r);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ((*reply)["pa"], "90");

  (void)app.Send(std::string(300000, ' '));
  ASSERT_TRUE(app.WaitEnded());
  EXPECT_EQ(app.LastCloseCode(), std::optional<uint16_t>(1009));
  EXPECT_TRUE(events_.WaitFor("8"));
  EXPECT_EQ(SessionRows(), 0);
}

TEST_F(LifecycleTest, AnAppThatNeverConnectsRaisesNoEvent) {
  Start();
  qd::test::LogCapture log;
  {
    auto app = Open();
    ASSERT_TRUE(app->Send(R"({"ca":90})").ok());
    ASSERT_TRUE(app->Next().has_value());
    app->Close();
    app->WaitClosed();
  }
  // An event of its end would have been raised by the time its clean-up is
  // through.
  ASSERT_TRUE(qd::test::WaitUntil("the connection's clean-up",
                                  [&] { return log.Count("WBError: WebSocket connection from") == 1; }));
  EXPECT_EQ(events_.Actions(), std::vector<std::string>{"SKT200"});
}

class PingTest : public LanServerTest {
  ServerSettings Settings() override {
    auto s = LanServerTest::Settings();
    s.PingInterval = 100ms;
    return s;
  }
};

TEST_F(PingTest, IdleConnectionsArePinged) {
  Start();
  auto app = Open();
  EXPECT_TRUE(qd::test::WaitUntil("three pings", [&] { return app->Pings() >= 3; }, 5s));
  // Pings do not disturb replies.
  ASSERT_TRUE(app->Send(R"({"ca":90})").ok());
  auto r = app->NextJson();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["pa"], "90");
}

TEST_F(LifecycleTest, BroadcastsReachTheirProductOnly) {
  Start();
  auto waiter = Open();
  auto kitchen = Open();
  Login(*waiter, kProductCaptain, 5);
  Login(*kitchen, kProductKitchen, 6);

  Server().NotifyCaptainsOfCustomerOrderUpdate(3);
  Server().NotifyCaptainsOfKitchenItemUpdate();
  Server().NotifyCaptainsOfTableUpdate();
  auto w1 = waiter->Next(), w2 = waiter->Next(), k1 = kitchen->Next();
  ASSERT_TRUE(w1 && w2 && k1);
  EXPECT_EQ(w1->data, R"({"msgId":"","pa":"101","pv":{"count_co":3},"ss":true,"rat":0})");
  EXPECT_EQ(w2->data, R"({"msgId":"","pa":"100","pv":null,"ss":true,"rat":0})");
  EXPECT_EQ(k1->data,
            R"({"msgId":"","pa":"57","pv":{"message":"Kot Updated. please Refresh","status":true},"ss":true,"rat":0})");
  EXPECT_FALSE(kitchen->Next(200ms).has_value());
}

// An app that answers the server's close at once: its own connection then
// ends as well and tries to end the session, as the I/O thread does when the
// closing handshake completes.
class AnsweringApp final : public RecordingClient {
 public:
  std::function<void()> answer;
  std::shared_future<Status> StartServerClose(std::string reply) override {
    if (answer) answer();
    return RecordingClient::StartServerClose(std::move(reply));
  }
};

TEST(ServerClose, TheSessionHasEndedWhenTheCloseReturns) {
  qd::test::TestStore store;
  store.Exec("INSERT INTO captain_master (session_id, user_id, pid, imei) VALUES (41, 7, 6, 'imei-7')");
  ConnectionManager registry;
  auto app = std::make_shared<AnsweringApp>();
  app->SessionID = 41;
  app->UserID = 7;
  app->ProductID = kProductCaptain;
  registry.Add(app);
  // The app's own end would delete the row later, on its thread: here it
  // only takes the session, so a close that left the row to it leaves it.
  bool endedByTheApp = false;
  app->answer = [&] { endedByTheApp = registry.Release(41, app.get(), true); };

  ASSERT_TRUE(registry.CloseClientConnectionByUserID(7, 1s, store.db()).ok());
  EXPECT_FALSE(endedByTheApp);
  EXPECT_EQ(registry.GetClient(41), nullptr);
  EXPECT_FALSE(models::CheckSessionID(store.db(), 41));
}

TEST(Broadcasts, WithNoAppOnlyLog) {
  qd::test::LogCapture log;
  ConnectionManager registry;
  NotifyCaptainsOfKitchenItemUpdate(registry);
  NotifyCaptainsOfTableUpdate(registry);
  EXPECT_NE(log.Text().find("No clients connected for product ID 7."), std::string::npos);
  EXPECT_NE(log.Text().find("No clients connected for product ID 6."), std::string::npos);
  EXPECT_NE(log.Text().find("Broadcasted table status update to all Captain apps. { 100 <nil> true 0}"),
            std::string::npos);
}

TEST_F(LifecycleTest, SecondConnectionOfOneSessionTakesTheBroadcasts) {
  Start();
  auto first = Open();
  auto second = Open();
  int64_t sid = Login(*first, kProductCaptain, 5);
  // The same device reconnecting is handed the same session (as the real
  // connect does): register the second connection under it.
  ASSERT_NE(Server().Registry().GetClient(sid), nullptr);
  ASSERT_TRUE(second->SendJson({{"ca", 1}, {"pid", 6}, {"ui", 5}, {"imei", "dev"}}).ok());
  auto r = second->NextJson();
  ASSERT_TRUE(r.has_value());
  int64_t other = (*r)["pv"]["sid"].get<int64_t>();
  // Move the second connection's registration onto the first one's session id.
  auto secondClient = Server().Registry().GetClient(other);
  ASSERT_NE(secondClient, nullptr);
  Server().Registry().Unregister(other);
  secondClient->SessionID = sid;
  Server().Registry().Add(secondClient);

  Server().NotifyCaptainsOfTableUpdate();
  auto push = second->NextJson();
  ASSERT_TRUE(push.has_value());
  EXPECT_EQ((*push)["pa"], "100");
  EXPECT_FALSE(first->Next(200ms).has_value());

  // The first connection ends: the second holds the session, so the first's
  // clean-up leaves it alone (its row, its registration, no page event).
  qd::test::LogCapture log;
  first->Drop();
  ASSERT_TRUE(WaitForLog(log, "is held by another connection"));
  EXPECT_TRUE(models::CheckSessionID(store_.db(), sid));
  EXPECT_EQ(Server().Registry().GetClient(sid), secondClient);
  auto acts = events_.Actions();
  EXPECT_EQ(std::count(acts.begin(), acts.end(), "8"), 0);
  Server().NotifyCaptainsOfTableUpdate();
  push = second->NextJson();
  ASSERT_TRUE(push.has_value());
  EXPECT_EQ((*push)["pa"], "100");
}

}  // namespace
}  // namespace qd::server::test

namespace qd::server::test {
namespace {

TEST_F(LifecycleTest, NoLanAddressNoServer) {
  services::ConnectivitySettings unroutable;
  unroutable.OutboundAddress = "not-an-address";
  net_ = std::make_shared<services::Connectivity>(unroutable);
  qd::test::LogCapture log;
  Server().Start(events_.Fn());
  EXPECT_EQ(events_.Actions(), std::vector<std::string>{"E041"});
  EXPECT_NE(events_.Payloads().back()["error"].as_string().find("could not connect to external network"),
            std::string::npos);
  EXPECT_FALSE(Server().Running());
  EXPECT_NE(log.Text().find("Error getting IP address: "), std::string::npos);

  // Nothing to stop; a server on the same store whose state has an address
  // starts.
  Server().Stop();
  EXPECT_NE(log.Text().find("WebSocket server not running, nothing to stop."), std::string::npos);
  net_ = std::make_shared<services::Connectivity>(qd::test::LoopbackRoute());
  Use(Settings(), actions_.Table());
  EXPECT_NE(Start(), 0);
}

// The store, the connectivity state and the store's runner are the
// program's, never made up by the server: a server without one is refused.
TEST_F(LifecycleTest, AServerWithoutItsStoreConnectivityOrRunnerIsRefused) {
  const std::shared_ptr<controllers::FollowUpRunner> none;
  EXPECT_THROW(LanServer(nullptr, net_, runner_), std::invalid_argument);
  EXPECT_THROW(LanServer(store_.handle(), nullptr, runner_), std::invalid_argument);
  EXPECT_THROW(LanServer(store_.handle(), net_, none), std::invalid_argument);
}

// Two servers in one process, each with its own settings, registry and
// events: an app of one is seen, pushed to and closed by that one only, and
// a stop of one leaves the other serving.
TEST_F(LifecycleTest, TwoServersInOneProcessKeepTheirAppsApart) {
  auto settingsOf = [&](std::string origin) {
    auto s = Settings();
    s.AllowedOrigins = {std::move(origin)};
    return s;
  };
  LanServer& first = Use(settingsOf("http://first.example"), actions_.Table());
  EventRecorder secondEvents;
  LanServer second(store_.handle(), net_, runner_, settingsOf("http://second.example"), actions_.Table());
  first.Start(events_.Fn());
  second.Start(secondEvents.Fn());
  const uint16_t a = qd::test::WaitForListeningPort(first), b = qd::test::WaitForListeningPort(second);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EXPECT_NE(a, b);

  const std::vector<std::pair<std::string, std::string>> upgrade = {
      {"Connection", "Upgrade"},
      {"Upgrade", "websocket"},
      {"Sec-WebSocket-Version", "13"},
      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
      {"Origin", "http://first.example"},
  };
  EXPECT_EQ(qd::test::HttpGetStatus(a, "/ws", upgrade).value_or(0), 101);
  EXPECT_EQ(qd::test::HttpGetStatus(b, "/ws", upgrade).value_or(0), 403);

  auto onFirst = WsClient::Connect(a), onSecond = WsClient::Connect(b);
  ASSERT_TRUE(onFirst.ok() && onSecond.ok());
  const int64_t sidFirst = Login(**onFirst, kProductCaptain, 5, "first");
  const int64_t sidSecond = Login(**onSecond, kProductCaptain, 6, "second");
  EXPECT_NE(first.Registry().GetClient(sidFirst), nullptr);
  EXPECT_EQ(second.Registry().GetClient(sidFirst), nullptr);
  EXPECT_EQ(first.Registry().SessionIDs(), std::vector<int64_t>{sidFirst});
  EXPECT_EQ(second.Registry().SessionIDs(), std::vector<int64_t>{sidSecond});
  ASSERT_TRUE(events_.WaitFor("1"));
  ASSERT_TRUE(secondEvents.WaitFor("1"));
  EXPECT_EQ(events_.Payloads().back()["user_id"].as_string(), "5");
  EXPECT_EQ(secondEvents.Payloads().back()["user_id"].as_string(), "6");

  second.NotifyCaptainsOfTableUpdate();
  auto pushed = (*onSecond)->NextJson();
  ASSERT_TRUE(pushed.has_value());
  EXPECT_EQ((*pushed)["pa"], "100");
  EXPECT_FALSE((*onFirst)->Next(300ms).has_value());

  // The second server has no connection of user 5, whose row is in the
  // store they share.
  Status away = second.CloseClientConnectionByUserID(5);
  ASSERT_FALSE(away.ok());
  EXPECT_EQ(away.error().Text(), "client with session ID " + std::to_string(sidFirst) + " not found");

  second.Stop();
  EXPECT_FALSE(second.Running());
  EXPECT_TRUE(first.Running());
  ASSERT_TRUE((*onFirst)->Send(R"({"ca":90})").ok());
  auto alive = (*onFirst)->NextJson();
  ASSERT_TRUE(alive.has_value());
  EXPECT_EQ((*alive)["pa"], "90");
  EXPECT_NE(first.Registry().GetClient(sidFirst), nullptr);
}

}  // namespace
}  // namespace qd::server::test
