// The page methods of the session, upload and back-office screens: logout
// and the left-over invoices of an earlier session, the invoice upload queue
// and its support tickets, the day end and business date, the web back-office
// link and the payment QR image.
//
// Each is a free function of the answer it gives the pages, bound into the
// registry by the Bind* function of its family (App::BindMethods calls them
// once). The uploads go through the workflows' invoice_sync functions, so
// every upload started here takes the process-wide upload lock. The methods
// keep no state; they read the process-wide session, connectivity and store
// handle when they run and are safe from any number of page-call tasks.
//
// Nothing here logs the web-login link or its token, nor the payment QR
// image's contents.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "backend/app/bridge.h"
#include "backend/app/seams.h"
#include "backend/config/send_response.h"

namespace qd::app {

// ---- Logout and the left-over invoices ------------------------------------
config::SendResponse CheckLogout();
config::SendResponse QorvelLogout(LanServer& lan);
config::SendResponse LastSyncDecline();
config::SendResponse LastSyncRestore();
config::SendResponse SyncInvoices(LanServer& lan);
void BindLogoutMethods(BridgeRegistry& registry, std::shared_ptr<LanServer> lan);

// How long the logout waits for the LAN server's connection tasks.
inline constexpr std::chrono::seconds kLogoutStopWait{10};

// ---- The invoice upload queue and support tickets ------------------------
config::SendResponse CheckPendingInvoices();
config::SendResponse GetFailedSyncInvoices();
config::SendResponse RetrySyncInvoice(LanServer& lan, const std::string& inv_no);
config::SendResponse GetSyncReport();
config::SendResponse RemoveSyncQueueInvoice(const std::string& inv_no);
config::SendResponse GetSyncStatusDetail(const std::string& inv_no);
config::SendResponse SendSupportTicket(const std::string& inv_no, const std::string& note);
void BindSyncQueueMethods(BridgeRegistry& registry, std::shared_ptr<LanServer> lan);

// ---- Day end, business date, web login, payment QR ------------------------
config::SendResponse CheckDayEnd();
config::SendResponse UpdateOMSDate(const std::string& oms_date, int64_t oms_date_id);
config::SendResponse QorvelWebLoginURL();
config::SendResponse GetUPIQRCode();
void BindDayEndMethods(BridgeRegistry& registry);

}  // namespace qd::app
