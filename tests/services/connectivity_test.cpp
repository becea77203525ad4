#include "backend/services/connectivity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/support/backoffice/backoffice_standin.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace qd::services {
namespace {

using namespace std::chrono_literals;
using test::BackOfficeStandIn;

// Every test starts from a fresh connectivity state whose settings point at
// this machine only.
class ConnectivityTest : public ::testing::Test {
 protected:
  // Swaps the addresses, files and program that these tests use for local ones. OutboundPort is
  // not replaced and keeps its default, 80.
  ConnectivitySettings Local() const {
    ConnectivitySettings local;
    local.ProbeURLs = {office.URL("/probe1"), office.URL("/probe2"), office.URL("/probe3")};
    // A stalled probe costs a test about a third of a second. The stall test's lower bound of 250
    // ms depends on this value.
    local.ProbeTimeout = 300ms;
    local.OutboundAddress = "127.0.0.1";
    // The two route files and the script exist only once a test writes them, so a test that writes
    // none sees them as absent.
    local.RouteFile = (dir.path() / "route").string();
    local.IPv6RouteFile = (dir.path() / "ipv6_route").string();
    local.NmcliProgram = (dir.path() / "nmcli").string();
    local.ToolTimeout = 2000ms;
    return local;
  }

  // Members are constructed in this order: Local() reads `dir` and `office`, `s` takes its result,
  // and `net` is built from `s`. Reordering them would use objects before they are constructed.
  test::TempDir dir;
  BackOfficeStandIn office;
  ConnectivitySettings s = Local();
  Connectivity net{s};
};

// Constructs the settings without the fixture, so the values seen are the type's own. For the
// probes the count and the https scheme are checked, not the hosts.
TEST(ConnectivityDefaults, AreProductionsPublicAddresses) {
  ConnectivitySettings d;
  ASSERT_EQ(d.ProbeURLs.size(), 3u);
  // rfind with position 0 can match only at index 0, so comparing its result with 0 is a
  // starts-with test.
  for (const auto& url : d.ProbeURLs) EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
  EXPECT_EQ(d.ProbeTimeout, 5000ms);
  EXPECT_EQ(d.OutboundPort, 80);
  EXPECT_EQ(d.RouteFile, "/proc/net/route");
  EXPECT_EQ(d.IPv6RouteFile, "/proc/net/ipv6_route");
}

// ---- probes ----------------------------------------------------------------

TEST_F(ConnectivityTest, FirstProbeWithA2xxAnswerWins) {
  // A 404 is an answer but not a 2xx, so the search must go on; the 204 from /probe2 then ends it,
  // without having to be exactly 200.
  office.Reply("HEAD", "/probe1", 404, "");
  office.Reply("HEAD", "/probe2", 204, "");
  office.Reply("HEAD", "/probe3", 200, "");
  EXPECT_TRUE(IsInternetAvailable(s));
  EXPECT_EQ(office.RequestsTo("/probe1").size(), 1u);
  EXPECT_EQ(office.RequestsTo("/probe2").size(), 1u);
  EXPECT_EQ(office.RequestsTo("/probe3").size(), 0u);  // not tried once one answered
  for (const auto& r : office.Requests()) EXPECT_EQ(r.method, "HEAD");
}

// The answer comes from the next probe while the stalled one has still not
// answered, after the stalled probe's time.
TEST_F(ConnectivityTest, StalledProbeTimesOutAndTheNextIsTried) {
  // The reply would count as a success if it were waited for. Holding it back for 60 s leaves the
  // 300 ms probe limit as the thing that moves the check on.
  office.Reply("HEAD", "/probe1", 200, "");
  office.Stall("HEAD", "/probe1", 60s);
  office.Reply("HEAD", "/probe2", 204, "");
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(IsInternetAvailable(s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
  EXPECT_EQ(office.AnswersTo("/probe1"), 0u);
  EXPECT_EQ(office.RequestsTo("/probe2").size(), 1u);
}

TEST_F(ConnectivityTest, NoProbeAnswering2xxMeansOffline) {
  // 404 everywhere, a redirect (a captive portal's answer) and a dropped
  // connection are all "not reachable".
  office.Reply("HEAD", "/probe1", 404, "");
  // Location points at /probe3, so a client that followed the redirect would add a request there,
  // and the count of one at the end would fail.
  office.Handle("HEAD", "/probe2", [&](const test::RecordedRequest&) {
    return test::StandInReply{302, {{"Location", office.URL("/probe3")}}, ""};
  });
  office.Drop("HEAD", "/probe3");
  EXPECT_FALSE(IsInternetAvailable(s));
  EXPECT_EQ(office.RequestsTo("/probe3").size(), 1u);  // tried itself, not reached by the redirect
}

TEST_F(ConnectivityTest, StandInDownMeansOffline) {
  office.Reply("HEAD", "/probe1", 200, "");
  EXPECT_TRUE(IsInternetAvailable(s));
  // The same settings have just succeeded, so the failure that follows comes from the stopped
  // server and not from the setup.
  office.Stop();
  EXPECT_FALSE(IsInternetAvailable(s));
}

// Two counters in one process, each with settings of its own: one's
// probes and route never look where the other's settings point.
TEST_F(ConnectivityTest, TwoCountersProbeWhereTheirOwnSettingsSay) {
  BackOfficeStandIn other;
  office.Reply("HEAD", "/probe1", 204, "");
  other.Reply("HEAD", "/probe1", 503, "");
  // Starts as a copy, so the two settings differ in just the probe list and the outbound address.
  // The list has one entry here: three are not required.
  ConnectivitySettings elsewhere = s;
  elsewhere.ProbeURLs = {other.URL("/probe1")};
  elsewhere.OutboundAddress = "not-an-address";

  Connectivity here_net(s), there_net(elsewhere);
  SystemEnv here_env(s), there_env(elsewhere);
  here_net.CheckOnlineStatus();
  there_net.CheckOnlineStatus();
  EXPECT_TRUE(here_net.Hasnet.load());
  EXPECT_FALSE(there_net.Hasnet.load());
  EXPECT_TRUE(here_env.InternetAvailable());
  EXPECT_FALSE(there_env.InternetAvailable());
  EXPECT_TRUE(here_env.HasNetworkRoute());   // loopback: a route, no internet behind it
  EXPECT_FALSE(there_env.HasNetworkRoute());
  EXPECT_EQ(office.RequestsTo("/probe1").size(), 2u);
  EXPECT_EQ(other.RequestsTo("/probe1").size(), 2u);
}

// ---- the state -------------------------------------------------------------

struct ModeCase {
  // One transition: the mode held before the check, whether the probe succeeds, and the mode
  // expected afterwards.
  int64_t before;
  bool online;
  int64_t after;
};

// gtest finds PrintTo by argument-dependent lookup and shows its text in failure messages instead
// of the parameter's raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << "mode " << c.before << (c.online ? ", probe succeeds" : ", probe fails");
}

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one that ConnectivityTest already has.
class CheckOnlineStatusTest : public ConnectivityTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(CheckOnlineStatusTest, MovesTheAppMode) {
  const ModeCase c = GetParam();
  // The other two probes answer 404 in every case, so this reply alone decides whether the check
  // finds the internet.
  if (c.online) office.Reply("HEAD", "/probe1", 200, "");
  else office.Reply("HEAD", "/probe1", 503, "");
  office.Reply("HEAD", "/probe2", 404, "");
  office.Reply("HEAD", "/probe3", 404, "");
  net.ModeStatus = c.before;
  // Starts as the opposite of the expected value, so the check below fails unless
  // CheckOnlineStatus really writes it.
  net.OnlineMode = !c.online;
  // Set in every case, so an online result has something to clear and an offline one something to
  // leave alone.
  net.netLostAlerted = true;
  test::LogCapture log;

  net.CheckOnlineStatus();

  EXPECT_EQ(net.ModeStatus.load(), c.after);
  EXPECT_EQ(net.Hasnet.load(), c.online);
  EXPECT_EQ(net.OnlineMode.load(), c.online);
  EXPECT_EQ(net.netLostAlerted.load(), !c.online);  // cleared only when the internet is back
  // The values before the change, except the fresh probe result.
  const std::string expected = fmt::format(
      "Checking After ==> config.Hasnet {}  | config.OnlineMode {}  | config.ModeStatus {}", c.online, !c.online,
      c.before);
  // Compares the whole list, so a second line would fail too. With a failed probe from
  // kModeOnline, the line shows Hasnet false, but still OnlineMode true and the old mode.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{expected});
}

// A good probe leaves kModeOnline and kModeInternetBack as they are and takes kModeOffline to
// kModeInternetBack, not straight to kModeOnline. A failed probe ends in kModeOffline from each of
// the three.
INSTANTIATE_TEST_SUITE_P(Transitions, CheckOnlineStatusTest,
                         ::testing::Values(ModeCase{kModeOnline, true, kModeOnline},
                                           ModeCase{kModeInternetBack, true, kModeInternetBack},
                                           ModeCase{kModeOffline, true, kModeInternetBack},
                                           ModeCase{kModeOnline, false, kModeOffline},
                                           ModeCase{kModeInternetBack, false, kModeOffline},
                                           ModeCase{kModeOffline, false, kModeOffline}),
                         [](const auto& info) {
                           // gtest accepts only letters, digits and underscores in these names and
                           // needs them unique; each pair of mode and probe result occurs once.
                           return "From" + std::to_string(info.param.before) +
                                  (info.param.online ? "ProbeOk" : "ProbeFails");
                         });

// ---- outbound address --------------------------------------------------------

TEST_F(ConnectivityTest, OutboundAddressIsTheLocalEndOfTheRoute) {
  // The route to loopback starts at loopback itself, so the expected address does not depend on
  // the machine's network.
  auto ip = GetOutboundIP(s);
  ASSERT_TRUE(ip.ok()) << ip.error().Text();
  EXPECT_EQ(*ip, "127.0.0.1");

  // The .example domain is reserved and does not resolve. The text after the prefix depends on the
  // system, so only the prefix is compared.
  s.OutboundAddress = "no.such.host.example";
  auto bad = GetOutboundIP(s);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text().rfind("could not connect to external network: ", 0), 0u) << bad.error().Text();
}

// ---- default gateway ---------------------------------------------------------

constexpr const char* kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// A local IPv6 loopback and reject route as every Linux host lists them.
constexpr const char* kIPv6Local =
    "00000000000000000000000000000001 80 00000000000000000000000000000000 00 00000000000000000000000000000000 "
    "00000000 00000002 00000000 80200001       lo\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 "
    "ffffffff 00000001 00000000 00200200       lo\n";

// One pair of routing tables and the result they must give.
struct GatewayCase {
  std::string name;
  std::optional<std::string> route;  // nothing: no such file
  std::optional<std::string> ipv6_route;
  std::string want;                  // the address, or the error text
  // Says how `want` is read: as the gateway address when true, as the error text when false.
  bool ok;
};

void PrintTo(const GatewayCase& c, std::ostream* os) { *os << c.name; }

class GatewayTest : public ConnectivityTest, public ::testing::WithParamInterface<GatewayCase> {};

TEST_P(GatewayTest, ReadsTheRoutingTables) {
  const auto& c = GetParam();
  if (c.route) test::WriteFile(dir.path() / "route", *c.route);
  // OneDefaultRoute leaves this file unwritten, which shows that an absent IPv6 table is no error
  // when the IPv4 table has a gateway.
  if (c.ipv6_route) test::WriteFile(dir.path() / "ipv6_route", *c.ipv6_route);
  auto gw = GetDefaultGateway(s);
  if (c.ok) {
    // ASSERT leaves the test here on failure, so *gw is not read from a result that holds an
    // error.
    ASSERT_TRUE(gw.ok()) << gw.error().Text();
    EXPECT_EQ(*gw, c.want);
  } else {
    ASSERT_FALSE(gw.ok()) << *gw;
    EXPECT_EQ(gw.error().Text(), c.want);
  }
}

// The kernel prints IPv4 addresses as the little-endian word it holds:
// 0102A8C0 is 192.168.2.1.
INSTANTIATE_TEST_SUITE_P(
    Tables, GatewayTest,
    ::testing::Values(
        GatewayCase{"OneDefaultRoute",
                    std::string(kRouteHeader) +
                        "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                        "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
                    std::nullopt, "192.168.2.1", true},
        GatewayCase{"LowestMetricWins",
                    std::string(kRouteHeader) +
                        "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
                    kIPv6Local, "192.168.1.1", true},
        GatewayCase{"IPv4BeatsIPv6",
                    std::string(kRouteHeader) + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
                    std::string("00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                                "fe800000000000000000000000000001 00000064 00000001 00000000 00000003     eth0\n") +
                        kIPv6Local,
                    "192.168.1.1", true},
        GatewayCase{"OnlyIPv6",
                    std::string(kRouteHeader) + "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
                    std::string(kIPv6Local) +
                        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                        "fe800000000000000000000000000001 00000400 00000001 00000000 00000003     eth0\n",
                    "fe80::1", true},
        GatewayCase{"RouteWithoutGatewayFlagIsNoGateway",
                    std::string(kRouteHeader) + "tun0\t00000000\t0101A8C0\t0001\t0\t0\t0\t00000000\t0\t0\t0\n",
                    kIPv6Local, "no default gateway found", false},
        GatewayCase{"NoDefaultRoute",
                    std::string(kRouteHeader) + "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
                    kIPv6Local, "no default gateway found", false},
        GatewayCase{"GarbageIsSkipped",
                    std::string(kRouteHeader) + "eth0\tzzzz\t0101A8C0\n\n" +
                        "eth0\t00000000\tnothex!!\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                        "eth1\t00000000\t0201A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
                    std::string("not a route\n"), "192.168.1.2", true}),
    [](const auto& info) { return info.param.name; });

// Neither table is written. The error is about the IPv4 one and carries its path twice, once in
// the outer message and once in the open failure.
TEST_F(ConnectivityTest, UnreadableRoutingTableIsReported) {
  auto gw = GetDefaultGateway(s);
  ASSERT_FALSE(gw.ok());
  const std::string table = (dir.path() / "route").string();
  EXPECT_EQ(gw.error().Text(),
            "could not read the routing table " + table + ": open " + table + ": no such file or directory");
}

// ---- Wi-Fi ---------------------------------------------------------------------

// A stand-in for nmcli: records its arguments and LC_ALL, one per line, then
// prints `out` and exits with `code`.
class WiFiTest : public ConnectivityTest {
 protected:
  // `out` goes into a file that the script prints with cat, so its colons, quotes and backslashes
  // need no shell quoting. `before` is shell text that runs ahead of the recording step; a script
  // cut off in it leaves no argument file.
  void FakeNmcli(const std::string& out, int code, const std::string& before = "") {
    test::WriteFile(dir.path() / "nmcli.out", out);
    // printf repeats its format for each argument, and the quoted "$@" keeps an argument with
    // spaces whole, so each gets one line. The single > replaces the record of the run before.
    test::WriteFile(dir.path() / "nmcli",
                    "#!/bin/sh\n" + before + "printf '%s\\n' \"LC_ALL=$LC_ALL\" \"$@\" > '" + Args().string() +
                        "'\ncat '" + (dir.path() / "nmcli.out").string() + "'\nexit " + std::to_string(code) + "\n");
    // The script is started as a program, so it needs execute permission as well as its first line
    // naming the shell.
    std::filesystem::permissions(dir.path() / "nmcli", std::filesystem::perms::owner_all);
  }
  std::filesystem::path Args() const { return dir.path() / "nmcli.args"; }
  // Splits at newlines and drops any text after the last one. An argument that itself contained a
  // newline would come back as two entries.
  std::vector<std::string> RecordedArgs() const {
    std::vector<std::string> lines;
    std::string text = test::ReadFile(Args());
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(text.substr(start, nl - start));
    }
    return lines;
  }
};

// In terse output nmcli puts a backslash before a colon or backslash inside a value, so these have
// to be undone without cutting the name at the colon. Two lines say yes; the first is taken.
TEST_F(WiFiTest, SSIDIsTheActiveNetworkNameWhole) {
  FakeNmcli("no:Neighbour\nno:\nyes:Cafe\\: Main \\\\ Hall\nyes:Second\n", 0);
  EXPECT_EQ(GetPOSWiFiSSID(s), "Cafe: Main \\ Hall");
  // LC_ALL=C keeps nmcli's yes and no untranslated, which the parsing relies on.
  EXPECT_EQ(RecordedArgs(), (std::vector<std::string>{"LC_ALL=C", "-t", "-f", "ACTIVE,SSID", "device", "wifi", "list",
                                                      "--rescan", "no"}));
}

TEST_F(WiFiTest, SSIDIsEmptyWhenThereIsNone) {
  FakeNmcli("no:Neighbour\n", 0);
  EXPECT_EQ(GetPOSWiFiSSID(s), "");
  FakeNmcli("", 0);  // no Wi-Fi adapter
  EXPECT_EQ(GetPOSWiFiSSID(s), "");
  // The output names an active network, so the empty answer shows that a failure status discards
  // it.
  FakeNmcli("yes:Cafe\n", 10);  // failure status
  EXPECT_EQ(GetPOSWiFiSSID(s), "");
  std::filesystem::remove(dir.path() / "nmcli");  // no nmcli at all
  EXPECT_EQ(GetPOSWiFiSSID(s), "");
}

// Each answer comes before the tool gets past its sleep (it would note its
// arguments then).
TEST_F(WiFiTest, HangingNmcliIsCutOff) {
  // Far below the script's 30-second sleep; the two calls together should wait about 400 ms.
  s.ToolTimeout = 200ms;
  FakeNmcli("yes:Cafe\n", 0, "sleep 30\n");
  EXPECT_EQ(GetPOSWiFiSSID(s), "");
  EXPECT_EQ(GetPOSWiFiPassword(s, "Cafe"), "");
  EXPECT_FALSE(std::filesystem::exists(Args())) << "the tool ran to its end";
}

TEST_F(WiFiTest, KeyOfTheNamedProfileIsReturnedAndNeverLogged) {
  // A shell would act on the semicolon, the quotes and the $(id). Recorded below as one unchanged
  // last argument, the name has evidently not passed through one.
  const std::string ssid = "Cafe; rm -rf / $(id) \"x\"";
  FakeNmcli("p@ss: word with spaces\n", 0);
  test::LogCapture log;
  EXPECT_EQ(GetPOSWiFiPassword(s, ssid), "p@ss: word with spaces");
  // With -e no the colon in the key arrives without a backslash, so unlike the SSID it needs no
  // unescaping.
  EXPECT_EQ(RecordedArgs(), (std::vector<std::string>{"LC_ALL=C", "-s", "-e", "no", "-g", "802-11-wireless-security.psk",
                                                      "connection", "show", "id", ssid}));
  for (const auto& line : log.Lines()) EXPECT_EQ(line.find("p@ss"), std::string::npos) << line;
}

TEST_F(WiFiTest, KeyIsEmptyOnAnyFailure) {
  FakeNmcli("secret\n", 10);  // no such profile
  EXPECT_EQ(GetPOSWiFiPassword(s, "Cafe"), "");
  FakeNmcli("\n", 0);  // an open network
  EXPECT_EQ(GetPOSWiFiPassword(s, "Cafe"), "");
  // The calls above left a record. Removing it makes its absence afterwards proof that an empty
  // name does not start the tool.
  std::filesystem::remove(Args());
  EXPECT_EQ(GetPOSWiFiPassword(s, ""), "");
  EXPECT_FALSE(std::filesystem::exists(Args()));  // not even asked
}

}  // namespace
}  // namespace qd::services
