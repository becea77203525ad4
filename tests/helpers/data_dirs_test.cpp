/*
 * Checks that preparing a restaurant's data folders both builds the directory tree and points the
 * global configuration records at it. The tests run in a temporary working directory, so relative
 * paths such as data/17 land there, and the fixture puts the records back afterwards. Between them
 * they cover an accepted id, ids refused before anything changes, and a directory that cannot be
 * made once the records are already replaced.
 */
#include "backend/helpers/data_dirs.h"

#include <sys/stat.h>

#include <filesystem>

#include "tests/helpers/helpers_fixture.h"

namespace qd::helpers {
namespace {

namespace fs = std::filesystem;

using DataDirs = InWorkDir;

// The mask keeps the setuid, setgid and sticky bits too, so a stray one fails the comparison with
// 0755. A failed stat gives 0, which cannot match either.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST_F(DataDirs, LayoutOfTheRestaurant) {
  // Even under a permissive umask the directories are not writable by others.
  mode_t old = ::umask(0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto made = CreateDataDirectoryByResto("17");
  std::string out = testing::internal::GetCapturedStdout();
  std::string log = testing::internal::GetCapturedStderr();
  ::umask(old);

  // A failed ASSERT returns from the test at once, so the captures and the umask are undone before
  // this point.
  ASSERT_TRUE(made.ok()) << made.error().Text();
  EXPECT_TRUE(*made);
  // A whole line: the next console line (the store's opening) must not run
  // on after the id.
  EXPECT_EQ(out, "Creating data directory for RestoId: 17\n");
  EXPECT_NE(log.find("config.DBconfigInstance.DbPath : data/17/database/resto_17.db\n"), std::string::npos) << log;

  auto db = config::DBconfigInstance.Get();
  EXPECT_EQ(db.DbPath, "data/17/database/resto_17.db");
  EXPECT_EQ(db.RestoDBName, "resto_17.db");
  auto p = config::DataPathsInstance.Get();
  EXPECT_EQ(p.DataDir, "data");
  EXPECT_EQ(p.RestoDir, "data/17");
  EXPECT_EQ(p.RestoJsonDir, "data/17/json");
  EXPECT_EQ(p.RestoDatabaseDir, "data/17/database");
  EXPECT_EQ(p.FilesPath, "data/17/database/files");
  EXPECT_EQ(p.RestoTMPDir, "data/17/tmp");
  for (const auto& d : {"data", "data/17", "data/17/json", "data/17/database", "data/17/database/files",
                        "data/17/tmp"}) {
    EXPECT_TRUE(fs::is_directory(d)) << d;
    // With the umask at 0 nothing is masked off, so 0755 has to come from the modes the helper
    // itself sets.
    EXPECT_EQ(ModeOf(d), 0755u) << d;
  }

  // A second login of the same restaurant finds everything in place.
  testing::internal::CaptureStdout();
  auto again = CreateDataDirectoryByResto("17");
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(again.ok());
}

TEST_F(DataDirs, RejectedIdsChangeNothing) {
  // Taken before the calls, because the records are process-wide and need not be blank here.
  auto before_db = config::DBconfigInstance.Get();
  auto before_paths = config::DataPathsInstance.Get();
  struct Case {
    const char* id;
    const char* error;
  } cases[] = {
      {"", "RestoId is empty"},
      {"../../etc", "invalid RestoId: ../../etc"},
      {"17/../../x", "invalid RestoId: 17/../../x"},
      {"12.5", "invalid RestoId: 12.5"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    auto made = CreateDataDirectoryByResto(c.id);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.id;
    ASSERT_FALSE(made.ok()) << c.id;
    EXPECT_EQ(made.error().Text(), c.error);
  }
  EXPECT_EQ(config::DBconfigInstance.Get().DbPath, before_db.DbPath);
  EXPECT_EQ(config::DataPathsInstance.Get().RestoTMPDir, before_paths.RestoTMPDir);
  // The working directory starts without a data folder, so one found here would come from a
  // rejected id.
  EXPECT_FALSE(fs::exists("data"));
}

// The records are replaced before the directories are made, so after a failure they already name
// the new restaurant, including the tmp path that could not be created.
TEST_F(DataDirs, SomethingInTheWayStopsWithTheRecordsReplaced) {
  fs::create_directories("data/17");
  test::WriteFile("data/17/tmp", "a file, not a directory");
  testing::internal::CaptureStdout();
  auto made = CreateDataDirectoryByResto("17");
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().Text(), "failed to create directory data/17/tmp: mkdir data/17/tmp: not a directory");
  EXPECT_EQ(config::DBconfigInstance.Get().DbPath, "data/17/database/resto_17.db");
  EXPECT_EQ(config::DataPathsInstance.Get().RestoTMPDir, "data/17/tmp");
  EXPECT_TRUE(fs::is_directory("data/17/database/files"));  // made before the failure, kept

  // A file where a parent should be makes the look-up itself fail.
  fs::remove_all("data");
  // With a file at data, even stat on data/18 fails with "not a directory" instead of "no such
  // file", so the error comes from the check and not from mkdir.
  test::WriteFile("data", "");
  testing::internal::CaptureStdout();
  auto blocked = CreateDataDirectoryByResto("18");
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().Text(), "failed to check directory data/18: stat data/18: not a directory");
}

}  // namespace
}  // namespace qd::helpers
