// The program itself, started as a person or a test would: the page host in
// a fresh working directory, the back office a stand-in on loopback; the
// order of start-up and shutdown read back from the day's log.
#include <signal.h>

#include <gtest/gtest.h>

#include "backend/config/app_config.h"
#include "tests/shell/bridge_client.h"
#include "tests/shell/program.h"
#include "tests/support/backoffice/backoffice_standin.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ws_client/ws_client.h"

namespace qd::shell {
namespace {

class ProgramTest : public testing::Test {
 protected:
  ProgramTest() {
    office.Reply("POST", "/api/v2/chk_app_version_neo", 200, R"({"status":1,"new_ver":0})");
    test::WriteFile(dir.path() / "pos.ini",
                    "Base_Dir=/srv/qorvel\r\nep=" + office.URL("/api/v2/") + "\r\nls=" + office.BaseURL() + "\r\nPort=50999\r\n");
  }
  test::BackOfficeStandIn office;
  test::TempDir dir;
};

TEST_F(ProgramTest, StartsAndShutsDownInOrder) {
  Program program(dir.path());
  ASSERT_NE(program.port, 0) << "no address printed";
  {
    test::EventChannel events(program.port, program.token);
    ASSERT_TRUE(events.ok()) << events.error();
    test::HTTPReply r = test::Send(program.port, "POST", "/__bridge/call", R"({"id":1,"method":"__quit","args":[]})",
                                   {{"X-Bridge-Token", program.token}});
    EXPECT_EQ(r.body, R"({"id":1,"ok":true,"result":null})");
    EXPECT_EQ(events.Next(), R"({"event":"appShutdown","payload":"Application is shutting down"})");
  }
  ASSERT_EQ(program.Wait(), 0);

  auto lines = LogLines(dir.path());
  const bool checked = !office.RequestsTo("/api/v2/chk_app_version_neo").empty();
  std::vector<std::string> order = {
      "BaseDir : /srv/qorvel",
      "INFO: Successfully set Port from pos.ini to: 50999",
      "MY IP Address: ",
      "MY Default Gateway: ",
  };
  if (checked) order.push_back("INFO: Qorvel Dide Version Checking...");  // only with a network route
  for (std::string l : {"UI host: http://127.0.0.1:", "Application is shutting down, database connection closed.",
                        "Event 'appShutdown' emitted with message: Application is shutting down"}) {
    order.push_back(l);
  }
  long last = -1;
  for (const std::string& prefix : order) {
    long at = IndexOf(lines, prefix);
    EXPECT_GT(at, last) << prefix;
    last = at;
  }
  // The address goes to the log without its token.
  for (const std::string& l : lines) EXPECT_EQ(l.find(program.token), std::string::npos) << l;
}

// The kernel gives a process's signal to any thread that does not block it,
// and a library may start threads before main: each quit signal, sent to
// the process and to single threads of it, must run the one normal
// shutdown. An app connected to the LAN server gets the server's close
// frame (a logged-in waiter's "8" and close 1000 are the LAN server's own
// tests).
TEST_F(ProgramTest, QuitSignalsRunTheNormalShutdown) {
  enum class To { Process, MainThread, OtherThread };
  struct Case {
    int sig;
    To to;
    std::string name;
  } cases[] = {
      {SIGTERM, To::Process, "SIGTERM"},
      {SIGINT, To::Process, "SIGINT"},
      {SIGHUP, To::Process, "SIGHUP"},
      {SIGTERM, To::MainThread, "SIGTERM"},
      {SIGTERM, To::OtherThread, "SIGTERM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " to " + (c.to == To::Process ? "the process" : c.to == To::MainThread ? "the main thread" : "another thread"));
    test::TempDir run;
    const uint16_t lan_port = FreePort();
    test::WriteFile(run.path() / "pos.ini", "ep=" + office.URL("/api/v2/") + "\r\nls=" + office.BaseURL() +
                                                "\r\nPort=" + std::to_string(lan_port) + "\r\n");
    Program program(run.path());
    ASSERT_NE(program.port, 0);
    test::HTTPReply r = test::Send(program.port, "POST", "/__bridge/call",
                                   R"({"id":1,"method":"GetAppVersionInfo","args":[]})", {{"X-Bridge-Token", program.token}});
    EXPECT_EQ(r.body, R"({"id":1,"ok":true,"result":{"version":"2.0.0.0","build_time":")" + qd::config::AppConfigInstance.Get().APP_BUILDTIME + R"("}})");

    // The LAN server starts only where the machine has a network route.
    test::Send(program.port, "POST", "/__bridge/call", R"({"id":2,"method":"RetrySocket","args":[]})",
               {{"X-Bridge-Token", program.token}});
    std::unique_ptr<test::WsClient> waiter;
    for (int i = 0; i < 200 && !waiter && IndexOf(LogLines(run.path()), "Error #041") < 0; ++i) {
      if (auto w = test::WsClient::Connect(lan_port); w.ok()) {
        waiter = std::move(*w);
        // A keep-alive answered: the server has the connection in hand.
        ASSERT_TRUE(waiter->Send(R"({"ca":90})").ok());
        ASSERT_TRUE(waiter->NextJson(std::chrono::seconds(20)).has_value());
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    }

    program.Signal(c.sig, c.to == To::MainThread ? program.Pid() : c.to == To::OtherThread ? program.OtherThread() : 0);
    if (waiter) {
      std::optional<test::WsFrame> closed = waiter->WaitClosed(std::chrono::seconds(20));
      ASSERT_TRUE(closed.has_value());
      EXPECT_EQ(closed->error, boost::beast::websocket::make_error_code(boost::beast::websocket::error::closed).message());
    }
    ASSERT_EQ(program.Wait(), 0);
    auto lines = LogLines(run.path());
    EXPECT_GE(IndexOf(lines, "INFO: " + c.name + " received, shutting down"), 0);
    EXPECT_GT(IndexOf(lines, "Application is shutting down, database connection closed."),
              IndexOf(lines, "INFO: " + c.name + " received, shutting down"));
    EXPECT_GT(IndexOf(lines, "Event 'appShutdown' emitted with message: Application is shutting down"),
              IndexOf(lines, "Application is shutting down, database connection closed."));
  }
}

// One program per data folder, whichever mode: a second one on the folder
// ends at once with status 1 and names the folder and the program that
// holds it; on another folder a program runs; and once the first is killed
// (no chance to tidy up) the folder is free again.
TEST_F(ProgramTest, OneProgramPerDataFolder) {
  Program first(dir.path());
  ASSERT_NE(first.port, 0) << "no address printed";
  const std::string line = "another Qorvel Dide is already running on " +
                           (std::filesystem::canonical(dir.path()) / "data").string() + " (pid " +
                           std::to_string(first.Pid()) + ")";
  test::TempDir err;
  {
    Program second(dir.path(), err.path() / "stderr");
    EXPECT_EQ(second.port, 0);
    EXPECT_EQ(second.Wait(std::chrono::seconds(10)), 1);
    const std::string said = test::ReadFile(err.path() / "stderr");
    EXPECT_NE(said.find(line + "\n"), std::string::npos) << said;
    EXPECT_GE(IndexOf(LogLines(dir.path()), line), 0);
  }

  test::TempDir other;
  test::WriteFile(other.path() / "pos.ini", "ep=" + office.URL("/api/v2/") + "\r\nls=" + office.BaseURL() + "\r\n");
  Program elsewhere(other.path());
  EXPECT_NE(elsewhere.port, 0) << "a program on another folder was refused";

  first.Signal(SIGKILL);
  ASSERT_EQ(first.Wait(), 128 + SIGKILL);
  Program after(dir.path());
  EXPECT_NE(after.port, 0) << "the lock outlived its program";
}

}  // namespace
}  // namespace qd::shell
