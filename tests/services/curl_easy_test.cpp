/*
 * Checks that SetOption turns a libcurl refusal into an error naming the option, and that the same
 * handle still accepts a valid value afterwards.
 */
#include "backend/services/curl_easy.h"

#include <gtest/gtest.h>

namespace qd::services::internal {
namespace {

// A setting the client refuses stops the request: it is never made without
// it.
TEST(CurlOptions, ARefusedSettingIsAnErrorNamingIt) {
  // Declared before the handle, so it is destroyed after it: libcurl may write to this buffer as
  // long as the handle exists.
  char errbuf[CURL_ERROR_SIZE];
  auto handle = NewCurlHandle(std::chrono::seconds(1), errbuf);
  ASSERT_TRUE(handle.ok()) << handle.error().Text();
  CURL* c = handle->get();

  struct Case {
    const char* what;
    Status status;
    std::string name;
  };
  const Case cases[] = {
      {"an unknown protocol", SetOption(c, CURLOPT_PROTOCOLS_STR, "http,nosuchproto"), "PROTOCOLS_STR"},
      {"a TLS version past the last", SetOption(c, CURLOPT_SSLVERSION, 999L), "SSLVERSION"},
  };
  for (const Case& k : cases) {
    ASSERT_FALSE(k.status.ok()) << k.what;
    EXPECT_EQ(k.status.error().Text().rfind("failed to set the HTTP client option " + k.name + ": ", 0), 0u)
        << k.status.error().Text();
  }
  EXPECT_TRUE(SetOption(c, CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2}).ok());
}

}  // namespace
}  // namespace qd::services::internal
