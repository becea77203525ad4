/*
 * Keeps the list of KOT printer profiles, which is stored as a whole, and fills it from older
 * settings while its table is empty. GetKotPrinterProfiles runs both migrations before it reads,
 * so a read may write. Saving and the first migration meet in StoreProfiles, which resolves the
 * presets, opens a transaction and replaces all rows. The position in the list becomes the sort
 * order, and the paper type and widths come from the preset, whatever the profile itself carries.
 */
#include "backend/database/models/kot_printer_profiles.h"

#include <utility>

#include <fmt/format.h>

#include "backend/config/printer_presets.h"
#include "backend/core/strings.h"
#include "backend/database/record_map.h"

namespace qd::models {

namespace {

// The single KOT printer of earlier versions, as key/value rows.
constexpr std::string_view kLegacyKeys[] = {
    "SelectedKOTPrinter", "SelectedKOTPrintOption", "SelectedKOTFontSize", "KOTCopies", "isPrintKOTClicked",
};

// A profile ready to store, with the preset that fills its widths.
struct StoredProfile {
  // Borrowed from the caller's list, which must outlive this record and stay unchanged until the
  // rows are written.
  const KotPrinterProfile* profile;
  config::InvoicePrinterPreset preset;
};

// The first five profiles with their presets; the first preset key that is
// no KOT preset fails the whole list.
Result<std::vector<StoredProfile>> ResolvePresets(const std::vector<KotPrinterProfile>& profiles) {
  std::vector<StoredProfile> out;
  for (const KotPrinterProfile& p : profiles) {
    // Profiles past the limit are dropped without an error, and their preset keys are not looked
    // up: an unknown key in sixth place does not fail the list.
    if (out.size() == kMaxKotPrinterProfiles) break;
    auto preset = config::KotPresetByKey(p.PresetKey);
    if (!preset) {
      return Error(fmt::format("unknown KOT printer preset for {}: {}", Quote(p.Name), Quote(p.PresetKey)));
    }
    out.push_back({&p, *preset});
  }
  return out;
}

// Deletes every row and inserts the profiles, positions as sort_order; runs
// inside the caller's transaction.
Status ReplaceProfiles(database::Tx& tx, const std::vector<StoredProfile>& profiles) {
  // Each save replaces the rows, and the insert below leaves out the id. A profile's Id is
  // therefore not carried over from one save to the next.
  if (auto r = tx.Exec("DELETE FROM kot_printer_profiles"); !r.ok()) {
    return Error::Wrap("failed to clear kot_printer_profiles", r.error());
  }
  for (size_t i = 0; i < profiles.size(); ++i) {
    const KotPrinterProfile& p = *profiles[i].profile;
    const config::InvoicePrinterPreset& preset = profiles[i].preset;
    // The values must stay in the order of the column list. printer_type follows the preset's
    // paper: "58mm" gives esc_58, anything else esc_80. An empty scope is stored as "all".
    // CategoryIDs wins over CategoryIDsCSV, which is used only when the id list is empty; to store
    // no categories, both must be empty.
    auto r = tx.Exec(
        "INSERT INTO kot_printer_profiles (name, printer_name, kot_print_option, font_size, printer_type, copies, "
        "auto_print, enabled, category_scope, category_ids, sort_order, preset_key, cols_a, cols_b, dots) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {Value(p.Name), Value(p.PrinterName), Value(p.KOTPrintOption), Value(p.FontSize),
         Value(preset.Paper == "58mm" ? "esc_58" : "esc_80"), Value(p.Copies), Value(p.AutoPrint), Value(p.Enabled),
         Value(p.CategoryScope.empty() ? std::string("all") : p.CategoryScope),
         Value(p.CategoryIDs.empty() ? p.CategoryIDsCSV : formatCategoryIDsCSV(p.CategoryIDs)),
         Value(static_cast<int64_t>(i)), Value(preset.Key), Value(preset.ColsA), Value(preset.ColsB),
         Value(preset.Dots)});
    if (!r.ok()) return Error::Wrap(fmt::format("failed to insert profile {}", Quote(p.Name)), r.error());
  }
  return Ok();
}

// Takes the general executor so that it can count both on the pool and inside an open transaction,
// where StoreProfiles repeats the check.
Result<int64_t> CountProfiles(database::DBExecutor& db) {
  auto row = db.QueryRow("SELECT COUNT(*) FROM kot_printer_profiles");
  if (!row.ok()) return row.error();
  int64_t n = 0;
  if (Status s = database::Scan(*row, n); !s.ok()) return s.error();
  return n;
}

// Matches these exact spellings only; "yes", "tRUE" or " 1" with a space count as false.
bool IsTrueText(std::string_view t) {
  return t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True";
}

// A whole number, or `fallback` when the text is missing, not a number or 0.
int64_t WholeOr(const std::string* text, int64_t fallback) {
  if (text == nullptr) return fallback;
  std::optional<int64_t> v = ParseInt64(*text);
  return v && *v != 0 ? *v : fallback;
}

// The printers named on kitchen categories, each with its category ids, in
// the order of the categories' ids.
Result<std::vector<std::pair<std::string, std::vector<int64_t>>>> KitchenCategoryPrinters(database::DBExecutor& db) {
  auto rows = db.Query("SELECT id, printer_name FROM kitchen_category ORDER BY id");
  if (!rows.ok()) return rows.error();
  std::vector<std::pair<std::string, std::vector<int64_t>>> groups;
  for (const database::Row& row : *rows) {
    int64_t id = 0;
    std::optional<std::string> printer;
    if (Status s = database::Scan(row, id, printer); !s.ok()) return s.error();
    if (!printer || printer->empty()) continue;
    // A linear search keeps the printers in the order first met, which later decides their sort
    // order. Categories 1 on A, 2 on B and 3 on A give A with 1 and 3, then B with 2. Names are
    // compared exactly, so a difference in case makes a second group.
    auto it = groups.begin();
    while (it != groups.end() && it->first != *printer) ++it;
    if (it == groups.end()) it = groups.insert(groups.end(), {*printer, {}});
    it->second.push_back(id);
  }
  return groups;
}

// Stores the resolved profiles in one write transaction. With
// `only_if_empty`, the table is counted again inside it and left alone when
// it holds a row, so that a migration never overwrites a list saved while it
// was being built.
Status StoreProfiles(database::Pool& db, const std::vector<KotPrinterProfile>& profiles, bool only_if_empty) {
  // Resolved before the transaction begins, so that an unknown preset fails without taking the
  // write lock or touching the stored list.
  auto resolved = ResolvePresets(profiles);
  if (!resolved.ok()) return resolved.error();
  // Immediate mode takes the write lock at the start, so no other writer can add a row between the
  // count below and the replacement.
  auto tx = db.Begin(database::TxMode::Immediate);
  if (!tx.ok()) return Error::Wrap("failed to begin tx", tx.error());
  if (only_if_empty) {
    auto n = CountProfiles(**tx);
    if (!n.ok()) return n.error();
    if (*n > 0) return Ok();  // someone else stored a list meanwhile; the transaction rolls back empty
  }
  if (Status s = ReplaceProfiles(**tx, *resolved); !s.ok()) return s;  // rolled back by the destructor
  // The delete and the inserts become visible together here; a reader does not meet a half-written
  // list.
  return (*tx)->Commit();
}

}  // namespace

