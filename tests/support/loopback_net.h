// Connectivity settings for tests whose network stays on this machine.
#pragma once

#include "backend/services/connectivity.h"

namespace qd::test {

// `settings` with an outbound-address probe that needs no route off the
// machine: what a LAN server's connectivity state needs to start, and what
// the pairing data reads as the counter's address.
inline services::ConnectivitySettings LoopbackRoute(services::ConnectivitySettings settings = {}) {
  settings.OutboundAddress = "127.0.0.1";
  return settings;
}

// LoopbackRoute without an internet probe: the internet always reads as
// unreachable, and nothing is asked of a server off the machine.
inline services::ConnectivitySettings LoopbackProbes() {
  services::ConnectivitySettings settings = LoopbackRoute();
  settings.ProbeURLs.clear();
  return settings;
}

}  // namespace qd::test
