// One description of a record's fields drives its JSON form, its map form for
// the pages and its row reading, so the three never drift apart.
//
// A record is described by specialising qd::record::Describe:
//
//   struct Section { int64_t Id; std::string Name; };
//   template <> struct qd::record::Describe<Section> {
//     static constexpr std::string_view name = "Section";
//     static constexpr auto fields = std::tuple{
//         QD_FIELD(Section, Id, "id", "id"),
//         QD_FIELD(Section, Name, "section", "section,omitempty")};
//   };
//
// Each field names its store column (`db`, "" or "-" for none) and its JSON
// tag (`json`: the key, optionally followed by ",omitempty"; "-" leaves the
// field out of JSON; "" uses the field's own name). The map form keys a field
// by the db tag, else the whole JSON tag, else the name.
//
// Supported member types: bool, integers, double, std::string,
// std::optional of those (the nullable store columns), std::vector of any
// supported type, another described record, Value, ValueMap, json::Json, and
// any type with `json::OrderedJson ToJson() const` and
// `Status FromJson(const json::Json&)` members.
//
// Everything here is stateless; encoding and decoding are thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "backend/core/error.h"
#include "backend/core/json.h"
#include "backend/core/value.h"

namespace qd::record {

enum FieldFlag : unsigned {
  // An integer that the map form gives as a fixed 64-bit integer rather than
  // a platform-width one.
  kFixedWidth = 1u << 0,
  // An empty list is written as [] in JSON rather than null.
  kEmptyListAsArray = 1u << 1,
};

template <class R, class M>
struct Field {
  std::string_view name;
  std::string_view db;
  std::string_view json;
  M R::*member;
  unsigned flags = 0;

