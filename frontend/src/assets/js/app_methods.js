// The App methods as the screens call them: one wrapper per method of the
// program's registry, each one line answering a Promise of the method's
// answer, so that no screen knows which host runs it (a C++ test checks
// that these names are the registry's). Beside them `callApp`, which gives
// a call its failure policy in one line, and the bridge's own operations:
// a web address opened in the system browser, the program's end.
import { alertText, networkErrorAlert, toast } from "./dialogs.js";

export const UpdateAppMode = (...a) => QorvelBridge.call("UpdateAppMode", a);
export const GetAppMode = (...a) => QorvelBridge.call("GetAppMode", a);
export const GetPOSInitData = (...a) => QorvelBridge.call("GetPOSInitData", a);
export const GetTables = (...a) => QorvelBridge.call("GetTables", a);
export const GetSections = (...a) => QorvelBridge.call("GetSections", a);
export const GetKDSSettings = (...a) => QorvelBridge.call("GetKDSSettings", a);
export const PrintInvoice = (...a) => QorvelBridge.call("PrintInvoice", a);
export const ShareInvoice = (...a) => QorvelBridge.call("ShareInvoice", a);
export const ShareInvoiceNative = (...a) => QorvelBridge.call("ShareInvoiceNative", a);
export const SubmitKot = (...a) => QorvelBridge.call("SubmitKot", a);
export const EditKot = (...a) => QorvelBridge.call("EditKot", a);
export const DeleteKot = (...a) => QorvelBridge.call("DeleteKot", a);
export const MoveKot = (...a) => QorvelBridge.call("MoveKot", a);
export const MoveTable = (...a) => QorvelBridge.call("MoveTable", a);
export const GenerateInvoice = (...a) => QorvelBridge.call("GenerateInvoice", a);
export const SubmitInvoice = (...a) => QorvelBridge.call("SubmitInvoice", a);
export const UpdateInvoice = (...a) => QorvelBridge.call("UpdateInvoice", a);
export const UpdateInvoiceRcpt = (...a) => QorvelBridge.call("UpdateInvoiceRcpt", a);
export const ReassignInvoiceTable = (...a) => QorvelBridge.call("ReassignInvoiceTable", a);
export const GetDashReports = (...a) => QorvelBridge.call("GetDashReports", a);
export const GetInvoiceByTableId = (...a) => QorvelBridge.call("GetInvoiceByTableId", a);
export const GetInvoiceByInvId = (...a) => QorvelBridge.call("GetInvoiceByInvId", a);
export const GetInvoiceList = (...a) => QorvelBridge.call("GetInvoiceList", a);
export const FreeTable = (...a) => QorvelBridge.call("FreeTable", a);
export const HealStaleTable = (...a) => QorvelBridge.call("HealStaleTable", a);
export const ReserverdTable = (...a) => QorvelBridge.call("ReserverdTable", a);
export const ChangeRunningTable = (...a) => QorvelBridge.call("ChangeRunningTable", a);
export const ClosedTable = (...a) => QorvelBridge.call("ClosedTable", a);
export const UpdateCustomerDetailsOnly = (...a) => QorvelBridge.call("UpdateCustomerDetailsOnly", a);
export const QorvelLogin = (...a) => QorvelBridge.call("QorvelLogin", a);
export const GetAppVersionInfo = (...a) => QorvelBridge.call("GetAppVersionInfo", a);
export const CheckUpdateVersion = (...a) => QorvelBridge.call("CheckUpdateVersion", a);
export const RetrySocket = (...a) => QorvelBridge.call("RetrySocket", a);
export const LastSyncDecline = (...a) => QorvelBridge.call("LastSyncDecline", a);
export const LastSyncRestore = (...a) => QorvelBridge.call("LastSyncRestore", a);
export const CheckLogout = (...a) => QorvelBridge.call("CheckLogout", a);
export const QorvelLogout = (...a) => QorvelBridge.call("QorvelLogout", a);
export const SyncInvoices = (...a) => QorvelBridge.call("SyncInvoices", a);
export const CheckPendingInvoices = (...a) => QorvelBridge.call("CheckPendingInvoices", a);
export const GetFailedSyncInvoices = (...a) => QorvelBridge.call("GetFailedSyncInvoices", a);
export const RetrySyncInvoice = (...a) => QorvelBridge.call("RetrySyncInvoice", a);
export const GetSyncReport = (...a) => QorvelBridge.call("GetSyncReport", a);
export const RemoveSyncQueueInvoice = (...a) => QorvelBridge.call("RemoveSyncQueueInvoice", a);
export const GetSyncStatusDetail = (...a) => QorvelBridge.call("GetSyncStatusDetail", a);
export const SendSupportTicket = (...a) => QorvelBridge.call("SendSupportTicket", a);
export const GetDataSyncCenterStatus = (...a) => QorvelBridge.call("GetDataSyncCenterStatus", a);
export const SyncMasterData = (...a) => QorvelBridge.call("SyncMasterData", a);
export const PrintKot = (...a) => QorvelBridge.call("PrintKot", a);
export const PrintOnlineKot = (...a) => QorvelBridge.call("PrintOnlineKot", a);
export const GetKotPrinterProfiles = (...a) => QorvelBridge.call("GetKotPrinterProfiles", a);
export const SaveKotPrinterProfiles = (...a) => QorvelBridge.call("SaveKotPrinterProfiles", a);
export const GetKitchenCategories = (...a) => QorvelBridge.call("GetKitchenCategories", a);
export const TestPrintTicket = (...a) => QorvelBridge.call("TestPrintTicket", a);
export const TestPrintInvoice = (...a) => QorvelBridge.call("TestPrintInvoice", a);
export const TestPrintKotProfile = (...a) => QorvelBridge.call("TestPrintKotProfile", a);
export const PrintPendingBill = (...a) => QorvelBridge.call("PrintPendingBill", a);
export const GetPrinterSettings = (...a) => QorvelBridge.call("GetPrinterSettings", a);
export const GetInstalledPrinters = (...a) => QorvelBridge.call("GetInstalledPrinters", a);
export const SavePrinterSettings = (...a) => QorvelBridge.call("SavePrinterSettings", a);
export const CheckDayEnd = (...a) => QorvelBridge.call("CheckDayEnd", a);
export const UpdateOMSDate = (...a) => QorvelBridge.call("UpdateOMSDate", a);
export const QorvelWebLoginURL = (...a) => QorvelBridge.call("QorvelWebLoginURL", a);
export const GetUPIQRCode = (...a) => QorvelBridge.call("GetUPIQRCode", a);
export const SyncCaptain = (...a) => QorvelBridge.call("SyncCaptain", a);
export const GetCaptainList = (...a) => QorvelBridge.call("GetCaptainList", a);
export const GetCaptainDetails = (...a) => QorvelBridge.call("GetCaptainDetails", a);
export const DisconnectCaptain = (...a) => QorvelBridge.call("DisconnectCaptain", a);
export const SaveKDSSettings = (...a) => QorvelBridge.call("SaveKDSSettings", a);
export const PendingKitchenKotItems = (...a) => QorvelBridge.call("PendingKitchenKotItems", a);
export const UpdateDeliveryItemStatus = (...a) => QorvelBridge.call("UpdateDeliveryItemStatus", a);
export const NotifyCustomerOrder = (...a) => QorvelBridge.call("NotifyCustomerOrder", a);
export const UpdateCustOrderMinAgo = (...a) => QorvelBridge.call("UpdateCustOrderMinAgo", a);
export const GetCustomerOrder = (...a) => QorvelBridge.call("GetCustomerOrder", a);

