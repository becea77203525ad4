// Prints acknowledged and the program ends before they are on paper:
// killed (SIGKILL, no chance to tidy up) or stopped (SIGTERM). The real
// program against a private CUPS, a stand-in back office and a waiter's app
// on the LAN server. After a restart and the cashier's login, every print it
// still owed that the print server never had is told to the page as not
// confirmed printed, naming the KOT or bill, its table and its printer; one
// the server had is asked after first, and told only when it did not
// print. None is sent again. At SIGTERM, a print that never started is told
// before the page goes.
//
// Where the print server hangs, it does so before the first print is asked
// of it, and every job begins with a question whose answer the program
// waits for (the queue's state, then the job's creation, then its
// document), so no job can reach the server before the program ends: once
// it resumes, it has none to print, which the tests check on the server
// itself.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/core/json.h"
#include "tests/shell/bridge_client.h"
#include "tests/shell/program.h"
#include "tests/support/backoffice/backoffice_standin.h"
#include "tests/support/backoffice/restaurant_office.h"
#include "tests/support/cups/private_cups.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/ws_client/ws_client.h"
#include "tests/support/wait.h"

namespace qd::shell {
namespace {

constexpr const char* kLost = "not confirmed printed before the program stopped: reprint from the order screen";

class LostPrints : public testing::Test {
 protected:
  LostPrints() {
    test::ServeRestaurant(office, restaurant);
    office.Reply("POST", "/api/v2/chk_app_version_neo", 200, R"({"status":1,"new_ver":0})");
    office.Reply("HEAD", "/probe", 204, "");
    test::WriteFile(dir.path() / "pos.ini", "ep=" + office.URL("/api/v2/") + "\nls=" + office.BaseURL() +
                                                "\nPort=" + std::to_string(lan_port) + "\n");
    cups.AddRawQueue("Kitchen", kitchen.port());
    cups.AddRawQueue("Counter", counter.port());
  }

  std::unique_ptr<Program> Start() {
    const std::string home = dir.path().string();
    auto p = std::make_unique<Program>(
        dir.path(), std::filesystem::path{},
        std::vector<std::string>{"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                 "XDG_DATA_HOME=" + home + "/share", "QD_PROBE_URLS=" + office.URL("/probe"),
                                 "QD_SHUTDOWN_WAIT_MS=1500"});
    EXPECT_NE(p->port, 0) << "no address printed by " << ProgramPath();
    return p;
  }

  // One page call's result; a failure names the call.
  json::Json Call(Program& p, const std::string& method, const std::string& args) {
    test::HTTPReply r = test::Send(p.port, "POST", "/__bridge/call",
                                   R"({"id":)" + std::to_string(++id_) + R"(,"method":")" + method + R"(","args":)" +
                                       args + "}",
                                   {{"X-Bridge-Token", p.token}});
    auto reply = json::ParseObject(r.body);
    if (!reply.ok() || !reply->value("ok", false) || !(*reply)["result"].value("success", false)) {
      ADD_FAILURE() << method << ": " << r.status << " " << r.body;
      return json::Json::object();
    }
    return (*reply)["result"];
  }

  void LogIn(Program& p) {
    Call(p, "QorvelLogin", R"([")" + restaurant.user + R"(",")" + restaurant.password + R"("])");
  }

  // The printer set-up of the counter: a kitchen profile that prints every
  // KOT, and the bills on the counter's printer.
  void SetUpPrinters(Program& p) {
    Call(p, "SaveKotPrinterProfiles",
         R"([[{"name":"Hot","printer_name":"Kitchen","kot_print_option":1,"font_size":"medium","preset_key":"epson80",)"
         R"("copies":1,"auto_print":true,"enabled":true,"category_scope":"all","category_ids":null}]])");
    Call(p, "SavePrinterSettings",
         R"([{"invoice_setup_enabled":true,"invoice_printer":"Counter","inv_preset_key":"epson80","invoice_copies":1,)"
         R"("print_invoice_enabled":true,"logo_on_invoice":false,"qr_timing":"","print_captain_name":false,)"
         R"("saved_settings":true}])");
  }

