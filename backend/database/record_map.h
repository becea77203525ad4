// Records into maps of named values for the pages, and store rows into
// records, both driven by the record's field description.
//
// Map form (StructToMap): one key per field, in declaration order, keyed by
// the db tag, else the whole JSON tag, else the field name; a later field
// with the same key overwrites an earlier one. Lists become lists of maps
// (an empty list is nil), nullable fields their value or nil, nested records
// nested maps, everything else its plain value.
//
// Row form (ScanRecord): each column of the row fills the field whose db tag
// is the column's name. A NULL into a plain field is the store's conversion
// error; only optional fields take NULL.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backend/core/error.h"
#include "backend/core/record.h"
#include "backend/core/strings.h"
#include "backend/core/value.h"
#include "backend/database/db.h"

namespace qd::database {

// ---- Map form ---------------------------------------------------------------

namespace detail {

template <class M>
Result<Value> FieldToValue(const M& v, unsigned flags, std::string_view key);

}  // namespace detail

template <class T>
Result<ValueMap> StructToMap(const T& value) {
  if constexpr (std::is_pointer_v<T>) {
    if (value == nullptr) return Error("StructToMap: expected struct or pointer to struct, got nil");
    return StructToMap(*value);
  } else if constexpr (record::Described<T>) {
    ValueMap out;
    std::optional<Error> failed;
    record::ForEachField<T>([&](const auto& f) {
      if (failed) return;
      std::string key(record::MapKey(f));
      auto v = detail::FieldToValue(value.*(f.member), f.flags, key);
      if (!v.ok()) {
        failed = v.error();
        return;
      }
      out[key] = std::move(*v);
    });
    if (failed) return *failed;
    return out;
  } else if constexpr (std::is_same_v<T, Value>) {
    return Error(fmt::format("StructToMap: expected struct or pointer to struct, got {}", KindName(value.kind())));
  } else {
    return Error("StructToMap: expected struct or pointer to struct, got " + record::TypeName<T>());
  }
}

template <class T>
Result<ValueList> StructsToMapArray(const T& values) {
  if constexpr (record::IsVector<T>::value) {
    ValueList out;
    out.reserve(values.size());
    for (const auto& v : values) {
      auto m = StructToMap(v);
      if (!m.ok()) return m.error();
      out.emplace_back(std::move(*m));
    }
    return out;
  } else if constexpr (std::is_same_v<T, Value>) {
    return Error(fmt::format("StructsToMapArray: expected slice or array, got {}", KindName(values.kind())));
  } else {
    return Error("StructsToMapArray: expected slice or array, got " + record::TypeName<T>());
  }
}

namespace detail {

template <class M>
Result<Value> FieldToValue(const M& v, unsigned flags, std::string_view key) {
  if constexpr (std::is_same_v<M, bool>) {
    return Value(v);
  } else if constexpr (record::Integer<M>) {
    if (flags & record::kFixedWidth) return Value::Fixed(Kind::Int64, static_cast<int64_t>(v));
    return Value(static_cast<int64_t>(v));
  } else if constexpr (std::is_floating_point_v<M>) {
    return Value(static_cast<double>(v));
  } else if constexpr (std::is_same_v<M, std::string>) {
    return Value(v);
  } else if constexpr (record::IsOptional<M>::value) {
    if (!v) return Value();
    return FieldToValue(*v, flags, key);
  } else if constexpr (record::IsVector<M>::value) {
    if (v.empty()) return Value();
    ValueList out;
    for (size_t i = 0; i < v.size(); ++i) {
      auto m = StructToMap(v[i]);
      if (!m.ok()) {
        return Error::Wrap(fmt::format("failed to convert slice item at index {} for key {}", i, key), m.error());
      }
      out.emplace_back(std::move(*m));
    }
    return Value(std::move(out));
  } else if constexpr (record::Described<M>) {
    auto m = StructToMap(v);
    if (!m.ok()) return Error::Wrap(fmt::format("failed to convert nested struct for key {}", key), m.error());
    return Value(std::move(*m));
  } else if constexpr (std::is_same_v<M, Value>) {
    return v;
  } else if constexpr (std::is_same_v<M, ValueMap>) {
    return Value(v);
  } else if constexpr (record::CustomJson<M>) {
    return json::ToValue(json::Json::parse(json::Dump(v.ToJson())));
  } else {
    return json::ToValue(v);
  }
}

// ---- Row form -----------------------------------------------------------------

std::string_view SourceTypeName(const Value& v);
Error ScanError(size_t index, std::string_view column, const std::string& why);
Error ConvertError(const Value& v, std::string_view dest, std::string_view why);
// The cell as a text, as a text-typed field would read it (not for Nil).
std::string CellText(const Value& v);

template <class M>
Status ScanCell(const Value& v, M& out, std::string_view dest_name) {
  if constexpr (record::IsOptional<M>::value) {
    if (v.is_nil()) {
      out.reset();
      return Ok();
    }
    typename M::value_type inner{};
    Status s = ScanCell(v, inner, dest_name);
    if (s.ok()) out = std::move(inner);
    return s;
  } else {
    if (v.is_nil()) return Error(fmt::format("converting NULL to {} is unsupported", dest_name));
    if constexpr (std::is_same_v<M, std::string>) {
      out = CellText(v);
      return Ok();
    } else if constexpr (std::is_same_v<M, bool>) {
      std::string t = CellText(v);
      if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") {
        out = true;
      } else if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") {
        out = false;
      } else {
        return ConvertError(v, dest_name, "invalid syntax");
      }
      return Ok();
    } else if constexpr (record::Integer<M>) {
      if (v.kind() == Kind::Time) return ConvertError(v, dest_name, "invalid syntax");
      if (v.is_signed_int()) {
        out = static_cast<M>(v.as_int());
        return Ok();
      }
      auto i = ParseInt64(CellText(v));
      if (!i) return ConvertError(v, dest_name, "invalid syntax");
      out = static_cast<M>(*i);
      return Ok();
    } else if constexpr (std::is_floating_point_v<M>) {
      if (v.kind() == Kind::Double) {
        out = v.as_double();
        return Ok();
      }
      if (v.kind() == Kind::Time) return ConvertError(v, dest_name, "invalid syntax");
      auto d = ParseFloat64(CellText(v));
      if (!d) return ConvertError(v, dest_name, "invalid syntax");
      out = *d;
      return Ok();
    } else if constexpr (std::is_same_v<M, Value>) {
      out = v;
      return Ok();
    } else {
      static_assert(sizeof(M) == 0, "unsupported column field type");
    }
  }
}

