// libcurl is initialised once for the whole test program, before any test
// starts a thread, as start-up does for the application.
#include <gtest/gtest.h>

#include "backend/services/http_request.h"

namespace {

class HTTPClientEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(qd::services::InitHTTPClient().ok()); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new HTTPClientEnvironment);

}  // namespace
