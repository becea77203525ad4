// Every page-callable method, bound from its function: the parameter kinds
// come from the function's head, so the compiler holds this list to the
// bodies. The pages have one wrapper for each of these names
// (frontend/src/assets/js/app_methods.js), and a test keeps the two equal.
#include "backend/app/method_index.h"

#include "backend/app/app_methods.h"
#include "backend/app/captain_methods.h"
#include "backend/app/customer_order_methods.h"
#include "backend/app/dashboard_methods.h"
#include "backend/app/invoice_print_methods.h"
#include "backend/app/kitchen_methods.h"
#include "backend/app/order_methods.h"
#include "backend/app/printer_methods.h"
#include "backend/app/record_args.h"
#include "backend/app/session_methods.h"
#include "backend/app/sync_centre_methods.h"
#include "backend/app/table_methods.h"

namespace qd::app {

void BindPageMethods(BridgeRegistry& r, AppContext& ctx) {
  // App mode and the network.
  r.Bind<&UpdateAppMode>("UpdateAppMode", ctx);
  r.Bind<&GetAppMode>("GetAppMode", ctx);
  // Dashboard start data.
  r.Bind<&GetPOSInitData>("GetPOSInitData", ctx);
  r.Bind<&GetTables>("GetTables", ctx);
  r.Bind<&GetSections>("GetSections", ctx);
  r.Bind<&GetKDSSettings>("GetKDSSettings", ctx);
  // Invoice print and share.
  r.Bind<&PrintInvoice>("PrintInvoice", ctx);
  r.Bind<&ShareInvoice>("ShareInvoice", ctx);
  r.Bind<&ShareInvoiceNative>("ShareInvoiceNative");
  // Orders.
  r.Bind<&SubmitKot>("SubmitKot", ctx);
  r.Bind<&EditKot>("EditKot", ctx);
  r.Bind<&DeleteKot>("DeleteKot", ctx);
  r.Bind<&MoveKot>("MoveKot", ctx);
  r.Bind<&MoveTable>("MoveTable", ctx);
  r.Bind<&GenerateInvoice>("GenerateInvoice", ctx);
  r.Bind<&SubmitInvoice>("SubmitInvoice", ctx);
  r.Bind<&UpdateInvoice>("UpdateInvoice", ctx);
  r.Bind<&UpdateInvoiceRcpt>("UpdateInvoiceRcpt", ctx);
  r.Bind<&ReassignInvoiceTable>("ReassignInvoiceTable", ctx);
  // Tables, invoice reads, dashboard reports.
  r.Bind<&GetDashReports>("GetDashReports", ctx);
  r.Bind<&GetInvoiceByTableId>("GetInvoiceByTableId", ctx);
  r.Bind<&GetInvoiceByInvId>("GetInvoiceByInvId", ctx);
  r.Bind<&GetInvoiceList>("GetInvoiceList", ctx);
  r.Bind<&FreeTable>("FreeTable", ctx);
  r.Bind<&HealStaleTable>("HealStaleTable", ctx);
  r.Bind<&ReserverdTable>("ReserverdTable", ctx);
  r.Bind<&ChangeRunningTable>("ChangeRunningTable", ctx);
  r.Bind<&ClosedTable>("ClosedTable", ctx);
  r.Bind<&UpdateCustomerDetailsOnly>("UpdateCustomerDetailsOnly", ctx);
  // Login and version.
  r.Bind<&QorvelLogin>("QorvelLogin", ctx);
  r.Bind<&GetAppVersionInfo>("GetAppVersionInfo");
  r.Bind<&CheckUpdateVersion>("CheckUpdateVersion");
  // LAN server start.
  r.Bind<&RetrySocket>("RetrySocket", ctx);
  // Logout and last sync.
  r.Bind<&LastSyncDecline>("LastSyncDecline", ctx);
  r.Bind<&LastSyncRestore>("LastSyncRestore", ctx);
  r.Bind<&CheckLogout>("CheckLogout", ctx);
  r.Bind<&QorvelLogout>("QorvelLogout", ctx);
  r.Bind<&SyncInvoices>("SyncInvoices", ctx);
  // Invoice sync queue and support.
  r.Bind<&CheckPendingInvoices>("CheckPendingInvoices", ctx);
  r.Bind<&GetFailedSyncInvoices>("GetFailedSyncInvoices", ctx);
  r.Bind<&RetrySyncInvoice>("RetrySyncInvoice", ctx);
  r.Bind<&GetSyncReport>("GetSyncReport", ctx);
  r.Bind<&RemoveSyncQueueInvoice>("RemoveSyncQueueInvoice", ctx);
  r.Bind<&GetSyncStatusDetail>("GetSyncStatusDetail", ctx);
  r.Bind<&SendSupportTicket>("SendSupportTicket", ctx);
  // Data sync centre.
  r.Bind<&GetDataSyncCenterStatus>("GetDataSyncCenterStatus", ctx);
  r.Bind<&SyncMasterData>("SyncMasterData", ctx);
  // Printer settings and test prints.
  r.Bind<&PrintKot>("PrintKot", ctx);
  r.Bind<&PrintOnlineKot>("PrintOnlineKot", ctx);
  r.Bind<&GetKotPrinterProfiles>("GetKotPrinterProfiles", ctx);
  r.Bind<&SaveKotPrinterProfiles>("SaveKotPrinterProfiles", ctx);
  r.Bind<&GetKitchenCategories>("GetKitchenCategories", ctx);
  r.Bind<&TestPrintTicket>("TestPrintTicket", ctx);
  r.Bind<&TestPrintInvoice>("TestPrintInvoice", ctx);
  r.Bind<&TestPrintKotProfile>("TestPrintKotProfile", ctx);
  r.Bind<&PrintPendingBill>("PrintPendingBill", ctx);
  r.Bind<&GetPrinterSettings>("GetPrinterSettings", ctx);
  r.Bind<&GetInstalledPrinters>("GetInstalledPrinters", ctx);
  r.Bind<&SavePrinterSettings>("SavePrinterSettings", ctx);
  // Day end, business date, web login, payment QR.
  r.Bind<&CheckDayEnd>("CheckDayEnd", ctx);
  r.Bind<&UpdateOMSDate>("UpdateOMSDate", ctx);
  r.Bind<&QorvelWebLoginURL>("QorvelWebLoginURL");
  r.Bind<&GetUPIQRCode>("GetUPIQRCode");
  // Captain devices.
  r.Bind<&SyncCaptain>("SyncCaptain", ctx);
  r.Bind<&GetCaptainList>("GetCaptainList", ctx);
  r.Bind<&GetCaptainDetails>("GetCaptainDetails", ctx);
  r.Bind<&DisconnectCaptain>("DisconnectCaptain", ctx);
  // Kitchen display.
  r.Bind<&SaveKDSSettings>("SaveKDSSettings", ctx);
  r.Bind<&PendingKitchenKotItems>("PendingKitchenKotItems", ctx);
  r.Bind<&UpdateDeliveryItemStatus>("UpdateDeliveryItemStatus", ctx);
  // Customer orders.
  r.Bind<&NotifyCustomerOrder>("NotifyCustomerOrder", ctx);
  r.Bind<&UpdateCustOrderMinAgo>("UpdateCustOrderMinAgo");
  r.Bind<&GetCustomerOrder>("GetCustomerOrder", ctx);
}

}  // namespace qd::app
