// The loose value: what arrives from JSON, what a store row holds and what
// the pages receive in the `data` of an answer.
//
// The kinds are kept apart where the conversions tell them apart:
//  - Int is the platform-width integer (what code builds by default);
//  - Int8/Int16/Int32/Int64 are fixed-width integers (store reads are Int64);
//  - Uint is any unsigned integer;
//  - Double is a double-precision number (every JSON number decodes as one);
//  - Time is a point in time read from a DATETIME column, held as its
//    RFC 3339 text;
//  - Json is a record already in its JSON form (fields in declaration
//    order), carried whole inside a map for the pages; it is written as it
//    is and converts to nothing else.
// Maps keep their keys in ascending byte order, which is also the order in
// which they are written as JSON.
//
// A Value is a plain value type: copy it freely; it is not synchronised.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace qd {

class Value;
using ValueList = std::vector<Value>;
using ValueMap = std::map<std::string, Value, std::less<>>;

enum class Kind { Nil, Bool, Int, Int8, Int16, Int32, Int64, Uint, Double, String, Time, List, Map, Json };

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : kind_(Kind::Bool), v_(b) {}
  Value(int i) : kind_(Kind::Int), v_(int64_t{i}) {}
  Value(long i) : kind_(Kind::Int), v_(int64_t{i}) {}
  Value(long long i) : kind_(Kind::Int), v_(static_cast<int64_t>(i)) {}
  Value(double d) : kind_(Kind::Double), v_(d) {}
  Value(const char* s) : kind_(Kind::String), v_(std::string(s)) {}
  Value(std::string s) : kind_(Kind::String), v_(std::move(s)) {}
  Value(std::string_view s) : kind_(Kind::String), v_(std::string(s)) {}
  Value(ValueList l) : kind_(Kind::List), v_(std::move(l)) {}
  Value(ValueMap m) : kind_(Kind::Map), v_(std::move(m)) {}

  // A fixed-width integer: kind is one of Int8, Int16, Int32, Int64.
  static Value Fixed(Kind kind, int64_t i);
  static Value Unsigned(uint64_t u);
  // A point in time, given as its RFC 3339 text.
  static Value TimePoint(std::string rfc3339);
  // A record in its JSON form, kept in its own key order.
  static Value Json(nlohmann::ordered_json j);

  Kind kind() const { return kind_; }
  bool is_nil() const { return kind_ == Kind::Nil; }
  bool is_signed_int() const;  // Int or any fixed width
  bool is_string() const { return kind_ == Kind::String; }

  // Accessors; each requires the matching kind.
  bool as_bool() const { return std::get<bool>(v_); }
  int64_t as_int() const { return std::get<int64_t>(v_); }  // any signed integer kind
  uint64_t as_uint() const { return std::get<uint64_t>(v_); }
  double as_double() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }  // String or Time
  const ValueList& as_list() const { return std::get<ValueList>(v_); }
  ValueList& as_list() { return std::get<ValueList>(v_); }
  const ValueMap& as_map() const { return std::get<ValueMap>(v_); }
  ValueMap& as_map() { return std::get<ValueMap>(v_); }
  const nlohmann::ordered_json& as_json() const { return *std::get<std::shared_ptr<const nlohmann::ordered_json>>(v_); }

  // The entry `key` of a map, or nil when this is no map or lacks the key.
  const Value& operator[](std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  Kind kind_ = Kind::Nil;
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, ValueList, ValueMap,
               std::shared_ptr<const nlohmann::ordered_json>>
      v_;
};

// The fixed name a message prints for a kind ("int", "int64", "float64",
// "string", "bool", "list", "map", "nil", ...).
std::string_view KindName(Kind kind);

}  // namespace qd
