// The connect (action 1) through real sockets against the order store.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "backend/core/time.h"
#include "backend/server/broadcasts.h"
#include "backend/server/registry.h"
#include "tests/server/companion_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_together.h"
#include "tests/support/wait.h"
#include "tests/support/ws_client/silent_app.h"

namespace qd::server::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

class ConnectTest : public CompanionServer {
 protected:
  void SetUp() override {
    CompanionServer::SetUp();
    // One item keeps the expected menu short.
    store_.Exec("DELETE FROM items WHERE id != 1");
  }
  void SetLastSync(int64_t sid, std::chrono::minutes ago) {
    store_.Exec("UPDATE captain_master SET last_sync = ? WHERE session_id = ?",
                {IndiaText(std::chrono::system_clock::now() - ago), sid});
  }
};

constexpr std::string_view kTestingVersion =
    R"({"success":true,"message":"This versions available for this Testing.","is_newer":false,"is_forced":false})";
constexpr std::string_view kMenu =
    R"([{"category_name":"Mains","item_cat_id":1,"items":[{"item_id":1,"item_cat_id":1,"is_nonveg":0,)"
    R"("item_name":"Dal","item_price":105,"vrnt":"[]","aoi":"[]","price_tmpl":"","sp_inst":"","kitchen_cat_id":4,)"
    R"("delivery_time":10,"is_na":0}]}])";

TEST_F(ConnectTest, FirstConnectOfAWaiterGetsEverything) {
  qd::test::LogCapture log;
  auto [app, reply] = ConnectRaw(8, kProductCaptain, "imei-8");
  ASSERT_NE(app.sid, 0);
  EXPECT_EQ(reply, R"({"msgId":"","pa":"1","pv":{"as":{"is_cdb":0,"ri":50,"rn":"Spice Route","sid":)" +
                       std::to_string(app.sid) +
                       R"(,"tat":45,"uqr":""},"bd":null,"fl":1,"kit_cat":[],"menu":)" + std::string(kMenu) +
                       R"(,"sections":["5~Hall~1~2"],"tables":["7~T7~1~1~1~5","9~T9~1~1~1~5","12~T12~1~4~1~5"],)"
                       R"("v":)" + std::string(kTestingVersion) + R"(},"ss":true,"rat":0})");
  EXPECT_THAT(log.Lines(), Contains("UPI QR Code image path is not configured."));
  // The row, the registration and the page event.
  EXPECT_EQ(Int("SELECT user_id FROM captain_master WHERE session_id = ?", {app.sid}), 8);
  EXPECT_EQ(Text("SELECT device_info FROM captain_master WHERE session_id = ?", {app.sid}), "Pixel 7");
  EXPECT_EQ(Text("SELECT imei FROM captain_master WHERE session_id = ?", {app.sid}), "imei-8");
  EXPECT_EQ(Int("SELECT pid FROM captain_master WHERE session_id = ?", {app.sid}), 6);
  EXPECT_NE(Server().Registry().GetClient(app.sid), nullptr);
  ASSERT_TRUE(events_.WaitFor("1"));
  EXPECT_THAT(events_.Payloads(), Contains(Value(ValueMap{{"action", Value("1")}, {"user_id", Value("8")}})));
}

TEST_F(ConnectTest, KitchenDisplayGetsItsOwnTablesAndCategories) {
  auto [app, reply] = ConnectRaw(8, kProductKitchen, "kds-1", "7.0.0.0");
  ASSERT_NE(app.sid, 0);
  EXPECT_EQ(reply, R"({"msgId":"","pa":"1","pv":{"as":{"is_cdb":0,"ri":50,"rn":"Spice Route","sid":)" +
                       std::to_string(app.sid) +
                       R"(,"tat":45,"uqr":""},"bd":null,"fl":1,"kit_cat":["4~Tandoor"],"menu":)" + std::string(kMenu) +
                       R"(,"sections":[],"tables":["7~T7~5~1~1~1","9~T9~5~1~1~1","12~T12~5~1~4~1"],)"
                       R"("v":)" + std::string(kTestingVersion) + R"(},"ss":true,"rat":0})");
}

