/*
 * Builds, compares and looks into tagged values. Each factory writes the kind and the stored
 * alternative together, because the accessors trust the kind to say which alternative is held and
 * std::get throws on a mismatch.
 */
#include "backend/core/value.h"

namespace qd {

Value Value::Fixed(Kind kind, int64_t i) {
  Value v;
  v.kind_ = kind;
  v.v_ = i;
  return v;
}

Value Value::Unsigned(uint64_t u) {
  Value v;
  v.kind_ = Kind::Uint;
  v.v_ = u;
  return v;
}

Value Value::TimePoint(std::string rfc3339) {
  Value v;
  v.kind_ = Kind::Time;
  v.v_ = std::move(rfc3339);
  return v;
}

Value Value::Json(nlohmann::ordered_json j) {
  Value v;
  v.kind_ = Kind::Json;
  // Copies of the Value share this one immutable record instead of duplicating it.
  v.v_ = std::make_shared<const nlohmann::ordered_json>(std::move(j));
  return v;
}

bool operator==(const Value& a, const Value& b) {
  // Int 5 and Int64 5 both store an int64_t yet differ here, as do a String and a Time with the
  // same text.
  if (a.kind_ != b.kind_) return false;
  // Comparing the variants would compare pointers, not records.
  if (a.kind_ == Kind::Json) return a.as_json() == b.as_json();
  return a.v_ == b.v_;
}

bool Value::is_signed_int() const {
  switch (kind_) {
    case Kind::Int:
    case Kind::Int8:
    case Kind::Int16:
    case Kind::Int32:
    case Kind::Int64:
      return true;
    default:
      return false;
  }
}

const Value& Value::operator[](std::string_view key) const {
  // Static, so the returned reference outlives the call and look-ups can be chained through
  // missing keys.
  static const Value nil;
  if (kind_ != Kind::Map) return nil;
  const auto& m = std::get<ValueMap>(v_);
  auto it = m.find(key);
  return it == m.end() ? nil : it->second;
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::Nil: return "nil";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Int8: return "int8";
    case Kind::Int16: return "int16";
    case Kind::Int32: return "int32";
    case Kind::Int64: return "int64";
    case Kind::Uint: return "uint";
    case Kind::Double: return "float64";
    case Kind::String: return "string";
    case Kind::Time: return "time";
    case Kind::List: return "list";
    case Kind::Map: return "map";
    case Kind::Json: return "json";
  }
  return "unknown";
}

}  // namespace qd
