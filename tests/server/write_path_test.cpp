// Apps that stop reading: the full queue, the write deadline, and the
// server-side close that must not hang on them.
#include "backend/server/broadcasts.h"
#include "tests/server/lan_fixture.h"
#include "tests/support/wait.h"

namespace qd::server::test {
namespace {

class WritePathTest : public LanServerTest {
 protected:
  // A connected waiter app that has stopped reading, with a small receive
  // buffer so that the server's writes back up quickly.
  std::unique_ptr<WsClient> StalledApp(int64_t user, int64_t* sid) {
    WsClient::Options o;
    o.ReceiveBuffer = 4096;
    auto app = Open(o);
    *sid = Login(*app, kProductCaptain, user, "stalled");
    app->StopReading();
    return app;
  }

  // A push large enough to fill socket buffers in a few messages.
  static OutgoingMessage BigPush() {
    return OutgoingMessage{"", "100", Value(std::string(64 * 1024, 'x')), true, 0};
  }
};

// A stalled app whose writes may stay blocked for the whole test.
class PatientWritePathTest : public WritePathTest {
  ServerSettings Settings() override {
    auto s = WritePathTest::Settings();
    s.WriteDeadline = 20s;
    s.WriteWatchdog = 21s;
    return s;
  }
};

// The stalled app's queue takes messages until its 256 places and the
// socket buffers are full, then drops, never waiting: the drop comes while
// the write stuck behind the stalled reader still waits within its
// deadline, and the healthy app still gets every broadcast.
TEST_F(PatientWritePathTest, AFullQueueDropsWithoutWaitingAndCostsNoOtherApp) {
  Start();
  int64_t stalledSid = 0;
  auto stalled = StalledApp(5, &stalledSid);
  auto healthy = Open();
  Login(*healthy, kProductCaptain, 6, "healthy");

  qd::test::LogCapture log;
  ClientPtr client = Server().Registry().GetClient(stalledSid);
  ASSERT_NE(client, nullptr);
  auto big = std::make_shared<const std::string>(*EncodeMessage(BigPush()));
  int dropped = 0;
  for (int i = 0; i < 3000 && dropped == 0; ++i) dropped += !client->Queue(big);
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(log.Text().find("i/o timeout"), std::string::npos) << "the queue waited for the stuck write";
  EXPECT_EQ(Server().Registry().GetClient(stalledSid), client);
  EXPECT_NE(log.Text().find(fmt::format("Client {} (127.0.0.1:", stalledSid)), std::string::npos);
  EXPECT_NE(log.Text().find("send buffer is full, dropping message. Conn might be slow or broken."),
            std::string::npos);

  for (int i = 0; i < 50; ++i) Server().NotifyCaptainsOfTableUpdate();
  int received = 0;
  while (received < 50 && healthy->Next(2s)) ++received;
  EXPECT_EQ(received, 50);
}

// The write stuck behind the stalled reader passes its deadline (1 s here):
// the connection ends and its session is cleaned up; the healthy app's
// stays.
TEST_F(WritePathTest, TheBlockedWriteEndsTheConnection) {
  Start();
  int64_t stalledSid = 0;
  auto stalled = StalledApp(5, &stalledSid);
  auto healthy = Open();
  Login(*healthy, kProductCaptain, 6, "healthy");

  qd::test::LogCapture log;
  ClientPtr client = Server().Registry().GetClient(stalledSid);
  ASSERT_NE(client, nullptr);
  auto big = std::make_shared<const std::string>(*EncodeMessage(BigPush()));
  for (int i = 0; i < 3000 && client->Queue(big); ++i) {
  }
  client.reset();
  ASSERT_TRUE(events_.WaitFor("8", 1, 20s));
  EXPECT_NE(log.Text().find("i/o timeout"), std::string::npos) << log.Text().substr(0, 2000);
  EXPECT_EQ(Server().Registry().GetClient(stalledSid), nullptr);
  EXPECT_EQ(SessionRows(), 1);
}

TEST_F(PatientWritePathTest, FollowUpPushesWaitingForAStalledAppAreNotRepeated) {
  Start();
  int64_t sid = 0;
  auto stalled = StalledApp(5, &sid);
  ClientPtr client = Server().Registry().GetClient(sid);
  ASSERT_NE(client, nullptr);
  // Its socket is full: what comes now waits in its queue.
  auto big = std::make_shared<const std::string>(*EncodeMessage(BigPush()));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(client->Queue(big));

  qd::test::LogCapture log;
  // Every other waiter saving a KOT: one push waits for all of them, and the
  // queue keeps its room for the app's own replies.
  for (int i = 0; i < 2 * static_cast<int>(kSendQueueCap); ++i) {
    Server().NotifyCaptainsOfTableUpdate(Repeat::UnlessWaiting);
    Server().NotifyCaptainsOfKitchenItemUpdate(Repeat::UnlessWaiting);
  }
  EXPECT_EQ(log.Text().find("send buffer is full"), std::string::npos);
  EXPECT_TRUE(client->Queue(std::make_shared<const std::string>("a reply")));
  // Pushes asked for every time still are: they fill the queue.
  for (size_t i = 0; i < kSendQueueCap; ++i) Server().NotifyCaptainsOfTableUpdate();
  EXPECT_NE(log.Text().find("send buffer is full"), std::string::npos);
}

// How long a close of stalled apps took: a bound on a duration, run alone
// after the other suites (tests/support/wait.h).
class WritePathTiming : public WritePathTest {};

// Bounded by the write watchdog (1.5 s here) and the stop's wait (2 s).
TEST_F(WritePathTiming, ServerSideCloseOfAStalledAppIsBounded) {
  Start();
  int64_t sid = 0;
  auto stalled = StalledApp(5, &sid);
  for (int i = 0; i < 40; ++i) Server().Registry().SendToProduct(kProductCaptain, BigPush());
  auto started = std::chrono::steady_clock::now();
  Status s = Server().CloseClientConnection(sid);
  (void)s;  // the close frame may or may not have gone out: either is fine
  EXPECT_TRUE(qd::test::TookAtMost(std::chrono::steady_clock::now() - started, 3s, "the close"));
  EXPECT_EQ(Server().Registry().GetClient(sid), nullptr);
  EXPECT_EQ(SessionRows(), 0);

  // Stopping with another stalled app is bounded too.
  int64_t other = 0;
  auto second = StalledApp(6, &other);
  for (int i = 0; i < 40; ++i) Server().Registry().SendToProduct(kProductCaptain, BigPush());
  started = std::chrono::steady_clock::now();
  Server().Stop();
  EXPECT_TRUE(qd::test::TookAtMost(std::chrono::steady_clock::now() - started, 6s, "the stop"));
  EXPECT_FALSE(Server().Running());
}

}  // namespace
}  // namespace qd::server::test
