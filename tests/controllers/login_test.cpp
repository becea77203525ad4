/*
 * Exercises the login against a scripted back office and checks what it returns and what it leaves
 * behind: session values, the saved files, the store rows and the log. A test usually shapes the
 * pos_login answer or a fault on it, calls Login(), then reads the LoginOutcome and the shared
 * state. Offline answers rest on an earlier successful online login, so tests that expect one call
 * LogInOnline first or complete an online Login(). Configuration, network mode, time limits and
 * scripted faults carry over from one login to the next inside a test, which is why the loops
 * reset what they depend on before each case.
 */
#include "backend/controllers/login.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "backend/core/strings.h"
#include "backend/database/models/master_data.h"
#include "backend/helpers/saved_login.h"
#include "backend/utils/conversions.h"
#include "backend/utils/device_id.h"
#include "tests/controllers/session_fixture.h"
#include "tests/support/file_access.h"
#include "tests/support/log_capture.h"

namespace qd::controllers {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOfflineMessage = "Local credentials valid and login data loaded.";
// Expected for HTTP 200 replies that cannot be used as a login answer, whether the body is
// unreadable, is not JSON, or has members of the wrong type. A readable refusal carries the back
// office's own message instead.
constexpr const char* kNotALoginAnswer = "the back office answered something that is not a login answer";
constexpr const char* kOfflineAfterNoAnswer =
    "The back office did not answer in time: logged in offline with this counter's saved login.";

class LoginTest : public SessionWorkflowTest {};

// ---- the branch matrix ---------------------------------------------------------

struct BranchCase {
  const char* name;
  // Runs after the loop has put back the default online setup and just before the login, so a row
  // states only how it departs from a working back office.
  std::function<void(LoginTest&)> arrange;
  // Used twice: it is loaded into net.Hasnet before the login and expected there unchanged
  // afterwards. It can be false while the back office is reachable, as in the row where the probe
  // finds the internet.
  bool hasnet;
  // Also decides whether the outcome must carry data: 1 requires it, any other value requires its
  // absence.
  int64_t status;
  const char* message;
  const char* error;  // the error's text begins so; nullptr: no error
  // Looked at only when the outcome has data, so rows that end with status 0 leave it false
  // without claiming anything.
  bool offline;       // the answer is the offline login's
  // Counts requests that reached the fixture's back office on the login route. It is 0 when the
  // login stays offline, when the address points elsewhere and when no request could be built.
  size_t login_requests;
  const char* log_line;  // a line the log must hold; nullptr: none asked
};

// The rows draw one line. No answer in time, a broken or refused connection, an unbuildable
// request and the HTTP 401 and 500 replies all lead to the offline login and status 1. Once an
// HTTP 200 reply has begun, a refusal or a defect in it ends the login with status 0, even though
// saved credentials exist that would have let the user in.
TEST_F(LoginTest, EveryBranchOfTheLogin) {
  // A valid data object as JSON text, spliced into rows that spoil something else. In the "status
  // as text" row the data is good, so the quoted "1" has to be what gets the answer rejected.
  const std::string reply_data = LoginData(restaurant);
  auto reply = [](LoginTest& t, int status, std::string body) {
    t.office.Reply("POST", Path("pos_login"), status, std::move(body));
  };
  const BranchCase cases[] = {
      {"accepted", [](LoginTest&) {}, true, 1, "Login successful", nullptr, false, 1, nullptr},
      {"no internet: no request, the offline answer", [](LoginTest& t) { t.GoOffline(); }, false, 1, kOfflineMessage,
       nullptr, true, 0, "No Internet Connection after offline login start"},
      {"internet found by the probe", [](LoginTest&) {}, false, 1, "Login successful", nullptr, false, 1, nullptr},
      {"stalls past the time limit: the offline login, saying why",
       [](LoginTest& t) {
         // The limit is a tenth of the stall, 300 ms against 3000 ms, so the login must give up
         // before any answer is sent.
         t.login_timeout = 300ms;
         t.office.Stall("POST", Path("pos_login"), 3000ms);
       },
       true, 1, kOfflineAfterNoAnswer, nullptr, true, 1, "WARN: login api did not answer in time"},
      {"drops the connection", [](LoginTest& t) { t.office.Drop("POST", Path("pos_login")); }, true, 1, kOfflineMessage,
       nullptr, true, 1, "login api time error after call CheckLocalCredentials"},
      {"refuses connections",
       [](LoginTest&) {
         // A second back office is started just to obtain a real address, then stopped before the
         // login uses it. The connection is refused there, and the fixture's own office records no
         // request.
         test::BackOfficeStandIn gone;
         const std::string url = gone.URL("/api/v2/");
         gone.Stop();
         config::AppConfig app = config::AppConfigInstance.Get();
         app.APIBaseURL = url;
         config::AppConfigInstance.Set(app);
       },
       true, 1, kOfflineMessage, nullptr, true, 0, "login api time error after call CheckLocalCredentials"},
      {"request cannot be built",
       [](LoginTest&) {
         config::AppConfig app = config::AppConfigInstance.Get();
         // The bracket of the IPv6 host is not closed, so the address cannot be parsed and the
         // failure comes before anything is sent.
         app.APIBaseURL = "http://[::1/";
         config::AppConfigInstance.Set(app);
       },
       true, 1, kOfflineMessage, nullptr, true, 0, "login api NewRequest error after call CheckLocalCredentials"},
      {"HTTP 500", [&](LoginTest& t) { reply(t, 500, "boom"); }, true, 1, kOfflineMessage, nullptr, true, 1,
       "login api resposne status error after call CheckLocalCredentials"},
      {"HTTP 401: a warning naming it", [&](LoginTest& t) { reply(t, 401, R"({"status": 0, "message": "expired"})"); },
       true, 1, kOfflineMessage, nullptr, true, 1, "WARN: login api answered HTTP status 401"},
      {"refused by the back office",
       [&](LoginTest& t) { reply(t, 200, R"({"status": 0, "message": "Invalid credentials"})"); }, true, 0,
       "Invalid credentials", "login failed with status: 0, message: Invalid credentials", false, 1, nullptr},
      {"refused without a message: the page's credentials text",
       [&](LoginTest& t) { reply(t, 200, R"({"status": 0, "message": null})"); }, true, 0, "",
       "login failed with status: 0, message: <nil>", false, 1, nullptr},
      {"status as text",
       [&](LoginTest& t) { reply(t, 200, R"({"status": "1", "message": 5, "data": )" + reply_data + "}"); }, true, 0,
       kNotALoginAnswer, "login failed with status: 1, message: 5", false, 1, nullptr},
      {"no status", [&](LoginTest& t) { reply(t, 200, R"({"message": "Invalid credentials"})"); }, true, 0,
       kNotALoginAnswer, "login failed with status: <nil>, message: Invalid credentials", false, 1, nullptr},
      {"no data", [&](LoginTest& t) { reply(t, 200, R"({"status": 1, "message": "ok"})"); }, true, 0, kNotALoginAnswer,
       R"(invalid response format: {"message":"ok","status":1})", false, 1, nullptr},
      {"data is a list", [&](LoginTest& t) { reply(t, 200, R"({"status": 1, "data": [1]})"); }, true, 0,
       kNotALoginAnswer, "invalid response format: false", false, 1, nullptr},
      {"user_id as text",
       [&](LoginTest& t) {
         // The quoted "9" is the point of this row: a user_id given as text is not converted but
         // makes the whole answer unusable. Compare pos_id, which the login accepts as a numeric
         // text.
         reply(t, 200, R"({"status": 1, "data": {"oms_date": "2025-03-07", "user_id": "9", "user_name": "anil",
                          "resto_id": 12, "is_day_close": 1}})");
       },
       true, 0, kNotALoginAnswer, "invalid response format: false", false, 1, nullptr},
      {"body not JSON", [&](LoginTest& t) { reply(t, 200, R"({"status": 1, "data": {"oms_date": )"); }, true, 0,
       kNotALoginAnswer, "failed to unmarshal JSON response: ", false, 1, nullptr},
      {"an HTML page",
       [&](LoginTest& t) {
         t.office.Reply("POST", Path("pos_login"), 200, "<!DOCTYPE html><html><body>Gateway</body></html>",
                        "text/html");
       },
       true, 0, kNotALoginAnswer, "failed to unmarshal JSON response: ", false, 1, nullptr},
      {"longer than any answer may be",
       [&](LoginTest& t) {
         // 32 MiB read on a loaded machine under the sanitizers can take
         // longer than the 2 s of the other rows: the bound is what is judged.
         t.login_timeout = 30s;
         // 33u << 20 is 34,603,008 bytes of filler, 1 MiB more than the 32 MiB bound, so the body
         // exceeds it whatever the few bytes of JSON around the filler add. The JSON is well
         // formed, so the length alone causes the failure.
         reply(t, 200, R"({"status": 1, "message": ")" + std::string(33u << 20, 'x') + R"("})");
       },
       true, 0, kNotALoginAnswer, "failed to read response body: ", false, 1, nullptr},
      {"reset midway through the answer",
       [&](LoginTest& t) {
         // The reply is complete and valid before the cut is put on it. The expected error
         // therefore concerns reading the body, and the row shows that a connection lost at this
         // stage does not lead to the offline login, unlike one dropped before any answer.
         reply(t, 200, R"({"status": 1, "message": "ok", "data": )" + reply_data + "}");
         t.office.CutAfter("POST", Path("pos_login"), 20);
       },
       true, 0, kNotALoginAnswer, "failed to read response body: ", false, 1, nullptr},
      {"dripping past the time limit",
       [&](LoginTest& t) {
         // Here the limit expires while the body is still arriving. That counts as a failed read
         // with status 0, whereas the stalled row above, where nothing arrived, goes offline.
         t.login_timeout = 500ms;
         t.office.Drip("POST", Path("pos_login"), 20ms);
       },
       true, 0, kNotALoginAnswer, "failed to read response body: ", false, 1, nullptr},
  };

  LogInOnline(restaurant);  // what the offline answers fall back on
  for (const BranchCase& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(restaurant);
    // Clears the fault an earlier row put on the login route. Without it a stall, cut or drip
    // would carry over and decide the following rows too.
    office.Heal("POST", Path("pos_login"));
    GoOnline();
    login_timeout = 2s;
    // Two rows replace the base address, one with a stopped server and one with an unparsable
    // text, so it is set back for each row.
    config::AppConfig app = config::AppConfigInstance.Get();
    app.APIBaseURL = office.URL(kApi);
    config::AppConfigInstance.Set(app);
    // Set after GoOnline() so that the row's value is the one the login sees.
    net.Hasnet = c.hasnet;
    net.ModeStatus = services::kModeOnline;
    c.arrange(*this);
    // Comes after arrange and directly before the login, so the count checked below covers this
    // login alone and not the initial online one or the previous row.
    office.ClearRequests();
    test::LogCapture log;

    LoginOutcome out = Login();

    EXPECT_EQ(out.Status, c.status);
    EXPECT_EQ(out.Message, c.message);
    if (c.error) {
      // The assertion guards the dereference on the next line. When it fails it leaves the whole
      // test, so the remaining rows are not run.
      ASSERT_TRUE(out.Err);
      EXPECT_TRUE(StartsWith(out.Err->Text(), c.error)) << out.Err->Text();
    } else {
      // The streamed text is evaluated only when the expectation fails, which is exactly when Err
      // holds an error, so the dereference is not reached on success.
      EXPECT_FALSE(out.Err) << out.Err->Text();
    }
    EXPECT_EQ(out.Data.has_value(), c.status == 1);
    if (out.Data) {
      // resto_progress tells the two kinds of success apart: the online login's data has it and
      // the offline login's does not.
      EXPECT_EQ(out.Data->count("resto_progress"), c.offline ? 0u : 1u);
    }
    EXPECT_EQ(office.RequestsTo(Path("pos_login")).size(), c.login_requests);
    EXPECT_EQ(net.Hasnet.load(), c.hasnet) << "a login never changes Hasnet";
    if (c.log_line) {
      EXPECT_TRUE(Contains(log.Text(), c.log_line)) << log.Text();
    }
  }
}

