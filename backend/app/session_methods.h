// The page methods of the session, upload and back-office screens: logout
// and the left-over invoices of an earlier session, the invoice upload queue
// and its support tickets, the day end and business date, the web back-office
// link and the payment QR image.
//
// Each is a free function of the answer it gives the pages, bound by name in
// method_index.cpp. The uploads go through the workflows' invoice_sync
// functions, so every upload started here takes the upload lock. The
// methods keep no state; they work on the context's store and connectivity
// state and read the process-wide session values when they run, and are
// safe from any number of page-call tasks.
//
// Nothing here logs the web-login link or its token, nor the payment QR
// image's contents.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "backend/app/app_context.h"
#include "backend/config/send_response.h"

namespace qd::app {

// ---- Logout and the left-over invoices ------------------------------------
config::SendResponse CheckLogout(AppContext& ctx);
config::SendResponse QorvelLogout(AppContext& ctx);
config::SendResponse LastSyncDecline(AppContext& ctx);
config::SendResponse LastSyncRestore(AppContext& ctx);
config::SendResponse SyncInvoices(AppContext& ctx);

// The open orders and the invoices ready for upload (`pending_invoices`,
// `pending_tables`, `pending_sync_invoices`), as the logout, the day end and
// the header badge ask for them; a failed count is logged as its caller's
// line ("<log text> <error>") and answered as the failure.
config::SendResponse PendingCounts(AppContext& ctx, std::string_view pending_log, std::string_view sync_log);

// ---- The invoice upload queue and support tickets ------------------------
config::SendResponse CheckPendingInvoices(AppContext& ctx);
config::SendResponse GetFailedSyncInvoices(AppContext& ctx);
config::SendResponse RetrySyncInvoice(AppContext& ctx, const std::string& inv_no);
config::SendResponse GetSyncReport(AppContext& ctx);
config::SendResponse RemoveSyncQueueInvoice(AppContext& ctx, const std::string& inv_no);
config::SendResponse GetSyncStatusDetail(AppContext& ctx, const std::string& inv_no);
config::SendResponse SendSupportTicket(AppContext& ctx, const std::string& inv_no, const std::string& note);

// ---- Day end, business date, web login, payment QR ------------------------
config::SendResponse CheckDayEnd(AppContext& ctx);
config::SendResponse UpdateOMSDate(AppContext& ctx, const std::string& oms_date, int64_t oms_date_id);
config::SendResponse QorvelWebLoginURL();
config::SendResponse GetUPIQRCode();

}  // namespace qd::app
