// One kitchen printer of three off on a busy night: how long the other two
// printers' tickets take from each KOT's answer, and what becomes of the
// tickets of the one that is off. The real App on the test restaurant
// through the loopback page host, and its LAN server with 10 waiter apps
// on loopback, sharing one runner; three kitchen printer profiles that
// print every KOT on three raw queues of a private CUPS: two whose
// "printers" are socket listeners that note when each job arrived whole, and
// one whose printer takes the connection and never reads (a printer switched
// off behind a network box). The counter and the ten waiters each save KOTs
// on a table of their own at an even pace, together 1, 2, then 4 KOTs a
// second, each rate for 2 minutes (or the seconds given as the argument).
//
// Printed to standard error, never asserted, for each rate: the healthy
// printers' answer-to-ticket p50, p99 and slowest (goal: p99 under 1 s),
// their tickets missing or told (goal: none), where the slowest 1% of them
// spent their time (waiting in their lanes, being handed to the print
// server, from there to the printer), and of the printer that is off the
// tickets told and the latest warning after its answer (goal: each told,
// within the 15 s deadline).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backend/app/app.h"
#include "backend/app/companions.h"
#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/database/models/kot_printer_profiles.h"
#include "backend/server/lan_server.h"
#include "backend/services/connectivity.h"
#include "backend/services/http_request.h"
#include "benchmarks/counter_bench.h"
#include "tests/support/cups/private_cups.h"
#include "tests/support/lan_env.h"
#include "tests/support/restaurant/kitchen_profile.h"
#include "tests/support/store.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ws_client/ws_client.h"

namespace {

using namespace qd;
using bench::Clock;
using bench::Must;
using json::Json;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kWaiters = 10;
constexpr int kSources = kWaiters + 1;  // source 0 is the counter
constexpr int kRates[] = {1, 2, 4};     // KOTs a second, all sources together
const char* const kHealthy[] = {"hot", "cold"};
constexpr const char* kOff = "bar";
constexpr double kDeadlineSeconds = 15;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The table of `source` in the run at `rate`, its id and label.
int64_t TableId(int rate, int source) { return 3000 + rate * 100 + source; }
std::string TableLabel(int rate, int source) { return fmt::format("R{}S{:02}", rate, source); }

// A KOT answered: its ticket heading starts "<table>/<number>/".
struct Kot {
  std::string table;
  int number = 0;
  Clock::time_point answered;
  std::string Heading() const { return fmt::format("{}/{}/", table, number); }
};

// A waiter's app on the LAN server, saving KOTs on its table.
class Waiter {
 public:
  Waiter(uint16_t port, int64_t user) {
    auto c = test::WsClient::Connect(port);
    Must(c.ok(), "a waiter's connection");
    app_ = std::move(*c);
    (void)app_->SendJson({{"ca", 1}, {"pid", 6}, {"ui", user}, {"imei", fmt::format("bench-{}", user)}});
    std::optional<Json> reply = Reply();
    Must(reply && (*reply)["pa"] == "1", "a waiter's connect");
    sid_ = (*reply)["pv"]["sid"].get<int64_t>();
  }
  // One KOT on `table`; whether it was acknowledged.
  bool SaveKot(int64_t table, const std::string& msg_id) {
    (void)app_->SendJson(
        {{"ca", 3},
         {"msgId", msg_id},
         {"cv",
          {{"sid", sid_},
           {"table_id", table},
           {"kot", Json::array({{{"item_id", 3}, {"item_name", "Water"}, {"item_price", 20}, {"qty", 1}}})}}}});
    std::optional<Json> reply = Reply();
    return reply && (*reply)["pa"] == "3";
  }

