// The runner of what follows the order writes, on a stand-in print server
// that holds every job until the test lets it answer: the prints of one KOT
// keep their order while other KOTs and the profiles of one KOT go at once,
// a queue that is full refuses and says what did not print, and every print
// that did not go out reaches the page as an event.
#include "backend/controllers/after_commit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "backend/core/json.h"
#include "tests/support/cups/private_cups.h"
#include "tests/support/held_spooler.h"
#include "tests/support/restaurant/after_commit_steps.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace qd::controllers {
namespace {

using namespace std::chrono_literals;
using print_pdf::PrintJob;
using print_pdf::PrintKind;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

using test::PageEvents;
using test::Prints;
using test::Ticket;

// A runner that hands one job over at a time and whose printers' lanes hold
// two jobs each: a third for one printer finds its lane full.
FollowUpRunner::Options OneAtATime(test::HeldSpooler& printer) {
  FollowUpRunner::Options options;
  options.Printing.Threads = 1;
  options.Printing.PerPrinter = 2;
  options.Spooler = printer.Spooler();
  return options;
}

auto Soon() { return std::chrono::steady_clock::now() + 20s; }

// The tickets on one printer keep the order they were posted in, whatever
// KOT they are of, while another printer's tickets go at once: the server
// holds the first ticket of KOT 1, and KOT 2's ticket for the bar still
// reaches it, the kitchen's edit of KOT 1 and KOT 2's kitchen ticket do not.
TEST(FollowUpRunner, ATicketWaitsOnlyForTheTicketsBeforeItOnItsOwnPrinter) {
  test::HeldSpooler printer;
  PageEvents events;
  FollowUpRunner runner("the test", {.Spooler = printer.Spooler()}, events.Fn());

  ASSERT_TRUE(runner.Post(Prints(KotOrder(1), {Ticket(1, "kitchen", "first of 1")})));
  ASSERT_TRUE(runner.Post(Prints(KotOrder(1), {Ticket(1, "kitchen", "edit of 1")})));
  ASSERT_TRUE(runner.Post(Prints(KotOrder(2), {Ticket(2, "kitchen", "first of 2"), Ticket(2, "bar", "first of 2")})));

  ASSERT_TRUE(printer.WaitArrived(2));
  EXPECT_THAT(printer.Arrived(), UnorderedElementsAre("kitchen: first of 1", "bar: first of 2"));
  // The kitchen's other two wait in its lane behind the held one.
  EXPECT_EQ(runner.PrintsWaiting(), 2u);
  EXPECT_EQ(printer.Arrived().size(), 2u);

  printer.Release();
  ASSERT_TRUE(runner.WaitIdle(Soon()));
  std::vector<std::string> kitchen;
  for (const std::string& job : printer.Arrived()) {
    if (job.rfind("kitchen: ", 0) == 0) kitchen.push_back(job);
  }
  EXPECT_EQ(kitchen, (std::vector<std::string>{"kitchen: first of 1", "kitchen: edit of 1", "kitchen: first of 2"}));
  EXPECT_TRUE(events.Seen().empty());  // all printed
}

// One printer off (the server keeps its jobs and never prints them), ten
// KOTs on it and on a printer that is on, each KOT followed by its edit:
// every ticket of the printer that is on prints, the edit's after its KOT's
// first, all of them before the first of the other printer's is told (at
// its deadline), and none of them is told; each of the other printer's
// tickets is told, by its deadline.
TEST(FollowUpRunner, APrinterThatIsOffCostsOnlyItsOwnTickets) {
  test::HeldSpooler printer;
  printer.HoldOnly("bar");
  PageEvents events;
  FollowUpRunner::Options options{.PrintDeadline = 1500ms, .Spooler = printer.Spooler()};
  FollowUpRunner runner("the test", options, events.Fn());

  constexpr int kKots = 10;
  for (int k = 1; k <= kKots; ++k) {
    const std::string kot = std::to_string(k);
    ASSERT_TRUE(runner.Post(Prints(KotOrder(k), {Ticket(k, "kitchen", "first of " + kot),
                                                  Ticket(k, "bar", "first of " + kot)})));
    ASSERT_TRUE(runner.Post(Prints(KotOrder(k), {Ticket(k, "kitchen", "edit of " + kot),
                                                  Ticket(k, "bar", "edit of " + kot)})));
  }
  ASSERT_TRUE(printer.WaitEnded(2 * kKots));
  // The kitchen's tickets had all printed before the bar's first was told.
  EXPECT_THAT(events.Seen(), IsEmpty());
  std::vector<std::string> kitchen;
  for (const std::string& job : printer.Ended()) {
    if (job.rfind("kitchen: ", 0) == 0) kitchen.push_back(job);
  }
  ASSERT_EQ(kitchen.size(), 2u * kKots);
  for (int k = 1; k <= kKots; ++k) {
    const auto first = std::find(kitchen.begin(), kitchen.end(), "kitchen: first of " + std::to_string(k));
    const auto edit = std::find(kitchen.begin(), kitchen.end(), "kitchen: edit of " + std::to_string(k));
    EXPECT_LT(first, edit) << "KOT " << k;
  }

  ASSERT_TRUE(runner.WaitIdle(Soon()));
  std::vector<std::string> told = events.Seen();
  EXPECT_EQ(told.size(), 2u * kKots);
  for (const std::string& event : told) EXPECT_THAT(event, HasSubstr(R"("printer":"bar")"));
}

TEST(FollowUpRunner, EveryPrintThatDidNotGoOutIsToldToThePage) {
  test::HeldSpooler printer(300ms);  // a server that never answers: each job runs out of time
  PageEvents events;
  FollowUpRunner runner("the test", OneAtATime(printer), events.Fn());
  test::LogCapture log;

  // Not even laid out: raised at once.
  AfterCommit unlaid;
  unlaid.Unprinted.push_back({{PrintKind::Bill, 7, "", "", "", "", ""}, "invoice printer is not set up"});
  EXPECT_TRUE(runner.Post(std::move(unlaid)));

  // One ticket is at the kitchen's printer, one waits behind it; a third
  // finds the kitchen's lane full and is refused, while its KOT's ticket for
  // another printer goes on. Its upload goes on the upload lane all the
  // same: it waits for no printer.
  ASSERT_TRUE(runner.Post(Prints(KotOrder(1), {Ticket(1, "kitchen", "one")})));
  ASSERT_TRUE(printer.WaitArrived(1));
  ASSERT_TRUE(runner.Post(Prints(KotOrder(2), {Ticket(2, "kitchen", "two")})));
  std::atomic<int> uploaded{0};
  AfterCommit refused = Prints(KotOrder(3), {Ticket(3, "kitchen", "three"), Ticket(3, "<b>bar</b>", "three")});
  refused.Uploads.push_back({9, [&] {
    ++uploaded;
    return UploadOutcome::Sent;
  }});
  EXPECT_FALSE(runner.Post(std::move(refused)));
  EXPECT_THAT(log.Lines(),
              Contains(HasSubstr("the test refused a print after a commit (kot 3) on kitchen: its lane of 2 is full")));

  ASSERT_TRUE(runner.WaitIdle(Soon()));
  EXPECT_EQ(uploaded.load(), 1);
  runner.Close();
  AfterCommit closed = Prints(KotOrder(4), {Ticket(4, "kitchen", "four")});
  closed.Uploads.push_back({10, [&] {
    ++uploaded;
    return UploadOutcome::Sent;
  }});
  EXPECT_FALSE(runner.Post(std::move(closed)));
  EXPECT_THAT(log.Lines(), Contains(HasSubstr("the test left the upload of invoice 10 to the next sync: it is shutting down")));
  EXPECT_EQ(uploaded.load(), 1);

  const std::string full = R"("error":"not sent: too many tickets are waiting for printer kitchen")";
  const std::string held = R"("error":"print server held did not answer within 300 ms")";
  const std::string closing = R"("error":"not sent: the program is shutting down")";
  EXPECT_THAT(
      events.Seen(),
      UnorderedElementsAre(
          R"(printFailed {"bill":"","error":"invoice printer is not set up","id":7,"kind":"bill","number":"","printer":"","profile":"","table":""})",
          R"(invoiceUploadEnded {"inv_id":9})",
          R"(printFailed {"bill":"",)" + full + R"(,"id":3,"kind":"kot","number":"1","printer":"kitchen","profile":"Kitchen","table":"T5"})",
          R"(printFailed {"bill":"",)" + held + R"(,"id":3,"kind":"kot","number":"1","printer":"<b>bar</b>","profile":"Kitchen","table":"T5"})",
          R"(printFailed {"bill":"",)" + held + R"(,"id":1,"kind":"kot","number":"1","printer":"kitchen","profile":"Kitchen","table":"T5"})",
          R"(printFailed {"bill":"",)" + held + R"(,"id":2,"kind":"kot","number":"1","printer":"kitchen","profile":"Kitchen","table":"T5"})",
          R"(printFailed {"bill":"",)" + closing + R"(,"id":4,"kind":"kot","number":"1","printer":"kitchen","profile":"Kitchen","table":"T5"})"));
}

// Uploads go out one at a time on a lane of their own: while one hangs on
// the back office, a KOT's tickets still go out at once, the next upload
// waits its turn, and one past the lane's queue is left for the next sync
// with a log line. The page hears the end of each upload that ran.
TEST(FollowUpRunner, UploadsGoOneAtATimeOnALaneOfTheirOwn) {
  test::HeldSpooler printer;
  printer.Release();
  PageEvents events;
  FollowUpRunner::Options options;
  options.Uploads = 1;
  options.Spooler = printer.Spooler();
  FollowUpRunner runner("the test", options, events.Fn());
  test::LogCapture log;

  std::mutex mu;
  std::condition_variable cv;
  bool answer = false;
  int running = 0, most = 0;
  std::vector<int64_t> sent;
  auto upload = [&](int64_t inv) {
    AfterCommit after;
    after.Uploads.push_back({inv, [&, inv] {
                               std::unique_lock lock(mu);
                               most = std::max(most, ++running);
                               cv.notify_all();
                               cv.wait_for(lock, 20s, [&] { return answer; });
                               --running;
                               sent.push_back(inv);
                               return UploadOutcome::Sent;
                             }});
    return after;
  };
  ASSERT_TRUE(runner.Post(upload(1)));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return running == 1; }));
  }
  ASSERT_TRUE(runner.Post(upload(2)));
  EXPECT_FALSE(runner.Post(upload(3)));
  EXPECT_THAT(log.Lines(), Contains(HasSubstr(
                               "the test left the upload of invoice 3 to the next sync: 1 uploads are already waiting "
                               "for the back office")));

  ASSERT_TRUE(runner.Post(Prints(KotOrder(1), {Ticket(1, "kitchen", "one"), Ticket(1, "bar", "one")})));
  EXPECT_TRUE(printer.WaitEnded(2));
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(sent.empty());
    answer = true;
  }
  cv.notify_all();
  ASSERT_TRUE(runner.WaitIdle(Soon()));
  std::lock_guard lock(mu);
  EXPECT_EQ(sent, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(most, 1);
  EXPECT_THAT(events.Seen(),
              ::testing::ElementsAre(R"(invoiceUploadEnded {"inv_id":1})", R"(invoiceUploadEnded {"inv_id":2})"));
}