TEST_F(ConnectTest, WaiterWhoMayBillGetsBillingDataAndTheQr) {
  store_.Exec("UPDATE users SET is_cdb = 1 WHERE id = 8");
  store_.Exec("INSERT INTO rcpt_channels (id, is_show, rcpt_ch) VALUES (1, 1, 'Cash'), (2, 0, 'UPI')");
  const auto qr = store_.dir() / "upi.png";
  {
    std::ofstream f(qr, std::ios::binary);
    f << std::string("\x89PNG\r\n\x1a\n", 8) << "qr";
  }
  config::UPIQRCIMGPath.Set(qr.string());
  auto app = Connect(8, kProductCaptain);
  // The same device back after 45 minutes gets the full answer again, with
  // the same session.
  SetLastSync(app.sid, std::chrono::minutes(45));
  auto [again, text] = ConnectRaw(8, kProductCaptain, "dev8");
  auto full = json::Parse(text);
  ASSERT_TRUE(full.ok()) << text;
  EXPECT_EQ(again.sid, app.sid);
  const Json& pv = (*full)["pv"];
  EXPECT_EQ(pv["as"]["is_cdb"], 1);
  EXPECT_EQ(pv["as"]["uqr"], "data:image/png;base64,iVBORw0KGgpxcg==");
  EXPECT_EQ(pv["bd"]["rcpt_channels"].dump(),
            R"([{"id":1,"is_show":1,"rcpt_ch":"Cash"},{"id":2,"is_show":0,"rcpt_ch":"UPI"}])");
  EXPECT_EQ(pv["bd"]["inv_tmp"]["id"], 2);
  EXPECT_EQ(pv["bd"]["inv_tmp"]["inv_prfx"], "INV");
}

TEST_F(ConnectTest, BillingDataThinsOutOnFailures) {
  store_.Exec("UPDATE users SET is_cdb = 1 WHERE id = 8");
  store_.Exec("DROP TABLE rcpt_channels");
  store_.Exec("DELETE FROM invoice_templates");
  qd::test::LogCapture log;
  auto [app, text] = ConnectRaw(8, kProductCaptain, "dev8");
  auto full = json::Parse(text);
  ASSERT_TRUE(full.ok()) << text;
  EXPECT_EQ((*full)["ss"], true);
  const Json& bd = (*full)["pv"]["bd"];
  EXPECT_TRUE(bd["rcpt_channels"].is_null());
  EXPECT_EQ(bd["inv_tmp"]["id"], 0);
  bool template_logged = false, channels_logged = false;
  for (const auto& l : log.Lines()) {
    template_logged |= l.starts_with("Error fetching default invoice template for captain billing:");
    channels_logged |= l.starts_with("Error fetching receipt channels for captain billing:");
  }
  EXPECT_TRUE(template_logged);
  EXPECT_TRUE(channels_logged);
}

TEST_F(ConnectTest, RefusalsLeaveNoSession) {
  store_.Exec("INSERT INTO users (id, short_name, aa) VALUES (20, 'K', 2), (21, 'C', 1)");
  store_.Exec(
      "UPDATE users SET role_id = 3, role_name = 'Staff', user_name = 'u', name = 'n', email = '', mobile = '', "
      "status = 1, app_gf = '', device_lock = 0, user_time_out = 0, can_day_end = 0, is_cdb = 0 WHERE id >= 20");
  struct Case {
    int64_t user, product;
    std::string text;
  } cases[] = {
      {8, 5, "Unauthorized Device access."},
      {8, 0, "Unauthorized Device access."},
      {77, kProductCaptain, "The User ID doesn't exist in the users master table."},
      {20, kProductCaptain, "The user does not have access of Captain App."},
      {21, kProductKitchen, "The user does not have access of Kitchen App."},
  };
  qd::test::LogCapture log;
  for (const Case& c : cases) {
    auto [app, reply] = ConnectRaw(c.user, c.product, "dev");
    EXPECT_EQ(reply, R"({"msgId":"","pa":"0","pv":")" + c.text + R"(","ss":false,"rat":0})") << c.user;
    // The connection stays open and unauthenticated.
    EXPECT_EQ(json::Parse(app.AskRaw({{"ca", 52}, {"cv", {{"sid", 1}}}}))->at("pv"),
              "You are not active at POS, Login Again");
  }
  EXPECT_EQ(SessionRows(), 0);
  EXPECT_EQ(Server().Registry().Size(), 0u);
  EXPECT_THAT(log.Lines(), Contains("WARNING INFO: Unauthorized Device access."));
  EXPECT_THAT(log.Lines(), Contains("WARNING INFO: NThe User ID doesn't exist in the users master table."));
  EXPECT_THAT(log.Lines(), Contains("WARNING INFO: The user does not have access of Kitchen App."));
  // Access 2 still opens the kitchen display, access 1 the waiter app.
  EXPECT_NE(Connect(20, kProductKitchen).sid, 0);
  EXPECT_NE(Connect(21, kProductCaptain).sid, 0);
}

