// The LAN server under the loads and faults a busy restaurant gives it, over
// loopback in this one process (the idle peers of one run come from a child
// process, so that the server keeps the usual 1024 descriptors):
//
//  - BM_StopWithSilentApps/N: a stop (production limits, a 10 s deadline)
//    with N apps that answer pings but never their close frame;
//  - BM_KeepAliveWhileBackOfficeHangs/N: the keep-alive round trip of one
//    app while N apps wait on a back office that takes 8 s (action 10);
//  - BM_IdlePeersThenAWaiter: 2000 idle connections to the LAN port, then a
//    waiter's connect; the descriptors open during and after the upgrade
//    deadline;
//  - BM_PushToAllApps and BM_BareBeastFloor: one push to 200 waiter apps,
//    from the call to the last app's receipt, against a bare Beast server
//    that sends the same bytes to 200 clients in the same run;
//  - BM_KotSaveRoundTrip/W: the waiter's KOT save (the real action 3 on the
//    test restaurant) with 200 more apps connected, W waiters at once on
//    tables of their own; afterwards every acknowledged KOT is counted in
//    the store.
//
// Times are reported as counters (p50/p99 in microseconds or milliseconds),
// printed, never asserted.
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "backend/core/log.h"
#include "backend/server/broadcasts.h"
#include "backend/server/lan_server.h"
#include "backend/server/protocol.h"
#include "backend/server/registry.h"
#include "backend/services/connectivity.h"
#include "backend/services/http_request.h"
#include "tests/support/backoffice/backoffice_standin.h"
#include "tests/support/backoffice/office_link.h"
#include "tests/support/lan_env.h"
#include "tests/support/restaurant/kot_fixture.h"
#include "tests/support/store.h"
#include "tests/support/ws_client/silent_app.h"
#include "tests/support/ws_client/ws_client.h"

namespace {

using namespace qd;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using json::Json;

constexpr int kApps = 200;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

size_t OpenDescriptors() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += !e.path().empty();
  return n - 1;  // the listing's own
}

// The server on a fresh store with `actions`, its limits as in production
// unless `settings` says otherwise.
struct Server {
  qd::test::TestStore store;
  // Offline and already probed: no upload in the measured path.
  std::shared_ptr<services::Connectivity> net = Offline();
  // The store's runner, as main makes it, on the print server the
  // environment names.
  std::shared_ptr<controllers::FollowUpRunner> runner = std::make_shared<controllers::FollowUpRunner>(
      "the benchmark's counter and LAN server",
      controllers::FollowUpRunner::Options{.Spooler = rawprint::NewCupsSpooler()}, nullptr);
  std::unique_ptr<server::LanServer> lan;

  explicit Server(server::ActionTable actions, server::ServerSettings settings = {}) {
    Start(std::move(actions), settings);
  }
  // For a store seeded before the server starts.
  Server(server::ActionTable actions, server::ServerSettings settings, void (*seed)(database::Pool&)) {
    seed(store.db());
    Start(std::move(actions), settings);
  }
  static std::shared_ptr<services::Connectivity> Offline() {
    auto net = std::make_shared<services::Connectivity>(qd::test::LoopbackRoute());
    net->Hasnet = true;
    net->ModeStatus = services::kModeOffline;
    return net;
  }
  ~Server() {
    lan->Stop(Clock::now() + 10s);
    lan.reset();
  }

  void Start(server::ActionTable actions, server::ServerSettings settings) {
    qd::test::UseLoopbackLanServer();
    lan = std::make_unique<server::LanServer>(store.handle(), net, runner, std::move(settings), std::move(actions));
    lan->Start(nullptr);
    if (qd::test::WaitForListeningPort(*lan) == 0) throw std::runtime_error("the server did not start");
  }
};

server::ActionTable ConnectOnly() {
  server::ActionTable t;
  t[1] = qd::test::StandInConnect;
  return t;
}

// A waiter app connected to `server` as `user`; its session id in `sid`.
std::unique_ptr<qd::test::WsClient> ConnectApp(const Server& server, int64_t user, int64_t* sid = nullptr) {
  auto c = qd::test::WsClient::Connect(server.lan->Port());
  if (!c.ok()) throw std::runtime_error(c.error().Text());
  auto client = std::move(*c);
  (void)client->SendJson({{"ca", 1}, {"pid", 6}, {"ui", user}, {"imei", "bench-" + std::to_string(user)}});
  auto reply = client->NextJson(10s);
  if (!reply || (*reply)["pa"] != "1") throw std::runtime_error("no connect answer");
  if (sid) *sid = (*reply)["pv"]["sid"].get<int64_t>();
  return client;
}

