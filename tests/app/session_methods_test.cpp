// The session, upload-queue and day-end methods through the bridge, on a
// seeded store and the stand-in back office.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backend/app/app.h"
#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/database/models/invoice_sync.h"
#include "backend/helpers/saved_login.h"
#include "tests/app/app_fixture.h"
#include "tests/app/office_methods_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/restaurant/invoice_sync_fixture.h"

namespace qd::app {
namespace {

using SessionCompanions = officetest::RecordingCompanions;

// The reply's result of a call that must succeed at the wire level.
std::string Result(App& app, std::string_view method, std::string_view args = "[]") {
  // Joins the request as text, so args must already be a valid JSON array, with quotes around any
  // string inside it.
  std::string reply = Call(app, "{\"id\":1,\"method\":\"" + std::string(method) + "\",\"args\":" + std::string(args) + "}");
  const std::string head = R"({"id":1,"ok":true,"result":)";
  // A method that answers success:false still passes here, because the envelope says ok:true; a
  // refused call comes back as text that matches no expected result and shows the raw reply in the
  // failure.
  if (reply.rfind(head, 0) != 0) return "wire failure: " + reply;
  // The extra 1 drops the brace that closes the envelope:
  // {"id":1,"ok":true,"result":{"success":true}} gives {"success":true}.
  return reply.substr(head.size(), reply.size() - head.size() - 1);
}

// The upload fixture with an App on top. The App is built on the same store handle and net that
// the tests change directly, so closing the store or going offline in a test is what the App sees
// on its next call. Notices to the captains are recorded in lan instead of being sent.
class SessionMethods : public controllers::synctest::UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    // The base set-up has to come first, as the context is built from the store and net that
    // belong to it.
    AppContext o = TestContext(store.handle(), net);
    o.companions = lan;
    app = std::make_unique<App>(o);
  }
  void TearDown() override {
    // The App goes before the base fixture is taken down, so it does not outlive the store and net
    // it was built on.
    app.reset();
    UploadTest::TearDown();
  }

  // A journal row of `attempts` failed uploads.
  void FailedAttempts(const std::string& inv_no, int attempts) {
    // Each pass records one more failure for the same number, so attempts of 2 gives the journal
    // an attempt count of 2. A failed assertion leaves this helper but not the test that called
    // it.
    for (int i = 0; i < attempts; ++i) {
      ASSERT_TRUE(models::RecordSyncAttempt(store.db(), inv_no, 11, "T11", 105, "generate", false, 0, 500, "http_500",
                                            "server error", "{\"inv\":1}", "down")
                      .ok());
    }
  }

  std::shared_ptr<SessionCompanions> lan = std::make_shared<SessionCompanions>();
  std::unique_ptr<App> app;
};

// Tables 11 and 12 hold open orders and give pending_tables 2, the unpaid bill on 13 gives
// pending_invoices 1, and the paid bill on 14 gives pending_sync_invoices 1. No invoice is counted
// twice, and both methods must give the same answer.
TEST_F(SessionMethods, LogoutAndDayEndCountWhatIsOpen) {
  BilledOn(11, 2, {{"inv_status", 0}, {"inv_flag", 0}, {"pymt_status", 0}, {"inv_no", ""}});
  BilledOn(12, 2, {{"inv_status", 0}, {"inv_flag", 0}, {"pymt_status", 0}, {"inv_no", ""}});
  BilledOn(13, 5, {{"pymt_status", 0}});  // billed, unpaid, table awaiting payment
  BilledOn(14, 1);                         // paid, not yet uploaded
  const std::string counts =
      R"({"success":true,"data":{"pending_invoices":1,"pending_sync_invoices":1,"pending_tables":2}})";
  EXPECT_EQ(Result(*app, "CheckLogout"), counts);
  EXPECT_EQ(Result(*app, "CheckDayEnd"), counts);
}

TEST_F(SessionMethods, CountsWithoutAStoreFail) {
  // The App shares this handle, so closing it here stands for a page that calls before login.
  store.handle()->Close();
  for (const char* method : {"CheckLogout", "CheckDayEnd", "CheckPendingInvoices", "GetSyncReport"}) {
    EXPECT_EQ(Result(*app, method), R"({"success":false,"message":"the store is not open: log in first","error":{}})") << method;
  }
}

