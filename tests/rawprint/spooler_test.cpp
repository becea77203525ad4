// Raw jobs through a real, private CUPS server: what arrives at the printer
// end is exactly what the file held, one job per call, and every refusal is
// an error for the caller.
#include "backend/services/rawprint/spooler.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "tests/support/cups/cups_relay.h"
#include "tests/support/cups/private_cups.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace qd::rawprint {
namespace {

using test::JobSink;
using test::PrivateCups;

std::string AllByteValues() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

using Clock = std::chrono::steady_clock;

// How far past its deadline a call may end: the time to wake the thread
// that ends it and to return (times the slack factor, in CupsSpoolerTiming).
constexpr std::chrono::milliseconds kLate{250};

// A port on 127.0.0.1 that refuses every connection, as a printer that is
// switched off: bound, so no one else takes it, and not listening.
class ClosedPort {
 public:
  ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("closed port");
    }
    port_ = ntohs(addr.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class CupsSpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cups_ = std::make_unique<PrivateCups>();
    cups_->AddRawQueue("kitchen", printer_.port());
  }

  // Writes a spool file in the test's own folder and returns its path.
  std::string SpoolFile(const std::string& name, const std::string& bytes) {
    auto path = dir_.path() / name;
    test::WriteFile(path, bytes);
    return path.string();
  }

  test::TempDir dir_;
  JobSink printer_;
  std::unique_ptr<PrivateCups> cups_;
  std::shared_ptr<Spooler> spooler_ = NewCupsSpooler();
};

// The claims that a job is told by its deadline, which bound how long it
// took: run alone, after the other suites (tests/support/wait.h).
class CupsSpoolerTiming : public CupsSpoolerTest {};

TEST_F(CupsSpoolerTest, SendsTheFileBytesUnchangedAsOneJobPerCall) {
  const std::string tickets[] = {
      std::string("\x1B\x40\x1B\x40\x1B\x21\x10", 7) + "KOT 12\n" + std::string("\x1B\x21\x61\x00\x0A", 5) +
          std::string("\x1D\x56\x41\x30", 4),
      AllByteValues(),
      std::string(300 * 1024, '\x1B') + "end",  // larger than any single buffer on the way
      std::string("x"),
  };
  for (size_t i = 0; i < std::size(tickets); ++i) {
    Status s = PrintRawFile(*spooler_, "kitchen", SpoolFile("ticket" + std::to_string(i) + ".bin", tickets[i]));
    ASSERT_TRUE(s.ok()) << s.error().Text();
  }
  printer_.WaitForJobs(std::size(tickets));
  ASSERT_TRUE(cups_->WaitUntilIdle("kitchen"));
  auto jobs = printer_.Jobs();
  ASSERT_EQ(jobs.size(), std::size(tickets));
  for (size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(jobs[i].size(), tickets[i].size()) << "job " << i;
    EXPECT_TRUE(jobs[i] == tickets[i]) << "job " << i << " differs";
  }
}

TEST_F(CupsSpoolerTest, NamesTheJobAfterTheLastPathElement) {
  std::filesystem::create_directories(dir_.path() / "sub");
  ASSERT_TRUE(PrintRawFile(*spooler_, "kitchen", SpoolFile("sub/kot_ticket_7_2.bin", "abc")).ok());
  ASSERT_EQ(printer_.WaitForJobs(1).size(), 1u);
  ASSERT_TRUE(cups_->WaitUntilIdle("kitchen"));

  cups_job_t* jobs = nullptr;
  int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "kitchen", 0, CUPS_WHICHJOBS_ALL);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(jobs[0].title, "kot_ticket_7_2.bin");
  EXPECT_STREQ(jobs[0].format, CUPS_FORMAT_RAW);
  cupsFreeJobs(n, jobs);
}