// The data of the full answer is read after the session step: a failed
// read refuses the connect and the row stays (the same device may retry).
TEST_F(ConnectTest, FailedDataReadsRefuseAfterTheSessionStep) {
  struct Case {
    std::string drop;
    int64_t product;
    std::string text;
  } cases[] = {
      {"table_section", kProductCaptain, "Server error fetching sections."},
      {"kitchen_category", kProductKitchen, "Server error fetching kitchen categories."},
      {"tables", kProductKitchen, "Server error fetching tables."},
      {"item_category", kProductCaptain, "Server error fetching menu."},
  };
  int64_t user = 30;
  for (const Case& c : cases) {
    store_.Exec("INSERT INTO users (id, short_name, role_id, role_name, user_name, name, email, mobile, status, aa, "
                "app_gf, device_lock, user_time_out, can_day_end, is_cdb) "
                "VALUES (?, 'X', 3, 'Staff', 'u', 'n', '', '', 1, 0, '', 0, 0, 0, 0)",
                {++user});
    store_.Exec("ALTER TABLE " + c.drop + " RENAME TO hidden_" + c.drop);
    auto [app, reply] = ConnectRaw(user, c.product, "dev");
    EXPECT_EQ(reply, R"({"msgId":"","pa":"0","pv":")" + c.text + R"(","ss":false,"rat":0})") << c.drop;
    EXPECT_EQ(Int("SELECT COUNT(*) FROM captain_master WHERE user_id = ?", {user}), 1) << c.drop;
    EXPECT_EQ(Server().Registry().Size(), 0u);
    store_.Exec("ALTER TABLE hidden_" + c.drop + " RENAME TO " + c.drop);
  }
}

TEST_F(ConnectTest, SameDeviceWithinHalfAnHourGetsTheShortAnswer) {
  auto first = Connect(8, kProductCaptain, "dev8");
  SetLastSync(first.sid, std::chrono::minutes(10));
  // The app opens a new connection while the old one is still up.
  auto [second, reply] = ConnectRaw(8, kProductCaptain, "dev8");
  EXPECT_EQ(second.sid, first.sid);
  EXPECT_EQ(reply, R"({"msgId":"","pa":"1","pv":{"as":{"is_cdb":0,"ri":50,"rn":"Spice Route","sid":)" +
                       std::to_string(first.sid) + R"(,"tat":45},"fl":0},"ss":false,"rat":0})");
  EXPECT_EQ(SessionRows(), 1);
  // The short answer registers the new connection all the same.
  EXPECT_EQ(Server().Registry().GetClient(first.sid).get() != nullptr, true);
  EXPECT_EQ(json::Parse(second.AskRaw({{"ca", 52}, {"cv", {{"sid", first.sid}}}}))->at("pa"), "52");
  // last_sync is the request time again.
  EXPECT_GT(Text("SELECT last_sync FROM captain_master WHERE session_id = ?", {first.sid}),
            IndiaText(std::chrono::system_clock::now() - std::chrono::minutes(1)));
}

// The same device back on a new connection before its old one dropped: the
// new connection holds the session, and what the old one does or suffers
// afterwards (a stale logout, its end) leaves the session alone.
TEST_F(ConnectTest, TheOldConnectionOfAReconnectedDeviceLeavesItsSessionAlone) {
  auto first = Connect(8, kProductCaptain, "dev8");
  auto [second, reply] = ConnectRaw(8, kProductCaptain, "dev8");
  ASSERT_EQ(second.sid, first.sid) << reply;
  ASSERT_TRUE(events_.WaitFor("1", 2));

  qd::test::LogCapture log;
  EXPECT_EQ(first.Ask(8)["pa"], "8");
  first.ws->Drop();
  // Both clean-ups, the logout's and the end's, find the session held.
  ASSERT_TRUE(qd::test::WaitUntil("both clean-ups",
                                  [&] { return log.Count("is held by another connection") == 2; }));
  EXPECT_EQ(SessionRows(), 1);
  EXPECT_EQ(second.Ask(52)["pa"], "52");
  Server().NotifyCaptainsOfTableUpdate();
  auto push = second.NextPush();
  ASSERT_TRUE(push.has_value());
  EXPECT_EQ((*push)["pa"], "100");
  auto acts = events_.Actions();
  EXPECT_EQ(std::count(acts.begin(), acts.end(), "8"), 0);

  // Its own end does end it.
  second.ws->Close();
  ASSERT_TRUE(events_.WaitFor("8"));
  EXPECT_EQ(SessionRows(), 0);
}

