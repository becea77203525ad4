// Print management: the KOT printer profiles, the invoice printer settings,
// the installed printers and kitchen categories, the test prints of a
// printer and of a printer type, the reprint of one KOT on its profiles and
// the print of a pending bill.
//
// Each method is one printing or store operation: it logs a failure with
// its own prefix and answers it. Printer names from the page reach the
// print server only as arguments of its API. Prints are synchronous on the
// page call's task. Safe from any number of page-call tasks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/app/bridge.h"
#include "backend/config/send_response.h"
#include "backend/database/models/kot_printer_profiles.h"
#include "backend/database/models/printer_settings.h"

namespace qd::app {

// Profile 0: every enabled profile that has items of the KOT.
config::SendResponse PrintKot(int64_t kot_id, int64_t profile_id);
config::SendResponse GetKotPrinterProfiles();
config::SendResponse SaveKotPrinterProfiles(const std::vector<models::KotPrinterProfile>& profiles);
config::SendResponse GetKitchenCategories();
config::SendResponse TestPrintTicket(const std::string& printer);
config::SendResponse TestPrintInvoice(const std::string& printer, const std::string& preset_key);
config::SendResponse TestPrintKotProfile(const std::string& printer, const std::string& preset_key);
config::SendResponse PrintPendingBill(int64_t inv_id);
config::SendResponse GetPrinterSettings();
config::SendResponse GetInstalledPrinters();
config::SendResponse SavePrinterSettings(const models::PrinterSettings& settings);

// Also registers the decoders of the profile and settings records.
void BindPrinterMethods(BridgeRegistry& registry);

}  // namespace qd::app
