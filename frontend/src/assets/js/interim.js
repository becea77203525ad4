// What the page does, for now, where a screen it calls is not built yet:
// each entry point below is looked up in the table of screen entry points
// (screens.js) like any other and answers with this interim behaviour until
// its screen registers the real one. Whoever builds a screen registers its
// entry points from the screen's module and deletes their lines here; the
// tests' list of names still waiting shrinks with them.
/* global $, Swal */
import { callEntry, waitingEntries } from "./screens.js";
import { SyncInvoices, hideLoading, showLoading, toast } from "./shared.js";

const nothing = () => undefined;

waitingEntries({
  // Session dialogs: the start-up version check and About do nothing yet;
  // the logout asks plainly before logging out (the store keeps every order:
  // the next login offers them again).
  checkAppVersionPrompt: nothing,
  openAboutModal: nothing,
  openLogoutConfirm: () =>
    Swal.fire({
      text: "Are you sure you want to logout?",
      showCancelButton: true,
      confirmButtonText: "Logout",
      cancelButtonText: "Cancel",
    }).then((r) => {
      if (r.isConfirmed) callEntry("logoutBtn");
    }),

  // Invoice sync: the header's icon opens nothing yet; the connectivity
  // dialog's "Yes" uploads through SyncInvoices and, once the upload has
  // answered, returns online (invoices it could not upload stay queued and
  // counted on the badge).
  openInvoiceSyncModal: nothing,
  syncInvoice: async () => {
    showLoading();
    try {
      const r = await SyncInvoices();
      toast(r && r.success ? "success" : "error", (r && r.message) || "");
    } catch (e) {
      toast("error", (e && e.message) || "");
    } finally {
      hideLoading();
      $("#internet_available_alert").modal("hide");
    }
    if (window.config.appModeStatus !== 0) await callEntry("switchAppMode", 0);
    if (window.pageName === "dashboard") callEntry("fetchTables");
    callEntry("updateInvoiceSyncBadge");
  },

  // Print management: a print that needs printer settings says so.
  openPrinterSettingModel: () => toast("warning", "Please set up the printers first."),
  loadPrinterSettingsForm: nothing,
  loadKotPrintDropdown: nothing,

  // Day end.
  checkDayEnd: nothing,
});
