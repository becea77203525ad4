// The invoice printer settings: one printer for bills, its preset, copies and
// the switches for printing, logo, payment QR and captain name. They are
// stored as name/value rows of resto_printer_settings and handled in memory
// as one PrinterSettings record.
//
// Loading builds a new record on every call and reads the rows that earlier
// releases wrote (the old paper code SelectedInvoicePrintSize, a printer
// without the InvoiceSetupEnabled switch). The four preset fields of a loaded
// record always come from the resolved preset row, never from the stored
// copies. Saving validates the preset key and writes the thirteen current
// rows in one transaction, so a print loading the settings meanwhile sees
// the old or the new settings, never a mix.
//
// Thread-safety: no state of its own; safe on any number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "backend/core/error.h"
#include "backend/core/record.h"
#include "backend/database/db.h"

namespace qd::models {

struct PrinterSettings {
  bool InvoiceSetupEnabled = false;
  std::string InvoicePrinter;  // printer (queue) name for bills
  std::string InvPresetKey;
  int64_t InvColsA = 0;
  int64_t InvColsB = 0;
  int64_t InvDots = 0;
  std::string InvPipeline;  // "escpos" or "pdf"
  int64_t InvoiceCopies = 0;
  bool PrintInvoiceEnabled = false;
  bool LogoOnInvoice = false;
  std::string QrTiming;  // "both", "final", "pending"; anything else: never
  bool PrintCaptainName = false;
  bool SavedSettings = false;
};

// The setting names a save writes, one row each.
inline constexpr std::array<std::string_view, 13> PrinterSettingKeys = {
    "InvoiceSetupEnabled",
    "SelectedInvoicePrinter",
    "InvPresetKey",
    "InvColsA",
    "InvColsB",
    "InvDots",
    "InvPipeline",
    "InvoiceCopies",
    "isPrintInvoiceClicked",
    "LogoOnInvoice",
    "QrTiming",
    "PrintCaptainName",
    "SavedSettings",
};

// Reads every row and builds the record. Missing rows take their defaults:
// setup on exactly when a printer is stored, preset from the legacy paper
// code else epson80, 1 copy, automatic printing off, logo on, QR "both",
// captain name on, never saved. An unknown stored preset key is logged and
// replaced by epson80. Errors: the query fails or a row cannot be read (a
// NULL name or value).
Result<PrinterSettings> LoadPrinterSettings(database::DBExecutor& db);

// Writes the record's thirteen rows (an upsert per name), taking the preset
// fields from the preset row of InvPresetKey; QrTiming "" is stored as
// "both" and SavedSettings always as "true". An unknown preset key fails with
// "unknown invoice printer preset: \"key\"" and writes nothing; a failed row
// is logged and returned, and nothing of the save stays written.
Status SavePrinterSettings(database::Pool& db, const PrinterSettings& settings);

// A boolean text ("1", "t", "T", "TRUE", "true", "True" and the false
// forms), with every other text giving true.
bool parseBoolDefaultTrue(std::string_view text);

}  // namespace qd::models

template <>
struct qd::record::Describe<qd::models::PrinterSettings> {
  using T = qd::models::PrinterSettings;
  static constexpr std::string_view name = "PrinterSettings";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, InvoiceSetupEnabled, "", "invoice_setup_enabled"),
      QD_FIELD(T, InvoicePrinter, "", "invoice_printer"),
      QD_FIELD(T, InvPresetKey, "", "inv_preset_key"),
      QD_FIELD(T, InvColsA, "", "inv_cols_a"),
      QD_FIELD(T, InvColsB, "", "inv_cols_b"),
      QD_FIELD(T, InvDots, "", "inv_dots"),
      QD_FIELD(T, InvPipeline, "", "inv_pipeline"),
      QD_FIELD(T, InvoiceCopies, "", "invoice_copies"),
      QD_FIELD(T, PrintInvoiceEnabled, "", "print_invoice_enabled"),
      QD_FIELD(T, LogoOnInvoice, "", "logo_on_invoice"),
      QD_FIELD(T, QrTiming, "", "qr_timing"),
      QD_FIELD(T, PrintCaptainName, "", "print_captain_name"),
      QD_FIELD(T, SavedSettings, "", "saved_settings"),
  };
};
