// The connectivity service: is the internet reachable, what follows from that
// for the app mode, which local address reaches outside, which default
// gateway this computer has, and the name and stored key of its Wi-Fi network.
//
// The connectivity state is one Connectivity object per counter, made by
// main (or a test) with the settings of where to look, and handed down from
// App's context to the page methods, the controllers, the network watcher
// and the LAN server. SystemEnv is the system's Env (core/env.h): its route
// and probe look where its settings say. Its values are
// atomics, safe to read and write from any task; CheckOnlineStatus moves the
// app mode from offline (2) to "internet back" (1) in one compare-and-swap,
// so it never overwrites a mode that another task set meanwhile. Every other
// function keeps no state and may run on any number of threads at once; each
// blocks its caller (the probes up to three probe time-outs, the Wi-Fi
// queries up to the tool time limit), so callers keep them off the window's
// message loop.
//
// The Wi-Fi key is returned to the caller only: it is never logged or stored.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "backend/core/env.h"
#include "backend/core/error.h"

namespace qd::services {

// The values of ModeStatus.
enum AppMode : int64_t {
  kModeOnline = 0,
  kModeInternetBack = 1,  // internet back, still working offline until the user switches
  kModeOffline = 2,
};

// Where the service looks: the options of a Connectivity (and of a
// SystemEnv) and of each query. The defaults are production's; a test
// points the addresses at 127.0.0.1 and the files and the program at its
// fixtures.
struct ConnectivitySettings {
  // Pages that answer HEAD with 2xx while the internet is reachable, tried in
  // this order. A redirect is not an answer: a captive portal redirects.
  std::vector<std::string> ProbeURLs = {
      "https://clients3.google.com/generate_204",
      "https://www.gstatic.com/generate_204",
      "https://cp.cloudflare.com/generate_204",
  };
  std::chrono::milliseconds ProbeTimeout{5000};  // per probe, the whole exchange
  // A numeric public address: the socket is only connected, nothing is sent.
  std::string OutboundAddress = "8.8.8.8";
  uint16_t OutboundPort = 80;
  std::string RouteFile = "/proc/net/route";
  std::string IPv6RouteFile = "/proc/net/ipv6_route";
  std::string NmcliProgram = "nmcli";
  std::chrono::milliseconds ToolTimeout{5000};  // limit of one nmcli run
};

class Connectivity {
 public:
  explicit Connectivity(ConnectivitySettings settings = {}) : settings_(std::move(settings)) {}

  // Where this counter's probes, route and Wi-Fi queries look; fixed at
  // construction.
  const ConnectivitySettings& Settings() const { return settings_; }

  std::atomic<bool> Hasnet{false};              // the internet was reachable at the last probe
  std::atomic<bool> OnlineMode{false};          // the last CheckOnlineStatus probe succeeded
  std::atomic<int64_t> ModeStatus{kModeOnline};  // an AppMode
  std::atomic<bool> netLostAlerted{false};      // the loss of the internet was announced in this outage
  std::atomic<bool> netRestoredAlerted{false};  // its return was announced since the internet came back

  // Uploads may go: the internet was reachable at the last probe and the app
  // mode is online.
  bool Online() const { return Hasnet.load() && ModeStatus.load() == kModeOnline; }

  // Probes (IsInternetAvailable), logs the state before the change, then
  // updates Hasnet, OnlineMode, ModeStatus (2 becomes 1 on success; anything
  // becomes 2 on failure) and clears netLostAlerted on success.
  void CheckOnlineStatus();

 private:
  const ConnectivitySettings settings_;
};

// The system's route and probe (and Env's default clocks), looking where
// `settings` say: main's Env, and a test's that needs the real ones.
class SystemEnv final : public Env {
 public:
  explicit SystemEnv(ConnectivitySettings settings = {}) : settings_(std::move(settings)) {}
  bool HasNetworkRoute() override;
  bool InternetAvailable() override;

 private:
  const ConnectivitySettings settings_;
};

// True at the first probe address that answers HEAD with a status from 200
// to 299; false when none does. Never fails.
bool IsInternetAvailable(const ConnectivitySettings& settings);

// The local address of a UDP socket connected towards OutboundAddress, in its
// usual text form. Error: "could not connect to external network: %v".
Result<std::string> GetOutboundIP(const ConnectivitySettings& settings);

// The text GetDefaultGateway's callers show when it fails.
inline constexpr const char* kNoGateway = "-";

// The default gateway from the routing tables: an IPv4 gateway if any, else
// an IPv6 one (the lowest metric wins within a family). Errors: "no default
// gateway found", or "could not read the routing table %s: %v" when the IPv4
// table cannot be read and the IPv6 one holds none.
Result<std::string> GetDefaultGateway(const ConnectivitySettings& settings);

// The name of the active Wi-Fi network; empty when there is none or nmcli
// fails, is missing or overruns its time limit.
std::string GetPOSWiFiSSID(const ConnectivitySettings& settings);

// The stored key of the Wi-Fi profile of that name; empty on any failure.
std::string GetPOSWiFiPassword(const ConnectivitySettings& settings, const std::string& ssid);

}  // namespace qd::services