// ---- A call and its failure policy ----

// A text of the policy, or one made from the error's text.
const policyText = (given, message) => (typeof given === "function" ? given(message) : given === true ? message : given);

// Calls an App method (`method` is its wrapper above, or one of the
// bridge's own operations below) with `args` and answers its answer, or
// undefined when the call failed outright: the bridge refused it or the
// program did not reply in time (an answer of the program is never
// undefined). What the cashier and the console get then
// is the call site's `policy`:
//   log: "label" | true       console.log(label, the error's text)
//   toast: "text" | true | (errorText) => text
//                             an error toast with the text (true: the error's)
//   alert: "text" | true      an error alert with the text (true: "Network
//                             or internal error: " and the error's text)
//   silent: true              nothing
//   onFail: (error) => ...    runs after those (a button enabled again, ...)
export async function callApp(method, args, policy) {
  const p = policy || {};
  if (!("log" in p || "toast" in p || "alert" in p || p.silent === true || "onFail" in p)) {
    throw new Error("callApp: a call needs its failure policy");
  }
  try {
    return await method(...args);
  } catch (e) {
    const message = e && e.message;
    if (p.log === true) console.log(message);
    else if (p.log !== undefined) console.log(p.log, message);
    if (p.toast !== undefined) toast("error", policyText(p.toast, message));
    if (p.alert === true) networkErrorAlert(e);
    else if (p.alert !== undefined) alertText("error", p.alert);
    if (p.onFail) p.onFail(e);
    return undefined;
  }
}

// ---- An answer ----

// Whether the answer of an App method reports success, and its message.
export const succeeded = (r) => !!(r && r.success);
export const messageOf = (r, fallback = "") => (r && r.message != null && r.message !== "" ? String(r.message) : fallback);

// ---- The bridge's own operations ----

// Opens a web address in the system browser: http and https only, anything
// else is not passed on.
export function gotoWeb(url) {
  const text = String(url == null ? "" : url).trim();
  if (!/^https?:\/\//i.test(text)) {
    console.log("Not a web address; not opened");
    return Promise.resolve(false);
  }
  return QorvelBridge.openURL(text);
}

// Opens the page `path` ("/login", "/inquiry") of the web back office, whose
// address is the program's setting, in the system browser.
export async function gotoWebPage(path) {
  const base = await QorvelBridge.webBaseURL().catch(() => "");
  if (!base) {
    console.log("The web back office's address is not known to the page");
    return false;
  }
  return gotoWeb(String(base).replace(/\/$/, "") + path);
}

export function closeApp() {
  return QorvelBridge.quit();
}
