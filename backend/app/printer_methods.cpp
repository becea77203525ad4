/*
 * Answers the page's printing calls, mostly in one order: open the store, do the operation, log
 * and answer a failure or build the success data. A store that did not open is folded into the
 * operation's own result in many of them, so one check covers both. Reprints and the pending bill
 * are laid out here and handed to the context's runner, while test prints go straight to the
 * spooler and answer what it said. The two saves read the store again, so the page shows what was
 * kept.
 */
#include "backend/app/printer_methods.h"

#include <algorithm>
#include <optional>

#include "backend/app/page_answers.h"
#include "backend/config/printer_presets.h"
#include "backend/config/session.h"
#include "backend/core/record.h"
#include "backend/database/models/kitchen_category.h"
#include "backend/database/record_map.h"
#include "backend/print_pdf/invoice_print.h"
#include "backend/print_pdf/kot_print.h"
#include "backend/print_pdf/system_printers.h"
#include "backend/print_pdf/test_tickets.h"

namespace qd::app {
namespace {

constexpr const char* kUnknownPrinterType = "Unknown printer type";

// The list is encoded to JSON text in one go and carried as such, so callers need not build a map
// for each record.
template <class T>
Value Records(const T& records) {
  return Value::Json(record::EncodeJson(records));
}

// The answer of the profile list, read from the store.
config::SendResponse ProfilesAnswer(database::Pool& db, std::string_view log_prefix) {
  auto profiles = models::GetKotPrinterProfiles(db);
  if (!profiles.ok()) return LoggedFailure(log_prefix, profiles.error());
  // One profile must have both flags: AutoPrint on a profile that is not Enabled does not count,
  // and an empty list gives false.
  const bool auto_print =
      std::any_of(profiles->begin(), profiles->end(), [](const auto& p) { return p.Enabled && p.AutoPrint; });
  return Succeeded({{"profiles", Records(*profiles)},
                    {"max_profiles", Value(static_cast<long long>(models::kMaxKotPrinterProfiles))},
                    {"kot_auto_print_enabled", auto_print},
                    {"kot_presets", Records(config::KotPrinterPresets())}},
                   "Successfully Get KOT Printer Profiles");
}

// The settings as the page reads them, from the store, into `out`; the
// logged failure otherwise.
std::optional<config::SendResponse> LoadSettingsMap(database::Pool& db, std::string_view load_prefix,
                                                    std::string_view map_prefix, Value& out) {
  // Loading and converting log under separate prefixes, which tells the two failures apart. `out`
  // is written only after both succeeded.
  auto settings = models::LoadPrinterSettings(db);
  if (!settings.ok()) return LoggedFailure(load_prefix, settings.error());
  auto map = database::StructToMap(*settings);
  if (!map.ok()) return LoggedFailure(map_prefix, map.error());
  out = Value(std::move(*map));
  return std::nullopt;
}

config::SendResponse Sent(const std::string& printer) { return Succeeded({}, "Test print sent to " + printer); }

}  // namespace

// A reprint asked for by hand answers once its tickets are laid out: what
// keeps it from printing at all (no such profile, nothing of the KOT on it)
// is the answer; a printer's refusal or silence comes after it as a print
// failure, as for every other print.
config::SendResponse PrintKot(AppContext& ctx, int64_t kot_id, int64_t profile_id) {
  auto db = OpenStore(ctx);
  // The store is dereferenced only when it opened; otherwise its error takes the place of the
  // layout's result and the check below handles both.
  auto print = db.ok() ? print_pdf::PrepareKOTToProfile(**db, kot_id, profile_id)
                       : Result<print_pdf::KotPrint>(db.error());
  if (!print.ok()) return LoggedFailure("ERROR: PrintKOT time: ", print.error());
  RunReprint(ctx, controllers::KotTicketsStep(kot_id, std::move(*print)), *db);
  return Succeeded({}, "Successfully Print Kot");
}

// The KOT left this computer with its uploaded bill: the back office's copy
// of the bill holds it. Its tickets print in no KOT's order here: the KOT
// has no edits left to keep in order with.
config::SendResponse PrintOnlineKot(AppContext& ctx, int64_t online_invoice_id, int64_t kot_number,
                                    int64_t profile_id) {
  auto db = OpenStore(ctx);
  auto print = db.ok() ? print_pdf::PrepareOnlineKOTToProfile(**db, online_invoice_id, kot_number, profile_id)
                       : Result<print_pdf::KotPrint>(db.error());
  if (!print.ok()) return LoggedFailure("ERROR: PrintOnlineKot: ", print.error());
  controllers::AfterCommit after;
  // What the layout could not prepare travels on as Unprinted, even when no job is left to print.
  after.Unprinted = std::move(print->Failed);
  // A step is added only when it has jobs, so the runner never gets an empty one from here.
  if (!print->Jobs.empty()) after.Steps.push_back({"", std::move(print->Jobs)});
  RunReprint(ctx, std::move(after), *db);
  return Succeeded({}, "Successfully Print Kot");
}

config::SendResponse GetKotPrinterProfiles(AppContext& ctx) {
  auto db = OpenStore(ctx);
  // Checked on its own because ProfilesAnswer takes a store that is already open.
  if (!db.ok()) return LoggedFailure("ERROR: GetKotPrinterProfiles: ", db.error());
  return ProfilesAnswer(**db, "ERROR: GetKotPrinterProfiles: ");
}

config::SendResponse SaveKotPrinterProfiles(AppContext& ctx, const std::vector<models::KotPrinterProfile>& profiles) {
  auto db = OpenStore(ctx);
  Status s = db.ok() ? models::SaveKotPrinterProfiles(**db, profiles) : Status(db.error());
  if (!s.ok()) return LoggedFailure("ERROR: SaveKotPrinterProfiles: ", s.error());
  // A store that did not open has returned above through `s`, so the dereference holds. A failure
  // answered from here is one of reading back, after the save succeeded.
  return ProfilesAnswer(**db, "ERROR: SaveKotPrinterProfiles: ");
}

config::SendResponse GetKitchenCategories(AppContext& ctx) {
  auto db = OpenStore(ctx);
  // The Result type is spelled out because both branches of the conditional must have the same
  // type.
  auto categories = db.ok() ? models::GetKitchenCategories(**db)
                            : Result<std::vector<models::KitchenCategory>>(db.error());
  if (!categories.ok()) return LoggedFailure("ERROR: GetKitchenCategories: ", categories.error());
  return Succeeded({{"categories", Records(*categories)}}, "Successfully Get Kitchen Categories");
}

config::SendResponse TestPrintTicket(AppContext& ctx, const std::string& printer) {
  // Needs only the spooler, so a ticket can be tested while no restaurant's store is open.
  if (Status s = print_pdf::PrintTestTicket(*ctx.spooler, printer); !s.ok()) {
    return LoggedFailure("ERROR: TestPrintTicket: ", s.error());
  }
  return Sent(printer);
}

config::SendResponse TestPrintInvoice(AppContext& ctx, const std::string& printer, const std::string& preset_key) {
  std::optional<config::InvoicePrinterPreset> preset = config::InvoicePresetByKey(preset_key);
  // An unknown key is refused without a log line, before the store or the spooler is touched.
  if (!preset) return Refused(kUnknownPrinterType);
  Status s;
  // Only the "pdf" pipeline needs the store. Every other value takes the ESC/POS branch, which
  // prints from the preset's dots and column widths alone.
  if (preset->Pipeline == "pdf") {
    auto db = OpenStore(ctx);
    s = db.ok() ? print_pdf::TestPrintInvoicePDF(*ctx.spooler, **db, printer, preset->Preprinted) : Status(db.error());
  } else {
    s = print_pdf::TestPrintInvoiceESCPOS(*ctx.spooler, printer, preset->Dots, preset->ColsA, preset->ColsDoubleWidth,
                                          /*withLogo=*/true, /*withKotFonts=*/false);
  }
  if (!s.ok()) return LoggedFailure("ERROR: TestPrintInvoice: ", s.error());
  return Sent(printer);
}

config::SendResponse TestPrintKotProfile(AppContext& ctx, const std::string& printer, const std::string& preset_key) {
  std::optional<config::InvoicePrinterPreset> preset = config::KotPresetByKey(preset_key);
  if (!preset) return Refused(kUnknownPrinterType);
  // The same ESC/POS test as the invoice's with its two flags reversed: no logo, but the KOT
  // fonts. Pipeline is not looked at, so a KOT preset prints this way whatever it says.
  Status s = print_pdf::TestPrintInvoiceESCPOS(*ctx.spooler, printer, preset->Dots, preset->ColsA,
                                               preset->ColsDoubleWidth, /*withLogo=*/false, /*withKotFonts=*/true);
  if (!s.ok()) return LoggedFailure("ERROR: TestPrintKotProfile: ", s.error());
  return Sent(printer);
}

config::SendResponse PrintPendingBill(AppContext& ctx, int64_t inv_id) {
  auto db = OpenStore(ctx);
  auto bill = db.ok() ? print_pdf::PreparePendingBill(**db, inv_id) : Result<print_pdf::PrintJob>(db.error());
  if (!bill.ok()) return LoggedFailure("ERROR: PrintPendingBill: ", bill.error());
  // Set before the job is moved into its step: the print runs after this method has answered, so
  // the job must carry the log prefix of a later failure itself.
  bill->LogFailure = "ERROR: PrintPendingBill: ";
  // No write comes before this; the after-commit runner is used so that the page need not wait for
  // the printer. The step is keyed by the invoice.
  RunAfterCommit(ctx, controllers::BillStep(controllers::BillOrder(inv_id), std::move(*bill)), *db);
  return Succeeded({}, "Successfully printed pending bill");
}

config::SendResponse GetPrinterSettings(AppContext& ctx) {
  auto db = OpenStore(ctx);
  if (!db.ok()) return LoggedFailure("ERROR: LoadPrinterSettings in GetPrinterSettings: ", db.error());
  Value settings;
  // A filled optional is the finished failure answer, to be returned as it is; an empty one means
  // `settings` now holds the map.
  if (auto failed = LoadSettingsMap(**db, "ERROR: LoadPrinterSettings in GetPrinterSettings: ",
                                    "ERROR: StructToMap in GetPrinterSettings: ", settings)) {
    return *failed;
  }
  return Succeeded({{"printer_settings", std::move(settings)},
                    {"has_logo", !config::RestoLogoIMGPath.load().empty()},
                    {"has_qr", !config::UPIQRCIMGPath.load().empty()},
                    {"invoice_presets", Records(config::InvoicePrinterPresets())}},
                   "Successfully Get Printer Settings");
}

config::SendResponse GetInstalledPrinters(AppContext& ctx) {
  auto printers = print_pdf::getWindowsPrinters(*ctx.spooler);
  if (!printers.ok()) return LoggedFailure("Error in getting list of installed printers: ", printers.error());
  // Each name becomes a Value; no printers found gives an empty list and still a success.
  ValueList names(printers->begin(), printers->end());
  return Succeeded({{"printers", std::move(names)}}, "Successfully Got Installed Printers");
}

config::SendResponse SavePrinterSettings(AppContext& ctx, const models::PrinterSettings& settings) {
  // Enabling needs both a printer and a type: a printer with an empty preset key is refused. With
  // the setup off either may be empty, so a half-filled form can be saved.
  if (settings.InvoiceSetupEnabled && (settings.InvoicePrinter.empty() || settings.InvPresetKey.empty())) {
    return Refused("Select an invoice printer and printer type before enabling invoice printing");
  }
  auto db = OpenStore(ctx);
  Status s = db.ok() ? models::SavePrinterSettings(**db, settings) : Status(db.error());
  if (!s.ok()) return LoggedFailure("ERROR: SavePrinterSettings in SavePrinterSettings: ", s.error());
  Value saved;
  // Answers the settings as the store now gives them rather than echoing the argument.
  if (auto failed = LoadSettingsMap(**db, "ERROR: LoadPrinterSettings in SavePrinterSettings: ",
                                    "ERROR: StructToMap in SavePrinterSettings: ", saved)) {
    return *failed;
  }
  return Succeeded({{"printer_settings", std::move(saved)}}, "Successfully Saved Printer Settings");
}

}  // namespace qd::app
