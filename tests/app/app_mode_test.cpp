// App mode methods and the network watcher, with the internet probes
// pointed at a stand-in on loopback.
#include <gtest/gtest.h>

#include "backend/app/app.h"
#include "backend/app/app_methods.h"
#include "backend/app/network_watcher.h"
#include "backend/services/connectivity.h"
#include "backend/services/http_request.h"
#include "tests/app/app_fixture.h"
#include "tests/support/backoffice/backoffice_standin.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace qd::app {
namespace {

// Internet() sets the answer under this path and Probing() builds the probe address from it, so
// both must use the same one.
constexpr const char* kProbe = "/generate_204";

class AppMode : public ::testing::Test {
 protected:
  // The HTTP client has to be ready before any probe is sent; each test then starts with the
  // internet up.
  void SetUp() override {
    ASSERT_TRUE(services::InitHTTPClient().ok());
    Internet(true);
  }
  void Internet(bool up) { office.Reply("HEAD", kProbe, up ? 204 : 503, ""); }

  // Probes at the stand-in, a route on loopback.
  services::ConnectivitySettings Probing() const {
    // Both the probe and the outbound address stay on loopback, so the results don't depend on the
    // machine's own network.
    services::ConnectivitySettings s;
    s.ProbeURLs = {office.URL(kProbe)};
    s.ProbeTimeout = std::chrono::milliseconds(1000);
    s.OutboundAddress = "127.0.0.1";
    return s;
  }
  AppContext Context() const {
    return TestContext(std::make_shared<database::StoreHandle>(), std::make_shared<services::Connectivity>(Probing()));
  }

  // googletest builds a new fixture for each test, so request counts start at 0, and the office
  // outlives the App made in the test's body.
  test::BackOfficeStandIn office;
};

TEST_F(AppMode, UpdateFollowsTheLastKnownInternetState) {
  App app(Context());
  // With internet, modes 0 and 1 are accepted; without it, only 2. A refused mode, -1 included,
  // leaves the mode at its earlier value.
  struct Case {
    bool has_net;
    int64_t from, mode;
    std::string answer;
    int64_t after;
  } cases[] = {
      {false, 0, 2, R"({"success":true,"data":{"app_mode":2,"has_net":false,"show_internet_gone_alert":false,"show_internet_on_alert":false},"message":"App mode Updated successfully"})", 2},
      {false, 1, 0, R"({"success":false,"message":"Invalid mode status. Internet is Not Available","error":{}})", 1},
      {false, 0, 1, R"({"success":false,"message":"Invalid mode status. Internet is Not Available","error":{}})", 0},
      {true, 2, 0, R"({"success":true,"data":{"app_mode":0,"has_net":true,"show_internet_gone_alert":false,"show_internet_on_alert":false},"message":"App mode Updated successfully"})", 0},
      {true, 2, 1, R"({"success":true,"data":{"app_mode":1,"has_net":true,"show_internet_gone_alert":false,"show_internet_on_alert":false},"message":"App mode Updated successfully"})", 1},
      {true, 0, 2, R"({"success":false,"message":"Invalid mode status. Internet is Available","error":{}})", 0},
      {true, 1, -1, R"({"success":false,"message":"Invalid mode status. Internet is Available","error":{}})", 1},
  };
  for (const auto& c : cases) {
    app.context().net->Hasnet.store(c.has_net);
    app.context().net->ModeStatus.store(c.from);
    config::SendResponse r = UpdateAppMode(app.context(), c.mode);
    EXPECT_EQ(r.ToJsonText(), c.answer) << c.has_net << " " << c.mode;
    EXPECT_EQ(app.context().net->ModeStatus.load(), c.after) << c.has_net << " " << c.mode;
    if (!r.Success) {
      // The detail with the requested mode, such as "invalid mode status. Internet is Not
      // Available: 0", is read through GetError(); the JSON text shows only an empty error object.
      EXPECT_EQ(r.GetError(), std::string("invalid mode status. Internet is ") + (c.has_net ? "" : "Not ") +
                                  "Available: " + std::to_string(c.mode));
    }
  }
  EXPECT_EQ(office.RequestCount(), 0u);  // no new probe
}

TEST_F(AppMode, GetProbesFirst) {
  App app(Context());
  // Starts as if the internet had been lost. The probe finds it up, and the mode goes from 2 to 1,
  // not back to 0.
  app.context().net->ModeStatus.store(2);
  app.context().net->netLostAlerted.store(true);
  EXPECT_EQ(GetAppMode(app.context()).ToJsonText(),
            R"({"success":true,"data":{"app_mode":1,"has_net":true,"show_internet_gone_alert":false,"show_internet_on_alert":false},"message":"Get App mode successfully"})");
  Internet(false);
  EXPECT_EQ(GetAppMode(app.context()).ToJsonText(),
            R"({"success":true,"data":{"app_mode":2,"has_net":false,"show_internet_gone_alert":false,"show_internet_on_alert":false},"message":"Get App mode successfully"})");
}

TEST_F(AppMode, WatcherCycles) {
  // Only a drop from mode 0 raises netLost; a drop from mode 1, and each further cycle spent
  // offline, raises netStatus. A return leads to mode 1 and raises netRestored once, so the next
  // drop is again a netStatus.
  struct Step {
    bool up;
    int64_t mode;        // afterwards
    std::string events;  // raised in this cycle
  };
  struct Case {
    std::string name;
    int64_t start;
    std::vector<Step> steps;
  } cases[] = {
      {"online, the internet drops and returns",
       0,
       {{false, 2, "netLost null;"},
        {false, 2, R"(netStatus {"app_mode":2};)"},
        {true, 1, "netRestored null;"},
        {true, 1, ""},
        {false, 2, R"(netStatus {"app_mode":2};)"},
        {true, 1, "netRestored null;"}}},
      {"offline by choice, the internet drops", 1, {{false, 2, R"(netStatus {"app_mode":2};)"}}},
      {"online and up stays online", 0, {{true, 0, ""}, {true, 0, ""}}},
  };
  for (const auto& c : cases) {
    App app(Context());
    auto ctx = std::make_shared<RecordingContext>();
    // Attaches the recording window before the first cycle, so that the raised events have
    // somewhere to go.
    app.Startup(ctx);
    NetworkWatcher watcher(app.context());
    app.context().session->loggedIn.store(true);
    app.context().net->ModeStatus.store(c.start);
    app.context().net->netLostAlerted.store(false);
    // Kept across the steps: each cycle is compared only with the events added since the one
    // before.
    size_t seen = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      Internet(c.steps[i].up);
      testing::internal::CaptureStdout();
      watcher.RunCycle();
      std::string out = testing::internal::GetCapturedStdout();
      auto events = ctx->Events();
      std::string raised;
      for (; seen < events.size(); ++seen) raised += events[seen] + ";";
      EXPECT_EQ(raised, c.steps[i].events) << c.name << " cycle " << i;
      EXPECT_EQ(app.context().net->ModeStatus.load(), c.steps[i].mode) << c.name << " cycle " << i;
      EXPECT_EQ(app.context().net->Hasnet.load(), c.steps[i].up) << c.name << " cycle " << i;
      // The console line belongs to netLost alone; a netStatus cycle prints nothing.
      EXPECT_EQ(out, c.steps[i].events == "netLost null;" ? "Network: Internet connection lost\n" : "") << c.name;
    }
  }
}