// ---- A stop with apps that never answer their close ------------------------

void BM_StopWithSilentApps(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto server = std::make_unique<Server>(ConnectOnly());
    std::vector<std::unique_ptr<qd::test::SilentApp>> apps;
    for (int i = 0; i < state.range(0); ++i) {
      auto app = qd::test::SilentApp::Connect(server->lan->Port());
      if (!app.ok()) throw std::runtime_error(app.error().Text());
      (void)(*app)->Send(json::Dump(Json{{"ca", 1}, {"pid", 6}, {"ui", i + 1}, {"imei", "silent"}}));
      (*app)->NextText();
      apps.push_back(std::move(*app));
    }
    server->lan->NotifyCaptainsOfLogoutUpdate();
    state.ResumeTiming();
    const auto start = Clock::now();
    server->lan->Stop(start + 10s);
    state.counters["stop_s"] = std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    server.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StopWithSilentApps)->Arg(0)->Arg(1)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Keep-alives while a back office hangs ---------------------------------

void SeedNothing(database::Pool&) {}

void BM_KeepAliveWhileBackOfficeHangs(benchmark::State& state) {
  qd::test::BackOfficeStandIn office;
  qd::test::OfficeLink link(office, "tok-bench");
  office.Reply("POST", "/api/v2/get_cust_order_list", 200, R"({"status":1,"data":[]})");
  office.Stall("POST", "/api/v2/get_cust_order_list", 8s);
  server::ActionTable actions = server::DefaultActions();
  actions[1] = qd::test::StandInConnect;
  Server server(std::move(actions), {}, SeedNothing);

  std::vector<std::unique_ptr<qd::test::WsClient>> waiting;
  std::vector<int64_t> sids;
  for (int i = 0; i < state.range(0); ++i) {
    int64_t sid = 0;
    waiting.push_back(ConnectApp(server, 100 + i, &sid));
    sids.push_back(sid);
  }
  auto app = ConnectApp(server, 1);
  std::vector<double> ms;
  for (auto _ : state) {
    for (size_t i = 0; i < waiting.size(); ++i) (void)waiting[i]->SendJson({{"ca", 10}, {"cv", {{"sid", sids[i]}}}});
    std::this_thread::sleep_for(200ms);  // they are all at the back office now
    // Keep-alives for the next six seconds, while the others still wait.
    for (auto until = Clock::now() + 6s; Clock::now() < until;) {
      const auto sent = Clock::now();
      (void)app->SendJson({{"ca", 90}});
      auto r = app->NextJson(10s);
      if (!r) throw std::runtime_error("no keep-alive answer");
      ms.push_back(Ms(Clock::now() - sent));
      std::this_thread::sleep_for(10ms);
    }
    for (auto& w : waiting) {
      if (!w->NextJson(20s)) throw std::runtime_error("the back office request was not answered");
    }
  }
  state.counters["keepalive_p50_ms"] = Percentile(ms, 0.50);
  state.counters["keepalive_p99_ms"] = Percentile(ms, 0.99);
  state.counters["keepalive_max_ms"] = Percentile(ms, 1.0);
  state.counters["samples"] = static_cast<double>(ms.size());
}
BENCHMARK(BM_KeepAliveWhileBackOfficeHangs)->Arg(8)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Idle peers, then a waiter ---------------------------------------------

// The child's side: opens `count` connections to the port, says "ready"
// on standard output and holds them until standard input closes.
int IdlePeers(uint16_t port, int count) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  std::vector<int> fds;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < count; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      continue;
    }
    fds.push_back(fd);
  }
  std::printf("ready %zu\n", fds.size());
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}

// The program's usual descriptor limit while it lives, whatever the shell
// allows (the test clients of the other runs need more).
struct UsualDescriptorLimit {
  rlimit saved{};
  UsualDescriptorLimit() {
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit usual = saved;
    usual.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
    setrlimit(RLIMIT_NOFILE, &usual);
  }
  ~UsualDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved); }
};