 private:
  // The next answer, past the server's pushes.
  std::optional<Json> Reply() {
    for (;;) {
      std::optional<Json> m = app_->NextJson(seconds(30));
      if (!m || !m->contains("pa")) return m;
      const std::string pa = (*m)["pa"].get<std::string>();
      if (pa != "100" && pa != "57" && pa != "101") return m;
    }
  }
  std::unique_ptr<test::WsClient> app_;
  int64_t sid_ = 0;
};

// The heading "R<rate>S<nn>/<number>/" a ticket's bytes hold, or "".
std::string HeadingIn(std::string_view bytes) {
  auto digits = [&](size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i) {
      if (bytes[i] < '0' || bytes[i] > '9') return false;
    }
    return true;
  };
  for (size_t at = bytes.find('R'); at != std::string_view::npos; at = bytes.find('R', at + 1)) {
    const size_t s = bytes.find('S', at);
    const size_t slash = s == std::string_view::npos ? s : bytes.find('/', s);
    const size_t end = slash == std::string_view::npos ? slash : bytes.find('/', slash + 1);
    if (end == std::string_view::npos || end - at > 16) continue;
    if (digits(at + 1, s) && slash == s + 3 && digits(s + 1, slash) && digits(slash + 1, end)) {
      return std::string(bytes.substr(at, end + 1 - at));
    }
  }
  return "";
}

// The program's spooler, noting when each ticket's hand-over to the print
// server began and ended, by printer and heading.
class TimingSpooler final : public rawprint::Spooler {
 public:
  struct Handed {
    Clock::time_point began, ended;
  };
  explicit TimingSpooler(std::shared_ptr<rawprint::Spooler> real) : real_(std::move(real)) {}

  Status PrintRaw(const std::string& printer, const std::string& document, std::string_view data) override {
    return real_->PrintRaw(printer, document, data);
  }
  Status PrintPdf(const std::string& printer, const std::string& document, std::string_view pdf) override {
    return real_->PrintPdf(printer, document, pdf);
  }
  Status PrintRawBy(const std::string& printer, const std::string& document, std::string_view data,
                    Clock::time_point by) override {
    return real_->PrintRawBy(printer, document, data, by);
  }
  Status PrintPdfBy(const std::string& printer, const std::string& document, std::string_view pdf,
                    Clock::time_point by) override {
    return real_->PrintPdfBy(printer, document, pdf, by);
  }
  std::optional<rawprint::ServerJob> Submit(const rawprint::JobRequest& job, Clock::time_point by,
                                            rawprint::JobEnd ended) override {
    const auto began = Clock::now();
    std::optional<rawprint::ServerJob> taken = real_->Submit(job, by, std::move(ended));
    const auto done = Clock::now();
    std::lock_guard lock(mu_);
    handed_[{job.Printer, HeadingIn(job.Data)}] = {began, done};
    return taken;
  }
  void Follow(const rawprint::ServerJob& job, Clock::time_point by, rawprint::JobEnd ended) override {
    real_->Follow(job, by, std::move(ended));
  }
  Result<std::vector<std::string>> InstalledPrinters() override { return real_->InstalledPrinters(); }

  std::optional<Handed> Of(const std::string& printer, const std::string& heading) const {
    std::lock_guard lock(mu_);
    auto it = handed_.find({printer, heading});
    if (it == handed_.end()) return std::nullopt;
    return it->second;
  }

 private:
  const std::shared_ptr<rawprint::Spooler> real_;
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, Handed> handed_;
};

struct Printers {
  test::JobSink healthy[2];
  test::HungPrinter off;
};

// Runs `rate` KOTs a second for `length` from every source, each at an even
// pace, staggered; the KOTs answered.
std::vector<Kot> Load(bench::Bridge& counter, std::vector<std::unique_ptr<Waiter>>& waiters, int rate,
                      Clock::duration length) {
  std::mutex mu;
  std::vector<Kot> kots;
  std::atomic<int> failed{0};
  const auto start = Clock::now() + milliseconds(200);
  const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
      static_cast<double>(kSources) / rate));
  std::vector<std::thread> threads;
  for (int source = 0; source < kSources; ++source) {
    threads.emplace_back([&, source] {
      const int64_t table = TableId(rate, source);
      auto next = start + every * source / kSources;
      for (int number = 1; next < start + length; ++number, next += every) {
        std::this_thread::sleep_until(next);
        bool ok = true;
        if (source == 0) {
          counter.Call("SubmitKot", bench::KotJson(table));
        } else {
          ok = waiters[source - 1]->SaveKot(table, fmt::format("kot-{}-{}-{}", rate, source, number));
        }
        const auto answered = Clock::now();
        if (!ok) {
          ++failed;
          --number;
          continue;
        }
        std::lock_guard lock(mu);
        kots.push_back({TableLabel(rate, source), number, answered});
      }
    });
  }
  for (auto& t : threads) t.join();
  if (failed > 0) std::cerr << fmt::format("  {} waiter KOTs were not acknowledged\n", failed.load());
  return kots;
}

