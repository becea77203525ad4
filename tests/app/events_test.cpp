// Events, the start and shutdown hooks, and the second-launch handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "backend/app/app.h"
#include "backend/core/log.h"
#include "backend/database/db.h"
#include "tests/app/app_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/store.h"
#include "tests/support/wait.h"

namespace qd::app {
namespace {

// A LAN server that only writes what it is asked into the log, so the order
// of the shutdown steps can be read in one place.
class LoggingLanServer final : public Companions {
 public:
  // These lines land in the same log as the App's own, so a single comparison shows how the two
  // interleave. The deadline passed to the stop is ignored.
  void NotifyCaptainsOfLogoutUpdate() override { log::Write("LAN: captains told of the logout"); }
  void NotifyCaptainsOfTableUpdate() override { log::Write("LAN: captains told of the tables"); }
  void StopWebSocketServer(std::chrono::steady_clock::time_point) override { log::Write("LAN: stopped"); }
};

TEST(Events, DroppedBeforeStartupAndAfterShutdown) {
  App app(TestContext());
  auto ctx = std::make_shared<RecordingContext>();
  test::LogCapture log;
  // No context is attached yet, so the event is logged and dropped, not queued: it is missing from
  // the events compared below.
  app.SendToFrontend(kEventNetLost, nullptr);
  EXPECT_EQ(app.ctx(), nullptr);
  app.Startup(ctx);
  EXPECT_EQ(app.ctx(), ctx);
  app.SendToFrontend(kEventServerUpdate, ValueMap{{"action", "1"}, {"user_id", "12"}});
  app.SendToFrontend(kEventNetStatus, ValueMap{{"app_mode", 2}});
  app.SendToFrontend(kEventNetRestored, nullptr);
  // Shutdown sends appShutdown itself while the context is still attached, and releases the
  // context afterwards.
  app.Shutdown(ctx);
  app.SendToFrontend(kEventNetLost, nullptr);

  EXPECT_EQ(ctx->Events(), (std::vector<std::string>{
                               R"(serverUpdate {"action":"1","user_id":"12"})",
                               R"(netStatus {"app_mode":2})",
                               "netRestored null",
                               R"(appShutdown "Application is shutting down")",
                           }));
  auto lines = log.Lines();
  // One line for the event before Startup and one for the event after Shutdown. They are counted
  // because the log holds other lines as well.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Desk context not initialized"), 2);
  EXPECT_EQ(app.ctx(), nullptr);
}

TEST(Shutdown, StepsInOrderAndTheStoreClosedLast) {
  test::TestStore store;
  AppContext options = TestContext(store.handle());
  options.companions = std::make_shared<LoggingLanServer>();
  App app(options);
  auto ctx = std::make_shared<RecordingContext>();
  app.Startup(ctx);

  // A page call still running when the window closes finishes before the
  // store does, and finds the store open.
  std::atomic<bool> store_open_at_end{false};
  // Puts a slow handler under the name GetTables, so the test decides how long the page call lasts
  // and what it looks at before it ends.
  ASSERT_TRUE(app.registry()
                  .Bind("GetTables",
                        [&](const Args&) -> Result<json::OrderedJson> {
                          // Keeps the call busy while Shutdown goes through its first steps; that
                          // is why "call finished" is expected as the last line.
                          std::this_thread::sleep_for(std::chrono::milliseconds(300));
                          store_open_at_end.store(store.handle()->Current() != nullptr);
                          log::Write("call finished");
                          return json::OrderedJson(nullptr);
                        })
                  .ok());
  // The reply arrives through a callback, so a promise carries it back to the test.
  std::promise<std::string> running;
  app.Dispatch(R"({"id":1,"method":"GetTables","args":[]})", [&](std::string r) { running.set_value(r); });

  // Capturing starts only here, which keeps lines written during Startup out of the exact
  // comparison below.
  test::LogCapture log;
  app.Shutdown(ctx);
  // The captains are told before their server stops, since a stopped server could not pass the
  // news on. The first line is written while the store is still open: the call that finishes after
  // it still finds the store there.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "Application is shutting down, database connection closed.",
                             "LAN: captains told of the logout",
                             "LAN: stopped",
                             "Event 'appShutdown' emitted with message: Application is shutting down",
                             "call finished",
                         }));
  EXPECT_TRUE(store_open_at_end.load());
  EXPECT_EQ(store.handle()->Current(), nullptr);
  // The call in flight still gets its normal reply; a call made after the shutdown is turned away
  // with an error at the bridge level, ok being false.
  EXPECT_EQ(running.get_future().get(), R"({"id":1,"ok":true,"result":null})");
  EXPECT_EQ(Call(app, R"({"id":2,"method":"GetAppVersionInfo","args":[]})"),
            R"({"id":2,"ok":false,"error":"the program is shutting down"})");
}

