/*
 * Rewrites a bill that was already issued, within one order transaction. UpdateInvoice hands the
 * request to StoreCorrection, which splits its lines: those with an id go through
 * UpdateOrderItems, those without become a new KOT. Lines, customer and discount are stored before
 * the recalculation, which is given only the invoice id and so works from what the transaction
 * holds; payments, the billed flag and the table follow. The reprint is laid out last, inside the
 * same transaction, and travels back in the After member for the caller to run.
 */
#include "backend/controllers/invoice_update.h"

#include <set>
#include <string>

#include <fmt/format.h>

#include "backend/controllers/billing_workflow.h"
#include "backend/controllers/kot_workflow.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/core/time.h"
#include "backend/database/models/billing.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/invoice_calc.h"
#include "backend/database/models/invoice_lifecycle.h"
#include "backend/database/models/order_tx.h"
#include "backend/database/models/table.h"

namespace qd::controllers {

using models::OrderItem;
using models::OrderTx;

// Compares the sent lines with the stored ones in compareAndUpdateItems and writes its whole
// result, so once one line differs the unchanged ones are written and stamped too. With ids 1 and
// 2 stored and only 1 sent, there are two writes: 1 as sent and 2 as removed.
Status UpdateOrderItems(OrderTx& tx, int64_t inv_id, const std::vector<OrderItem>& lines, int64_t user_id) {
  auto acting = ResolveActingUser(tx, user_id);
  if (!acting.ok()) {
    if (user_id != 0) return Error::Wrap("failed to get user short name", acting.error());
    log::Printf("Failed to get user info");
    return acting.error();
  }
  const int64_t user = *acting;
  auto stored = models::GetOrderItemsByInvId(tx, inv_id);
  if (!stored.ok()) return stored.error();
  ItemComparison result = compareAndUpdateItems(*stored, lines);
  if (!result.Changed) return Ok();

  const std::string now = IndiaNowText();
  std::set<int64_t> kots;
  for (const OrderItem& line : result.Lines) {
    // A line without an id has no row to update. StoreCorrection inserts such lines as a KOT of
    // their own and does not pass them here.
    if (line.Id == 0) {
      log::Printf("WARNING: Found New Item for Update Invoice Time...");
      continue;
    }
    if (Status s = UpdateEditedLine(tx, line, user, now); !s.ok()) {
      log::Printf("ERROR: Failed to update order item ID {} (invId: {}): {}", line.Id, inv_id, s.error().Text());
      return Error::Wrap(fmt::format("failed to update order item ID {}", line.Id), s.error());
    }
    // KotId is the stored row's, copied over by compareAndUpdateItems, not the one the request
    // carried. The set keeps one entry per KOT: lines from KOTs 4, 4 and 6 give the list 4,6.
    kots.insert(line.KotId);
  }
  // Empty when the result held no stored line; the IN list below needs at least one id.
  if (kots.empty()) return Ok();
  std::vector<std::string> ids;
  for (int64_t id : kots) ids.push_back(std::to_string(id));
  const std::string id_list = Join(ids, ",");  // numbers only: no outside text reaches the statement
  auto w = tx.Exec("UPDATE table_kot SET is_edited = ?, edited_by = ?, updated_at = ? WHERE id IN (" + id_list + ")",
                   {models::KotEdited, user, now});
  if (!w.ok()) {
    log::Printf("ERROR: Failed to update table_kot for KOT IDs [{}] (invId: {}): {}", Join(ids, " "), inv_id,
                w.error().Text());
    return Error::Wrap("failed to update table_kot", w.error());
  }
  return Ok();
}

// For callers without a transaction of their own. StoreCorrection uses the other form, so that its
// line changes roll back with the rest of the correction.
Status UpdateOrderItems(database::Pool& db, int64_t inv_id, const std::vector<OrderItem>& lines, int64_t user_id) {
  return models::WithOrderTx(
      db, [&](OrderTx& tx) { return UpdateOrderItems(tx, inv_id, lines, user_id); }, models::kTxErrors);
}

namespace {

Status StoreCorrection(OrderTx& tx, int64_t inv_id, const SubmitInvoiceRequest& request) {
  const SubmitInvoiceOrderDetails& order = request.OrderDetails;
  if (Status s = CheckOrderNumbers(request.KotItems, {order.Discount, order.TotalRcptAmount, request.RcptData});
      !s.ok()) {
    return s;
  }
  auto invoice = models::GetInvoiceByID(tx, inv_id);
  if (!invoice.ok()) {
    return Error(fmt::format("could not calculate invoice by invoice id {}: {}", inv_id, invoice.error().Text()));
  }
  if (!BilledAndNumbered(*invoice)) {
    return Error(fmt::format("could not calculate invoice by invoice id {}: invoice {} is not billed", inv_id, inv_id));
  }

  std::vector<OrderItem> stored_lines, added_lines;
  for (const OrderItem& line : request.KotItems) (line.Id != 0 ? stored_lines : added_lines).push_back(line);
  // Skipped when no sent line has an id: compareAndUpdateItems would read an empty list as every
  // stored line left out and mark them all removed.
  if (!stored_lines.empty()) {
    if (Status s = UpdateOrderItems(tx, inv_id, stored_lines, 0); !s.ok()) {
      log::Printf("ERROR: Failed to updated Order for invId {} : {}", inv_id, s.error().Text());
      return Error::Wrap("failed to updated KOT", s.error());
    }
  }
  if (!added_lines.empty()) {
    // The instance is advanced first because the new KOT is stored under the value this returns.
    auto instance = models::UpdateInvoiceLastInstance(tx, inv_id);
    if (!instance.ok()) return Error::Wrap("failed to update invoice last instance", instance.error());
    if (auto kot = models::InsertTableKOT(tx, added_lines, inv_id, *instance, 0, 0); !kot.ok()) {
      log::Printf("ERROR: Failed to insert KOT for invId {}, instanceID {}: {}", inv_id, *instance,
                  kot.error().Text());
      return Error::Wrap("failed to insert KOT", kot.error());
    }
  }

  const CustomerDetails& c = request.CustDetails;
  if (Status s = models::UpdateCustomerDetails(tx, inv_id, c.Name, c.Mobile, c.Address, c.NumPersons, c.GstNo);
      !s.ok()) {
    log::Printf("Failed to update customer details: {}", s.error().Text());
    return Error(fmt::format("could not update customer details for Invoice  {}: {}", inv_id, s.error().Text()));
  }
  if (Status s = StoreBillDiscount(tx, inv_id, order.DiscType.Value, order.DiscCodeID.Value, order.InvNcv,
                                   order.Discount);
      !s.ok()) {
    return s;
  }
  if (Status s = models::CalculateInvoiceByInvId(tx, inv_id); !s.ok()) {
    log::Printf("Failed to calculate invoice: {}", s.error().Text());
    return Error(fmt::format("could not calculate invoice by invoice Id {}: {}", inv_id, s.error().Text()));
  }
  auto receipt = ReceiptJson(request.RcptData, "null");
  if (!receipt.ok()) {
    log::Printf("Error marshalling data: {}", receipt.error().Text());
    return Error(fmt::format("Error marshalling RcptjsonData : {}: {}", inv_id, receipt.error().Text()));
  }
  if (Status s = StoreBillReceipt(tx, inv_id, *receipt, order.TotalRcptAmount, models::SessionUser()); !s.ok()) return s;
  if (Status s = models::UpdateInvoiceFlag(tx, inv_id); !s.ok()) {
    log::Printf("Failed to update inv flag {}", s.error().Text());
    return Error(fmt::format("could not calculate invoice by invoice id {}: {}", inv_id, s.error().Text()));
  }
  if (Status s = models::UpdateTableStatusByInvId(tx, inv_id, models::TableFree); !s.ok()) {
    return Error(fmt::format("could not update table status for invoice {}: {}", inv_id, s.error().Text()));
  }
  return Ok();
}

}  // namespace

Result<Committed<int64_t>> UpdateInvoice(database::Pool& db, bool forcePrint, bool printIfEnabled,
                                         const SubmitInvoiceRequest& request) {
  const int64_t inv_id = request.OrderDetails.OrderID;
  Committed<int64_t> done{inv_id, {}};
  Status stored = models::WithOrderTx(db, [&](OrderTx& tx) -> Status {
    if (Status s = StoreCorrection(tx, inv_id, request); !s.ok()) return s;
    // Reached only when the whole correction is stored, so the layout sees the corrected rows. If
    // the commit then fails, done is dropped together with its After and no reprint reaches the
    // caller.
    done.After = LayOutBillInWrite(db, tx, inv_id, forcePrint, printIfEnabled,
                                   "print Invoice Time Error in UpdateInvoice: ");
    return Ok();
  }, models::kTxErrors);
  if (!stored.ok()) return stored.error();
  return done;
}

}  // namespace qd::controllers
