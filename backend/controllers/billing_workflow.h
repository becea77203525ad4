// Dine-in billing and payment collection: the bill of a table's running
// invoice (GenerateInvoice) and the payments collected on a bill afterwards
// (UpdateInvoiceRcpt), with the bill steps that quick-service billing and the
// invoice edit share.
//
// Serialisation: a bill's store steps (the kitchen rule, customer, discount,
// no-charge code, calculation, payments, billed mark, number, table status)
// run on one order transaction (order_serialisation.h), so no KOT lands
// between the kitchen check, the calculation and the billed mark, two callers
// billing one table give one bill with one number, and no upload ever sees a
// billed invoice without its number. A failure at any store step leaves the
// store as it was, the kitchen's marks included. The bill is laid out for
// its printer inside its transaction, from what it commits; sending it and
// the upload
// (invoice_sync.h) are left to the caller as the bill's AfterCommit
// (after_commit.h), so the bill answers without waiting on a printer or the
// back office; their failures never undo it. A payment collected later
// answers before its upload the same way.
//
// The kitchen rule of a dine-in bill, the same for the counter and the
// waiter app: the live lines of the billed invoice that the kitchen has not
// delivered (CheckPendingDeliveryKots) stop the bill while the kitchen
// display and its billing notices are both on (LoadKDSSettings: never saved
// counts as on), and go back to the caller; otherwise they are marked
// delivered by the biller and the bill goes on. A line whose delivery the
// store cannot record (its menu item is gone, its creation time unreadable)
// is billed without the mark, with a log line: refusing it would block the
// table's bill for good, since no one can ever mark it.
//
// The acting user: the counter bills as the session's user, the waiter app as
// its waiter (acting_user.h); that user is the payment's receiver and the
// kitchen lines' deliverer.
//
// A billed invoice keeps its number: billing again an invoice that is
// already billed and numbered (a pending-collection table billed once more)
// takes no new serial.
//
// Amounts are compared to the paisa: a bill is covered when the amount
// received is at least its total. An overpaid bill covers its total (its
// table is freed) but is stored unpaid (`pymt_status` 0: only the exact total
// counts as paid), so it is not uploaded at billing; the batch upload takes
// it, as an unpaid bill on a free table.
//
// The upload follows the connectivity state `net` of the caller (App's, or
// its LAN server's, the same object), which must outlive the AfterCommit's
// steps: the runners that run them (after_commit.h) end before it does.
//
// Thread-safety: every function may be called from any thread; the forms on
// an OrderTx run on the thread that owns it, and the caller commits before it
// prints or uploads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backend/controllers/after_commit.h"
#include "backend/controllers/order_requests.h"
#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/database/models/acting_user.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/kitchen_items.h"
#include "backend/database/models/order_serialisation.h"
#include "backend/services/connectivity.h"

