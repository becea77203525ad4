// Print management: the KOT printer profiles, the invoice printer settings,
// the installed printers and kitchen categories, the test prints of a
// printer and of a printer type, the reprint of one KOT on its profiles and
// the print of a pending bill.
//
// Each method is one printing or store operation: it logs a failure with
// its own prefix and answers it. Printer names from the page reach the
// print server only as arguments of its API. The reprint of a KOT and the
// pending bill answer once their tickets are laid out and print after, on
// the context's runner, whose print failures reach the page as events; the
// test prints, whose answer says whether the printer took the job, print
// on the page call's task within the spooler's deadline. Safe from any
// number of page-call tasks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/app/app_context.h"
#include "backend/config/send_response.h"
#include "backend/database/models/kot_printer_profiles.h"
#include "backend/database/models/printer_settings.h"

namespace qd::app {

// Profile 0: every enabled profile that has items of the KOT.
config::SendResponse PrintKot(AppContext& ctx, int64_t kot_id, int64_t profile_id);
// The same for KOT `kot_number` of an invoice that only the back office
// keeps (its id there): its bill was uploaded and left this computer.
config::SendResponse PrintOnlineKot(AppContext& ctx, int64_t online_invoice_id, int64_t kot_number,
                                    int64_t profile_id);
config::SendResponse GetKotPrinterProfiles(AppContext& ctx);
config::SendResponse SaveKotPrinterProfiles(AppContext& ctx, const std::vector<models::KotPrinterProfile>& profiles);
config::SendResponse GetKitchenCategories(AppContext& ctx);
config::SendResponse TestPrintTicket(AppContext& ctx, const std::string& printer);
config::SendResponse TestPrintInvoice(AppContext& ctx, const std::string& printer, const std::string& preset_key);
config::SendResponse TestPrintKotProfile(AppContext& ctx, const std::string& printer, const std::string& preset_key);
config::SendResponse PrintPendingBill(AppContext& ctx, int64_t inv_id);
config::SendResponse GetPrinterSettings(AppContext& ctx);
config::SendResponse GetInstalledPrinters(AppContext& ctx);
config::SendResponse SavePrinterSettings(AppContext& ctx, const models::PrinterSettings& settings);

}  // namespace qd::app
