// Text helpers the ticket layouts and the print routing's log share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace qd::print_pdf {

// A ticket's columns count characters as the printer draws them: one per
// UTF-8 code point, so a name with "é" or an emoji takes the columns it
// shows in, not its bytes. A byte that continues a character (10xxxxxx)
// adds no column; for ASCII this is the byte count.
inline bool StartsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

inline int Len(std::string_view s) {
  return static_cast<int>(std::count_if(s.begin(), s.end(), StartsCharacter));
}

// The first n characters of s (all of it when shorter; none for n <= 0),
// never ending inside a character.
inline std::string_view Cut(std::string_view s, int n) {
  if (n <= 0) return {};
  size_t i = 0;
  for (int seen = 0; i < s.size(); ++i) {
    if (StartsCharacter(s[i]) && seen++ == n) break;
  }
  return s.substr(0, i);
}

// n blanks; none for n <= 0.
inline std::string Spaces(int n) { return std::string(static_cast<size_t>(std::max(0, n)), ' '); }

// "[3 5]", as the log prints a list of ids.
inline std::string IdList(const std::vector<int64_t>& ids) { return fmt::format("[{}]", fmt::join(ids, " ")); }

}  // namespace qd::print_pdf