// A store's queue of unsynced bills as the upload lane reads it, for the
// runner's tests: the bills that wait, the bills whose upload fails (the
// back office refuses them; each stays in the queue), every upload in the
// order it went, and how many ran at once at most.
class WaitingQueue {
 public:
  AfterCommitUpload Upload(int64_t inv) { return {inv, [this, inv] { return Send(inv); }, Queue()}; }
  void Fail(std::set<int64_t> invs) {
    std::lock_guard lock(mu_);
    failing_ = std::move(invs);
  }
  std::vector<int64_t> Sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  std::set<int64_t> Waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  int Reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }
  int Most() {
    std::lock_guard lock(mu_);
    return most_;
  }

 private:
  std::shared_ptr<const WaitingBills> Queue() {
    auto queue = std::make_shared<WaitingBills>();
    queue->Next = [this](int64_t after) -> std::optional<AfterCommitUpload> {
      std::lock_guard lock(mu_);
      ++reads_;
      auto it = waiting_.upper_bound(after);
      if (it == waiting_.end()) return std::nullopt;
      const int64_t inv = *it;
      return AfterCommitUpload{inv, [this, inv] { return Send(inv); }, Queue()};
    };
    return queue;
  }
  UploadOutcome Send(int64_t inv) {
    {
      std::lock_guard lock(mu_);
      most_ = std::max(most_, ++running_);
    }
    std::this_thread::yield();
    std::lock_guard lock(mu_);
    --running_;
    sent_.push_back(inv);
    if (failing_.contains(inv)) {
      waiting_.insert(inv);
      return UploadOutcome::Failed;
    }
    waiting_.erase(inv);
    return UploadOutcome::Sent;
  }

  std::mutex mu_;
  std::set<int64_t> waiting_, failing_;
  std::vector<int64_t> sent_;
  int reads_ = 0, running_ = 0, most_ = 0;
};

