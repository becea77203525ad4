/*
 * Checks the sealing of short texts under a key file that belongs to one user. Protect makes the
 * key when there is none and returns marked text; Unprotect needs that same key and reports an
 * error in every other case tried here. The fixture points the process-wide key path into a
 * temporary directory, so a test can delete the key, loosen its mode or have threads race to
 * create it. The last test stands outside the fixture and checks how the default location follows
 * the environment.
 */
#include "backend/helpers/data_protection.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/core/strings.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qd::helpers {
namespace {

namespace fs = std::filesystem;

// Returns 0 when stat fails, which matches neither 0600 nor 0700, so a missing file fails the
// comparison.
unsigned Mode(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

using test::ScopedEnv;

// Every test keeps its key in a directory of its own.
class DataProtection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Initialisation comes first, before any test seals or opens a value.
    ASSERT_TRUE(InitDataProtection().ok());
    SetDataProtectionKeyPath(KeyPath().string());
  }
  void TearDown() override { SetDataProtectionKeyPath(""); }

  fs::path KeyPath() const { return dir_.path() / "config" / "qorvel-dide" / "data_protection.key"; }

  test::TempDir dir_;
};

TEST_F(DataProtection, RoundTripsThroughAMarkedTextUnderANewPrivateKey) {
  ASSERT_FALSE(fs::exists(KeyPath()));
  auto sealed = Protect("tok-123");
  ASSERT_TRUE(sealed.ok()) << sealed.error().Text();
  EXPECT_TRUE(StartsWith(*sealed, kProtectedMarker)) << *sealed;
  EXPECT_TRUE(IsProtected(*sealed));
  EXPECT_EQ(sealed->find("tok-123"), std::string::npos);

  // The key is made on first use, private to this user, in a private folder.
  EXPECT_EQ(fs::file_size(KeyPath()), 32u);
  EXPECT_EQ(Mode(KeyPath()), 0600u);
  EXPECT_EQ(Mode(KeyPath().parent_path()), 0700u);

  auto plain = Unprotect(*sealed);
  ASSERT_TRUE(plain.ok()) << plain.error().Text();
  EXPECT_EQ(*plain, "tok-123");

  // A fresh nonce every time, under the same key.
  auto again = Protect("tok-123");
  ASSERT_TRUE(again.ok());
  // Equal texts must not give equal sealed values, or a reader of the stored data could tell which
  // values match.
  EXPECT_NE(*again, *sealed);
  EXPECT_EQ(Unprotect(*again).value_or(""), "tok-123");

  auto empty = Protect("");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(Unprotect(*empty).value_or("x"), "");
}

TEST_F(DataProtection, ValuesThatCannotBeUnprotectedAreErrors) {
  auto sealed = Protect("tok-123");
  ASSERT_TRUE(sealed.ok());
  std::string flipped = *sealed;
  // Character 40 of the base64 text begins a group of four, so changing it alters byte 30 (40 / 4
  // * 3) of the decoded value. The text still decodes, and the failure has to come from the check
  // under the key.
  char& c = flipped[kProtectedMarker.size() + 40];
  // Picking between two letters makes sure the character really changes, even if it was already an
  // A.
  c = c == 'A' ? 'B' : 'A';

  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  // AAAA is valid base64 but decodes to just three bytes, so it is refused for its length, with
  // the same message as text that does not decode. The first row lacks the marker and has its own
  // error.
  const Case cases[] = {
      {"unmarked", "tok-123", "value is not protected"},
      {"not base64", std::string(kProtectedMarker) + "%%%", "protected value is malformed"},
      {"too short", std::string(kProtectedMarker) + "AAAA", "protected value is malformed"},
      {"changed byte", flipped, "protected value cannot be unprotected with this user's key"},
  };
  for (const Case& c : cases) {
    auto r = Unprotect(c.text);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Text(), c.error) << c.name;
  }
}

TEST_F(DataProtection, ALostOrReplacedKeyNeverYieldsThePlainText) {
  auto sealed = Protect("tok-123");
  ASSERT_TRUE(sealed.ok());
  // From here the sealed value outlives its key, as when a user's configuration folder is lost.
  fs::remove(KeyPath());

  auto lost = Unprotect(*sealed);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().Text(), "data protection key not found at " + KeyPath().string());
  EXPECT_FALSE(fs::exists(KeyPath())) << "reading must not make a new key";

  ASSERT_TRUE(Protect("other").ok());  // a new key for this user
  // The key file exists again but holds a different key, so the error moves from "not found" to
  // "cannot be unprotected".
  auto wrong = Unprotect(*sealed);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().Text(), "protected value cannot be unprotected with this user's key");
}

TEST_F(DataProtection, AKeyFileOthersMayReadIsRefused) {
  auto sealed = Protect("tok-123");
  ASSERT_TRUE(sealed.ok());
  // Adds group read to the owner's rights, 0600 to 0640; that one extra bit is enough for a
  // refusal.
  fs::permissions(KeyPath(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  auto r = Unprotect(*sealed);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "failed to read data protection key " + KeyPath().string() +
                                  ": the key file is not private to this user");
  // Sealing is refused as well: Protect neither uses the exposed key nor replaces it with a new
  // one.
  auto p = Protect("x");
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(StartsWith(p.error().Text(), "failed to read data protection key ")) << p.error().Text();
}

TEST_F(DataProtection, ThreadsCreatingTheKeyAtOnceShareOneKey) {
  constexpr int kThreads = 8;
  std::vector<std::string> sealed(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread writes to its own slot of a vector sized beforehand, so the results need no
    // lock.
    threads.emplace_back([&, i] { sealed[i] = Protect("t" + std::to_string(i)).value_or(""); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    // If two threads had each kept a key of their own, the values sealed under the one that lost
    // its place on disk would fail to open here.
    EXPECT_EQ(Unprotect(sealed[i]).value_or("?"), "t" + std::to_string(i));
  }
  // No temporary file is left beside the key.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(KeyPath().parent_path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"data_protection.key"});
}

TEST(DataProtectionLocation, IsInTheUsersConfigurationDirectory) {
  SetDataProtectionKeyPath("");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/conf");
    EXPECT_EQ(DataProtectionKeyPath(), "/xdg/conf/qorvel-dide/data_protection.key");
  }
  {
    // A relative XDG_CONFIG_HOME is ignored, so the path falls back to .config under HOME.
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/ignored");
    ScopedEnv home("HOME", "/home/cashier");
    EXPECT_EQ(DataProtectionKeyPath(), "/home/cashier/.config/qorvel-dide/data_protection.key");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", "/home/cashier");
    EXPECT_EQ(DataProtectionKeyPath(), "/home/cashier/.config/qorvel-dide/data_protection.key");
    // A path set explicitly wins over both environment variables, which are still in force here.
    SetDataProtectionKeyPath("/elsewhere/k");
    EXPECT_EQ(DataProtectionKeyPath(), "/elsewhere/k");
    SetDataProtectionKeyPath("");
  }
}

}  // namespace
}  // namespace qd::helpers
