// The page host as the pages' bridge: calls and events over loopback, and
// the refusals of requests that do not come from the host's own page.
#include "backend/shell/page_host.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <future>

#include "backend/app/network_watcher.h"
#include "backend/config/app_config.h"
#include "backend/database/store_handle.h"
#include "backend/services/connectivity.h"
#include "tests/shell/bridge_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_net.h"
#include "tests/support/recording_spooler.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace qd::shell {
namespace {

// An App of the test's own: no store open yet, a connectivity state, the
// system's services and a runner of its own, printing on a recording
// spooler.
app::AppContext OwnContext() {
  app::AppContext ctx{.store = std::make_shared<database::StoreHandle>(),
                      .net = std::make_shared<services::Connectivity>(test::LoopbackProbes()),
                      .env = std::make_shared<services::SystemEnv>(test::LoopbackProbes())};
  ctx.spooler = std::make_shared<test::RecordingSpooler>();
  ctx.followUps = app::NewFollowUpRunner(ctx.events, ctx.spooler);
  return ctx;
}

class PageHostTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.Start(0).ok()); }
  ~PageHostTest() override {
    host.Stop();
  }

  std::string Own() const { return "http://127.0.0.1:" + std::to_string(host.Port()); }
  test::HTTPReply CallWith(const std::string& body, std::map<std::string, std::string> headers) {
    return test::Send(host.Port(), "POST", "/__bridge/call", body, std::move(headers));
  }

  app::App app{OwnContext()};
  PageHost host{app};
};

TEST_F(PageHostTest, RefusesWhatIsNotItsOwnPage) {
  const std::string call = R"({"id":1,"method":"GetAppVersionInfo","args":[]})";
  const std::string token = host.Token();
  const std::string port = std::to_string(host.Port());
  struct Case {
    std::string name;
    std::map<std::string, std::string> headers;
    int status;
    std::string why;
  } cases[] = {
      {"the page itself", {{"X-Bridge-Token", token}, {"Origin", Own()}}, 200, ""},
      {"no origin (a test client)", {{"X-Bridge-Token", token}}, 200, ""},
      {"no token", {}, 403, "missing or wrong token"},
      {"wrong token", {{"X-Bridge-Token", std::string(token.size(), '0')}}, 403, "missing or wrong token"},
      {"token prefix", {{"X-Bridge-Token", token.substr(0, 8)}}, 403, "missing or wrong token"},
      {"token in the query only", {}, 403, "missing or wrong token"},
      {"rebound host name", {{"X-Bridge-Token", token}, {"Host", "localhost:" + port}}, 403, "wrong Host"},
      {"other port", {{"X-Bridge-Token", token}, {"Host", "127.0.0.1:1"}}, 403, "wrong Host"},
      {"foreign page", {{"X-Bridge-Token", token}, {"Origin", "http://evil.test"}}, 403, "foreign Origin"},
      {"opaque origin", {{"X-Bridge-Token", token}, {"Origin", "null"}}, 403, "foreign Origin"},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    std::string target = c.name == "token in the query only" ? "/__bridge/call?bt=" + token : "/__bridge/call";
    test::HTTPReply r = test::Send(host.Port(), "POST", target, call, c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(r.body, R"({"id":1,"ok":true,"result":{"version":"2.0.0.0","build_time":")" + qd::config::AppConfigInstance.Get().APP_BUILDTIME + R"("}})");
      EXPECT_TRUE(log.Lines().empty()) << c.name;
    } else {
      EXPECT_EQ(log.Lines(), (std::vector<std::string>{"WARN: UI host refused POST /__bridge/call: " + c.why})) << c.name;
    }
  }
  EXPECT_EQ(test::Send(host.Port(), "GET", "/__bridge/opened").status, 403);

  // One hex digit changed (a fixed "0" would be the token itself when it starts with one).
  test::EventChannel wrong(host.Port(), (token[0] == '0' ? "1" : "0") + token.substr(1));
  EXPECT_FALSE(wrong.ok());
  test::EventChannel foreign(host.Port(), token, "http://evil.test");
  EXPECT_FALSE(foreign.ok());
  EXPECT_EQ(app.ctx(), nullptr);  // no refused channel started the App
}