// Once an upload is accepted after others failed, the lane takes the bills
// that waited in the store's queue, one at a time in id order, without
// anyone asking; a failure ends that pass (the rest waits, nothing is sent
// twice in a pass), and the next accepted upload starts another. An upload
// accepted with nothing missed reads no queue.
TEST(FollowUpRunner, AnUploadAcceptedAfterFailuresTakesTheBillsThatWaited) {
  test::HeldSpooler printer;
  FollowUpRunner::Options options;
  options.Spooler = printer.Spooler();
  FollowUpRunner runner("the test", options, nullptr);
  WaitingQueue store;
  auto post = [&](int64_t inv) {
    AfterCommit after;
    after.Uploads.push_back(store.Upload(inv));
    ASSERT_TRUE(runner.Post(std::move(after)));
    ASSERT_TRUE(runner.WaitIdle(Soon()));
  };

  // The back office refuses 1 to 4; then takes 5, and the lane the others,
  // until 3 fails again.
  store.Fail({1, 2, 3, 4});
  for (int64_t inv : {1, 2, 3, 4}) post(inv);
  EXPECT_EQ(store.Waiting(), (std::set<int64_t>{1, 2, 3, 4}));
  store.Fail({3});
  post(5);
  EXPECT_EQ(store.Sent(), (std::vector<int64_t>{1, 2, 3, 4, 5, 1, 2, 3}));
  EXPECT_EQ(store.Waiting(), (std::set<int64_t>{3, 4}));

  // The next accepted upload takes the rest from the start of the queue.
  store.Fail({});
  post(6);
  EXPECT_EQ(store.Sent(), (std::vector<int64_t>{1, 2, 3, 4, 5, 1, 2, 3, 6, 3, 4}));
  EXPECT_TRUE(store.Waiting().empty());

  const int reads = store.Reads();
  post(7);
  EXPECT_EQ(store.Reads(), reads) << "nothing was missed: no pass";
  EXPECT_EQ(store.Most(), 1);
}