// The back office is told only when the session has a POS id: id 0 sends no request, id 7 sends
// one. The captains are told in both cases.
TEST_F(SessionMethods, LogoutTellsTheCaptainsAndTheBackOfficeOnlyWithAPOS) {
  office.Reply("POST", "/api/v2/logout_pos", 200, R"({"status":1})");
  struct Case {
    int64_t pos;
    size_t requests;
  };
  for (Case c : {Case{0, 0}, Case{7, 1}}) {
    // Cleared per case so that the request count belongs to this logout alone; lan is not cleared
    // and gathers both.
    office.ClearRequests();
    config::UpdateSession([&](config::Session& s) { s.POSID = c.pos; });
    test::LogCapture log;
    EXPECT_EQ(Result(*app, "QorvelLogout"), R"({"success":true,"message":"User logged out successfully"})");
    auto sent = office.RequestsTo("/api/v2/logout_pos");
    ASSERT_EQ(sent.size(), c.requests) << c.pos;
    if (c.requests) {
      EXPECT_EQ(sent[0].body, R"({"pos_id":7})");
    }
    // The first and last lines pin the order: the notice is logged before the captains are told,
    // and the closing line after the connections are down.
    EXPECT_EQ(log.Lines().front(), "User logged out, notifying captains and closing connections...");
    EXPECT_EQ(log.Lines().back(), "All client connections closed and user logged out.");
  }
  // Two logouts, two pairs. The logout notice must come before the stop, since a closed connection
  // could no longer carry it.
  EXPECT_EQ(lan->Seen(), (std::vector<std::string>{"logout", "stop", "logout", "stop"}));

  // A back office that cannot be reached changes nothing for the page.
  office.Stop();
  EXPECT_EQ(Result(*app, "QorvelLogout"), R"({"success":true,"message":"User logged out successfully"})");
}