TEST_F(PageHostTest, CallsDecodeStrictly) {
  std::map<std::string, std::string> h = {{"X-Bridge-Token", host.Token()}};
  app.context().net->Hasnet.store(false);
  EXPECT_EQ(CallWith(R"({"id":4,"method":"UpdateAppMode","args":["2"]})", h).body,
            R"({"id":4,"ok":false,"error":"UpdateAppMode: argument 1: expected integer, got string"})");
  EXPECT_EQ(CallWith(R"({"id":5,"method":"UpdateAppMode","args":[2]})", h).body,
            R"({"id":5,"ok":true,"result":{"success":true,"data":{"app_mode":2,"has_net":false,"show_internet_gone_alert":false,"show_internet_on_alert":false},"message":"App mode Updated successfully"}})");
  EXPECT_EQ(CallWith(R"({"id":6,"method":"QorvelLogin","args":["admin"]})", h).body,
            R"({"id":6,"ok":false,"error":"QorvelLogin: expected 2 arguments, got 1"})");
}

TEST_F(PageHostTest, EventsReachTheChannelOnlyAfterStartup) {
  {
    test::LogCapture log;
    app.SendToFrontend(app::kEventNetLost, nullptr);  // no page yet: lost
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Desk context not initialized"}));
  }
  test::EventChannel events(host.Port(), host.Token(), Own());
  ASSERT_TRUE(events.ok()) << events.error();
  ASSERT_TRUE(test::WaitUntil("the start hook", [&] { return app.ctx() != nullptr; }));  // the first channel acts as it

  app.SendToFrontend(app::kEventServerUpdate, ValueMap{{"action", "1"}, {"user_id", "12"}});
  app.SendToFrontend(app::kEventNetRestored, nullptr);
  app.SendToFrontend(app::kEventNetStatus, ValueMap{{"app_mode", 2}});
  EXPECT_EQ(events.Next(), R"({"event":"serverUpdate","payload":{"action":"1","user_id":"12"}})");
  EXPECT_EQ(events.Next(), R"({"event":"netRestored","payload":null})");
  EXPECT_EQ(events.Next(), R"({"event":"netStatus","payload":{"app_mode":2}})");
  app.Shutdown(host.Context());
  EXPECT_EQ(events.Next(), R"({"event":"appShutdown","payload":"Application is shutting down"})");
}

