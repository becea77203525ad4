// Logout, and the two answers to the invoices an earlier session left in the
// store: upload them or discard them; the header's upload of every finished
// invoice.
#include <chrono>

#include "backend/api/account.h"
#include "backend/app/page_answers.h"
#include "backend/app/session_methods.h"
#include "backend/config/session.h"
#include "backend/controllers/invoice_sync.h"
#include "backend/controllers/master_download.h"
#include "backend/core/log.h"
#include "backend/database/models/invoice_reports.h"

namespace qd::app {

config::SendResponse PendingCounts(AppContext& ctx, std::string_view pending_log, std::string_view sync_log) {
  auto db = OpenStore(ctx);
  if (!db.ok()) return Failed(db.error());
  models::PendingInvoiceData pending;
  if (Status s = models::CountLocalPendingData(**db, pending); !s.ok()) {
    log::Printf("{} {}", pending_log, s.error().Text());
    return Failed(s.error());
  }
  Result<int64_t> ready = models::CountPendingSyncInvoices(**db);
  if (!ready.ok()) {
    log::Printf("{} {}", sync_log, ready.error().Text());
    return Failed(ready.error());
  }
  return Succeeded({{"pending_invoices", Count(pending.PendingCollectionCount)},
                    {"pending_tables", Count(pending.RunningInvoicesCount)},
                    {"pending_sync_invoices", Count(*ready)}},
                   "");
}

config::SendResponse CheckLogout(AppContext& ctx) {
  return PendingCounts(ctx, "ERROR: CountLocalPendingData in CheckLogout time :",
                               "ERROR: CountPendingSyncInvoices in CheckLogout time :");
}

config::SendResponse QorvelLogout(AppContext& ctx) {
  log::Write("User logged out, notifying captains and closing connections...");
  ctx.companions->NotifyCaptainsOfLogoutUpdate();
  // The back office's verdict changes nothing here: the counter is logged
  // out either way.
  if (int64_t pos = config::POSID.load(); pos != 0) (void)api::Logout(pos);
  ctx.companions->StopWebSocketServer(std::chrono::steady_clock::now() + ctx.LogoutStopWait);
  log::Write("All client connections closed and user logged out.");
  return Succeeded({}, "User logged out successfully");
}

config::SendResponse LastSyncDecline(AppContext& ctx) {
  log::Write("INFO: Start LastSyncDecline");
  // The discard logs the upload form of every billed invoice before it
  // deletes anything: the log is the trace of what the user threw away.
  auto db = OpenStore(ctx);
  Status s = db.ok() ? controllers::ClearPendingInvoices(**db, *ctx.net) : Status(db.error());
  if (!s.ok()) {
    log::Printf("ERROR: ClearPendingInvoices in LastSyncDecline time : {}", s.error().Text());
    return Failed("Error Occure: " + s.error().Text(), s.error());
  }
  return Succeeded({}, "Last pending invoice and orders cleared successfully.");
}

namespace {

Result<std::string> UploadFinishedInvoices(AppContext& ctx) {
  auto db = OpenStore(ctx);
  if (!db.ok()) return db.error();
  return controllers::SyncInvoices(**db);
}

}  // namespace

config::SendResponse LastSyncRestore(AppContext& ctx) {
  log::Write("INFO: Start LastSyncRestore");
  Result<std::string> done = UploadFinishedInvoices(ctx);
  if (!done.ok()) {
    // What was not accepted stays in the store and the journal for the
    // sync queue; the page shows the text as a warning.
    log::Printf("WARN: SyncInvoices in LastSyncRestore time : {}", done.error().Text());
    return Succeeded({}, done.error().Text());
  }
  return Succeeded({}, *done);
}

config::SendResponse SyncInvoices(AppContext& ctx) {
  log::Write("INFO: Change OnlineMode time SyncInvoices ");
  Result<std::string> done = UploadFinishedInvoices(ctx);
  if (!done.ok()) {
    log::Printf("ERROR: SyncInvoices time in SyncInvoices: {}", done.error().Text());
    return Failed(done.error());
  }
  ctx.companions->NotifyCaptainsOfTableUpdate();
  return Succeeded({}, *done);
}

}  // namespace qd::app