TEST_F(SessionMethods, HeaderUploadAnswersTheBatchAndTellsTheCaptains) {
  // Nothing finished: success without a message, the captains still told.
  EXPECT_EQ(Result(*app, "SyncInvoices"), R"({"success":true})");
  // This one notice is the baseline for the counts below: still 1 after the failed batch, 2 after
  // the accepted one.
  EXPECT_EQ(lan->Seen(), (std::vector<std::string>{"tables"}));

  const int64_t inv = BilledOn(14, 1);
  ReplyAlways(500, R"({"status":0,"message":"down"})");
  std::string failed = Result(*app, "SyncInvoices");
  // Compared by its beginning and its end, because the text between them is the upload's own
  // error.
  EXPECT_EQ(failed.rfind(R"({"success":false,"message":"sync request failed: )", 0), 0u) << failed;
  EXPECT_TRUE(failed.ends_with(R"(,"error":{}})")) << failed;
  EXPECT_EQ(lan->Seen().size(), 1u);  // not told after a failure
  EXPECT_TRUE(Kept(inv));

  // The invoice kept after the failure is the one uploaded now, which shows that a failed batch
  // can simply be run again.
  AcceptEverything();
  EXPECT_EQ(Result(*app, "SyncInvoices"), R"({"success":true,"message":"SuccessFully synced invoices"})");
  EXPECT_TRUE(Gone(inv));
  EXPECT_EQ(lan->Seen().size(), 2u);
}

// A failed upload does not fail the restore: the page gets success:true with the upload error as
// its message, the log gets a WARN line, and the invoice and its journal row stay for a later try.
TEST_F(SessionMethods, RestoreReportsAnUploadFailureAsAWarning) {
  const int64_t inv = BilledOn(14, 1);
  office.Drop("POST", controllers::synctest::kGenInv);
  test::LogCapture log;
  std::string answer = Result(*app, "LastSyncRestore");
  EXPECT_EQ(answer.rfind(R"({"success":true,"message":"sync request failed: )", 0), 0u) << answer;
  EXPECT_FALSE(answer.ends_with(R"("error":{}})")) << answer;
  EXPECT_EQ(log.Lines().front(), "INFO: Start LastSyncRestore");
  // Holds when the warning is in the log: the search must not come back with npos.
  EXPECT_EQ(log.Text().find("WARN: SyncInvoices in LastSyncRestore time : sync request failed: ") == std::string::npos, false);
  EXPECT_TRUE(Kept(inv));
  EXPECT_EQ(Journal(inv).Status, "failed");  // left for the sync queue

  // Lifts the dropped connection, so the second restore uploads the same invoice and answers with
  // the plain success message.
  office.Heal("POST", controllers::synctest::kGenInv);
  EXPECT_EQ(Result(*app, "LastSyncRestore"), R"({"success":true,"message":"SuccessFully synced invoices"})");
  EXPECT_TRUE(Gone(inv));
}

// One billed and one open invoice are set up; both must be gone afterwards, and the billed one's
// number must be in the log, as its row can no longer be looked up.
TEST_F(SessionMethods, DeclineLogsEachBilledInvoiceBeforeItGoes) {
  const int64_t billed = BilledOn(13, 5, {{"pymt_status", 0}});
  BilledOn(11, 2, {{"inv_status", 0}, {"inv_flag", 0}, {"pymt_status", 0}, {"inv_no", ""}});
  net->ModeStatus = services::kModeOffline;  // the plain reset: every table freed
  test::LogCapture log;
  EXPECT_EQ(Result(*app, "LastSyncDecline"),
            R"({"success":true,"message":"Last pending invoice and orders cleared successfully."})");
  EXPECT_EQ(log.Lines().front(), "INFO: Start LastSyncDecline");
  EXPECT_NE(log.Text().find(NumberOf(billed)), std::string::npos) << log.Text();
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master"), 0);

  // With the store closed the decline fails, and the store's error is passed on behind the
  // method's own prefix.
  store.handle()->Close();
  std::string refused = Result(*app, "LastSyncDecline");
  EXPECT_EQ(refused, R"({"success":false,"message":"Error Occure: the store is not open: log in first","error":{}})");
}

TEST_F(SessionMethods, RetryOfOneInvoice) {
  const int64_t inv = BilledOn(14, 1);
  // The offline check comes before any upload, so the captains hear nothing and the invoice is
  // still there for the online retry below.
  SetOnline(false, services::kModeOffline);
  EXPECT_EQ(Result(*app, "RetrySyncInvoice", "[\"" + NumberOf(inv) + "\"]"),
            R"({"success":false,"message":"cannot retry sync while offline","error":{}})");
  EXPECT_TRUE(lan->Seen().empty());

  SetOnline(true, services::kModeOnline);
  EXPECT_EQ(Result(*app, "RetrySyncInvoice", "[\"" + NumberOf(inv) + "\"]"),
            R"({"success":true,"message":"Invoice synced successfully"})");
  EXPECT_TRUE(Gone(inv));
  // The journal row outlives the uploaded invoice and records that a manual retry sent it.
  EXPECT_EQ(Journal(inv).TriggerSource, "retry_manual");
  EXPECT_EQ(lan->Seen(), (std::vector<std::string>{"tables"}));

  // A wrong argument never reaches the method.
  EXPECT_EQ(Call(*app, R"({"id":2,"method":"RetrySyncInvoice","args":[5]})"),
            R"({"id":2,"ok":false,"error":"RetrySyncInvoice: argument 1: expected string, got number"})");
}

// With no upload tried yet, the unpaid bill on 13 counts under both awaiting_payment_invoices and
// pending_invoices but not as waiting for upload, and the last attempt time is an empty string.
TEST_F(SessionMethods, EmptyJournalBadge) {
  BilledOn(13, 5, {{"pymt_status", 0}});
  EXPECT_EQ(Result(*app, "CheckPendingInvoices"),
            R"({"success":true,"data":{"awaiting_payment_invoices":1,"failed_sync_invoices":0,"last_sync_attempt_at":"",)"
            R"("max_sync_attempts":2,"pending_invoices":1,"pending_sync_invoices":0,"pending_tables":0,"synced_today_invoices":0}})");
  // No failures must give an empty array, not null or a missing key.
  EXPECT_EQ(Result(*app, "GetFailedSyncInvoices"), R"({"success":true,"data":{"invoices":[]}})");
  EXPECT_EQ(Result(*app, "GetSyncStatusDetail", R"(["QD/9999"])"),
            R"({"success":false,"message":"no sync record found for this invoice"})");
  // Removing a number the journal does not know succeeds, whereas asking for its detail is an
  // error.
  EXPECT_EQ(Result(*app, "RemoveSyncQueueInvoice", R"(["QD/9999"])"),
            R"({"success":true,"message":"Removed from sync queue"})");
}

// The limit is two attempts. With one failure an invoice is still listed as failed; with two it
// leaves that list and is reported as needs_support.
TEST_F(SessionMethods, AnInvoiceThatFailedTwiceNeedsSupport) {
  const int64_t once = BilledOn(14, 1);
  const int64_t twice = BilledOn(15, 1);
  FailedAttempts(NumberOf(once), 1);
  FailedAttempts(NumberOf(twice), 2);

  auto failed = json::Parse(Result(*app, "GetFailedSyncInvoices"));
  ASSERT_TRUE(failed.ok());
  const auto& list = (*failed)["data"]["invoices"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["inv_no"], NumberOf(once));
  // The list leaves the single attempts out; they come with GetSyncStatusDetail.
  EXPECT_FALSE(list[0].contains("attempts"));

  auto report = json::Parse(Result(*app, "GetSyncReport"));
  ASSERT_TRUE(report.ok());
  EXPECT_EQ((*report)["data"]["max_attempts"], 2);
  std::map<std::string, std::string> status;
  // Keyed by invoice number so that the order of the rows does not matter; a missing row reads as
  // an empty status and fails the checks below.
  for (const auto& row : (*report)["data"]["rows"]) status[row["inv_no"]] = row["status"];
  EXPECT_EQ(status[NumberOf(twice)], "needs_support");
  EXPECT_EQ(status[NumberOf(once)], "failed");

  std::string detail = Result(*app, "GetSyncStatusDetail", "[\"" + NumberOf(twice) + "\"]");
  // Parsed with the key order kept, because the check below compares the order of the fields as
  // well as their names.
  auto d = json::ParseOrdered(detail);
  ASSERT_TRUE(d.ok());
  const auto& row = (*d)["data"]["status"];
  EXPECT_EQ(row["needs_support"], true);
  ASSERT_EQ(row["attempts"].size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : row.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"inv_no", "table_id", "tab_label", "amount", "trigger_source", "status",
                                            "attempt_count", "last_error", "last_error_code", "last_attempted_at",
                                            "attempts", "created_at", "needs_support", "online_inv_id",
                                            "support_ticket_no", "support_sent_at"}));

  auto badge = json::Parse(Result(*app, "CheckPendingInvoices"));
  ASSERT_TRUE(badge.ok());
  // The badge counts both invoices, the one still listed as failed and the one needing support, so
  // it can be higher than the length of the failed list.
  EXPECT_EQ((*badge)["data"]["failed_sync_invoices"], 2);
  EXPECT_NE((*badge)["data"]["last_sync_attempt_at"], "");

  // Removed from the queue, the invoice itself stays for the next batch.
  EXPECT_EQ(Result(*app, "RemoveSyncQueueInvoice", "[\"" + NumberOf(twice) + "\"]"),
            R"({"success":true,"message":"Removed from sync queue"})");
  // An empty InvNo means that the journal has no row for this number.
  EXPECT_EQ(JournalOf(NumberOf(twice)).InvNo, "");
  EXPECT_TRUE(Kept(twice));
}