namespace qd::controllers {

// Whether `received` covers `total`, to the paisa.
bool AmountCovers(double received, double total);

// The `receipt` column's text of the payment lines: a JSON list of
// {"acc_id","amt"} objects, or `empty` for no line ("[]", or "null" where
// the request cannot tell an empty list from a missing one). Error:
// json::Marshal's.
Result<std::string> ReceiptJson(const std::vector<models::RcptDetail>& lines, std::string_view empty);

// The bill steps shared by the billing workflows, on the caller's order
// transaction, with the texts every workflow gives them:
//  - the discount (with the promotion's record) and, for a code not 0, the
//    invoice's no-charge code: "could not update invoice discount for table
//    <invoice id>: <text>", "could not invoice Num for invoice <id>: <text>";
Status StoreBillDiscount(models::OrderTx& tx, int64_t inv_id, int64_t disc_type, int64_t disc_code_id, int64_t ncv,
                         double discount);
//  - the payment lines with the amount received and the payment status,
//    `receiver` named as the receiver of a paid bill: "failed to update
//    invoice receipt channel for invoice <id>: ...";
Status StoreBillReceipt(models::OrderTx& tx, int64_t inv_id, std::string_view receipt_json, double amount,
                        const models::ActingUser& receiver);
//  - the number, unless the invoice already has one (`numbered`): "could not
//    invoice Num for invoice <id>: <text>".
Status NumberBill(models::OrderTx& tx, int64_t inv_id, bool numbered);

// The invoice, read within a bill: "could not get invoice of <id>: <text>"
// (logged).
Result<models::InvoiceMaster> ReadBill(database::DBExecutor& exec, int64_t inv_id);

// Whether the invoice is billed (`inv_flag` and `inv_status` 9) and numbered.
bool BilledAndNumbered(const models::InvoiceMaster& invoice);

// What the store part of a bill left: the invoice as billed.
struct BillOutcome {
  int64_t InvId = 0;
  models::InvoiceMaster Invoice;  // read back after the billing
  bool KitchenMarked = false;     // the kitchen rule marked lines delivered
};

// Carried by the error of a bill that the kitchen rule stopped or could not
// apply: the step, and for Undelivered the lines the kitchen has not
// delivered (never empty then). The callers answer each step in their own
// words.
struct KitchenRuleDetail : ErrorDetail {
  enum Step { Undelivered, ReadLines, ReadSettings, Mark };
  Step step = Undelivered;
  std::vector<models::PendingKot> Lines;
};

// The store part of GenerateInvoice on the caller's order transaction (the
// waiter app's billing composes it with its own steps): applies the kitchen
// rule to the invoice that table `TableID` holds, bills that invoice (the
// request's InvId is not used) for `biller`, and sets the table free when the
// amount received covers the total, else pending collection. Errors: a
// discount or payment no bill can hold (CheckOrderNumbers, kot_workflow.h),
// "failed to fetch table <id>: ..." (the no-rows kind stays reachable),
// "could not get invoice of <id>: <text>", the kitchen rule's (with
// KitchenRuleDetail): "pending KOT items found", "could not read the
// undelivered kitchen lines: ...", "could not load the kitchen display
// settings: ...", "could not mark the kitchen lines delivered: ...", then
// "could not update customer details for table <id> and inv <id>: <text>",
// the bill steps' texts above, "could not calculate invoice for table <id>:
// <text>" (the calculation and the billed mark), "Error marshalling data:
// <id>: <text>", "could not update Free table status for table <id>:
// <text>", "could not update Pending Collection table status for table
// <id>: <text>".
Result<BillOutcome> BillTable(models::OrderTx& tx, const GenerateInvoiceRequest& request,
                              const models::ActingUser& biller);

// Bills table `TableID` for `biller` (BillTable) and leaves in After the
// bill's print (`forcePrint`: whatever the settings say; `printIfEnabled`: as
// the settings say) and, when it is paid and the system is online, its
// upload (trigger "generate"): BillFollowUps, with the bill's log texts. The
// counter's and the waiter app's bill alike. The form on the store handle
// runs its own order transaction; the form on the caller's `tx` (in `db`)
// is for a caller whose last change to the order it is. Errors: BillTable's
// and the transaction's "failed to begin transaction: ...", "failed to
// commit transaction: ..."; a print or upload failure is never one.
Result<Committed<BillOutcome>> GenerateInvoice(database::Pool& db, services::Connectivity& net, bool forcePrint,
                                               bool printIfEnabled, const GenerateInvoiceRequest& request,
                                               const models::ActingUser& biller);
Result<Committed<BillOutcome>> GenerateInvoice(models::OrderTx& tx, database::Pool& db, services::Connectivity& net,
                                               bool forcePrint, bool printIfEnabled,
                                               const GenerateInvoiceRequest& request,
                                               const models::ActingUser& biller);

// Stores the payment lines of billed invoice `inv_id` (all of them: the list
// replaces the stored one) with their sum as the amount received, and when
// the sum covers the total frees the table holding the invoice and leaves
// its upload under `trigger` (when online; a failure is only logged) in
// After, so the payment answers without waiting on the back office
// (`db` and `net` must outlive it). An invoice that is not billed and
// numbered is refused before anything is written, and so is a payment no
// bill can hold (CheckOrderNumbers, kot_workflow.h). Errors: "failed to
// marshal receipt data: ...", "could not get invoice of <id>: <text>",
// "failed to update invoice flag for invoice <id>: invoice <id> is not
// billed", "failed to update invoice receipt channel for invoice <id>:
// ...", "failed to update invoice flag for invoice <id>: ...", "failed to
// update tab_status UpdateInvoiceRcpt time : <text>", and the
// transaction's.
Result<Committed<std::monostate>> UpdateInvoiceRcpt(database::Pool& db, const services::Connectivity& net,
                                                    int64_t inv_id, const std::vector<models::RcptDetail>& lines,
                                                    std::string_view trigger);

// The log texts of a bill's upload.
struct UploadLogs {
  std::string_view start;    // before the upload, with the invoice id
  std::string_view failure;  // an upload failure, with its cause
  std::string_view offline;  // no upload, with Hasnet and the app mode
};

// After a bill's commit: probes the internet once when the last probe found
// none, then, when online and `wanted`, uploads the invoice under `trigger`.
// How it ended: Unneeded when not `wanted`, Offline when not online.
UploadOutcome UploadBill(database::Pool& db, services::Connectivity& net, int64_t inv_id, bool wanted,
                         std::string_view trigger, const UploadLogs& logs);

// What follows a bill's commit, made inside the bill's own transaction
// `order` before it commits: its print laid out from what it commits
// (LayOutBillInWrite, a failure logged after `print_log`) and UploadBill
// as its upload, which neither waits for the printer nor holds up a print.
// The uploads of a bill and of a payment carry their store's queue of
// unsynced bills (after_commit.h), each of which the upload lane sends, when
// it takes them, as SyncInvoice does under "reconnect_batch".
AfterCommit BillFollowUps(database::Pool& db, database::DBExecutor& order, services::Connectivity& net,
                          int64_t inv_id, bool forcePrint, bool printIfEnabled, std::string_view print_log,
                          bool upload, std::string_view trigger, const UploadLogs& logs);

}  // namespace qd::controllers
