/*
 * Builds a map per row keyed by column name; when two columns share a name, the later one's value
 * stays.
 */
#include "backend/database/models/rows_json.h"

namespace qd::models {

Result<ValueList> ConvertRowsToJSONArray(const database::Rows& rows) {
  ValueList out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    ValueMap m;
    for (size_t i = 0; i < row.size(); ++i) m[row.columns()[i].Name] = row[i];
    out.emplace_back(std::move(m));
  }
  return out;
}

}  // namespace qd::models
