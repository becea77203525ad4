#include "backend/utils/files.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace qd::utils {
namespace {

size_t EntriesIn(const std::filesystem::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(AtomicFileWriter, ReplacesTheFileOnlyOnCommit) {
  test::TempDir dir;
  std::string path = (dir.path() / "state.json").string();
  test::WriteFile(path, "old");
  {
    AtomicFileWriter w(path);
    ASSERT_TRUE(w.Open().ok());
    ASSERT_TRUE(w.Write("half").ok());
    EXPECT_EQ(test::ReadFile(path), "old");  // the target is untouched meanwhile
  }
  EXPECT_EQ(test::ReadFile(path), "old");  // abandoned: no change, no leftover
  EXPECT_EQ(EntriesIn(dir.path()), 1u);

  AtomicFileWriter w(path);
  ASSERT_TRUE(w.Open().ok());
  ASSERT_TRUE(w.Write("new ").ok());
  ASSERT_TRUE(w.Write("content").ok());
  ASSERT_TRUE(w.Commit().ok());
  EXPECT_EQ(test::ReadFile(path), "new content");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(AtomicFileWriter, NewFileTakesTheModeUnderTheUmask) {
  test::TempDir dir;
  std::string path = (dir.path() / "f").string();
  mode_t old = ::umask(022);
  AtomicFileWriter w(path, 0666);
  Status opened = w.Open();
  ::umask(old);
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(w.Commit().ok());
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A rewrite cut short leaves "<name>.tmp-<pid>-<n>"; the next process's first
// write of that file, by rename or in place, removes those of writers that
// are gone, and nothing else.
class FirstWrite : public testing::TestWithParam<bool> {};

TEST_P(FirstWrite, RemovesTemporariesOfGoneWriters) {
  const bool in_place = GetParam();
  test::TempDir dir;
  const std::filesystem::path path = dir.path() / "lisn_state.json";
  test::WriteFile(path, "[]");
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone), live = std::to_string(::getppid());

  struct Leftover {
    std::string name;
    bool stays;
  };
  const std::vector<Leftover> leftovers = {
      {"lisn_state.json.tmp-" + dead + "-0", false},
      {"lisn_state.json.tmp-" + dead + "-17", false},
      {"lisn_state.json.tmp-" + live + "-0", true},  // a live writer of another process
      {"lisn_state.json.tmp-" + std::to_string(::getpid()) + "-99", true},  // one of ours
      {"response_body.json.tmp-" + dead + "-0", true},                       // another file's
      {"lisn_state.json.tmp-" + dead + "-x", true},                          // not our pattern
      {"lisn_state.json.bak", true},
  };
  for (const auto& l : leftovers) test::WriteFile(dir.path() / l.name, "half");

  if (in_place) {
    ASSERT_TRUE(OverwriteWithinSector(path.string(), "{}"));
  } else {
    AtomicFileWriter w(path.string());
    ASSERT_TRUE(w.Open().ok());
    ASSERT_TRUE(w.Write("{}").ok());
    ASSERT_TRUE(w.Commit().ok());
  }
  for (const auto& l : leftovers) EXPECT_EQ(std::filesystem::exists(dir.path() / l.name), l.stays) << l.name;
  EXPECT_EQ(test::ReadFile(path), "{}");
}
INSTANTIATE_TEST_SUITE_P(ByRenameOrInPlace, FirstWrite, testing::Bool(),
                         [](const auto& info) { return info.param ? "InPlace" : "ByRename"; });

ino_t InodeOf(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Only a regular file already of the data's length, within one sector, is
// written in place; everything else is left untouched for the caller's
// rename, and nothing is created.
TEST(OverwriteWithinSector, WritesInPlaceOnlyAFileOfTheSameLengthInOneSector) {
  test::TempDir dir;
  const std::filesystem::path file = dir.path() / "state.json";
  const std::string big(kAtomicSectorBytes + 1, 'x');
  struct Case {
    const char* name;
    std::string before;  // empty: no file
    std::string data;
    bool in_place;
  };
  const std::vector<Case> cases = {
      {"same length", "{\"lisn\": 41}\n", "{\"lisn\": 42}\n", true},
      {"a whole sector", std::string(kAtomicSectorBytes, 'a'), std::string(kAtomicSectorBytes, 'b'), true},
      {"longer", "{\"lisn\": 99}\n", "{\"lisn\": 100}\n", false},
      {"shorter", "{\"lisn\": 100}\n", "{\"lisn\": 99}\n", false},
      {"past one sector", big, std::string(big.size(), 'y'), false},
      {"missing", "", "{}", false},
      {"nothing to write", "", "", false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file);
    if (!c.before.empty()) test::WriteFile(file, c.before);
    const ino_t inode = InodeOf(file);
    EXPECT_EQ(OverwriteWithinSector(file.string(), c.data), c.in_place) << c.name;
    if (c.before.empty()) {
      EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
      continue;
    }
    EXPECT_EQ(test::ReadFile(file), c.in_place ? c.data : c.before) << c.name;
    EXPECT_EQ(InodeOf(file), inode) << c.name;
  }

  // A link is not followed, and a pipe under the name neither blocks the
  // writer nor takes the bytes.
  const std::filesystem::path target = dir.path() / "elsewhere";
  test::WriteFile(target, "{\"lisn\": 41}\n");
  std::filesystem::remove(file);
  std::filesystem::create_symlink(target, file);
  EXPECT_FALSE(OverwriteWithinSector(file.string(), "{\"lisn\": 42}\n"));
  EXPECT_EQ(test::ReadFile(target), "{\"lisn\": 41}\n");
  std::filesystem::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_FALSE(OverwriteWithinSector(file.string(), "{}"));
}

TEST(Files, ErrorsNameTheStepAndThePath) {
  test::TempDir dir;
  std::string missing = (dir.path() / "no" / "f").string();
  AtomicFileWriter w(missing);
  Status s = w.Open();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "open " + missing + ": no such file or directory");

  auto read = ReadWholeFile(missing);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().Text(), "open " + missing + ": no such file or directory");
  EXPECT_TRUE(IsNotFound(read.error()));
  EXPECT_TRUE(IsNotFound(Error::Wrap("context", read.error())));

  // A directory opens but cannot be read: the step says which failed.
  auto folder = ReadWholeFile(dir.path().string());
  ASSERT_FALSE(folder.ok());
  EXPECT_FALSE(IsNotFound(folder.error()));
  const auto* detail = folder.error().Find<FileErrorDetail>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Step, "read");
}

}  // namespace
}  // namespace qd::utils
