#include "backend/services/connection_bounds.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace qd::services {
namespace {

using namespace std::chrono_literals;

// The two listeners' constants: each pauses from its own first step, and
// notes at its own pace.
TEST(AcceptBackoff, FailuresPauseLongerEachTimeAndAreNotedNowAndThen) {
  struct Step {
    std::chrono::milliseconds at;  // since the first failure
    std::chrono::milliseconds wait;
    std::optional<std::string> line;  // what the log says, if anything
  };
  struct Case {
    std::string name;
    AcceptBackoff::Options options;
    std::vector<Step> steps;
  };
  const std::string busy = "WARN: LAN server accept error: Too many open files; trying again in ";
  const std::string ui = "WARN: UI host accept error: Too many open files; trying again in ";
  const Case cases[] = {
      {"the LAN server",
       {25ms, 1000ms, 10s, "LAN server"},
       {{0ms, 25ms, busy + "25 ms"},
        {25ms, 50ms, {}},
        {75ms, 100ms, {}},
        {175ms, 200ms, {}},
        {375ms, 400ms, {}},
        {775ms, 800ms, {}},
        {1575ms, 1000ms, {}},
        {2575ms, 1000ms, {}},
        {10000ms, 1000ms, busy + "1000 ms (7 more like it)"},
        {11000ms, 1000ms, {}}}},
      {"the page host",
       {50ms, 1000ms, 1s, "UI host"},
       {{0ms, 50ms, ui + "50 ms"},
        {50ms, 100ms, {}},
        {150ms, 200ms, {}},
        {350ms, 400ms, {}},
        {750ms, 800ms, {}},
        {1550ms, 1000ms, ui + "1000 ms (4 more like it)"},
        {2550ms, 1000ms, ui + "1000 ms"}}},
  };
  for (const Case& c : cases) {
    AcceptBackoff b(c.options);
    const auto t0 = BoundsClock::now();
    for (const Step& s : c.steps) {
      test::LogCapture log;
      EXPECT_EQ(b.Failed("Too many open files", t0 + s.at), s.wait) << c.name << " at " << s.at.count();
      const std::vector<std::string> want = s.line ? std::vector<std::string>{*s.line} : std::vector<std::string>{};
      EXPECT_EQ(log.Lines(), want) << c.name << " at " << s.at.count();
    }
    // An accept starts the pause over; the notes keep their own pace.
    b.Accepted();
    test::LogCapture log;
    EXPECT_EQ(b.Failed("again", t0 + 12s), c.options.first) << c.name;
  }
}

// A connection that gives way records it; the cap calls it outside its lock
// (a GiveWay that asked the cap anything would otherwise deadlock).
struct Peer {
  ConnectionCap<Peer>* cap = nullptr;
  bool gaveWay = false;
  size_t openSeen = 0;
  void GiveWay() {
    gaveWay = true;
    openSeen = cap->Open();
  }
};

class ConnectionCapTest : public ::testing::Test {
 protected:
  ConnectionCap<Peer> cap{{3, 1h, "UI host", "without the token"}};

  std::shared_ptr<Peer> NewPeer() {
    auto p = std::make_shared<Peer>();
    p->cap = &cap;
    return p;
  }
};

TEST_F(ConnectionCapTest, AtTheCapTheOldestUnprovenGivesWayAndOnlyProvenOnesRefuse) {
  std::vector<std::shared_ptr<Peer>> peers;
  std::vector<ConnectionCap<Peer>::Id> ids;
  for (int i = 0; i < 3; ++i) {
    peers.push_back(NewPeer());
    std::optional<ConnectionCap<Peer>::Id> id = cap.Admit(peers.back());
    ASSERT_TRUE(id.has_value()) << i;
    ids.push_back(*id);
  }
  // The second is proven: the first, then the third give way, in that order.
  cap.Proven(ids[1]);
  {
    test::LogCapture log;
    auto fourth = NewPeer();
    ASSERT_TRUE(cap.Admit(fourth).has_value());
    EXPECT_TRUE(peers[0]->gaveWay);
    EXPECT_EQ(peers[0]->openSeen, 3u);  // its place already taken by the new one
    EXPECT_FALSE(peers[2]->gaveWay);
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"WARN: UI host closed its oldest connection without the token: 3 are open"}));
    peers.push_back(fourth);
  }
  // Its own end, after it gave way, frees nothing more.
  cap.Ended(ids[0]);
  EXPECT_EQ(cap.Open(), 3u);

  auto fifth = NewPeer();
  std::optional<ConnectionCap<Peer>::Id> fifthId = cap.Admit(fifth);
  ASSERT_TRUE(fifthId.has_value());
  EXPECT_TRUE(peers[2]->gaveWay);
  EXPECT_FALSE(peers[3]->gaveWay);  // younger than the third

  // Every place proven: the next one is refused, and nobody gives way.
  cap.Proven(*fifthId);
  auto sixth = NewPeer();
  std::optional<ConnectionCap<Peer>::Id> sixthId = cap.Admit(sixth);
  ASSERT_TRUE(sixthId.has_value());  // the fourth (unproven) gave way
  EXPECT_TRUE(peers[3]->gaveWay);
  cap.Proven(*sixthId);
  {
    test::LogCapture log;
    EXPECT_FALSE(cap.Admit(NewPeer()).has_value());
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"WARN: UI host refused a connection: 3 are open"}));
  }
  // One ends: its place is free again.
  cap.Ended(ids[1]);
  EXPECT_EQ(cap.Open(), 2u);
  EXPECT_TRUE(cap.Admit(NewPeer()).has_value());
}

TEST_F(ConnectionCapTest, LiveListsTheOpenConnectionsAndTheWaitEndsWithTheLast) {
  auto a = NewPeer();
  auto b = NewPeer();
  const auto idA = cap.Admit(a);
  const auto idB = cap.Admit(b);
  ASSERT_TRUE(idA && idB);
  b.reset();  // its object is gone, its place not yet given back
  EXPECT_EQ(cap.Live(), (std::vector<std::shared_ptr<Peer>>{a}));
  EXPECT_FALSE(cap.WaitAllEnded(BoundsClock::now() + 20ms));
  cap.Ended(*idA);
  cap.Ended(*idB);
  EXPECT_TRUE(cap.WaitAllEnded(BoundsClock::now() + 1s));
}

}  // namespace
}  // namespace qd::services
