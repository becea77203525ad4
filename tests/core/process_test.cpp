#include "backend/core/process.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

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

// cat ends on its own, at the end of its input, well before the limit
// would have ended it (a timed-out run is an error).
TEST(Process, StandardInputIsEmpty) {
  auto r = process::Run({"cat"}, Limit(60000ms));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->out, "");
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

// The run ends at its limit, before the background job would have ended
// on its own (and noted it), and that job goes with it.
TEST(Process, OverrunKillsTheProgramAndWhatItStarted) {
  test::TempDir dir;
  const std::string pid_file = (dir.path() / "child.pid").string();
  const std::string ended_file = (dir.path() / "ended").string();
  auto r = process::Run({"sh", "-c", "(sleep 30; touch \"$1\") & echo $! > \"$0\"; wait", pid_file, ended_file},
                        Limit(300ms));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "sh timed out after 300 ms");
  EXPECT_FALSE(std::filesystem::exists(ended_file)) << "the run waited for the background job";

  pid_t child = std::stoi(test::ReadFile(pid_file));
  EXPECT_TRUE(test::WaitUntil("the background job gone", [&] { return Gone(child); }));
}

// A launcher that leaves a child behind with its standard output: captured,
// the call would wait for the child; not captured, it ends with the launcher.
TEST(Process, UncapturedOutputWaitsOnlyForTheProgram) {
  test::TempDir dir;
  const std::string pid_file = (dir.path() / "child.pid").string();
  Options o = Limit(60000ms);
  o.capture_output = false;
  auto r = process::Run({"sh", "-c", "sleep 30 & echo $! > \"$0\"; echo gone; exit 4", pid_file}, o);
  // The call ended while the child it left still runs.
  EXPECT_FALSE(Gone(std::stoi(test::ReadFile(pid_file)))) << "the call waited for the child";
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