// Two tabs on one counter: the second is told, and serves nothing until it
// takes the counter over; the first then hears it was taken over and
// serves nothing, until the second closes. A client that names no page is
// served and hears the events throughout.
TEST_F(PageHostTest, OnePageDrivesTheCounterAtATime) {
  const std::string call = R"({"id":1,"method":"GetAppVersionInfo","args":[]})";
  auto status_of = [&](const std::string& page) {
    std::map<std::string, std::string> h = {{"X-Bridge-Token", host.Token()}};
    if (!page.empty()) h["X-Bridge-Page"] = page;
    return CallWith(call, h).status;
  };
  auto host_frame = [](const std::string& event) { return R"({"event":")" + event + R"(","payload":null})"; };

  test::EventChannel first(host.Port(), host.Token(), Own(), "first");
  ASSERT_TRUE(first.ok()) << first.error();
  for (int i = 0; i < 500 && app.ctx() == nullptr; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_NE(app.ctx(), nullptr);
  test::EventChannel tool(host.Port(), host.Token());
  auto second = std::make_unique<test::EventChannel>(host.Port(), host.Token(), Own(), "second");
  ASSERT_TRUE(second->ok()) << second->error();
  EXPECT_EQ(second->Next(), host_frame("__otherPage"));
  EXPECT_EQ(status_of("first"), 200);
  EXPECT_EQ(status_of("second"), 409);
  EXPECT_EQ(status_of(""), 200);

  app.SendToFrontend(app::kEventNetLost, nullptr);
  EXPECT_EQ(first.Next(), R"({"event":"netLost","payload":null})");
  EXPECT_EQ(tool.Next(), R"({"event":"netLost","payload":null})");

  ASSERT_TRUE(second->Send("take over"));
  EXPECT_EQ(first.Next(), host_frame("__takenOver"));
  // The event before it never reached the page that did not drive.
  EXPECT_EQ(second->Next(), host_frame("__admitted"));
  EXPECT_EQ(status_of("first"), 409);
  EXPECT_EQ(status_of("second"), 200);
  app.SendToFrontend(app::kEventNetRestored, nullptr);
  EXPECT_EQ(second->Next(), R"({"event":"netRestored","payload":null})");
  EXPECT_EQ(tool.Next(), R"({"event":"netRestored","payload":null})");

  second.reset();  // the tab that drove closes
  EXPECT_EQ(first.Next(), host_frame("__admitted"));
  EXPECT_EQ(status_of("first"), 200);
  app.SendToFrontend(app::kEventNetLost, nullptr);
  EXPECT_EQ(first.Next(), R"({"event":"netLost","payload":null})");
}

TEST_F(PageHostTest, OpenedAddressesAreListedNotOpened) {
  test::EventChannel events(host.Port(), host.Token());
  ASSERT_TRUE(events.ok());
  ASSERT_TRUE(test::WaitUntil("the start hook", [&] { return app.ctx() != nullptr; }));
  std::map<std::string, std::string> h = {{"X-Bridge-Token", host.Token()}};
  test::LogCapture log;
  EXPECT_EQ(CallWith(R"({"id":1,"method":"__openURL","args":["https://web.example.test/login"]})", h).body,
            R"({"id":1,"ok":true,"result":null})");
  EXPECT_EQ(CallWith(R"({"id":2,"method":"__openURL","args":["file:///etc/passwd"]})", h).body,
            R"({"id":2,"ok":false,"error":"refused to open this address"})");
  // A one-time login link: its token stays out of the log.
  EXPECT_EQ(CallWith(R"({"id":3,"method":"__openURL","args":["https://web.example.test/desk-login?token=s3cr3t#x"]})", h).body,
            R"({"id":3,"ok":true,"result":null})");
  EXPECT_EQ(test::Send(host.Port(), "GET", "/__bridge/opened", "", h).body,
            R"(["https://web.example.test/login","https://web.example.test/desk-login?token=s3cr3t#x"])");
  auto lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "OPEN_URL https://web.example.test/login"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "OPEN_URL https://web.example.test/desk-login"), lines.end());
  for (const std::string& l : lines) EXPECT_EQ(l.find("s3cr3t"), std::string::npos) << l;
}

// The download folder's files, for the browser's tab that a file address
// opens: only under the token, only inside the folder (no "..", encoded or
// not, nor a link leads out of it), only regular files, and a file the
// browser could run as a page only to be saved.
TEST_F(PageHostTest, DownloadsServeTheFolderOnlyUnderTheToken) {
  test::TempDir root;
  const std::filesystem::path folder = root.path() / "Downloads";
  std::filesystem::create_directories(folder / "receipts");
  test::WriteFile(folder / "INV 7#1.pdf", "%PDF-1.4 receipt");
  test::WriteFile(folder / "receipts" / "INV8.pdf", "%PDF-1.4 eight");
  test::WriteFile(folder / "page.html", "<script>alert(1)</script>");
  test::WriteFile(root.path() / "secret.txt", "outside");
  std::filesystem::create_symlink(root.path() / "secret.txt", folder / "link.txt");
  const std::string dir = folder.string();
  const std::string bt = "?bt=" + host.Token();
  auto get = [&](const std::string& target, std::map<std::string, std::string> headers = {}) {
    return test::Send(host.Port(), "GET", "/__bridge/downloads" + target, "", std::move(headers));
  };

  EXPECT_EQ(get(dir + "/INV%207%231.pdf" + bt).status, 404) << "no folder set yet";
  host.ServeDownloads(dir);
  test::HTTPReply pdf = get(dir + "/INV%207%231.pdf" + bt);
  EXPECT_EQ(pdf.status, 200);
  EXPECT_EQ(pdf.body, "%PDF-1.4 receipt");
  EXPECT_EQ(pdf.headers["Content-Type"], "application/pdf");
  EXPECT_EQ(pdf.headers["Content-Disposition"], "inline");
  EXPECT_EQ(get(dir + "/receipts/INV8.pdf" + bt).body, "%PDF-1.4 eight");
  test::HTTPReply html = get(dir + "/page.html" + bt);
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.headers["Content-Type"], "application/octet-stream");
  EXPECT_EQ(html.headers["Content-Disposition"], "attachment");

  struct Case {
    std::string name;
    std::string target;
    std::map<std::string, std::string> headers;
    int status;
  } cases[] = {
      {"no token", dir + "/INV%207%231.pdf", {}, 403},
      {"wrong token", dir + "/INV%207%231.pdf?bt=" + std::string(host.Token().size(), '0'), {}, 403},
      {"token as a header only", dir + "/INV%207%231.pdf", {{"X-Bridge-Token", host.Token()}}, 403},
      {"foreign page", dir + "/INV%207%231.pdf" + bt, {{"Origin", "http://evil.test"}}, 403},
      {"rebound host name", dir + "/INV%207%231.pdf" + bt, {{"Host", "localhost:" + std::to_string(host.Port())}}, 403},
      {"outside the folder", root.path().string() + "/secret.txt" + bt, {}, 404},
      {"up and out", dir + "/../secret.txt" + bt, {}, 404},
      {"up and out, encoded", dir + "/%2e%2e/secret.txt" + bt, {}, 404},
      {"up and out, encoded slash", dir + "/..%2fsecret.txt" + bt, {}, 404},
      {"a link out of the folder", dir + "/link.txt" + bt, {}, 404},
      {"the folder itself", dir + bt, {}, 404},
      {"a folder inside", dir + "/receipts" + bt, {}, 404},
      {"no such file", dir + "/INV9.pdf" + bt, {}, 404},
      {"a file elsewhere", "/etc/passwd" + bt, {}, 404},
  };
  for (const auto& c : cases) {
    test::HTTPReply r = get(c.target, c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body.find("outside"), std::string::npos) << c.name;
  }
}

// Another local process holds as many idle connections as the cap allows
// (each may stay for the request deadline, and be opened again): the page's
// call is still served, and the oldest of them is closed for it.
TEST_F(PageHostTest, IdleConnectionsAtTheCapGiveWayToThePage) {
  const size_t cap = PageHost::Limits{}.max_connections;
  std::vector<std::unique_ptr<test::RawConnection>> idle;
  for (size_t i = 0; i < cap; ++i) {
    idle.push_back(std::make_unique<test::RawConnection>(host.Port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  ASSERT_TRUE(test::WaitUntil("every idle connection taken", [&] { return host.Connections() == cap; }));

  test::HTTPReply r = CallWith(R"({"id":1,"method":"GetAppVersionInfo","args":[]})", {{"X-Bridge-Token", host.Token()}});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(idle.front()->ReadUntilClosed().closed);
  EXPECT_FALSE(idle.back()->ReadUntilClosed(std::chrono::milliseconds(200)).closed);
}

TEST_F(PageHostTest, ServesTheEmbeddedPages) {
  config::AppConfig saved = config::AppConfigInstance.Get();
  config::AppConfig c = saved;
  c.APIBaseURL = "https://api.example.test/api/v2/";
  config::AppConfigInstance.Set(c);
  test::HTTPReply index = test::Send(host.Port(), "GET", "/index.html?bt=x");
  config::AppConfigInstance.Set(saved);
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.headers["Content-Type"], "text/html; charset=utf-8");
  EXPECT_EQ(index.headers["Cache-Control"], "no-store");
  EXPECT_EQ(index.headers["Content-Security-Policy"],
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "font-src 'self' data:; media-src data:; connect-src 'self' https://api.example.test ws://127.0.0.1:" +
                std::to_string(host.Port()) +
                "; frame-ancestors 'none'; base-uri 'none'; form-action 'none'; object-src 'none'");
  EXPECT_NE(index.body.find("assets/js/bridge.js"), std::string::npos);
  EXPECT_EQ(test::Send(host.Port(), "GET", "/").body, index.body);
  test::HTTPReply js = test::Send(host.Port(), "GET", "/assets/js/bridge.js");
  EXPECT_EQ(js.headers["Content-Type"], "text/javascript; charset=utf-8");
  test::HTTPReply head = test::Send(host.Port(), "HEAD", "/assets/js/bridge.js");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["Content-Length"], std::to_string(js.body.size()));
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(test::Send(host.Port(), "GET", "/no/such/file.js").status, 404);
  EXPECT_EQ(test::Send(host.Port(), "GET", "/../CMakeLists.txt").status, 404);
  EXPECT_EQ(test::Send(host.Port(), "DELETE", "/index.html").status, 405);
}

// The bounds of a connection, each with a host of small limits so that the
// test need not wait long.
class PageHostLimits : public testing::Test {
 protected:
  static PageHost::Limits Small() {
    PageHost::Limits l;
    l.max_connections = 3;
    l.request_deadline = std::chrono::milliseconds(400);
    l.max_call_bytes = 64 * 1024;
    l.max_channel_frames = 8;
    return l;
  }
  PageHost& Start(PageHost::Limits limits = Small()) {
    host = std::make_unique<PageHost>(app, limits);
    EXPECT_TRUE(host->Start(0).ok());
    return *host;
  }
  std::string CallHeaders(const std::string& token, const std::string& body_framing) const {
    return "POST /__bridge/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host->Port()) +
           "\r\nX-Bridge-Token: " + token + "\r\nContent-Type: application/json\r\n" + body_framing + "\r\n";
  }
  static bool Logged(const test::LogCapture& log, const std::string& line) {
    auto lines = log.Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // A connection on which a call was answered (it has shown the token),
  // left open.
  std::unique_ptr<test::RawConnection> Proven() {
    auto raw = std::make_unique<test::RawConnection>(host->Port());
    const std::string body = R"({"id":1,"method":"GetAppVersionInfo","args":[]})";
    EXPECT_TRUE(raw->Write(CallHeaders(host->Token(), "Content-Length: " + std::to_string(body.size()) + "\r\n") + body));
    EXPECT_EQ(raw->Status(), 200);
    return raw;
  }
  // Waits (with a generous limit) until the host holds `n` connections.
  ::testing::AssertionResult ConnectionsBecome(size_t n) {
    return test::WaitUntil(std::to_string(n) + " connections", [&] { return host->Connections() == n; });
  }

  app::App app{OwnContext()};
  std::unique_ptr<PageHost> host;
};

TEST_F(PageHostLimits, HeadersAreJudgedBeforeAnyBodyIsRead) {
  PageHost& host = Start();
  const std::string wrong(host.Token().size(), host.Token()[0] == '0' ? '1' : '0');
  struct Case {
    std::string name, token, framing;
    int status;
  } cases[] = {
      {"a stranger announcing 100 MB", wrong, "Content-Length: 100000000\r\n", 403},
      {"a stranger sending chunks", wrong, "Transfer-Encoding: chunked\r\n", 403},
      {"the page announcing more than a call needs", host.Token(), "Content-Length: 65537\r\n", 413},
  };
  for (const Case& c : cases) {
    test::RawConnection raw(host.Port());
    ASSERT_TRUE(raw.connected()) << c.name;
    ASSERT_TRUE(raw.Write(CallHeaders(c.token, c.framing))) << c.name;
    // Answered on the headers alone, without waiting for a byte of the body.
    EXPECT_EQ(raw.Status(), c.status) << c.name;
    EXPECT_TRUE(raw.ReadUntilClosed().closed) << c.name;
  }

  // A chunked call of the page that runs past the cap is cut there: the
  // host takes little more than the cap (and what the sockets buffer).
  test::RawConnection raw(host.Port());
  ASSERT_TRUE(raw.Write(CallHeaders(host.Token(), "Transfer-Encoding: chunked\r\n")));
  const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  size_t sent = 0;
  while (sent < 100u * 1024 * 1024 && raw.Write(chunk, std::chrono::seconds(5))) sent += chunk.size();
  EXPECT_LT(sent, 16u * 1024 * 1024);
  EXPECT_TRUE(ConnectionsBecome(0));
}

TEST_F(PageHostLimits, SlowAndIdleConnectionsEndAtTheDeadline) {
  PageHost& host = Start();
  const std::string port = std::to_string(host.Port());
  struct Case {
    std::string name, sent;
  } cases[] = {
      {"nothing sent", ""},
      {"half a request line", "GET /index.ht"},
      {"headers never finished", "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nAccept: "},
      {"a call's body never finished", CallHeaders(host.Token(), "Content-Length: 100\r\n") + "{\"id\":1,"},
      {"idle after a reply", "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n"},
  };
  for (const Case& c : cases) {
    test::RawConnection raw(host.Port());
    ASSERT_TRUE(raw.Write(c.sent)) << c.name;
    test::RawConnection::Received got = raw.ReadUntilClosed(std::chrono::seconds(20));
    EXPECT_TRUE(got.closed) << c.name;
    EXPECT_EQ(got.bytes.rfind("HTTP/1.1 200", 0) == 0, c.name == "idle after a reply") << c.name;
  }
  EXPECT_TRUE(ConnectionsBecome(0));
}

// At the cap a connection that has not shown the token gives way to a new
// one; only connections that have all shown it refuse one more.
TEST_F(PageHostLimits, AtTheCapOnlyConnectionsWithTheTokenRefuseOneMore) {
  PageHost::Limits l = Small();
  l.request_deadline = std::chrono::seconds(60);  // the idle ones stay for the test
  PageHost& host = Start(l);
  std::vector<std::unique_ptr<test::RawConnection>> proven;
  for (int i = 0; i < 2; ++i) proven.push_back(Proven());
  test::RawConnection stranger(host.Port());
  ASSERT_TRUE(ConnectionsBecome(3));
  {
    test::LogCapture log;
    std::unique_ptr<test::RawConnection> page = Proven();
    EXPECT_TRUE(stranger.ReadUntilClosed().closed);
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"WARN: UI host closed its oldest connection without the token: 3 are open"}));
    for (auto& p : proven) EXPECT_FALSE(p->ReadUntilClosed(std::chrono::milliseconds(200)).closed);
    proven.push_back(std::move(page));
  }
  ASSERT_TRUE(ConnectionsBecome(3));
  {
    test::LogCapture log;
    test::RawConnection one_more(host.Port());
    EXPECT_EQ(one_more.Status(), 503);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"WARN: UI host refused a connection: 3 are open"}));
  }
  proven.pop_back();
  ASSERT_TRUE(ConnectionsBecome(2));
  test::HTTPReply r = test::Send(host.Port(), "POST", "/__bridge/call", R"({"id":1,"method":"GetAppVersionInfo","args":[]})",
                                 {{"X-Bridge-Token", host.Token()}});
  EXPECT_EQ(r.status, 200);
}