// When each ticket of the run at `rate` arrived on `sink`, by its heading.
std::map<std::string, Clock::time_point> Arrivals(const test::JobSink& sink, int rate) {
  std::map<std::string, Clock::time_point> at;
  for (const auto& job : sink.Arrivals()) {
    for (int source = 0; source < kSources; ++source) {
      const std::string table = TableLabel(rate, source) + "/";
      const size_t from = job.bytes.find(table);
      if (from == std::string::npos) continue;
      const size_t end = job.bytes.find('/', from + table.size());
      if (end != std::string::npos) at.emplace(job.bytes.substr(from, end + 1 - from), job.at);
    }
  }
  return at;
}

void Measure(int rate, const std::vector<Kot>& kots, Printers& printers, const bench::RecordingPage& page,
             const TimingSpooler& spooler) {
  // Every ticket ends: on its printer, or told (those of the printer that
  // is off by their deadline).
  const auto until = Clock::now() + seconds(40);
  std::map<std::string, Clock::time_point> arrived[2];
  std::map<std::string, bench::RecordingPage::Told> told_off, told_healthy;
  for (;;) {
    for (int p = 0; p < 2; ++p) arrived[p] = Arrivals(printers.healthy[p], rate);
    told_off.clear();
    told_healthy.clear();
    const std::string this_run = fmt::format("R{}S", rate);
    for (const auto& w : page.told()) {
      if (w.table.rfind(this_run, 0) != 0) continue;
      const std::string heading = w.table + "/" + w.number + "/";
      (w.printer == kOff ? told_off : told_healthy).emplace(heading, w);
    }
    size_t ended = told_off.size();
    for (int p = 0; p < 2; ++p) ended += arrived[p].size();
    if (ended >= 3 * kots.size() || Clock::now() > until) break;
    std::this_thread::sleep_for(milliseconds(100));
  }

  std::vector<double> ms;
  // Of each ticket: answer to ticket, then the parts of it: waiting in its
  // lane, handed over, and from the print server's answer to the printer.
  std::vector<std::array<double, 4>> parts;
  size_t missing = 0;
  auto Ms = [](Clock::duration d) { return std::max(0.0, std::chrono::duration<double, std::milli>(d).count()); };
  for (const Kot& k : kots) {
    for (int p = 0; p < 2; ++p) {
      auto it = arrived[p].find(k.Heading());
      if (it == arrived[p].end()) {
        ++missing;
        continue;
      }
      ms.push_back(Ms(it->second - k.answered));
      if (auto handed = spooler.Of(kHealthy[p], k.Heading())) {
        parts.push_back({ms.back(), Ms(handed->began - k.answered), Ms(handed->ended - handed->began),
                         Ms(it->second - handed->ended)});
      }
    }
  }
  // The slowest 1% (at least one), on average, by part.
  std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a[0] > b[0]; });
  std::array<double, 4> slowest{};
  const size_t tail = std::max<size_t>(1, parts.size() / 100);
  for (size_t i = 0; i < tail && i < parts.size(); ++i) {
    for (int j = 0; j < 4; ++j) slowest[j] += parts[i][j] / static_cast<double>(std::min(tail, parts.size()));
  }
  double latest_told = 0;
  size_t told_late = 0;
  for (const Kot& k : kots) {
    auto it = told_off.find(k.Heading());
    if (it == told_off.end()) continue;
    const double after = Seconds(it->second.at - k.answered);
    latest_told = std::max(latest_told, after);
    told_late += after > kDeadlineSeconds;
  }
  std::sort(ms.begin(), ms.end());
  std::cerr << fmt::format(
      "{} KOT/s, {} KOTs from the counter and {} waiter apps, printer {} off:\n"
      "  healthy printers ({} tickets): answer to ticket p50 {:.1f} ms   p99 {:.1f} ms   slowest {:.1f} ms   "
      "(goal p99 < 1000 ms); {} missing, {} told (goal 0 and 0)\n"
      "  the slowest 1% of those, on average: {:.1f} ms, of which {:.1f} ms waiting in their lanes, {:.1f} ms "
      "being handed to the print server, {:.1f} ms from there to the printer\n"
      "  printer off ({} tickets): {} told, {} of them later than 15 s after the answer, the latest {:.2f} s "
      "(goal: all told within 15 s)\n",
      rate, kots.size(), kWaiters, kOff, 2 * kots.size(), ms.empty() ? 0 : bench::At(ms, 0.5),
      ms.empty() ? 0 : bench::At(ms, 0.99), ms.empty() ? 0 : ms.back(), missing, told_healthy.size(), slowest[0],
      slowest[1], slowest[2], slowest[3], kots.size(),
      told_off.size(), told_late, latest_told);
}

}  // namespace

