// The embedded page set, the instance lock and the start-up checks.
#include <gtest/gtest.h>

#include "backend/shell/embedded_files.h"
#include "backend/shell/instance_lock.h"
#include "backend/shell/startup.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace qd::shell {
namespace {

// FindEmbeddedFile takes a name relative to the page folder, while ReadEmbeddedFile takes the
// longer path with frontend/dist/ in front; both must lead to the same bytes.
TEST(EmbeddedFiles, FromTheTableThenTheDisk) {
  ASSERT_NE(FindEmbeddedFile("index.html"), nullptr);
  EXPECT_EQ(FindEmbeddedFile("index.html")->mime, "text/html; charset=utf-8");
  EXPECT_NE(FindEmbeddedFile("assets/js/bridge.js"), nullptr);
  EXPECT_EQ(ReadEmbeddedFile("frontend/dist/index.html"), std::string(FindEmbeddedFile("index.html")->bytes));

  // The fallback paths are relative, so the test moves into an empty folder first. extra.txt is
  // asked for under frontend/dist but lies only in frontend/public, which shows that both folders
  // are tried.
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  std::filesystem::create_directories("frontend/public");
  std::filesystem::create_directories("frontend/dist");
  test::WriteFile("frontend/public/extra.txt", "from public");
  test::WriteFile("frontend/dist/only-on-disk.txt", "from dist on disk");
  EXPECT_EQ(ReadEmbeddedFile("frontend/dist/extra.txt"), "from public");
  EXPECT_EQ(ReadEmbeddedFile("frontend/dist/only-on-disk.txt"), "from dist on disk");
  test::LogCapture log;
  EXPECT_EQ(ReadEmbeddedFile("frontend/dist/missing.ttf"), "");
  // A file found nowhere gives an empty string and one warning; the whole list is compared, so a
  // second line would fail the test.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "Warning: Failed to read embedded or local file frontend/dist/missing.ttf: open "
                             "frontend/dist/missing.ttf: no such file or directory"}));
}

TEST(InstanceLockTest, SecondLaunchAsksTheFirstToRaise) {
  // The process id keeps test programs running at the same time from taking each other's lock.
  const std::string name = "test-" + std::to_string(::getpid());
  InstanceLock first(name);
  ASSERT_TRUE(first.Acquire());
  InstanceLock second(name);
  EXPECT_FALSE(second.Acquire());
  // The failed Acquire above has left the request that the holder takes up here.
  EXPECT_TRUE(first.AcceptRaise());
  InstanceLock other("other-" + std::to_string(::getpid()));
  EXPECT_TRUE(other.Acquire());
}

TEST(StartupChecks, InsecureAPIAddressIsWarned) {
  struct Case {
    std::string ep;
    bool warned;
  } cases[] = {
      {"https://api.example.test/api/v2/", false}, {"http://127.0.0.1:8080/api/v2/", false},
      {"http://localhost:9000/api/v2/", false},    {"http://[::1]:9000/api/v2/", false},
      {"http://api.example.test/api/v2/", true},   {"http://127.0.0.1.evil.test/api/v2/", true},
      {"http://localhostx.test/", true},         {"http://localhost@evil.test/", true},
      {"ftp://127.0.0.1/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(!InsecureAPIWarning(c.ep).empty(), c.warned) << c.ep;
}

}  // namespace
}  // namespace qd::shell
