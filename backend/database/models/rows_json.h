// Query results into maps for the pages.
#pragma once

#include "backend/core/error.h"
#include "backend/core/value.h"
#include "backend/database/db.h"

namespace qd::models {

// One map per row, from column name to cell value (integers, reals, texts;
// blobs as text; NULL as nil; DATETIME columns as their RFC 3339 text). An
// empty result gives an empty list.
Result<ValueList> ConvertRowsToJSONArray(const database::Rows& rows);

}  // namespace qd::models
