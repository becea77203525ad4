#include "backend/helpers/data_lock.h"

#include <unistd.h>

#include <filesystem>
#include <optional>

#include "tests/helpers/helpers_fixture.h"

namespace qd::helpers {
namespace {

using DataLock = InWorkDir;

// The lock belongs to its open file, not to the process: a second take in
// this process is refused as another program's would be (the processes
// themselves are the program's own test), and the lock goes with the
// object that holds it.
TEST_F(DataLock, HeldUntilItsHolderEnds) {
  const std::string folder = (std::filesystem::canonical(dir_.path()) / "data").string();
  std::optional<DataFolderLock> held;
  {
    Result<DataFolderLock> first = DataFolderLock::Take();
    ASSERT_TRUE(first.ok()) << first.error().Text();
    EXPECT_EQ(first->folder(), folder);
    held.emplace(std::move(*first));  // moved, still held
  }
  EXPECT_EQ(test::ReadFile(dir_.path() / "data" / kDataLockFile), std::to_string(::getpid()) + "\n");
  Result<DataFolderLock> second = DataFolderLock::Take("data/");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().Text(),
            "another Qorvel Dide is already running on " + folder + " (pid " + std::to_string(::getpid()) + ")");

  held.reset();
  EXPECT_TRUE(DataFolderLock::Take().ok());
}

TEST_F(DataLock, AFolderThatCannotBeMadeIsNotLocked) {
  test::WriteFile(dir_.path() / "data", "a file where the folder belongs");
  Result<DataFolderLock> lock = DataFolderLock::Take();
  ASSERT_FALSE(lock.ok());
  const std::string folder = (std::filesystem::canonical(dir_.path()) / "data").string();
  EXPECT_EQ(lock.error().Text(),
            "cannot lock the data folder " + folder + ": mkdir " + folder + ": not a directory");
}

}  // namespace
}  // namespace qd::helpers
