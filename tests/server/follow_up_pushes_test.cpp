// The reload pushes after the apps' writes: a lone one at once, a burst once
// more at the window's end.
#include "backend/server/follow_up_pushes.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/server/protocol.h"

namespace qd::server::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An app that keeps the "pa" of what is queued for it.
class App final : public Client {
 public:
  App(int64_t session, int64_t product) {
    SessionID = session;
    UserID = session;
    ProductID = product;
  }
  const std::string& RemoteAddress() const override { return address_; }
  bool Queue(std::shared_ptr<const std::string> message) override {
    std::lock_guard lock(mu_);
    pas_.push_back(json::Json::parse(*message)["pa"].get<std::string>());
    return true;
  }
  void CloseQueue() override {}
  std::shared_future<Status> StartServerClose(std::string) override {
    std::promise<Status> p;
    p.set_value(Ok());
    return p.get_future().share();
  }
  void CloseNetwork() override {}
  std::vector<std::string> Pas() {
    std::lock_guard lock(mu_);
    return pas_;
  }

 private:
  std::string address_ = "127.0.0.1:40000";
  std::mutex mu_;
  std::vector<std::string> pas_;
};

// The server's timers as a list the test runs by hand.
struct Timers {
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

struct Apps {
  ConnectionManager registry;
  std::shared_ptr<App> waiter = std::make_shared<App>(1, kProductCaptain);
  std::shared_ptr<App> kitchen = std::make_shared<App>(2, kProductKitchen);
  Apps() {
    registry.Add(waiter);
    registry.Add(kitchen);
  }
};

TEST(FollowUpPushes, ALoneChangeGoesOutAtOnceABurstOnceMoreAtTheWindowsEnd) {
  Apps apps;
  Timers timers;
  FollowUpPushes pushes(apps.registry, timers.Fn(), 100ms);

  const auto first = Clock::now();
  pushes.TablesChanged();
  EXPECT_EQ(apps.waiter->Pas(), std::vector<std::string>{"100"});
  EXPECT_TRUE(timers.due.empty());

  // Within the window: held back, one push for all of them.
  for (int i = 0; i < 5; ++i) pushes.TablesChanged();
  EXPECT_EQ(apps.waiter->Pas().size(), 1u);
  ASSERT_EQ(timers.due.size(), 1u);
  EXPECT_GE(timers.due[0].first, first + 100ms);
  EXPECT_LE(timers.due[0].first, Clock::now() + 100ms);

  // The kinds are apart: the kitchen's first goes out at once.
  pushes.KitchenChanged();
  EXPECT_EQ(apps.kitchen->Pas(), std::vector<std::string>{"57"});
  EXPECT_EQ(timers.due.size(), 1u);

  timers.RunAll();
  EXPECT_EQ(apps.waiter->Pas(), (std::vector<std::string>{"100", "100"}));

  // The push at the window's end starts a window of its own.
  pushes.TablesChanged();
  EXPECT_EQ(apps.waiter->Pas().size(), 2u);
  EXPECT_EQ(timers.due.size(), 1u);
  timers.RunAll();
  EXPECT_EQ(apps.waiter->Pas().size(), 3u);
  EXPECT_EQ(apps.kitchen->Pas().size(), 1u);
}

TEST(FollowUpPushes, WithoutTimersOrWindowEveryPushGoesOutAtOnce) {
  Timers timers;
  struct Case {
    const char* name;
    bool withTimers;
    std::chrono::milliseconds window;
  };
  for (const Case& c : {Case{"no timers", false, 100ms}, Case{"no window", true, 0ms}}) {
    Apps apps;
    FollowUpPushes pushes(apps.registry, c.withTimers ? timers.Fn() : LaterFn{}, c.window);
    for (int i = 0; i < 3; ++i) pushes.TablesChanged();
    EXPECT_EQ(apps.waiter->Pas().size(), 3u) << c.name;
    EXPECT_TRUE(timers.due.empty()) << c.name;
  }
}

}  // namespace
}  // namespace qd::server::test