  // A waiter's app (the restaurant's captain, user 7) connected to the
  // program's LAN server once the page has started it; nothing where the
  // machine has no network route, for the program starts no LAN server then.
  std::unique_ptr<test::WsClient> ConnectWaiter(Program& p) {
    test::EventChannel events(p.port, p.token);
    EXPECT_TRUE(events.ok()) << events.error();
    Call(p, "RetrySocket", "[]");
    std::string started;  // "SKT200" listening, "E041" not started
    while (started != "SKT200" && started != "E041") {
      const std::string frame = events.Next(std::chrono::seconds(20));
      auto e = json::ParseObject(frame);
      if (!e.ok()) {
        ADD_FAILURE() << "the LAN server's start: " << frame;
        return nullptr;
      }
      if ((*e)["event"] == "serverUpdate") started = (*e)["payload"].value("action", "");
    }
    if (started == "E041") return nullptr;
    // The start is told as the server sets out to listen, a moment before
    // it takes connections.
    std::unique_ptr<test::WsClient> app;
    std::string refused;
    if (!test::WaitUntil("the LAN server taking connections", [&] {
          auto ws = test::WsClient::Connect(lan_port);
          if (ws.ok()) app = std::move(*ws);
          else refused = ws.error().Text();
          return app != nullptr;
        })) {
      ADD_FAILURE() << "the waiter's app: " << refused;
      return nullptr;
    }
    EXPECT_TRUE(app->Send(R"({"ca":1,"pid":6,"ui":7,"imei":"imei-7","di":"Pixel 7","v":"6.0.0.0"})").ok());
    std::optional<json::Json> reply = Reply(*app);
    if (!reply || (*reply)["pa"] != "1") {
      ADD_FAILURE() << "the waiter's connect: " << (reply ? reply->dump() : "no reply");
      return nullptr;
    }
    waiter_sid_ = (*reply)["pv"]["as"].value("sid", int64_t{0});
    return app;
  }

  // The waiter's KOT on table 1, as the app sends it: acknowledged.
  void WaiterKot(test::WsClient& app) {
    const json::Json kot = {{"ca", 3},
                            {"ui", 7},
                            {"cv",
                             {{"sid", waiter_sid_},
                              {"table_id", 1},
                              {"kot", json::Json::array({{{"id", 0},
                                                          {"item_id", 11},
                                                          {"item_name", "Lime"},
                                                          {"item_price", 40},
                                                          {"qty", 1},
                                                          {"kot_ncv", 0},
                                                          {"kitchen_cat_id", 0},
                                                          {"notes", ""},
                                                          {"variant_json", "[]"},
                                                          {"addons_json", "[]"},
                                                          {"soft_delete", 0}}})}}}};
    ASSERT_TRUE(app.SendJson(kot).ok());
    std::optional<json::Json> reply = Reply(app);
    ASSERT_TRUE(reply.has_value()) << "no answer to the waiter's KOT";
    EXPECT_EQ((*reply)["pa"], "3") << reply->dump();
  }

  // The app's next answer, past the server's pushes.
  static std::optional<json::Json> Reply(test::WsClient& app) {
    for (;;) {
      std::optional<json::Json> m = app.NextJson(std::chrono::seconds(20));
      if (!m || !m->contains("pa")) return m;
      const std::string pa = (*m)["pa"].get<std::string>();
      if (pa != "100" && pa != "57" && pa != "101") return m;
    }
  }

  // The lines that hold `text`.
  static long Count(const std::vector<std::string>& lines, const std::string& text) {
    long n = 0;
    for (const std::string& l : lines) n += l.find(text) != std::string::npos;
    return n;
  }

  // No job of either queue ever reached the print server (it keeps the
  // finished ones in its history too).
  void ExpectNoJobAtTheServer() {
    EXPECT_EQ(cups.AllJobs("Kitchen"), 0);
    EXPECT_EQ(cups.AllJobs("Counter"), 0);
  }

  int64_t SubmitKot(Program& p) {
    json::Json kot = Call(
        p, "SubmitKot",
        R"([{"order_details":{"table_id":1},"kot":[{"item_id":11,"item_name":"Lime","item_price":40,"item_qty":2}]}, 1])");
    return kot["data"].value("kot_id", int64_t{0});
  }

