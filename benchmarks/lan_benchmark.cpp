// The LAN server's broadcast to many apps: 200 waiter apps connected over
// loopback, one table change pushed to all of them. Each iteration's time is
// from the push call to the moment the last app has read the push; p50 and
// p99 are reported as counters (microseconds). A second run does the same
// while one more app has stopped reading, and also reports what the push
// call itself costs then (it must not wait for that app).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "backend/core/log.h"
#include "backend/server/broadcasts.h"
#include "backend/server/lan_server.h"
#include "backend/server/registry.h"
#include "tests/support/lan_env.h"
#include "tests/support/store.h"
#include "tests/support/ws_client/ws_client.h"

namespace {

using namespace qd;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kApps = 200;

server::ActionTable ConnectOnly() {
  server::ActionTable t;
  t[1] = qd::test::StandInConnect;
  return t;
}

// The server on a fresh store with its 200 connected apps, made once.
struct Rig {
  qd::test::TestStore store;
  std::vector<std::unique_ptr<qd::test::WsClient>> apps;

  Rig() {
    log::SetOutput(std::fopen("/dev/null", "w"));
    store.MakeCurrent();
    qd::test::UseLoopbackLanServer();
    server::StartWebSocketServer(nullptr, ConnectOnly());
    if (qd::test::WaitForListeningPort() == 0) throw std::runtime_error("the server did not start");
    for (int i = 0; i < kApps; ++i) apps.push_back(Connect(i + 1));
  }

  std::unique_ptr<qd::test::WsClient> Connect(int user, int receiveBuffer = 0, int64_t* sid = nullptr) {
    qd::test::WsClient::Options o;
    o.ReceiveBuffer = receiveBuffer;
    auto c = qd::test::WsClient::Connect(server::ListeningPort(), o);
    if (!c.ok()) throw std::runtime_error(c.error().Text());
    auto client = std::move(*c);
    (void)client->SendJson({{"ca", 1}, {"pid", 6}, {"ui", user}, {"imei", "bench-" + std::to_string(user)}});
    auto reply = client->NextJson(5s);
    if (!reply) throw std::runtime_error("no connect answer");
    if (sid) *sid = (*reply)["pv"]["sid"].get<int64_t>();
    return client;
  }

  // One push to all; from the call to the last app's receipt.
  Clock::duration PushOnce(Clock::duration* callCost = nullptr) {
    auto start = Clock::now();
    server::NotifyCaptainsOfTableUpdate();
    if (callCost) *callCost = Clock::now() - start;
    Clock::time_point last = start;
    for (auto& app : apps) {
      auto f = app->Next(5s);
      if (!f) throw std::runtime_error("a push did not arrive");
      last = std::max(last, f->received);
    }
    return last - start;
  }
};

Rig& TheRig() {
  static Rig* rig = new Rig();
  return *rig;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

void Report(benchmark::State& state, const std::vector<double>& us) {
  state.counters["p50_us"] = Percentile(us, 0.50);
  state.counters["p99_us"] = Percentile(us, 0.99);
  state.counters["apps"] = kApps;
}

void BM_TableUpdateToAllApps(benchmark::State& state) {
  Rig& rig = TheRig();
  std::vector<double> us;
  for (auto _ : state) {
    auto d = rig.PushOnce();
    us.push_back(std::chrono::duration<double, std::micro>(d).count());
    state.SetIterationTime(std::chrono::duration<double>(d).count());
  }
  Report(state, us);
}
BENCHMARK(BM_TableUpdateToAllApps)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_TableUpdateWithOneStalledApp(benchmark::State& state) {
  Rig& rig = TheRig();
  // One more app that has stopped reading, its socket buffers and its queue
  // already full: every push of the run is dropped for it.
  int64_t sid = 0;
  auto stalled = rig.Connect(kApps + 1, 4096, &sid);
  stalled->StopReading();
  auto big = std::make_shared<const std::string>(std::string(64 * 1024, 'x'));
  auto client = server::Connections().GetClient(sid);
  for (int i = 0; i < 10000 && client->Queue(big); ++i) {
  }
  std::vector<double> us, callUs;
  for (auto _ : state) {
    Clock::duration call{};
    auto d = rig.PushOnce(&call);
    us.push_back(std::chrono::duration<double, std::micro>(d).count());
    callUs.push_back(std::chrono::duration<double, std::micro>(call).count());
    state.SetIterationTime(std::chrono::duration<double>(d).count());
  }
  Report(state, us);
  state.counters["call_p50_us"] = Percentile(callUs, 0.50);
  state.counters["call_p99_us"] = Percentile(callUs, 0.99);
  stalled->Drop();
}
BENCHMARK(BM_TableUpdateWithOneStalledApp)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
