#include "backend/core/process.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace qd::process {
namespace {

using namespace std::chrono_literals;

Options Limit(std::chrono::milliseconds timeout) {
  Options o;
  o.timeout = timeout;
  return o;
}

TEST(Process, CapturesStandardOutputAndExitStatusOnly) {
  auto r = process::Run({"sh", "-c", "printf 'a b'; echo on-stderr >&2; exit 3"});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->out, "a b");
  EXPECT_EQ(r->exit_code, 3);
}

TEST(Process, ArgumentsAreNeverInterpreted) {
  auto r = process::Run({"printf", "%s|", "a b", "$(echo x)", "; rm -rf /", "*"});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->out, "a b|$(echo x)|; rm -rf /|*|");
  EXPECT_EQ(r->exit_code, 0);
}

TEST(Process, StandardInputIsEmpty) {
  auto started = std::chrono::steady_clock::now();
  auto r = process::Run({"cat"}, Limit(5000ms));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->out, "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(Process, EnvironmentEntriesAreAddedAndReplaced) {
  auto r = process::Run({"sh", "-c", "printf '%s,%s' \"$QD_PROBE\" \"$LC_ALL\""}, {.env = {"QD_PROBE=one", "LC_ALL=C"}});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->out, "one,C");
}

TEST(Process, SignalEndedProgramReports128PlusSignal) {
  auto r = process::Run({"sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->exit_code, 128 + SIGKILL);
}

TEST(Process, MissingProgramIsAnError) {
  for (const char* program : {"/nonexistent/tool", "qd-no-such-program-anywhere"}) {
    auto r = process::Run({program});
    ASSERT_FALSE(r.ok()) << program;
    EXPECT_EQ(r.error().Text().rfind(std::string("could not start ") + program + ": ", 0), 0u) << r.error().Text();
  }
  EXPECT_FALSE(process::Run({}).ok());
}

bool Gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  // Reparented and not yet reaped: a zombie has ended too.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  for (int i = 0; i < 3 && (stat >> field); ++i) {
  }
  return field == "Z";
}

TEST(Process, OverrunKillsTheProgramAndWhatItStarted) {
  test::TempDir dir;
  const std::string pid_file = (dir.path() / "child.pid").string();
  auto started = std::chrono::steady_clock::now();
  auto r = process::Run({"sh", "-c", "sleep 30 & echo $! > \"$0\"; wait", pid_file}, Limit(300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "sh timed out after 300 ms");

  pid_t child = std::stoi(test::ReadFile(pid_file));
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = Gone(child);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the background sleep survived";
}

// A launcher that leaves a child behind with its standard output: captured,
// the call would wait for the child; not captured, it ends with the launcher.
TEST(Process, UncapturedOutputWaitsOnlyForTheProgram) {
  test::TempDir dir;
  const std::string pid_file = (dir.path() / "child.pid").string();
  auto started = std::chrono::steady_clock::now();
  Options o = Limit(5000ms);
  o.capture_output = false;
  auto r = process::Run({"sh", "-c", "sleep 3 & echo $! > \"$0\"; echo gone; exit 4", pid_file}, o);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->exit_code, 4);
  ::kill(std::stoi(test::ReadFile(pid_file)), SIGKILL);
}

TEST(Process, RunsConcurrently) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      auto r = process::Run({"printf", "%s", std::to_string(t)});
      if (r.ok() && r->out == std::to_string(t)) ++good;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 6);
}

}  // namespace
}  // namespace qd::process
