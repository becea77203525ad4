/*
 * Pins the text of the credential list in data/jsrt.txt and what the offline check accepts from
 * it. Entries are separated by commas and hold four fields joined by tildes: resto id, user name,
 * password field and time. The password field is a marked Argon2id verifier or, in older files,
 * the plain password. Tests seed the file with Put or StoreCredentials, then look at the raw text
 * through Entries and Fields and at the outcome through FindLocalCredentials. Both storing and
 * looking up can rewrite the file, so the moment a test copies its content matters.
 */
#include "backend/helpers/credentials.h"

#include <sys/stat.h>

#include <sodium.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "backend/core/strings.h"
#include "backend/helpers/data_protection.h"
#include "tests/helpers/helpers_fixture.h"
#include "tests/support/log_capture.h"

namespace qd::helpers {
namespace {

namespace fs = std::filesystem;

// The Argon2id string inside a verifier.
std::string DecodedVerifier(std::string_view field) {
  // The field must begin with the marker, which is cut off by length without a check; substr
  // throws if the field is shorter than that.
  std::string_view b64 = field.substr(kVerifierMarker.size());
  // Base64 turns four characters into at most three bytes, so a buffer as long as the input is
  // large enough.
  std::string out(b64.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    // Returned as text so that a comparison with the "$argon2id$" prefix fails with a readable
    // message.
    return "<undecodable>";
  }
  // Drops the unused tail of the buffer, which would otherwise leave zero bytes after the decoded
  // string.
  out.resize(len);
  return out;
}

// Each test works on its own data/jsrt.txt, with the cheapest hash cost.
const PasswordHashCost kCheap = MinimumPasswordHashCost();

// The helpers use paths relative to the working directory, so they rely on InWorkDir having set it
// before the constructor below runs.
class Credentials : public InWorkDir {
 protected:
  Credentials() {
    // EXPECT is used because googletest's ASSERT macros return from the function, which a
    // constructor does not allow.
    EXPECT_TRUE(InitDataProtection().ok());
    fs::create_directories("data");
  }

  static std::string Content() { return test::ReadFile("data/jsrt.txt"); }
  static void Put(const std::string& content) { test::WriteFile("data/jsrt.txt", content); }
  // A plain split without escaping is enough: names may not hold the separators, and the base64
  // alphabet has neither a comma nor a tilde.
  static std::vector<std::string> Entries() { return Split(Content(), ","); }
  static std::vector<std::string> Fields(const std::string& entry) { return Split(entry, "~"); }
  static unsigned FileMode() {
    struct stat st;
    // Keeps only the permission bits. A missing file gives 0, which cannot be taken for the
    // expected 0600.
    return ::stat("data/jsrt.txt", &st) == 0 ? st.st_mode & 0777 : 0;
  }

  static void Store(const char* user, const char* password, int64_t resto) {
    Status s = StoreCredentials(user, password, resto, kCheap);
    // ASSERT needs a function returning void, and on failure it leaves only this helper; the
    // calling test runs on.
    ASSERT_TRUE(s.ok()) << s.error().Text();
  }
  // Not a pure read: when the matching entry holds a plain password, the lookup rewrites it
  // hashed, so Content() may differ after this call.
  static bool Passes(const char* user, const char* password) {
    return FindLocalCredentials(user, password, kCheap).Match.has_value();
  }
};

TEST_F(Credentials, FirstEntryHasTheFourFieldsAndAPrivateFile) {
  // The password holds both separators on purpose. Written as typed it would split the line into
  // more than one entry, which the counts below would show.
  Store("anil", "s3cret,~pw", 12);

  const std::string content = Content();
  ASSERT_EQ(Entries().size(), 1u) << content;
  auto f = Fields(content);
  ASSERT_EQ(f.size(), 4u) << content;
  EXPECT_EQ(f[0], "12");
  EXPECT_EQ(f[1], "anil");
  EXPECT_TRUE(StartsWith(f[2], kVerifierMarker)) << f[2];
  EXPECT_TRUE(std::regex_match(f[2].substr(kVerifierMarker.size()), std::regex("[A-Za-z0-9+/]+=*"))) << f[2];
  EXPECT_EQ(f[2].find("s3cret"), std::string::npos);
  EXPECT_TRUE(std::regex_match(f[3], std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))) << f[3];
  // The file ends with the last digit of the time, with no comma or line end after it.
  EXPECT_EQ(content.back(), f[3].back()) << "nothing after the last entry";
  EXPECT_TRUE(StartsWith(DecodedVerifier(f[2]), "$argon2id$")) << DecodedVerifier(f[2]);
  EXPECT_EQ(FileMode(), 0600u);