TEST_F(ConnectTest, AnotherDeviceOfTheSameUserIsRefused) {
  auto first = Connect(8, kProductCaptain, "dev-a");
  qd::test::LogCapture log;
  auto [second, reply] = ConnectRaw(8, kProductKitchen, "dev-b");
  EXPECT_THAT(log.Lines(),
              Contains("User 8 already connected from a different device (IMEI: dev-a). Blocking new login from dev-b."));
  EXPECT_EQ(reply,
            R"({"msgId":"","pa":"0","pv":"User already connected from another device. )"
            R"(Please disconnect it first or contact admin.","ss":false,"rat":0})");
  EXPECT_EQ(SessionRows(), 1);
  // Once the first device has gone, the second gets in.
  first.ws->Close();
  ASSERT_TRUE(events_.WaitFor("8"));
  ASSERT_TRUE(qd::test::WaitUntil("the first session ended", [&] { return SessionRows() == 0; }));
  EXPECT_EQ(json::Parse(Reconnect(second, 8, kProductKitchen, "dev-b"))->at("pa"), "1");
}

class SilentPhoneTest : public ConnectTest {
 protected:
  static constexpr std::chrono::milliseconds kPing{200};
  ServerSettings Settings() override {
    ServerSettings s;
    s.PingInterval = kPing;
    return s;
  }
};

// A phone that left the Wi-Fi sends no close and answers no ping; its
// connection goes after two unanswered pings, its session ends as at a
// close, and its waiter gets in from another phone. A phone that answers
// stays however long it is idle.
TEST_F(SilentPhoneTest, APhoneThatStopsAnsweringPingsFreesItsWaiter) {
  auto gone = qd::test::SilentApp::Connect(Server().Port());
  ASSERT_TRUE(gone.ok()) << gone.error().Text();
  ASSERT_TRUE((*gone)->Send(R"({"ca":1,"pid":6,"ui":8,"imei":"dev-a","di":"Pixel 7","v":"6.0.0.0"})").ok());
  auto connected = (*gone)->NextText();
  ASSERT_TRUE(connected.has_value());
  ASSERT_EQ(json::Parse(*connected)->at("pa"), "1");
  auto idle = Connect(9, kProductCaptain, "dev-c");
  ASSERT_TRUE(events_.WaitFor("1", 2));
  auto [refused, reply] = ConnectRaw(8, kProductCaptain, "dev-b");
  ASSERT_THAT(reply, HasSubstr("User already connected from another device."));

  qd::test::LogCapture log;
  (*gone)->StopAnsweringPings();
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(qd::test::WaitUntil("the silent phone's end", [&] {
    return log.Count("disconnected: no answer to 2 pings") == 1 && log.Count("Cleaned up session") == 1;
  }));
  // Not at the first silent ping: a ping sent just before it went quiet may
  // be one of the two, so at least one whole interval.
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, kPing);
  EXPECT_TRUE((*gone)->WaitEnded());
  EXPECT_EQ(Int("SELECT COUNT(*) FROM captain_master WHERE user_id = 8"), 0);
  ASSERT_TRUE(events_.WaitFor("8"));
  EXPECT_THAT(events_.Payloads(), Contains(Value(ValueMap{{"action", Value("8")}, {"user_id", Value("8")}})));
  EXPECT_EQ(json::Parse(Reconnect(refused, 8, kProductCaptain, "dev-b"))->at("pa"), "1");

  // The phone that answers outlasts more pings than the limit and is still
  // served.
  ASSERT_TRUE(qd::test::WaitUntil("three pings", [&] { return idle.ws->Pings() >= 3; }));
  EXPECT_EQ(idle.Ask(52)["pa"], "52");
  EXPECT_EQ(log.Count("no answer to"), 1);
}