class SupportTicket : public SessionMethods {
 protected:
  void SetUp() override {
    SessionMethods::SetUp();
    config::DataPaths paths = config::DataPathsInstance.Get();
    // The data paths are shared by the whole process, so the full set is kept before the change
    // and put back in TearDown; otherwise later tests would use this test's directory.
    saved_paths_ = paths;
    paths.RestoTMPDir = (store.dir() / "tmp").string();
    std::filesystem::create_directories(paths.RestoTMPDir);
    config::DataPathsInstance.Set(paths);
    config::AppConfig cfg = config::AppConfigInstance.Get();
    cfg.WEBURL = office.BaseURL();
    config::AppConfigInstance.Set(cfg);
  }
  void TearDown() override {
    config::DataPathsInstance.Set(saved_paths_);
    SessionMethods::TearDown();
  }
  // Gives the body of the newest ticket request, so after several tickets a check reads the one
  // just sent; with none sent it gives an empty string.
  std::string Sent() {
    auto sent = office.RequestsTo("/api/v4/create_tkt");
    return sent.empty() ? std::string() : sent.back().body;
  }
  config::DataPaths saved_paths_;
};

TEST_F(SupportTicket, WithoutTheSavedLoginNothingIsSent) {
  EXPECT_EQ(Result(*app, "SendSupportTicket", R"(["QD/1001","stuck"])"),
            R"({"success":false,"message":"could not read logged-in user details","error":{}})");
  // The missing login is noticed before anything goes out: the back office saw no request of any
  // kind.
  EXPECT_EQ(office.RequestCount(), 0u);
}

