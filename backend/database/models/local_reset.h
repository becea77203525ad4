// The resets of local data: emptying master-data tables before a fresh load,
// emptying tables and sections before they are stored again, and the two
// ways of discarding the order data left from an earlier login.
//
// Each operation runs on the executor given, or, given the store handle, in
// one order transaction of its own (WithOrderTx, order_serialisation.h), so
// that it queues behind this process's order writers: it empties all of its
// tables or none of them, and a failure is returned (nothing is then
// changed), never passed over. Auto-increment counters are restarted only
// after their table's rows were deleted, in the same transaction. Progress
// lines are logged once the operation succeeded; failures are logged when
// they happen.
//
// Both discards log, before anything is deleted, the upload form of every
// billed invoice they discard ("DEBUG: Decline in Json Records: <form>"), so
// that the log keeps what never reached the back office; running invoices are
// discarded without one. The form is CreateInvoiceJSON's (cloud_invoice.h).
//
// Table names that come from a caller are used only when the store's
// catalogue lists a table of exactly that name, and always quoted. Safe to
// call from concurrent tasks (concurrent writers wait for the transaction);
// a thread that holds an order transaction passes it, never the store handle.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend/core/error.h"
#include "backend/database/db.h"

namespace qd::models {

// Whether the store's catalogue holds a table of exactly that name. A failed
// look-up is the store's error unchanged.
Result<bool> tableExists(database::DBExecutor& db, std::string_view name);

// Empties each named table; names that are no table of the store are logged
// ("Table does not exist, skipping deletion: NAME") and skipped. Errors:
// "failed to check if table exists (NAME): CAUSE", "failed to execute delete
// statement for table (NAME): CAUSE".
Status TruncateTables(database::DBExecutor& exec, const std::vector<std::string>& names);

// Empties invoice_settings, invoice_templates, oms_user, pos_devices,
// rcpt_channels, captain_master, users, items, item_category and cap_version
// together. (The login's import does not: each kind it imports replaces its
// tables itself, so that a kind its answer lacks keeps what was stored.)
// Errors as TruncateTables.
Status ClearPreCheckForPendingData(database::DBExecutor& exec);

// Empties tables and table_section before pulled ones are stored, logging
// "Successfully cleared table: NAME" for each. Errors as TruncateTables.
Status ClearTablesData(database::DBExecutor& exec);

// The decline of pending order data while online: logs the upload form of
// every billed invoice, then empties invoice_master, table_kot, order_items,
// tables and table_section. The id counters go on from where they were.
// An invoice that cannot be read or formed is logged ("Fetch Invoicce
// ClearPostCheckForPendingData time: CAUSE", "Error ClearPostCheckForPendingData
// Invoice JSON Time in GetKotsByInvId: CAUSE") and discarded all the same.
// Errors as TruncateTables.
Status ClearPostCheckForPendingData(database::DBExecutor& exec);

// The decline of pending order data otherwise: logs the upload form of every
// billed invoice as above, empties order_items, table_kot and invoice_master
// and restarts their id counters (the next invoice, KOT and line get id 1),
// then sets every table free (`tab_status` 1, `inv_id` -1; `oiid` kept).
// Errors: "failed to check if table exists (NAME) for truncation: CAUSE",
// "failed to delete all rows from table 'NAME': CAUSE", "failed to reset
// auto-increment sequence for SQLite table 'NAME': CAUSE", "failed to check
// if table exists (tables) for update: CAUSE", "failed to update status in
// table 'tables': CAUSE".
Status ResetPendingOrderData(database::DBExecutor& exec);

}  // namespace qd::models
