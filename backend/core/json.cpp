/*
 * Writes JSON text from two document types, parses text back, and converts documents to and from
 * the program's Value type. One recursive writer, Write, serves both document types as a template;
 * Dump and DumpTo run it leniently, so a NaN or infinite number becomes null, while Marshal runs
 * it strictly and fails instead. A Value has no writer of its own: FromValue turns it into an
 * OrderedJson first. No state is kept between calls.
 */
#include "backend/core/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace qd::json {
namespace {

// Appends `s` as a JSON string, replacing invalid UTF-8 with U+FFFD.
void WriteString(std::string& out, std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // A run of printable ASCII that needs no escape goes in at once.
    size_t plain = i;
    while (plain < s.size()) {
      unsigned char p = static_cast<unsigned char>(s[plain]);
      // Stops at 0x7f as well, so that DEL and the bytes of multi-byte sequences reach the checks
      // below.
      if (p < 0x20 || p >= 0x7f || p == '"' || p == '\\') break;
      ++plain;
    }
    if (plain > i) {
      out.append(s.data() + i, plain - i);
      i = plain;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xf]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // Multi-byte sequence: validate per RFC 3629.
    size_t len = 0;
    // The lead byte gives the length and the top bits of the code point, each continuation byte
    // six more: C3 A9 starts with 3, then (3 << 6) | 0x29 = 0xE9. A stray continuation byte or one
    // from 0xf8 up leaves len at 0.
    uint32_t cp = 0;
    if ((c & 0xe0) == 0xc0) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4;
      cp = c & 0x07;
    }
    // The bounds test comes before the loop reads ahead, so a sequence cut off by the end of the
    // text is never read past it.
    bool valid = len != 0 && i + len <= s.size();
    for (size_t k = 1; valid && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) {
        valid = false;
      } else {
        cp = (cp << 6) | (cc & 0x3f);
      }
    }
    if (valid) {
      // Well-formed bits can still be invalid: a longer form than the code point needs (C0 AF for
      // 0x2F), a value above U+10FFFF, or a surrogate half.
      valid = !((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff));
    }
    if (!valid) {
      out += "\xef\xbf\xbd";
      // Skips one byte only, so that a valid character right after a broken lead byte survives; E2
      // 82 at the end of the text gives two replacement characters.
      ++i;
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  out.push_back('"');
}

// A negative indent means compact output with no line breaks; 0 still breaks lines but adds no
// spaces. Indent 2 at depth 3 gives six spaces.
void Newline(std::string& out, int indent, int depth) {
  if (indent < 0) return;
  out.push_back('\n');
  out.append(static_cast<size_t>(indent) * depth, ' ');
}

// Appends `j` to `out` and returns false only for a non-finite number under `strict`. The text
// written up to then stays in `out`, so a caller must discard it on false.
template <class J>
bool Write(std::string& out, const J& j, int indent, int depth, bool strict) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      return true;
    case nlohmann::json::value_t::boolean:
      out += j.template get<bool>() ? "true" : "false";
      return true;
    case nlohmann::json::value_t::number_integer:
      DumpIntegerTo(out, j.template get<int64_t>());
      return true;
    case nlohmann::json::value_t::number_unsigned:
      DumpUnsignedTo(out, j.template get<uint64_t>());
      return true;
    case nlohmann::json::value_t::number_float: {
      double d = j.template get<double>();
      if (!std::isfinite(d) && strict) return false;
      DumpNumberTo(out, d);
      return true;
    }
    case nlohmann::json::value_t::string:
      WriteString(out, j.template get_ref<const std::string&>());
      return true;
    case nlohmann::json::value_t::binary:
      // Binary data has no JSON form and becomes null, under `strict` too.
      out += "null";
      return true;
    case nlohmann::json::value_t::array: {
      // Returns early so that an empty array stays "[]" even when indenting, with no line break
      // inside.
      if (j.empty()) {
        out += "[]";
        return true;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : j) {
        if (!first) out.push_back(',');
        first = false;
        Newline(out, indent, depth + 1);
        if (!Write(out, e, indent, depth + 1, strict)) return false;
      }
      Newline(out, indent, depth);
      out.push_back(']');
      return true;
    }
    case nlohmann::json::value_t::object: {
      if (j.empty()) {
        out += "{}";
        return true;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        Newline(out, indent, depth + 1);
        WriteString(out, it.key());
        out += indent < 0 ? ":" : ": ";
        if (!Write(out, it.value(), indent, depth + 1, strict)) return false;
      }
      Newline(out, indent, depth);
      out.push_back('}');
      return true;
    }
  }
  return true;
}

// The partly written text is dropped with the error, so a caller gets a whole document or none.
template <class J>
Result<std::string> MarshalT(const J& j, int indent) {
  std::string out;
  if (!Write(out, j, indent, 0, true)) return Error("json: unsupported value: NaN or Inf");
  return out;
}

