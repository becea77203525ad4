/*
 * Pins how pos.ini in the working directory is read: SetGlobalPOSiniVariable takes the port from
 * it, ParsePosIniSettings and ApplyPosIniSettings the base folder and two addresses. The tests
 * write the file, capture stderr around the call, then compare the result, the log and the
 * process-wide config. That config outlives a single call, so the port tests first put 50510 back.
 * The two readers follow different rules: for the port the first matching line decides and may be
 * indented, while for the settings the last line that begins with the key wins.
 */
#include "backend/helpers/pos_ini.h"

#include "backend/config/session.h"
#include "tests/helpers/helpers_fixture.h"

namespace qd::helpers {
namespace {

using PosIni = InWorkDir;

int64_t Port() { return config::AppConfigInstance.Get().Port; }

// Copies the current config and changes the port alone, so the other fields keep what they held.
// 50510 is also the port the refused cases expect to find afterwards, so the two must change
// together.
void ResetPort() {
  config::AppConfigInstance.Update([](const config::AppConfig& old) {
    config::AppConfig c = old;
    c.Port = 50510;
    return c;
  });
}

// The key must be exactly "Port=" after leading blanks: "Port =7000" and "port=7004" are passed
// over. The first line that matches ends the search even when its value is useless, so "Port="
// followed by "Port=7002" reports an empty port instead of taking 7002.
TEST_F(PosIni, FirstPortLineDecides) {
  struct Case {
    std::string content;
    int64_t port;       // the port afterwards
    const char* error;  // "" on success
    std::string log;    // the line logged, after the date and time
  } cases[] = {
      {"Port=8080\n", 8080, "", "INFO: Successfully set Port from pos.ini to: 8080"},
      {"Base_Dir=C:\\pos\r\nPort= 9090 \r\nls=x\r\n", 9090, "", "INFO: Successfully set Port from pos.ini to: 9090"},
      {"Port =7000\r\nPort=7001\r\n", 7001, "", "INFO: Successfully set Port from pos.ini to: 7001"},
      {"  \tPort=7003  ", 7003, "", "INFO: Successfully set Port from pos.ini to: 7003"},
      {"Port=+80\nPort=abc\n", 80, "", "INFO: Successfully set Port from pos.ini to: 80"},
      {"Port=65535", 65535, "", "INFO: Successfully set Port from pos.ini to: 65535"},
      {"Port=1", 1, "", "INFO: Successfully set Port from pos.ini to: 1"},
      // Saved by a Windows editor with a byte-order mark before the first line.
      {"\xEF\xBB\xBFPort=8081\r\n", 8081, "", "INFO: Successfully set Port from pos.ini to: 8081"},
      // Not a TCP port: the port stays, and the log says why.
      {"Port=70000\n", 50510, "invalid Port value '70000' in pos.ini: not a TCP port (1 to 65535); keeping port 50510",
       "ERROR: Invalid Port value '70000' in pos.ini: not a TCP port (1 to 65535); keeping port 50510"},
      {"Port=65536", 50510, "invalid Port value '65536' in pos.ini: not a TCP port (1 to 65535); keeping port 50510",
       "ERROR: Invalid Port value '65536' in pos.ini: not a TCP port (1 to 65535); keeping port 50510"},
      {"Port=0", 50510, "invalid Port value '0' in pos.ini: not a TCP port (1 to 65535); keeping port 50510",
       "ERROR: Invalid Port value '0' in pos.ini: not a TCP port (1 to 65535); keeping port 50510"},
      {"Port=-1", 50510, "invalid Port value '-1' in pos.ini: not a TCP port (1 to 65535); keeping port 50510",
       "ERROR: Invalid Port value '-1' in pos.ini: not a TCP port (1 to 65535); keeping port 50510"},
      {"Port=\nPort=7002\n", 50510, "port not found or is empty in pos.ini",
       "ERROR: 'Port' not found or is empty in pos.ini"},
      {"Port=   \r\n", 50510, "port not found or is empty in pos.ini",
       "ERROR: 'Port' not found or is empty in pos.ini"},
      {"port=7004\nep=https://x\n", 50510, "port not found or is empty in pos.ini",
       "ERROR: 'Port' not found or is empty in pos.ini"},
      {"", 50510, "port not found or is empty in pos.ini", "ERROR: 'Port' not found or is empty in pos.ini"},
      {"Port=abc\n", 50510, "invalid Port value 'abc' in pos.ini: strconv.Atoi: parsing \"abc\": invalid syntax",
       "ERROR: Invalid Port value 'abc' in pos.ini: strconv.Atoi: parsing \"abc\": invalid syntax"},
      {"Port=80 80\n", 50510,
       "invalid Port value '80 80' in pos.ini: strconv.Atoi: parsing \"80 80\": invalid syntax",
       "ERROR: Invalid Port value '80 80' in pos.ini: strconv.Atoi: parsing \"80 80\": invalid syntax"},
      {"Port=99999999999999999999\n", 50510,
       "invalid Port value '99999999999999999999' in pos.ini: strconv.Atoi: parsing \"99999999999999999999\": "
       "value out of range",
       "ERROR: Invalid Port value '99999999999999999999' in pos.ini: strconv.Atoi: parsing "
       "\"99999999999999999999\": value out of range"},
      {"Port=\xff\xfe\n", 50510,
       "invalid Port value '\xff\xfe' in pos.ini: strconv.Atoi: parsing \"\xff\xfe\": invalid syntax",
       "ERROR: Invalid Port value '\xff\xfe' in pos.ini: strconv.Atoi: parsing \"\xff\xfe\": invalid syntax"},
  };
  for (const auto& c : cases) {
    // Without this, a refused case would find the port of the last accepted one, for example 1
    // after "Port=1", and not 50510.
    ResetPort();
    test::WriteFile("pos.ini", c.content);
    testing::internal::CaptureStderr();
    Status s = SetGlobalPOSiniVariable();
    std::string log = testing::internal::GetCapturedStderr();
    // Success becomes an empty text here, so one comparison serves both outcomes. The returned
    // error starts in lower case, while the logged line has its own wording, which is why the
    // table holds both.
    EXPECT_EQ(s.ok() ? "" : s.error().Text(), c.error) << c.content;
    EXPECT_EQ(Port(), c.port) << c.content;
    // The date and time ahead of the message take 20 characters. substr throws when its start lies
    // beyond the end, so a log that is too short has to stop the test here.
    ASSERT_GE(log.size(), 20u) << c.content;
    // Comparing the whole rest, newline included, also proves that the call logs one line and
    // nothing after it.
    EXPECT_EQ(log.substr(20), c.log + "\n") << c.content;
  }
}

// No pos.ini is written here, so opening it fails. The caller gets an error and the log a line,
// but the port must stay as ResetPort left it.
TEST_F(PosIni, MissingFileKeepsTheDefault) {
  ResetPort();
  testing::internal::CaptureStderr();
  Status s = SetGlobalPOSiniVariable();
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "failed to read pos.ini: open pos.ini: no such file or directory");
  EXPECT_EQ(log.substr(20), "ERROR: Failed to read pos.ini: open pos.ini: no such file or directory\n");
  EXPECT_EQ(Port(), 50510);
}

// The parser works on a text alone, so this test needs no work directory. Keys are case-sensitive
// and must stand at the very start of the line: "  ep=", "ep =" and "EP=" all count for nothing.
// Values lose the blanks around them, and only the first "=" separates, so "ls=a=b" gives "a=b".
TEST(PosIniSettingsLines, LastLineAtTheVeryStartWins) {
  struct Case {
    const char* content;
    const char* base_dir;
    const char* ep;
    const char* ls;
  } cases[] = {
      {"ep=https://a/api/v2/\nep=https://b/api/v2/\n", "", "https://b/api/v2/", ""},
      {"ep=https://a/api/v2/\nep=\n", "", "", ""},  // the last one is empty: the built-in stays
      {"ep =https://a/\n  ep=https://b/\nEP=https://c/\n", "", "", ""},
      {"Base_Dir= C:\\pos \r\nls=https://web\r\nep=https://api/\r\n", "C:\\pos", "https://api/", "https://web"},
      {"\tls=x\nPort=1\nlsx=y\n", "", "", ""},
      {"ls=a=b\n", "", "", "a=b"},
  };
  for (const auto& c : cases) {
    PosIniSettings got = ParsePosIniSettings(c.content);
    EXPECT_EQ(got.BaseDir, c.base_dir) << c.content;
    EXPECT_EQ(got.APIBaseURL, c.ep) << c.content;
    EXPECT_EQ(got.WEBURL, c.ls) << c.content;
  }
}

TEST_F(PosIni, SettingsReplaceOnlyWhatTheFileSets) {
  const config::AppConfig before = config::AppConfigInstance.Get();
  // BaseDir is shared by the whole process. Emptying it first makes sure that the "/srv/pos" found
  // later came from the file.
  config::BaseDir.Set("");

  testing::internal::CaptureStderr();
  // A missing file is an ordinary case for this reader: it returns false and logs nothing, whereas
  // the port reader returns an error and logs it.
  EXPECT_FALSE(ApplyPosIniSettings());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no file: silent
  EXPECT_EQ(config::AppConfigInstance.Get().APIBaseURL, before.APIBaseURL);

  test::WriteFile("pos.ini", "Base_Dir=/srv/pos\r\nep=http://127.0.0.1:9/api/v2/\r\nls=\r\n");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ApplyPosIniSettings());
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_GE(log.size(), 20u);
  EXPECT_EQ(log.substr(20), "BaseDir : /srv/pos\n");
  EXPECT_EQ(config::BaseDir.Get(), "/srv/pos");
  EXPECT_EQ(config::AppConfigInstance.Get().APIBaseURL, "http://127.0.0.1:9/api/v2/");
  // The file does name ls, but with an empty value, and that must not wipe the address already
  // configured.
  EXPECT_EQ(config::AppConfigInstance.Get().WEBURL, before.WEBURL);
  config::BaseDir.Set("");
}

// A byte-order mark ahead of the first line: that line still counts (here
// the back office's address, which would otherwise fall back to the
// built-in one).
TEST_F(PosIni, AByteOrderMarkDoesNotHideTheFirstLine) {
  const config::AppConfig before = config::AppConfigInstance.Get();
  // The literal is split on purpose: a hex escape takes in every hex digit that follows, so "\xBF"
  // directly before "ep" would swallow the "e" as well.
  test::WriteFile("pos.ini", "\xEF\xBB\xBF" "ep=http://127.0.0.1:9/api/v2/\r\nls=https://web.test\r\n");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ApplyPosIniSettings());
  // The text is not needed, but the capture must still be ended, because googletest allows only
  // one stderr capture at a time.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(config::AppConfigInstance.Get().APIBaseURL, "http://127.0.0.1:9/api/v2/");
  EXPECT_EQ(config::AppConfigInstance.Get().WEBURL, "https://web.test");
  // The address must have been a different one before, or the equality above would prove nothing
  // about the first line being read.
  EXPECT_NE(before.APIBaseURL, "http://127.0.0.1:9/api/v2/");
}

}  // namespace
}  // namespace qd::helpers
