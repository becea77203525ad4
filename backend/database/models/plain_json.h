// The "plain" JSON form of a store record, as the pages and the waiter app
// receive invoices and invoice templates: every value is plain, so a
// nullable field that holds nothing is written as the zero of its kind (0 or
// ""), never as null. A record has it wherever it is encoded (record::ToJson,
// its text, its nesting in other records) by naming it in its description
// (`using JsonForm = qd::models::PlainJsonForm;`), or only where PlainJson
// is asked for.
//
// Key order: first the nullable fields, in field order; then every other
// field in field order. A nullable field flagged kPlainJsonInPlace stays in
// the second group at its own position. Fields without a JSON key ("-") are
// left out.
//
// Stateless and thread-safe; encoding never fails.
#pragma once

#include <type_traits>

#include "backend/core/json.h"
#include "backend/core/record.h"

namespace qd::models {

// A field flag (beside those of record::FieldFlag, which use the low bits).
inline constexpr unsigned kPlainJsonInPlace = 1u << 8;

struct PlainJsonForm {
  // The members of the plain form, handed to put(key, value, flags).
  template <record::Described R, class Put>
  static void Members(const R& r, Put&& put) {
    auto group = [&](bool nullable_group) {
      record::ForEachField<R>([&](const auto& f) {
        using M = std::remove_cvref_t<decltype(r.*(f.member))>;
        constexpr bool nullable = record::IsOptional<M>::value;
        bool first_group = nullable && !(f.flags & kPlainJsonInPlace);
        if (first_group != nullable_group) return;
        std::string_view key = record::JsonKey(f);
        if (key.empty()) return;
        const M& v = r.*(f.member);
        if constexpr (nullable) {
          put(key, v.value_or(typename M::value_type{}), f.flags);
        } else {
          put(key, v, f.flags);
        }
      });
    };
    group(true);
    group(false);
  }
};

template <record::Described R>
json::OrderedJson PlainJson(const R& r) {
  json::OrderedJson out = json::OrderedJson::object();
  PlainJsonForm::Members(r, [&](std::string_view key, const auto& v, unsigned flags) {
    record::AddMember(out, key, record::EncodeJson(v, flags));
  });
  return out;
}

}  // namespace qd::models
