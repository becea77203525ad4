/*
 * Writes small files into a temporary directory, runs ImageToBase64 on them and compares the
 * returned text with Base64Encode of the same bytes. The MIME type in the data URI is expected to
 * come from the content first, then from the file extension, and last from a default of image/png
 * that prints a warning on stdout. Failed reads must come back as errors that name the path.
 */
#include "backend/utils/image_base64.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "backend/utils/base64.h"
#include "tests/support/temp_dir.h"

namespace qd::utils {
namespace {

using namespace std::string_literals;

// The s suffix keeps the literal's full length. Converted from a plain C string, it would end at
// the first zero byte, right after the 8 signature bytes.
const std::string kPng = "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06"s;

// Bytes that match no signature and are not text.
std::string RandomBytes() {
  // The fixed seed makes each call return the same 300 bytes, so table rows that use it differ in
  // file name alone.
  std::mt19937 gen(7);
  std::string s(300, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  s[0] = '\x01';  // starts no signature and is binary
  s[34] = '\0';   // not the embedded-font signature
  return s;
}

std::string Warning(const std::string& path) {
  return "Warning: Could not reliably detect MIME type for " + path + ". Defaulting to 'image/png'.\n";
}

TEST(ImageToBase64, PngAsDataUriAndPlain) {
  test::TempDir dir;
  std::string path = (dir.path() / "logo.bin").string();
  test::WriteFile(path, kPng);

  auto uri = ImageToBase64(path, true);
  ASSERT_TRUE(uri.ok()) << uri.error().Text();
  EXPECT_EQ(*uri, "data:image/png;base64," + Base64Encode(kPng));
  auto plain = ImageToBase64(path, false);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, Base64Encode(kPng));
}

TEST(ImageToBase64, ExtensionOnlyWhenTheContentSaysNothing) {
  test::TempDir dir;
  struct Case {
    std::string name;
    std::string content;
    std::string type;
    bool warns;
  } cases[] = {
      {"photo.jpg", RandomBytes(), "image/jpeg", false},
      {"PHOTO.JPG", RandomBytes(), "image/jpeg", false},
      {"shot.webp", RandomBytes(), "image/webp", false},
      {"noext", RandomBytes(), "image/png", true},
      {"archive.xyz", RandomBytes(), "image/png", true},
      // The extension is looked for in the last path element only.
      {"v1.2/blob", RandomBytes(), "image/png", true},
      {"v1.2\\blob", RandomBytes(), "image/png", true},
      // Content that says something wins over the name.
      {"real.jpg", kPng, "image/png", false},
      {"notes.png", "just text", "text/plain; charset=utf-8", false},
  };
  for (const auto& c : cases) {
    auto path = dir.path() / c.name;
    // "v1.2/blob" needs its folder made first. Where a backslash is an ordinary name character,
    // "v1.2\\blob" is a single file name and its parent already exists, which create_directories
    // accepts.
    std::filesystem::create_directories(path.parent_path());
    test::WriteFile(path, c.content);
    // The capture has to end before the assertions below: a failing ASSERT leaves the test at once
    // and would leave stdout redirected.
    testing::internal::CaptureStdout();
    auto got = ImageToBase64(path.string(), true);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(*got, "data:" + c.type + ";base64," + Base64Encode(c.content)) << c.name;
    EXPECT_EQ(out, c.warns ? Warning(path.string()) : "") << c.name;
  }
}

TEST(ImageToBase64, UnreadableFileGivesTheReadError) {
  test::TempDir dir;
  std::string missing = (dir.path() / "missing.png").string();
  auto got = ImageToBase64(missing, true);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(),
            "failed to read image file " + missing + ": open " + missing + ": no such file or directory");
  ASSERT_NE(got.error().Cause(), nullptr);

  // A folder fails at the read step and not at open, so the text says "read" where the missing
  // file said "open".
  auto folder = ImageToBase64(dir.path().string(), false);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().Text(), "failed to read image file " + dir.path().string() + ": read " +
                                       dir.path().string() + ": is a directory");
}

}  // namespace
}  // namespace qd::utils