// Lenient on purpose of reading stored text: blank parts and parts that are no number are skipped,
// order and duplicates are kept. "3, ,x,7" gives 3 and 7.
std::vector<int64_t> parseCategoryIDsCSV(std::string_view text) {
  std::vector<int64_t> ids;
  if (text.empty()) return ids;
  for (const std::string& part : Split(text, ",")) {
    std::string_view trimmed = TrimSpace(part);
    if (trimmed.empty()) continue;
    if (std::optional<int64_t> id = ParseInt64(trimmed)) ids.push_back(*id);
  }
  return ids;
}

// The counterpart of parseCategoryIDsCSV: 3 and 7 give "3,7", and an empty list gives an empty
// text, which parses back to an empty list.
std::string formatCategoryIDsCSV(const std::vector<int64_t>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += std::to_string(ids[i]);
  }
  return out;
}

// Has three outcomes: an error when the settings cannot be read, an empty optional when no printer
// was chosen, and otherwise a complete profile, not yet stored.
Result<std::optional<KotPrinterProfile>> legacyKOTPrinterSettings(database::DBExecutor& db) {
  database::Args keys;
  for (std::string_view k : kLegacyKeys) keys.push_back(Value(k));
  // The number of placeholders must equal the number of entries in kLegacyKeys.
  auto rows = db.Query(
      "SELECT setting_name, setting_value FROM resto_printer_settings WHERE setting_name IN (?, ?, ?, ?, ?)", keys);
  if (!rows.ok()) return rows.error();
  std::vector<std::pair<std::string, std::string>> values;
  for (const database::Row& row : *rows) {
    std::string name, value;
    if (Status s = database::Scan(row, name, value); !s.ok()) return s.error();
    values.emplace_back(std::move(name), std::move(value));
  }
  // Returns a pointer into `values`, valid because that list no longer changes, or null when the
  // setting has no row. Null and an empty text stay distinct, and the callers below handle both.
  auto find = [&](std::string_view key) -> const std::string* {
    for (const auto& [name, value] : values) {
      if (name == key) return &value;
    }
    return nullptr;
  };

  const std::string* printer = find("SelectedKOTPrinter");
  // The printer name decides alone: the other settings without it make no profile.
  if (printer == nullptr || printer->empty()) return std::optional<KotPrinterProfile>();

  KotPrinterProfile p;
  p.Name = "KOT Printer";
  p.PrinterName = *printer;
  // Missing, unreadable or zero settings fall back to 1, so a stored copy count of "0" becomes one
  // copy.
  p.KOTPrintOption = WholeOr(find("SelectedKOTPrintOption"), 1);
  const std::string* font = find("SelectedKOTFontSize");
  p.FontSize = font != nullptr && !font->empty() ? *font : "medium";
  // The preset is fixed, not taken from the old settings; its widths are filled in when the
  // profile is stored.
  p.PresetKey = "epson80";
  p.Copies = WholeOr(find("KOTCopies"), 1);
  const std::string* auto_print = find("isPrintKOTClicked");
  p.AutoPrint = auto_print != nullptr && IsTrueText(*auto_print);
  p.Enabled = true;
  p.CategoryScope = "all";
  return std::optional<KotPrinterProfile>(std::move(p));
}