TEST_F(CupsSpoolerTest, RefusalsAreErrorsAndPrintNothing) {
  cups_->AddRawQueue("stopped", printer_.port());
  cups_->StopQueue("stopped");
  cups_->AddRawQueue("rejecting", printer_.port());
  cups_->RejectJobs("rejecting");
  cups_->AddRawQueue("removed", printer_.port());
  cups_->RemoveQueue("removed");
  const std::string ticket = SpoolFile("t.bin", "ticket");
  const std::string empty = SpoolFile("empty.bin", "");

  struct Case {
    const char* what;
    std::string printer;
    std::string path;
    std::string error;
    bool not_found;
  } cases[] = {
      {"unknown queue", "nosuchprinter", ticket, "Couldn't find printer: printerName", true},
      {"removed queue", "removed", ticket, "Couldn't find printer: printerName", true},
      {"empty name", "", ticket, "Couldn't find printer: printerName", true},
      {"stopped queue", "stopped", ticket, "printer stopped is stopped", false},
      {"rejecting queue", "rejecting", ticket, "printer rejecting is not accepting jobs", false},
      {"missing file", "kitchen", (dir_.path() / "missing.bin").string(),
       "failed to read print file " + (dir_.path() / "missing.bin").string() + ": No such file or directory", false},
      {"a folder for a file", "kitchen", dir_.path().string(),
       "failed to read print file " + dir_.path().string() + ": Is a directory", false},
      {"empty file", "kitchen", empty, "empty print job: nothing sent to printer kitchen", false},
      {"NUL in the printer name", std::string("kitchen\0x", 9), ticket, "printer name contains a NUL byte", false},
      {"NUL in the path", "kitchen", ticket + std::string("\0x", 2), "print file path contains a NUL byte", false},
  };
  for (const auto& c : cases) {
    Status s = PrintRawFile(*spooler_, c.printer, c.path);
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_EQ(s.error().Text(), c.error) << c.what;
    EXPECT_EQ(s.error().Is<PrinterNotFoundDetail>(), c.not_found) << c.what;
  }
  // Nothing waits in a queue to print later.
  EXPECT_EQ(cups_->ActiveJobs("stopped"), 0);
  EXPECT_EQ(cups_->ActiveJobs("kitchen"), 0);

  // The queue that works still works after all of that, and its ticket is
  // the first and only job that reached the printer: one refused before it
  // would have printed first.
  ASSERT_TRUE(PrintRawFile(*spooler_, "kitchen", ticket).ok());
  printer_.WaitForJobs(1);
  ASSERT_TRUE(cups_->WaitUntilIdle("kitchen"));
  EXPECT_EQ(printer_.Jobs(), (std::vector<std::string>{"ticket"}));
}

TEST_F(CupsSpoolerTest, ConcurrentCallsEachMakeOneIntactJob) {
  constexpr int kThreads = 4;
  constexpr int kEach = 3;
  std::vector<std::string> paths;
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int j = 0; j < kEach; ++j) {
      std::string bytes = "job " + std::to_string(t) + "/" + std::to_string(j) + std::string(5000 + t * 100 + j, '#');
      paths.push_back(SpoolFile("c" + std::to_string(t) + "_" + std::to_string(j) + ".bin", bytes));
      expected.insert(bytes);
    }
  }
  std::vector<std::thread> threads;
  std::vector<std::string> errors(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int j = 0; j < kEach; ++j) {
        Status s = PrintRawFile(*spooler_, "kitchen", paths[static_cast<size_t>(t * kEach + j)]);
        if (!s.ok()) errors[static_cast<size_t>(t)] += s.error().Text() + "; ";
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");

  printer_.WaitForJobs(expected.size());
  ASSERT_TRUE(cups_->WaitUntilIdle("kitchen"));
  auto jobs = printer_.Jobs();
  EXPECT_EQ(jobs.size(), expected.size());
  EXPECT_EQ(std::set<std::string>(jobs.begin(), jobs.end()), expected);
}

