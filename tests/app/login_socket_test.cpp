// The login and version methods, and the LAN server start.
#include <gtest/gtest.h>

#include "backend/api/app_version.h"
#include "backend/app/app.h"
#include "backend/app/app_methods.h"
#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/services/connectivity.h"
#include "backend/services/http_request.h"
#include "tests/app/app_fixture.h"
#include "tests/support/backoffice/backoffice_standin.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_net.h"
#include "tests/support/store.h"

namespace qd::app {
namespace {

// A login that does no checking: it hands back the outcome it was built with and remembers its
// arguments, so a test can look at what QorvelLogin passes in and what it makes of the result.
class ScriptedLogin final : public LoginWorkflow {
 public:
  explicit ScriptedLogin(LoginOutcome out) : out_(std::move(out)) {}
  LoginOutcome LoginProcess(database::StoreHandle& store, services::Connectivity& net, const std::string& user,
                            const std::string& password) override {
    // Both credentials are kept as one text, such as anita/wrong, so a single comparison covers
    // their values and their order.
    seen = user + "/" + password;
    store_seen = &store;
    net_seen = &net;
    return out_;
  }
  std::string seen;
  // What the login was given to open the store into and to read.
  const database::StoreHandle* store_seen = nullptr;
  // Only the addresses are kept, without ownership. They serve to check that the very same objects
  // were passed, not equal ones.
  const services::Connectivity* net_seen = nullptr;

 private:
  LoginOutcome out_;
};

class Login : public ::testing::Test {
 protected:
  // The session values are shared by the whole process. Resetting them in the destructor also
  // covers a test that stopped at a fatal assertion.
  ~Login() override { config::ResetSessionForTest(); }

  // The login has to be in the context before the App is built from it. The App is constructed
  // directly in the caller's variable, so it is neither copied nor moved.
  static App WithLogin(std::shared_ptr<ScriptedLogin> login, std::shared_ptr<database::StoreHandle> store) {
    AppContext o = TestContext(std::move(store));
    o.login = std::move(login);
    return App(o);
  }
};

TEST_F(Login, RefusedLoginClearsLoggedIn) {
  LoginOutcome refused;
  refused.message = "Invalid Username or Password";
  refused.err = Error("login failed: status 0");
  auto login = std::make_shared<ScriptedLogin>(refused);
  // The context stays in a local so that its store and connectivity pointers can be compared with
  // those the login received.
  AppContext o = TestContext();
  o.login = login;
  App app(o);
  // Starting from true gives the later check its meaning: the flag is false only if the refused
  // login cleared it.
  app.context().session->loggedIn.store(true);  // an earlier login of this run
  test::LogCapture log;
  EXPECT_EQ(QorvelLogin(app.context(), "anita", "wrong").ToJsonText(),
            R"({"success":false,"message":"Invalid Username or Password","error":{}})");
  EXPECT_EQ(login->seen, "anita/wrong");
  // The login opens the store into the context's handle and reads its
  // connectivity state: the ones the LAN server shares.
  EXPECT_EQ(login->store_seen, o.store.get());
  EXPECT_EQ(login->net_seen, o.net.get());
  EXPECT_FALSE(app.context().session->loggedIn.load());
  // The log line joins the error's text and the message meant for the page, while the reply
  // carries only the message and an empty error object.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"LOGIN TIME ERROR: login failed: status 0 Invalid Username or Password"}));
}

TEST_F(Login, UnbuiltWorkflowAnswersAClearFailure) {
  // No scripted login is put into the context here, and the call still has to come back as an
  // ordinary failure reply.
  App app(TestContext());
  EXPECT_EQ(QorvelLogin(app.context(), "a", "b").ToJsonText(),
            R"({"success":false,"message":"Login is not available in this build","error":{}})");
}

TEST_F(Login, SuccessCompletesTheSessionMap) {
  // The outcome below brings only a user name and restaurant type. The profile row supplies the
  // restaurant name, the user row the session values, and the configuration the API path.
  test::TestStore store;
  store.Exec(
      "INSERT INTO resto_profile (id, resto_type, resto_name, resto_cp_mobile, resto_add, resto_cp, resto_pin, "
      "resto_city) VALUES (50, 1, 'Spice Route', '9876543210', 'MG Road', 'Ravi', '560001', 'Bengaluru')");
  store.Exec(
      "INSERT INTO user_info (session_id, can_day_end, resto_type, is_day_close, oms_date, oms_date_id, lisn, "
      "pos_id, resto_id, short_name, user_id, user_name, user_role_id, tat, upi_qrc) "
      "VALUES (1, 1, 1, 0, '2025-03-07', 77, 0, 3, 50, 'CSH', 9, 'cashier', 2, 0, 'files/qr.png')");
  // This id selects the profile row with id 50. The name set next differs from the stored one, so
  // the reply shows that the stored name wins.
  config::RestoID.store(50);
  config::RestoName.store("from the login");
  config::AppConfig cfg = config::AppConfigInstance.Get();
  // The copy is taken before the URL is changed, because the configuration is shared by the
  // process and is put back at the end of the test.
  const config::AppConfig saved = cfg;
  cfg.APIBaseURL = "https://api.example.test/api/v2/";
  config::AppConfigInstance.Set(cfg);

  LoginOutcome ok;
  ok.status = 1;
  ok.message = "Login Successfully";
  ok.session = ValueMap{{"user_name", "cashier"}, {"resto_type", 1}};
  App app = WithLogin(std::make_shared<ScriptedLogin>(ok), store.handle());
  EXPECT_EQ(QorvelLogin(app.context(), "cashier", "pw").ToJsonText(),
            R"({"success":true,"data":{"api_base_path":"https://api.example.test/api/v2/","resto_name":"Spice Route","resto_type":1,"user_name":"cashier"},"message":"Login Successfully"})");
  EXPECT_TRUE(app.context().session->loggedIn.load());
  EXPECT_EQ(config::UserID.load(), 9);
  EXPECT_EQ(config::ShortName.load(), "CSH");
  EXPECT_EQ(config::UPIQRCIMGPath.load(), "files/qr.png");
  config::AppConfigInstance.Set(saved);
}

TEST_F(Login, ProfileAndSessionRowFailuresKeepTheSuccess) {
  // Neither a profile nor a user row is stored, so both reads that follow the login fail.
  test::TestStore store;
  config::RestoID.store(7);
  config::RestoName.store("from the login");
  // A value other than 0 is set first, so that the 0 expected below can only come from an
  // overwrite.
  config::UserID.store(99);
  LoginOutcome ok;
  ok.status = 1;
  ok.message = "Login Successfully";
  App app = WithLogin(std::make_shared<ScriptedLogin>(ok), store.handle());
  test::LogCapture log;
  config::SendResponse r = QorvelLogin(app.context(), "cashier", "pw");
  EXPECT_TRUE(r.Success);
  // The profile failure replaces the login's own message although Success stays true. The missing
  // user row shows up only in the log.
  EXPECT_EQ(r.Message, "Error fetching resto profile: restaurant with ID 7 not found");
  EXPECT_EQ(json::Dump(r.Data["resto_name"]), R"("from the login")");
  EXPECT_TRUE(app.context().session->loggedIn.load());
  EXPECT_EQ(config::UserID.load(), 0);  // set from an empty record
  // The order of the lines shows that the profile is read before the user row.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "Error fetching resto profile: restaurant with ID 7 not found",
                             "ERROR: GetUserInfos in QorvelLogin time : no user information found in the database",
                         }));
}