// Out of descriptors, the host neither ends nor spins: it pauses its
// accepting, says so, and serves again once descriptors are free. (Both
// ends of the connections are in this process.)
TEST_F(PageHostLimits, OutOfDescriptorsTheHostPausesAndGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan's type check asks the system for a pipe to read memory through;
  // with no descriptor left it takes every object for a wrong type. The
  // ThreadSanitizer and release builds run this test.
  GTEST_SKIP() << "the sanitizers' own checks need descriptors";
#endif
  PageHost::Limits l = Small();
  l.max_connections = 1000;
  l.request_deadline = std::chrono::seconds(60);
  PageHost& host = Start(l);
  test::LogCapture log;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  size_t open_now = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++open_now;
  rlimit low = saved;
  low.rlim_cur = open_now + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  const std::string refused = "WARN: UI host accept error: Too many open files; trying again in 50 ms";
  std::vector<std::unique_ptr<test::RawConnection>> held;
  // One connection at a time, each taken or refused by the host before the
  // next, until it is out of descriptors.
  for (int i = 0; i < 64 && !Logged(log, refused); ++i) {
    auto raw = std::make_unique<test::RawConnection>(host.Port());
    if (!raw->connected()) break;  // this side is out of descriptors too
    held.push_back(std::move(raw));
    const size_t taken = held.size();
    ASSERT_TRUE(test::WaitUntil("the connection taken or refused",
                                [&] { return host.Connections() >= taken || Logged(log, refused); }));
  }
  EXPECT_TRUE(test::WaitUntil("the refused accept logged", [&] { return Logged(log, refused); }));

  held.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  test::HTTPReply r = test::Send(host.Port(), "POST", "/__bridge/call", R"({"id":1,"method":"GetAppVersionInfo","args":[]})",
                                 {{"X-Bridge-Token", host.Token()}});
  EXPECT_EQ(r.status, 200);
}