// A back office that takes the login and never answers (paused, as an
// overloaded one behaves) keeps no cashier out: one who logged in online
// here before gets in offline within the login's time, and the counter
// works offline with the internet up until the cashier switches back. One
// who never did is told that the back office did not answer.
TEST_F(LoginTest, ABackOfficeThatNeverAnswersLeadsToTheOfflineLogin) {
  LogInOnline(restaurant);
  login_timeout = 300ms;
  office.Stall("POST", Path("pos_login"), 60s);
  // The count is taken after the stall is set and compared once Login() returns. An unchanged
  // count shows that the login came back before the back office let its answer go, without
  // measuring time.
  const size_t answered = office.AnswersTo(Path("pos_login"));

  LoginOutcome out = Login();
  EXPECT_EQ(office.AnswersTo(Path("pos_login")), answered) << "the login waited for the back office past its time";
  ASSERT_EQ(out.Status, 1) << out.Message;
  EXPECT_EQ(out.Message, kOfflineAfterNoAnswer);
  EXPECT_FALSE(out.Err);
  ASSERT_TRUE(out.Data);
  EXPECT_EQ(out.Data->count("resto_progress"), 0u);
  EXPECT_EQ(utils::ToInt(out.Data->at("resto_id")), restaurant.id);
  // The mode changes although Hasnet stays true: the counter now works offline with the internet
  // up.
  EXPECT_EQ(net.ModeStatus.load(), services::kModeInternetBack);
  EXPECT_TRUE(net.Hasnet.load());

  // No credentials kept for this user on this counter.
  net.ModeStatus = services::kModeOnline;
  out = Login("someone-new", "pw-new");
  EXPECT_EQ(out.Status, 0);
  EXPECT_TRUE(StartsWith(out.Message, "the back office did not answer in time, and the offline login failed: "))
      << out.Message;
  ASSERT_TRUE(out.Err);
  // The message tells of both failures, while the error keeps the original cause, the timeout, and
  // not the offline login's refusal.
  EXPECT_TRUE(StartsWith(out.Err->Text(), "request timed out: ")) << out.Err->Text();
  EXPECT_EQ(net.ModeStatus.load(), services::kModeOnline);
}