Status EnsureKotPrinterProfilesMigrated(database::Pool& db) {
  auto count = CountProfiles(db);
  if (!count.ok()) return count.error();
  // The usual way out: once a profile is stored, this costs one count and takes no write lock.
  if (*count > 0) return Ok();

  std::vector<KotPrinterProfile> migrated;
  auto legacy = legacyKOTPrinterSettings(db);
  if (!legacy.ok()) return legacy.error();
  // The single KOT printer goes in first and so gets sort order 0, ahead of the category printers.
  if (*legacy) migrated.push_back(std::move(**legacy));

  auto groups = KitchenCategoryPrinters(db);
  if (!groups.ok()) return groups.error();
  for (auto& [printer, ids] : *groups) {
    KotPrinterProfile p;
    p.Name = printer + " (migrated)";
    p.PrinterName = printer;
    p.KOTPrintOption = 1;
    p.FontSize = "medium";
    p.PresetKey = "epson80";
    p.Copies = 1;
    // Category printers start with automatic printing on, whereas the single printer above follows
    // its old setting.
    p.AutoPrint = true;
    p.Enabled = true;
    // Limits the profile to the ids collected for its printer, unlike the single printer's "all".
    p.CategoryScope = "categories";
    p.CategoryIDs = std::move(ids);
    migrated.push_back(std::move(p));
  }
  for (size_t i = 0; i < migrated.size(); ++i) migrated[i].SortOrder = static_cast<int64_t>(i);

  // With nothing to migrate no transaction is opened. The table stays empty, so the next read
  // looks at the old settings again.
  if (migrated.empty()) return Ok();
  // The limit of ResolvePresets applies here too: the single printer and six category printers
  // make seven profiles, of which the single printer and the first four category printers are
  // stored.
  return StoreProfiles(db, migrated, /*only_if_empty=*/true);
}