class Version : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(services::InitHTTPClient().ok());
    saved_ = config::AppConfigInstance.Get();
    config::AppConfig cfg = saved_;
    cfg.APIBaseURL = office.URL("/api/v2/");
    config::AppConfigInstance.Set(cfg);
    // Begins with no kept answer, so what a test reads back comes from its own checks.
    api::appVersionResponse.Set(nullptr);
  }
  void TearDown() override {
    config::AppConfigInstance.Set(saved_);
    api::appVersionResponse.Set(nullptr);
  }
  test::BackOfficeStandIn office;
  config::AppConfig saved_;
};

TEST_F(Version, CheckAnswersTheKeptVersionAnswer) {
  // This reply has neither a force value nor a message, and the method then reports that it has no
  // version answer.
  office.Reply("POST", "/api/v2/chk_app_version_neo", 200, R"({"status":1,"new_ver":0})");
  EXPECT_EQ(CheckUpdateVersion().ToJsonText(), R"({"success":false,"message":"No valid app version response found"})");

  // Now both are present: force is passed on unchanged and message comes back as version_msg.
  office.Reply("POST", "/api/v2/chk_app_version_neo", 200, R"({"status":1,"force":9,"message":"This build is not registered"})");
  EXPECT_EQ(CheckUpdateVersion().ToJsonText(),
            R"({"success":true,"data":{"force":9,"version_msg":"This build is not registered"},"message":"App version response"})");

  // A failing check still answers the last kept answer.
  office.Reply("POST", "/api/v2/chk_app_version_neo", 500, "down");
  test::LogCapture log;
  EXPECT_EQ(CheckUpdateVersion().ToJsonText(),
            R"({"success":true,"data":{"force":9,"version_msg":"This build is not registered"},"message":"App version response"})");
  auto lines = log.Lines();
  // Only the start of the line is compared, as the rest carries the text of the failure.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("ERROR: CheckAppVersion failed: ", 0) == 0; }));
}

