// Quick-service billing: an order taken, billed and paid in one step on a
// free table (SubmitInvoice). It opens an invoice, stores the order as one
// KOT, bills and numbers it and frees the table again, whatever was paid.
//
// Serialisation: every store step, from the free-table check to the freeing
// of the table, runs on one order transaction, so no other order sees the
// table running in between and a failure at any step leaves the store as it
// was (no invoice left open on a running table). The KOT and the bill are
// laid out for their printers inside that transaction, from what it
// commits; sending them and the bill's
// upload are the caller's, as the order's AfterCommit (after_commit.h);
// their failures never undo the bill.
//
// Thread-safety: may be called from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "backend/controllers/after_commit.h"
#include "backend/controllers/order_requests.h"
#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/database/models/kot.h"
#include "backend/services/connectivity.h"

namespace qd::controllers {

// The quick-service marking: the first line whose `kot_ncv` is above 0 is
// marked no-charge (in place); every other line keeps its discount fields.
// Returns the KOT's `kot_ncv`: that line's code, or 0 when there is none.
int64_t MarkFirstNoChargeLine(std::vector<models::OrderItem>& lines);

// Bills the order of the request on its free table `TableID` and returns
// the invoice id, with what follows: the KOT printed forced on every
// enabled KOT profile with `forcePrint`, else on the profiles that print
// automatically (also when no invoice is to print); the bill printed as
// `forcePrint` and `printIfEnabled` say; when online the bill uploaded
// (trigger "submit"), paid or not.
// Errors: numbers no bill can hold (CheckOrderNumbers, kot_workflow.h),
// "failed to fetch table: ...", "table status is not free Error : ",
// "failed to fetch Default Invoice Template: ...", "failed to create Invoice
// Time: ...", "failed to insert KOT: ...", "could not update customer details
// for table <id>: <text>", the bill steps' texts (billing_workflow.h),
// "failed to update customer details: ..." (the pre-order ids), "could not
// calculate invoice for table <id>: <text>" (the calculation and the billed
// mark), "could not get invoice of <id>: <text>", "could not update table
// status for table <id>: <text>", and the transaction's "failed to begin
// transaction: ...", "failed to commit transaction: ...".
Result<Committed<int64_t>> SubmitInvoice(database::Pool& db, services::Connectivity& net, bool forcePrint,
                                         bool printIfEnabled, const SubmitInvoiceRequest& request);

}  // namespace qd::controllers
