// Printer bytes in tests: spelling them out, and comparing them so that a
// failure shows every control byte as <XX> (with a line break after each LF).
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

namespace qd::test {

// The bytes, each given as a number.
inline std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// The bytes with every control byte written as <XX>.
inline std::string Visible(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      out += hex;
      if (c == 0x0A) out += "\n";
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace qd::test

#define EXPECT_BYTES(actual, expected) EXPECT_EQ(::qd::test::Visible(actual), ::qd::test::Visible(expected))
