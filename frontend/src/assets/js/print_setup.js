// The printer-setup detour: an action that would print before the printer
// settings were ever saved is kept in the page state and Print Management
// opens; once they are saved, Print Management runs it again (printers.js).
import { printSetup } from "./page_state.js";
import { callEntry } from "./screens.js";
import { storageJson } from "./storage.js";

// The printer settings were saved once in Print Management.
export function printerSettingsSaved() {
  const p = storageJson("restoPrinterSettings", {});
  return !!(p && p.saved_settings);
}

// The page actions that may wait for printer settings, each a screen entry
// that Print Management runs again with its argument once they are saved.
// An action detours only when it is listed here, so that none is kept
// that would not be replayed.
export const printDetourActions = Object.freeze(["submitKot", "updateKot", "createInvoice", "submitInvoice", "printInvoice"]);

// An action that would print while printer settings were never saved:
// remember it for Print Management to replay, and open Print Management.
export function detourToPrinterSetup(action, arg) {
  if (!printDetourActions.includes(action)) throw new Error(`${action} cannot wait for printer settings`);
  printSetup.pendingPrintAction = `${action}|${parseInt(arg, 10) || 0}`;
  callEntry("openPrinterSettingModel");
}