// Spoolers side by side in one process: a print goes through the one it is
// handed, with that one's deadline, and no other.
TEST_F(CupsSpoolerTest, SpoolersSideBySideKeepTheirOwnJobsAndDeadlines) {
  struct Refusing : Spooler {
    Status PrintRaw(const std::string&, const std::string&, std::string_view) override { return Error("fake"); }
  };
  const std::string ticket = SpoolFile("t.bin", "via cups");
  std::shared_ptr<Spooler> cups = NewCupsSpooler();
  Refusing fake;
  ASSERT_TRUE(PrintRawFile(*cups, "kitchen", ticket).ok());
  EXPECT_EQ(PrintRawFile(fake, "kitchen", ticket).error().Text(), "fake");
  ASSERT_TRUE(PrintRawFile(*cups, "kitchen", ticket).ok());
  printer_.WaitForJobs(2);
  ASSERT_TRUE(cups_->WaitUntilIdle("kitchen"));
  EXPECT_EQ(printer_.Jobs(), (std::vector<std::string>{"via cups", "via cups"}));

  // On a server that hangs, the one with the short deadline gives up at it
  // while a job of the other, sent first, still waits within its own
  // (15 s) and prints once the server answers again.
  std::shared_ptr<Spooler> hasty = NewCupsSpooler({.Deadline = std::chrono::milliseconds(300)});
  cups_->Hang();
  std::future<Status> patient = std::async(std::launch::async, [&] { return PrintRawFile(*cups, "kitchen", ticket); });
  Status hung = PrintRawFile(*hasty, "kitchen", ticket);
  const bool patient_waiting = patient.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  cups_->Resume();
  ASSERT_FALSE(hung.ok());
  EXPECT_TRUE(hung.error().Is<PrintTimedOutDetail>()) << hung.error().Text();
  EXPECT_TRUE(patient_waiting) << "the short deadline was not the one that ended the job";
  Status printed = patient.get();
  EXPECT_TRUE(printed.ok()) << printed.error().Text();
}

// A job's own deadline: one already past sends nothing, and on a server that
// hangs the job gives up at its deadline, long before the spooler's own.
TEST_F(CupsSpoolerTest, AJobsOwnDeadlineBoundsItAndOnePastSendsNothing) {
  std::shared_ptr<Spooler> cups = NewCupsSpooler();
  Status late = cups->PrintRawBy("kitchen", "t.bin", "too late", Clock::now() - std::chrono::milliseconds(1));
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(late.error().Is<PrintTimedOutDetail>());
  EXPECT_EQ(late.error().Text(), "withdrawn: its time to print ran out before the print server took it");

  // The job given 10 s, sent first, still waits when the one given 300 ms
  // has given up; it prints once the server answers again.
  cups_->Hang();
  std::future<Status> in_time = std::async(std::launch::async, [&] {
    return cups->PrintRawBy("kitchen", "t.bin", "in time", Clock::now() + std::chrono::seconds(10));
  });
  Status hung = cups->PrintRawBy("kitchen", "t.bin", "hung", Clock::now() + std::chrono::milliseconds(300));
  const bool in_time_waiting = in_time.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  cups_->Resume();
  ASSERT_FALSE(hung.ok());
  EXPECT_TRUE(hung.error().Is<PrintTimedOutDetail>()) << hung.error().Text();
  EXPECT_TRUE(in_time_waiting) << "the job did not give up at its own deadline";

  Status printed = in_time.get();
  ASSERT_TRUE(printed.ok()) << printed.error().Text();
  printer_.WaitForJobs(1);
  ASSERT_TRUE(cups_->WaitUntilIdle("kitchen"));
  EXPECT_EQ(printer_.Jobs(), (std::vector<std::string>{"in time"}));
}

// A busy cupsd sends an answer's body apart from its headers, at times
// well after them: the job is waited for up to its deadline, told as
// printed and printed once, whichever answer is slow.
TEST_F(CupsSpoolerTest, AnAnswerWhoseBodyComesLateIsWaitedForWithinTheDeadline) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    bool every_answer;  // else only the answers from the document on
  } cases[] = {{"every answer late", true}, {"the document's answer late", false}};
  std::vector<std::string> printed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string ticket = std::string("ticket, ") + c.what;
    {
      test::CupsRelay relay(cups_->socket_path());
      relay.Use();
      if (c.every_answer) {
        relay.DelayBodies(milliseconds(600));
      } else {
        relay.OnRequestBytes(ticket, [&relay] { relay.DelayBodies(milliseconds(600)); });
      }
      Status s = spooler_->PrintRaw("kitchen", "t.bin", ticket);
      EXPECT_TRUE(s.ok()) << s.error().Text();
    }
    printed.push_back(ticket);
    printer_.WaitForJobs(printed.size());
    ASSERT_TRUE(cups_->WaitUntilIdle("kitchen"));
    EXPECT_EQ(printer_.Jobs(), printed);
  }
}

