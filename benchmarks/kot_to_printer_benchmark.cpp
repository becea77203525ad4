// How long a counter KOT's tickets take from the KOT's answer to the
// kitchen's printers, with the back office hung, and what becomes of them
// when the print server stops as well. The real App on the test restaurant
// through the loopback page host, three kitchen printer profiles that print
// every KOT on three raw queues of a private CUPS, and the bills on a fourth;
// each queue's "printer" is a socket listener that notes when each job
// arrived whole. The stand-in back office takes every bill's upload and never
// answers it, while its internet probe does, and 300 bills are made first.
//
// Printed to standard error, never asserted:
// - hung back office: p50, p99 and the slowest of 40 KOTs, from the answer
//   to its tickets on all three printers (goal: p99 under 1 s);
// - print server stopped as well (cupsd SIGSTOPped for a while under a
//   steady flow of KOTs and a burst just before it stops, then resumed): of
//   every ticket, whether it printed (and how many only later than 15 s
//   after their answer, with no warning) or the page was told (printFailed)
//   as not printed or as not confirmed printed, and the latest either came,
//   and the latest warning, after its answer (goal: every ticket, within the
//   15 s deadline); once the server is back, the tickets told as not printed
//   that printed anyway and the tickets printed twice (goal: none of
//   either), and how many of those told as not confirmed printed did print.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backend/app/app.h"
#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/database/models/kot_printer_profiles.h"
#include "backend/services/connectivity.h"
#include "backend/services/http_request.h"
#include "backend/shell/page_host.h"
#include "benchmarks/counter_bench.h"
#include "tests/support/backoffice/backoffice_standin.h"
#include "tests/support/backoffice/office_link.h"
#include "tests/support/cups/private_cups.h"
#include "tests/support/restaurant/kitchen_profile.h"
#include "tests/support/store.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace qd;
using bench::Bridge;
using bench::Clock;
using bench::Must;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kBills = 300;
constexpr int kBillTables = 20;  // the bills' tables, each freed by its bill
constexpr int kMeasured = 40;    // KOTs timed with the back office hung
// The print server's stop: KOTs every kPace, the server stopped after
// kBeforeStop (just after a burst of kBurst KOTs) for kStopped, and KOTs
// until kAfterResume after it is back.
constexpr milliseconds kPace{500};
constexpr milliseconds kBeforeStop{3000};
constexpr int kBurst = 6;
constexpr milliseconds kStopped{25000};
constexpr milliseconds kAfterResume{5000};
constexpr int kStopKots = 80;  // tables for them, at most

const char* const kQueues[] = {"hot", "cold", "bar"};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using RecordingPage = bench::RecordingPage;

// The three kitchen printers.
struct Kitchen {
  test::JobSink sinks[3];
};

// What became of the tickets of the KOTs on some tables: when each arrived
// on each printer (a KOT's heading starts "<table>/"), and the page's
// warning of each, at one moment.
struct Seen {
  std::map<std::pair<std::string, size_t>, std::vector<Clock::time_point>> arrived;
  std::map<std::pair<std::string, size_t>, RecordingPage::Told> told;

  Seen(const Kitchen& kitchen, const RecordingPage* page, const std::vector<std::string>& tables) {
    for (size_t q = 0; q < 3; ++q) {
      for (const auto& job : kitchen.sinks[q].Arrivals()) {
        for (const auto& t : tables) {
          if (job.bytes.find(t + "/") != std::string::npos) arrived[{t, q}].push_back(job.at);
        }
      }
    }
    if (!page) return;
    for (const auto& w : page->told()) {
      for (size_t q = 0; q < 3; ++q) {
        if (w.printer == kQueues[q]) told.emplace(std::pair{w.table, q}, w);
      }
    }
  }
  const std::vector<Clock::time_point>& Arrived(const std::string& table, size_t q) const {
    static const std::vector<Clock::time_point> none;
    auto it = arrived.find({table, q});
    return it == arrived.end() ? none : it->second;
  }
  const RecordingPage::Told* Told(const std::string& table, size_t q) const {
    auto it = told.find({table, q});
    return it == told.end() ? nullptr : &it->second;
  }
  // The first of its arrival and its warning.
  std::optional<Clock::time_point> Ended(const std::string& table, size_t q) const {
    std::optional<Clock::time_point> first;
    for (auto at : Arrived(table, q)) first = std::min(first.value_or(at), at);
    if (const auto* w = Told(table, q)) first = std::min(first.value_or(w->at), w->at);
    return first;
  }
};

