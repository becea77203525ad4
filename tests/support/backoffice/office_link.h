// Points the cloud calls (API address and token) and the internet probe at a
// stand-in back office for one test, and puts both settings back when it
// ends. The probe is answered 503 until a test routes it otherwise, so a test
// starts without internet.
#pragma once

#include <chrono>
#include <string>

#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/services/connectivity.h"
#include "tests/support/backoffice/backoffice_standin.h"

namespace qd::test {

class OfficeLink {
 public:
  OfficeLink(BackOfficeStandIn& office, const std::string& token)
      : saved_config_(config::AppConfigInstance.Get()), saved_probe_(services::ConnectivitySettingsInstance.Get()) {
    config::AppConfig cfg = saved_config_;
    cfg.APIBaseURL = office.URL("/api/v2/");
    config::AppConfigInstance.Set(cfg);
    config::APIToken.Set(token);
    services::ConnectivitySettings probe = saved_probe_;
    probe.ProbeURLs = {office.URL("/probe")};
    probe.ProbeTimeout = std::chrono::milliseconds(1000);
    services::ConnectivitySettingsInstance.Set(probe);
    office.Reply("HEAD", "/probe", 503, "");
  }
  ~OfficeLink() {
    services::ConnectivitySettingsInstance.Set(saved_probe_);
    config::AppConfigInstance.Set(saved_config_);
  }
  OfficeLink(const OfficeLink&) = delete;
  OfficeLink& operator=(const OfficeLink&) = delete;

 private:
  config::AppConfig saved_config_;
  services::ConnectivitySettings saved_probe_;
};

}  // namespace qd::test
