// The whole schema of a restaurant's store: 26 tables and four indexes
// (the KOTs of an invoice and the lines of a KOT, read by every
// recalculation, and the highest serial, read by every numbering, are found
// by index rather than by scanning the day's rows; they change no column and
// no result), created where missing, then the column additions for files of
// earlier versions and the removal of an obsolete table. Harmless to repeat;
// run on every opening. Beside them, one table of the program's own: the
// prints the order writes owe (`owed_prints`, models/owed_prints.h), which
// SchemaCreateBatch and CreateTableStatement do not list.
#pragma once

#include <string_view>

#include "backend/core/error.h"
#include "backend/database/db.h"

namespace qd::database {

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
