/*
 * Answers the page calls on tables, invoices and the dashboard by running model or controller
 * calls on the open store and turning their outcome into one response. Changes that depend on a
 * table's current status describe themselves as a step, which one shared routine reads, checks and
 * writes within a transaction. The two single-invoice reads meet in a helper that joins the
 * invoice with its KOTs. Successful writes leave through one function that notifies the waiter
 * apps before answering, so refusals and failures have to return before it.
 */
#include "backend/app/table_methods.h"

#include <functional>
#include <optional>

#include "backend/app/companions.h"
#include "backend/app/page_answers.h"
#include "backend/controllers/invoice_sync.h"
#include "backend/core/log.h"
#include "backend/core/record.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/invoice_lifecycle.h"
#include "backend/database/models/invoice_reports.h"
#include "backend/database/models/kot.h"
#include "backend/database/models/order_serialisation.h"
#include "backend/database/models/table.h"
#include "backend/database/record_map.h"

namespace qd::app {
namespace {

// The waiter apps reload their floor plan, then the page gets its answer.
config::SendResponse TablesChanged(AppContext& ctx, std::string message) {
  // Call this only once the write is complete. ChangeTableStatus does so after its transaction has
  // ended, so that apps reloading at once do not read the table as it was before.
  ctx.companions->NotifyCaptainsOfTableUpdate();
  return Succeeded({}, std::move(message));
}

// What a table may go through: a refusal text (nothing written), or nothing.
using TableCheck = std::function<Result<std::optional<std::string>>(database::DBExecutor&, const models::Table&)>;

// Callers fill this by position, as in {"ClosedTable", check, models::TableClosed}, so the order
// of the fields matters. Leaving out the last one keeps "check" as the step name.
struct TableStep {
  std::string method;  // names the method in the log lines
  TableCheck check;
  int64_t new_status = 0;
  std::string check_step = "check";  // names a failing check in the log line
};

// Reads the table, checks it and sets its new status, all on one order
// transaction.
config::SendResponse ChangeTableStatus(AppContext& ctx, int64_t table_id, const TableStep& step, std::string success_message) {
  auto pool = OpenStore(ctx);
  if (!pool.ok()) return Failed(pool.error());
  // The transaction body can return only a Status, so a refusal leaves it through this variable.
  std::optional<std::string> refusal;
  // Set before each step, so that after an error it names the step that was running; "OrderTx"
  // remains if the body was never entered. A failed invoice read in HealStaleTable, for instance,
  // logs "ERROR: GetInvoiceByID in HealStaleTable: ".
  std::string failed_step = "OrderTx";
  Status s = models::WithOrderTx(**pool, [&](models::OrderTx& tx) -> Status {
    failed_step = "GetTableByID";
    auto table = models::GetTableByID(tx, table_id);
    if (!table.ok()) return table.error();
    failed_step = step.check_step;
    // The check gets the same transaction as the read and the write, so further reads it makes,
    // such as the invoice lookup of HealStaleTable, belong to it too.
    auto verdict = step.check(tx, *table);
    if (!verdict.ok()) return verdict.error();
    if (*verdict) {
      refusal = std::move(*verdict);
      // A refusal ends the body with Ok, as it is no store error; returning before
      // UpdateTableStatus is what keeps the table unchanged.
      return Ok();  // nothing written
    }
    failed_step = "UpdateTableStatus";
    return models::UpdateTableStatus(tx, table_id, step.new_status);
  });
  // The error is tested before the refusal, so a transaction that fails after a refusal is still
  // reported as a failure.
  if (!s.ok()) return LoggedFailure(fmt::format("ERROR: {} in {}: ", failed_step, step.method), s.error());
  if (refusal) return Refused(std::move(*refusal));
  return TablesChanged(ctx, std::move(success_message));
}

// The returned check keeps the refusal as a bare pointer, so the text must outlive it; the callers
// pass constants that live as long as the program. An empty optional means the table may go on.
TableCheck StatusMustBe(int64_t status, const char* refusal) {
  return [status, refusal](database::DBExecutor&, const models::Table& t) -> Result<std::optional<std::string>> {
    if (t.TabStatus != status) return std::optional<std::string>(refusal);
    return std::optional<std::string>();
  };
}

// The invoice read answer: the invoice as a column map, its live KOTs (charged
// and no-charge alike) with every line.
config::SendResponse InvoiceWithKots(database::Pool& db, int64_t invoice_id, std::string_view method) {
  // All or nothing: an error in either read or either conversion ends the call, so the page does
  // not get an invoice without its KOTs. The method argument only words the log lines.
  auto invoice = models::GetInvoiceByID(db, invoice_id);
  if (!invoice.ok()) return LoggedFailure("Error GetInvoiceByID: ", invoice.error());
  auto kots = models::GetKotsByInvId(db, invoice_id, false);
  if (!kots.ok()) return LoggedFailure("Error GetKotsByInvId: ", kots.error());
  auto invoice_map = database::StructToMap(*invoice);
  if (!invoice_map.ok()) {
    return LoggedFailure(fmt::format("ERROR: StructToMap in {} time : ", method), invoice_map.error());
  }
  auto kot_maps = database::StructsToMapArray(*kots);
  if (!kot_maps.ok()) {
    return LoggedFailure(fmt::format("ERROR: StructsToMapArray in {} time : ", method), kot_maps.error());
  }
  return Succeeded(ValueMap{{"invoice_details", std::move(*invoice_map)}, {"kot_instance", std::move(*kot_maps)}},
                   "Successfully Get Invoice");
}

}  // namespace

// Does not use ChangeTableStatus: the controller gets the store and the network client and does
// the whole job, and the waiter apps are told only if it succeeds.
config::SendResponse FreeTable(AppContext& ctx, int64_t table_id) {
  auto pool = OpenStore(ctx);
  if (!pool.ok()) return Failed(pool.error());
  if (Status s = controllers::FreeTableNUploadInv(**pool, *ctx.net, table_id); !s.ok()) {
    return LoggedFailure("ERROR: FreeTableNUploadInv in FreeTable: ", s.error());
  }
  return TablesChanged(ctx, "Successfully Free Table");
}

// Frees a table whose invoice is gone from the store. The check passes when the table has no
// invoice or the lookup finds no row, and refuses when the invoice is still there.
config::SendResponse HealStaleTable(AppContext& ctx, int64_t table_id) {
  TableStep step{"HealStaleTable",
                 [](database::DBExecutor& tx, const models::Table& t) -> Result<std::optional<std::string>> {
                   if (t.InvId == 0) return std::optional<std::string>();
                   auto invoice = models::GetInvoiceByID(tx, t.InvId);
                   if (invoice.ok()) return std::optional<std::string>(kInvoiceNotStale);
                   // Only the "no rows" error proves the invoice is gone. Another error says
                   // nothing about it, so it is passed on as a failure and the table keeps its
                   // status.
                   if (IsNoRows(invoice.error())) return std::optional<std::string>();
                   return invoice.error();
                 },
                 models::TableFree, "GetInvoiceByID"};
  return ChangeTableStatus(ctx, table_id, step, "Table freed — its invoice had already synced");
}

// Takes two target statuses: 4 (Reserved) goes through the checked transaction and needs a free
// table, 1 (Free) is written directly. Another value, such as 2, is refused before the store is
// opened.
config::SendResponse ReserverdTable(AppContext& ctx, int64_t table_id, int64_t status) {
  if (status == models::TableReserved) {
    return ChangeTableStatus(ctx, table_id, {"ReserverdTable", StatusMustBe(models::TableFree, kReserveNeedsFreeTable), status},
                             "Successfully Reserved Table");
  }
  if (status != models::TableFree) return Refused(kInvalidReserveStatus);
  auto pool = OpenStore(ctx);
  if (!pool.ok()) return Failed(pool.error());
  if (Status s = models::UpdateTableStatus(**pool, table_id, status); !s.ok()) {
    return LoggedFailure("ERROR: UpdateTableStatus in ReserverdTable: ", s.error());
  }
  return TablesChanged(ctx, "Successfully Freed Table");
}

// The reverse of ClosedTable: each accepts only the status the other one sets. A repeated call is
// therefore refused, as the first has already made the table Running and it no longer matches
// TableClosed.
config::SendResponse ChangeRunningTable(AppContext& ctx, int64_t table_id) {
  return ChangeTableStatus(ctx, table_id,
                           {"ChangeRunningTable", StatusMustBe(models::TableClosed, kTableNotClosed), models::TableRunning},
                           "Successfully Closed Table to Running Table");
}

config::SendResponse ClosedTable(AppContext& ctx, int64_t table_id) {
  return ChangeTableStatus(ctx, table_id,
                           {"ClosedTable", StatusMustBe(models::TableRunning, kTableNotRunning), models::TableClosed},
                           "Successfully Closed Table.");
}

config::SendResponse GetInvoiceByTableId(AppContext& ctx, int64_t table_id) {
  auto pool = OpenStore(ctx);
  if (!pool.ok()) return Failed(pool.error());
  auto table = models::GetTableByID(**pool, table_id);
  if (!table.ok()) return LoggedFailure("Error GetTableByID: ", table.error());
  // An InvId of 0, a table without an invoice, is looked up like another id; a missing row comes
  // back as an error and is answered as a failure.
  return InvoiceWithKots(**pool, table->InvId, "GetInvoiceByTableId");
}

config::SendResponse GetInvoiceByInvId(AppContext& ctx, int64_t invoice_id) {
  auto pool = OpenStore(ctx);
  if (!pool.ok()) return Failed(pool.error());
  return InvoiceWithKots(**pool, invoice_id, "GetInvoiceByInvId");
}

config::SendResponse GetInvoiceList(AppContext& ctx, int64_t filter, int64_t channel_id) {
  auto pool = OpenStore(ctx);
  if (!pool.ok()) return Failed(pool.error());
  // The read function holds copies of the store handle, the filter and the channel, so it uses
  // nothing local to this method. Both numbers reach the model unchanged.
  return SucceededAsRead<models::InvoiceMaster>(
      {}, "invoices", "failed to store data in database: ",
      [db = *pool, filter, channel_id](const EachRecord<models::InvoiceMaster>& each) {
        return models::GetInvoiceList(*db, filter, channel_id, each);
      });
}

config::SendResponse UpdateCustomerDetailsOnly(AppContext& ctx, int64_t invoice_id, const std::string& name, const std::string& mobile,
                                               const std::string& address, int64_t persons,
                                               const std::string& gst_no) {
  auto pool = OpenStore(ctx);
  if (!pool.ok()) return Failed(pool.error());
  // EmptyText::Clears makes an empty text overwrite the stored one, so a caller must send all the
  // text fields, including those it does not mean to change.
  if (Status s = models::UpdateCustomerDetails(**pool, invoice_id, name, mobile, address, persons, gst_no,
                                               models::EmptyText::Clears);
      !s.ok()) {
    return LoggedFailure("ERROR: UpdateCustomerDetailsOnly failed: ", s.error());
  }
  return TablesChanged(ctx, "Customer details updated successfully");
}

config::SendResponse GetDashReports(AppContext& ctx) {
  auto pool = OpenStore(ctx);
  if (!pool.ok()) return Failed(pool.error());
  // The summary and the receipts are both needed: if either read fails, the dashboard gets a
  // failure and no partial figures.
  auto summary = models::GetInvoiceSummary(**pool);
  if (!summary.ok()) return LoggedFailure("ERROR: GetInvoiceSummary in GetDashReports time : ", summary.error());
  auto receipts = models::GetReceiptSummary(**pool);
  if (!receipts.ok()) return LoggedFailure("ERROR: GetReceiptSummary in GetDashReports time : ", receipts.error());
  // No channel with takings: null, not an empty list, as the dashboard expects.
  Value rcpt;
  if (!receipts->empty()) {
    ValueList list;
    for (const models::Receipt& r : *receipts) list.push_back(Value::Json(record::ToJson(r)));
    rcpt = Value(std::move(list));
  }
  return Succeeded(ValueMap{{"summary", Value::Json(record::ToJson(*summary))}, {"rcpt", std::move(rcpt)}},
                   "SuccessFully Fetch Invoice Summary");
}

}  // namespace qd::app
