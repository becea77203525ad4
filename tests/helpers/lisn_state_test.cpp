/*
 * Checks the small JSON file that keeps the lisn serial and the lisn_used flag. Each setter reads
 * the file, changes its own key and writes the result back, so the tests look at what happens to
 * the other keys, to unreadable content and to the file when a write fails. The file is found
 * through the RestoTMPDir record, which the fixture points into a temporary working directory. The
 * last two tests run setters and readers on several threads, where a lost key or a half-written
 * file would show.
 */
#include "backend/helpers/lisn_state.h"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "backend/core/json.h"
#include "backend/core/strings.h"
#include "tests/helpers/helpers_fixture.h"

namespace qd::helpers {
namespace {

namespace fs = std::filesystem;

class LisnState : public InWorkDir {
 protected:
  // The base class has already switched directory and saved the records by now, so the relative
  // path lands in the temporary folder and the replaced record is restored when the fixture ends.
  LisnState() {
    fs::create_directories("data/17/tmp");
    config::DataPaths p;
    p.RestoTMPDir = "data/17/tmp";
    config::DataPathsInstance.Set(p);
  }
  static std::string Path() { return "data/17/tmp/lisn_state.json"; }
  static std::string Content() { return test::ReadFile(Path()); }
  static void Put(const std::string& content) { test::WriteFile(Path(), content); }

  // Calls quietly: SetLisnToFile reports on the console.
  static Status Set(double lisn) {
    // The capture is process-wide and cannot be nested, so this helper must not be called while a
    // test holds a capture of its own or from several threads.
    testing::internal::CaptureStdout();
    Status s = SetLisnToFile(kLisnStateFile, lisn);
    testing::internal::GetCapturedStdout();
    return s;
  }
};

TEST_F(LisnState, WrittenSortedIndentedWithALineBreak) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(SetLisnToFile(kLisnStateFile, 42).ok());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Lisn value updated successfully in file: 42\n");
  EXPECT_EQ(Content(), "{\n    \"lisn\": 42\n}\n");

  ASSERT_TRUE(MarkLisnUsed(kLisnStateFile).ok());
  EXPECT_EQ(Content(), "{\n    \"lisn\": 42,\n    \"lisn_used\": true\n}\n");
  // The flag survives a new serial: setting lisn does not reset lisn_used.
  ASSERT_TRUE(Set(43).ok());
  EXPECT_EQ(Content(), "{\n    \"lisn\": 43,\n    \"lisn_used\": true\n}\n");