void BM_IdlePeersThenAWaiter(benchmark::State& state) {
  UsualDescriptorLimit usual;
  Server server(ConnectOnly());
  const size_t idle = OpenDescriptors();
  for (auto _ : state) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    const std::string port = std::to_string(server.lan->Port());
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), const_cast<char*>("--idle-peers"), const_cast<char*>(port.c_str()),
                    const_cast<char*>("2000"), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), &fa, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    char line[64] = {};
    ssize_t n = ::read(out[0], line, sizeof line - 1);
    state.counters["peers_connected"] = n > 0 ? std::atof(line + 6) : 0;
    std::this_thread::sleep_for(500ms);  // the server has taken what it takes
    state.counters["fds_idle"] = static_cast<double>(idle);
    state.counters["fds_with_peers"] = static_cast<double>(OpenDescriptors());

    const auto start = Clock::now();
    std::unique_ptr<qd::test::WsClient> waiter;
    try {
      waiter = ConnectApp(server, 1);
    } catch (const std::exception&) {
    }
    state.counters["waiter_served"] = waiter ? 1 : 0;
    state.counters["waiter_connect_ms"] = Ms(Clock::now() - start);
    std::this_thread::sleep_for(server::ServerSettings{}.UpgradeDeadline + 2s);
    // The waiter's own connection (two descriptors) is still open.
    state.counters["fds_after_deadline"] = static_cast<double>(OpenDescriptors());
    ::close(in[1]);
    ::close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
  }
}
BENCHMARK(BM_IdlePeersThenAWaiter)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- A push to every app, against a bare Beast broadcast -------------------

// Sends one text to every connected client, nothing else.
class BareBroadcast {
 public:
  BareBroadcast() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency() / 2); ++i) {
      threads_.emplace_back([this] { io_.run(); });
    }
    Accept();
  }
  ~BareBroadcast() {
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  size_t Clients() {
    std::lock_guard lock(mu_);
    return streams_.size();
  }
  void Send(std::shared_ptr<const std::string> bytes) {
    std::lock_guard lock(mu_);
    for (auto& s : streams_) {
      boost::asio::post(s->ws.get_executor(), [s, bytes] {
        s->pending.push_back(bytes);
        if (s->pending.size() == 1) Write(s);
      });
    }
  }

 private:
  // One client: its stream and what waits to be written, one write at a time.
  struct Stream {
    explicit Stream(boost::asio::ip::tcp::socket socket) : ws(std::move(socket)) {}
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws;
    std::deque<std::shared_ptr<const std::string>> pending;
  };
  static void Write(const std::shared_ptr<Stream>& s) {
    s->ws.text(true);
    s->ws.async_write(boost::asio::buffer(*s->pending.front()), [s](boost::beast::error_code ec, size_t) {
      s->pending.pop_front();
      if (!ec && !s->pending.empty()) Write(s);
    });
  }
  void Accept() {
    acceptor_.async_accept(boost::asio::make_strand(io_), [this](boost::beast::error_code ec,
                                                                  boost::asio::ip::tcp::socket socket) {
      if (ec) return;
      auto s = std::make_shared<Stream>(std::move(socket));
      s->ws.async_accept([this, s](boost::beast::error_code ec) {
        if (ec) return;
        std::lock_guard lock(mu_);
        streams_.push_back(s);
      });
      Accept();
    });
  }

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_{io_.get_executor()};
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Stream>> streams_;
};

// The time from `send()` until every client has read one frame.
Clock::duration ToAll(const std::vector<std::unique_ptr<qd::test::WsClient>>& clients,
                      const std::function<void()>& send) {
  const auto start = Clock::now();
  send();
  Clock::time_point last = start;
  for (const auto& c : clients) {
    auto f = c->Next(10s);
    if (!f) throw std::runtime_error("a push did not arrive");
    last = std::max(last, f->received);
  }
  return last - start;
}

void Report(benchmark::State& state, const std::vector<double>& us) {
  state.counters["p50_us"] = Percentile(us, 0.50);
  state.counters["p99_us"] = Percentile(us, 0.99);
  state.counters["apps"] = kApps;
}

void BM_PushToAllApps(benchmark::State& state) {
  Server server(ConnectOnly());
  std::vector<std::unique_ptr<qd::test::WsClient>> apps;
  for (int i = 0; i < kApps; ++i) apps.push_back(ConnectApp(server, i + 1));
  std::vector<double> us;
  for (auto _ : state) {
    auto d = ToAll(apps, [&] { server.lan->NotifyCaptainsOfTableUpdate(); });
    us.push_back(Us(d));
    state.SetIterationTime(std::chrono::duration<double>(d).count());
  }
  Report(state, us);
}
BENCHMARK(BM_PushToAllApps)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_BareBeastFloor(benchmark::State& state) {
  BareBroadcast floor;
  std::vector<std::unique_ptr<qd::test::WsClient>> clients;
  for (int i = 0; i < kApps; ++i) {
    auto c = qd::test::WsClient::Connect(floor.Port());
    if (!c.ok()) throw std::runtime_error(c.error().Text());
    clients.push_back(std::move(*c));
  }
  while (floor.Clients() < kApps) std::this_thread::sleep_for(1ms);
  server::OutgoingMessage push{"", "100", Value(), true, 0};
  auto bytes = std::make_shared<const std::string>(*server::EncodeMessage(push));
  std::vector<double> us;
  for (auto _ : state) {
    auto d = ToAll(clients, [&] { floor.Send(bytes); });
    us.push_back(Us(d));
    state.SetIterationTime(std::chrono::duration<double>(d).count());
  }
  Report(state, us);
}
BENCHMARK(BM_BareBeastFloor)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

