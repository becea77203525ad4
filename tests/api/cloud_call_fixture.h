// A stand-in back office on loopback with the client pointed at it: API base
// "<office>/api/v2/", web base "<office>", a session token, a short time
// limit. Everything changed (the data paths included) is put back afterwards.
#pragma once

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/services/http_request.h"
#include "tests/support/backoffice/backoffice_standin.h"

namespace qd::api {

class CloudCallTest : public ::testing::Test {
 protected:
  static constexpr const char* kToken = "tok-5c1d-secret";

  void SetUp() override {
    ASSERT_TRUE(services::InitHTTPClient().ok());
    saved_config_ = config::AppConfigInstance.Get();
    saved_paths_ = config::DataPathsInstance.Get();
    config::AppConfig cfg = saved_config_;
    cfg.APIBaseURL = office.URL("/api/v2/");
    cfg.WEBURL = office.BaseURL();
    config::AppConfigInstance.Set(cfg);
    config::APIToken.Set(kToken);
  }
  void TearDown() override {
    config::AppConfigInstance.Set(saved_config_);
    config::DataPathsInstance.Set(saved_paths_);
    config::ResetSessionForTest();
  }

  // The one request the office received on `path`.
  test::RecordedRequest OnlyRequestTo(std::string_view path) {
    auto requests = office.RequestsTo(path);
    EXPECT_EQ(requests.size(), 1u) << path;
    return requests.empty() ? test::RecordedRequest{} : requests.front();
  }

  test::BackOfficeStandIn office;
  config::AppConfig saved_config_;
  config::DataPaths saved_paths_;
};

}  // namespace qd::api