// ---- the session an online login sets up ------------------------------------------

TEST_F(LoginTest, OnlineLoginSetsUpTheWholeSession) {
  // A fragment of JSON members without braces, to be placed among the members of the reply. It is
  // set before Serve() so that the served answer names both images.
  restaurant.extra_data = R"("upi_qrc_url": ")" + office.URL("/img/qr.png") + R"(", "resto_logo_url": ")" +
                          office.URL("/img/logo.png") + R"(")";
  Serve(restaurant);
  LoginOutcome out = Login();
  ASSERT_EQ(out.Status, 1) << (out.Err ? out.Err->Text() : out.Message);
  EXPECT_EQ(out.Message, "Login successful");

  // The request: six texts, no bearer header.
  test::RecordedRequest req = office.RequestsTo(Path("pos_login")).at(0);
  auto body = req.JsonBody();
  ASSERT_TRUE(body.ok());
  // Both sides are parsed JSON, so member order and spacing do not matter, but an extra, absent or
  // differently typed member fails. The product_id and tsf values must be texts, not numbers.
  EXPECT_EQ(*body, json::Json::parse(R"({"IMEI": "4c4c4544-0042-3510-8052-b4c04f4e3132", "cv": "2.0.0.0",
                                         "password": "pw-7f3a-secret", "product_id": "4", "tsf": "1",
                                         "user_name": "anil"})"));
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_FALSE(req.Header("Authorization"));

  // The session values, published together.
  auto s = config::CurrentSession();
  EXPECT_EQ(s->RestoID, 12);
  EXPECT_EQ(s->UserID, 9);
  EXPECT_EQ(s->UserName, "anil");
  EXPECT_EQ(s->ShortName, "AN");
  EXPECT_EQ(s->OmsDate, "2025-03-07");
  EXPECT_EQ(s->IsDayClose, 1);
  EXPECT_EQ(s->POSID, 3);
  EXPECT_EQ(s->APIToken, "tok-91c2-secret");
  EXPECT_EQ(s->RestoType, 1);
  EXPECT_EQ(s->RestoName, "Spice");
  EXPECT_EQ(s->TATMinutes, 30);
  EXPECT_EQ(s->UPIQRCIMGPath, "data/12/tmp/12_upi_qrc.png");
  EXPECT_EQ(s->RestoLogoIMGPath, "data/12/tmp/12_resto_logo.png");
  // Reading the file proves that the image was really fetched; the path alone could be recorded
  // without a download.
  EXPECT_EQ(test::ReadFile("data/12/tmp/12_upi_qrc.png"), "qr-image-bytes");
  EXPECT_EQ(config::LatestLisn.load(), 42);

  // The answer.
  ASSERT_TRUE(out.Data);
  const std::string login_time = out.Data->at("login_time").as_string();
  // The time differs from run to run, so its form alone is checked: date, T, time, up to nine
  // fractional digits, then Z or an offset, as in 2025-03-07T09:30:00.5+05:30.
  EXPECT_TRUE(
      std::regex_match(login_time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d))")))
      << login_time;
  // Compares the whole map, so a member added to or dropped from the answer fails here. login_time
  // is copied from the answer itself because its form was checked above.
  EXPECT_EQ(Value(*out.Data), Value(ValueMap{
                                  {"resto_id", Value(12)},
                                  {"resto_type", Value(1)},
                                  {"oms_date", Value("2025-03-07")},
                                  {"user_name", Value("anil")},
                                  {"is_day_close", Value(1)},
                                  {"login_time", out.Data->at("login_time")},
                                  {"pos_id", Value(3)},
                                  {"api_token", Value("tok-91c2-secret")},
                                  {"pending_invoices", Value(0)},
                                  {"pending_tables", Value(0)},
                                  {"resto_progress", Value(1)},
                              }));

  // What stays on disk and in the store.
  EXPECT_EQ(store_->Current()->Path(), "data/12/database/resto_12.db");
  // token and pin must be null in the row: the store is not where either secret is kept.
  EXPECT_EQ(Rows("SELECT user_id, user_name, pos_id, tat, token, pin, upi_qrc FROM user_info"),
            std::vector<std::string>{R"(9|"anil"|3|30|null|null|"data/12/tmp/12_upi_qrc.png")"});
  const std::string saved = test::ReadFile("data/12/tmp/response_body.json");
  EXPECT_TRUE(Contains(saved, "\"user_name\": \"anil\""));
  EXPECT_FALSE(Contains(saved, "tok-91c2-secret")) << "the token is kept protected";
  EXPECT_FALSE(Contains(saved, "4321")) << "the PIN is not kept";
  const std::string credentials = test::ReadFile("data/jsrt.txt");
  EXPECT_TRUE(StartsWith(credentials, "12~anil~" + std::string(helpers::kVerifierMarker))) << credentials;
  EXPECT_FALSE(Contains(credentials, "pw-7f3a-secret"));
  EXPECT_EQ(Rows("SELECT item_name FROM items"), std::vector<std::string>{R"("Lime")"});

  // An offline login later gives the same session from what was kept.
  GoOffline();
  // Empties the session in memory, so the values checked after the offline login can only have
  // come from what the online login saved. The token returning intact shows that its protected
  // form can be read back.
  config::ResetSessionForTest();
  LoginOutcome offline = Login();
  ASSERT_EQ(offline.Status, 1) << offline.Message;
  EXPECT_EQ(offline.Message, kOfflineMessage);
  EXPECT_EQ(config::APIToken.Get(), "tok-91c2-secret");
  EXPECT_EQ(config::RestoID.load(), 12);
  EXPECT_EQ(offline.Data->count("resto_progress"), 0u);
  EXPECT_EQ(offline.Data->at("pos_id"), Value(3));
}