  using Record = R;
  using Member = M;
};
template <class R, class M>
Field(std::string_view, std::string_view, std::string_view, M R::*) -> Field<R, M>;
template <class R, class M>
Field(std::string_view, std::string_view, std::string_view, M R::*, unsigned) -> Field<R, M>;

#define QD_FIELD(R, member, db, json, ...) \
  ::qd::record::Field { #member, db, json, &R::member __VA_OPT__(, ) __VA_ARGS__ }

template <class R>
struct Describe;

template <class T>
concept Described = requires {
  Describe<T>::name;
  Describe<T>::fields;
};

template <class T>
concept CustomJson = requires(const T& c, T& m, const json::Json& j) {
  { c.ToJson() } -> std::same_as<json::OrderedJson>;
  { m.FromJson(j) } -> std::same_as<Status>;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// Calls f(field) for every field in declaration order.
template <Described R, class F>
void ForEachField(F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, Describe<R>::fields);
}

// The JSON key of a field, or an empty view when the field has no JSON form.
template <class Fld>
std::string_view JsonKey(const Fld& f) {
  if (f.json == "-") return {};
  std::string_view key = f.json.substr(0, f.json.find(','));
  return key.empty() ? f.name : key;
}
template <class Fld>
bool OmitEmpty(const Fld& f) {
  auto comma = f.json.find(',');
  return comma != std::string_view::npos && f.json.substr(comma).find("omitempty") != std::string_view::npos;
}

// The key of a field in the map form.
template <class Fld>
std::string_view MapKey(const Fld& f) {
  if (!f.db.empty() && f.db != "-") return f.db;
  if (!f.json.empty() && f.json != "-") return f.json;
  return f.name;
}

// ---- JSON encoding -------------------------------------------------------

template <class M>
bool IsEmptyForJson(const M& v) {
  if constexpr (std::is_same_v<M, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<M>) {
    return v == 0;
  } else if constexpr (std::is_same_v<M, std::string> || IsVector<M>::value || std::is_same_v<M, ValueMap>) {
    return v.empty();
  } else if constexpr (IsOptional<M>::value) {
    return !v.has_value();
  } else if constexpr (std::is_same_v<M, Value>) {
    return v.is_nil();
  } else {
    return false;
  }
}

template <class M>
json::OrderedJson EncodeJson(const M& v, unsigned flags = 0);

// Adds a member at the end of an object whose keys are a record's fields,
// each once: without the search for an earlier member of that key that
// `o[key]` makes, which would cost a long list's every row its fields
// squared.
inline void AddMember(json::OrderedJson& o, std::string_view key, json::OrderedJson value) {
  o.get_ref<json::OrderedJson::object_t&>().emplace_back(std::string(key), std::move(value));
}

// The members of a record's JSON form, in order, each handed to
// put(key, value, flags): every field with a JSON key, less the empty
// "omitempty" ones. A description that names a form of its own
// (`using JsonForm = F;`, F having `static void Members(const R&, Put&&)`)
// has that form instead, wherever the record is encoded (models' plain
// form of invoices).
template <Described R, class Put>
void JsonMembers(const R& r, Put&& put) {
  if constexpr (requires { typename Describe<R>::JsonForm; }) {
    Describe<R>::JsonForm::Members(r, put);
  } else {
    ForEachField<R>([&](const auto& f) {
      std::string_view key = JsonKey(f);
      if (key.empty()) return;
      const auto& v = r.*(f.member);
      if (OmitEmpty(f) && IsEmptyForJson(v)) return;
      put(key, v, f.flags);
    });
  }
}

template <Described R>
json::OrderedJson ToJson(const R& r) {
  json::OrderedJson o = json::OrderedJson::object();
  JsonMembers(r, [&](std::string_view key, const auto& v, unsigned flags) { AddMember(o, key, EncodeJson(v, flags)); });
  return o;
}

template <class M>
json::OrderedJson EncodeJson(const M& v, unsigned flags) {
  if constexpr (std::is_same_v<M, bool> || std::is_arithmetic_v<M> || std::is_same_v<M, std::string>) {
    return v;
  } else if constexpr (IsOptional<M>::value) {
    if (!v) return nullptr;
    return EncodeJson(*v, flags);
  } else if constexpr (IsVector<M>::value) {
    if (v.empty() && !(flags & kEmptyListAsArray)) return nullptr;
    json::OrderedJson a = json::OrderedJson::array();
    for (const auto& e : v) a.push_back(EncodeJson(e));
    return a;
  } else if constexpr (Described<M>) {
    return ToJson(v);
  } else if constexpr (CustomJson<M>) {
    return v.ToJson();
  } else if constexpr (std::is_same_v<M, Value>) {
    return json::FromValue(v);
  } else if constexpr (std::is_same_v<M, ValueMap>) {
    return json::FromValue(Value(v));
  } else if constexpr (std::is_same_v<M, json::Json>) {
    return json::OrderedJson::parse(json::Dump(v));
  } else if constexpr (std::is_same_v<M, json::OrderedJson>) {
    return v;
  } else {
    static_assert(sizeof(M) == 0, "unsupported field type");
  }
}

// ---- JSON text -------------------------------------------------------------
// The text json::Dump writes for EncodeJson(v) or ToJson(r), written straight
// into `out`: records, lists and plain values without building a JSON value
// first (anything else through its JSON value). How a list as long as what
// the store keeps is written, one record at a time as its rows are read.

template <Described R>
void AppendJsonText(std::string& out, const R& r);

template <class M>
void AppendJsonValue(std::string& out, const M& v, unsigned flags = 0) {
  if constexpr (std::is_same_v<M, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (Integer<M> && std::is_signed_v<M>) {
    json::DumpIntegerTo(out, static_cast<int64_t>(v));
  } else if constexpr (Integer<M>) {
    json::DumpUnsignedTo(out, static_cast<uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<M>) {
    json::DumpNumberTo(out, static_cast<double>(v));
  } else if constexpr (std::is_same_v<M, std::string>) {
    json::DumpStringTo(out, v);
  } else if constexpr (IsOptional<M>::value) {
    if (!v) {
      out += "null";
    } else {
      AppendJsonValue(out, *v, flags);
    }
  } else if constexpr (IsVector<M>::value) {
    if (v.empty() && !(flags & kEmptyListAsArray)) {
      out += "null";
      return;
    }
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ',';
      AppendJsonValue(out, v[i]);
    }
    out += ']';
  } else if constexpr (Described<M>) {
    AppendJsonText(out, v);
  } else {
    json::DumpTo(out, EncodeJson(v, flags));
  }
}

// The compact JSON text of a record, appended to `out`.
template <Described R>
void AppendJsonText(std::string& out, const R& r) {
  out += '{';
  bool first = true;
  JsonMembers(r, [&](std::string_view key, const auto& v, unsigned flags) {
    if (!first) out += ',';
    first = false;
    json::DumpStringTo(out, key);
    out += ':';
    AppendJsonValue(out, v, flags);
  });
  out += '}';
}

// The compact JSON text of a record.
template <Described R>
std::string ToJsonText(const R& r) {
  std::string out;
  AppendJsonText(out, r);
  return out;
}

// ---- JSON decoding -------------------------------------------------------

// The name of a member type in messages.
template <class M>
std::string TypeName() {
  if constexpr (std::is_same_v<M, bool>) return "bool";
  else if constexpr (std::is_same_v<M, int64_t>) return "int";
  else if constexpr (Integer<M> && std::is_signed_v<M>) return "int" + std::to_string(sizeof(M) * 8);
  else if constexpr (Integer<M>) return "uint";
  else if constexpr (std::is_floating_point_v<M>) return "float64";
  else if constexpr (std::is_same_v<M, std::string>) return "string";
  else if constexpr (IsOptional<M>::value) return TypeName<typename M::value_type>();
  else if constexpr (IsVector<M>::value) return "[]" + TypeName<typename M::value_type>();
  else if constexpr (Described<M>) return std::string(Describe<M>::name);
  else if constexpr (std::is_same_v<M, ValueMap>) return "map";
  else return "value";
}

// Decodes one JSON value into `out`, as a record field decodes: null leaves
// the value unchanged (clears an optional or a list); a value of the wrong
// JSON type is an error naming `where` and leaves `out` unchanged.
template <class M>
Status DecodeJson(const json::Json& j, M& out, std::string_view where);

template <Described R>
Status FromJson(const json::Json& j, R& r) {
  if (j.is_null()) return Ok();
  if (!j.is_object()) {
    return Error("json: cannot unmarshal " + std::string(json::TypeName(j)) + " into value of type " +
                 std::string(Describe<R>::name));
  }
  std::optional<Error> first;
  ForEachField<R>([&](const auto& f) {
    std::string_view key = JsonKey(f);
    if (key.empty()) return;
    auto it = j.find(std::string(key));
    if (it == j.end()) {
      // Keys match case-insensitively when no exact key is present.
      for (auto k = j.begin(); k != j.end(); ++k) {
        const std::string& name = k.key();
        if (name.size() == key.size() &&
            std::equal(name.begin(), name.end(), key.begin(), [](char a, char b) {
              return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
          it = k;
          break;
        }
      }
    }
    if (it == j.end()) return;
    std::string where = std::string(Describe<R>::name) + "." + std::string(key);
    Status s = DecodeJson(*it, r.*(f.member), where);
    if (!s.ok() && !first) first = s.error();
  });
  if (first) return *first;
  return Ok();
}

// Parses `text` and decodes it into `r`.
template <Described R>
Status FromJsonText(std::string_view text, R& r) {
  auto j = json::Parse(text);
  if (!j.ok()) return j.error();
  return FromJson(*j, r);
}

inline Error TypeMismatch(const json::Json& j, std::string_view where, const std::string& type) {
  return Error("json: cannot unmarshal " + std::string(json::TypeName(j)) + " into field " + std::string(where) +
               " of type " + type);
}

template <class M>
Status DecodeJson(const json::Json& j, M& out, std::string_view where) {
  if constexpr (IsOptional<M>::value) {
    if (j.is_null()) {
      out.reset();
      return Ok();
    }
    typename M::value_type v{};
    if (out) v = *out;
    Status s = DecodeJson(j, v, where);
    if (s.ok()) out = std::move(v);
    return s;
  } else if constexpr (IsVector<M>::value) {
    if (j.is_null()) {
      out.clear();
      return Ok();
    }
    if (!j.is_array()) return TypeMismatch(j, where, TypeName<M>());
    M v;
    std::optional<Error> first;
    for (const auto& e : j) {
      typename M::value_type item{};
      Status s = DecodeJson(e, item, where);
      if (!s.ok() && !first) first = s.error();
      v.push_back(std::move(item));
    }
    out = std::move(v);
    if (first) return *first;
    return Ok();
  } else if constexpr (std::is_same_v<M, Value>) {
    out = json::ToValue(j);
    return Ok();
  } else if constexpr (std::is_same_v<M, json::Json>) {
    out = j;
    return Ok();
  } else if constexpr (CustomJson<M>) {
    return out.FromJson(j);
  } else {
    if (j.is_null()) return Ok();
    if constexpr (std::is_same_v<M, bool>) {
      if (!j.is_boolean()) return TypeMismatch(j, where, TypeName<M>());
      out = j.get<bool>();
    } else if constexpr (Integer<M>) {
      if (!j.is_number_integer()) {
        if (j.is_number_float()) return Error("json: cannot unmarshal number " + json::Dump(j) + " into field " +
                                              std::string(where) + " of type " + TypeName<M>());
        return TypeMismatch(j, where, TypeName<M>());
      }
      out = j.get<M>();
    } else if constexpr (std::is_floating_point_v<M>) {
      if (!j.is_number()) return TypeMismatch(j, where, TypeName<M>());
      out = j.get<M>();
    } else if constexpr (std::is_same_v<M, std::string>) {
      if (!j.is_string()) return TypeMismatch(j, where, TypeName<M>());
      out = j.get<std::string>();
    } else if constexpr (std::is_same_v<M, ValueMap>) {
      if (!j.is_object()) return TypeMismatch(j, where, TypeName<M>());
      out = json::ToValue(j).as_map();
    } else if constexpr (Described<M>) {
      if (!j.is_object()) return TypeMismatch(j, where, TypeName<M>());
      return FromJson(j, out);
    } else {
      static_assert(sizeof(M) == 0, "unsupported field type");
    }
    return Ok();
  }
}

}  // namespace qd::record