// Waits until every ticket of the KOTs on `tables` has ended (arrived, or
// told when `page` is given), or the timeout; true when they all did.
bool WaitEnded(const Kitchen& kitchen, const RecordingPage* page, const std::vector<std::string>& tables,
               Clock::duration timeout) {
  const auto until = Clock::now() + timeout;
  for (;;) {
    Seen seen(kitchen, page, tables);
    bool all = true;
    for (const auto& t : tables) {
      for (size_t q = 0; q < 3; ++q) all = all && seen.Ended(t, q).has_value();
    }
    if (all) return true;
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
}

struct Kot {
  std::string table;
  Clock::time_point answered;
};

// One KOT on `table`, answered.
Kot Submit(Bridge& bridge, int64_t table, const std::string& label) {
  bridge.Call("SubmitKot", bench::KotJson(table));
  return {label, Clock::now()};
}

// The hung back office's run: 300 bills, then KOTs timed to their tickets.
void HungBackOffice(Bridge& bridge, Kitchen& kitchen, test::JobSink& billing, test::BackOfficeStandIn& office) {
  const auto start = Clock::now();
  std::vector<std::string> tables;
  for (int i = 0; i < kBills; ++i) {
    const int64_t table = 100 + i % kBillTables;
    bridge.Call("SubmitKot", bench::KotJson(table));
    bridge.Call("GenerateInvoice", bench::BillJson(table));
  }
  const double made = Seconds(Clock::now() - start);
  // Their tickets and bills drain from CUPS before the timing starts.
  const bool drained = [&] {
    for (auto& s : kitchen.sinks) {
      if (s.WaitForJobs(kBills, seconds(180)).size() < static_cast<size_t>(kBills)) return false;
    }
    return billing.WaitForJobs(kBills, seconds(180)).size() >= static_cast<size_t>(kBills);
  }();
  std::cerr << fmt::format(
      "{} bills (each after a KOT) made in {:.1f} s, their prints on paper {:.1f} s after the first{}; {} uploads "
      "taken by the hung back office so far\n",
      kBills, made, Seconds(Clock::now() - start), drained ? "" : " (some still missing)",
      office.RequestsTo("/api/v2/gen_inv").size());

  std::vector<Kot> kots;
  std::vector<std::string> labels;
  for (int i = 0; i < kMeasured; ++i) {
    const std::string label = fmt::format("Q{:03}", i);
    kots.push_back(Submit(bridge, 1000 + i, label));
    labels.push_back(label);
    std::this_thread::sleep_for(milliseconds(100));
  }
  const bool all = WaitEnded(kitchen, nullptr, labels, seconds(60));
  const Seen seen(kitchen, nullptr, labels);
  std::vector<double> ms;
  for (const Kot& k : kots) {
    Clock::time_point last = k.answered;
    bool complete = true;
    for (size_t q = 0; q < 3; ++q) {
      const auto& at = seen.Arrived(k.table, q);
      if (at.empty()) {
        complete = false;
        continue;
      }
      last = std::max(last, at.front());
    }
    if (complete) ms.push_back(std::chrono::duration<double, std::milli>(last - k.answered).count());
  }
  Must(!ms.empty(), "no KOT of the timed run reached its printers");
  std::sort(ms.begin(), ms.end());
  std::cerr << fmt::format(
      "back office hung, {} bills made: KOT answer to its tickets on all 3 printers, {} KOTs: p50 {:.1f} ms   p99 "
      "{:.1f} ms   slowest {:.1f} ms   (goal p99 < 1000 ms){}\n",
      kBills, kMeasured, bench::At(ms, 0.5), bench::At(ms, 0.99), ms.back(),
      all ? "" : fmt::format("; {} KOTs missing a ticket after 60 s", kMeasured - ms.size()));
}

// The print server stopped under a flow of KOTs, then resumed.
void StoppedPrintServer(Bridge& bridge, Kitchen& kitchen, test::PrivateCups& cups, const RecordingPage& page) {
  std::vector<Kot> kots;
  int next = 0;
  auto submit = [&] {
    if (next >= kStopKots) return;
    kots.push_back(Submit(bridge, 2000 + next, fmt::format("R{:03}", next)));
    ++next;
  };
  const auto start = Clock::now();
  while (Clock::now() - start < kBeforeStop) {
    submit();
    std::this_thread::sleep_for(kPace);
  }
  for (int i = 0; i < kBurst; ++i) submit();
  cups.Hang();
  const auto stopped = Clock::now();
  while (Clock::now() - stopped < kStopped) {
    std::this_thread::sleep_for(kPace);
    submit();
  }
  cups.Resume();
  const auto resumed = Clock::now();
  while (Clock::now() - resumed < kAfterResume) {
    std::this_thread::sleep_for(kPace);
    submit();
  }

  // Every ticket ends printed or told; then one more KOT, whose tickets
  // come after whatever the server still held.
  std::vector<std::string> labels;
  for (const Kot& k : kots) labels.push_back(k.table);
  WaitEnded(kitchen, &page, labels, seconds(60));
  Submit(bridge, 2000 + kStopKots, "Z999");
  const bool settled = WaitEnded(kitchen, nullptr, {"Z999"}, seconds(60));

  const Seen seen(kitchen, &page, labels);
  int printed = 0, told = 0, unconfirmed = 0, unconfirmed_printed = 0, neither = 0, told_then_printed = 0, twice = 0,
      late = 0;
  double latest = 0, latest_told = 0;
  for (const Kot& k : kots) {
    for (size_t q = 0; q < 3; ++q) {
      const auto& arrived = seen.Arrived(k.table, q);
      const RecordingPage::Told* warning = seen.Told(k.table, q);
      if (arrived.size() > 1) ++twice;
      if (warning && warning->error.find("not confirmed printed") != std::string::npos) {
        ++unconfirmed;
        unconfirmed_printed += !arrived.empty();
      } else if (warning) {
        ++told;
        told_then_printed += !arrived.empty();
      } else if (!arrived.empty()) {
        ++printed;
        late += Seconds(arrived.front() - k.answered) > 15;
      } else {
        ++neither;
      }
      if (auto first = seen.Ended(k.table, q)) latest = std::max(latest, Seconds(*first - k.answered));
      if (warning) latest_told = std::max(latest_told, Seconds(warning->at - k.answered));
    }
  }
  std::cerr << fmt::format(
      "print server stopped {:.0f} s under {} KOTs ({} tickets): {} printed ({} of them later than 15 s, untold), {} told as not "
      "printed, {} told as not confirmed printed, {} neither; the latest to either {:.2f} s after its answer, the "
      "latest warning {:.2f} s (goal: all within 15 s)\n",
      Seconds(kStopped), kots.size(), 3 * kots.size(), printed, late, told, unconfirmed, neither, latest,
      latest_told);
  std::cerr << fmt::format(
      "after the server resumed{}: {} told as not printed then printed anyway (goal 0), {} printed twice (goal 0), {} "
      "of those told as not confirmed printed did print\n",
      settled ? "" : " (the last KOT's tickets never came)", told_then_printed, twice, unconfirmed_printed);
}

}  // namespace