TEST_F(LoginTest, LooseMembersOfTheReply) {
  struct Case {
    const char* name;
    std::string pos_id;  // JSON text, "" absent
    std::string tat;
    int64_t want_pos_id;
    int64_t want_tat;
  };
  const Case cases[] = {
      {"pos_id as a numeric text", R"("5")", "30", 5, 30},
      {"tat absent: the turnaround flag is off", "3", "", 3, 0},
      {"tat as text", "3", R"("45")", 3, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A leftover value that no row expects. With tat absent the login must write 0; if it merely
    // skipped the member, 99 would remain and the row would fail.
    config::TATMinutes = 99;
    FakeRestaurant r = restaurant;
    r.pos_id = c.pos_id;
    r.tat = c.tat;
    LogInOnline(r);
    EXPECT_EQ(config::POSID.load(), c.want_pos_id);
    EXPECT_EQ(config::TATMinutes.load(), c.want_tat);
  }
}

// The rows agree with taking the largest of the reply's serial plus one, the state file's value as
// it stands, and the store's highest serial plus one. Row one compares 42 and 40 and gives 42; row
// two compares 42 and 57 and gives 57; row three compares 42 and 91 and gives 91.
TEST_F(LoginTest, TheNextSerialFollowsTheSavedReplyTheStateFileAndTheStore) {
  struct Case {
    std::string reply_lisn;  // JSON text, "" absent
    const char* state;       // lisn_state.json, nullptr: none
    int64_t store_serial;    // highest inv_sr_no in the store, 0: none
    double want;
  };
  const Case cases[] = {
      {"41", R"({"lisn": 40})", 0, 42},
      {"41", R"({"lisn": 57})", 0, 57},
      {"41", nullptr, 90, 91},  // never a serial the store already carries
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply_lisn + " " + (c.state ? c.state : "no file") + " " + std::to_string(c.store_serial));
    // The state file and the store of the previous row would otherwise feed their serials into
    // this one.
    fs::remove_all("data/12");
    if (c.state || c.store_serial > 0) fs::create_directories("data/12/tmp");
    if (c.state) test::WriteFile("data/12/tmp/lisn_state.json", c.state);
    if (c.store_serial > 0) {
      // Keeps what opening the store prints out of the test's output. The capture has to be ended
      // by GetCapturedStdout() before another can start, since the test library allows one at a
      // time.
      testing::internal::CaptureStdout();
      ASSERT_TRUE(store_->Open("data/12/database/resto_12.db").ok());
      testing::internal::GetCapturedStdout();
      Exec("INSERT INTO invoice_master (inv_sr_no, inv_status, inv_flag, pymt_status) VALUES (" +
           std::to_string(c.store_serial) + ", 9, 9, 1)");
      // The store was opened here just to plant the invoice; it is closed so that the login opens
      // it afresh and finds the serial on disk.
      store_->Close();
    }
    // A stale counter that matches none of the wanted values, so a login that failed to set it
    // would be noticed.
    config::LatestLisn = 7;
    FakeRestaurant r = restaurant;
    r.lisn = c.reply_lisn;
    test::LogCapture log;
    LogInOnline(r);
    EXPECT_EQ(config::LatestLisn.load(), c.want);
    // The counter is kept per restaurant: the line before the login shows the
    // value of the restaurant's serial folder as it was then.
    EXPECT_TRUE(Contains(log.Text(), "LatestLisn before login: ")) << log.Text();
    // The line break ends the number, so that 42 is not found inside a longer number such as 420.
    EXPECT_TRUE(Contains(log.Text(), "LatestLisn after login: " + FormatFloatG(c.want) + "\n")) << log.Text();
  }
}