TEST_F(PageHostLimits, AChannelThatStopsReadingIsClosed) {
  PageHost& host = Start();
  test::EventChannel stalled(host.Port(), host.Token());
  ASSERT_TRUE(stalled.ok());
  ASSERT_TRUE(test::WaitUntil("the start hook", [&] { return app.ctx() != nullptr; }));
  test::LogCapture log;
  // More than the sockets between them can hold, never read.
  const std::string big(64 * 1024, 'x');
  for (int i = 0; i < 400; ++i) app.SendToFrontend(app::kEventServerUpdate, ValueMap{{"blob", big}});
  const std::string closed = "WARN: UI host closed an event channel 8 frames behind";
  EXPECT_TRUE(test::WaitUntil("the channel closed", [&] { return Logged(log, closed); }, std::chrono::seconds(20)));
  // Nothing is left to wait for at the end.
  EXPECT_TRUE(host.Drain(std::chrono::seconds(10)));
}

TEST_F(PageHostLimits, StopLeavesACallInFlightBehind) {
  // Held by the call too: it may outlive this body by a moment.
  auto entered = std::make_shared<std::promise<void>>();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(app.registry()
                  .Bind("GetTables",
                        [entered, released](const app::Args&) -> Result<json::OrderedJson> {
                          entered->set_value();
                          released.wait_for(std::chrono::seconds(60));
                          return json::OrderedJson(true);
                        })
                  .ok());
  PageHost& host = Start();
  std::thread page([&] {
    try {
      test::Send(host.Port(), "POST", "/__bridge/call", R"({"id":1,"method":"GetTables","args":[]})",
                 {{"X-Bridge-Token", host.Token()}});
    } catch (const std::exception&) {
      // The host closed the connection: expected.
    }
  });
  EXPECT_EQ(entered->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto stopped = std::async(std::launch::async, [&] { host.Stop(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  release.set_value();
  stopped.wait();
  page.join();
}

}  // namespace
}  // namespace qd::shell
