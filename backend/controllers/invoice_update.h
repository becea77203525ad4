// Invoice update: the correction of a bill from the invoice edit mode
// (UpdateInvoice) and the rewrite of its stored lines (UpdateOrderItems).
//
// Only a bill is corrected: an invoice that is not billed and numbered is
// refused before anything is written, so a correction never marks a running
// invoice billed without a number. The bill keeps its number, and nothing is
// uploaded here (the batch upload takes the corrected bill).
//
// Serialisation: the whole correction (lines, added KOT, customer, discount,
// calculation, payments, billed mark, the freeing of its table) runs on one
// order transaction; a failure at any step leaves the bill as it was. The
// reprint is laid out inside that transaction, from what it commits, and
// left to the caller as the
// correction's AfterCommit (after_commit.h); its failure never undoes it.
//
// Thread-safety: may be called from any thread; the OrderTx form runs on the
// thread that owns the transaction.
#pragma once

#include <cstdint>
#include <vector>

#include "backend/controllers/after_commit.h"
#include "backend/controllers/order_requests.h"
#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/database/models/kot.h"
#include "backend/database/models/order_serialisation.h"

namespace qd::controllers {

// Corrects bill `OrderID` (TableID and PreOrderId are not used): lines with
// an id are the bill's stored lines as edited (a stored line left out is
// removed, UpdateOrderItems; with no such line none is touched), lines with
// id 0 are added as one new KOT with the discount fields they came with and
// `kot_ncv` 0; then the customer block is merged, the discount and no-charge
// code stored, the bill recalculated, its payments replaced and the table
// that still holds it freed. Returns the invoice id, with the bill's reprint
// to follow.
// Errors: numbers no bill can hold (CheckOrderNumbers, kot_workflow.h),
// "could not calculate invoice by invoice id <id>: <text>" (the invoice
// cannot be read, or is not billed), "failed to updated KOT: ...",
// "failed to update invoice last instance: ...", "failed to insert KOT:
// ...", "could not update customer details for Invoice  <id>: <text>", the
// bill steps' texts (billing_workflow.h), "could not calculate invoice by
// invoice Id <id>: <text>", "Error marshalling RcptjsonData : <id>: <text>",
// "failed to update invoice receipt channel for invoice <id>: ...", "could
// not update table status for invoice <id>: <text>", and the transaction's.
Result<Committed<int64_t>> UpdateInvoice(database::Pool& db, bool forcePrint, bool printIfEnabled,
                                         const SubmitInvoiceRequest& request);

// Rewrites the stored lines of invoice `inv_id` as edited (compareAndUpdateItems
// over every stored line of every KOT of it, deleted ones included), stamped
// by the acting user (`user_id`, 0 = the session's user), and marks every
// KOT with a line in the result edited. Nothing is written when nothing
// changed. Errors: "failed to get user short name: ..." (a user id that
// cannot be read), the session row's error unchanged, the line read's error
// unchanged, "failed to update order item ID <id>: ...", "failed to update
// table_kot: ...", and, for the store-handle form, "failed to begin
// transaction: ...", "failed to commit transaction: ...".
Status UpdateOrderItems(database::Pool& db, int64_t inv_id, const std::vector<models::OrderItem>& lines,
                        int64_t user_id);
Status UpdateOrderItems(models::OrderTx& tx, int64_t inv_id, const std::vector<models::OrderItem>& lines,
                        int64_t user_id);

}  // namespace qd::controllers