TEST_F(SupportTicket, TicketCarriesTheJournalAndRecordsItsNumber) {
  ASSERT_TRUE(helpers::SaveResponseBody({{"user_name", "cashier"}, {"mobile", 9876543210.0}, {"token", "tok"}}).ok());
  const int64_t inv = BilledOn(14, 1);
  const int64_t fresh = BilledOn(15, 1);
  FailedAttempts(NumberOf(inv), 2);
  // Here the number stands only in the message, with a space after it. The answer and the journal
  // must hold TK-77 without the space, while the message itself is passed on unchanged.
  office.Reply("POST", "/api/v4/create_tkt", 200, R"({"status":1,"message":"Ticket created, ticket no is TK-77 "})");
  test::LogCapture log;
  EXPECT_EQ(Result(*app, "SendSupportTicket", "[\"" + NumberOf(inv) + "\",\"does not go through\"]"),
            R"({"success":true,"data":{"ticket_no":"TK-77"},"message":"Ticket created, ticket no is TK-77 "})");
  std::string body = Sent();
  EXPECT_NE(body.find("Qorvel Dide Sync Invoice Support"), std::string::npos);
  EXPECT_NE(body.find("does not go through"), std::string::npos);
  // The journal row travels inside the ticket: both failures are counted, and the attempts start
  // at number 1.
  EXPECT_NE(body.find(R"({"attempt_count":2,"attempts":[{"attempt_no":1,)"), std::string::npos) << body;
  EXPECT_EQ(JournalOf(NumberOf(inv)).SupportTicketNo, "TK-77");

  // No journal row: the ticket goes without error_json.
  office.Reply("POST", "/api/v4/create_tkt", 200, R"({"status":1,"message":"ok","data":{"ticket_no":"TK-78"}})");
  // This reply has the number in its data and none in its message, the second form the method must
  // read.
  EXPECT_EQ(Result(*app, "SendSupportTicket", "[\"" + NumberOf(fresh) + "\",\"note\"]"),
            R"({"success":true,"data":{"ticket_no":"TK-78"},"message":"ok"})");
  EXPECT_EQ(Sent().find("error_json"), std::string::npos);

  // Refused: the back office's message is the page's.
  office.Reply("POST", "/api/v4/create_tkt", 200, R"({"status":0,"message":"mobile not registered"})");
  EXPECT_EQ(Result(*app, "SendSupportTicket", "[\"" + NumberOf(inv) + "\",\"again\"]"),
            R"({"success":false,"message":"mobile not registered","error":{}})");
  // The capture began before the first ticket, so this covers all three. The text looked for is
  // the form FailedAttempts stores with an attempt.
  EXPECT_EQ(log.Text().find("\"inv\":1"), std::string::npos) << "the upload form stays out of the log";
}

