// The captain device methods through the bridge: the staff users and their
// pairing, the disconnection of a waiter app (over a loopback LAN server
// and client), and the staff users pulled again from the stand-in back
// office.
#include <gtest/gtest.h>

#include "backend/server/lan_server.h"
#include "backend/server/protocol.h"
#include "tests/app/office_methods_fixture.h"
#include "tests/support/lan_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/ws_client/ws_client.h"

namespace qd::app::officetest {
namespace {

// Adds two staff users and a LAN server object to the office fixture. The server is built for
// every test but started only by the one that connects a waiter app; the others see users with no
// live connection.
class CaptainDevices : public OfficeMethods {
 protected:
  void SetUp() override {
    OfficeMethods::SetUp();
    test::UseLoopbackLanServer();
    // The disconnects go to a real server, which a test starts.
    companions->server =
        std::make_shared<server::LanServer>(store.handle(), net, app->context().followUps, server::ServerSettings{},
                                            server::ActionTable{{1, test::StandInConnect}});
    // User 7 has a paired device and user 8 has a NULL IMEI, so the list is read with both forms
    // present.
    store.Exec("INSERT INTO users (id, role_id, role_name, user_name, name, short_name, email, mobile, IMEI, status, "
               "aa, app_gf, device_lock, user_time_out, can_day_end, is_cdb) VALUES "
               "(7, 2, 'Captain', 'ravi', 'Ravi', 'RV', 'r@x', '98', 'imei-7', 1, 1, '', 0, 0, 0, 1), "
               "(8, 2, 'Captain', 'meena', 'Meena', 'MN', 'm@x', '97', NULL, 1, 1, '', 0, 0, 0, 0)");
  }
  void TearDown() override {
    // Done before the base tears down, since the server was given the store handle and the
    // follow-up runner that belong to it.
    companions->server.reset();  // stops it and ends its threads
    OfficeMethods::TearDown();
  }

