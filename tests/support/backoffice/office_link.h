// Points the cloud calls (API address and token) at a stand-in back office
// for one test, and puts the settings back when it ends; ProbingAt gives the
// connectivity settings whose internet probe asks the stand-in. The probe is
// answered 503 until a test routes it otherwise, so a test starts without
// internet.
#pragma once

#include <chrono>
#include <string>

#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/services/connectivity.h"
#include "tests/support/backoffice/backoffice_standin.h"
#include "tests/support/loopback_net.h"

namespace qd::test {

class OfficeLink {
 public:
  OfficeLink(BackOfficeStandIn& office, const std::string& token)
      : saved_config_(config::AppConfigInstance.Get()) {
    config::AppConfig cfg = saved_config_;
    cfg.APIBaseURL = office.URL("/api/v2/");
    config::AppConfigInstance.Set(cfg);
    config::APIToken.Set(token);
    office.Reply("HEAD", "/probe", 503, "");
  }
  ~OfficeLink() { config::AppConfigInstance.Set(saved_config_); }
  OfficeLink(const OfficeLink&) = delete;
  OfficeLink& operator=(const OfficeLink&) = delete;

 private:
  config::AppConfig saved_config_;
};

// Connectivity settings whose probe asks `office` and whose outbound
// address is this machine's.
inline services::ConnectivitySettings ProbingAt(const BackOfficeStandIn& office) {
  services::ConnectivitySettings probe = LoopbackRoute();
  probe.ProbeURLs = {office.URL("/probe")};
  probe.ProbeTimeout = std::chrono::milliseconds(1000);
  return probe;
}

}  // namespace qd::test
