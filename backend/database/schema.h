// The whole schema of a restaurant's store: 26 tables and their indexes
// (the KOTs of an invoice and the lines of a KOT, read by every
// recalculation, the highest serial, read by every numbering, and what the
// screens, badges and polls read are found by index rather than by scanning
// every row a store keeps; they change no column and no result), created
// where missing, then the column additions for files of earlier versions and
// the removal of an obsolete table. Harmless to repeat; run on every opening.
// Beside them, one table of the program's own: the prints the order writes
// owe (`owed_prints`, models/owed_prints.h), which SchemaCreateBatch and
// CreateTableStatement do not list.
#pragma once

#include <string_view>

#include "backend/core/error.h"
#include "backend/database/db.h"

namespace qd::database {

// An invoice's online-order list (`pre_order_id`, the text of a JSON list)
// with blanks, double quotes and square brackets dropped.
inline constexpr std::string_view kBarePreOrderIds =
    "replace(replace(replace(replace(pre_order_id, ' ', ''), '\"', ''), '[', ''), ']', '')";

// The lists other than one id alone as the pages and table moves write it
// ("[12]", "[\"ab\"]"): several ids, blanks, other brackets. A partial index
// holds these few; a statement names the condition word for word to use it.
inline constexpr std::string_view kPreOrderListsBeyondOneId =
    "(pre_order_id > '' AND (pre_order_id NOT IN ("
    "'[' || replace(replace(replace(replace(pre_order_id, ' ', ''), '\"', ''), '[', ''), ']', '') || ']', "
    "'[\"' || replace(replace(replace(replace(pre_order_id, ' ', ''), '\"', ''), '[', ''), ']', '') || '\"]') "
    "OR instr(replace(replace(replace(replace(pre_order_id, ' ', ''), '\"', ''), '[', ''), ']', ''), ',') > 0))";

// Only the creation batch can fail ("failed to create table: <cause>");
// failures of the additions and the removal are ignored.
Status CreateTable(DBExecutor& db);

// The creation batch, one CREATE per table in run order.
std::string_view SchemaCreateBatch();

// The "CREATE TABLE IF NOT EXISTS" statement of one table of the batch, for
// writers that make sure their own table exists before they write; empty for
// a table the schema does not have.
std::string_view CreateTableStatement(std::string_view table);

}  // namespace qd::database
