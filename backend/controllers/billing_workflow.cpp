/*
 * Turns a table's running invoice into a numbered bill, records payments on bills already made,
 * and prepares the print and upload that follow. The pool overload of GenerateInvoice opens the
 * order transaction, BillTable does the writes in it, and BillFollowUps lays out the print from
 * the same transaction and packs the upload into a closure. The closure runs only when the caller
 * hands the returned Committed result's After to a runner, which must wait for the commit.
 * UpdateInvoiceRcpt has the same shape, but leaves an upload only when the payment covers the
 * bill. The upload closures hold the pool and the connectivity by reference, so both must outlive
 * them.
 */
#include "backend/controllers/billing_workflow.h"

#include <cmath>

#include <fmt/format.h>

#include "backend/controllers/invoice_sync.h"
#include "backend/controllers/kot_workflow.h"
#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/core/record.h"
#include "backend/database/models/acting_user.h"
#include "backend/database/models/billing.h"
#include "backend/database/models/invoice_calc.h"
#include "backend/database/models/invoice_lifecycle.h"
#include "backend/database/models/invoice_numbering.h"
#include "backend/database/models/kds_settings.h"
#include "backend/database/models/order_tx.h"
#include "backend/database/models/table.h"
#include "backend/services/connectivity.h"

namespace qd::controllers {

using models::OrderTx;

// Compares in whole hundredths, so binary rounding in a sum cannot leave a paid bill open: 0.1 +
// 0.7 gives 0.7999999999999999, which still covers 0.8 since both round to 80. A real shortfall of
// one hundredth counts: 99.99 against 100 is 9999 < 10000, false. A total of 0 is covered by 0
// received.
bool AmountCovers(double received, double total) { return std::round(received * 100) >= std::round(total * 100); }

// The caller picks the text stored for no lines, and the two callers differ: BillTable stores
// "null", UpdateInvoiceRcpt stores "[]".
Result<std::string> ReceiptJson(const std::vector<models::RcptDetail>& lines, std::string_view empty) {
  if (lines.empty()) return std::string(empty);
  json::OrderedJson list = json::OrderedJson::array();
  for (const models::RcptDetail& line : lines) list.push_back(record::ToJson(line));
  return json::Marshal(list);
}

// Needs flag, status and number together; a null number counts as empty. BillTable uses it to
// decide whether a serial must be taken, UpdateInvoiceRcpt to refuse payments on an invoice that
// is still running.
bool BilledAndNumbered(const models::InvoiceMaster& invoice) {
  return invoice.InvFlag == models::InvoiceBilled && invoice.InvStatus == models::InvoiceBilled &&
         !invoice.InvNo.value_or("").empty();
}

// The discount write gets ncv whatever its value; the separate write that follows is skipped when
// ncv is 0, so a 0 never reaches UpdateInvoiceNcv.
Status StoreBillDiscount(OrderTx& tx, int64_t inv_id, int64_t disc_type, int64_t disc_code_id, int64_t ncv,
                         double discount) {
  if (Status s = models::UpdateInvoiceDiscounts(tx, inv_id, disc_type, disc_code_id, ncv, discount); !s.ok()) {
    log::Printf("Failed to update invoice discount: {}", s.error().Text());
    return Error(fmt::format("could not update invoice discount for table {}: {}", inv_id, s.error().Text()));
  }
  if (ncv == 0) return Ok();
  if (Status s = models::UpdateInvoiceNcv(tx, inv_id, ncv); !s.ok()) {
    log::Printf("Failed to update inv number {}", s.error().Text());
    return Error(fmt::format("could not invoice Num for invoice {}: {}", inv_id, s.error().Text()));
  }
  return Ok();
}

// Shared by billing and later payment. The receiver is the biller in the first case and the
// session's user in the second.
Status StoreBillReceipt(OrderTx& tx, int64_t inv_id, std::string_view receipt_json, double amount,
                        const models::ActingUser& receiver) {
  if (Status s = models::UpdateInvoiceRcptChannel(tx, inv_id, receipt_json, amount, receiver); !s.ok()) {
    return Error::Wrap(fmt::format("failed to update invoice receipt channel for invoice {}", inv_id), s.error());
  }
  return Ok();
}

// Billing the same invoice again must not use up a second serial, so `numbered` has to come from
// the invoice as it was read before this billing changed it.
Status NumberBill(OrderTx& tx, int64_t inv_id, bool numbered) {
  if (numbered) {
    log::Printf("INFO: invoice {} is billed and numbered already; it keeps its number", inv_id);
    return Ok();
  }
  if (Status s = models::UpdateInvoiceNum(tx, inv_id); !s.ok()) {
    log::Printf("Failed to update inv number {}", s.error().Text());
    return Error(fmt::format("could not invoice Num for invoice {}: {}", inv_id, s.error().Text()));
  }
  return Ok();
}

// Reads through the executor it is given, so inside a transaction it sees that transaction's own
// uncommitted writes. BillTable relies on this when it reads the invoice again after pricing and
// after numbering.
Result<models::InvoiceMaster> ReadBill(database::DBExecutor& exec, int64_t inv_id) {
  auto invoice = models::GetInvoiceByID(exec, inv_id);
  if (!invoice.ok()) {
    log::Printf("could not get invoice of {}: {}", inv_id, invoice.error().Text());
    return Error(fmt::format("could not get invoice of {}: {}", inv_id, invoice.error().Text()));
  }
  return invoice;
}

namespace {

// Attaches the step that failed, so a caller can tell a read, settings or marking failure from a
// refusal over undelivered lines. Lines stays unfilled here; only the refusal carries them.
Error KitchenFailure(KitchenRuleDetail::Step step, std::string_view context, const Error& cause) {
  KitchenRuleDetail detail;
  detail.step = step;
  return Error::WrapWithDetail(context, cause, std::move(detail));
}

// The kitchen rule (above) on the bill's transaction. Returns whether it
// marked lines delivered.
Result<bool> ApplyKitchenRule(OrderTx& tx, int64_t inv_id, const models::ActingUser& biller) {
  using Step = KitchenRuleDetail::Step;
  auto pending = models::CheckPendingDeliveryKots(tx, inv_id);
  if (!pending.ok()) {
    return KitchenFailure(Step::ReadLines, "could not read the undelivered kitchen lines", pending.error());
  }
  // With nothing undelivered the display settings are not read at all, so a failure to load them
  // cannot stop such a bill.
  if (pending->empty()) return false;
  auto settings = models::LoadKDSSettings(tx);
  if (!settings.ok()) {
    return KitchenFailure(Step::ReadSettings, "could not load the kitchen display settings", settings.error());
  }
  // Both settings must be on for undelivered lines to block the bill, and the error then carries
  // those lines. With either one off, billing goes on and the lines are marked delivered in the
  // biller's name.
  if (settings->EnableKds && settings->ShowKDSNoti) {
    KitchenRuleDetail detail;
    detail.step = Step::Undelivered;
    detail.Lines = std::move(*pending);
    return Error::WithDetail("pending KOT items found", std::move(detail));
  }
  std::vector<int64_t> ids;
  for (const models::PendingKot& line : *pending) ids.push_back(line.KotItemID);
  Status marked = models::UpdateKitchenItemStatus(tx, ids, /*delivered=*/1, biller.Id);
  if (marked.ok()) return true;
  // A FailedKotItemsDetail means that particular lines could not be marked: they are logged and
  // the bill goes on. An error without that detail is a failure of the marking itself and ends the
  // billing.
  const auto* unmarkable = marked.error().Find<models::FailedKotItemsDetail>();
  if (!unmarkable) return KitchenFailure(Step::Mark, "could not mark the kitchen lines delivered", marked.error());
  for (int64_t id : unmarkable->Ids) {
    log::Printf("WARN: GenerateInvoice: kitchen line {} could not be marked delivered; billed without it", id);
  }
  // True when at least one line was marked: with 5 lines, 2 failures give 2 < 5, true, while 5
  // failures give false.
  return unmarkable->Ids.size() < ids.size();
}

}  // namespace

// Works wholly on the caller's transaction and neither commits nor rolls back. An error can come
// after some of the writes were made, so the caller must not commit once this has failed.
Result<BillOutcome> BillTable(OrderTx& tx, const GenerateInvoiceRequest& request, const models::ActingUser& biller) {
  const GenerateInvoiceOrderDetails& order = request.OrderDetails;
  // Comes before the first read or write, so a request with unacceptable numbers changes nothing.
  if (Status s = CheckOrderNumbers({}, {order.Discount, order.TotalRcptAmount, request.RcptData}); !s.ok()) {
    return s.error();
  }
  const int64_t table_id = order.TableID;
  auto table = models::GetTableByID(tx, table_id);
  if (!table.ok()) return Error::Wrap(fmt::format("failed to fetch table {}", table_id), table.error());
  // The invoice is the one the table points to now, not one named by the request. Later steps go
  // by this id, except the calculation and the table's status, which go by the table.
  const int64_t inv_id = table->InvId;

  // Read first: a bill billed and numbered before keeps its number.
  auto before = ReadBill(tx, inv_id);
  if (!before.ok()) return before.error();
  // Runs ahead of the bill's other writes, so a refusal over undelivered lines comes before
  // customer, discount or receipt are touched.
  auto kitchen = ApplyKitchenRule(tx, inv_id, biller);
  if (!kitchen.ok()) return kitchen.error();

  const CustomerDetails& c = request.CustDetails;
  if (Status s = models::UpdateCustomerDetails(tx, inv_id, c.Name, c.Mobile, c.Address, c.NumPersons, c.GstNo);
      !s.ok()) {
    log::Printf("Failed to update customer details: {}", s.error().Text());
    return Error(fmt::format("could not update customer details for table {} and inv {}: {}", table_id, inv_id,
                             s.error().Text()));
  }
  // Must precede CalculateInvoice, which is given only the transaction and the table: the discount
  // can reach the total only through what is stored here.
  if (Status s = StoreBillDiscount(tx, inv_id, order.DiscType.Value, order.DiscCodeID.Value, order.InvNcv,
                                   order.Discount);
      !s.ok()) {
    return s.error();
  }
  if (Status s = models::CalculateInvoice(tx, table_id); !s.ok()) {
    log::Printf("Failed to calculate invoice: {}", s.error().Text());
    return Error(fmt::format("could not calculate invoice for table {}: {}", table_id, s.error().Text()));
  }
  auto receipt = ReceiptJson(request.RcptData, "null");
  if (!receipt.ok()) {
    log::Printf("Error marshalling data: {}", receipt.error().Text());
    return Error(fmt::format("Error marshalling data: {}: {}", inv_id, receipt.error().Text()));
  }
  if (Status s = StoreBillReceipt(tx, inv_id, *receipt, order.TotalRcptAmount, biller); !s.ok()) return s.error();
  if (Status s = models::UpdateInvoiceFlag(tx, inv_id); !s.ok()) {
    log::Printf("Failed to update inv flag {}", s.error().Text());
    return Error(fmt::format("could not calculate invoice for table {}: {}", table_id, s.error().Text()));
  }
  // The total in `before` predates the discount and the calculation, so the invoice is read again
  // for the comparison. For a total of 250, receiving 250 frees the table and 200 leaves it
  // pending collection; a null total is taken as 0.
  auto priced = ReadBill(tx, inv_id);
  if (!priced.ok()) return priced.error();
  // The table's status is part of the bill: a covered bill frees it, any
  // other leaves it pending collection with the invoice.
  if (AmountCovers(order.TotalRcptAmount, priced->InvTotalAmt.value_or(0))) {
    if (Status s = models::UpdateTableStatus(tx, table_id, models::TableFree); !s.ok()) {
      return Error(fmt::format("could not update Free table status for table {}: {}", table_id, s.error().Text()));
    }
  } else if (Status s = models::UpdateTableStatus(tx, table_id, models::TablePendingCollection); !s.ok()) {
    return Error(fmt::format("could not update Pending Collection table status for table {}: {}", table_id,
                             s.error().Text()));
  }
  // Numbered last: a serial is used up by a bill that failed after it only
  // when the commit fails.
  if (Status s = NumberBill(tx, inv_id, BilledAndNumbered(*before)); !s.ok()) return s.error();
  // `priced` was read before NumberBill, so a third read is needed for the outcome to hold the
  // number just given.
  auto billed = ReadBill(tx, inv_id);
  if (!billed.ok()) return billed.error();
  return BillOutcome{inv_id, *billed, *kitchen};
}

namespace {

// How an upload through SyncInvoice ended, with `net` as it is once it has.
UploadOutcome OutcomeOf(const Status& sent, const services::Connectivity& net) {
  // No rows means there is nothing to send, which is not a failure: reporting Failed would mark a
  // bill as missed that no later pass needs to send.
  if (!sent.ok()) return IsNoRows(sent.error()) ? UploadOutcome::Unneeded : UploadOutcome::Failed;
  // An Ok status alone does not prove that the bill went out; it counts as Sent only if the
  // counter is still online afterwards.
  return net.Online() ? UploadOutcome::Sent : UploadOutcome::Offline;
}

// The upload of bill `inv_id` that waited in its store's queue, as a pass
// of the upload lane sends it (trigger "reconnect_batch": the sync after the
// back office answers again).
AfterCommitUpload WaitedUpload(database::Pool& db, const services::Connectivity& net, int64_t inv_id);

// The store's queue of unsynced bills (UnsyncedBills) for the upload lane.
std::shared_ptr<const WaitingBills> WaitingBillsOf(database::Pool& db, const services::Connectivity& net) {
  auto waiting = std::make_shared<WaitingBills>();
  // Reads one bill at a time, when the lane asks, so each call sees the queue as it then is. With
  // bills 12, 15 and 20 waiting, Next(12) gives 15 and Next(20) gives nothing. A failed read also
  // gives nothing, which ends the pass.
  waiting->Next = [&db, &net](int64_t after) -> std::optional<AfterCommitUpload> {
    auto next = UnsyncedBills(db, after, 1);
    if (!next.ok()) {
      log::Printf("WARN: the bills that wait for the back office could not be read: {}", next.error().Text());
      return std::nullopt;
    }
    if (next->empty()) return std::nullopt;
    return WaitedUpload(db, net, next->front());
  };
  return waiting;
}

// This and WaitingBillsOf refer to each other, hence the declaration above. It does not recurse
// without end, because WaitingBillsOf only builds a closure and the queue is read when Next is
// called.
AfterCommitUpload WaitedUpload(database::Pool& db, const services::Connectivity& net, int64_t inv_id) {
  return {inv_id,
          [&db, &net, inv_id] {
            // Checked when the upload runs, not when it was queued, since the connection may have
            // dropped in between.
            if (!net.Online()) return UploadOutcome::Offline;
            log::Printf("DEBUG: uploading invoice {}, which waited for the back office", inv_id);
            Status s = SyncInvoice(db, net, inv_id, SyncTriggerReconnectBatch);
            if (!s.ok() && !IsNoRows(s.error())) {
              log::Printf("WARN: the upload of invoice {} that waited failed, it waits for the next sync: {}", inv_id,
                          s.error().Text());
            }
            return OutcomeOf(s, net);
          },
          WaitingBillsOf(db, net)};
}

}  // namespace

// Runs after the commit, so its outcome cannot undo the bill. `wanted` is the caller's decision,
// made at billing time, whether this bill is to be uploaded now.
UploadOutcome UploadBill(database::Pool& db, services::Connectivity& net, int64_t inv_id, bool wanted,
                         std::string_view trigger, const UploadLogs& logs) {
  // A flag that says offline may be stale, so it is checked once more before the upload is given
  // up; a flag that says online is taken as it is.
  if (!net.Hasnet.load()) {
    log::Printf("DEBUG: Hasnet False:{}", net.Hasnet.load());
    net.CheckOnlineStatus();
  }
  if (!wanted || !net.Online()) {
    log::Printf("{}{} | config.AppModeStatus:{}", logs.offline, net.Hasnet.load(), net.ModeStatus.load());
    // An unwanted bill is Unneeded even when the counter is offline, so Offline is kept for bills
    // that should have gone out.
    return wanted ? UploadOutcome::Offline : UploadOutcome::Unneeded;
  }
  log::Printf("{}{}", logs.start, inv_id);
  Status s = SyncInvoice(db, net, inv_id, trigger);
  if (!s.ok()) log::Printf("{}{}", logs.failure, s.error().Text());
  return OutcomeOf(s, net);
}

// Must be called before `order` commits, after the bill's last change, because the print is laid
// out from what that transaction holds at this moment.
AfterCommit BillFollowUps(database::Pool& db, database::DBExecutor& order, services::Connectivity& net,
                          int64_t inv_id, bool forcePrint, bool printIfEnabled, std::string_view print_log,
                          bool upload, std::string_view trigger, const UploadLogs& logs) {
  AfterCommit after = LayOutBillInWrite(db, order, inv_id, forcePrint, printIfEnabled, print_log);
  // The upload is added even when `upload` is false; UploadBill then ends it as Unneeded. The
  // trigger and log texts are copied into strings because the closure runs after this call has
  // returned, when the views' texts may be gone.
  after.Uploads.push_back({inv_id,
                           [&db, &net, inv_id, upload, trigger = std::string(trigger), start = std::string(logs.start),
                            failure = std::string(logs.failure), offline = std::string(logs.offline)] {
                             return UploadBill(db, net, inv_id, upload, trigger, {start, failure, offline});
                           },
                           WaitingBillsOf(db, net)});
  return after;
}

// For a caller that holds the transaction itself: nothing is committed here, and After may be
// posted only once that caller's commit succeeded.
Result<Committed<BillOutcome>> GenerateInvoice(OrderTx& tx, database::Pool& db, services::Connectivity& net,
                                               bool forcePrint, bool printIfEnabled,
                                               const GenerateInvoiceRequest& request,
                                               const models::ActingUser& biller) {
  auto bill = BillTable(tx, request, biller);
  if (!bill.ok()) return bill.error();
  // Taken from the invoice as read after billing. Any status other than unpaid asks for the
  // upload; an unpaid bill is printed if wanted but not sent now.
  const bool paid = bill->Invoice.PymtStatus != models::PaymentUnpaid;
  AfterCommit after = BillFollowUps(db, tx, net, bill->InvId, forcePrint, printIfEnabled,
                                    "Error In printInvoice GenerateInvoice time:", paid, SyncTriggerGenerate,
                                    {"DEBUG: GenerateInvoice time start SendInvoice | invId: ",
                                     "Error in sending the invoice GenerateInvoice time: ", "Ofline Hasnet: "});
  return Committed<BillOutcome>{std::move(*bill), std::move(after)};
}

// Opens the transaction itself. The result is carried out of the lambda in `done` and returned
// only when WithOrderTx reports success, so a failed commit gives the caller no prints or uploads
// to post.
Result<Committed<BillOutcome>> GenerateInvoice(database::Pool& db, services::Connectivity& net, bool forcePrint,
                                               bool printIfEnabled, const GenerateInvoiceRequest& request,
                                               const models::ActingUser& biller) {
  Committed<BillOutcome> done;
  Status stored = models::WithOrderTx(db, [&](OrderTx& tx) -> Status {
    auto bill = GenerateInvoice(tx, db, net, forcePrint, printIfEnabled, request, biller);
    if (!bill.ok()) return bill.error();
    done = std::move(*bill);
    return Ok();
  }, models::kTxErrors);
  if (!stored.ok()) return stored.error();
  return done;
}

// `lines` are the bill's whole payment, not an addition to it: only their sum is stored and
// compared with the total. After 100 on a bill of 250, a second payment of 150 must be passed as
// both lines, or the bill counts as not covered.
Result<Committed<std::monostate>> UpdateInvoiceRcpt(database::Pool& db, const services::Connectivity& net,
                                                    int64_t inv_id, const std::vector<models::RcptDetail>& lines,
                                                    std::string_view trigger) {
  double received = 0;
  for (const models::RcptDetail& line : lines) received += line.Amt;
  // Checks the lines and their sum before a transaction is opened, so bad amounts never take one.
  if (Status s = CheckOrderNumbers({}, {0, received, lines}); !s.ok()) return s.error();
  auto receipt = ReceiptJson(lines, "[]");
  if (!receipt.ok()) return Error::Wrap("failed to marshal receipt data", receipt.error());

  // Set only after the last write in the transaction succeeded; it carries out of the lambda
  // whether the bill was covered and so whether an upload follows.
  bool freed = false;
  Status stored = models::WithOrderTx(db, [&](OrderTx& tx) -> Status {
    auto invoice = ReadBill(tx, inv_id);
    if (!invoice.ok()) return invoice.error();
    // Payments go on bills only: a running invoice marked billed here would
    // reach the upload without a number.
    if (!BilledAndNumbered(*invoice)) {
      return Error(fmt::format("failed to update invoice flag for invoice {}: invoice {} is not billed", inv_id,
                               inv_id));
    }
    if (Status s = StoreBillReceipt(tx, inv_id, *receipt, received, models::SessionUser()); !s.ok()) return s;
    if (Status s = models::UpdateInvoiceFlag(tx, inv_id); !s.ok()) {
      return Error::Wrap(fmt::format("failed to update invoice flag for invoice {}", inv_id), s.error());
    }
    // One read is enough here, unlike in BillTable: nothing in this transaction recalculates the
    // bill, so the total read at the start still holds.
    const double total = invoice->InvTotalAmt.value_or(0);
    log::Printf("receivedAmt: {} inv.InvTotalAmt.Float64: {}", received, total);
    // A partial payment is a success: Ok lets the receipt and flag commit, while the table keeps
    // its status and no upload is queued.
    if (!AmountCovers(received, total)) return Ok();
    if (Status s = models::UpdateTableStatusByInvId(tx, inv_id, models::TableFree); !s.ok()) {
      return Error(fmt::format("failed to update tab_status UpdateInvoiceRcpt time : {}", s.error().Text()));
    }
    freed = true;
    return Ok();
  }, models::kTxErrors);
  if (!stored.ok()) return stored.error();
  Committed<std::monostate> done;
  // The After returned here is empty, so there is nothing for the caller to post.
  if (!freed) return done;
  done.After.Uploads.push_back({inv_id,
                                [&db, &net, inv_id, trigger = std::string(trigger)] {
                                  // Unlike UploadBill, this does not check the connection anew
                                  // when the flag says offline; the bill is reported Offline
                                  // without an attempt.
                                  if (!net.Online()) return UploadOutcome::Offline;
                                  Status s = SyncInvoice(db, net, inv_id, trigger);
                                  if (!s.ok()) {
                                    log::Printf("WARN: sync failed for invoice {} during payment collection, will "
                                                "retry later: {}",
                                                inv_id, s.error().Text());
                                  }
                                  return OutcomeOf(s, net);
                                },
                                WaitingBillsOf(db, net)});
  return done;
}

}  // namespace qd::controllers
