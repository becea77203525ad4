/*
 * Translates between the name/value rows of the settings table and one settings record. Loading
 * gathers all rows into a map first, because several fields depend on whether a row exists or on
 * another row's value. It is lenient, replacing missing or unreadable values by defaults, while
 * saving refuses an unknown preset key. Both take the preset's measures from the configured
 * preset, so the stored copies never decide them.
 */
#include "backend/database/models/printer_settings.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "backend/config/printer_presets.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/database/record_map.h"
#include "backend/utils/conversions.h"

namespace qd::models {

namespace {

using SettingValues = std::map<std::string, std::string, std::less<>>;

constexpr std::string_view kDefaultPresetKey = "epson80";

// Only these exact spellings count: "yes", " true" and "" give nothing, which leaves the default
// to each caller.
std::optional<bool> ParseBool(std::string_view t) {
  if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") return true;
  if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") return false;
  return std::nullopt;
}

// A null pointer means no such row, which callers need to tell from a stored empty text. The
// pointer is good only as long as the map is.
const std::string* Find(const SettingValues& values, std::string_view name) {
  auto it = values.find(name);
  return it == values.end() ? nullptr : &it->second;
}

// A stored boolean, false when missing or unreadable.
bool BoolOrFalse(const SettingValues& values, std::string_view name) {
  const std::string* v = Find(values, name);
  return v != nullptr && ParseBool(*v).value_or(false);
}

// A stored text, or `fallback` when missing or empty.
std::string TextOr(const SettingValues& values, std::string_view name, std::string_view fallback) {
  const std::string* v = Find(values, name);
  return v != nullptr && !v->empty() ? *v : std::string(fallback);
}

// Falls back to a blank preset when the default key itself is not configured, so loading always
// has a preset to copy from.
config::InvoicePrinterPreset DefaultPreset() {
  return config::InvoicePresetByKey(kDefaultPresetKey).value_or(config::InvoicePrinterPreset{});
}

// The stored preset key when there is one (even empty); else the paper code
// of earlier releases: "1" plain A5, "3" pre-printed A5, anything else the
// default 80 mm preset.
config::InvoicePrinterPreset resolveInvoicePreset(const SettingValues& values) {
  if (const std::string* key = Find(values, "InvPresetKey")) {
    if (auto p = config::InvoicePresetByKey(*key)) return *p;
    log::Printf("WARN: unknown stored InvPresetKey {}, falling back to default", Quote(*key));
    // The old paper code is not consulted here, even when its row exists: once a preset key is
    // stored, it alone decides.
    return DefaultPreset();
  }
  std::string_view key = kDefaultPresetKey;
  if (const std::string* code = Find(values, "SelectedInvoicePrintSize")) {
    if (*code == "1") key = "a5plain";
    if (*code == "3") key = "a5pre";
  }
  if (auto p = config::InvoicePresetByKey(key)) return *p;
  return DefaultPreset();
}

std::string BoolText(bool b) { return b ? "true" : "false"; }

}  // namespace

bool parseBoolDefaultTrue(std::string_view text) { return ParseBool(text).value_or(true); }

Result<PrinterSettings> LoadPrinterSettings(database::DBExecutor& db) {
  auto rows = db.Query("SELECT setting_name, setting_value FROM resto_printer_settings");
  if (!rows.ok()) {
    log::Printf("Failed to load printer settings: {}", rows.error().Text());
    return rows.error();
  }
  SettingValues values;
  for (const database::Row& row : *rows) {
    std::string name, value;
    if (Status s = database::Scan(row, name, value); !s.ok()) {
      log::Printf("Failed to read printer setting: {}", s.error().Text());
      return s.error();
    }
    values[std::move(name)] = std::move(value);
  }

  PrinterSettings s;
  s.PrintInvoiceEnabled = BoolOrFalse(values, "isPrintInvoiceClicked");
  s.SavedSettings = BoolOrFalse(values, "SavedSettings");
  const std::string* logo = Find(values, "LogoOnInvoice");
  // On unless a false form is stored: a missing row and an unreadable text such as "maybe" both
  // give true, the reverse of BoolOrFalse.
  s.LogoOnInvoice = logo == nullptr || parseBoolDefaultTrue(*logo);
  const std::string* captain = Find(values, "PrintCaptainName");
  s.PrintCaptainName = captain == nullptr || parseBoolDefaultTrue(*captain);

  // Has to be read before the setup switch below, whose fallback tests whether a printer is
  // stored.
  s.InvoicePrinter = TextOr(values, "SelectedInvoicePrinter", "");
  if (const std::string* setup = Find(values, "InvoiceSetupEnabled")) {
    // A switch that is stored but unreadable means off; the printer name counts only when the row
    // is missing altogether.
    s.InvoiceSetupEnabled = ParseBool(*setup).value_or(false);
  } else {
    // Earlier releases had no switch: a stored printer meant set up.
    s.InvoiceSetupEnabled = !s.InvoicePrinter.empty();
  }

  config::InvoicePrinterPreset preset = resolveInvoicePreset(values);
  // This is the resolved key, not the stored one: after an unknown key the record carries the
  // default's, and saving the record unchanged writes that.
  s.InvPresetKey = preset.Key;
  s.InvColsA = preset.ColsA;
  s.InvColsB = preset.ColsB;
  s.InvDots = preset.Dots;
  s.InvPipeline = preset.Pipeline;

  // Only a missing or empty row becomes "1"; a stored "0" goes through the conversion as it is.
  s.InvoiceCopies = utils::ToInt(Value(TextOr(values, "InvoiceCopies", "1")));
  s.QrTiming = TextOr(values, "QrTiming", "both");
  return s;
}

Status SavePrinterSettings(database::Pool& db, const PrinterSettings& settings) {
  auto preset = config::InvoicePresetByKey(settings.InvPresetKey);
  if (!preset) return Error("unknown invoice printer preset: " + Quote(settings.InvPresetKey));

  // Built before the transaction begins, so the write lock is held for the upserts alone. The
  // names are views of string literals and the values are owned, so both outlast the lambda.
  const std::vector<std::pair<std::string_view, std::string>> rows = {
      {"InvoiceSetupEnabled", BoolText(settings.InvoiceSetupEnabled)},
      {"SelectedInvoicePrinter", settings.InvoicePrinter},
      {"InvPresetKey", preset->Key},
      {"InvColsA", std::to_string(preset->ColsA)},
      {"InvColsB", std::to_string(preset->ColsB)},
      {"InvDots", std::to_string(preset->Dots)},
      {"InvPipeline", preset->Pipeline},
      {"InvoiceCopies", std::to_string(settings.InvoiceCopies)},
      {"isPrintInvoiceClicked", BoolText(settings.PrintInvoiceEnabled)},
      {"LogoOnInvoice", BoolText(settings.LogoOnInvoice)},
      {"QrTiming", settings.QrTiming.empty() ? std::string("both") : settings.QrTiming},
      {"PrintCaptainName", BoolText(settings.PrintCaptainName)},
      {"SavedSettings", "true"},
  };
  // Checks the length of the key list, not of `rows`, whose size is known only at run time: a new
  // setting has to be added to both.
  static_assert(PrinterSettingKeys.size() == 13);

  return database::WithTx(db, database::TxMode::Immediate, [&](database::Tx& tx) -> Status {
    for (const auto& [name, value] : rows) {
      // Rows of other names stay untouched. An old SelectedInvoicePrintSize row may therefore
      // remain, but loading ignores it once InvPresetKey is written.
      auto r = tx.Exec(
          "INSERT INTO resto_printer_settings (setting_name, setting_value) VALUES (?, ?) "
          "ON CONFLICT(setting_name) DO UPDATE SET setting_value = excluded.setting_value",
          {Value(name), Value(value)});
      if (!r.ok()) {
        log::Printf("Failed to save printer setting [{}]: {}", name, r.error().Text());
        return r.error();
      }
    }
    return Ok();
  });
}

}  // namespace qd::models
