// CTest runs each test as a process of its own, many at once, and every test
// program of a folder shares one build directory. What the program writes
// relative to its working directory (spool files, logs/, data/, pos.ini)
// would then be read and removed by a neighbour running the same code: a
// KOT ticket written by one test and deleted by another before it was read.
// So each test program runs in a fresh directory, removed when it ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::error_code ec;
  std::string dir = (std::filesystem::temp_directory_path(ec) / "qd-run-XXXXXX").string();
  if (!::mkdtemp(dir.data()) || ::chdir(dir.c_str()) != 0) {
    // Still runnable, only no longer isolated from its neighbours.
    dir.clear();
  }
  const int status = RUN_ALL_TESTS();
  if (!dir.empty()) {
    (void)::chdir("/");
    std::filesystem::remove_all(dir, ec);
  }
  return status;
}
