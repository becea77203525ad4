// The move of a table's whole running order to another table (MoveTable).
// Moving a single KOT is models::MoveKot.
//
// Serialisation: the move runs whole on one order transaction
// (order_serialisation.h): all of it happens or none of it, and no KOT saved
// on either table at the same moment can slip between its steps.
//
// Thread-safety: callable from any thread.
#pragma once

#include <cstdint>

#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/database/models/order_serialisation.h"

namespace qd::controllers {

// Moves every KOT of the source invoice (`inv_id`, 0 = the one the source
// table holds; deleted KOTs move too and stay deleted) onto the destination
// table's invoice, a new one when that table is free, each KOT under its own
// next instance; the destination invoice is recalculated, takes over the
// source's `pre_order_id` ids (merged with its own, none twice) and keeps
// its other fields, except that an invoice the move opens on a free table
// takes the source's customer block (name, mobile, address, persons, GST
// number): the guests moved with their order. The source invoice row is
// deleted and the source table freed. A source invoice without a live KOT
// moves nothing: it is deleted with its deleted KOTs and lines, and the
// source table freed.
// Refused before any write: the same table as source and destination
// ("cannot move table <id> onto itself"), and a billed source invoice
// (RefuseBilledInvoice: the move would delete a numbered bill and its
// payments). A destination that cannot take KOTs (reserved without an
// invoice, pending collection) fails and nothing changes. Errors: "failed
// to start transaction: ...", "failed to Table from source table id <id>:
// ...", "failed to fetch KOTs for invoice <id>: ...", "failed to read
// source invoice <id>: ...", "could not move KOTs from table <src> to
// <dst>: ...", "failed to carry the order to table <dst>: ..." (its
// pre-orders or customer block), "failed to delete empty source invoice
// <id>: ...", "could not make source table <id> free: ...", the removal
// errors of RemoveInvoiceWithKots (kot_workflow.h), and the commit's error
// unchanged.
Status MoveTable(database::Pool& db, int64_t from_table_id, int64_t to_table_id, int64_t inv_id);
Status MoveTable(models::OrderTx& tx, int64_t from_table_id, int64_t to_table_id, int64_t inv_id);

}  // namespace qd::controllers