template <class M>
std::string DestName() {
  if constexpr (record::IsOptional<M>::value) {
    return DestName<typename M::value_type>();
  } else if constexpr (std::is_same_v<M, int64_t>) {
    return "int64";
  } else {
    return record::TypeName<M>();
  }
}

// A field of R that one column fills: its db tag and its reader.
template <class R>
struct ColumnField {
  std::string_view db;
  Status (*scan)(const Value& cell, R& r);
};

template <class R, size_t K>
Status ScanFieldAt(const Value& cell, R& r) {
  constexpr const auto& f = std::get<K>(record::Describe<R>::fields);
  using M = std::remove_cvref_t<decltype(r.*(f.member))>;
  return ScanCell(cell, r.*(f.member), DestName<M>());
}

// The fields of R that a column can fill, in field order: lists and nested
// records (a KOT's lines) are never one column.
template <class R>
const std::vector<ColumnField<R>>& ColumnFields() {
  static const std::vector<ColumnField<R>> fields = []<size_t... K>(std::index_sequence<K...>) {
    std::vector<ColumnField<R>> out;
    auto add = [&]<size_t I>(std::integral_constant<size_t, I>) {
      using M = std::remove_cvref_t<decltype(std::declval<R&>().*(std::get<I>(record::Describe<R>::fields).member))>;
      if constexpr (!record::IsVector<M>::value && !record::Described<M>) {
        out.push_back({std::get<I>(record::Describe<R>::fields).db, &ScanFieldAt<R, I>});
      }
    };
    (add(std::integral_constant<size_t, K>{}), ...);
    return out;
  }(std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(record::Describe<R>::fields)>>>{});
  return fields;
}

}  // namespace detail

// Fills the fields of `r` whose db tags name the row's columns. A column no
// field takes is an error (the query and the record disagree).
template <record::Described R>
Status ScanRecord(const Row& row, R& r) {
  const std::vector<detail::ColumnField<R>>& fields = detail::ColumnFields<R>();
  const auto& cols = row.columns();
  size_t next = 0;
  for (size_t i = 0; i < cols.size(); ++i) {
    // A column list made from the record (models::ColumnList) names its
    // fields in their order, so the field after the one the last column
    // filled is tried first: a long list's rows are read in one pass each.
    size_t k = next;
    if (k >= fields.size() || fields[k].db != cols[i].Name) {
      k = 0;
      while (k < fields.size() && fields[k].db != cols[i].Name) ++k;
    }
    if (k == fields.size()) {
      return detail::ScanError(i, cols[i].Name, "no field of " + std::string(record::Describe<R>::name) + " for it");
    }
    if (Status s = fields[k].scan(row[i], r); !s.ok()) return detail::ScanError(i, cols[i].Name, s.error().Text());
    next = k + 1;
  }
  return Ok();
}

// Reads every row into a record.
template <record::Described R>
Result<std::vector<R>> ScanRecords(const Rows& rows) {
  std::vector<R> out;
  out.reserve(rows.size());
  for (const Row& row : rows) {
    R r{};
    Status s = ScanRecord(row, r);
    if (!s.ok()) return s.error();
    out.push_back(std::move(r));
  }
  return out;
}

// Reads the row's cells, in order, into the given variables (as many as the
// row has columns).
template <class... T>
Status Scan(const Row& row, T&... out) {
  if (row.size() != sizeof...(T)) {
    return Error(fmt::format("sql: expected {} destination arguments in Scan, not {}", row.size(), sizeof...(T)));
  }
  size_t i = 0;
  Status result = Ok();
  auto one = [&](auto& dest) {
    if (result.ok()) {
      using M = std::remove_cvref_t<decltype(dest)>;
      Status s = detail::ScanCell(row[i], dest, detail::DestName<M>());
      if (!s.ok()) result = detail::ScanError(i, row.columns()[i].Name, s.error().Text());
    }
    ++i;
  };
  (one(out), ...);
  return result;
}

}  // namespace qd::database