template <class J>
Result<J> ParseT(std::string_view text) {
  // With exceptions off, a syntax error comes back as a discarded value, which the next line turns
  // into an Error. Empty text fails this way too.
  J j = J::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Error("invalid JSON document");
  return j;
}

// Each number becomes a double, integers included, so those beyond 2^53 may be rounded. Null,
// binary and discarded values give an empty Value.
template <class J>
Value ToValueT(const J& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::boolean:
      return Value(j.template get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return Value(j.template get<double>());
    case nlohmann::json::value_t::string:
      return Value(j.template get<std::string>());
    case nlohmann::json::value_t::array: {
      ValueList l;
      l.reserve(j.size());
      for (const auto& e : j) l.push_back(ToValueT(e));
      return Value(std::move(l));
    }
    case nlohmann::json::value_t::object: {
      ValueMap m;
      for (auto it = j.begin(); it != j.end(); ++it) m[it.key()] = ToValueT(it.value());
      return Value(std::move(m));
    }
    default:
      return Value();
  }
}

template <class J>
std::string_view TypeNameT(const J& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "number";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    default: return "null";
  }
}

}  // namespace

// Gives the shortest digits that read back as the same double: 0.5 gives "0.5", 100000 gives
// "100000". The buffer is ample, since fixed notation is used only below 1e21 and from 1e-6 up.
std::string FormatNumber(double d) {
  char buf[64];
  double a = std::fabs(d);
  // Zero is excluded because it is below 1e-6 and would otherwise be written with an exponent.
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, d, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (exp) {
    // "1e-07" is written "1e-7".
    size_t n = s.size();
    // Only a negative exponent padded to two digits loses its zero; "1e-10" and "1e+21" stay as
    // they are.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  return s;
}

std::string Dump(const Json& j, int indent) {
  std::string out;
  Write(out, j, indent, 0, false);
  return out;
}
std::string Dump(const OrderedJson& j, int indent) {
  std::string out;
  Write(out, j, indent, 0, false);
  return out;
}
std::string Dump(const Value& v, int indent) { return Dump(FromValue(v), indent); }

void DumpTo(std::string& out, const Json& j) { Write(out, j, -1, 0, false); }
void DumpTo(std::string& out, const OrderedJson& j) { Write(out, j, -1, 0, false); }
void DumpStringTo(std::string& out, std::string_view text) { WriteString(out, text); }
void DumpIntegerTo(std::string& out, int64_t n) { out += std::to_string(n); }
void DumpUnsignedTo(std::string& out, uint64_t n) { out += std::to_string(n); }
// Non-finite values are caught here because FormatNumber would write them as text that is not
// JSON.
void DumpNumberTo(std::string& out, double d) {
  if (std::isfinite(d)) {
    out += FormatNumber(d);
  } else {
    out += "null";
  }
}

Result<std::string> Marshal(const Json& j, int indent) { return MarshalT(j, indent); }
Result<std::string> Marshal(const OrderedJson& j, int indent) { return MarshalT(j, indent); }

Result<Json> Parse(std::string_view text) { return ParseT<Json>(text); }
Result<OrderedJson> ParseOrdered(std::string_view text) { return ParseT<OrderedJson>(text); }

// A parse error passes through unchanged; a valid document of another type is refused by name, so
// "[1]" reports "array".
Result<Json> ParseObject(std::string_view text) {
  auto doc = Parse(text);
  if (!doc.ok() || doc->is_object()) return doc;
  return Error("json: cannot unmarshal " + std::string(TypeName(*doc)) + " into value of type map");
}

Value ToValue(const Json& j) { return ToValueT(j); }
Value ToValue(const OrderedJson& j) { return ToValueT(j); }

// Keeps signed and unsigned integers as integers rather than doubles, so a large id is written
// with all its digits. A time goes out as its text.
OrderedJson FromValue(const Value& v) {
  switch (v.kind()) {
    case Kind::Nil: return nullptr;
    case Kind::Bool: return v.as_bool();
    case Kind::Int:
    case Kind::Int8:
    case Kind::Int16:
    case Kind::Int32:
    case Kind::Int64: return v.as_int();
    case Kind::Uint: return v.as_uint();
    case Kind::Double: return v.as_double();
    case Kind::String:
    case Kind::Time: return v.as_string();
    case Kind::List: {
      // Created as an array explicitly, so that an empty list is written as "[]" and not as null;
      // the map case does the same for "{}".
      OrderedJson a = OrderedJson::array();
      for (const auto& e : v.as_list()) a.push_back(FromValue(e));
      return a;
    }
    case Kind::Map: {
      OrderedJson o = OrderedJson::object();
      for (const auto& [k, e] : v.as_map()) o[k] = FromValue(e);
      return o;
    }
    case Kind::Json:
      return v.as_json();
  }
  // Reached only by a kind the switch does not list, which is written as null.
  return nullptr;
}

std::string_view TypeName(const Json& j) { return TypeNameT(j); }
std::string_view TypeName(const OrderedJson& j) { return TypeNameT(j); }

}  // namespace qd::json
