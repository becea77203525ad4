// The SELECT column list of a described record, made from its field
// description so that a read names exactly the columns the record holds.
//
// Columns come in field order; fields without a store column (db tag "" or
// "-") are left out. A column may be replaced by an expression, which is then
// named after the column ("COALESCE(short_name, '--') AS short_name"), and a
// table alias may qualify every plain column ("oi.id AS id") for joins.
// Column names come from the descriptions in the code, never from outside.
//
// Stateless and thread-safe.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "backend/core/record.h"

namespace qd::models {

struct ColumnExpr {
  std::string_view column;
  std::string_view expr;
};

template <record::Described R>
std::string ColumnList(std::initializer_list<ColumnExpr> exprs = {}, std::string_view table_alias = "") {
  std::string out;
  record::ForEachField<R>([&](const auto& f) {
    if (f.db.empty() || f.db == "-") return;
    if (!out.empty()) out += ", ";
    for (const ColumnExpr& e : exprs) {
      if (e.column == f.db) {
        out += std::string(e.expr) + " AS " + std::string(f.db);
        return;
      }
    }
    if (table_alias.empty()) {
      out += f.db;
    } else {
      out += std::string(table_alias) + "." + std::string(f.db) + " AS " + std::string(f.db);
    }
  });
  return out;
}

}  // namespace qd::models