TEST_F(SessionMethods, BusinessDateChangeClearsTheAcceptedUploads) {
  // No session row: the store's own error, the journal untouched.
  store.Exec("DELETE FROM user_info");
  ASSERT_TRUE(models::RecordSyncAttempt(store.db(), "QD/1", 1, "T1", 10, "generate", true, 9, 200, "", "", "", "").ok());
  std::string refused = Result(*app, "UpdateOMSDate", R"(["2025-03-08",89])");
  EXPECT_EQ(refused.rfind(R"({"success":false,"message":"Error updating OMS date: failed to get pos_id: )", 0), 0u) << refused;
  EXPECT_EQ(JournalOf("QD/1").Status, "synced");

  store.Exec("INSERT INTO user_info (session_id, user_id, pos_id, short_name) VALUES (1, 3, 7, 'AB')");
  // A failed upload next to the accepted QD/1: the date change clears one row and must leave this
  // one, which still has to be sent.
  FailedAttempts("QD/2", 1);
  {
    // The block ends this capture before the second date change starts its own, so each sees the
    // lines of one call.
    test::LogCapture log;
    EXPECT_EQ(Result(*app, "UpdateOMSDate", R"(["2025-03-08",89])"),
              R"({"success":true,"message":"Successfully updated OMS date"})");
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"INFO: Day End cleared 1 synced invoice_sync_status rows"}));
  }
  // The second argument is stored as the id of the new business date.
  EXPECT_EQ(Int("SELECT oms_date_id FROM user_info"), 89);
  EXPECT_EQ(JournalOf("QD/1").InvNo, "");
  EXPECT_EQ(JournalOf("QD/2").Status, "failed");

  // Nothing synced left: no INFO line.
  test::LogCapture log;
  EXPECT_EQ(Result(*app, "UpdateOMSDate", R"(["2025-03-09",90])"),
            R"({"success":true,"message":"Successfully updated OMS date"})");
  EXPECT_TRUE(log.Lines().empty());
}

// Three cases: no path set is a failure, a readable file comes back as a data URL, and a path
// whose file is gone is a success with an empty URL.
TEST_F(SessionMethods, PaymentQRImage) {
  config::UpdateSession([](config::Session& s) { s.UPIQRCIMGPath = ""; });
  EXPECT_EQ(Result(*app, "GetUPIQRCode"), R"({"success":false,"message":"Not Found QRC"})");

  const std::filesystem::path file = store.dir() / "qr.png";
  {
    std::ofstream out(file, std::ios::binary);
    // Binary mode keeps the line-end bytes as written. The zero bytes are added as a counted
    // string, because streaming a literal stops at its first zero.
    out << "\x89PNG\r\n\x1a\n" << std::string(8, '\0');
  }
  config::UpdateSession([&](config::Session& s) { s.UPIQRCIMGPath = file.string(); });
  test::LogCapture log;
  std::string answer = Result(*app, "GetUPIQRCode");
  EXPECT_EQ(answer.rfind(R"({"success":true,"data":{"upi_qrc_url":"data:image/png;base64,iVBORw0KGgo)", 0), 0u) << answer;
  EXPECT_TRUE(log.Lines().empty());  // the image is not logged

  std::filesystem::remove(file);
  EXPECT_EQ(Result(*app, "GetUPIQRCode"), R"({"success":true,"data":{"upi_qrc_url":""},"message":"Successfully Get QRC"})");
}

TEST_F(SessionMethods, WebLoginLinkNeverReachesTheLog) {
  config::AppConfig cfg = config::AppConfigInstance.Get();
  cfg.WEBURL = "https://web.example.test";
  config::AppConfigInstance.Set(cfg);
  // The token has a recognisable word in it: it must reach the page inside the link, and the log
  // is searched for it at the end.
  office.Reply("POST", "/api/v2/gen_desk_login_token", 200, R"({"status":1,"data":{"token":"one-time-SECRET"}})");
  test::LogCapture log;
  EXPECT_EQ(Result(*app, "QorvelWebLoginURL"),
            R"({"success":true,"data":{"redirect_url":"https://web.example.test/desk-login?token=one-time-SECRET"},)"
            R"("message":"Successfully generated web login url"})");

  // The HTTP status is still 200; the status field in the body is what makes this a refusal.
  office.Reply("POST", "/api/v2/gen_desk_login_token", 200, R"({"status":0,"message":"token refused"})");
  EXPECT_EQ(Result(*app, "QorvelWebLoginURL"),
            R"({"success":false,"message":"response status is not 1, message: token refused","error":{}})");
  office.Stop();
  std::string down = Result(*app, "QorvelWebLoginURL");
  EXPECT_EQ(down.rfind(R"({"success":false,"message":"failed HTTP Request : )", 0), 0u) << down;
  // Checked last, so that one capture covers the granted link, the refusal and the unreachable
  // back office.
  EXPECT_EQ(log.Text().find("SECRET"), std::string::npos) << log.Text();
}

}  // namespace
}  // namespace qd::app
