/*
 * Collects what the dashboards show from the store and the print spooler into one answer per page
 * call. The start data is read step by step: most failures end the call, but the KOT profiles, the
 * printer names and the price templates are optional and only logged. The tables and sections
 * calls share one helper that opens the store on demand, runs a reader and wraps its list under a
 * key. The kitchen display call uses the store without that on-demand opening.
 */
#include "backend/app/dashboard_methods.h"

#include <functional>

#include "backend/app/page_answers.h"
#include "backend/core/log.h"
#include "backend/core/record.h"
#include "backend/database/models/invoice_lifecycle.h"
#include "backend/database/models/invoice_template.h"
#include "backend/database/models/kds_settings.h"
#include "backend/database/models/kot_printer_profiles.h"
#include "backend/database/models/master_data.h"
#include "backend/database/models/menu.h"
#include "backend/database/models/printer_settings.h"
#include "backend/database/models/table.h"
#include "backend/database/models/user_info.h"
#include "backend/print_pdf/system_printers.h"
#include "backend/utils/struct_json.h"

namespace qd::app {
namespace {

// Both switches must be on in the same profile: an enabled one without auto-print beside a
// disabled one with it gives false, and so does an empty list.
bool AnyProfileAutoPrints(const std::vector<models::KotPrinterProfile>& profiles) {
  for (const auto& p : profiles) {
    if (p.Enabled && p.AutoPrint) return true;
  }
  return false;
}

}  // namespace

// The reads follow one another with no transaction around them here, so a write made in between
// can show in the later parts of the answer and not in the earlier ones.
config::SendResponse GetPOSInitData(AppContext& ctx) {
  auto pool = OpenStoreOnDemand(ctx);
  if (!pool.ok()) return LoggedFailure("Error initializing database: ", pool.error());
  database::Pool& db = **pool;

  auto sections = models::GetTableSectionsJSON(db);
  if (!sections.ok()) return LoggedFailure("Error fetching sections: ", sections.error());
  auto invoice_settings = models::GetInvoiceSettingsJSON(db);
  if (!invoice_settings.ok()) return LoggedFailure("Error fetching invoice settings: ", invoice_settings.error());
  auto templates = models::GetInvoiceTemplatesJSON(db);
  if (!templates.ok()) return LoggedFailure("Error fetching invoice templates: ", templates.error());
  auto printer_settings = models::LoadPrinterSettings(db);
  if (!printer_settings.ok()) return LoggedFailure("Error fetching RestoPrinterSettings: ", printer_settings.error());

  // Stays empty when the read below fails; kotAutoPrintEnabled is then false and the dashboard
  // still gets its data.
  std::vector<models::KotPrinterProfile> profiles;
  if (auto p = models::GetKotPrinterProfiles(db); p.ok()) {
    profiles = std::move(*p);
  } else {
    log::Printf("Error fetching KOT printer profiles: {}", p.error().Text());
  }

  auto channels = models::GetRcptChannelsJSON(db);
  if (!channels.ok()) return LoggedFailure("Error fetching receipt channels: ", channels.error());
  auto user_info = models::GetUserInfosJSON(db);
  if (!user_info.ok()) return LoggedFailure("Error fetching user info: ", user_info.error());
  auto menus = models::GetOMSMenuJSON(db);
  if (!menus.ok()) return LoggedFailure("Error fetching menus: ", menus.error());
  auto default_template = models::GetDefaultInvoiceTemplate(db);
  if (!default_template.ok()) return LoggedFailure("Error fetching default invoice template: ", default_template.error());
  // A template that was read but cannot be turned into JSON fails the whole call, like a failed
  // read.
  auto template_text = utils::StructToJson(*default_template);
  if (!template_text.ok()) return LoggedFailure("Error marshalling invoice: ", template_text.error());
  auto promos = models::GetActiveCouponsJSON(db);
  if (!promos.ok()) return LoggedFailure("Error fetching active coupons: ", promos.error());

  Value printer_names;  // null when the list cannot be read
  // The page can tell two cases apart: a spooler that answers with no printers gives an empty
  // list, a failed query gives null.
  if (auto names = print_pdf::getWindowsPrinters(*ctx.spooler); names.ok()) {
    ValueList list;
    for (std::string& n : *names) list.emplace_back(std::move(n));
    printer_names = Value(std::move(list));
  } else {
    log::Printf("Error in getting list of installed printers: {}", names.error().Text());
  }
  Value price_templates;  // null when they cannot be read
  // Optional like the printer names: a failure is logged and the answer carries null in its place.
  if (auto pt = models::GetPriceTemplatesJSON(db); pt.ok()) {
    price_templates = Value(std::move(*pt));
  } else {
    log::Printf("Error fetching price templates: {}", pt.error().Text());
  }

  // The lists are moved into the answer, so the results above must not be read after this point.
  return Succeeded(
      ValueMap{
          {"sections", std::move(*sections)},
          {"invoiceSettings", std::move(*invoice_settings)},
          {"invoiceTemplates", std::move(*templates)},
          {"restoPrinterSettings", Value::Json(record::ToJson(*printer_settings))},
          {"kotAutoPrintEnabled", AnyProfileAutoPrints(profiles)},
          {"receiptChannels", std::move(*channels)},
          {"userInfo", std::move(*user_info)},
          {"menus", std::move(*menus)},
          {"defaultInvoiceTemplate", std::move(*template_text)},
          {"promoCodes", std::move(*promos)},
          {"printerNames", std::move(printer_names)},
          {"priceTemplates", std::move(price_templates)},
      },
      "");
}

namespace {

// GetTables and GetSections: one list of the store under `key`, the store
// opened first when no login has opened it.
config::SendResponse StoreList(AppContext& ctx, std::string_view key,
                               const std::function<Result<ValueList>(database::Pool&)>& read,
                               std::string_view failure_log) {
  // A failure to open is returned with its own message but not logged here, unlike a failed read.
  auto pool = OpenStoreOnDemand(ctx);
  if (!pool.ok()) return Failed("Failed to initialize database", pool.error());
  auto list = read(**pool);
  if (!list.ok()) {
    log::Printf("{}{}", failure_log, list.error().Text());
    // The message is empty, so what went wrong travels only in the error; the caller's log prefix
    // says which list failed.
    return Failed("", list.error());
  }
  return Succeeded(ValueMap{{std::string(key), std::move(*list)}}, "");
}

}  // namespace

config::SendResponse GetTables(AppContext& ctx) {
  // A lambda is needed because this reader also takes the environment. Capturing by reference is
  // sound, since StoreList runs the reader before it returns and does not keep it.
  return StoreList(
      ctx, "tables", [&](database::Pool& db) { return models::GetTablesJSON(db, *ctx.env); },
      "ERROR: GetTablesJSON in GetTables time : ");
}

config::SendResponse GetSections(AppContext& ctx) {
  // This reader already has the signature StoreList expects, so it is passed directly.
  return StoreList(ctx, "sections", &models::GetTableSectionsJSON, "ERROR: GetTableSectionsJSON in GetSections time : ");
}

config::SendResponse GetKDSSettings(AppContext& ctx) {
  // Not the on-demand opening of the other calls here: when the store is not available, the page
  // gets that error.
  auto pool = OpenStore(ctx);
  if (!pool.ok()) return Failed(pool.error());
  auto settings = models::LoadKDSSettings(**pool);
  if (!settings.ok()) {
    log::Printf("ERROR: LoadKDSSettings in GetKDSSettings: {}", settings.error().Text());
    return Failed(settings.error());
  }
  // The settings struct is serialised first and wrapped as JSON, the same way the printer settings
  // go into the start data.
  return Succeeded(ValueMap{{"kds_settings", Value::Json(record::ToJson(*settings))}}, "Successfully Get KDS Settings");
}

}  // namespace qd::app
