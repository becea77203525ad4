// The invoice uploads of the workflows: one billed invoice (at billing, at
// payment collection, on the user's retry, when its table is freed) and the
// batch of every finished invoice (the header's upload, the restore of an
// earlier session's invoices). An invoice the back office accepts is deleted
// locally with its KOTs and lines; every attempt is journaled
// (models/invoice_sync.h, whose SyncStatus and SyncTrigger texts and attempt
// limit SyncMaxAttempts are the vocabulary used here).
//
// Only billed invoices go up: inv_status and inv_flag 9 with a number. The
// batch takes those that are paid, or unpaid on a free table.
//
// No invoice is sent or deleted twice: every upload, single or batch, holds
// the store's upload lock (database::Pool::UploadLock, db.h) from the moment
// it reads the invoices it will send until it has applied the answer; the
// uploads of another store never wait for it. An invoice whose acceptance the
// journal already records but that is still in the store (its local removal
// failed after the acceptance) is never sent again: the next upload of it
// finishes the removal instead. The same holds for every acceptance this
// process saw, recorded or not: each is kept in memory (Pool::Accepted,
// database/accepted_uploads.h) before the store is touched, so an answer
// that came while the disk was full sends nothing twice; every upload pass
// (single or batch) first journals the acceptances the store could not take
// then. A late acceptance releases a table only while it still holds that
// invoice.
//
// Thread-safety: any function may be called from any task. The upload lock
// is the only lock held across a network call; a caller waits a bounded time
// for an upload in progress (each is bounded by the HTTP time limit). Callers must not hold
// an order transaction (models::OrderTx) while calling: the upload takes the
// order lock itself to apply an acceptance, and the upload lock is always
// taken before the order lock, never after it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/database/models/invoice_sync.h"
#include "backend/services/connectivity.h"
#include "backend/services/http_request.h"

namespace qd::controllers {

using models::SyncMaxAttempts;
using models::SyncStatusFailed;
using models::SyncStatusSynced;
using models::SyncTriggerFreeTable;
using models::SyncTriggerGenerate;
using models::SyncTriggerPaymentFull;
using models::SyncTriggerPaymentSplit;
using models::SyncTriggerReconnectBatch;
using models::SyncTriggerRetryManual;
using models::SyncTriggerSubmit;

// The store's queue of unsynced bills, as the batch (SyncInvoices) reads
// it: the local ids of the billed invoices with a number that are paid, or
// unpaid on a free table, after `after_id`, in id order, `most` at most.
// Error: "query invoices: <cause>", "scan invoice: <cause>".
Result<std::vector<int64_t>> UnsyncedBills(database::Pool& db, int64_t after_id, size_t most);

// Uploads the billed invoice `inv_id`, journaled under `trigger`; does
// nothing and succeeds while `net` is not online (Connectivity::Online).
// Errors: "could not get invoice of <id>: <cause>" (the no-rows kind stays
// reachable: the invoice is gone), "invoice <id> is not billed: only billed invoices are
// uploaded" (running, or no number; nothing sent or journaled), the KOT
// read's error unchanged, "error in create the json invoice of <id>:
// <cause>", "error in sending the invoice of <id>: <cause>" (the attempt is
// journaled and the invoice stays for a later upload), and the errors of
// finishing the removal of an invoice already accepted. `timeout` bounds the
// exchange with the back office.
//
// Behind the uploads in progress it waits `wait` at most for the upload
// lock, then fails with kUploadsStillWaiting, sending nothing: the invoice
// stays in the queue of unsynced bills for the next sync. So uploads never
// pile up behind a back office that does not answer, each holding a thread.
inline constexpr std::chrono::milliseconds kUploadLockWait = std::chrono::seconds(15);
inline constexpr const char* kUploadsStillWaiting =
    "other uploads are still waiting for the back office: try again in a moment";
Status SyncInvoice(database::Pool& db, const services::Connectivity& net, int64_t inv_id, std::string_view trigger,
                   std::chrono::milliseconds timeout = services::kHTTPRequestTimeout,
                   std::chrono::milliseconds wait = kUploadLockWait);

// The user's retry of the invoice numbered `inv_no` (trigger "retry_manual").
// Errors: "cannot retry sync while offline", "could not find invoice <no>:
// <cause>" (the no-rows kind stays reachable), SyncInvoice's unchanged.
Status RetrySyncInvoice(database::Pool& db, const services::Connectivity& net, std::string_view inv_no);

// Frees the table (status 1, no invoice) and, when online, uploads the
// billed invoice it held (trigger "free_table"); an upload failure is only
// logged and the table stays free. A table whose invoice is still running
// is not freed. Errors: "failed to fetch table <id>: <cause>", "table <id>
// holds the running invoice <inv id>: bill it before freeing the table",
// "failed to fetch invoice <inv id> of table <id>: <cause>", "could not
// update Free table status for table <id>: <cause>".
Status FreeTableNUploadInv(database::Pool& db, const services::Connectivity& net, int64_t table_id);

// Uploads every finished invoice in one batch request (trigger
// "reconnect_batch"), whatever the connectivity, and applies the answer:
// accepted invoices are deleted (a pending-collection table keeps its status
// and gets the back office's id), refused ones stay. Answer elements naming
// an invoice that was not sent are skipped and logged. Results: "" when
// nothing is finished, "DEBUG: There are no invoices to sync." when nothing
// could be built, "SuccessFully synced invoices". Errors: "query invoices:
// <cause>", "scan invoice: <cause>", "count roc: <cause>", "select pos_id:
// <cause>", "sync request failed: <cause>" (nothing accepted), "api error:
// <message>", "empty response data", and "successfully synced invoices, but
// some error in some invoices: \n <no> - <error>, ..." (the others
// applied). The journal gets an attempt for each invoice the answer names
// (synced or failed), and a failed one for every invoice sent when the
// request got no usable answer; an answer that names none of them (status
// 0, an empty list) journals nothing, nor does an invoice it leaves out.
// `timeout` bounds the exchange with the back office.
//
// Someone waits for the batch (the header's upload, a login's restore):
// behind the uploads in progress, each of which may take the HTTP limit
// while the back office does not answer, it waits `wait` at most and then
// fails with kUploadsStillWaiting, sending nothing.
inline constexpr std::chrono::milliseconds kBatchUploadWait = std::chrono::seconds(30);
Result<std::string> SyncInvoices(database::Pool& db, std::chrono::milliseconds timeout = services::kHTTPRequestTimeout,
                                 std::chrono::milliseconds wait = kBatchUploadWait);

}  // namespace qd::controllers