  auto lisn = LisnTokenFromFile(kLisnStateFile);
  ASSERT_TRUE(lisn.ok());
  EXPECT_EQ(*lisn, 43);
  EXPECT_TRUE(IsLisnUsed(kLisnStateFile));
  // Only the state file is left in the directory: no temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator("data/17/tmp"), fs::directory_iterator()), 1);
}

// Each numbering rewrites the file; while the serial keeps its number of
// digits the bytes are replaced in place, and a serial with one digit more
// replaces the file whole.
TEST_F(LisnState, SameLengthRewritesInPlaceOthersReplaceTheFile) {
  // The inode number tells the two ways of writing apart: overwriting the bytes keeps it, while
  // putting a new file under the same name changes it.
  auto inode = [] {
    struct stat st;
    return ::stat(Path().c_str(), &st) == 0 ? st.st_ino : 0;
  };
  // The first save creates the file with both keys; the step from 98 to 99 then keeps the byte
  // count, and the step from 99 to 100 adds one.
  ASSERT_TRUE(SaveLisnState(kLisnStateFile, 98).ok());
  const auto first = inode();
  ASSERT_TRUE(SaveLisnState(kLisnStateFile, 99).ok());
  EXPECT_EQ(Content(), "{\n    \"lisn\": 99,\n    \"lisn_used\": true\n}\n");
  EXPECT_EQ(inode(), first);
  ASSERT_TRUE(SaveLisnState(kLisnStateFile, 100).ok());
  EXPECT_EQ(Content(), "{\n    \"lisn\": 100,\n    \"lisn_used\": true\n}\n");
  // The old file is still in place while its replacement is written, so the new one cannot have
  // the same inode.
  EXPECT_NE(inode(), first);
  EXPECT_EQ(std::distance(fs::directory_iterator("data/17/tmp"), fs::directory_iterator()), 1);
}

TEST_F(LisnState, RewriteKeepsOtherKeys) {
  // The keys are out of order and nested on purpose: the rewrite sorts them at every level, keeps
  // null and 2.5 as they are, and changes lisn alone.
  Put(R"({"zeta": [1, 2.5], "lisn_used": true, "alpha": {"b": "x", "a": null}, "lisn": 3.0})");
  ASSERT_TRUE(Set(7).ok());
  EXPECT_EQ(Content(),
            "{\n"
            "    \"alpha\": {\n"
            "        \"a\": null,\n"
            "        \"b\": \"x\"\n"
            "    },\n"
            "    \"lisn\": 7,\n"
            "    \"lisn_used\": true,\n"
            "    \"zeta\": [\n"
            "        1,\n"
            "        2.5\n"
            "    ]\n"
            "}\n");
}

TEST_F(LisnState, FileWithoutAnObjectCountsAsEmpty) {
  // The last two rows contain lisn_used but are a cut-off object and one with a byte that is not
  // valid UTF-8. Nothing may be salvaged from them, so the flag reads as false and is gone after
  // the next write.
  const char* contents[] = {"null", "", "[1, 2]", "\"text\"", "12", "not json", "{\"lisn_used\": true",
                            "{\"lisn_used\": true, \"name\": \"\xff\"}"};
  for (const char* c : contents) {
    Put(c);
    EXPECT_FALSE(IsLisnUsed(kLisnStateFile)) << c;
    auto lisn = LisnTokenFromFile(kLisnStateFile);
    ASSERT_FALSE(lisn.ok()) << c;
    EXPECT_TRUE(StartsWith(lisn.error().Text(), "failed to decode JSON file: ")) << lisn.error().Text();
    ASSERT_TRUE(Set(9).ok()) << c;
    EXPECT_EQ(Content(), "{\n    \"lisn\": 9\n}\n") << c;

    // Set has just replaced the bad content, so it is put back to let MarkLisnUsed start from it
    // too.
    Put(c);
    ASSERT_TRUE(MarkLisnUsed(kLisnStateFile).ok()) << c;
    EXPECT_EQ(Content(), "{\n    \"lisn_used\": true\n}\n") << c;
  }
  Put("[1]");
  EXPECT_EQ(LisnTokenFromFile(kLisnStateFile).error().Text(),
            "failed to decode JSON file: json: cannot unmarshal array into value of type map");
}

TEST_F(LisnState, Readers) {
  // The fixture creates the folder but not the file, so this is the state before the first serial
  // is saved.
  auto missing = LisnTokenFromFile(kLisnStateFile);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "failed to open file: open " + Path() + ": no such file or directory");
  EXPECT_EQ(missing.value_or(-1), -1);
  EXPECT_FALSE(IsLisnUsed(kLisnStateFile));

  // Only a JSON true counts as used; the number 1 and the string "true" do not. A lisn must be a
  // number: the string "12" and null give the same error as a missing key.
  struct Case {
    const char* content;
    double lisn;  // -1: the "not found" error
    bool used;
  } cases[] = {
      {R"({"lisn": 57, "lisn_used": true})", 57, true},
      {R"({"lisn": 57.0, "lisn_used": 1})", 57, false},
      {R"({"lisn": "12", "lisn_used": "true"})", -1, false},
      {R"({"lisn": null, "lisn_used": false})", -1, false},
      {R"({"other": 1})", -1, false},
  };
  for (const auto& c : cases) {
    Put(c.content);
    EXPECT_EQ(IsLisnUsed(kLisnStateFile), c.used) << c.content;
    auto lisn = LisnTokenFromFile(kLisnStateFile);
    if (c.lisn >= 0) {
      ASSERT_TRUE(lisn.ok()) << c.content;
      EXPECT_EQ(*lisn, c.lisn);
    } else {
      ASSERT_FALSE(lisn.ok()) << c.content;
      EXPECT_EQ(lisn.error().Text(), "lisn not found or is not a string in the file");
    }
  }
}

