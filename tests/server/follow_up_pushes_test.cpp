// The reload pushes after the apps' writes: a lone one at once, a burst once
// more at the window's end.
#include "backend/server/follow_up_pushes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/server/protocol.h"
#include "tests/server/recording_client.h"

namespace qd::server::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A registered app of the product.
std::shared_ptr<RecordingClient> ConnectedApp(int64_t session, int64_t product) {
  auto app = std::make_shared<RecordingClient>();
  app->SessionID = session;
  app->UserID = session;
  app->ProductID = product;
  return app;
}

// The "pa" of each message the app was sent.
std::vector<std::string> Pas(RecordingClient& app) {
  std::vector<std::string> pas;
  for (const std::string& m : app.Queued()) pas.push_back(json::Json::parse(m)["pa"].get<std::string>());
  return pas;
}

// The server's timers as a list the test runs by hand.
struct ManualTimers {
  std::vector<std::pair<Clock::time_point, std::function<void()>>> due;
  LaterFn Fn() {
    return [this](Clock::time_point when, std::function<void()> task) { due.emplace_back(when, std::move(task)); };
  }
  void RunAll() {
    auto tasks = std::move(due);
    due.clear();
    for (auto& [when, task] : tasks) task();
  }
};

struct WaiterAndKitchen {
  ConnectionManager registry;
  std::shared_ptr<RecordingClient> waiter = ConnectedApp(1, kProductCaptain);
  std::shared_ptr<RecordingClient> kitchen = ConnectedApp(2, kProductKitchen);
  WaiterAndKitchen() {
    registry.Add(waiter);
    registry.Add(kitchen);
  }
};

TEST(FollowUpPushes, ALoneChangeGoesOutAtOnceABurstOnceMoreAtTheWindowsEnd) {
  WaiterAndKitchen apps;
  ManualTimers timers;
  // Longer than any pause a loaded machine puts between two lines of the
  // test: the test runs the window's end by hand, never by the clock.
  constexpr std::chrono::milliseconds kWindow = 1h;
  FollowUpPushes pushes(apps.registry, timers.Fn(), kWindow);

  const auto first = Clock::now();
  pushes.TablesChanged();
  EXPECT_EQ(Pas(*apps.waiter), std::vector<std::string>{"100"});
  EXPECT_TRUE(timers.due.empty());

  // Within the window: held back, one push for all of them.
  for (int i = 0; i < 5; ++i) pushes.TablesChanged();
  EXPECT_EQ(Pas(*apps.waiter).size(), 1u);
  ASSERT_EQ(timers.due.size(), 1u);
  EXPECT_GE(timers.due[0].first, first + kWindow);
  EXPECT_LE(timers.due[0].first, Clock::now() + kWindow);

  // The kinds are apart: the kitchen's first goes out at once.
  pushes.KitchenChanged();
  EXPECT_EQ(Pas(*apps.kitchen), std::vector<std::string>{"57"});
  EXPECT_EQ(timers.due.size(), 1u);

  timers.RunAll();
  EXPECT_EQ(Pas(*apps.waiter), (std::vector<std::string>{"100", "100"}));

  // The push at the window's end starts a window of its own.
  pushes.TablesChanged();
  EXPECT_EQ(Pas(*apps.waiter).size(), 2u);
  EXPECT_EQ(timers.due.size(), 1u);
  timers.RunAll();
  EXPECT_EQ(Pas(*apps.waiter).size(), 3u);
  EXPECT_EQ(Pas(*apps.kitchen).size(), 1u);
}

TEST(FollowUpPushes, WithoutTimersOrWindowEveryPushGoesOutAtOnce) {
  ManualTimers timers;
  struct Case {
    const char* name;
    bool withTimers;
    std::chrono::milliseconds window;
  };
  for (const Case& c : {Case{"no timers", false, 100ms}, Case{"no window", true, 0ms}}) {
    WaiterAndKitchen apps;
    FollowUpPushes pushes(apps.registry, c.withTimers ? timers.Fn() : LaterFn{}, c.window);
    for (int i = 0; i < 3; ++i) pushes.TablesChanged();
    EXPECT_EQ(Pas(*apps.waiter).size(), 3u) << c.name;
    EXPECT_TRUE(timers.due.empty()) << c.name;
  }
}

}  // namespace
}  // namespace qd::server::test