// A print's deadline counts from the moment the runner is handed it. With
// the print server hung, a ticket held by it is told at its deadline, and a
// ticket still waiting in a lane when its deadline passes is withdrawn and
// told: it never reaches the print server, even once it answers again. All
// three are told while the server still holds the first.
TEST(FollowUpRunner, APrintsDeadlineCountsFromItsPostAndATicketOutOfTimeIsWithdrawn) {
  test::HeldSpooler printer(60s);  // a hung server; its own limit is far off
  PageEvents events;
  FollowUpRunner::Options options;
  options.Printing.Threads = 1;  // the bar's ticket waits for the kitchen's hand-over
  options.PrintDeadline = 400ms;
  options.Spooler = printer.Spooler();
  FollowUpRunner runner("the test", options, events.Fn());

  ASSERT_TRUE(runner.Post(Prints(KotOrder(1), {Ticket(1, "kitchen", "held")})));
  ASSERT_TRUE(runner.Post(Prints(KotOrder(2), {Ticket(2, "kitchen", "queued"), Ticket(2, "bar", "queued")})));
  ASSERT_TRUE(test::WaitUntil("three prints told", [&] { return events.Seen().size() == 3; }));
  printer.Release();
  ASSERT_TRUE(runner.Post(Prints(KotOrder(3), {Ticket(3, "kitchen", "in time")})));
  ASSERT_TRUE(runner.WaitIdle(Soon()));

  EXPECT_EQ(printer.Arrived(), (std::vector<std::string>{"kitchen: held", "kitchen: in time"}));
  const std::string withdrawn = R"("error":"withdrawn: its time to print ran out before the print server took it")";
  EXPECT_THAT(events.Seen(),
              UnorderedElementsAre(HasSubstr(R"("id":1,)"),
                                   R"(printFailed {"bill":"",)" + withdrawn +
                                       R"(,"id":2,"kind":"kot","number":"1","printer":"kitchen","profile":"Kitchen","table":"T5"})",
                                   R"(printFailed {"bill":"",)" + withdrawn +
                                       R"(,"id":2,"kind":"kot","number":"1","printer":"bar","profile":"Kitchen","table":"T5"})"));
}

