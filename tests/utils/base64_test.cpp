/*
 * Checks Base64Encode against a table of byte strings with their padded encodings.
 */
#include "backend/utils/base64.h"

#include <string>

#include <gtest/gtest.h>

namespace qd::utils {
namespace {

using namespace std::string_literals;

// "\xFB\xFF" splits into 111110, 111111 and 1111 filled up with 00: values 62, 63 and 60, hence
// "+/8" and one "=".
TEST(Base64Encode, StandardAlphabetPadded) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},           {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8="}, {"\x00\x00\x00"s, "AAAA"}, {"\xFF\xFF\xFF", "////"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Encode(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace qd::utils
