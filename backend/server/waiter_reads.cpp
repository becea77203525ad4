// The waiter app's reading actions: 2, 4, 7, 9 and 10 (waiter_actions.h).
#include <string>
#include <vector>

#include "backend/api/account.h"
#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/database/models/billing.h"
#include "backend/database/models/captain_sessions.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/kot.h"
#include "backend/database/models/table.h"
#include "backend/config/customer_orders.h"
#include "backend/server/waiter_actions.h"
#include "backend/server/waiter_order_shapes.h"
#include "backend/server/waiter_snapshots.h"

namespace qd::server {
namespace {

// The handlers send these texts to the app; the cause itself is logged where the read failed.
constexpr std::string_view kKotsFailed = "Server error fetching KOT details.";
constexpr std::string_view kCustomerFailed = "Server error fetching customer details.";
constexpr std::string_view kInvoiceFailed = "Server error fetching invoice details.";

// The separator goes in only once something is written, so 3, 7 and 12 give "3,7,12" and an empty
// list gives "".
std::string JoinIds(const std::vector<int64_t>& ids) {
  std::string out;
  for (int64_t id : ids) {
    if (!out.empty()) out += ",";
    out += std::to_string(id);
  }
  return out;
}

// The `od` shape of the table's invoice: its live KOTs with all their
// lines; nothing when they cannot be read.
std::optional<Value> OrderOf(const ActionRequest& r, const models::Table& table) {
  // A failure is logged here with the invoice id, and the caller only has to choose the refusal
  // text.
  auto kots = models::GetKotsByInvId(r.db, table.InvId, false);
  if (!kots.ok()) {
    log::Printf("Error GetKotsByInvId for invoice {}: {}", table.InvId, kots.error().Text());
    return std::nullopt;
  }
  return Value::Json(json::OrderedJson(ConvertKotDetailsToOrder(*kots, table)));
}

// The `cd` block of the table's invoice; nothing when it cannot be read (a
// table without invoice has none).
std::optional<Value> CustomerBlock(const ActionRequest& r, const models::Table& table) {
  auto c = models::GetCustomerDetailsByInvoiceId(r.db, table.InvId);
  if (!c.ok()) {
    log::Printf("Error fetching customer details for table {}: {}", table.Id, c.error().Text());
    return std::nullopt;
  }
  // Absent texts become "", and the number of people travels as text, so 4 is sent as "4". The key
  // ca is always empty here.
  return Value(ValueMap{
      {"ca", Value("")},
      {"cgn", Value(c->CustGstno.value_or(""))},
      {"cm", Value(c->CustMobile.value_or(""))},
      {"cn", Value(c->CustName.value_or(""))},
      {"nop", Value(std::to_string(c->NumberOfPeople))},
  });
}

// The invoice amounts of action 4.
Value InvoiceAmounts(const models::InvoiceMaster& inv) {
  // An absent amount goes out as 0 and an absent text as "", so the app cannot tell a missing
  // discount from one of zero. inv_ncv has no absent form and is sent as it is.
  return Value(ValueMap{
      {"discount_percentage", Value(inv.DiscountPercentage.value_or(0))},
      {"inv_amt_bf_tax", Value(inv.InvAmtBfTax.value_or(0))},
      {"inv_disc", Value(inv.InvDisc.value_or(0))},
      {"inv_disc_code_id", Value(inv.InvDiscCodeId.value_or(0))},
      {"inv_disc_type", Value(inv.InvDiscType.value_or(0))},
      {"inv_ncv", Value(inv.InvNcv)},
      {"inv_tax", Value(inv.InvTax.value_or(""))},
      {"inv_tax_amt", Value(inv.InvTaxAmt.value_or(0))},
      {"inv_total_amt", Value(inv.InvTotalAmt.value_or(0))},
      {"item_total_amt", Value(inv.ItemTotalAmt.value_or(0))},
      {"promo_meta", Value(inv.PromoMeta.value_or(""))},
      {"rcpt_amt", Value(inv.RcptAmt.value_or(0))},
      {"receipt", Value(inv.Receipt.value_or(""))},
      {"round_off", Value(inv.RoundOff.value_or(0))},
  });
}

}  // namespace

// The session check here is the user lookup itself, because the lists need the user id: a missing
// row and a failed read are both refused. Unlike the other table reads, the stamp comes after the
// lists are read, so a failed read leaves last_sync unchanged.
OutgoingMessage handleAction2GetTables(const ActionRequest& r) {
  const int64_t sid = r.msg.Cv.Sid;
  std::optional<int64_t> user = SessionUserOf(r.db, sid);
  if (!user) return SessionRefused();
  auto lists = FetchTablesByStatusFromDB(r.db, *user);
  if (!lists.ok()) {
    log::Printf("Error fetching tables by status: {}", lists.error().Text());
    return Refused("Server error fetching table statuses.");
  }
  StampLastSync(r.db, sid, r.time);
  ValueMap texts;
  // Each key of the lists is kept, so a state without tables reaches the app as an empty text and
  // not as a missing key.
  for (const auto& [key, ids] : *lists) texts[key] = Value(JoinIds(ids));
  return Reply("2", Value(std::move(texts)), true);
}

OutgoingMessage handleAction4GetTableOrder(const ActionRequest& r) {
  if (!CheckSessionAndStamp(r)) return SessionRefused();
  std::optional<models::Table> table = ReadTable(r.db, r.msg.Cv.TabID);
  if (!table) return Refused(kTableFailed);
  // Either sign is enough: a table marked free is answered as empty even if it still holds an
  // invoice id. This comes before the reads below, which all need a real invoice. The answer is a
  // success with its three keys null, not a refusal.
  if (table->InvId == -1 || table->TabStatus == models::TableFree) {
    return Reply("4", Value(ValueMap{{"cd", Value()}, {"inv_d", Value()}, {"od", Value()}}), true);
  }
  // Order, customer and invoice are read in turn, and the first failure ends the action with its
  // own text, so the app never gets a partly filled answer.
  std::optional<Value> od = OrderOf(r, *table);
  if (!od) return Refused(kKotsFailed);
  std::optional<Value> cd = CustomerBlock(r, *table);
  if (!cd) return Refused(kCustomerFailed);
  auto invoice = models::GetInvoiceByID(r.db, table->InvId);
  if (!invoice.ok()) {
    log::Printf("Error fetching invoice {} for table order amounts: {}", table->InvId, invoice.error().Text());
    return Refused(kInvoiceFailed);
  }
  return Reply("4",
               Value(ValueMap{{"cd", std::move(*cd)},
                              {"inv_d", InvoiceAmounts(*invoice)},
                              {"od", std::move(*od)}}),
               true);
}

OutgoingMessage handleAction7GetTableInvoice(const ActionRequest& r) {
  if (!CheckSessionAndStamp(r)) return SessionRefused();
  std::optional<models::Table> table = ReadTable(r.db, r.msg.Cv.TabID);
  if (!table) return Refused(kTableFailed);
  // Only a table pending collection has a bill to show. A running table is refused here even
  // though it may hold an invoice, and both its id and its status are logged.
  if (table->TabStatus != models::TablePendingCollection) {
    log::Printf("Error table status is not pending receipt for table. tableid : {}, table status : {}", table->Id,
                table->TabStatus);
    return Refused("The bill for the table did not generate.");
  }
  // The invoice is read before the KOTs and the customer, so when several reads would fail the app
  // is told of the invoice.
  auto invoice = models::GetInvoiceByID(r.db, table->InvId);
  if (!invoice.ok()) {
    log::Printf("Error fetching invoice {}: {}", table->InvId, invoice.error().Text());
    return Refused(kInvoiceFailed);
  }
  std::optional<Value> od = OrderOf(r, *table);
  if (!od) return Refused(kKotsFailed);
  std::optional<Value> cd = CustomerBlock(r, *table);
  if (!cd) return Refused(kCustomerFailed);
  // The invoice goes out whole under inv, where action 4 sends a selection of amounts under inv_d.
  return Reply("7",
               Value(ValueMap{{"cd", std::move(*cd)},
                              {"inv", Value::Json(json::OrderedJson(ConvertInvoiceDetailsToJSON(*invoice)))},
                              {"od", std::move(*od)}}),
               true);
}

OutgoingMessage handleAction9GetCustomerDetails(const ActionRequest& r) {
  if (!CheckSessionAndStamp(r)) return SessionRefused();
  std::optional<models::Table> table = ReadTable(r.db, r.msg.Cv.TabID);
  if (!table) return Refused(kTableFailed);
  // There is no early answer for a free table as in action 4: the lookup runs with whatever
  // invoice id the table holds, and a failure is a refusal.
  std::optional<Value> cd = CustomerBlock(r, *table);
  if (!cd) return Refused(kCustomerFailed);
  return Reply("9", Value(ValueMap{{"cd", std::move(*cd)}}), false);
}

OutgoingMessage handleAction10GetCustomerOrder(const ActionRequest& r) {
  // Checks the row directly, since CheckSessionAndStamp would also write last_sync.
  if (!models::CheckSessionID(r.db, r.msg.Cv.Sid)) return SessionRefused();
  // Loaded once, so the query and the log line name the same number of minutes even if the setting
  // changes in between.
  const std::string minutes = std::to_string(config::custOrderMinutes.load());
  auto* pool = database::PoolOf(r.db);
  // A missing pool is turned into an error result, so it takes the same logged refusal as a failed
  // query.
  Result<ValueList> orders = pool ? api::GetCustomerOrder(*pool, minutes) : Result<ValueList>(Error("sql: database is closed"));
  if (!orders.ok()) {
    log::Printf("Error fetching customer order for {} mins: {}", minutes, orders.error().Text());
    return Refused(kCustomerFailed);
  }
  // An empty list is sent as null; emptiness is tested before the list is moved from.
  Value coo = orders->empty() ? Value() : Value(std::move(*orders));
  return Reply("10", Value(ValueMap{{"coo", std::move(coo)}}), false);
}

}  // namespace qd::server
