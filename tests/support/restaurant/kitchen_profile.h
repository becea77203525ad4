// The restaurant's one kitchen printer profile: every KOT, whole, on the
// printer "kitchen", one copy.
#pragma once

#include "backend/database/models/kot_printer_profiles.h"

namespace qd::test {

inline models::KotPrinterProfile KitchenPrinterProfile(bool auto_print = true) {
  models::KotPrinterProfile p;
  p.Name = "Kitchen";
  p.PrinterName = "kitchen";
  p.KOTPrintOption = 1;
  p.FontSize = "medium";
  p.PresetKey = "epson80";
  p.Copies = 1;
  p.AutoPrint = auto_print;
  p.Enabled = true;
  p.CategoryScope = "all";
  return p;
}

}  // namespace qd::test