TEST_F(Version, InfoHasNoEnvelope) {
  App app(TestContext());
  // The version and build time sit directly in the result, with no success or message around them.
  // The build time is read from the configuration because it is not a fixed text.
  EXPECT_EQ(Call(app, R"({"id":1,"method":"GetAppVersionInfo","args":[]})"),
            R"({"id":1,"ok":true,"result":{"version":"2.0.0.0","build_time":")" + qd::config::AppConfigInstance.Get().APP_BUILDTIME + R"("}})");
}

// A LAN server that records what the start asks of it.
class RecordingLan final : public Companions {
 public:
  // The initial state lets a test begin with a server that is already up.
  explicit RecordingLan(bool running) : running_(running) {}
  bool Running() override { return running_.load(); }
  void StartWebSocketServer(SendEventFn send) override {
    // The event is sent inside the call itself, on the caller's thread, so it is recorded before
    // the start returns.
    send("serverUpdate", ValueMap{{"action", "SKT200"}, {"status", "1"}});
    running_.store(true);
  }
  void StopWebSocketServer(std::chrono::steady_clock::time_point) override { running_.store(false); }

 private:
  std::atomic<bool> running_;
};

class Socket : public ::testing::Test {
 protected:
  // An App with a recording LAN server, started, with the route test
  // pointed at `outbound` ("not-an-address" has no route).
  struct Started {
    // The test and the App share this one server object, so the test can read its state after a
    // call.
    std::shared_ptr<RecordingLan> lan;
    std::unique_ptr<App> app;
    std::shared_ptr<RecordingContext> ctx = std::make_shared<RecordingContext>();
  };
  // The order matters: the recording server goes into the context before the App is built, and
  // Startup hands over the window context before a test triggers events.
  static Started Start(bool running, const std::string& outbound) {
    services::ConnectivitySettings settings;
    settings.OutboundAddress = outbound;
    Started s;
    s.lan = std::make_shared<RecordingLan>(running);
    AppContext o = TestContext(std::make_shared<database::StoreHandle>(),
                               std::make_shared<services::Connectivity>(settings));
    o.companions = s.lan;
    s.app = std::make_unique<App>(o);
    s.app->Startup(s.ctx);
    return s;
  }
  // The page gets this same answer whether the server was running, had no route or was started, so
  // the tests tell the cases apart by log lines, events and the running state.
  static constexpr const char* kRetried = R"({"success":true,"message":"Retry Connect Socket."})";
};

TEST_F(Socket, AlreadyRunningOnlyLogs) {
  // The route is good here, so the lack of events comes from the running server and not from a
  // failed route test.
  Started s = Start(true, "127.0.0.1");
  test::LogCapture log;
  EXPECT_EQ(RetrySocket(s.app->context()).ToJsonText(), kRetried);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Socket Server Already Started..."}));
  EXPECT_TRUE(s.ctx->Events().empty());
}

TEST_F(Socket, NoRouteTellsThePage) {
  Started s = Start(false, "not-an-address");
  test::LogCapture log;
  EXPECT_EQ(RetrySocket(s.app->context()).ToJsonText(), kRetried);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Error #041 starting WebSocket server: No Wifi Connected."}));
  EXPECT_EQ(s.ctx->Events(), (std::vector<std::string>{R"(serverUpdate {"action":"E041"})"}));
  // The route test comes before the start: without a route the server is never asked, and the page
  // receives E041 instead of SKT200.
  EXPECT_FALSE(s.lan->Running());
}

TEST_F(Socket, StartsTheServerBeforeTheCallAnswers) {
  Started s = Start(false, "127.0.0.1");
  EXPECT_EQ(RetrySocket(s.app->context()).ToJsonText(), kRetried);
  // Nothing waits between the call and this check, so it holds only when the start is finished
  // within RetrySocket.
  EXPECT_TRUE(s.lan->Running());
  EXPECT_EQ(s.ctx->Events(), (std::vector<std::string>{R"(serverUpdate {"action":"SKT200","status":"1"})"}));
}

TEST_F(Socket, UnbuiltServerReportsItsStartFailure) {
  // The loopback route gets past the route test, so the failure comes from the server start. No
  // recording server is supplied.
  App app(TestContext(std::make_shared<database::StoreHandle>(),
                      std::make_shared<services::Connectivity>(test::LoopbackRoute())));
  auto ctx = std::make_shared<RecordingContext>();
  app.Startup(ctx);
  StartLanServer(app.context());
  // The action is E041 as for a missing route, but here it comes with an error text and status 0.
  EXPECT_EQ(ctx->Events(), (std::vector<std::string>{
                               R"(serverUpdate {"action":"E041","error":"the LAN server is not available in this build","status":"0"})"}));
}

}  // namespace
}  // namespace qd::app
