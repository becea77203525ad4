/*
 * Parses numbers strictly, splits, joins and trims text, and formats doubles and quoted strings
 * for display. The functions share no mutable state and can be called in any order. The parsers
 * take the whole text or return no value, so surrounding blanks must be trimmed first. Quote walks
 * its input byte by byte and relies on DecodeUtf8 and IsInvisible to choose between copying a
 * character and escaping it.
 */
#include "backend/core/strings.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace qd {

std::optional<int64_t> ParseInt64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  uint64_t v = 0;
  // The negative range reaches one further than the positive one, so the magnitude is collected
  // unsigned against a limit that depends on the sign.
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so v never overflows: at 922337203685477580 a positive number may
    // still take the digit 7, but 8 lowers the quotient to 922337203685477579 and is refused.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // The magnitude 2^63 has no positive int64_t counterpart to negate, so the minimum is returned
  // directly.
  if (neg) return v == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

std::optional<double> ParseFloat64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  // from_chars would itself accept a minus, so a second sign as in "+-1" has to be refused here.
  if (body.empty() || body[0] == '+' || body[0] == '-') return std::nullopt;
  double d = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
  if (r.ptr != body.data() + body.size()) return std::nullopt;
  // from_chars reports both directions with this one code and leaves d untouched, so the text
  // decides: "1e400" gives no value, while "-1e-400" gives -0.0.
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is out of range.
    bool big = false;
    for (char c : body) {
      if (c == 'e' || c == 'E') break;
      if (c >= '1' && c <= '9') {
        big = true;
        break;
      }
    }
    auto e = body.find_first_of("eE");
    if (e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-') big = false;
    if (big) return std::nullopt;
    return neg ? -0.0 : 0.0;
  }
  if (r.ec != std::errc()) return std::nullopt;
  return neg ? -d : d;
}

// Strips ASCII white space only. The result is a view into the caller's text and must not outlive
// it.
std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Empty pieces are kept: "a,,b" gives "a", "", "b", and an empty text gives one empty piece.
// Joining the pieces with the same separator restores the text.
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator is found at every position without advancing `start`, so the loop below
  // would never end.
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, p - start));
    start = p + sep.size();
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// substr clamps to the length of `s`, so a longer prefix compares unequal instead of reading past
// the end.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace qd

namespace qd {

// Uses the shortest digits that read back exactly, and picks the form by decimal exponent:
// 123456.5 has exponent 5 and stays "123456.5", 1000000 becomes "1e+06", 0.0001 stays fixed and
// 0.00001 becomes "1e-05".
std::string FormatFloatG(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  auto e = sci.find('e');
  int exp = std::stoi(sci.substr(e + 1));
  if (exp < -4 || exp >= 6) {
    // Exponent with at least two digits, as "%e" writes it.
    std::string mant = sci.substr(0, e);
    int a = exp < 0 ? -exp : exp;
    return mant + (exp < 0 ? "e-" : "e+") + (a < 10 ? "0" : "") + std::to_string(a);
  }
  // The exponent is within -4 to 5 here, so the fixed form fits the buffer easily.
  auto f = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, f.ptr);
}

namespace {

// Decodes one UTF-8 character at s[i]; returns its length, 0 when the bytes
// there are no valid encoding.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t& out) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  // Refuses stray continuation bytes and sequences cut off by the end of the text before any
  // further byte is read.
  if (len == 0 || c > 0xF4 || i + len > s.size()) return 0;
  // The mask keeps the payload bits of the lead byte. For E2 82 AC that is 2, and the two
  // following bytes bring it to 0x20AC.
  char32_t r = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b(k) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, such as C0 80 for zero, as well as surrogates and values beyond
  // Unicode.
  if (r < kMin[len] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  out = r;
  return len;
}

bool IsInvisible(char32_t r) {
  return (r >= 0x80 && r <= 0xA0) || r == 0xAD || r == 0x1680 || (r >= 0x2000 && r <= 0x200F) ||
         (r >= 0x2028 && r <= 0x202F) || (r >= 0x205F && r <= 0x2064) || r == 0x3000 || r == 0xFEFF;
}

}  // namespace

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  auto escape_byte = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  };
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\a': out += "\\a"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\v': out += "\\v"; continue;
        default: break;
      }
      if (c < 0x20 || c == 0x7F) {
        escape_byte(c);
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    char32_t r = 0;
    size_t len = DecodeUtf8(s, i, r);
    if (len == 0) {
      // Only one byte is consumed, so a valid character right after a broken one is still
      // recognised.
      escape_byte(c);
      ++i;
      continue;
    }
    if (IsInvisible(r)) {
      out += "\\u";
      // Four hex digits suffice because IsInvisible accepts nothing above 0xFEFF; a wider range
      // there would need a longer escape here.
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xF];
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace qd
