#include "backend/utils/files.h"

#include <sys/stat.h>

#include <filesystem>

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
