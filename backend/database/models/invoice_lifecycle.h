// The opening and the end of an invoice: the device's default template, the
// two openings (counter and waiter app), the customer block, the deletion of
// an invoice with its KOTs and lines, and the release of its table after an
// accepted upload.
//
// An opened invoice is running (inv_status and inv_flag 0), holds its own id
// in `inv_id` and its first KOT instance "<id>_<table id>_1" in
// `last_instance`, and its table is set running (status 2) with `inv_id` =
// the new id, whatever the table's status was. The openings do not check
// that the table is free: that check and the opening belong in one order
// transaction, which TakeKotSlot (order_serialisation.h) takes care of.
//
// Every function runs on the executor given (inside a caller's transaction
// it stands or falls with it, and begins none of its own); given the store
// handle, one that reads before it writes, or writes more than once, runs on
// an order transaction of its own (WithOrderTx) and leaves the store unchanged
// on any failure. Safe to call from concurrent tasks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/database/models/invoice_template.h"
#include "backend/database/models/table.h"
#include "backend/database/models/user_info.h"

namespace qd::models {

// The template of this POS device: the session row's pos_id, that device's
// def_inv_tmpl_id, that template. Errors: "failed to fetch POS ID: ...",
// "failed to fetch POS Device: ...", "failed to fetch Invoice Template: ...".
Result<InvoiceTemplate> GetDefaultInvoiceTemplate(database::DBExecutor& exec);

// The same for the device `pos_id` (the session row's, already read).
// Errors: "failed to fetch POS Device: ...", "failed to fetch Invoice
// Template: ...".
Result<InvoiceTemplate> GetDefaultInvoiceTemplate(database::DBExecutor& exec, int64_t pos_id);

// A newly opened invoice.
struct OpenedInvoice {
  int64_t Id = 0;
  std::string Instance;  // its first KOT instance
};

// Carried by an opening's error raised after the invoice row was inserted:
// the row that was made (and that the caller's rollback, or the opening's
// own transaction on the store handle, takes away again).
struct InvoiceRowMadeDetail : ErrorDetail {
  int64_t Id = 0;
  std::string Instance;
};

// Opens an invoice at the counter for `table` with the template `tmpl`
// (its id and `invoicing`), for the acting user `user_id` (0: the session
// row's user); the short name is the session row's. The opening's writes
// stand or fall together: on a caller's transaction the caller rolls back,
// given the store handle they run on an order transaction of their own.
// Errors: "Error getting user infos: ..." and "Failed to insert invoice:
// ...", "Failed to update invoice last_instance: ..." and "Failed to update
// table status: ..." (these two carry InvoiceRowMadeDetail; a table the
// update does not find fails it too, with the no-rows kind). Each failure is
// logged.
Result<OpenedInvoice> CreateInvoice(database::DBExecutor& exec, int64_t user_id, const Table& table,
                                    const InvoiceTemplate& tmpl);

// The same with the session row already read (`session`: its business date,
// its user and short name); "Error getting user infos" cannot happen.
Result<OpenedInvoice> CreateInvoice(database::DBExecutor& exec, const UserInfo& session, int64_t user_id,
                                    const Table& table, const InvoiceTemplate& tmpl);

// The counter's opening of `table` (CreateInvoice for `user_id`) on the
// device's default template, reading the session row once for both and for
// the stamp of the invoice's first KOT: `Placer` is the session's user when
// the invoice is opened for it (user_id 0), for InsertTableKOT. Errors:
// "failed to fetch Default Invoice Template: ..." (GetDefaultInvoiceTemplate's),
// "failed to create Invoice Time: ..." (CreateInvoice's, with its detail); a
// session row that cannot be read lets each step report its own error.
struct CounterOpening {
  OpenedInvoice Invoice;
  std::optional<User> Placer;
};
Result<CounterOpening> OpenCounterInvoice(database::DBExecutor& exec, const Table& table, int64_t user_id);

// The waiter app's opening, for the waiter `user_id` (used as given) with
// the default template (an unreadable one counts as template 0, invoicing
// 0, logged) and the session row's business date and short name (empty when
// unreadable, logged). Its writes fail as CreateInvoice's do, with the same
// errors: an opening whose table was not set running must not take a KOT.
Result<OpenedInvoice> CreateInvoiceforCaptain(database::DBExecutor& exec, int64_t user_id, const Table& table);

// What an empty customer text given to UpdateCustomerDetails does.
enum class EmptyText {
  KeepsStored,  // the orders' customer block: a field left empty keeps its value
  Clears,       // the customer form (the counter's, the waiter app's): emptied means cleared
};

// Merges the customer block into the invoice, in one order transaction:
//   - a non-empty text (name, mobile, address, GST number) replaces the
//     stored one;
//   - an empty text keeps the stored one (`empty` KeepsStored, the default)
//     or clears it (Clears);
//   - persons 0 keeps the stored number (NULL counts as 1), any other
//     replaces it;
//   - a stored NULL text that is kept becomes "".
// Errors: "invoice with ID <id> not found" (no-rows kind), "failed to begin
// transaction: ...", "failed to fetch existing customer details for
// invoice: ...", "failed to update invoice_master customer details: ...",
// "failed to commit transaction: ...".
Status UpdateCustomerDetails(database::DBExecutor& exec, int64_t inv_id, std::string_view name, std::string_view mobile,
                             std::string_view address, int64_t persons, std::string_view gst_no,
                             EmptyText empty = EmptyText::KeepsStored);

// Deletes the invoice with all its KOTs (deleted ones too) and their lines,
// in one transaction; its table is not touched. An unknown id succeeds.
// Errors: "failed to begin transaction: ...", "failed to get KOT IDs for
// invoice <id>: ...", "failed to scan KOT ID: ...", "failed to hard delete
// order items for invoice <id>: ...", "failed to hard delete KOTs for
// invoice <id>: ...", "failed to hard delete invoice <id>: ...", "failed to
// commit transaction: ...".
Status DeleteInvoice(database::DBExecutor& exec, int64_t inv_id);

// After the back office accepted invoice `inv_id` as `online_inv_id`:
// releases its table (inv_id -1, oiid = online_inv_id) and sets it free, or,
// with `pending_only`, releases it only when it is pending collection
// (status 5, which it keeps). A table that meanwhile holds another invoice
// is left as it is. Errors: "failed to scan Table ID: ..." (also for an
// unknown invoice), "failed to update tab_status
// PendingCollectionOnlineOrderByInvId time : <text>".
Status PendingCollectionOnlineOrderByInvId(database::DBExecutor& exec, int64_t inv_id, int64_t online_inv_id,
                                           bool pending_only);

}  // namespace qd::models
