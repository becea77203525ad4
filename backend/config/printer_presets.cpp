/*
 * Builds the preset table once, on first use, and derives the KOT list from it by pipeline, so a
 * new "escpos" row reaches both lists with one edit. The two key lookups share one linear search
 * and return a copy of the row, which a caller may change without touching the tables.
 */
#include "backend/config/printer_presets.h"

namespace qd::config {

const std::vector<InvoicePrinterPreset>& InvoicePrinterPresets() {
  // Rows are filled by position in the order the struct declares its fields, so a field inserted
  // or moved there shifts the values here.
  static const std::vector<InvoicePrinterPreset> presets{
      {"epson80", "Epson Compatible \u2014 80mm (48 col)", "80mm", 48, 64, 576, "escpos", false, 24},
      {"tvs80", "TVS / Compatible \u2014 80mm (44 col)", "80mm", 44, 57, 576, "escpos", false, 22},
      {"compact80", "TVS / Compatible \u2014 80mm (42 col)", "80mm", 42, 56, 576, "escpos", false, 21},
      {"hd80", "High Density \u2014 80mm (53 col)", "80mm", 53, 71, 640, "escpos", false, 26},
      {"std58", "Standard \u2014 58mm (32 col)", "58mm", 32, 42, 384, "escpos", false, 17},
      {"wide58", "Wide \u2014 58mm (35 col)", "58mm", 35, 46, 384, "escpos", false, 18},
      {"a5plain", "A5 Plain Paper (PDF)", "A5", 0, 0, 0, "pdf", false, 0},
      {"a5pre", "A5 Pre-Printed Stationery (PDF)", "A5", 0, 0, 0, "pdf", true, 0},
  };
  return presets;
}

const std::vector<InvoicePrinterPreset>& KotPrinterPresets() {
  // Runs on the first call only and copies the rows, six of the eight.
  static const std::vector<InvoicePrinterPreset> presets = [] {
    std::vector<InvoicePrinterPreset> out;
    for (const auto& p : InvoicePrinterPresets()) {
      if (p.Pipeline == "escpos") out.push_back(p);
    }
    return out;
  }();
  return presets;
}

namespace {

std::optional<InvoicePrinterPreset> FindPreset(const std::vector<InvoicePrinterPreset>& presets,
                                               std::string_view key) {
  for (const auto& p : presets) {
    if (p.Key == key) return p;
  }
  return std::nullopt;
}

}  // namespace

std::optional<InvoicePrinterPreset> InvoicePresetByKey(std::string_view key) {
  return FindPreset(InvoicePrinterPresets(), key);
}

std::optional<InvoicePrinterPreset> KotPresetByKey(std::string_view key) {
  return FindPreset(KotPrinterPresets(), key);
}

}  // namespace qd::config