// Each job settles once, whichever way it ends, and a failed one only after
// the page was told of it: printed, out of time, refused by a full lane,
// refused by a closed runner, and sent by a caller without a runner.
TEST(FollowUpRunner, EveryJobSettlesOnceAfterItPrintedOrWasTold) {
  test::HeldSpooler printer(300ms);
  PageEvents events;
  std::mutex mu;
  std::map<std::string, int> settled;
  std::map<std::string, size_t> told_before;  // events seen when it settled
  auto settling = [&](PrintJob job) {
    job.Settled = [&, bytes = job.Bytes] {
      std::lock_guard lock(mu);
      ++settled[bytes];
      told_before[bytes] = events.Seen().size();
    };
    return job;
  };
  {
    FollowUpRunner runner("the test", OneAtATime(printer), events.Fn());
    ASSERT_TRUE(runner.Post(Prints(KotOrder(1), {settling(Ticket(1, "kitchen", "timed out"))})));
    ASSERT_TRUE(printer.WaitArrived(1));
    ASSERT_TRUE(runner.Post(Prints(KotOrder(2), {settling(Ticket(2, "kitchen", "queued"))})));
    EXPECT_FALSE(runner.Post(Prints(KotOrder(3), {settling(Ticket(3, "kitchen", "full")),
                                                 settling(Ticket(3, "bar", "full too"))})));
    ASSERT_TRUE(runner.WaitIdle(Soon()));
    printer.Release();
    ASSERT_TRUE(runner.Post(Prints(KotOrder(4), {settling(Ticket(4, "kitchen", "printed"))})));
    ASSERT_TRUE(runner.WaitIdle(Soon()));
    runner.Close();
    EXPECT_FALSE(runner.Post(Prints(KotOrder(5), {settling(Ticket(5, "kitchen", "closed"))})));
  }
  RunHere(*printer.Spooler(), Prints("", {settling(Ticket(6, "kitchen", "here"))}), events.Fn());

  std::lock_guard lock(mu);
  EXPECT_EQ(settled, (std::map<std::string, int>{{"timed out", 1}, {"queued", 1}, {"full", 1}, {"full too", 1},
                                                 {"printed", 1}, {"closed", 1}, {"here", 1}}));
  // The page heard of each failure before its job settled: five failures,
  // and nothing new for the two that printed.
  std::vector<std::string> seen = events.Seen();
  ASSERT_EQ(seen.size(), 5u);
  const std::pair<const char*, int> failures[] = {{"timed out", 1}, {"queued", 2}, {"full", 3}, {"full too", 3},
                                                  {"closed", 5}};
  for (const auto& [failed, kot] : failures) {
    const size_t told = told_before[failed];
    std::vector<std::string> before(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(told));
    EXPECT_THAT(before, Contains(HasSubstr(fmt::format(R"("id":{},)", kot)))) << failed;
  }
}


// The same on a real print server: one kitchen printer hung (it takes the
// connection and never reads), the other on. Every ticket of the printer
// that is on prints in the order its KOT's writes were posted, none told,
// while the hung printer's jobs are in flight; each of those is cancelled
// and told by its deadline, and none is left at the server to print later.
TEST(FollowUpRunnerOnCups, AHungPrinterCostsOnlyItsOwnTickets) {
  test::PrivateCups cups;
  test::JobSink kitchen;
  test::HungPrinter bar;
  cups.AddRawQueue("kitchen", kitchen.port());
  cups.AddRawQueue("bar", bar.port());
  PageEvents events;
  FollowUpRunner runner("the test", {.PrintDeadline = 3s, .Spooler = rawprint::NewCupsSpooler()}, events.Fn());

  constexpr int kKots = 10;
  std::vector<std::string> posted;
  for (int k = 1; k <= kKots; ++k) {
    for (const char* write : {"first", "edit"}) {
      const std::string ticket = fmt::format("{} of {}", write, k);
      ASSERT_TRUE(runner.Post(Prints(KotOrder(k), {Ticket(k, "kitchen", ticket), Ticket(k, "bar", ticket)})));
      posted.push_back(ticket);
    }
  }
  // The kitchen's tickets, all of them, in the order posted, before the
  // first of the bar's was told.
  EXPECT_EQ(kitchen.WaitForJobs(posted.size()), posted);
  EXPECT_THAT(events.Seen(), IsEmpty());

  ASSERT_TRUE(runner.WaitIdle(Soon()));
  std::vector<std::string> told = events.Seen();
  EXPECT_EQ(told.size(), posted.size());
  for (const std::string& event : told) EXPECT_THAT(event, HasSubstr(R"("printer":"bar")"));
  EXPECT_EQ(cups.ActiveJobs("bar"), 0) << "a ticket left to print once the printer is back";
  EXPECT_EQ(kitchen.Jobs().size(), posted.size());
}

}  // namespace
}  // namespace qd::controllers