  EXPECT_TRUE(Passes("anil", "s3cret,~pw"));
  EXPECT_FALSE(Passes("anil", "s3cret"));
  EXPECT_FALSE(Passes("Anil", "s3cret,~pw")) << "user names match exactly";
}

TEST_F(Credentials, DefaultCostIsLibsodiumsInteractiveArgon2id) {
  auto v = MakePasswordVerifier("pw");
  ASSERT_TRUE(v.ok());
  // The m parameter counts KiB, so 65536 is 64 MiB of memory, with t=2 passes over it.
  EXPECT_TRUE(StartsWith(DecodedVerifier(*v), "$argon2id$v=19$m=65536,t=2,p=1$")) << DecodedVerifier(*v);
  EXPECT_TRUE(FieldAcceptsPassword(*v, "pw"));
  EXPECT_NE(*v, MakePasswordVerifier("pw").value_or("")) << "every verifier has its own salt";
}

TEST_F(Credentials, VerifierFieldsAcceptOnlyTheirPassword) {
  auto v = MakePasswordVerifier("pw", kCheap);
  ASSERT_TRUE(v.ok());
  struct Case {
    std::string field;
    const char* password;
    bool accepts;
  };
  // The last three fields carry the marker with a payload that is not base64, is empty, or is
  // eight characters short. Each is refused, even the empty password against the empty payload.
  const Case cases[] = {
      {*v, "pw", true},
      {*v, "pw ", false},
      {*v, "", false},
      {"pw", "pw", true},  // a plain field of an older file
      {"pw", "PW", false},
      {std::string(kVerifierMarker) + "%%%", "pw", false},
      {std::string(kVerifierMarker), "", false},
      {v->substr(0, v->size() - 8), "pw", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FieldAcceptsPassword(c.field, c.password), c.accepts) << c.field;
}

// An entry belongs to a user name together with a resto id, so the same user stored for resto 40
// gets a third entry and the one for resto 12 stays.
TEST_F(Credentials, LaterUsersAreAppendedAndOthersLeftAlone) {
  Put("40~ravi~oldplain~2024-01-02 03:04:05");
  Store("anil", "pw", 12);
  Store("anil", "pw", 40);

  auto e = Entries();
  ASSERT_EQ(e.size(), 3u) << Content();
  EXPECT_EQ(e[0], "40~ravi~oldplain~2024-01-02 03:04:05");
  EXPECT_TRUE(StartsWith(e[1], "12~anil~"));
  EXPECT_TRUE(StartsWith(e[2], "40~anil~"));
}

TEST_F(Credentials, SamePasswordAgainChangesNothing) {
  Put("40~ravi~plain~2024-01-02 03:04:05");
  Store("anil", "pw", 12);
  const std::string before = Content();
  Store("anil", "pw", 12);
  // A new hash would get a new salt and so a different text. Equal content therefore shows that
  // the stored verifier was checked and kept, along with its time.
  EXPECT_EQ(Content(), before);
}

TEST_F(Credentials, ANewPasswordReplacesTheEntryInItsPlace) {
  Put("40~ravi~plain~2024-01-02 03:04:05");
  Store("anil", "old", 12);
  // Adds a neighbour behind the entry by hand, so that the replacement happens in the middle of
  // the list and both sides can be checked.
  Put(Content() + ",12~sita~x~2024-01-02 03:04:05");
  Store("anil", "new", 12);

  auto e = Entries();
  ASSERT_EQ(e.size(), 3u) << Content();
  EXPECT_EQ(e[0], "40~ravi~plain~2024-01-02 03:04:05");
  EXPECT_TRUE(StartsWith(e[1], "12~anil~"));
  EXPECT_EQ(e[2], "12~sita~x~2024-01-02 03:04:05");
  EXPECT_TRUE(Passes("anil", "new"));
  EXPECT_FALSE(Passes("anil", "old"));
}

TEST_F(Credentials, FurtherEntriesOfTheSameUserAreRemoved) {
  // An older file may hold the user twice; only the first entry counts.
  auto v = MakePasswordVerifier("pw", kCheap);
  ASSERT_TRUE(v.ok());
  Put("12~anil~" + *v + "~2024-01-01 00:00:00,40~ravi~r~2024-01-01 00:00:00,12~anil~other~2024-02-02 00:00:00");

  Store("anil", "pw", 12);
  // The first entry matches, so it keeps its verifier and time to the letter. The later one for
  // the same user and resto goes, and the entry between them stays.
  EXPECT_EQ(Content(), "12~anil~" + *v + "~2024-01-01 00:00:00,40~ravi~r~2024-01-01 00:00:00");

  Put("12~anil~stale~2024-01-01 00:00:00,12~anil~pw~2024-02-02 00:00:00");
  // The second entry would match the password, yet it does not save the first: one freshly hashed
  // entry takes the place of both.
  Store("anil", "pw", 12);  // the first entry does not match: it is replaced
  auto e = Entries();
  ASSERT_EQ(e.size(), 1u) << Content();
  EXPECT_TRUE(StartsWith(e[0], "12~anil~" + std::string(kVerifierMarker)));
  EXPECT_TRUE(Passes("anil", "pw"));
  EXPECT_FALSE(Passes("anil", "stale"));
}

TEST_F(Credentials, APlainEntryIsRewrittenHashedKeepingItsTime) {
  Put("40~ravi~r~2024-01-01 00:00:00,12~anil~pw~2023-05-06 07:08:09");
  ::chmod("data/jsrt.txt", 0644);
  Store("anil", "pw", 12);

  auto e = Entries();
  ASSERT_EQ(e.size(), 2u) << Content();
  EXPECT_EQ(e[0], "40~ravi~r~2024-01-01 00:00:00");
  auto f = Fields(e[1]);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0], "12");
  EXPECT_TRUE(IsPasswordVerifier(f[2]));
  EXPECT_TRUE(FieldAcceptsPassword(f[2], "pw"));
  // The password itself did not change, only its form, so the entry keeps the time it was first
  // stored with.
  EXPECT_EQ(f[3], "2023-05-06 07:08:09");
  EXPECT_EQ(FileMode(), 0600u) << "the rewrite makes the file private";
}