TEST_F(LoginTest, AnImageNotNamedOrNotDownloadedKeepsThePreviousSessionsPath) {
  const FakeRestaurant plain = restaurant;
  FakeRestaurant with_qr = restaurant;
  with_qr.extra_data = R"("upi_qrc_url": ")" + office.URL("/img/qr.png") + R"(")";
  LogInOnline(with_qr);
  const std::string path = "data/12/tmp/12_upi_qrc.png";
  ASSERT_EQ(config::UPIQRCIMGPath.Get(), path);

  LogInOnline(plain);  // names no image
  EXPECT_EQ(config::UPIQRCIMGPath.Get(), path);
  // The row of the later login, whose reply named no image, still holds the QR path. The logo was
  // not named by either login and stays an empty text.
  EXPECT_EQ(Rows("SELECT upi_qrc, resto_logo FROM user_info"), std::vector<std::string>{R"(")" + path + R"("|"")"});

  // With the file removed and the download answered by 404, the path expected below can only be
  // the one remembered from before.
  fs::remove(path);
  office.Reply("GET", "/img/qr.png", 404, "");
  test::LogCapture log;
  LogInOnline(with_qr);
  EXPECT_EQ(config::UPIQRCIMGPath.Get(), path);
  EXPECT_TRUE(Contains(log.Text(),
                       "ERROR: downloading UPI QR code image, keeping previously known path: image request returned "
                       "status 404"))
      << log.Text();
}