// cupsd hangs at each step of a job in turn, with the step's request in its
// socket, up to the question whether the job it took has printed: the job
// ends by its deadline, the cancel tried once its document went whole
// included, never once the server answers again. Until the document went
// whole it is not printed, and never prints later; after that the server
// may print it as it goes on, so it is told as not confirmed printed, never
// as printed or as not printed.
TEST_F(CupsSpoolerTiming, AServerThatHangsAtAnyStepEndsTheJobByItsDeadlineAndItIsToldTruly) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    const char* marker;  // in the request the server hangs with
    int nth;             // its appearance on the job's connection
    bool unconfirmed;
  } cases[] = {
      {"the queue's check", "/printers/kitchen", 1, false},
      {"the job's creation", "/printers/kitchen", 2, false},
      {"the document", "ticket for a server about to hang", 1, true},
      {"the job's following", "time-at-processing", 1, true},
  };
  const milliseconds deadline(800);
  std::vector<std::string> printed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string ticket = std::string("ticket for a server about to hang at ") + c.what;
    Clock::duration took{};
    std::future<Status> call;
    {
      test::CupsRelay relay(cups_->socket_path());
      relay.Use();
      relay.OnRequestBytes(c.marker, [this] { cups_->Hang(); }, c.nth);
      call = std::async(std::launch::async, [&] {
        const auto start = Clock::now();
        Status s = spooler_->PrintRawBy("kitchen", "t.bin", ticket, start + deadline);
        took = Clock::now() - start;
        return s;
      });
      const bool ended = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
      cups_->Resume();
      EXPECT_TRUE(ended) << "the job waited for the server to answer again";
    }
    Status s = call.get();
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().Is<PrintTimedOutDetail>()) << s.error().Text();
    EXPECT_EQ(s.error().Is<PrintUnconfirmedDetail>(), c.unconfirmed) << s.error().Text();
    EXPECT_EQ(s.error().Text().rfind("not confirmed printed by the print server: ", 0) == 0, c.unconfirmed)
        << s.error().Text();
    EXPECT_TRUE(test::TookAtMost(took, deadline + kLate, "the job"));

    // Whatever the server makes of the job (taken whole, it prints it as it
    // goes on), it does so once, before a job sent after it.
    const std::string after = std::string("after ") + c.what;
    ASSERT_TRUE(spooler_->PrintRaw("kitchen", "t.bin", after).ok());
    auto jobs = printer_.WaitForJobs(printed.size() + 1);
    if (!jobs.empty() && jobs.back() != after) jobs = printer_.WaitForJobs(printed.size() + 2);
    if (c.unconfirmed && jobs.size() == printed.size() + 2) printed.push_back(ticket);
    printed.push_back(after);
    EXPECT_EQ(jobs, printed);
  }
}