// A name carrying the list's separators would end its own entry and add one
// of its choosing: here an entry that lets anyone in as "owner" with "pw".
TEST_F(Credentials, ANameCannotPlantAnEntryForAnotherUser) {
  Store("owner", "owners-own-password", 12);
  const std::string before = Content();
  // A real verifier for "pw", so that a planted entry would let the lookup succeed if it ever
  // reached the file. That gives the failing lookups below their meaning.
  auto planted = MakePasswordVerifier("pw", kCheap);
  ASSERT_TRUE(planted.ok());
  const std::string entry = "12~owner~" + *planted + "~2025-01-01 00:00:00";
  // The first four names carry a whole entry behind a comma or a line end, the last two a bare
  // separator. StoreCredentials refuses such a name instead of escaping it.
  for (const std::string& name : {"mallory," + entry, "mallory~x," + entry, "mallory\n" + entry,
                                  "mallory\r" + entry, std::string("a~b"), std::string("a,b")}) {
    Status s = StoreCredentials(name, "pw", 12, kCheap);
    ASSERT_FALSE(s.ok()) << name;
    EXPECT_EQ(s.error().Text(),
              "user name holds a character the credential list reserves (\",\", \"~\" or a line end)");
    EXPECT_EQ(Content(), before) << name;
  }
  EXPECT_FALSE(Passes("owner", "pw"));
  EXPECT_TRUE(Passes("owner", "owners-own-password"));
  // The password is never written as typed, so it may hold them.
  Store("mallory", "pw,~\n", 12);
  EXPECT_TRUE(Passes("mallory", "pw,~\n"));
  EXPECT_FALSE(Passes("owner", "pw"));
}

TEST_F(Credentials, AnUnreadableFileIsAnError) {
  fs::create_directories("data/jsrt.txt");  // a directory cannot be read as the list
  Status s = StoreCredentials("anil", "pw", 12, kCheap);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "failed to read file: read data/jsrt.txt: is a directory");

  // The capture has to exist before the lookup, or the line logged by it would be missed.
  test::LogCapture log;
  // A lookup reports a failed read in three ways: Message, Err and a log line. Message and log
  // line each put their own words before the same cause.
  CredentialLookup r = FindLocalCredentials("anil", "pw", kCheap);
  EXPECT_FALSE(r.Match);
  EXPECT_EQ(r.Message, "Failed to read local credential file: read data/jsrt.txt: is a directory");
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"Error reading JSRT file: read data/jsrt.txt: is a directory"});
}

