/*
 * Stores a quick-service order as an invoice, its KOT and its payment in one order transaction, so
 * the order is opened, billed and its table set free in a single step. SubmitInvoice prepares the
 * kitchen printing, runs StoreQuickBill inside the transaction, and there also gathers the ticket
 * and bill follow-ups from the ids it returns. Those follow-ups are handed back with the invoice
 * id only when the transaction succeeded.
 */
#include "backend/controllers/quick_service.h"

#include <fmt/format.h>

#include "backend/controllers/billing_workflow.h"
#include "backend/controllers/invoice_sync.h"
#include "backend/controllers/kot_workflow.h"
#include "backend/core/log.h"
#include "backend/database/models/billing.h"
#include "backend/database/models/invoice_calc.h"
#include "backend/database/models/invoice_lifecycle.h"
#include "backend/database/models/order_tx.h"
#include "backend/database/models/table.h"

namespace qd::controllers {

using models::OrderTx;

// Stops at the first line with a positive code: for codes 0, 3, 5 only the second line is passed
// to MarkNoCharge, and its code is returned for the whole KOT. 0 means no line had one, and then
// nothing is changed.
int64_t MarkFirstNoChargeLine(std::vector<models::OrderItem>& lines) {
  for (models::OrderItem& line : lines) {
    if (line.KotNcv > 0) {
      MarkNoCharge(line);
      return line.KotNcv;
    }
  }
  return 0;
}

namespace {

// Both ids leave the write: the invoice's for the caller and the bill follow-ups, the KOT's for
// the kitchen ticket.
struct QuickBill {
  int64_t InvId = 0;
  int64_t KotId = 0;
};

// Each step works on the caller's transaction and returns at its first error, so it must run
// inside WithOrderTx and never commits by itself. The numbers are checked before the store is read
// or written.
Result<QuickBill> StoreQuickBill(OrderTx& tx, const SubmitInvoiceRequest& request) {
  const SubmitInvoiceOrderDetails& order = request.OrderDetails;
  const int64_t table_id = order.TableID;
  if (Status s = CheckOrderNumbers(request.KotItems, {order.Discount, order.TotalRcptAmount, request.RcptData});
      !s.ok()) {
    return s.error();
  }
  auto table = models::GetTableByID(tx, table_id);
  if (!table.ok()) return Error::Wrap("failed to fetch table", table.error());
  // An occupied table is refused before an invoice is opened, so a quick order cannot land on a
  // running one.
  if (table->TabStatus != models::TableFree) return Error("table status is not free Error : ");

  auto opening = models::OpenCounterInvoice(tx, *table, 0);
  if (!opening.ok()) return opening.error();
  const int64_t inv_id = opening->Invoice.Id;

  // A copy, because the request is const and marking a no-charge line changes it.
  std::vector<models::OrderItem> lines = request.KotItems;
  const int64_t kot_ncv = MarkFirstNoChargeLine(lines);
  auto kot = models::InsertTableKOT(tx, lines, inv_id, opening->Invoice.Instance, kot_ncv, 0, opening->Placer);
  if (!kot.ok()) return Error::Wrap("failed to insert KOT", kot.error());

  const CustomerDetails& c = request.CustDetails;
  if (Status s = models::UpdateCustomerDetails(tx, inv_id, c.Name, c.Mobile, c.Address, c.NumPersons, c.GstNo);
      !s.ok()) {
    log::Printf("Failed to update customer details: {}", s.error().Text());
    return Error(fmt::format("could not update customer details for table {}: {}", table_id, s.error().Text()));
  }
  // Customer, discount and online order ids are stored ahead of CalculateInvoice, so that the
  // totals are worked out with the discount already on the invoice.
  if (Status s = StoreBillDiscount(tx, inv_id, order.DiscType.Value, order.DiscCodeID.Value, order.InvNcv,
                                   order.Discount);
      !s.ok()) {
    return s.error();
  }
  // An empty text means no online orders, and the invoice's ids are then left alone.
  if (!order.PreOrderId.empty()) {
    if (Status s = models::UpdateInvoicePreOrderIds(tx, inv_id, order.PreOrderId); !s.ok()) {
      return Error::Wrap("failed to update customer details", s.error());
    }
  }
  if (Status s = models::CalculateInvoice(tx, table_id); !s.ok()) {
    log::Printf("Failed to calculate invoice: {}", s.error().Text());
    return Error(fmt::format("could not calculate invoice for table {}: {}", table_id, s.error().Text()));
  }
  // A payment list that cannot be encoded does not stop a paid order.
  auto receipt = ReceiptJson(request.RcptData, "null");
  // After a failed encoding the receipt is stored with an empty text, while the received total is
  // still passed on.
  if (!receipt.ok()) log::Printf("Error marshalling data: {}", receipt.error().Text());
  if (Status s = StoreBillReceipt(tx, inv_id, receipt.ok() ? *receipt : std::string(), order.TotalRcptAmount,
                                  models::SessionUser());
      !s.ok()) {
    return s.error();
  }
  if (Status s = models::UpdateInvoiceFlag(tx, inv_id); !s.ok()) {
    log::Printf("Failed to update inv flag {}", s.error().Text());
    return Error(fmt::format("could not calculate invoice for table {}: {}", table_id, s.error().Text()));
  }
  if (Status s = models::UpdateTableStatus(tx, table_id, models::TableFree); !s.ok()) {
    return Error(fmt::format("could not update table status for table {}: {}", table_id, s.error().Text()));
  }
  // Numbered last: a serial is used up by a bill that failed after it only
  // when the commit fails.
  if (Status s = NumberBill(tx, inv_id, false); !s.ok()) return s.error();
  // The bill read back is not used here; only a failure to read it matters, and that fails the
  // whole order.
  if (auto billed = ReadBill(tx, inv_id); !billed.ok()) return billed.error();
  return QuickBill{inv_id, *kot};
}

}  // namespace

Result<Committed<int64_t>> SubmitInvoice(database::Pool& db, services::Connectivity& net, bool forcePrint,
                                         bool printIfEnabled, const SubmitInvoiceRequest& request) {
  // The kitchen gets its ticket also when no bill is to print.
  const KotPrinting kot_printing = PrepareKotPrinting(db, forcePrint, !forcePrint);
  Committed<int64_t> done;
  // An error returned from here reaches the caller through `stored`; whatever `done` holds by
  // then, a failed commit included, is dropped.
  Status stored = models::WithOrderTx(db, [&](OrderTx& tx) -> Status {
    auto bill = StoreQuickBill(tx, request);
    if (!bill.ok()) return bill.error();
    done.Value = bill->InvId;
    // Laid out inside the write, where the new KOT is visible through `tx` before the commit. The
    // ticket's work comes first and the bill's is appended behind it.
    done.After = LayOutKotTicketsInWrite(tx, kot_printing, bill->KotId, "print Kot Time Error: ");
    done.After.Append(BillFollowUps(db, tx, net, bill->InvId, forcePrint, printIfEnabled, "print Invoice Time Error: ",
                                    true, SyncTriggerSubmit,
                                    {"DEBUG:SubmitInvoice time start SendInvoice | invId: ",
                                     "Error in sending the invoice SubmitInvoice time: ", "DEBUG: Offline Hasnet: "}));
    return Ok();
  }, models::kTxErrors);
  if (!stored.ok()) return stored.error();
  return done;
}

}  // namespace qd::controllers
