// Every page-callable method of App with its head. The pages' shared module
// has one wrapper for each of these names, and a test keeps the two equal.
#include "backend/app/bridge.h"

namespace qd::app {

BridgeRegistry BridgeRegistry::WithMethodIndex() {
  const Param I{ParamKind::Int}, B{ParamKind::Bool}, T{ParamKind::Text};
  auto R = [](std::string_view kind) { return Param{ParamKind::Record, kind}; };
  auto RL = [](std::string_view kind) { return Param{ParamKind::RecordList, kind}; };
  const Param IL{ParamKind::IntList};

  BridgeRegistry r;
  // App mode and the network.
  r.Add("UpdateAppMode", {I});
  r.Add("GetAppMode", {});
  // Dashboard start data.
  r.Add("GetPOSInitData", {});
  r.Add("GetTables", {});
  r.Add("GetSections", {});
  r.Add("GetKDSSettings", {});
  // Invoice print and share.
  r.Add("PrintInvoice", {I, B});
  r.Add("ShareInvoice", {I, B});
  r.Add("ShareInvoiceNative", {T});
  // Orders.
  r.Add("SubmitKot", {R("SubmitKotRequest"), I});
  r.Add("EditKot", {I, RL("OrderItem"), I});
  r.Add("DeleteKot", {I, I});
  r.Add("MoveKot", {I, T, I, I});
  r.Add("MoveTable", {I, I, I});
  r.Add("GenerateInvoice", {R("GenerateInvoiceRequest"), I, I});
  r.Add("SubmitInvoice", {R("SubmitInvoiceRequest"), I});
  r.Add("UpdateInvoice", {R("SubmitInvoiceRequest"), I});
  r.Add("UpdateInvoiceRcpt", {I, RL("RcptDetail"), T});
  r.Add("ReassignInvoiceTable", {I, T, B, T, I});
  // Tables, invoice reads, dashboard reports.
  r.Add("GetDashReports", {});
  r.Add("GetInvoiceByTableId", {I});
  r.Add("GetInvoiceByInvId", {I});
  r.Add("GetInvoiceList", {I, I});
  r.Add("FreeTable", {I});
  r.Add("HealStaleTable", {I});
  r.Add("ReserverdTable", {I, I});
  r.Add("ChangeRunningTable", {I});
  r.Add("ClosedTable", {I});
  r.Add("UpdateCustomerDetailsOnly", {I, T, T, T, I, T});
  // Login and version.
  r.Add("QorvelLogin", {T, T});
  r.Add("GetAppVersionInfo", {});
  r.Add("CheckUpdateVersion", {});
  // LAN server start.
  r.Add("RetrySocket", {});
  // Logout and last sync.
  r.Add("LastSyncDecline", {});
  r.Add("LastSyncRestore", {});
  r.Add("CheckLogout", {});
  r.Add("QorvelLogout", {});
  r.Add("SyncInvoices", {});
  // Invoice sync queue and support.
  r.Add("CheckPendingInvoices", {});
  r.Add("GetFailedSyncInvoices", {});
  r.Add("RetrySyncInvoice", {T});
  r.Add("GetSyncReport", {});
  r.Add("RemoveSyncQueueInvoice", {T});
  r.Add("GetSyncStatusDetail", {T});
  r.Add("SendSupportTicket", {T, T});
  // Data sync centre.
  r.Add("GetDataSyncCenterStatus", {});
  r.Add("SyncMasterData", {B, B, B, B, B});
  // Printer settings and test prints.
  r.Add("PrintKot", {I, I});
  r.Add("GetKotPrinterProfiles", {});
  r.Add("SaveKotPrinterProfiles", {RL("KotPrinterProfile")});
  r.Add("GetKitchenCategories", {});
  r.Add("TestPrintTicket", {T});
  r.Add("TestPrintInvoice", {T, T});
  r.Add("TestPrintKotProfile", {T, T});
  r.Add("PrintPendingBill", {I});
  r.Add("GetPrinterSettings", {});
  r.Add("GetInstalledPrinters", {});
  r.Add("SavePrinterSettings", {R("PrinterSettings")});
  // Day end, business date, web login, payment QR.
  r.Add("CheckDayEnd", {});
  r.Add("UpdateOMSDate", {T, I});
  r.Add("QorvelWebLoginURL", {});
  r.Add("GetUPIQRCode", {});
  // Captain devices.
  r.Add("SyncCaptain", {});
  r.Add("GetCaptainList", {});
  r.Add("GetCaptainDetails", {I});
  r.Add("DisconnectCaptain", {I});
  // Kitchen display.
  r.Add("SaveKDSSettings", {R("KDSSettingStruct")});
  r.Add("PendingKitchenKotItems", {});
  r.Add("UpdateDeliveryItemStatus", {IL, I});
  // Customer orders.
  r.Add("NotifyCustomerOrder", {I});
  r.Add("UpdateCustOrderMinAgo", {I});
  r.Add("GetCustomerOrder", {T});
  return r;
}

}  // namespace qd::app
