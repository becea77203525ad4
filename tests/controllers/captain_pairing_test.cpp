/*
 * Checks the pairing data a captain's phone scans: the user's details, the counter's address and
 * port and the Wi-Fi login, packed into a QR code. The fixture fills a fresh store, sets the port
 * in the process-wide config and points the connectivity service at loopback and a shell script
 * posing as nmcli. Tests write that script, call GetCaptainDetails or GetCaptainList, and compare
 * the returned fields. The QR image is checked end to end: its data URI is decoded to PNG bytes,
 * saved in the temp directory and read back by the external zbarimg tool, which must be installed.
 */
#include "backend/controllers/captain_pairing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/config/app_config.h"
#include "backend/core/process.h"
#include "backend/core/strings.h"
#include "backend/services/connectivity.h"
#include "tests/support/log_capture.h"
#include "tests/support/store.h"
#include "tests/support/temp_dir.h"

namespace qd::controllers {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kDataURIPrefix = "data:image/png;base64,";

// Collects six bits per character and emits a byte whenever eight or more are waiting. For "iVBO"
// the values are 34, 21, 1 and 14: after the second, 12 bits are held and the top eight give 0x89,
// the first byte of a PNG. Bits already emitted stay in `acc` until shifted out, so the 0xff mask
// is needed.
std::string Base64Decode(std::string_view text) {
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = sextet(c);
    if (v < 0) break;  // "=" padding
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

// The caller must make sure that `at + 4` bytes exist. The cast to unsigned char keeps bytes from
// 0x80 up from being sign-extended over the higher ones; 00 00 01 00 reads as 256.
uint32_t BigEndian32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// A restaurant store with two staff users, the counter on loopback and a
// stand-in for nmcli whose Wi-Fi network and key each test chooses.
class CaptainPairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* columns =
        "INSERT INTO users (id, role_id, role_name, user_name, name, short_name, email, mobile, status, aa, app_gf, "
        "device_lock, user_time_out, can_day_end) VALUES ";
    store_.Exec(std::string(columns) + "(7, 2, 'Captain', 'ravi', 'Ravi', 'RV', 'r@x', '98', 1, 1, '', 0, 0, 0)");
    store_.Exec(std::string(columns) + "(8, 2, 'Captain', 'sita', 'Sita', 'SI', 's@x', '97', 1, 1, '', 0, 0, 0)");

    // Starts from the saved config so that only the port differs from what the process had.
    config::AppConfig app = saved_app_;
    app.Port = 50510;
    config::AppConfigInstance.Set(app);
  }
  // The config outlives the fixture, so without this later tests in the process would see port
  // 50510.
  void TearDown() override { config::AppConfigInstance.Set(saved_app_); }

  // The counter's connectivity: this machine's loopback and the fake nmcli.
  services::ConnectivitySettings Local() const {
    services::ConnectivitySettings local;
    local.OutboundAddress = "127.0.0.1";
    local.NmcliProgram = (dir_.path() / "nmcli").string();
    local.ToolTimeout = 2000ms;
    return local;
  }

  // nmcli answers with the active network `ssid` ("" none) and its key.
  void FakeWiFi(const std::string& ssid, const std::string& key) {
    // The script matches on its joined arguments. An inactive neighbour is listed first, so the
    // active network must be picked by its "yes" mark, not by position. `ssid` lands inside a
    // printf format and both values inside single quotes, so test values must avoid quotes, and
    // `ssid` also percent signs and backslashes.
    test::WriteFile(dir_.path() / "nmcli",
                    "#!/bin/sh\ncase \"$*\" in\n"
                    "  *'device wifi list'*) printf 'no:Neighbour\\n" +
                        (ssid.empty() ? "" : "yes:" + ssid + "\\n") +
                        "' ;;\n"
                        "  *'connection show'*) printf '%s\\n' '" +
                        key + "' ;;\nesac\n");
    // The script is started as a program, so it needs the execute bit.
    fs::permissions(dir_.path() / "nmcli", fs::perms::owner_all);
  }

