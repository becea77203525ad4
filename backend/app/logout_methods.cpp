// Logout, and the two answers to the invoices an earlier session left in the
// store: upload them or discard them; the header's upload of every finished
// invoice.
#include <chrono>

#include "backend/api/account.h"
#include "backend/app/answers.h"
#include "backend/app/session_methods.h"
#include "backend/config/session.h"
#include "backend/controllers/invoice_sync.h"
#include "backend/controllers/master_download.h"
#include "backend/core/log.h"
#include "backend/database/models/invoice_reports.h"

namespace qd::app {

config::SendResponse answer::PendingCounts(std::string_view pending_log, std::string_view sync_log) {
  auto db = answer::Store();
  if (!db.ok()) return answer::Failed(db.error());
  models::PendingInvoiceData pending;
  if (Status s = models::CountLocalPendingData(**db, pending); !s.ok()) {
    log::Printf("{} {}", pending_log, s.error().Text());
    return answer::Failed(s.error());
  }
  Result<int64_t> ready = models::CountPendingSyncInvoices(**db);
  if (!ready.ok()) {
    log::Printf("{} {}", sync_log, ready.error().Text());
    return answer::Failed(ready.error());
  }
  return answer::Ok({{"pending_invoices", answer::Count(pending.PendingCollectionCount)},
                     {"pending_tables", answer::Count(pending.RunningInvoicesCount)},
                     {"pending_sync_invoices", answer::Count(*ready)}});
}

config::SendResponse CheckLogout() {
  return answer::PendingCounts("ERROR: CountLocalPendingData in CheckLogout time :",
                               "ERROR: CountPendingSyncInvoices in CheckLogout time :");
}

config::SendResponse QorvelLogout(LanServer& lan) {
  log::Write("User logged out, notifying captains and closing connections...");
  lan.NotifyCaptainsOfLogoutUpdate();
  // The back office's verdict changes nothing here: the counter is logged
  // out either way.
  if (int64_t pos = config::POSID.load(); pos != 0) (void)api::Logout(pos);
  lan.StopWebSocketServer(std::chrono::steady_clock::now() + kLogoutStopWait);
  log::Write("All client connections closed and user logged out.");
  return answer::Ok({}, "User logged out successfully");
}

config::SendResponse LastSyncDecline() {
  log::Write("INFO: Start LastSyncDecline");
  // The discard logs the upload form of every billed invoice before it
  // deletes anything: the log is the trace of what the user threw away.
  if (Status s = controllers::ClearPendingInvoices(); !s.ok()) {
    log::Printf("ERROR: ClearPendingInvoices in LastSyncDecline time : {}", s.error().Text());
    return answer::Failed("Error Occure: " + s.error().Text(), s.error());
  }
  return answer::Ok({}, "Last pending invoice and orders cleared successfully.");
}

namespace {

Result<std::string> UploadFinishedInvoices() {
  auto db = answer::Store();
  if (!db.ok()) return db.error();
  return controllers::SyncInvoices(**db);
}

}  // namespace

config::SendResponse LastSyncRestore() {
  log::Write("INFO: Start LastSyncRestore");
  Result<std::string> done = UploadFinishedInvoices();
  if (!done.ok()) {
    // What was not accepted stays in the store and the journal for the
    // sync queue; the page shows the text as a warning.
    log::Printf("WARN: SyncInvoices in LastSyncRestore time : {}", done.error().Text());
    return answer::Ok({}, done.error().Text());
  }
  return answer::Ok({}, *done);
}

config::SendResponse SyncInvoices(LanServer& lan) {
  log::Write("INFO: Change OnlineMode time SyncInvoices ");
  Result<std::string> done = UploadFinishedInvoices();
  if (!done.ok()) {
    log::Printf("ERROR: SyncInvoices time in SyncInvoices: {}", done.error().Text());
    return answer::Failed(done.error());
  }
  lan.NotifyCaptainsOfTableUpdate();
  return answer::Ok({}, *done);
}

void BindLogoutMethods(BridgeRegistry& registry, std::shared_ptr<LanServer> lan) {
  auto bind = [&registry](std::string_view name, Invoker fn) { answer::Bind(registry, name, std::move(fn)); };
  bind("CheckLogout", [](const Args&) -> Result<json::OrderedJson> { return CheckLogout().ToJson(); });
  bind("QorvelLogout", [lan](const Args&) -> Result<json::OrderedJson> { return QorvelLogout(*lan).ToJson(); });
  bind("LastSyncDecline", [](const Args&) -> Result<json::OrderedJson> { return LastSyncDecline().ToJson(); });
  bind("LastSyncRestore", [](const Args&) -> Result<json::OrderedJson> { return LastSyncRestore().ToJson(); });
  bind("SyncInvoices", [lan](const Args&) -> Result<json::OrderedJson> { return SyncInvoices(*lan).ToJson(); });
}

}  // namespace qd::app