// The print server takes each job whole and answers for it, but the
// printer prints nothing: switched off (it refuses the connection) or hung
// behind a network box (it takes the connection and never reads). The
// server keeps the jobs and retries them, so they would print whenever it
// is back. A job is on its printer only once the server says it completed,
// so each is cancelled at its deadline and told by then: one waiting behind
// another never started (withdrawn), the one the server could not even
// send to a printer that is off is not printed either, and the one it was
// sending to a hung printer may be partly out (not confirmed printed);
// none prints later.
TEST_F(CupsSpoolerTiming, AJobTakenButNotOnItsPrinterByItsDeadlineIsCancelledAndTold) {
  using std::chrono::milliseconds;
  ClosedPort off;
  test::HungPrinter hung;
  cups_->AddRawQueue("off", off.port());
  cups_->AddRawQueue("hung", hung.port());
  const std::string pdf = "%PDF-1.5\n1 0 obj << /Type /Catalog >> endobj\n%%EOF\n";
  struct Case {
    const char* what;
    const char* printer;
    bool pdf;
    const char* sending;  // how the job the server was sending is told
    bool unconfirmed;
  } cases[] = {
      {"raw tickets, printer off", "off", false, "withdrawn: printer off is off or unreachable: ", false},
      {"PDF bills, printer off", "off", true, "withdrawn: printer off is off or unreachable: ", false},
      {"raw tickets, printer hung", "hung", false, "not confirmed printed by the print server: ", true},
      {"PDF bills, printer hung", "hung", true, "not confirmed printed by the print server: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Its outcome, and whether it came by its deadline.
    auto print = [&](const char* document, milliseconds deadline) {
      const auto start = Clock::now();
      Status s = c.pdf ? spooler_->PrintPdfBy(c.printer, document, pdf, start + deadline)
                       : spooler_->PrintRawBy(c.printer, document, "ticket", start + deadline);
      EXPECT_TRUE(test::TookAtMost(Clock::now() - start, deadline + kLate, document));
      return s;
    };
    // Deadlines a loaded print server still answers within, the waiting
    // job's cancel included (800 ms was not always enough for it).
    std::future<Status> sending = std::async(std::launch::async, print, "sending", milliseconds(4000));
    ASSERT_TRUE(cups_->WaitUntilPrinting(c.printer));
    Status waiting = print("waiting", milliseconds(1600));
    ASSERT_FALSE(waiting.ok());
    EXPECT_TRUE(waiting.error().Is<PrintTimedOutDetail>()) << waiting.error().Text();
    EXPECT_FALSE(waiting.error().Is<PrintUnconfirmedDetail>()) << waiting.error().Text();
    EXPECT_EQ(waiting.error().Text().rfind("withdrawn: the print server had not started sending it to ", 0), 0u)
        << waiting.error().Text();

    Status sent = sending.get();
    ASSERT_FALSE(sent.ok());
    EXPECT_TRUE(sent.error().Is<PrintTimedOutDetail>()) << sent.error().Text();
    EXPECT_EQ(sent.error().Is<PrintUnconfirmedDetail>(), c.unconfirmed) << sent.error().Text();
    EXPECT_EQ(sent.error().Text().rfind(c.sending, 0), 0u) << sent.error().Text();
    EXPECT_EQ(cups_->ActiveJobs(c.printer), 0) << "a job left to print once the printer is back";
  }
}

// One printer hung, the other on, and jobs for both handed over one after
// another: each is handed over at once, none waiting for a printer; the
// jobs of the printer that is on end printed, while those of the hung one
// are still in flight, and those are cancelled and told by their deadline.
TEST_F(CupsSpoolerTiming, JobsInFlightOnAHungPrinterCostNoOtherPrintersJobs) {
  using std::chrono::milliseconds;
  test::HungPrinter hung;
  cups_->AddRawQueue("hung", hung.port());
  std::mutex mu;
  std::vector<std::string> events;  // in the order they happened
  std::map<std::string, Status> ends;
  auto note = [&](const std::string& what) {
    std::lock_guard lock(mu);
    events.push_back(what);
  };
  constexpr int kJobs = 8;
  const auto start = Clock::now();
  const auto deadline = start + milliseconds(3000);
  for (int i = 0; i < kJobs; ++i) {
    const std::string printer = i % 2 == 0 ? "kitchen" : "hung";
    const std::string name = printer + " " + std::to_string(i);
    std::optional<ServerJob> taken =
        spooler_->Submit({printer, "t.bin", name, false}, deadline, [&, name](Status s) {
          std::lock_guard lock(mu);
          events.push_back("ended " + name);
          ends.emplace(name, std::move(s));
        });
    ASSERT_TRUE(taken.has_value()) << name;
    EXPECT_EQ(taken->Printer, printer);
    EXPECT_GT(taken->Id, 0);
    EXPECT_EQ(taken->Uuid.rfind("urn:uuid:", 0), 0u) << taken->Uuid;
    note("handed over " + name);
  }
  ASSERT_TRUE(test::WaitUntil("every job's end", [&] {
    std::lock_guard lock(mu);
    return ends.size() == kJobs;
  }));
  EXPECT_TRUE(test::TookAtMost(Clock::now() - start, milliseconds(3000) + kLate, "the jobs"));

  std::lock_guard lock(mu);
  auto at = [&](const std::string& what) { return std::find(events.begin(), events.end(), what) - events.begin(); };
  const auto last_handed = at("handed over hung 7");
  for (int i = 0; i < kJobs; i += 2) {
    const std::string kitchen = "kitchen " + std::to_string(i);
    EXPECT_TRUE(ends.at(kitchen).ok()) << ends.at(kitchen).error().Text();
    for (int j = 1; j < kJobs; j += 2) {
      EXPECT_LT(at("ended " + kitchen), at("ended hung " + std::to_string(j))) << kitchen;
    }
  }
  for (int j = 1; j < kJobs; j += 2) {
    const Status& told = ends.at("hung " + std::to_string(j));
    ASSERT_FALSE(told.ok());
    EXPECT_GT(at("ended hung " + std::to_string(j)), last_handed) << "a job waited for the hung printer";
    // The first was being sent; the others never started.
    const char* want = j == 1 ? "not confirmed printed by the print server: "
                              : "withdrawn: the print server had not started sending it to hung";
    EXPECT_EQ(told.error().Text().rfind(want, 0), 0u) << told.error().Text();
  }
  EXPECT_EQ(printer_.WaitForJobs(kJobs / 2).size(), static_cast<size_t>(kJobs / 2));
  EXPECT_EQ(cups_->ActiveJobs("hung"), 0);
}

// The print server ends and starts again (a restart takes seconds) while
// tickets are sent: each is asked again until the server takes it, and
// prints, none told.
TEST_F(CupsSpoolerTest, TicketsSentWhileThePrintServerStartsAgainPrint) {
  test::LogCapture log;
  cups_->EndServer();
  constexpr int kTickets = 3;
  std::vector<std::future<Status>> sent;
  for (int i = 0; i < kTickets; ++i) {
    sent.push_back(std::async(std::launch::async, [&, i] {
      return spooler_->PrintRawBy("kitchen", "t.bin", "ticket " + std::to_string(i),
                                  Clock::now() + std::chrono::seconds(12));
    }));
  }
  ASSERT_TRUE(test::WaitUntil("every ticket finding the server away", [&] {
    long refused = 0;
    for (const std::string& line : log.Lines()) refused += line.find("does not take the connection") != std::string::npos;
    return refused >= kTickets;
  }));
  cups_->StartAgain();
  for (auto& s : sent) {
    Status printed = s.get();
    EXPECT_TRUE(printed.ok()) << printed.error().Text();
  }
  std::vector<std::string> jobs = printer_.WaitForJobs(kTickets);
  EXPECT_EQ(std::set<std::string>(jobs.begin(), jobs.end()),
            (std::set<std::string>{"ticket 0", "ticket 1", "ticket 2"}));
}

// A print server that is not there at all: the cashier reads which printer
// and what happened, never the server's socket or the system's error, which
// the log keeps.
TEST(CupsSpoolerNoServer, AnUnreachableServerIsToldInTheCashiersWords) {
  test::TempDir dir;
  const std::string path = (dir.path() / "t.bin").string();
  test::WriteFile(path, "ticket");
  const std::string dead = (dir.path() / "no-cupsd.sock").string();
  ::setenv("CUPS_SERVER", dead.c_str(), 1);
  cupsSetServer(nullptr);
  test::LogCapture log;
  Status s = PrintRawFile(*NewCupsSpooler({.Deadline = std::chrono::milliseconds(600)}), "kitchen", path);
  ::unsetenv("CUPS_SERVER");
  cupsSetServer(nullptr);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().Is<PrintTimedOutDetail>());
  EXPECT_EQ(s.error().Text(), "not sent to printer kitchen: the print server is not answering");
  bool detailed = false;
  for (const std::string& line : log.Lines()) detailed = detailed || line.find(dead) != std::string::npos;
  EXPECT_TRUE(detailed) << "the log names the server";
}

TEST(DocumentName, IsTheLastSlashSeparatedElement) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"invoice.bin", "invoice.bin"},
      {"data/resto/tmp/kot_ticket_3_1.bin", "kot_ticket_3_1.bin"},
      {"/abs/test_print.bin", "test_print.bin"},
      {"dir\\invoice.bin", "dir\\invoice.bin"},
      {"dir/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DocumentName(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace qd::rawprint
