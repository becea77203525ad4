/*
 * Turns request text into a message record and a reply into JSON text, and renders a reply as
 * plain text. Decoding is driven by the field descriptions of the record: DecodeRecord matches
 * keys to fields, Decode converts one value by the field's C++ type, and the two call each other
 * for nested records. The first error ends the decoding and reaches the caller in place of a
 * message. Nothing here keeps state between calls.
 */
#include "backend/server/protocol.h"

#include <chrono>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "backend/core/json.h"

namespace qd::server {
namespace {

using json::OrderedJson;

// Folds only A-Z; other bytes, those of UTF-8 letters included, must be identical.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Error Mismatch(const OrderedJson& j, std::string_view where, std::string_view type) {
  return Error(fmt::format("json: cannot unmarshal {} into field {} of type {}", json::TypeName(j), where, type));
}

// Declared ahead because DecodeRecord and Decode call each other.
template <class M>
Status Decode(const OrderedJson& j, M& out, std::string_view where);

// Fills `r` from the object `j`, key by key in document order, so that the
// last of two keys naming one field decides.
template <record::Described R>
Status DecodeRecord(const OrderedJson& j, R& r) {
  if (!j.is_object()) {
    return Error(fmt::format("json: cannot unmarshal {} into value of type {}", json::TypeName(j),
                             record::Describe<R>::name));
  }
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    // An exact match wins over one that differs only in letter case.
    bool exact = false;
    // Looks through all fields first, so that a field differing only in case cannot take a key
    // that another field names exactly.
    record::ForEachField<R>([&](const auto& f) { exact = exact || record::JsonKey(f) == key; });
    std::optional<Error> failed;
    bool taken = false;
    // The visit cannot be broken off, so `taken` makes the remaining fields no-ops. A key that
    // matches no field is ignored.
    record::ForEachField<R>([&](const auto& f) {
      if (taken) return;
      std::string_view name = record::JsonKey(f);
      if (exact ? name != key : !EqualFoldAscii(name, key)) return;
      taken = true;
      std::string where = fmt::format("{}.{}", record::Describe<R>::name, name);
      Status s = Decode(it.value(), r.*(f.member), where);
      if (!s.ok()) failed = s.error();
    });
    if (failed) return *failed;
  }
  return Ok();
}

// Since null writes nothing, a null after an earlier value for the same field keeps that value.
template <class M>
Status Decode(const OrderedJson& j, M& out, std::string_view where) {
  // A null leaves the field as it is: it counts as missing.
  if (j.is_null()) return Ok();
  if constexpr (std::is_same_v<M, int64_t>) {
    if (j.is_number_integer() && !j.is_number_unsigned()) {
      // Negative numbers come this way; unsigned ones are range-checked below, so
      // 9223372036854775808 is an error instead of wrapping to a negative.
      out = j.get<int64_t>();
    } else if (j.is_number_unsigned() && j.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
      out = static_cast<int64_t>(j.get<uint64_t>());
    } else if (j.is_number()) {
      return Error(fmt::format("json: cannot unmarshal number {} into field {} of type int", json::Dump(j), where));
    } else {
      return Mismatch(j, where, "int");
    }
  } else if constexpr (std::is_same_v<M, double>) {
    if (!j.is_number()) return Mismatch(j, where, "float64");
    out = j.get<double>();
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (!j.is_string()) return Mismatch(j, where, "string");
    out = j.get<std::string>();
  } else if constexpr (record::IsVector<M>::value) {
    if (!j.is_array()) return Mismatch(j, where, "list");
    // Built aside and moved in at the end: a bad element leaves `out` untouched, and a repeated
    // key replaces the list instead of appending to it.
    M list;
    list.reserve(j.size());
    for (const auto& e : j) {
      // Value-initialised because a null element writes nothing: [1,null,3] becomes 1, 0, 3 in a
      // list of integers.
      typename M::value_type item{};
      if (Status s = Decode(e, item, where); !s.ok()) return s;
      list.push_back(std::move(item));
    }
    out = std::move(list);
  } else if constexpr (record::Described<M>) {
    if (!j.is_object()) return Mismatch(j, where, record::Describe<M>::name);
    // Decoded in place, so a second object under the same key changes just the fields it carries.
    return DecodeRecord(j, out);
  } else {
    // The condition depends on M, so it fails only when a field of an unsupported type is
    // instantiated.
    static_assert(sizeof(M) == 0, "unsupported field type");
  }
  return Ok();
}

}  // namespace

Result<IncomingMessage> ReadRequest(std::string_view text) {
  auto doc = json::ParseOrdered(text);
  if (!doc.ok()) return doc.error();
  IncomingMessage m;
  // A bare null document yields a default message, not an error.
  if (doc->is_null()) return m;
  if (Status s = DecodeRecord(*doc, m); !s.ok()) return s.error();
  return m;
}

Result<std::string> EncodeMessage(const OutgoingMessage& m) {
  OrderedJson o = OrderedJson::object();
  o["msgId"] = m.MsgID;
  o["pa"] = m.Pa;
  o["pv"] = json::FromValue(m.Pv);
  o["ss"] = m.Ss;
  o["rat"] = m.Rat;
  return json::Marshal(o);
}

namespace {

// Appends `v` recursively, as in "[1 true]" or "map[a:1 b:2]". Strings are neither quoted nor
// escaped, so the text cannot be parsed back.
void Print(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Nil: out += "<nil>"; return;
    case Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Kind::Uint: out += std::to_string(v.as_uint()); return;
    case Kind::Double: out += json::FormatNumber(v.as_double()); return;
    case Kind::String:
    case Kind::Time: out += v.as_string(); return;
    case Kind::List: {
      out += "[";
      bool first = true;
      for (const auto& e : v.as_list()) {
        if (!first) out += " ";
        first = false;
        Print(out, e);
      }
      out += "]";
      return;
    }
    case Kind::Map: {
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : v.as_map()) {
        if (!first) out += " ";
        first = false;
        out += k + ":";
        Print(out, e);
      }
      out += "]";
      return;
    }
    case Kind::Json: out += json::Dump(v.as_json()); return;
    // Kinds without a case are read as signed integers; a new kind that holds something else needs
    // its own case.
    default: out += std::to_string(v.as_int()); return;
  }
}

}  // namespace

std::string PrintedForm(const OutgoingMessage& m) {
  std::string out = "{" + m.MsgID + " " + m.Pa + " ";
  Print(out, m.Pv);
  // The doubled brace is fmt's escape for one: the result looks like "{7 51 [1 2] true 5}".
  out += fmt::format(" {} {}}}", m.Ss, m.Rat);
  return out;
}

int64_t NowMillis() {
  using namespace std::chrono;
  // Wall-clock time, which can jump when the system clock is set, so differences are no reliable
  // durations.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace qd::server