// A LAN server that logs its starts and stops and says whether it runs.
class StartStopLan final : public Companions {
 public:
  // Shares the App's store handle, so that a stop can record whether the store was still open at
  // that moment.
  explicit StartStopLan(std::shared_ptr<database::StoreHandle> store) : store_(std::move(store)) {}
  bool Running() override { return running.load(); }
  void StartWebSocketServer(SendEventFn) override {
    running = true;
    log::Write("LAN: started");
  }
  void StopWebSocketServer(std::chrono::steady_clock::time_point) override {
    running = false;
    // Overwritten by each stop, so after the shutdown it holds what the last stop saw.
    storeOpenAtStop = store_->Current() != nullptr;
    ++stops;
    log::Write("LAN: stopped");
  }
  // Atomic because the page call and the shutdown reach this object from different threads.
  std::atomic<bool> running{false};
  std::atomic<bool> storeOpenAtStop{false};
  std::atomic<int> stops{0};

 private:
  std::shared_ptr<database::StoreHandle> store_;
};

// A page call in flight may start the server after the shutdown stopped it
// (the captain details start it): it does not outlive the store.
TEST(Shutdown, AServerACallStartsMeanwhileIsStoppedBeforeTheStoreCloses) {
  test::TestStore store;
  AppContext options = TestContext(store.handle());
  auto lan = std::make_shared<StartStopLan>(store.handle());
  options.companions = lan;
  App app(options);
  auto ctx = std::make_shared<RecordingContext>();
  app.Startup(ctx);
  test::LogCapture log;
  const std::string emitted = "Event 'appShutdown' emitted with message: Application is shutting down";
  // The call starts the server once the shutdown has stopped it and told the
  // page, so that the log's order is the shutdown's, not the threads'.
  ASSERT_TRUE(app.registry()
                  .Bind("GetTables",
                        [&](const Args&) -> Result<json::OrderedJson> {
                          // Waiting for the stop alone would not do: the event is logged after it,
                          // and a server started between the two would change the order of the
                          // lines.
                          EXPECT_TRUE(test::WaitUntil("the shutdown's stop and event", [&] {
                            const std::vector<std::string> lines = log.Lines();
                            return lan->stops.load() > 0 &&
                                   std::find(lines.begin(), lines.end(), emitted) != lines.end();
                          }));
                          app.context().companions->StartWebSocketServer(nullptr);
                          log::Write("call finished");
                          return json::OrderedJson(nullptr);
                        })
                  .ok());
  std::promise<std::string> running;
  app.Dispatch(R"({"id":1,"method":"GetTables","args":[]})", [&](std::string r) { running.set_value(r); });

  app.Shutdown(ctx);
  // "LAN: stopped" must appear twice: the first stop belongs to the normal sequence, the second
  // follows the finished call and catches the server that call started. No logout line appears
  // because this class does not log that push.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "Application is shutting down, database connection closed.",
                             "LAN: stopped",
                             "Event 'appShutdown' emitted with message: Application is shutting down",
                             "LAN: started",
                             "call finished",
                             "LAN: stopped",
                         }));
  EXPECT_FALSE(lan->running.load());
  // Read from the second stop, which therefore came before the store was closed.
  EXPECT_TRUE(lan->storeOpenAtStop.load());
  EXPECT_EQ(store.handle()->Current(), nullptr);
  // The callback uses the promise on this stack frame, so the test must not return before it has
  // run.
  running.get_future().wait();
}

TEST(Shutdown, WaitsNoLongerThanItsLimit) {
  AppContext options = TestContext();
  // Far shorter than the call, which ends only when finish is set, so Shutdown has to give up
  // waiting.
  options.ShutdownWait = std::chrono::milliseconds(200);
  App app(options);
  std::atomic<bool> finish{false};
  ASSERT_TRUE(app.registry()
                  .Bind("GetTables",
                        [&](const Args&) -> Result<json::OrderedJson> {
                          while (!finish.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                          return json::OrderedJson(nullptr);
                        })
                  .ok());
  std::promise<std::string> running;
  app.Dispatch(R"({"id":1,"method":"GetTables","args":[]})", [&](std::string r) { running.set_value(r); });
  test::LogCapture log;
  // The shutdown ends while the call still runs (it ends only once told to).
  auto shutdown = std::async(std::launch::async, [&] { app.Shutdown(nullptr); });
  // Polls with a zero timeout while the shutdown runs on its own thread. Were Shutdown to wait for
  // the call without a limit, this check would fail and the test could still release the call
  // below.
  EXPECT_TRUE(test::WaitUntil("the shutdown's end", [&] {
    return shutdown.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  EXPECT_EQ(log.Lines().back(), "WARN: 1 page call(s) still running at shutdown; closing the store anyway");
  // Has to come before the waits below: the handler loops until this is set, and running gets no
  // value before the handler returns.
  finish.store(true);
  shutdown.get();
  running.get_future().wait();
}

TEST(SecondLaunch, RaisesTheWindow) {
  App app(TestContext());
  auto ctx = std::make_shared<RecordingContext>();
  app.Startup(ctx);
  test::LogCapture log;
  app.OnSecondInstance();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "User tried to open a second instance. Bringing existing window to front."}));
  // Order matters: the window is shown and restored before it is raised. The on-top state is
  // dropped again at once, so the window comes to the front without staying above all others.
  EXPECT_EQ(ctx->Seen(), (std::vector<std::string>{"show", "unminimise", "on-top", "not-on-top"}));
}

}  // namespace
}  // namespace qd::app
