// The invoice upload queue: the counts of the header badge, the retry list,
// the manual retry, the report, removal from the queue, one invoice's
// attempts, and a support ticket about an invoice that does not go through.
#include <map>
#include <optional>

#include "backend/api/account.h"
#include "backend/api/value_text.h"
#include "backend/app/page_answers.h"
#include "backend/app/session_methods.h"
#include "backend/controllers/invoice_sync.h"
#include "backend/core/log.h"
#include "backend/core/record.h"
#include "backend/database/models/invoice_reports.h"
#include "backend/database/models/invoice_sync.h"
#include "backend/helpers/saved_login.h"

namespace qd::app {
namespace {

constexpr const char* kSupportSubject = "Qorvel Dide Sync Invoice Support";

// An optional count of the badge: 0 (or empty) when its read fails.
template <typename T>
T OrFallback(Result<T> r, const char* what, T fallback) {
  // T is deduced from both r and fallback, so the two must agree exactly: a count needs
  // int64_t{0}, as a plain 0 would deduce int and not compile.
  if (r.ok()) return *r;
  log::Printf("WARN: {} err: {}", what, r.error().Text());
  return fallback;
}

// The journal row as the ticket's `error_json`, members in byte order.
std::string SupportErrorJSON(const models::InvoiceSyncStatus& row) {
  // The assignments below stand in the byte order of their keys, and a new member belongs at its
  // sorted place. For example attempt_count comes before attempts, because '_' (0x5F) sorts before
  // 's' (0x73).
  json::OrderedJson o = json::OrderedJson::object();
  o["attempt_count"] = row.AttemptCount;
  o["attempts"] = record::EncodeJson(row.Attempts);  // null when there are none
  o["last_error"] = row.LastError;
  o["last_error_code"] = row.LastErrorCode;
  o["status"] = row.Status;
  o["trigger_source"] = row.TriggerSource;
  return json::Dump(o);
}

}  // namespace

// PendingCounts builds the answer and its first members; the members below are added to the same
// Data. A failure there ends the call, while a failure of a later count costs only that count.
config::SendResponse CheckPendingInvoices(AppContext& ctx) {
  config::SendResponse r =
      PendingCounts(ctx, "ERROR: CountLocalPendingData err:", "ERROR: CountPendingSyncInvoices err:");
  if (!r.Success) return r;
  auto db = OpenStore(ctx);  // the store that was just counted, held for the rest
  if (!db.ok()) return Failed(db.error());
  database::Pool& store = **db;
  // Each read falls back on its own, so one failing leaves the others intact. The page sees a
  // plain 0 then; only the WARN line tells it from a true zero.
  const int64_t awaiting = OrFallback(models::CountAwaitingPaymentInvoices(store), "CountAwaitingPaymentInvoices", int64_t{0});
  const int64_t failed = OrFallback(models::CountFailedSyncInvoices(store), "CountFailedSyncInvoices", int64_t{0});
  const int64_t today = OrFallback(models::CountSyncedToday(store), "CountSyncedToday", int64_t{0});
  std::string last = OrFallback(models::GetLastSyncAttemptTime(store), "GetLastSyncAttemptTime", std::string());
  r.Data["awaiting_payment_invoices"] = Count(awaiting);
  r.Data["failed_sync_invoices"] = Count(failed);
  r.Data["synced_today_invoices"] = Count(today);
  r.Data["last_sync_attempt_at"] = std::move(last);
  r.Data["max_sync_attempts"] = Count(models::SyncMaxAttempts);
  return r;
}

config::SendResponse GetFailedSyncInvoices(AppContext& ctx) {
  auto db = OpenStore(ctx);
  if (!db.ok()) return Failed(db.error());
  // The read function takes its own copy of the store handle, so it does not depend on the local
  // db, which ends with this method.
  return SucceededAsRead<models::InvoiceSyncStatus>(
      {}, "invoices", "ERROR: GetFailedInvoicesForRetry err: ",
      [db = *db](const EachRecord<models::InvoiceSyncStatus>& each) {
        return models::GetFailedInvoicesForRetry(*db, each);
      });
}

// The upload is tried within this call, and the success text is sent only after the controller has
// returned without an error.
config::SendResponse RetrySyncInvoice(AppContext& ctx, const std::string& inv_no) {
  auto db = OpenStore(ctx);
  if (!db.ok()) return Failed(db.error());
  if (Status s = controllers::RetrySyncInvoice(**db, *ctx.net, inv_no); !s.ok()) {
    log::Printf("ERROR: RetrySyncInvoice err: {}", s.error().Text());
    return Failed(s.error());
  }
  // Reached only after a successful retry; a failed one has returned above and tells the waiter
  // apps nothing.
  ctx.companions->NotifyCaptainsOfTableUpdate();
  return Succeeded({}, "Invoice synced successfully");
}

config::SendResponse GetSyncReport(AppContext& ctx) {
  auto db = OpenStore(ctx);
  if (!db.ok()) return Failed(db.error());
  // The attempt limit travels beside the rows, from the same constant that CheckPendingInvoices
  // sends as max_sync_attempts.
  return SucceededAsRead<models::SyncReportRow>(
      {{"max_attempts", Count(models::SyncMaxAttempts)}}, "rows", "ERROR: GetSyncReportRows err: ",
      [db = *db](const EachRecord<models::SyncReportRow>& each) { return models::GetSyncReportRows(*db, each); });
}

// Works on the store alone: unlike RetrySyncInvoice it hands over no network client and does not
// notify the waiter apps.
config::SendResponse RemoveSyncQueueInvoice(AppContext& ctx, const std::string& inv_no) {
  auto db = OpenStore(ctx);
  if (!db.ok()) return Failed(db.error());
  if (Status s = models::DeleteInvoiceSyncStatus(**db, inv_no); !s.ok()) {
    log::Printf("ERROR: DeleteInvoiceSyncStatus err: {}", s.error().Text());
    return Failed(s.error());
  }
  return Succeeded({}, "Removed from sync queue");
}

config::SendResponse GetSyncStatusDetail(AppContext& ctx, const std::string& inv_no) {
  auto db = OpenStore(ctx);
  if (!db.ok()) return Failed(db.error());
  auto row = models::GetInvoiceSyncStatusByInvNo(**db, inv_no);
  if (!row.ok()) {
    log::Printf("ERROR: GetInvoiceSyncStatusByInvNo err: {}", row.error().Text());
    return Failed(row.error());
  }
  // The read can succeed and still find no row, which is a refusal and not a failure. Both checks
  // must come before **row below, which unwraps first the result and then the optional.
  if (!row->has_value()) return Refused("no sync record found for this invoice");
  return Succeeded({{"status", Value::Json(record::ToJson(**row))}});
}

// The saved login is required, since it gives the ticket its name and mobile; without it nothing
// is sent. The journal row is optional, and the ticket number is stored only after the ticket
// exists.
config::SendResponse SendSupportTicket(AppContext& ctx, const std::string& inv_no, const std::string& note) {
  auto saved = helpers::GetLocalSavedLoginResponse(helpers::kResponseBodyFile);
  if (!saved.ok()) {
    log::Printf("ERROR: GetLocalSavedLoginResponse in SendSupportTicket: {}", saved.error().Text());
    return Failed("could not read logged-in user details", saved.error());
  }
  const std::string name = api::ValueText((*saved)["user_name"]);
  const std::string mobile = api::ValueText((*saved)["mobile"]);

  // Stays empty when the store is closed, the row cannot be read or the invoice has no row; the
  // ticket is sent in all three cases, without error_json.
  std::map<std::string, std::string> extra;
  // Current() is used here instead of OpenStore because a closed store must not stop the ticket.
  // The same handle serves again for recording the number after the reply.
  std::shared_ptr<database::Pool> db = ctx.store->Current();
  if (db) {
    auto row = models::GetInvoiceSyncStatusByInvNo(*db, inv_no);
    if (!row.ok()) {
      log::Printf("WARN: could not load sync status for support ticket extra fields: {}", row.error().Text());
    } else if (row->has_value()) {
      extra["error_json"] = SupportErrorJSON(**row);
    }
  } else {
    log::Printf("WARN: could not load sync status for support ticket extra fields: {}", kStoreNotOpen);
  }

  std::optional<api::CreateTicketResponse> reply;
  if (Status s = api::CreateSupportTicket(name, mobile, kSupportSubject, note, extra, reply); !s.ok()) {
    // A reply may be present even when the call failed. Its message, if not empty, goes to the
    // page while the log keeps the status text; otherwise both get the status text.
    std::string message = reply && !reply->Message.empty() ? reply->Message : s.error().Text();
    log::Printf("ERROR: CreateSupportTicket: {}", s.error().Text());
    // The attempts inside error_json carry the invoice's upload form
    // (customer details among them): the log names the field, not its text.
    log::Printf("CreateSupportTicket Error: invoice {} note \"{}\" extra fields {}", inv_no, note,
                extra.empty() ? "none" : "error_json");
    return Failed(std::move(message), s.error());
  }
  std::string ticket = api::TicketNo(reply);
  // Without a ticket number or an open store there is nothing to record, and the answer is still a
  // success.
  if (!ticket.empty() && db) {
    // The ticket has been created by now, so a failed write only warns; answering with a failure
    // would report an existing ticket as unsent.
    if (Status s = models::RecordSupportTicketSent(*db, inv_no, ticket); !s.ok()) {
      log::Printf("WARN: RecordSupportTicketSent: {}", s.error().Text());
    }
  }
  return Succeeded({{"ticket_no", std::move(ticket)}}, reply ? reply->Message : std::string());
}

}  // namespace qd::app
