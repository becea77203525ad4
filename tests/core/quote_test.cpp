/*
 * Checks that quoting escapes quotes, backslashes, control characters, broken UTF-8 bytes and
 * invisible spaces, while visible multi-byte characters stay as they are.
 */
#include <gtest/gtest.h>

#include "backend/core/strings.h"

namespace qd {
namespace {

TEST(Quote, EscapesWhatAMessageCannotShow) {
  struct Case {
    // A std::string and not a plain pointer, so that the input starting with a zero byte keeps all
    // three bytes.
    std::string in;
    const char* out;
  } cases[] = {
      {"a5plain", R"("a5plain")"},
      {"", R"("")"},
      {"say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1B\x7F", 3), R"("\x00\x1b\x7f")"},
      {"Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8D\x95", "\"Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8D\x95\""},
      {"\xFF\xC3", R"("\xff\xc3")"},  // invalid UTF-8 bytes
      {"\xC0\xAF", R"("\xc0\xaf")"},  // an overlong form is invalid
      {"a\xC2\xA0"
       "b\xE2\x80\x8B",
       R"("a\u00a0b\u200b")"},  // no-break space, zero-width space
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out);
}

}  // namespace
}  // namespace qd
