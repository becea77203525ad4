// The deletion of KOTs and their moves between tables: re-pointing a KOT to
// another invoice under a new instance, the soft delete of a KOT with the
// marking of its lines for the deletion ticket, the hard removal of a KOT,
// the move of one KOT (a transaction of its own) and the move of a list of
// KOTs onto a table's invoice (inside the caller's order transaction).
//
// A move onto a table that is pending collection (status 5) is refused: it
// would change the total of a bill that is already numbered. A move onto the
// table or invoice it comes from is refused too. A move onto a reserved
// table (no invoice, not free) fails at the instance step.
//
// MoveKot and MoveKotTableNew read tables and advance instances, so they run
// on an order transaction (order_serialisation.h): MoveKot on the caller's,
// or on one of its own when given the store handle (WithOrderTx); the others
// run statement by statement on the executor given. Safe to call from
// concurrent tasks.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/database/models/kot.h"
#include "backend/database/models/order_serialisation.h"

namespace qd::models {

// Sets the KOT's `inv_id`, `kot_instance_id` and `order_instance` (the
// instance's KOT number); its lines follow it. Errors: "invalid format for
// last_instance", "invalid KOT number in instanceID: ...", "failed to execute
// update on table_kot: ...", and the store's no-rows error itself when no
// KOT has that id.
Status UpdateTableKOT(database::DBExecutor& exec, int64_t kot_id, int64_t inv_id, std::string_view instance_id);

// Deletes KOT `kot_id` of invoice `inv_id` softly, by the acting user
// `user_id` (0: the user of the session row, 0 when it cannot be read) at
// the order time (IndiaNowText), and marks its lines for the deletion ticket: lines removed
// by an earlier announced edit (is_edited -1) go back to 0, other removed
// lines with an edit flag become -1 with fresh removal stamps; live lines
// stay. When the invoice has no such KOT nothing changes and the call
// succeeds (no match is no error). Errors: "failed to soft delete existing
// KOT record: <text>", "failed to soft delete existing KOT ITEMS record:
// ...".
Status SoftDeleteKot(database::DBExecutor& exec, int64_t inv_id, int64_t kot_id, int64_t user_id);

// Removes the KOT's lines, then the KOT. Errors: "failed to delete existing
// KOT ITEMS record: ...", "failed to delete existing KOT record: ...".
Status DeleteKotByID(database::DBExecutor& exec, int64_t kot_id);

// Moves the KOT `kot_instance_id` of invoice `inv_id` from table
// `from_table_id` to `to_table_id`, in one order transaction: all of it
// happens or none of it. The order's only KOT (number 1) takes the whole
// order along: onto a free table the invoice itself moves; onto a busy one
// the KOT is copied as that invoice's next KOT and the emptied invoice row is
// deleted; the source table is freed and the destination set running.
// Otherwise the KOT alone is copied onto a new invoice (free destination) or
// as the destination invoice's next KOT, and both invoices are recalculated.
// Errors: as the steps name them ("fetch source KOT: ...", "load destination
// table <id>: ...", "bump dest invoice instance: ...", "recalculate invoice
// for table <id>: ...", ...), and the refusals above.
Status MoveKot(database::DBExecutor& exec, int64_t inv_id, std::string_view kot_instance_id, int64_t from_table_id,
               int64_t to_table_id);

// Puts every KOT of the list onto the invoice of table `to_table_id` (a new
// one when the table is free), each under its own next instance in list
// order, and recalculates that invoice. The KOTs keep their rows, lines and
// marks. The caller deletes the emptied source invoice and frees the source
// table on the same transaction. `src_table_id` is not used. Errors: "failed
// to load destination table <id>: ...", "failed to fetch Default Invoice
// Template: ...", "failed to CreateInvoice Time: ...", "failed to update
// instance on destination invoice: ...", "failed to insert KOT into
// destination invoice <id>: ...", "failed to recalculate invoice for
// destination table <id>: ...", and the refusals above (onto the source
// invoice itself among them).
Status MoveKotTableNew(OrderTx& tx, int64_t src_inv_id, const std::vector<TableKot>& kots, int64_t src_table_id,
                       int64_t to_table_id);

}  // namespace qd::models