int main(int argc, char** argv) {
  const Clock::duration length = seconds(argc > 1 ? std::max(1, std::atoi(argv[1])) : 120);
  bench::QuietCashier();
  Must(services::InitHTTPClient().ok(), "HTTP client");

  // Offline: no bill is made, and no write waits for a back office.
  auto net = std::make_shared<services::Connectivity>(test::LoopbackRoute());
  net->Hasnet = true;
  net->ModeStatus = services::kModeOffline;

  test::TestStore store;
  std::vector<std::pair<int64_t, std::string>> tables;
  for (int rate : kRates) {
    for (int source = 0; source < kSources; ++source) tables.emplace_back(TableId(rate, source), TableLabel(rate, source));
  }
  bench::SeedCounter(store, tables);
  std::vector<models::KotPrinterProfile> profiles;
  for (const char* queue : {kHealthy[0], kHealthy[1], kOff}) {
    models::KotPrinterProfile p = test::KitchenPrinterProfile();
    p.Name = queue;
    p.PrinterName = queue;
    profiles.push_back(p);
  }
  Must(models::SaveKotPrinterProfiles(store.db(), profiles).ok(), "KOT profiles");
  test::TempDir work;
  test::ScopedCwd cwd(work.path());

  Printers printers;
  test::PrivateCups cups;
  for (int p = 0; p < 2; ++p) cups.AddRawQueue(kHealthy[p], printers.healthy[p].port());
  cups.AddRawQueue(kOff, printers.off.port());

  // As main wires the program: one spooler and one runner for the counter
  // and the LAN server.
  auto page = std::make_shared<bench::RecordingPage>();
  auto timing = std::make_shared<TimingSpooler>(rawprint::NewCupsSpooler());
  std::shared_ptr<rawprint::Spooler> spooler = timing;
  auto events = std::make_shared<app::EventBus>();
  std::shared_ptr<controllers::FollowUpRunner> runner = app::NewFollowUpRunner(events, spooler);
  test::UseLoopbackLanServer();
  server::ActionTable actions = server::DefaultActions();
  actions[1] = test::StandInConnect;
  auto lan = std::make_shared<server::LanServer>(store.handle(), net, runner, server::ServerSettings{},
                                                 std::move(actions));
  {
    bench::Counter counter(app::AppContext{.companions = app::LinkLanServer(lan),
                                           .store = store.handle(),
                                           .net = net,
                                           .env = std::make_shared<services::SystemEnv>(net->Settings()),
                                           .events = events,
                                           .followUps = runner,
                                           .spooler = spooler},
                           page);
    lan->Start([](const std::string&, const Value&) {});
    const uint16_t port = test::WaitForListeningPort(*lan);
    Must(port != 0, "the LAN server's start");
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (int w = 0; w < kWaiters; ++w) waiters.push_back(std::make_unique<Waiter>(port, 8));

    for (int rate : kRates) {
      std::vector<Kot> kots = Load(counter.bridge, waiters, rate, length);
      Measure(rate, kots, printers, *page, *timing);
    }
    waiters.clear();
    counter.Stop();
  }
  log::SetOutput(nullptr);
  return 0;
}