  // Sorted by id, so a test can compare the whole table with a fixed list.
  std::vector<std::string> UserNames() {
    std::vector<std::string> out;
    for (const auto& r : *store.db().Query("SELECT user_name FROM users ORDER BY id")) out.push_back(r[0].as_string());
    return out;
  }
};

TEST_F(CaptainDevices, ListOfStaffUsers) {
  json::Json answer = Parsed("GetCaptainList");
  EXPECT_EQ(answer["message"], "SuccessFully Get Capption List");
  const json::Json& list = answer["data"]["captain_list"];
  // Stops the test here if the size is wrong, before the elements are indexed.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["IMEI"], "imei-7");
  EXPECT_EQ(list[0]["is_connected"], false);
  EXPECT_EQ(list[0]["is_visible"], true);
  EXPECT_EQ(list[0]["device_info"], nullptr);
  EXPECT_EQ(list[1]["user_name"], "meena");
}

TEST_F(CaptainDevices, DetailsOfAUserNotConnectedCarryThePairingAndStartTheServer) {
  json::Json answer = Parsed("GetCaptainDetails", "[7]");
  EXPECT_EQ(answer["message"], "SuccessFully Get Capption Details");
  const json::Json& captain = answer["data"]["captain"];
  EXPECT_EQ(captain["user_name"], "ravi");
  EXPECT_EQ(captain["is_connected"], false);
  EXPECT_EQ(captain["ip_address"], "127.0.0.1");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test; the image data itself is not compared.
  EXPECT_EQ(captain["qr_image"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
  // The companions were not running, so asking for the pairing details had to start them.
  EXPECT_EQ(companions->Seen(), (std::vector<std::string>{"start"}));

  // A server already running is not started again.
  companions->running = true;
  EXPECT_EQ(Parsed("GetCaptainDetails", "[8]")["success"], true);
  // Still the one "start" from the first request.
  EXPECT_EQ(companions->Seen().size(), 1u);

  json::Json unknown = Parsed("GetCaptainDetails", "[99]");
  EXPECT_EQ(unknown["success"], false);
  // Only the prefix is fixed; the cause that follows it is left open.
  EXPECT_EQ(unknown["message"].get<std::string>().rfind("Error getting user details: ", 0), 0u) << unknown.dump();
}

// With no row in captain_master there is no connection to close, so the call succeeds without a
// running server and just sends the page its update.
TEST_F(CaptainDevices, DisconnectOfAUserWithoutASessionRowTellsThePageOnly) {
  EXPECT_EQ(Answer("DisconnectCaptain", "[7]"), R"({"success":true,"message":"SuccessFully Disconnected Captain"})");
  EXPECT_EQ(window->Events(), (std::vector<std::string>{R"(serverUpdate {"action":"8","user_id":"7"})"}));
}

// The row names session 41, but the server holds no such client. The error must leave the row in
// place and send the page nothing, so the page is not told of a disconnect that did not happen.
TEST_F(CaptainDevices, DisconnectOfASessionLeftFromAnEarlierRunFails) {
  store.Exec("INSERT INTO captain_master (session_id, user_id, pid, imei) VALUES (41, 7, 6, 'imei-7')");
  test::LogCapture log;
  EXPECT_EQ(Answer("DisconnectCaptain", "[7]"),
            R"({"success":false,"message":"client with session ID 41 not found","error":{}})");
  EXPECT_EQ(Int("SELECT COUNT(*) FROM captain_master"), 1);
  EXPECT_TRUE(window->Events().empty());
  EXPECT_NE(log.Text().find("ERROR: CloseClientConnectionByUserID in DisconnectCaptain: client with session ID 41"),
            std::string::npos);
}

TEST_F(CaptainDevices, DisconnectClosesTheConnectedApp) {
  companions->server->Start([](const std::string&, const Value&) {});
  // The port is known only once the server listens; 0 means that it did not get that far.
  const uint16_t port = test::WaitForListeningPort(*companions->server);
  ASSERT_NE(port, 0);
  auto waiter = test::WsClient::Connect(port);
  ASSERT_TRUE(waiter.ok()) << waiter.error().Text();
  // The connect request names user 7 and the IMEI stored for that user, so the session belongs to
  // the first entry of the list.
  ASSERT_TRUE((*waiter)->SendJson({{"ca", 1}, {"pid", server::kProductCaptain}, {"ui", 7}, {"imei", "imei-7"}}).ok());
  auto connected = (*waiter)->NextJson();
  ASSERT_TRUE(connected.has_value());
  // This reply has to be read first, so that the next message taken from the socket is the one
  // about the disconnect.
  ASSERT_EQ((*connected)["pa"], "1");

  EXPECT_EQ(Parsed("GetCaptainList")["data"]["captain_list"][0]["is_connected"], true);
  EXPECT_EQ(Answer("DisconnectCaptain", "[7]"), R"({"success":true,"message":"SuccessFully Disconnected Captain"})");
  // The app is told with action "8" before the socket is closed, so it hears why the connection
  // ends.
  auto told = (*waiter)->NextJson();
  ASSERT_TRUE(told.has_value());
  EXPECT_EQ((*told)["pa"], "8");
  auto closed = (*waiter)->WaitClosed();
  ASSERT_TRUE(closed.has_value());
  // 1000 is the WebSocket code for a normal closure.
  EXPECT_EQ(closed->closeCode, 1000);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM captain_master"), 0);
  EXPECT_EQ(window->Events().front(), R"(serverUpdate {"action":"8","user_id":"7"})");
}

// The cases share one fixture and run in order, each building on the office state left by the one
// before. After each of them the old users must still be there, whether the pull broke at the
// network, in the answer or in the store.
TEST_F(CaptainDevices, ARefusedOrFailedPullKeepsTheUsers) {
  store.Exec("INSERT INTO captain_master (session_id, user_id, pid, imei) VALUES (41, 7, 6, 'imei-7')");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;  // "" for any text
  } cases[] = {
      {"unreachable", [&] { office.Drop("POST", Path("get_users")); }, ""},
      {"refused",
       [&] {
         // Undoes the dropped connection of the previous case, so that the refusal can be
         // received.
         office.Heal("POST", Path("get_users"));
         office.Reply("POST", Path("get_users"), 200, R"({"status":0,"message":"expired"})");
       },
       "response status is not 1, message: expired"},
      {"store fails",
       [&] {
         office.Reply("POST", Path("get_users"), 200, R"({"status":1,"data":[{"id":9,"user_name":"new"}]})");
         // The pull itself succeeds here and the insert fails. Finding both old names afterwards
         // shows that a failed replacement does not leave the table emptied or half filled.
         FailOn("INSERT ON users");
       },
       "failed to insert data into users table: injected fault"},
  };
  for (const auto& c : cases) {
    // Names the case in any failure reported from the loop body.
    SCOPED_TRACE(c.name);
    c.arrange();
    json::Json answer = Parsed("SyncCaptain");
    EXPECT_EQ(answer["success"], false);
    EXPECT_TRUE(answer.contains("error"));
    if (!c.message.empty()) {
      EXPECT_EQ(answer["message"], c.message);
    }
    EXPECT_EQ(UserNames(), (std::vector<std::string>{"ravi", "meena"}));
  }
}

// The answer renames user 7, omits user 8 and brings user 9 with just two fields. The table must
// follow it exactly, so "meena" goes and "anu" is accepted despite the fields left out.
TEST_F(CaptainDevices, SyncReplacesTheUsersAndKeepsTheAppSessions) {
  store.Exec("INSERT INTO captain_master (session_id, user_id, pid, imei) VALUES (41, 7, 6, 'imei-7')");
  office.Reply("POST", Path("get_users"), 200,
               R"({"status":1,"data":[{"id":7,"role_id":2,"role_name":"Captain","user_name":"ravi2","name":"Ravi",)"
               R"("short_name":"R2","email":"","mobile":"","status":1,"aa":1,"app_gf":"","device_lock":0,)"
               R"("user_time_out":0,"can_day_end":0,"can_do_billing":1},{"id":9,"user_name":"anu"}]})");
  test::LogCapture log;
  EXPECT_EQ(Answer("SyncCaptain"), R"({"success":true,"message":"Captain data synced successfully."})");
  EXPECT_EQ(log.Lines().front(), "Starting captain data sync...");
  EXPECT_EQ(UserNames(), (std::vector<std::string>{"ravi2", "anu"}));
  // The session row refers to user 7, whose row was replaced; the sync must not remove it along
  // with the old users.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM captain_master"), 1);
}

}  // namespace
}  // namespace qd::app::officetest