  // The page's print failures among the next events, until `count` came.
  static std::vector<json::Json> PrintFailures(test::EventChannel& events, size_t count) {
    std::vector<json::Json> out;
    while (out.size() < count) {
      const std::string frame = events.Next(std::chrono::seconds(20));
      auto e = json::ParseObject(frame);
      if (!e.ok()) {
        ADD_FAILURE() << "after " << out.size() << " print failures: " << frame;
        break;
      }
      if ((*e)["event"] == "printFailed") out.push_back((*e)["payload"]);
    }
    return out;
  }

  // "kot 1 Kitchen <error>": what a failure names.
  static std::multiset<std::string> Told(const std::vector<json::Json>& failures) {
    std::multiset<std::string> out;
    for (const json::Json& f : failures) {
      out.insert(f.value("kind", "") + " " + f.value("number", "") + " " + f.value("table", "") + " " +
                 f.value("printer", "") + " " + f.value("error", ""));
    }
    return out;
  }

  // A restart and the cashier's login: the failures told meanwhile.
  std::vector<json::Json> RestartAndLogIn(size_t expected) {
    auto again = Start();
    test::EventChannel events(again->port, again->token);
    EXPECT_TRUE(events.ok()) << events.error();
    LogIn(*again);
    std::vector<json::Json> told = PrintFailures(events, expected);
    // Told once: a second login has nothing left to tell, and nothing went
    // to a printer again.
    LogIn(*again);
    again->Signal(SIGTERM);
    EXPECT_EQ(again->Wait(), 0);
    ExpectNoJobAtTheServer();
    EXPECT_TRUE(kitchen.Jobs().empty() && counter.Jobs().empty());
    std::vector<std::string> lines = LogLines(dir.path());
    long warned = 0;
    for (const std::string& l : lines) warned += l.find(kLost) != std::string::npos;
    EXPECT_EQ(warned, static_cast<long>(expected));
    return told;
  }

