// The small updates of one invoice while its order runs and when it is
// billed: the KOT instance counter, the removal of the row alone, the
// payments with the payment status, the billed mark, the discount and its
// `promo_meta`, the no-charge code, the table a billed invoice is recorded
// against, the online pre-orders taken into the order, and the read of the
// customer fields. None of them recalculates amounts (invoice_calc.h).
//
// A bill is generated in this order: UpdateInvoiceDiscounts,
// UpdateInvoiceNcv (code not 0), CalculateInvoiceByInvId,
// UpdateInvoiceRcptChannel, UpdateInvoiceFlag, UpdateInvoiceNum.
//
// Every write runs on the executor given and begins no transaction of its
// own when given one, so that a whole bill can run in one order transaction
// (order_serialisation.h). Given the store handle, a step that reads before
// it writes, or writes twice, runs on an order transaction of its own
// (WithOrderTx); a single statement runs alone (under the order lock, like
// every write). UpdateInvoiceLastInstance reads and then writes: run it only
// inside an order transaction (TakeKotSlot does), so that two KOTs of one
// invoice never get one instance. An update of an id that names no invoice
// changes nothing and succeeds, except where a read comes first. Safe to
// call from concurrent tasks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/database/models/acting_user.h"
#include "backend/database/models/invoice.h"

namespace qd::models {

// Raises the KOT number of the invoice's `last_instance` by one (57_12_3
// becomes 57_12_4), stores and returns it. Errors: "retrieve last_instance:
// ..." (also for an unknown invoice), "invalid last_instance format: <text>",
// "parse kot count: ...", "update last_instance: ...".
Result<std::string> UpdateInvoiceLastInstance(database::DBExecutor& exec, int64_t inv_id);

// Deletes the invoice row only (its KOTs, lines and table stay).
// Error: "failed to delete existing invoice_master record: <text>".
Status DeleteInvoiceByID(database::DBExecutor& exec, int64_t inv_id);

// Stores the payments (`receipt`, the caller's RcptDetail list text, and
// `rcpt_amt` = amount) and, in the same transaction, the payment status:
// paid, with `receiver` (its id and short name) as receiver, when the
// amount equals `inv_total_amt` to the paisa; otherwise unpaid, receiver
// kept. Errors: "failed to begin transaction: <text>", "failed to update
// receipt channel: <text>", "failed to check and update payment status:
// failed to get invoice total amount: <text>" (also for a NULL total or an
// unknown invoice), "... failed to update payment status: <text>", "failed
// to commit transaction: <text>"; nothing changes on any of them.
Status UpdateInvoiceRcptChannel(database::DBExecutor& exec, int64_t inv_id, std::string_view receipt_json, double amount,
                                const ActingUser& receiver);

// Marks the invoice billed (inv_flag and inv_status 9). Errors: "failed to
// begin transaction: ...", "failed to update invoice_master: ...", "failed
// to commit transaction: ...".
Status UpdateInvoiceFlag(database::DBExecutor& exec, int64_t inv_id);

// Stores the discount type, the value as entered (`discount_percentage`),
// the promotion id, the no-charge code and `promo_meta`: the promotion's
// PromoMeta (promo_id not 0), the manual form (promo_id 0, value > 0), or
// "{}". Errors: "promo id <id> not found in local database", "failed to
// fetch promo details: <text>", "failed to marshal promo meta: <text>",
// "failed to marshal manual promo meta: <text>" (nothing written); the
// write's error unchanged (logged).
Status UpdateInvoiceDiscounts(database::DBExecutor& exec, int64_t inv_id, int64_t disc_type, int64_t promo_id,
                              int64_t ncv, double value);

// Stores the invoice's NcvCode: a code not 0 also sets inv_disc_type 9; code
// 0 sets inv_disc_type 9 back to 0 and leaves another type. Error: "failed
// to update inv NCV for invoice: ...".
Status UpdateInvoiceNcv(database::DBExecutor& exec, int64_t inv_id, int64_t code);

// Records a billed invoice against another table (its id and label), with
// `updated_by` = user_id and `updated_at` = the store's UTC time; no table
// row changes. Returns the new label. Errors: "invoice <id> not found"
// (no-rows kind), "failed to look up invoice <id>: ...", "invoice <id> is not
// closed/finalized yet; table reassignment only applies to a billed
// invoice", "failed to fetch table <id>: ...", "failed to reassign table for
// invoice <id>: ...".
Result<std::string> UpdateInvoiceTable(database::DBExecutor& exec, int64_t inv_id, int64_t table_id, int64_t user_id);

// Stores `pre_order_id` as given. The store's error unchanged.
Status UpdateInvoicePreOrderIds(database::DBExecutor& exec, int64_t inv_id, std::string_view pre_order_ids);

// Whether some invoice's `pre_order_id` list (blanks, double quotes and
// square brackets ignored, elements separated by commas) has an element
// that is exactly `id`. An empty id is in no list. A failure is logged and
// returned.
Result<bool> CheckExistPreOrderId(database::DBExecutor& exec, std::string_view id);

// The invoice's customer fields: Id = its table_id, NumberOfPeople, the
// three texts; InvId stays 0. Error (logged): "failed to execute query 44
// GetCustomerDetailsByInvoiceId: <text>".
Result<CustomerDetails> GetCustomerDetailsByInvoiceId(database::DBExecutor& exec, int64_t inv_id);

}  // namespace qd::models