  // The text the QR image holds, read back by zbar; the PNG's size.
  struct Decoded {
    std::string text;
    uint32_t width = 0, height = 0;
  };
  // Returns a value, so fatal ASSERT macros cannot be used here; checks are EXPECTs, with early
  // returns where going on makes no sense.
  Decoded DecodeQR(const std::string& data_uri) {
    Decoded d;
    EXPECT_TRUE(StartsWith(data_uri, kDataURIPrefix)) << data_uri.substr(0, 40);
    const std::string png = Base64Decode(std::string_view(data_uri).substr(kDataURIPrefix.size()));
    EXPECT_GT(png.size(), 24u);
    // A PNG has an 8-byte signature, then the header chunk's 4-byte length and 4-byte type, which
    // puts the width at 16 and the height at 20. Both together need 24 bytes.
    if (png.size() <= 24) return d;
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    d.width = BigEndian32(png, 16);
    d.height = BigEndian32(png, 20);
    const fs::path file = dir_.path() / "qr.png";
    test::WriteFile(file, png);
    auto run = process::Run({"zbarimg", "--raw", "-q", file.string()});
    EXPECT_TRUE(run.ok()) << run.error().Text();
    if (!run.ok()) return d;
    EXPECT_EQ(run->exit_code, 0);
    d.text = run->out;
    // zbarimg ends the symbol's text with a newline that is not part of the code.
    if (!d.text.empty() && d.text.back() == '\n') d.text.pop_back();
    return d;
  }

  test::TempDir dir_;
  test::TestStore store_;
  // Local() reads `dir_`, so `dir_` must stay declared above this member. Only the script's path
  // is fixed here; its content may change later.
  services::Connectivity net_{Local()};
  // Read while the fixture is constructed, before SetUp changes the port.
  config::AppConfig saved_app_ = config::AppConfigInstance.Get();
};

