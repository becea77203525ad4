// The waiter app's writing actions: 3, 5, 6, 8, 11 and 12 (waiter_actions.h).
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "backend/controllers/after_commit.h"
#include "backend/controllers/billing_workflow.h"
#include "backend/controllers/invoice_sync.h"
#include "backend/controllers/kot_workflow.h"
#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/core/record.h"
#include "backend/database/models/billing.h"
#include "backend/database/models/captain_sessions.h"
#include "backend/database/models/invoice_calc.h"
#include "backend/database/models/invoice_lifecycle.h"
#include "backend/database/models/kitchen_items.h"
#include "backend/database/models/kot.h"
#include "backend/database/models/order_serialisation.h"
#include "backend/database/models/table.h"
#include "backend/database/models/users.h"
#include "backend/database/record_map.h"
#include "backend/server/waiter_actions.h"

namespace qd::server {
namespace {

using models::OrderItem;
using models::OrderTx;

constexpr std::string_view kKotNotSubmitted = "KOT not Submitted, Try Again!";
constexpr std::string_view kCustomerNotSubmitted = "Customer Details not Submitted, Try Again!";
constexpr std::string_view kInvalidStatus = "Invalid table status";
constexpr std::string_view kBillFailed = "Failed to generate invoice, please try again.";

OutgoingMessage Failed(std::string_view text) { return Reply(std::string(code::kFailed), Value(text), false); }
OutgoingMessage Done(int64_t action) { return Reply(std::to_string(action), Value(), true); }

// A refusal with its log line.
OutgoingMessage Logged(OutgoingMessage reply) {
  log::Printf("Error : {}", reply.Pv.as_string());
  return reply;
}

// A KOT line of the app as an order line, with what both actions take.
OrderItem LineOf(const KOTCaptain& k) {
  OrderItem line;
  line.ItemId = k.ItemID;
  line.ItemName = k.ItemName;
  line.ItemPrice = k.ItemPrice;
  line.ItemQty = k.Qty;
  line.KitCat = k.KitchenCatID;
  line.KotNcv = k.KotNcv;
  line.SpInst = k.Notes;  // the instruction travels in "notes"
  line.SoftDelete = k.SoftDelete;
  line.VariantJsonStr = k.VariantJSON;
  line.AddonsData = k.AddonsJSON;
  return line;
}

// A new KOT of the app as the counter's save takes it; its no-charge lines
// are marked by the save, as the waiter app's are (KotWriter).
controllers::SubmitKotRequest NewKot(const CV& cv) {
  controllers::SubmitKotRequest request;
  request.OrderDetails.TableID = cv.TableID;
  // "0" is the app's "no pre-order".
  if (cv.PreOrderID != "0") request.OrderDetails.PreOrderId = cv.PreOrderID;
  request.CustDetails = {.Name = cv.Cd.Cn, .Mobile = cv.Cd.Cm, .Address = cv.Cd.Ca, .NumPersons = cv.Cd.Nop,
                         .GstNo = cv.Cd.Cgn};
  for (const KOTCaptain& k : cv.Kot) request.KotItems.push_back(LineOf(k));
  return request;
}

// The lines of an edit. The app sends a no-charge line at price 0 without
// marks; a line already stored keeps its stored price and is marked again,
// so that an unchanged no-charge line compares unchanged and an edited one
// keeps what it is worth.
std::vector<OrderItem> EditedLines(const std::vector<KOTCaptain>& kot, const std::vector<OrderItem>& stored) {
  std::map<int64_t, const OrderItem*> byId;
  for (const OrderItem& s : stored) byId[s.Id] = &s;
  std::vector<OrderItem> lines;
  for (const KOTCaptain& k : kot) {
    OrderItem line = LineOf(k);
    line.Id = k.Id;
    if (line.KotNcv != 0) {
      auto it = line.Id != 0 ? byId.find(line.Id) : byId.end();
      if (it != byId.end()) {
        line.ItemPrice = it->second->ItemPrice;
        controllers::MarkNoCharge(line);
      } else {
        line.ItemPrice = 0;
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

Status StoreCustomer(OrderTx& tx, int64_t inv_id, const CD& cd) {
  return models::UpdateCustomerDetails(tx, inv_id, cd.Cn, cd.Cm, cd.Ca, cd.Nop, cd.Cgn);
}

// A failure fails the action, which then rolls back whole: a total that no
// longer matches the order's lines is never committed.
bool Recalculated(OrderTx& tx, int64_t table_id) {
  if (Status s = models::CalculateInvoice(tx, table_id); !s.ok()) {
    log::Printf("Error calculating invoice for table {}: {}", table_id, s.error().Text());
    return false;
  }
  return true;
}

// The answer to a new KOT that the save refused or that failed, in the app's
// words; the whole action rolls back with it.
OutgoingMessage KotRefused(const models::Table& table, const Error& e) {
  using Step = controllers::KotSaveStepDetail::Step;
  const auto* at = e.Find<controllers::KotSaveStepDetail>();
  if (at && at->step == Step::Lines) return Logged(Failed(e.Text()));
  log::Printf("Error saving a KOT on table {}: {}", table.Id, e.Text());
  if (!at) return Failed(kKotNotSubmitted);
  switch (at->step) {
    case Step::Table:
      return Failed(kTableFailed);
    case Step::Billed:
      return Failed("Table " + table.TabLabel + " is billed and awaiting payment. Orders cannot be placed at this time.");
    case Step::Slot:
      return Failed(table.TabStatus == models::TableFree ? kKotNotSubmitted : "Server error generating KOT instance.");
    case Step::PreOrder:
      return Failed("Server error update Pre Order Id KOT instance.");
    case Step::Customer:
      return Failed(kCustomerNotSubmitted);
    default:  // the KOT, or the total its lines make, could not be stored
      return Failed(kKotNotSubmitted);
  }
}

// The answer to a bill that failed: the kitchen rule's stops and failures
// in the app's own words, anything else as a failed bill.
OutgoingMessage BillRefused(const Error& e) {
  using Step = controllers::KitchenRuleDetail::Step;
  const auto* kitchen = e.Find<controllers::KitchenRuleDetail>();
  if (kitchen && kitchen->step == Step::Undelivered) {
    return Reply(std::string(code::kPendingItems),
                 Value(ValueMap{{"pending_items", Value::Json(record::EncodeJson(kitchen->Lines))}}), false);
  }
  log::Printf("Error generating invoice from Captain app: {}", e.Text());
  if (!kitchen) return Failed(kBillFailed);
  switch (kitchen->step) {
    case Step::ReadLines:
      return Failed("Server error checking pending kitchen items.");
    case Step::ReadSettings:
      return Failed("Server error loading KDS settings.");
    default:
      return Failed("Server error auto-delivering pending items.");
  }
}

// How the waiters' KOTs print: on the profiles that print on their own.
// Settled before the write's transaction (after_commit.h).
controllers::KotPrinting WaiterKotPrinting(database::DBExecutor& db) {
  database::Pool* pool = database::PoolOf(db);
  if (!pool) return {false, true, Error("sql: database is closed")};
  return controllers::PrepareKotPrinting(*pool, false, true);
}

// The KOT's tickets, laid out on the write's transaction `tx` from what it
// commits, to print after the reply.
controllers::AfterCommit KotTickets(OrderTx& tx, const controllers::KotPrinting& printing, int64_t kot_id) {
  return controllers::LayOutKotTicketsInWrite(tx, printing, kot_id, fmt::format("Error printing KOT {}: ", kot_id));
}

}  // namespace

OutgoingMessage handleAction3AddKOT(const ActionRequest& r) {
  const CV& cv = r.msg.Cv;
  if (!models::CheckSessionID(r.db, r.msg.Cv.Sid)) return SessionRefused();
  const int64_t user = r.client->UserID;
  const controllers::KotPrinting printing = WaiterKotPrinting(r.db);
  controllers::AfterCommit tickets;
  OutgoingMessage reply = CommitAction(r, Failed(kTableFailed), Failed(kKotNotSubmitted), [&](OrderTx& tx) {
    std::optional<models::Table> table = ReadTable(tx, cv.TableID);
    if (!table) return Failed(kTableFailed);
    if (table->TabStatus == models::TableReserved) {
      return Logged(Failed("Table " + table->TabLabel +
                           " is currently reserved. Orders cannot be placed at this time."));
    }
    // Its bill is issued: a KOT now would change an issued bill's total.
    if (table->TabStatus == models::TablePendingCollection) {
      return Logged(Failed("Table " + table->TabLabel +
                           " is billed and awaiting payment. Orders cannot be placed at this time."));
    }
    if (cv.Kot.empty()) return Logged(Failed("KOT has no items."));
    // The counter's save, as the waiter app's (a failed recalculation fails
    // it too: no total is stored that its lines do not make).
    controllers::SubmitKotRequest request = NewKot(cv);
    auto id = controllers::SubmitKot(tx, request, {controllers::KotWriter::WaiterApp, user});
    if (!id.ok()) return KotRefused(*table, id.error());
    tickets = KotTickets(tx, printing, *id);
    return Done(3);
  });
  if (reply.Ss) r.AfterCommit(std::move(tickets));
  return reply;
}

OutgoingMessage handleAction5CloseOrder(const ActionRequest& r) {
  const CV& cv = r.msg.Cv;
  if (!models::CheckSessionID(r.db, r.msg.Cv.Sid)) return SessionRefused();
  constexpr std::string_view kCloseTableFailed = "Server error fetching table details for close order.";
  constexpr std::string_view kStatusFailed = "Server error updating table status.";
  return CommitAction(r, Failed(kCloseTableFailed), Failed(kStatusFailed), [&](OrderTx& tx) {
    std::optional<models::Table> table = ReadTable(tx, cv.TabID);
    if (!table) return Failed(kCloseTableFailed);
    if (table->TabStatus == models::TableFree) {
      return Logged(Reply(std::string(code::kNotAllowed), Value("Table " + table->TabLabel + " Invoice already generated."),
                          false));
    }
    if (table->TabStatus != models::TableRunning) {
      return Logged(Failed("Table " + table->TabLabel + " is not in running status. Please refresh table screen."));
    }
    if (Status s = models::UpdateTableStatus(tx, table->Id, models::TableClosed); !s.ok()) {
      log::Printf("Error closing table {}: {}", table->Id, s.error().Text());
      return Failed(kStatusFailed);
    }
    if (Status s = StoreCustomer(tx, table->InvId, cv.Cd); !s.ok()) {
      log::Printf("Error storing customer details of invoice {}: {}", table->InvId, s.error().Text());
      return Failed(kCustomerNotSubmitted);
    }
    return Done(5);
  });
}

OutgoingMessage handleAction6EditKOT(const ActionRequest& r) {
  const CV& cv = r.msg.Cv;
  if (!models::CheckSessionID(r.db, r.msg.Cv.Sid)) return SessionRefused();
  const int64_t user = r.client->UserID;
  const controllers::KotPrinting printing = WaiterKotPrinting(r.db);
  controllers::AfterCommit tickets;
  OutgoingMessage reply =
      CommitAction(r, Failed(kTableFailed), Refused("failed to commit transaction"), [&](OrderTx& tx) {
        std::optional<models::Table> table = ReadTable(tx, cv.TableID);
        if (!table) return Failed(kTableFailed);
        if (table->TabStatus != models::TableRunning) return Refused(kInvalidStatus);

        // Only a live KOT of the order on the table: a stale screen must not
        // edit (or, through the clean-up, remove) another order's KOT.
        auto kot = tx.QueryRow("SELECT inv_id, COALESCE(soft_delete, 0) FROM table_kot WHERE id = ?", {cv.KotID});
        int64_t kot_inv = 0, kot_deleted = 0;
        Status read = kot.ok() ? database::Scan(*kot, kot_inv, kot_deleted) : Status(kot.error());
        if (!read.ok() && !IsNoRows(read.error())) {
          log::Printf("Error reading KOT {}: {}", cv.KotID, read.error().Text());
          return Refused("Server error fetching KOT details.");
        }
        if (!read.ok() || kot_inv != table->InvId || kot_deleted != 0) {
          log::Printf("Refused edit of KOT {}: not a live KOT of invoice {} on table {}", cv.KotID, table->InvId,
                      table->Id);
          return Refused("This KOT is no longer part of the table's order. Please refresh table screen.");
        }

        auto stored = models::GetOrderItemsByKotId(tx, cv.KotID);
        if (!stored.ok()) return Refused(stored.error().Text());
        auto edited = controllers::EditKot(tx, cv.KotID, EditedLines(cv.Kot, *stored), user,
                                           controllers::EmptiedInvoice::Keep);
        if (!edited.ok()) {
          log::Printf("Error editing KOT {}: {}", cv.KotID, edited.error().Text());
          return Refused(edited.error().Text());
        }
        if (Status s = StoreCustomer(tx, table->InvId, cv.Cd); !s.ok()) {
          log::Printf("Error storing customer details of invoice {}: {}", table->InvId, s.error().Text());
          return Failed(kCustomerNotSubmitted);
        }
        // The KOT's ticket (a cancelled one, when the edit removed its last
        // line) is laid out before an emptied invoice takes its lines away.
        tickets = KotTickets(tx, printing, cv.KotID);
        // The clean-up commits with the edit: a refusal here leaves the KOT
        // as it was, so the reply always says what the store holds and a
        // waiter's retry never edits twice.
        if (Status s = controllers::CheckInvoiceItemExist(tx, cv.KotID); !s.ok()) {
          log::Printf("Error removing the emptied invoice of KOT {}: {}", cv.KotID, s.error().Text());
          return Refused(s.error().Text());
        }
        return Done(6);
      });
  if (reply.Ss) r.AfterCommit(std::move(tickets));
  return reply;
}

OutgoingMessage handleAction8Logout(const ActionRequest& r) {
  if (!models::CheckSessionID(r.db, r.msg.Cv.Sid)) return SessionRefused();
  log::Printf("User {} (Session {}) explicitly requested logout. DB cleanup deferred.", r.msg.Ui, r.msg.Cv.Sid);
  return Done(8);
}

OutgoingMessage handleAction11SaveCustomerDetails(const ActionRequest& r) {
  const CV& cv = r.msg.Cv;
  if (!models::CheckSessionID(r.db, r.msg.Cv.Sid)) return SessionRefused();
  return CommitAction(r, Failed(kTableFailed), Failed(kCustomerNotSubmitted), [&](OrderTx& tx) {
    std::optional<models::Table> table = ReadTable(tx, cv.TableID);
    if (!table) return Failed(kTableFailed);
    if (table->TabStatus != models::TableRunning) return Refused(kInvalidStatus);
    const CD& cd = cv.Cd;
    if (Status s = models::UpdateCustomerDetails(tx, table->InvId, cd.Cn, cd.Cm, cd.Ca, cd.Nop, cd.Cgn,
                                                 models::EmptyText::Clears);
        !s.ok()) {
      log::Printf("Error storing customer details of invoice {}: {}", table->InvId, s.error().Text());
      return Failed(kCustomerNotSubmitted);
    }
    if (!Recalculated(tx, table->Id)) return Failed(kCustomerNotSubmitted);
    return Done(11);
  });
}

OutgoingMessage handleAction12GenerateInvoice(const ActionRequest& r) {
  const CV& cv = r.msg.Cv;
  std::optional<int64_t> sessionUser = SessionUserOf(r.db, cv.Sid);
  if (!sessionUser) return SessionRefused();
  // A refusal before the bill's transaction stamps last_sync on its own;
  // the bill stamps it on its transaction.
  auto refuse = [&](OutgoingMessage reply) {
    StampLastSync(r.db, cv.Sid, r.time);
    return reply;
  };

  database::Pool* pool = database::PoolOf(r.db);
  models::CaptainUser biller;
  Status read = pool ? models::GetUserById(*pool, r.msg.Ui, biller) : Status(Error("sql: database is closed"));
  if (!read.ok()) {
    log::Printf("Error reading billing user {}: {}", r.msg.Ui, read.error().Text());
    return refuse(Failed("Server error checking billing permission."));
  }
  // The billing user must be the session's own, with the billing right.
  if (r.msg.Ui != *sessionUser || biller.IsCdb != 1) {
    log::Printf("WARNING INFO: User {} does not have is_cdb permission to generate invoices.", r.msg.Ui);
    return refuse(
        Reply(std::string(code::kNotAllowed), Value("You do not have permission to generate invoices."), false));
  }

  controllers::GenerateInvoiceRequest request;
  request.OrderDetails.TableID = cv.TabID;
  request.OrderDetails.TotalRcptAmount = cv.TotalRcptAmount;
  request.RcptData = cv.RcptData;
  request.CustDetails = {.Name = cv.Cd.Cn, .Mobile = cv.Cd.Cm, .Address = cv.Cd.Ca, .NumPersons = cv.Cd.Nop,
                         .GstNo = cv.Cd.Cgn};
  // The bill step refuses these too; here the app hears why.
  if (Status s = controllers::CheckOrderNumbers({}, {0, request.OrderDetails.TotalRcptAmount, request.RcptData});
      !s.ok()) {
    return refuse(Logged(Failed(s.error().Text())));
  }

  // The waiter bills: the payment's receiver and the kitchen's deliverer.
  const models::ActingUser waiter{biller.Id, biller.ShortName};
  controllers::AfterCommit after;
  OutgoingMessage reply = CommitAction(r, Failed(kTableFailed), Failed(kBillFailed), [&](OrderTx& tx) {
    std::optional<models::Table> table = ReadTable(tx, cv.TabID);
    if (!table) return Failed(kTableFailed);
    if (table->TabStatus != models::TableRunning) {
      log::Printf("Failed to generate invoice: Table {} is not ready for billing (current status: {})", table->Id,
                  table->TabStatus);
      return Failed("Table " + table->TabLabel + " is not ready for billing. Please refresh table screen.");
    }
    // The counter's bill, its kitchen rule first; its print laid out from
    // what it commits, printed and uploaded after the reply.
    auto billed = controllers::GenerateInvoice(tx, *pool, r.net, false, true, request, waiter);
    if (!billed.ok()) return BillRefused(billed.error());
    after = std::move(billed->After);
    return Reply("12", Value(ValueMap{{"inv_id", Value(billed->Value.InvId)}}), true);
  });
  if (!reply.Ss) return reply;
  // The bill answers once it is committed; its print and upload follow.
  r.AfterCommit(std::move(after));
  return reply;
}

}  // namespace qd::server