TEST_F(LisnState, FailedWritesLeaveTheFileAsItWas) {
  Put("{\"lisn\": 5}");
  testing::internal::CaptureStdout();
  // JSON has no form for NaN, so encoding fails; the existing content must stay untouched and the
  // success line must not be printed.
  Status nan = SetLisnToFile(kLisnStateFile, std::nan(""));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(nan.ok());
  EXPECT_EQ(nan.error().Text(), "failed to encode JSON to file: json: unsupported value: NaN or Inf");
  EXPECT_EQ(Content(), "{\"lisn\": 5}");

  config::DataPaths p;
  p.RestoTMPDir = "data/99/tmp";  // never created
  config::DataPathsInstance.Set(p);
  // The folder is taken from the record at the time of the call, and the writer does not create it
  // when it is missing.
  Status s = MarkLisnUsed(kLisnStateFile);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(),
            "failed to open file for writing: open data/99/tmp/lisn_state.json: no such file or directory");
}

// The invoice numbering rewrites the file from page calls and from the
// companion-device server at once: no rewrite may lose the other's key, and
// no reader may ever see a partial file.
TEST_F(LisnState, ConcurrentRewritesKeepBothKeys) {
  // Both keys must be there before the reader starts, or a read that merely came too early would
  // count as bad.
  ASSERT_TRUE(MarkLisnUsed(kLisnStateFile).ok());
  ASSERT_TRUE(Set(1).ok());

  constexpr int kWriters = 4, kRounds = 40;
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::vector<std::thread> threads;
  // One capture spans all the threads, since a second capturer in the same process is an error in
  // GoogleTest.
  testing::internal::CaptureStdout();
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRounds; ++i) {
        // Threads 0 and 2 write serials 0 to 39 and 200 to 239, while 1 and 3 set the flag. The
        // serials have one to three digits, so in-place rewrites and whole replacements both take
        // part in the race.
        if (t % 2 == 0) {
          EXPECT_TRUE(SetLisnToFile(kLisnStateFile, 100 * t + i).ok());
        } else {
          EXPECT_TRUE(MarkLisnUsed(kLisnStateFile).ok());
        }
      }
    });
  }
  std::thread reader([&] {
    while (!done) {
      if (!IsLisnUsed(kLisnStateFile) || !LisnTokenFromFile(kLisnStateFile).ok()) ++bad_reads;
    }
  });
  for (auto& th : threads) th.join();
  // Set only after all writers have ended, so the reader can overlap the whole run.
  done = true;
  reader.join();
  testing::internal::GetCapturedStdout();

  EXPECT_EQ(bad_reads, 0);
  auto doc = json::Parse(Content());
  ASSERT_TRUE(doc.ok()) << Content();
  ASSERT_TRUE(doc->is_object());
  EXPECT_EQ(doc->size(), 2u);
  EXPECT_EQ(doc->value("lisn_used", false), true);
  double last = doc->value("lisn", -1.0);
  // Each setter writes its serials in rising order, so the final value is the last one of either
  // thread: 39 or 239.
  EXPECT_TRUE(last == kRounds - 1 || last == 200 + kRounds - 1) << last;
  EXPECT_EQ(std::distance(fs::directory_iterator("data/17/tmp"), fs::directory_iterator()), 1);
}

// The first two rewrites of a fresh file, racing: each must see the other's
// key or be seen by it.
TEST_F(LisnState, RacingFirstRewritesKeepBothKeys) {
  testing::internal::CaptureStdout();
  int lost = 0;
  for (int round = 0; round < 50; ++round) {
    // Each round starts without a file, so whichever thread comes second has to pick up the key
    // the first one wrote. In the first round there is nothing to remove, which is not an error.
    fs::remove(Path());
    std::atomic<int> ready{0};
    // Holds each thread until both have arrived, so the two rewrites start as close together as
    // possible.
    auto start = [&] {
      ++ready;
      while (ready < 2) std::this_thread::yield();
    };
    std::thread setter([&] {
      start();
      EXPECT_TRUE(SetLisnToFile(kLisnStateFile, round).ok());
    });
    std::thread marker([&] {
      start();
      EXPECT_TRUE(MarkLisnUsed(kLisnStateFile).ok());
    });
    setter.join();
    marker.join();
    if (Content() != "{\n    \"lisn\": " + std::to_string(round) + ",\n    \"lisn_used\": true\n}\n") ++lost;
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(lost, 0);
}

}  // namespace
}  // namespace qd::helpers