// A back office that accepts the login and then never sends its images: the
// two go at once, within what is left of the login's limit once the pulls
// have theirs, so the login costs the image limit once (not twice), and
// never more than its own limit, however long the image limit is. Both
// image requests are under way before either is given up, and the login
// answers before the back office's stall would have let them through.
TEST_F(LoginTest, ABackOfficeThatStopsAnsweringCostsTheLoginItsLimitAtMost) {
  struct Case {
    const char* what;
    std::chrono::milliseconds image_limit, login_limit;
  } cases[] = {
      {"images at once", 3s, kLoginLimit},
      // The pulls keep their 10 s of the 12: the images get what is left,
      // not the 60 s of their own limit.
      {"the login's own limit", 60s, 12s},
  };
  FakeRestaurant r = restaurant;
  r.extra_data = R"("upi_qrc_url": ")" + office.URL("/img/qr.png") + R"(", "resto_logo_url": ")" +
                 office.URL("/img/logo.png") + R"(")";
  Serve(r);
  const char* const images[] = {"/img/qr.png", "/img/logo.png"};
  // The 30 s stall outlasts what the images get in both cases: 3 s in the first, and 12 - 10 = 2 s
  // in the second.
  for (const char* route : images) office.Stall("GET", route, 30s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    image_timeout = c.image_limit;
    login_limit = c.login_limit;
    office.ClearRequests();
    // The baseline for telling parallel requests from consecutive ones. Had the second image been
    // requested after the first was given up, its record would show one more hang-up than this.
    const size_t hang_ups = office.HangUps();
    test::LogCapture log;
    LoginOutcome out = Login();
    EXPECT_EQ(out.Status, 1) << out.Message;
    EXPECT_TRUE(Contains(log.Text(), "ERROR: downloading UPI QR code image, keeping previously known path: "));
    EXPECT_TRUE(Contains(log.Text(), "ERROR: downloading resto logo image, keeping previously known path: "));
    for (const char* route : images) {
      const auto asked = office.RequestsTo(route);
      ASSERT_EQ(asked.size(), 1u) << route;
      EXPECT_EQ(asked[0].hang_ups_before, hang_ups) << route << " was asked for only once the other was given up";
      EXPECT_EQ(office.AnswersTo(route), 0u) << "the login waited for " << route << " past its limit";
    }
  }
}