int main() {
  bench::QuietCashier();
  Must(services::InitHTTPClient().ok(), "HTTP client");

  // The back office: its probe answers, its uploads are taken and never
  // answered.
  test::BackOfficeStandIn office;
  test::OfficeLink link(office, "tok-bench");
  office.Reply("HEAD", "/probe", 204, "");
  office.Stall("POST", "/api/v2/gen_inv", std::chrono::hours(1));
  auto net = std::make_shared<services::Connectivity>(test::ProbingAt(office));
  net->Hasnet = true;
  net->ModeStatus = services::kModeOnline;

  test::TestStore store;
  std::vector<std::pair<int64_t, std::string>> tables;
  for (int64_t t = 0; t < kBillTables; ++t) tables.emplace_back(100 + t, fmt::format("B{}", 100 + t));
  for (int t = 0; t < kMeasured; ++t) tables.emplace_back(1000 + t, fmt::format("Q{:03}", t));
  for (int t = 0; t < kStopKots; ++t) tables.emplace_back(2000 + t, fmt::format("R{:03}", t));
  tables.emplace_back(2000 + kStopKots, "Z999");
  bench::SeedCounter(store, tables);
  std::vector<models::KotPrinterProfile> profiles;
  for (const char* queue : kQueues) {
    models::KotPrinterProfile p = test::KitchenPrinterProfile();
    p.Name = queue;
    p.PrinterName = queue;
    profiles.push_back(p);
  }
  Must(models::SaveKotPrinterProfiles(store.db(), profiles).ok(), "KOT profiles");
  test::TempDir work;
  test::ScopedCwd cwd(work.path());  // ticket and bill files

  Kitchen kitchen;
  test::JobSink billing;
  test::PrivateCups cups;
  for (size_t q = 0; q < 3; ++q) cups.AddRawQueue(kQueues[q], kitchen.sinks[q].port());
  cups.AddRawQueue("billing", billing.port());

  auto page = std::make_shared<RecordingPage>();
  {
    bench::Counter counter(store, net, page);
    HungBackOffice(counter.bridge, kitchen, billing, office);
    StoppedPrintServer(counter.bridge, kitchen, cups, *page);
    office.Stop();  // the upload in progress ends, the others wait for the next sync
    counter.Stop();
  }
  log::SetOutput(nullptr);
  return 0;
}