TEST_F(ConnectTest, VersionAnswerFromTheCatalogue) {
  store_.Exec(
      "INSERT INTO cap_version (ver_name, ver_date, ver_code, product_id, forced, dwn_link, ver_msg, created_at) "
      "VALUES ('a', 1, '6.1.0', 6, 0, 'l1', 'm1', 'c'), ('b', 2, '6.2.0', 6, 1, 'l2', 'm2', 'c')");
  auto [app, reply] = ConnectRaw(8, kProductCaptain, "dev8", "6.1.0");
  EXPECT_THAT(reply, HasSubstr(R"("v":{"success":true,"message":"A new mandatory update (v6.2.0) is available. )"
                               R"(Your version is v6.1.0.","data":{"dwn_link":"l2","ver_code":"6.2.0","ver_msg":"m2"},)"
                               R"("is_newer":true,"is_forced":true})"));
  // The test builds' version skips the catalogue, for either product.
  auto [kds, kdsReply] = ConnectRaw(9, kProductKitchen, "dev9", "6.0.0.0");
  EXPECT_THAT(kdsReply, HasSubstr(R"("v":)" + std::string(kTestingVersion)));
  // A catalogue that cannot be read refuses the connect.
  store_.Exec("DROP TABLE cap_version");
  auto [broken, brokenReply] = ConnectRaw(8, kProductCaptain, "dev8", "6.1.0");
  EXPECT_EQ(brokenReply, R"({"msgId":"","pa":"0","pv":"Server error Captain App Version.","ss":false,"rat":0})");
}

// A connect for another user on a connection that holds a session ends
// that session first, so it does not keep its user's other devices out.
TEST_F(ConnectTest, ConnectAsAnotherUserEndsTheOldSession) {
  auto app = Connect(8, kProductCaptain, "tablet");
  const int64_t old = app.sid;
  ASSERT_TRUE(events_.WaitFor("1"));
  ASSERT_EQ(json::Parse(Reconnect(app, 9, kProductCaptain, "tablet"))->at("pa"), "1");
  EXPECT_NE(app.sid, old);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM captain_master WHERE session_id = ?", {old}), 0);
  EXPECT_EQ(Server().Registry().GetClient(old), nullptr);
  EXPECT_NE(Server().Registry().GetClient(app.sid), nullptr);
  ASSERT_TRUE(events_.WaitFor("8"));
  EXPECT_THAT(events_.Payloads(), Contains(Value(ValueMap{{"action", Value("8")}, {"user_id", Value("8")}})));
  // User 8's phone now gets in.
  EXPECT_NE(Connect(8, kProductCaptain, "phone").sid, 0);
  // A refused connect keeps the session the connection holds.
  auto [other, text] = ConnectRaw(9, kProductCaptain, "elsewhere");
  EXPECT_THAT(text, HasSubstr("User already connected from another device."));
  EXPECT_EQ(json::Parse(app.AskRaw({{"ca", 52}, {"cv", {{"sid", app.sid}}}}))->at("pa"), "52");
}

// Connects of one user at the same moment share one session row.
TEST_F(ConnectTest, SimultaneousConnectsOfOneUserMakeOneRow) {
  constexpr int kApps = 8;
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < kApps; ++i) {
    auto c = WsClient::Connect(Server().Port());
    ASSERT_TRUE(c.ok());
    clients.push_back(std::move(*c));
  }
  std::vector<int64_t> sids(kApps, 0);
  qd::test::RunTogether(kApps, [&](int i) {
    ASSERT_TRUE(clients[i]->SendJson({{"ca", 1}, {"pid", 6}, {"ui", 8}, {"imei", "dev8"}, {"v", "6.0.0.0"}}).ok());
    auto r = clients[i]->NextJson();
    if (r && (*r)["pa"] == "1") sids[i] = (*r)["pv"]["as"]["sid"].get<int64_t>();
  });
  EXPECT_EQ(SessionRows(), 1);
  for (int i = 0; i < kApps; ++i) EXPECT_EQ(sids[i], sids[0]) << i;
  EXPECT_NE(sids[0], 0);

  // Devices of one user racing: exactly one gets in.
  std::vector<std::unique_ptr<WsClient>> phones;
  for (int i = 0; i < kApps; ++i) {
    auto c = WsClient::Connect(Server().Port());
    ASSERT_TRUE(c.ok());
    phones.push_back(std::move(*c));
  }
  std::atomic<int> admitted{0};
  qd::test::RunTogether(kApps, [&](int i) {
    ASSERT_TRUE(phones[i]
                    ->SendJson({{"ca", 1}, {"pid", 6}, {"ui", 9}, {"imei", "phone" + std::to_string(i)},
                                {"v", "6.0.0.0"}})
                    .ok());
    auto r = phones[i]->NextJson();
    if (r && (*r)["pa"] == "1") ++admitted;
  });
  EXPECT_EQ(admitted.load(), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM captain_master WHERE user_id = 9"), 1);
}

}  // namespace
}  // namespace qd::server::test
