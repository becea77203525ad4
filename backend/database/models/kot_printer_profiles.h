// KOT printer profiles: up to five kitchen printers, each with its layout,
// font tier, printer preset, copies, automatic-printing and in-use switches
// and its category scope, stored in `kot_printer_profiles`.
//
// Every save replaces the whole list in one transaction (so ids change at
// every save) and copies the preset's widths into the row. Every read first
// runs two one-way migrations of earlier settings: while the table is empty,
// the single KOT printer of `resto_printer_settings` and the printer names
// on kitchen categories become profiles; 58 mm rows still holding the 80 mm
// schema defaults get the "std58" preset.
//
// The category ids are a list of numbers in the record and in JSON, and a
// text "3,7,12" in the store.
//
// Thread-safety: no state of its own. A reader sees the old list or the new
// one, never a mix; two reads that find the table empty at once migrate it
// once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "backend/core/error.h"
#include "backend/core/record.h"
#include "backend/database/db.h"

namespace qd::models {

// Most profiles a save keeps.
inline constexpr size_t kMaxKotPrinterProfiles = 5;

struct KotPrinterProfile {
  int64_t Id = 0;
  std::string Name;
  std::string PrinterName;  // the print queue that receives the jobs
  int64_t KOTPrintOption = 0;  // 1: item name first; any other value: quantity first
  std::string FontSize;        // "large", "medium", anything else the small tier
  std::string PresetKey;       // one of config::KotPrinterPresets()
  int64_t ColsA = 0;           // the preset's, copied at save: the layout width
  int64_t ColsB = 0;
  int64_t Dots = 0;
  int64_t Copies = 0;
  bool AutoPrint = false;
  bool Enabled = false;
  std::string CategoryScope;          // "categories": only the listed kitchen categories
  std::string CategoryIDsCSV;         // as stored; no JSON form
  std::vector<int64_t> CategoryIDs;   // null in JSON when empty
  int64_t SortOrder = 0;
};

// The profiles in sort_order (then id) order, after both migrations (each
// writes only when it finds something of an earlier version to migrate: a
// read of migrated profiles takes no write lock).
// Errors: "failed to migrate legacy printer settings: ...", "failed to
// migrate legacy printer types: ...", or the store's error for a query or a
// row that cannot be read (a NULL in any column).
Result<std::vector<KotPrinterProfile>> GetKotPrinterProfiles(database::Pool& db);

// Replaces every stored profile by the first five of `profiles`, in order
// (sort_order 0 to 4, new ids). A preset key that is no KOT preset fails
// with "unknown KOT printer preset for \"name\": \"key\"" before anything
// changes; an empty scope is stored as "all"; the preset's widths and paper
// (printer_type "esc_58" or "esc_80") are written, whatever the record held.
// Errors after the check ("failed to begin tx: ...", "failed to clear
// kot_printer_profiles: ...", "failed to insert profile \"name\": ...", the
// commit's) leave the old rows in place.
Status SaveKotPrinterProfiles(database::Pool& db, const std::vector<KotPrinterProfile>& profiles);

// While the table is empty: stores the profiles made from the settings of
// earlier versions (the single KOT printer, then one profile per printer
// named on kitchen categories), if there are any.
Status EnsureKotPrinterProfilesMigrated(database::Pool& db);

// Gives the "std58" preset (and its widths) to every 58 mm row whose preset
// key is still 'epson80', NULL or empty; writes nothing when there is none.
Status EnsureKotPresetKeysMigrated(database::DBExecutor& db);

// The profile of the single KOT printer of earlier versions, or nothing when
// no printer was chosen. Errors: the query or an unreadable row.
Result<std::optional<KotPrinterProfile>> legacyKOTPrinterSettings(database::DBExecutor& db);

// "4, x,,9" reads [4 9]: parts trimmed, empty and non-integer parts skipped.
std::vector<int64_t> parseCategoryIDsCSV(std::string_view text);

// [3 7 12] writes "3,7,12".
std::string formatCategoryIDsCSV(const std::vector<int64_t>& ids);

}  // namespace qd::models

template <>
struct qd::record::Describe<qd::models::KotPrinterProfile> {
  using T = qd::models::KotPrinterProfile;
  static constexpr std::string_view name = "KotPrinterProfile";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Id, "id", "id"),
      QD_FIELD(T, Name, "name", "name"),
      QD_FIELD(T, PrinterName, "printer_name", "printer_name"),
      QD_FIELD(T, KOTPrintOption, "kot_print_option", "kot_print_option"),
      QD_FIELD(T, FontSize, "font_size", "font_size"),
      QD_FIELD(T, PresetKey, "preset_key", "preset_key"),
      QD_FIELD(T, ColsA, "cols_a", "cols_a"),
      QD_FIELD(T, ColsB, "cols_b", "cols_b"),
      QD_FIELD(T, Dots, "dots", "dots"),
      QD_FIELD(T, Copies, "copies", "copies"),
      QD_FIELD(T, AutoPrint, "auto_print", "auto_print"),
      QD_FIELD(T, Enabled, "enabled", "enabled"),
      QD_FIELD(T, CategoryScope, "category_scope", "category_scope"),
      QD_FIELD(T, CategoryIDsCSV, "category_ids", "-"),
      QD_FIELD(T, CategoryIDs, "-", "category_ids"),
      QD_FIELD(T, SortOrder, "sort_order", "sort_order"),
  };
};
