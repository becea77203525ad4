// What the bill layouts (the ESC/POS bill, the A5 PDF and the receipt PDF)
// read besides the invoice and its KOTs, and the rules they share: the
// restaurant block, the payment channel names, the QR timing, the printed
// item lines with their rates and amounts, the round-off with its sign, and
// the decoding of the JSON texts that invoices and item lines carry.
//
// Stateless; every read runs on the store given. Safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/invoice_template.h"
#include "backend/database/models/kot.h"
#include "backend/database/models/printer_settings.h"

namespace qd::print_pdf {

// The restaurant block of a bill: the first resto_profile row, NULL columns
// as "". Error: "failed to query: <cause>" (no row included).
struct BillProfile {
  std::string Mobile;
  std::string Name;
  std::string Address;
  std::string ContactPerson;  // read, never printed
  std::string Pin;
  std::string City;
};
Result<BillProfile> ReadBillProfile(database::DBExecutor& db);

// The name (`rcpt_ch`) of the payment channel with that id; an error when
// there is none or it is NULL.
Result<std::string> ReadChannelName(database::DBExecutor& db, int64_t id);

// The printer settings a bill uses when they cannot be loaded: nothing set
// up, preset fields 0, logo on, QR "both", captain name on.
models::PrinterSettings FallbackBillPrinterSettings();

// Whether the payment QR prints: "both" always, "final" on a paid invoice,
// "pending" on an unpaid one, anything else never.
bool QrTimingAllows(std::string_view timing, int64_t pymt_status);

// One printed item: the line, its serial (from 1 across all KOTs), its rate
// (0 for a no-charge line) and amount (0 on a no-charge invoice).
struct BillLine {
  const models::OrderItem* Item = nullptr;
  int Serial = 0;
  double Rate = 0;
  double Amount = 0;
};
// The lines a bill prints, in order, leaving out deleted KOTs and lines.
std::vector<BillLine> BillLines(const std::vector<models::TableKot>& kots, const models::InvoiceMaster& invoice);

// The round-off a bill prints, with its sign, so that its lines add up to
// the grand total; nothing when the bill has none (0.00 at two decimals).
// The store keeps only its size (the difference between the grand total
// and its unrounded value, never negative); its sign is that of the grand
// total less the unrounded total, which is the amount before tax plus the
// taxes whatever the taxes' mode. Without those two amounts (or when they
// say nothing), the stored value as it is.
std::optional<double> SignedRoundOff(const models::InvoiceMaster& invoice);

// An amount with its sign and two decimals, as a bill shows a correction:
// "+0.25", "-0.35"; "0.00" for an amount that is zero at two decimals.
std::string SignedMoney(double amount);

// The variant's name from `vrnt_json`; "" when empty, "null", undecodable or
// nameless.
std::string VariantName(std::string_view vrnt_json);

struct AddOn {
  std::string Name;
  double Price = 0;
};
// The add-ons of `aoi_json`; nothing when it is empty, "[]", "null" or does
// not decode.
std::optional<std::vector<AddOn>> DecodeAddOns(std::string_view aoi_json);

// The invoice's tax lines. NULL logs "No tax data available", an
// undecodable text "Error parsing tax JSON: <cause>"; both give no lines.
std::vector<models::InvTax> DecodeInvoiceTaxes(const std::optional<std::string>& inv_tax);

// Reads "YYYY-MM-DD HH:MM:SS"; nothing when the text is not of that form or
// not a valid date and time.
struct WallClock {
  int Year = 1, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
};
std::optional<WallClock> ParseBillTime(std::string_view text);

}  // namespace qd::print_pdf