// Gives 58 mm rows that carry the 80 mm key or no key the std58 preset with its widths. The update
// changes the key that the condition tests, so a migrated row no longer matches and repeated calls
// do nothing.
Status EnsureKotPresetKeysMigrated(database::DBExecutor& db) {
  auto std58 = config::KotPresetByKey("std58");
  if (!std58) return Error("std58 preset missing from config.KotPrinterPresets");
  // Read first: a KOT print reads the profiles, and must not take the
  // store's write lock when there is nothing left to migrate.
  constexpr std::string_view kLegacy =
      " FROM kot_printer_profiles WHERE printer_type = 'esc_58' AND (preset_key = 'epson80' OR preset_key IS NULL OR "
      "preset_key = '')";
  auto legacy = db.QueryRow("SELECT COUNT(*)" + std::string(kLegacy));
  if (!legacy.ok()) return legacy.error();
  if ((*legacy)[0].as_int() == 0) return Ok();
  // The condition repeats the one counted above. The two must stay the same, or the count could
  // skip rows that the update is meant to change.
  auto r = db.Exec(
      "UPDATE kot_printer_profiles SET preset_key = ?, cols_a = ?, cols_b = ?, dots = ? "
      "WHERE printer_type = 'esc_58' AND (preset_key = 'epson80' OR preset_key IS NULL OR preset_key = '')",
      {Value(std58->Key), Value(std58->ColsA), Value(std58->ColsB), Value(std58->Dots)});
  if (!r.ok()) return r.error();
  return Ok();
}

// Replaces whatever is stored, so the later of two saves wins. An empty list deletes every row.
Status SaveKotPrinterProfiles(database::Pool& db, const std::vector<KotPrinterProfile>& profiles) {
  return StoreProfiles(db, profiles, /*only_if_empty=*/false);
}

Result<std::vector<KotPrinterProfile>> GetKotPrinterProfiles(database::Pool& db) {
  // Must come before the preset key step, which works on stored rows. A failure in either step
  // fails the read.
  if (Status s = EnsureKotPrinterProfilesMigrated(db); !s.ok()) {
    return Error::Wrap("failed to migrate legacy printer settings", s.error());
  }
  if (Status s = EnsureKotPresetKeysMigrated(db); !s.ok()) {
    return Error::Wrap("failed to migrate legacy printer types", s.error());
  }
  // The columns stand in the order in which Scan fills the fields below. The id settles the order
  // of rows with equal sort_order.
  auto rows = db.Query(
      "SELECT id, name, printer_name, kot_print_option, font_size, preset_key, cols_a, cols_b, dots, copies, "
      "auto_print, enabled, category_scope, category_ids, sort_order "
      "FROM kot_printer_profiles ORDER BY sort_order, id");
  if (!rows.ok()) return rows.error();
  std::vector<KotPrinterProfile> profiles;
  profiles.reserve(rows->size());
  for (const database::Row& row : *rows) {
    KotPrinterProfile p;
    // The flags are read as integers and turned into booleans below, any value but 0 meaning true.
    int64_t auto_print = 0, enabled = 0;
    Status s = database::Scan(row, p.Id, p.Name, p.PrinterName, p.KOTPrintOption, p.FontSize, p.PresetKey, p.ColsA,
                              p.ColsB, p.Dots, p.Copies, auto_print, enabled, p.CategoryScope, p.CategoryIDsCSV,
                              p.SortOrder);
    if (!s.ok()) return s.error();
    p.AutoPrint = auto_print != 0;
    p.Enabled = enabled != 0;
    // Both forms are returned. When the profile is saved again, the parsed ids take precedence, so
    // parts that were no number disappear from the stored text as long as one id remains.
    p.CategoryIDs = parseCategoryIDsCSV(p.CategoryIDsCSV);
    profiles.push_back(std::move(p));
  }
  return profiles;
}

}  // namespace qd::models