// ---- The waiter's KOT save with every app connected ------------------------

constexpr int kWaiterTables = 20;

void SeedRestaurant(database::Pool& db) {
  controllers::kottest::SeedRestaurant(db);
  for (int t = 0; t < kWaiterTables; ++t) {
    auto r = db.Exec(
        "INSERT INTO tables (id, tab_label, tab_type, tab_status, section_id, inv_id, oiid, order_type) "
        "VALUES (?, ?, 1, 1, 1, -1, 0, 1)",
        {int64_t{100 + t}, "W" + std::to_string(t)});
    if (!r.ok()) throw std::runtime_error(r.error().Text());
  }
}

void BM_KotSaveRoundTrip(benchmark::State& state) {
  config::ResetSessionForTest();
  config::UserID = 9;
  config::ShortName.Set("CSH");
  server::ActionTable actions = server::DefaultActions();
  actions[1] = qd::test::StandInConnect;
  Server server(std::move(actions), {}, SeedRestaurant);
  const auto dataDir = server.store.dir() / "tmp";
  std::filesystem::create_directories(dataDir);
  config::DataPaths paths;
  paths.RestoTMPDir = dataDir.string();
  config::DataPathsInstance.Set(paths);

  std::vector<std::unique_ptr<qd::test::WsClient>> watchers;
  for (int i = 0; i < kApps; ++i) watchers.push_back(ConnectApp(server, 1000 + i));
  const int waiters = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<qd::test::WsClient>> apps(waiters);
  std::vector<int64_t> sids(waiters);
  for (int w = 0; w < waiters; ++w) apps[w] = ConnectApp(server, 8, &sids[w]);
  // The watchers only take what comes.
  std::atomic<bool> watching{true};
  std::thread drain([&] {
    while (watching) {
      for (auto& w : watchers) w->Next(0ms);
      std::this_thread::sleep_for(1ms);
    }
  });

  constexpr int kSaves = 40;
  std::vector<std::vector<double>> ms(waiters);
  std::atomic<int> acknowledged{0};
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int w = 0; w < waiters; ++w) {
      threads.emplace_back([&, w] {
        for (int i = 0; i < kSaves; ++i) {
          Json request = {{"ca", 3},
                          {"msgId", "kot-" + std::to_string(waiters) + "-" + std::to_string(w) + "-" + std::to_string(i)},
                          {"cv",
                           {{"sid", sids[w]},
                            {"table_id", 100 + w},
                            {"kot", Json::array({{{"item_id", 3}, {"item_name", "Water"}, {"item_price", 20}, {"qty", 1}}})}}}};
          const auto sent = Clock::now();
          (void)apps[w]->SendJson(request);
          for (;;) {
            auto r = apps[w]->NextJson(20s);
            if (!r) throw std::runtime_error("no KOT answer");
            const std::string pa = (*r)["pa"].get<std::string>();
            if (pa == "100" || pa == "57") continue;
            ms[w].push_back(Ms(Clock::now() - sent));
            acknowledged += pa == "3";
            break;
          }
        }
      });
    }
    for (auto& t : threads) t.join();
  }
  watching = false;
  drain.join();
  std::vector<double> all;
  for (const auto& m : ms) all.insert(all.end(), m.begin(), m.end());
  state.counters["p50_ms"] = Percentile(all, 0.50);
  state.counters["p99_ms"] = Percentile(all, 0.99);
  state.counters["acknowledged"] = acknowledged.load();
  auto stored = server.store.db().QueryRow("SELECT COUNT(*), COUNT(DISTINCT kot_instance_id) FROM table_kot");
  state.counters["kots_stored"] = stored.ok() ? static_cast<double>((*stored)[0].as_int()) : -1;
  state.counters["kots_distinct"] = stored.ok() ? static_cast<double>((*stored)[1].as_int()) : -1;
}
BENCHMARK(BM_KotSaveRoundTrip)->Arg(1)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--idle-peers") == 0) {
    return IdlePeers(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]));
  }
  // Every test client has its own I/O context: a few descriptors each.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  log::SetOutput(std::fopen("/dev/null", "w"));
  if (!services::InitHTTPClient().ok()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
