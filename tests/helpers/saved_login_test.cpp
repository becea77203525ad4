/*
 * Checks how the login data is saved as JSON in the configured tmp directory and read back.
 * SaveResponseBody drops the pin and protects the token; GetLocalSavedLoginResponse reverses the
 * protection, so a round trip gives everything but the pin. The fixture sets the key path and the
 * data paths, both process-wide, before each test. The remaining tests damage the file, the key or
 * the configuration and compare the full error text.
 */
#include "backend/helpers/saved_login.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "backend/core/strings.h"
#include "backend/helpers/data_protection.h"
#include "tests/helpers/helpers_fixture.h"

namespace qd::helpers {
namespace {

namespace fs = std::filesystem;

class SavedLogin : public InWorkDir {
 protected:
  SavedLogin() {
    EXPECT_TRUE(InitDataProtection().ok());
    // The key lies inside this test's own directory, so a test can delete it without touching a
    // key used elsewhere.
    SetDataProtectionKeyPath((dir_.path() / "key" / "data_protection.key").string());
    fs::create_directories("data/12/tmp");
    config::DataPaths p;
    p.RestoTMPDir = "data/12/tmp";
    config::DataPathsInstance.Set(p);
  }
  ~SavedLogin() override { SetDataProtectionKeyPath(""); }

  // The path is relative, so it holds only while the work directory is the current one. It must
  // also agree with RestoTMPDir above, since the read errors quote it.
  static std::string Path() { return "data/12/tmp/response_body.json"; }
  static std::string Content() { return test::ReadFile(Path()); }
};

TEST_F(SavedLogin, WrittenIndentedSortedWithoutPinAndWithTheTokenProtected) {
  ValueMap data{
      {"user_name", Value("anil")}, {"resto_id", Value(12.0)}, {"pin", Value("4321")},
      {"token", Value("tok-abc")},  {"lisn", Value(41.0)},     {"tat", Value("30")},
      {"nested", Value(ValueMap{{"b", Value(true)}, {"a", Value()}})},
  };
  Status s = SaveResponseBody(data);
  ASSERT_TRUE(s.ok()) << s.error().Text();

  const std::string content = Content();
  struct stat st;
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  // The mask leaves only the permission bits: the file may be read and written by its owner and by
  // nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(content.find("4321"), std::string::npos);
  EXPECT_EQ(content.find("tok-abc"), std::string::npos);

  auto doc = json::Parse(content);
  ASSERT_TRUE(doc.ok());
  // The protected form is not known beforehand, so it is taken from the file and placed into the
  // expected text. The rest is compared literally, which fixes key order, indentation and whole
  // doubles such as 12.0 being written as 12.
  const std::string token = (*doc)["token"].get<std::string>();
  EXPECT_TRUE(IsProtected(token)) << token;
  EXPECT_EQ(content,
            "{\n"
            "    \"lisn\": 41,\n"
            "    \"nested\": {\n"
            "        \"a\": null,\n"
            "        \"b\": true\n"
            "    },\n"
            "    \"resto_id\": 12,\n"
            "    \"tat\": \"30\",\n"
            "    \"token\": \"" + token + "\",\n"
            "    \"user_name\": \"anil\"\n"
            "}");

  auto back = GetLocalSavedLoginResponse(kResponseBodyFile);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  ValueMap expected = data;
  expected.erase("pin");
  EXPECT_EQ(Value(*back), Value(expected));
}

// The second text is shorter than the first, so a write that did not replace the whole file would
// leave the "extra" key or a broken tail behind.
TEST_F(SavedLogin, ASecondSaveReplacesTheFileWhole) {
  ASSERT_TRUE(SaveResponseBody({{"user_name", Value("anil")}, {"extra", Value(1.0)}}).ok());
  ASSERT_TRUE(SaveResponseBody({{"user_name", Value("ravi")}}).ok());
  EXPECT_EQ(Content(), "{\n    \"user_name\": \"ravi\"\n}");
  ASSERT_TRUE(SaveResponseBody({}).ok());
  EXPECT_EQ(Content(), "{}");
}

// A token without the protected marker is handed back unchanged, so a login file holding a plain
// token stays readable.
TEST_F(SavedLogin, AnOlderFilesPlainTokenIsTakenAsItIs) {
  test::WriteFile(Path(), R"({"token": "plain-tok", "pos_id": 3})");
  auto r = GetLocalSavedLoginResponse(kResponseBodyFile);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ((*r)["token"], Value("plain-tok"));
  EXPECT_EQ((*r)["pos_id"], Value(3.0));
}

TEST_F(SavedLogin, ATokenThatCannotBeUnprotectedFailsTheRead) {
  ASSERT_TRUE(SaveResponseBody({{"token", Value("tok-abc")}}).ok());
  const std::string saved = Content();

  // Changed bytes.
  std::string changed = saved;
  // The position lies 30 characters past the marker, inside the protected value. Swapping one
  // letter for another keeps the JSON valid and the length equal, so only the unprotecting can
  // fail.
  size_t at = changed.find(kProtectedMarker) + kProtectedMarker.size() + 30;
  changed[at] = changed[at] == 'A' ? 'B' : 'A';
  test::WriteFile(Path(), changed);
  auto r = GetLocalSavedLoginResponse(kResponseBodyFile);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "unable to unprotect token in login file " + Path() +
                                  ": protected value cannot be unprotected with this user's key");

  // The key is gone.
  test::WriteFile(Path(), saved);
  // The intact file was put back first, so the missing key is the only possible cause. The read
  // must report it by its path.
  fs::remove(DataProtectionKeyPath());
  r = GetLocalSavedLoginResponse(kResponseBodyFile);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "unable to unprotect token in login file " + Path() +
                                  ": data protection key not found at " + DataProtectionKeyPath());
}

TEST_F(SavedLogin, ReadFailures) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    std::string error;
  };
  const Case cases[] = {
      {"missing", nullptr, "login data not found at " + Path()},
      {"not json", "{oops", "invalid JSON in login file " + Path() + ": invalid JSON document"},
      {"not an object", "[1]",
       "invalid JSON in login file " + Path() + ": json: cannot unmarshal array into value of type map"},
  };
  for (const Case& c : cases) {
    // Removing a file that does not exist is no error for std::filesystem, so the first case may
    // run this too.
    fs::remove(Path());
    if (c.content) test::WriteFile(Path(), c.content);
    auto r = GetLocalSavedLoginResponse(kResponseBodyFile);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Text(), c.error) << c.name;
  }

  config::DataPathsInstance.Set(config::DataPaths{.RestoTMPDir = ""});
  auto r = GetLocalSavedLoginResponse(kResponseBodyFile);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "tmp dir not configured (RestoTMPDir is empty) ");
}

TEST_F(SavedLogin, AFailedSaveLeavesThePreviousFile) {
  ASSERT_TRUE(SaveResponseBody({{"user_name", Value("anil")}}).ok());
  const std::string before = Content();
  // JSON has no form for NaN, so this save cannot succeed. It must fail without having touched the
  // file already in place.
  Status s = SaveResponseBody({{"bad", Value(std::nan(""))}});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(Content(), before);
}

}  // namespace
}  // namespace qd::helpers
