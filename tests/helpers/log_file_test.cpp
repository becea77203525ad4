/*
 * Checks that opening the day's log file sends the program's logger into it and that closing it
 * sends the logger back to standard error. UpdateLogFile returns a handle that owns this routing,
 * or null when the file cannot be opened. The tests cover repeated starts, a failed open, two
 * handles alive at once, and the permissions of the folder and the file.
 */
#include "backend/helpers/log_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/core/time.h"
#include "tests/helpers/helpers_fixture.h"

namespace qd::helpers {
namespace {

namespace fs = std::filesystem;

using LogFileTest = InWorkDir;

std::string TodaysLog() { return "logs/logfile_" + LocalDateText() + ".log"; }

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines = Split(test::ReadFile(path), "\n");
  // The text ends with a line break, so splitting "a\nb\n" leaves an empty piece after b that is
  // not a log line.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

TEST_F(LogFileTest, TwoStartsOnOneDayAppendToTheSameFile) {
  auto first = UpdateLogFile();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->path(), TodaysLog());
  log::Write("INFO: first start");
  // Ending the handle stands for the end of the first program run.
  first.reset();

  auto second = UpdateLogFile();
  ASSERT_NE(second, nullptr);
  log::Printf("ERROR: second start {}", 2);
  second->Close();

  // Back on standard error once the file is closed.
  testing::internal::CaptureStderr();
  log::Write("INFO: after close");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("INFO: after close"), std::string::npos);

  auto lines = Lines(TodaysLog());
  ASSERT_EQ(lines.size(), 2u) << test::ReadFile(TodaysLog());
  const std::regex prefix(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  // The prefix is 20 characters: 10 for the date, 8 for the time and a space after each.
  EXPECT_TRUE(std::regex_match(lines[0].substr(0, 20), prefix)) << lines[0];
  EXPECT_EQ(lines[0].substr(20), "INFO: first start");
  EXPECT_TRUE(std::regex_match(lines[1].substr(0, 20), prefix)) << lines[1];
  EXPECT_EQ(lines[1].substr(20), "ERROR: second start 2");
  // The date in the prefix is the date in the name.
  std::string date = LocalDateText();
  // Rebuilds the date with slashes from characters 0-3, 5-6 and 8-9, skipping the separators.
  EXPECT_EQ(lines[0].substr(0, 10), date.substr(0, 4) + "/" + date.substr(5, 2) + "/" + date.substr(8, 2));
}

TEST_F(LogFileTest, FailedOpenKeepsTheLoggerWhereItWas) {
  auto current = UpdateLogFile();
  ASSERT_NE(current, nullptr);
  // The handle's path is relative, so it is made absolute before the working directory changes
  // below.
  const fs::path kept = fs::absolute(current->path());

  test::TempDir other;
  test::ScopedCwd in_other(other.path());
  test::WriteFile("logs", "a file where the folder should be");
  testing::internal::CaptureStdout();
  auto failed = UpdateLogFile();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(out, "Error opening log file: open " + TodaysLog() + ": not a directory\n");

  // The earlier file is still open, so the line reaches it although the working directory is now
  // elsewhere.
  log::Write("INFO: still here");
  current.reset();
  auto lines = Lines(kept);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(20), "INFO: still here");
}

TEST_F(LogFileTest, ClosingAnOlderHandleLeavesTheNewerRouted) {
  auto older = UpdateLogFile();
  ASSERT_NE(older, nullptr);
  auto newer = UpdateLogFile();
  ASSERT_NE(newer, nullptr);
  // The newer handle has taken over the logger, so ending the older one must not send it back to
  // standard error.
  older.reset();
  log::Write("INFO: to the newer");
  newer.reset();
  auto lines = Lines(TodaysLog());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(20), "INFO: to the newer");
}

// The log holds customer and staff data: whatever the umask, the folder and
// the file are this user's only, also when an older start left them open.
TEST_F(LogFileTest, TheFolderAndTheFileAreThisUsersOnly) {
  struct Case {
    const char* what;
    mode_t umask;
    bool left_open;  // a folder and a file of an older start, readable by all
  };
  // A umask of 022 removes only write access for others, so reading must be denied by the modes
  // the code sets. The third row starts from a folder and a file open to all, which have to be
  // tightened, not just created correctly.
  for (const Case& c : {Case{"umask 0", 0, false}, Case{"umask 022", 022, false}, Case{"older, umask 0", 0, true}}) {
    test::TempDir dir;
    test::ScopedCwd in_dir(dir.path());
    if (c.left_open) {
      fs::create_directory("logs");
      fs::permissions("logs", fs::perms::all);
      test::WriteFile(TodaysLog(), "");
      fs::permissions(TodaysLog(), fs::perms::all);
    }
    // The umask belongs to the whole process, so it is changed for this one call and restored
    // before an ASSERT can leave the test.
    const mode_t old = ::umask(c.umask);
    auto file = UpdateLogFile();
    ::umask(old);
    ASSERT_NE(file, nullptr) << c.what;
    log::Write("INFO: a customer's mobile");
    file.reset();
    EXPECT_EQ(fs::status("logs").permissions(), fs::perms::owner_all) << c.what;
    EXPECT_EQ(fs::status(TodaysLog()).permissions(), fs::perms::owner_read | fs::perms::owner_write) << c.what;
  }
}

}  // namespace
}  // namespace qd::helpers