  test::BackOfficeStandIn office;
  const test::FakeRestaurant restaurant;
  test::TempDir dir;
  test::PrivateCups cups;
  test::JobSink kitchen;
  test::JobSink counter;
  const uint16_t lan_port = FreePort();
  int id_ = 0;
  int64_t waiter_sid_ = 0;
};

// A counter KOT, a waiter's KOT and the table's bill, each acknowledged.
TEST_F(LostPrints, AKillWithPrintsPendingIsToldAfterTheRestart) {
  std::multiset<std::string> owed = {"kot 1 T1 Kitchen " + std::string(kLost),
                                     "bill INV00042 T1 Counter " + std::string(kLost)};
  {
    auto program = Start();
    LogIn(*program);
    SetUpPrinters(*program);
    std::unique_ptr<test::WsClient> waiter = ConnectWaiter(*program);
    ASSERT_FALSE(HasFailure());
    cups.Hang();
    const int64_t kot = SubmitKot(*program);
    ASSERT_GT(kot, 0);
    if (waiter) {
      WaiterKot(*waiter);
      owed.insert("kot 2 T1 Kitchen " + std::string(kLost));
    } else {
      std::cout << "[ NOTE     ] no network route: the program starts no LAN server, the waiter's KOT is left out\n";
    }
    Call(*program, "UpdateDeliveryItemStatus", "[[1, 2], 1]");
    json::Json bill = Call(*program, "GenerateInvoice",
                           R"([{"order_details":{"inv_id":0,"table_id":1,"total_rcpt_amount":0},"rcpt_data":[]}, 1, 1])");
    ASSERT_FALSE(HasFailure());
    program->Signal(SIGKILL);
    ASSERT_EQ(program->Wait(), 128 + SIGKILL);
  }
  cups.Resume();
  ExpectNoJobAtTheServer();
  std::vector<json::Json> told = RestartAndLogIn(owed.size());
  EXPECT_EQ(Told(told), owed);
}

TEST_F(LostPrints, ASigtermTellsWhatNeverStartedAndTheRestartWhatWasAtItsPrinter) {
  {
    auto program = Start();
    LogIn(*program);
    SetUpPrinters(*program);
    ASSERT_FALSE(HasFailure());
    test::EventChannel events(program->port, program->token);
    ASSERT_TRUE(events.ok()) << events.error();
    cups.Hang();
    const int64_t kot = SubmitKot(*program);
    ASSERT_GT(kot, 0);
    // Its cancellation waits behind the KOT's first ticket, which the hung
    // server holds.
    Call(*program, "EditKot", "[" + std::to_string(kot) + ", [], 1]");
    ASSERT_FALSE(HasFailure());
    program->Signal(SIGTERM);
    std::vector<json::Json> withdrawn = PrintFailures(events, 1);
    EXPECT_EQ(Told(withdrawn),
              (std::multiset<std::string>{"kot 1 T1 Kitchen not sent: the program is shutting down"}));
    ASSERT_EQ(program->Wait(), 0);
  }
  cups.Resume();
  std::vector<json::Json> told = RestartAndLogIn(1);
  EXPECT_EQ(Told(told), (std::multiset<std::string>{"kot 1 T1 Kitchen " + std::string(kLost)}));
}

// Killed while the print server holds the prints: the KOTs' tickets for a
// kitchen printer that takes the connection and reads nothing yet (the
// first one being sent, the second waiting behind it) and the bill for a
// counter printer that does the same. Once the program is gone, the kitchen
// printer reads its tickets, and the bill is cancelled at the server. After
// the restart only the bill is told; the tickets that printed are cleared
// with no warning, and nothing is sent again.
TEST_F(LostPrints, AfterAKillOnlyWhatDidNotPrintIsTold) {
  kitchen.Hold();
  counter.Hold();
  int64_t first = 0, second = 0;
  {
    auto program = Start();
    LogIn(*program);
    SetUpPrinters(*program);
    ASSERT_FALSE(HasFailure());
    first = SubmitKot(*program);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(kitchen.WaitHolding());
    second = SubmitKot(*program);
    ASSERT_GT(second, 0);
    Call(*program, "UpdateDeliveryItemStatus", "[[1, 2], 1]");
    Call(*program, "GenerateInvoice",
         R"([{"order_details":{"inv_id":0,"table_id":1,"total_rcpt_amount":0},"rcpt_data":[]}, 1, 1])");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(counter.WaitHolding());
    // The program notes each job the server took before it is killed.
    ASSERT_TRUE(test::WaitUntil("the print server's three jobs noted", [&] {
      return Count(LogLines(dir.path()), "is print job") >= 3;
    }));
    program->Signal(SIGKILL);
    ASSERT_EQ(program->Wait(), 128 + SIGKILL);
  }
  kitchen.Release();
  ASSERT_EQ(kitchen.WaitForJobs(2).size(), 2u);
  ASSERT_TRUE(cups.WaitUntilIdle("Kitchen"));
  cups.CancelJobs("Counter");
  ASSERT_TRUE(cups.WaitUntilIdle("Counter"));

  auto again = Start();
  test::EventChannel events(again->port, again->token);
  ASSERT_TRUE(events.ok()) << events.error();
  LogIn(*again);
  std::vector<json::Json> told = PrintFailures(events, 1);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].value("kind", ""), "bill");
  EXPECT_EQ(told[0].value("number", ""), "INV00042");
  EXPECT_EQ(told[0].value("printer", ""), "Counter");
  EXPECT_THAT(told[0].value("error", ""),
              testing::HasSubstr("not confirmed printed by the print server: it ended job"));
  // Each KOT's ticket is found printed, instead of told.
  ASSERT_TRUE(test::WaitUntil("both tickets found printed", [&] {
    return Count(LogLines(dir.path()), "printed, print job") >= 2;
  }));
  again->Signal(SIGTERM);
  EXPECT_EQ(again->Wait(), 0);
  std::vector<std::string> lines = LogLines(dir.path());
  for (int64_t kot : {first, second}) {
    const std::string which = "(id " + std::to_string(kot) + ") on Kitchen (profile Hot), owed since";
    long printed = 0, warned = 0;
    for (const std::string& l : lines) {
      if (l.find(which) == std::string::npos) continue;
      printed += l.find(": printed, print job") != std::string::npos;
      warned += l.rfind("WARN:", 0) == 0;
    }
    EXPECT_EQ(printed, 1) << "KOT id " << kot;
    EXPECT_EQ(warned, 0) << "KOT id " << kot;
  }
  EXPECT_EQ(Count(lines, kLost), 0);
  EXPECT_EQ(kitchen.Jobs().size(), 2u) << "nothing is sent again";
  EXPECT_EQ(cups.AllJobs("Kitchen"), 2);
  EXPECT_EQ(cups.AllJobs("Counter"), 1);
}

}  // namespace
}  // namespace qd::shell