TEST_F(LoginTest, AFailedSetUpLeavesThePreviousSessionValues) {
  LogInOnline(restaurant);
  // Taken after a good login, to compare with once the login for restaurant 15 has been accepted
  // by the back office but has failed on this computer.
  const auto before = config::CurrentSession();
  FakeRestaurant other = restaurant;
  other.id = 15;
  other.token = "tok-other";
  Serve(other);
  // SQLite cannot open a directory as a database file, so the set-up fails after the answer was
  // accepted and before the new session values may be published.
  fs::create_directories("data/15/database/resto_15.db");  // a directory where the store belongs
  LoginOutcome out = Login();
  EXPECT_EQ(out.Status, 0);
  ASSERT_TRUE(out.Err);
  EXPECT_TRUE(StartsWith(out.Err->Text(), "failed to initialize database: ")) << out.Err->Text();
  EXPECT_EQ(config::CurrentSession()->APIToken, before->APIToken);
  EXPECT_EQ(config::CurrentSession()->RestoID, 12);
}

// A login that this computer cannot keep says which part failed, where the
// page would otherwise show its credentials text.
TEST_F(LoginTest, ASetUpStepThatFailsSaysWhich) {
  struct Case {
    const char* name;
    fs::path folder;      // made read-only for the login
    const char* message;  // the answer's message begins so
    const char* error;
  };
  const Case cases[] = {
      {"a read-only configuration folder (the key that seals the token)", dir_.path() / "key",
       "the login could not be saved: ", "failed to save response body: "},
      {"a read-only data folder", "data", "the data folder could not be made: ", "failed to create data directory: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("data");  // a restaurant's first login on this computer
    fs::create_directories("data");
    fs::create_directories(c.folder);
    // Read and execute without write: the folder can be entered and listed, but nothing can be
    // created in it.
    fs::permissions(c.folder, fs::perms::owner_read | fs::perms::owner_exec);
    LoginOutcome out;
    {
      // Lives just for the login. File permissions do not hold back a process with root's
      // override, so without this the read-only folder would have no effect when the tests run as
      // root.
      test::WithoutFileOverride as_the_cashier;
      out = Login();
    }
    // Restored before the checks, because the ASSERT below can leave the test early and would
    // otherwise leave a folder that cannot be cleaned up.
    fs::permissions(c.folder, fs::perms::owner_all);
    EXPECT_EQ(out.Status, 0);
    EXPECT_TRUE(StartsWith(out.Message, c.message)) << out.Message;
    EXPECT_TRUE(Contains(out.Message, "permission denied")) << out.Message;
    ASSERT_TRUE(out.Err);
    EXPECT_TRUE(StartsWith(out.Err->Text(), c.error)) << out.Err->Text();
  }
}

// The profile the pages read after each login: a second login to the same
// store (after a restart) must leave it as readable as the first.
TEST_F(LoginTest, TheProfileStaysReadableOverRepeatedLoginsToTheSameStore) {
  for (int login = 1; login <= 3; ++login) {
    SCOPED_TRACE(login);
    LogInOnline(restaurant);
    models::RestoProfile profile;
    Status read = models::GetRestoProfileById(*store_->Current(), restaurant.id, profile);
    ASSERT_TRUE(read.ok()) << read.error().Text();
    EXPECT_EQ(profile.RestoName, "Spice");
    EXPECT_EQ(profile.RestoType, 1);
    // Repeated logins must leave a single profile row, replacing the earlier one instead of adding
    // to it.
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM resto_profile"), std::vector<std::string>{"1"});
    // A restart: the store closed, the session gone.
    store_->Close();
    config::ResetSessionForTest();
  }
}

TEST_F(LoginTest, NoSecretReachesTheLog) {
  // One capture spans all the logins below, so a secret written on any of these paths, successful
  // or failing, is found by the single check at the end.
  test::LogCapture log;
  LogInOnline(restaurant);
  // The failing reply repeats the password and the token, so logging the body of an error answer
  // would expose both.
  office.Reply("POST", Path("pos_login"), 500, R"({"echo": "pw-7f3a-secret tok-91c2-secret"})");
  Login();  // falls back to the offline login
  office.Drop("POST", Path("pos_login"));
  Login();
  office.Heal("POST", Path("pos_login"));
  login_timeout = 300ms;
  office.Stall("POST", Path("pos_login"), 2000ms);
  Login();
  office.Heal("POST", Path("pos_login"));
  // The short limit served the stalled login. It is raised again so that the next one is accepted
  // and gets as far as the failing menu pull.
  login_timeout = 2s;
  FailPull("menu");
  Login();
  GoOffline();
  Login();
  // Still offline here, so this password is judged against the saved credentials. A rejected
  // password must stay out of the log just as the right one must.
  Login(restaurant.user, "wrong-pw-secret");

  const std::string text = log.Text();
  for (const std::string& secret : {restaurant.password, restaurant.token, std::string("wrong-pw-secret")}) {
    EXPECT_FALSE(Contains(text, secret)) << secret << "\n" << text;
  }
}

}  // namespace
}  // namespace qd::controllers
