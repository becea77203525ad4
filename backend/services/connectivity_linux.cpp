// The platform's part of the connectivity service on Linux: the default
// gateway from the kernel's routing tables, the Wi-Fi name and key from
// NetworkManager's command-line client.
#include <arpa/inet.h>
#include <net/route.h>

#include <array>
#include <charconv>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "backend/core/process.h"
#include "backend/core/strings.h"
#include "backend/services/connectivity.h"
#include "backend/utils/files.h"

namespace qd::services {
namespace {

// ---- default gateway -----------------------------------------------------

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<uint64_t> Hex(std::string_view s) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The gateway of one family: the default route with the lowest metric.
struct Best {
  std::string address;
  uint64_t metric = 0;
  void Offer(std::string candidate, uint64_t m) {
    if (address.empty() || m < metric) {
      address = std::move(candidate);
      metric = m;
    }
  }
};

constexpr uint64_t kUsableGateway = RTF_UP | RTF_GATEWAY;

// /proc/net/route: a header line, then "Iface Destination Gateway Flags RefCnt
// Use Metric Mask ...", addresses in hex as the kernel holds them in memory.
void ScanIPv4Routes(std::string_view table, Best& v4) {
  std::vector<std::string> lines = Split(table, "\n");
  for (size_t n = 1; n < lines.size(); ++n) {
    std::vector<std::string_view> f = Fields(lines[n]);
    if (f.size() < 8) continue;
    auto dest = Hex(f[1]), gateway = Hex(f[2]), flags = Hex(f[3]), mask = Hex(f[7]);
    auto metric = ParseInt64(f[6]);
    if (!dest || !gateway || !flags || !mask || !metric || *metric < 0) continue;
    if (*dest != 0 || *mask != 0 || *gateway == 0 || *gateway > 0xffffffffu) continue;
    if ((*flags & kUsableGateway) != kUsableGateway || (*flags & RTF_REJECT) != 0) continue;
    in_addr a{};
    a.s_addr = static_cast<uint32_t>(*gateway);
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &a, text, sizeof text) != nullptr) v4.Offer(text, static_cast<uint64_t>(*metric));
  }
}

std::optional<std::array<unsigned char, 16>> Hex128(std::string_view s) {
  if (s.size() != 32) return std::nullopt;
  std::array<unsigned char, 16> bytes{};
  for (size_t i = 0; i < 16; ++i) {
    auto b = Hex(s.substr(2 * i, 2));
    if (!b) return std::nullopt;
    bytes[i] = static_cast<unsigned char>(*b);
  }
  return bytes;
}

// /proc/net/ipv6_route: "dest dest_len src src_len next_hop metric refcnt
// use flags iface", all in hex, no header.
void ScanIPv6Routes(std::string_view table, Best& v4, Best& v6) {
  for (const std::string& line : Split(table, "\n")) {
    std::vector<std::string_view> f = Fields(line);
    if (f.size() < 10) continue;
    auto dest = Hex128(f[0]), hop = Hex128(f[4]);
    auto prefix = Hex(f[1]), metric = Hex(f[5]), flags = Hex(f[8]);
    if (!dest || !hop || !prefix || !metric || !flags) continue;
    if (*dest != std::array<unsigned char, 16>{} || *prefix != 0 || *hop == std::array<unsigned char, 16>{}) continue;
    if ((*flags & kUsableGateway) != kUsableGateway || (*flags & RTF_REJECT) != 0) continue;
    in6_addr a{};
    std::memcpy(a.s6_addr, hop->data(), 16);
    char text[INET6_ADDRSTRLEN];
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
      if (inet_ntop(AF_INET, a.s6_addr + 12, text, sizeof text) != nullptr) v4.Offer(text, *metric);
    } else if (inet_ntop(AF_INET6, &a, text, sizeof text) != nullptr) {
      v6.Offer(text, *metric);
    }
  }
}

// ---- Wi-Fi ---------------------------------------------------------------

// nmcli's output when it ran and succeeded; nothing otherwise.
std::optional<std::string> RunNmcli(const ConnectivitySettings& settings, std::vector<std::string> args) {
  args.insert(args.begin(), settings.NmcliProgram);
  process::Options options;
  options.timeout = settings.ToolTimeout;
  options.env = {"LC_ALL=C"};  // "yes"/"no" untranslated
  auto run = process::Run(args, options);
  if (!run.ok() || run->exit_code != 0) return std::nullopt;
  return std::move(run->out);
}

// One line of nmcli's terse output split into its fields: ":" separates
// them; "\:" and "\\" stand for ":" and "\" inside a field.
std::vector<std::string> TerseFields(std::string_view line) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      fields.back().push_back(line[++i]);
    } else if (line[i] == ':') {
      fields.emplace_back();
    } else {
      fields.back().push_back(line[i]);
    }
  }
  return fields;
}

std::string_view WithoutCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

Result<std::string> GetDefaultGateway(const ConnectivitySettings& settings) {
  Best v4, v6;
  auto ipv4 = utils::ReadWholeFile(settings.RouteFile);
  if (ipv4.ok()) ScanIPv4Routes(*ipv4, v4);
  // A host without IPv6 has no table; that is no failure.
  if (auto ipv6 = utils::ReadWholeFile(settings.IPv6RouteFile); ipv6.ok()) ScanIPv6Routes(*ipv6, v4, v6);
  if (!v4.address.empty()) return v4.address;
  if (!v6.address.empty()) return v6.address;
  if (!ipv4.ok()) return Error::Wrap("could not read the routing table " + settings.RouteFile, ipv4.error());
  return Error("no default gateway found");
}

std::string GetPOSWiFiSSID(const ConnectivitySettings& settings) {
  auto out = RunNmcli(settings, {"-t", "-f", "ACTIVE,SSID", "device", "wifi", "list", "--rescan", "no"});
  if (!out) return "";
  for (const std::string& line : Split(*out, "\n")) {
    std::vector<std::string> f = TerseFields(WithoutCR(line));
    if (f.size() == 2 && f[0] == "yes") return f[1];
  }
  return "";
}

std::string GetPOSWiFiPassword(const ConnectivitySettings& settings, const std::string& ssid) {
  if (ssid.empty()) return "";
  // "id" makes nmcli take the next argument as a profile name, whatever it holds.
  auto out =
      RunNmcli(settings, {"-s", "-e", "no", "-g", "802-11-wireless-security.psk", "connection", "show", "id", ssid});
  if (!out) return "";
  std::string_view text(*out);
  return std::string(WithoutCR(text.substr(0, text.find('\n'))));
}

}  // namespace qd::services