TEST_F(Credentials, OfflineCheckOfAMissingFile) {
  test::LogCapture log;
  CredentialLookup r = FindLocalCredentials("anil", "pw", kCheap);
  EXPECT_FALSE(r.Match);
  // A missing file has its own message, apart from an unreadable one. The path appears only in Err
  // and the log.
  EXPECT_EQ(r.Message, "Local credential file not found.");
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->Text(), "open data/jsrt.txt: no such file or directory");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "Error: JSRT file not found at data/jsrt.txt: open data/jsrt.txt: no such file or directory"});
}

TEST_F(Credentials, OfflineCheckTakesTheEarliestMatchAndSkipsMalformedEntries) {
  auto v = MakePasswordVerifier("pw", kCheap);
  ASSERT_TRUE(v.ok());
  // The first entry has three fields and is skipped. The other two both fit the name and password,
  // and since the lookup takes no resto id, their order in the file decides: 12 wins over 40.
  Put("7~anil~secretpw,12~anil~" + *v + "~2024-01-01 00:00:00,40~anil~" + *v + "~2024-01-01 00:00:00");

  test::LogCapture log;
  CredentialLookup r = FindLocalCredentials("anil", "pw", kCheap);
  ASSERT_TRUE(r.Match);
  EXPECT_EQ(r.Match->RestoID, "12");
  EXPECT_EQ(r.Match->UserName, "anil");
  EXPECT_EQ(r.Match->StoredAt, "2024-01-01 00:00:00");
  EXPECT_FALSE(r.Err);
  // The malformed entry is named without the field that may be a password.
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{"Skipping malformed credential entry: '7~anil~<hidden>' (expected 4 parts, got 3)"});
}

TEST_F(Credentials, OfflineCheckOfAWrongPasswordHasNoError) {
  Store("anil", "pw", 12);
  Put("");  // an empty file is one empty, malformed entry
  test::LogCapture log;
  CredentialLookup r = FindLocalCredentials("anil", "pw", kCheap);
  EXPECT_EQ(r.Message, "Credentials not found or not valid in local file.");
  // A finished search without a match is an answer and not a failure, so Err stays empty. An
  // unknown user and a wrong password give the same message.
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"Skipping malformed credential entry: '' (expected 4 parts, got 1)"});

  Store("anil", "pw", 12);
  r = FindLocalCredentials("anil", "wrong", kCheap);
  EXPECT_FALSE(r.Match);
  EXPECT_EQ(r.Message, "Credentials not found or not valid in local file.");
  EXPECT_FALSE(r.Err);
}

TEST_F(Credentials, OfflineCheckRewritesAMatchedPlainEntryHashed) {
  Put("40~ravi~r~2024-01-01 00:00:00,12~anil~pw~2023-05-06 07:08:09,9~x~y~2024-01-01 00:00:00");
  CredentialLookup r = FindLocalCredentials("anil", "pw", kCheap);
  ASSERT_TRUE(r.Match);
  // The result already carries the new hash and not the plain text that was read from the file.
  EXPECT_TRUE(IsPasswordVerifier(r.Match->Verifier));

  auto e = Entries();
  ASSERT_EQ(e.size(), 3u) << Content();
  EXPECT_EQ(e[0], "40~ravi~r~2024-01-01 00:00:00");
  // The file holds the very verifier that was returned, with the old time. The neighbours keep
  // their plain fields, because only the matched entry is rewritten.
  EXPECT_EQ(e[1], "12~anil~" + r.Match->Verifier + "~2023-05-06 07:08:09");
  EXPECT_EQ(e[2], "9~x~y~2024-01-01 00:00:00");
  EXPECT_TRUE(Passes("anil", "pw"));

  // A matched hashed entry leaves the file as it is.
  const std::string before = Content();
  EXPECT_TRUE(Passes("anil", "pw"));
  EXPECT_EQ(Content(), before);
}

}  // namespace
}  // namespace qd::helpers