TEST_F(AppMode, WatcherIdleBeforeLoginAndDropsWithoutWindow) {
  App app(Context());
  NetworkWatcher watcher(app.context());
  // Without a login the cycle ends before it probes, which the request count of 0 confirms.
  watcher.RunCycle();
  EXPECT_EQ(office.RequestCount(), 0u);

  app.context().session->loggedIn.store(true);
  Internet(false);
  test::LogCapture log;
  testing::internal::CaptureStdout();
  watcher.RunCycle();  // no window is attached: the netLost is lost
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Desk context not initialized"}));
  // The mode changes even though the event could not be delivered.
  EXPECT_EQ(app.context().net->ModeStatus.load(), 2);
}

TEST_F(AppMode, WatcherTaskRaisesOnItsOwn) {
  App app(Context());
  auto ctx = std::make_shared<RecordingContext>();
  app.Startup(ctx);
  app.context().session->loggedIn.store(true);
  // Set before the watcher starts, so its first cycle already finds the internet gone.
  Internet(false);
  testing::internal::CaptureStdout();
  {
    // The short interval keeps the wait brief, and the block destroys the watcher before the
    // captured output is taken.
    NetworkWatcher watcher(app.context(), std::chrono::milliseconds(20));
    watcher.Start();
    EXPECT_TRUE(test::WaitUntil("an event", [&] { return !ctx->Events().empty(); }));
  }
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(ctx->Events().empty());
  // Only the first event is certain; later cycles may have added netStatus events by now.
  EXPECT_EQ(ctx->Events().front(), "netLost null");
}

TEST_F(AppMode, RouteTestNeedsOnlyARoute) {
  EXPECT_TRUE(services::SystemEnv(Probing()).HasNetworkRoute());  // loopback: a route, no internet behind it
  services::ConnectivitySettings s = Probing();
  // An address that can't be parsed counts as no route.
  s.OutboundAddress = "not-an-address";
  EXPECT_FALSE(services::SystemEnv(s).HasNetworkRoute());
  // Asking for a route sends no HTTP probe.
  EXPECT_EQ(office.RequestCount(), 0u);
}

}  // namespace
}  // namespace qd::app