TEST_F(CaptainPairingTest, ThePairingTextAndItsQRCode) {
  struct Case {
    const char* name;
    std::string ssid;  // "" no Wi-Fi network
    std::string key;
    std::string text;
    std::string want_ssid, want_key;
  };
  // The first key contains the separator "~" itself: as the last field it can still be told apart.
  // The second case has a key but no active network, so the key must not show up.
  const Case cases[] = {
      {"Wi-Fi with a known key: seven fields, the key last", "Cafe Main", "k3y-secret~x",
       "127.0.0.1~50510~7~ravi~RV~Cafe Main~k3y-secret~x", "Cafe Main", "k3y-secret~x"},
      {"no Wi-Fi: five fields", "", "unused", "127.0.0.1~50510~7~ravi~RV", "", ""},
      {"a network whose key cannot be read: five fields", "Cafe", "", "127.0.0.1~50510~7~ravi~RV", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWiFi(c.ssid, c.key);
    test::LogCapture log;
    models::CaptainUser user;
    Status s = GetCaptainDetails(store_.db(), net_, 7, user);
    ASSERT_TRUE(s.ok()) << s.error().Text();
    EXPECT_EQ(user.UserName, "ravi");
    EXPECT_EQ(user.IPAddress, "127.0.0.1");
    EXPECT_EQ(user.Port, 50510);
    EXPECT_EQ(user.WifiSSID, c.want_ssid);
    EXPECT_EQ(user.WifiPWD, c.want_key);
    Decoded qr = DecodeQR(user.QrImage);
    EXPECT_EQ(qr.text, c.text);
    EXPECT_EQ(qr.width, 256u);
    EXPECT_EQ(qr.height, 256u);
    const std::string logged = log.Text();
    EXPECT_EQ(logged.find(c.text), std::string::npos) << logged;
    // Searching for an empty string matches at position 0, so the check would fail for the case
    // without a key.
    if (!c.key.empty()) {
      EXPECT_EQ(logged.find(c.key), std::string::npos) << logged;
    }
  }

  fs::remove(dir_.path() / "nmcli");  // no nmcli at all
  models::CaptainUser user;
  ASSERT_TRUE(GetCaptainDetails(store_.db(), net_, 7, user).ok());
  EXPECT_EQ(DecodeQR(user.QrImage).text, "127.0.0.1~50510~7~ravi~RV");
}

TEST_F(CaptainPairingTest, AConnectedUserGetsNoPairingData) {
  // Wi-Fi is available, so the empty fields below come from the user being connected already.
  FakeWiFi("Cafe", "k3y");
  store_.Exec(
      "INSERT INTO captain_master (user_id, pid, last_sync, device_info) VALUES (7, 1, '2025-03-07 10:00:00', "
      "'Pixel')");
  models::CaptainUser user;
  Status s = GetCaptainDetails(store_.db(), net_, 7, user);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_TRUE(user.IsConnected);
  EXPECT_EQ(user.DeviceInfo, "Pixel");
  EXPECT_EQ(user.QrImage, "");
  EXPECT_EQ(user.IPAddress, "");
  EXPECT_EQ(user.Port, 0);
  EXPECT_EQ(user.WifiSSID, "");
  EXPECT_EQ(user.WifiPWD, "");
}

TEST_F(CaptainPairingTest, FailuresSetNoPairingField) {
  FakeWiFi("Cafe", "k3y");
  {
    models::CaptainUser user;
    Status s = GetCaptainDetails(store_.db(), net_, 99, user);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(StartsWith(s.error().Text(), "Error getting user details: ")) << s.error().Text();
    EXPECT_TRUE(IsNoRows(s.error()));
  }
  {
    // A QR code holds at most 2953 bytes, so a 3000-letter name cannot fit. The address was
    // already needed for the text, yet it must not be left in `user` when encoding fails.
    store_.Exec("UPDATE users SET user_name = ? WHERE id = 7", {Value(std::string(3000, 'r'))});
    models::CaptainUser user;
    Status s = GetCaptainDetails(store_.db(), net_, 7, user);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Text(), "error generating QR code: text too long for a QR code");
    EXPECT_EQ(user.QrImage, "");
    EXPECT_EQ(user.IPAddress, "");
    EXPECT_EQ(user.WifiPWD, "");
  }
  {
    services::ConnectivitySettings unroutable = Local();
    // The .example domain is reserved and does not resolve, so finding the outbound address fails.
    unroutable.OutboundAddress = "no.such.host.example";
    models::CaptainUser user;
    // Uses user 8 because user 7 still has the overlong name from the block above.
    Status s = GetCaptainDetails(store_.db(), services::Connectivity(unroutable), 8, user);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(StartsWith(s.error().Text(), "Error getting IP address: could not connect to external network: "))
        << s.error().Text();
    // The user's own details are filled in before the address lookup and remain after it fails;
    // only pairing fields stay empty.
    EXPECT_EQ(user.UserName, "sita");
    EXPECT_EQ(user.QrImage, "");
  }
}

TEST_F(CaptainPairingTest, TheListShowsWhoIsConnected) {
  store_.Exec(
      "INSERT INTO captain_master (user_id, pid, last_sync, device_info) VALUES (8, 1, '2025-03-07 10:00:00', "
      "'Pixel')");
  auto list = GetCaptainList(store_.db());
  ASSERT_TRUE(list.ok()) << list.error().Text();
  // Fatal, because the lines below index both entries.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Id, 7);
  EXPECT_FALSE((*list)[0].IsConnected);
  EXPECT_EQ((*list)[1].Id, 8);
  EXPECT_TRUE((*list)[1].IsConnected);
  EXPECT_EQ((*list)[1].DeviceInfo, "Pixel");
  EXPECT_EQ((*list)[0].QrImage, "") << "the list carries no pairing data";

  // Comes last, since the store has no users to list after this; it forces the query itself to
  // fail.
  store_.Exec("DROP TABLE users");
  auto failed = GetCaptainList(store_.db());
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(StartsWith(failed.error().Text(), "Error fetching users: ")) << failed.error().Text();
}

}  // namespace
}  // namespace qd::controllers
