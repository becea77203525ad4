/*
 * Turns stored invoice data into values the bill layouts can print. Two queries fetch the
 * restaurant block and a channel name; the other functions work only on their arguments, apart
 * from the tax decoder's log lines. Missing or unreadable JSON yields an empty result instead of
 * an error, so a bad text costs the bill that detail and not the whole print. SignedRoundOff
 * relies on SignedMoney to decide what counts as zero, so a correction is dropped exactly when it
 * would print as 0.00.
 */
#include "backend/print_pdf/bill_data.h"

#include <cmath>

#include <fmt/format.h>

#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/core/record.h"
#include "backend/core/time.h"

namespace qd::print_pdf {

namespace {

struct VariantJson {
  std::string Name;
};

}  // namespace
}  // namespace qd::print_pdf

// The specialisation must stand outside the anonymous namespace and ahead of the first decoding of
// the type, or the generic template would be instantiated instead.
template <>
struct qd::record::Describe<qd::print_pdf::VariantJson> {
  using T = qd::print_pdf::VariantJson;
  static constexpr std::string_view name = "Variant";
  static constexpr auto fields = std::tuple{QD_FIELD(T, Name, "", "name")};
};

template <>
struct qd::record::Describe<qd::print_pdf::AddOn> {
  using T = qd::print_pdf::AddOn;
  static constexpr std::string_view name = "AddOn";
  static constexpr auto fields = std::tuple{QD_FIELD(T, Name, "", "name"), QD_FIELD(T, Price, "", "price")};
};

namespace qd::print_pdf {

Result<BillProfile> ReadBillProfile(database::DBExecutor& db) {
  // The column order must match the field order of BillProfile, which is filled by position below.
  // The casts turn a phone number or pin stored as a number into text.
  auto row = db.QueryRow(
      "SELECT IFNULL(CAST(resto_cp_mobile AS TEXT), ''), IFNULL(CAST(resto_name AS TEXT), ''), "
      "IFNULL(CAST(resto_add AS TEXT), ''), IFNULL(CAST(resto_cp AS TEXT), ''), "
      "IFNULL(CAST(resto_pin AS TEXT), ''), IFNULL(CAST(resto_city AS TEXT), '') FROM resto_profile LIMIT 1");
  if (!row.ok()) return Error::Wrap("failed to query", row.error());
  const database::Row& r = *row;
  auto text = [&](size_t i) { return r[i].is_string() ? r[i].as_string() : std::string(); };
  return BillProfile{text(0), text(1), text(2), text(3), text(4), text(5)};
}

Result<std::string> ReadChannelName(database::DBExecutor& db, int64_t id) {
  auto row = db.QueryRow("SELECT rcpt_ch FROM rcpt_channels WHERE id = ?", {Value(id)});
  if (!row.ok()) return row.error();
  const Value& v = (*row)[0];
  // The query has no cast, so any value that is not text ends here, not only NULL.
  if (!v.is_string()) return Error("rcpt_ch of payment channel " + std::to_string(id) + " is not a text");
  return v.as_string();
}

models::PrinterSettings FallbackBillPrinterSettings() {
  models::PrinterSettings s;
  s.LogoOnInvoice = true;
  s.QrTiming = "both";
  s.PrintCaptainName = true;
  return s;
}

bool QrTimingAllows(std::string_view timing, int64_t pymt_status) {
  if (timing == "both") return true;
  if (timing == "final") return pymt_status != 0;
  if (timing == "pending") return pymt_status == 0;
  return false;
}

std::vector<BillLine> BillLines(const std::vector<models::TableKot>& kots, const models::InvoiceMaster& invoice) {
  std::vector<BillLine> lines;
  int serial = 0;
  for (const models::TableKot& kot : kots) {
    if (kot.SoftDelete.value_or(0) != 0) continue;
    for (const models::OrderItem& item : kot.Item) {
      if (item.SoftDelete != 0) continue;
      BillLine line;
      // Points into the caller's `kots`, which must outlive the returned lines and stay
      // unmodified.
      line.Item = &item;
      // Counted after the skips, so deleted lines leave no gap in the numbering.
      line.Serial = ++serial;
      line.Rate = item.KotNcv != 0 ? 0 : item.ItemPrice;
      // On a no-charge invoice the rate still shows: 2 at 150 gives rate 150, amount 0.
      line.Amount = invoice.InvNcv != 0 ? 0 : static_cast<double>(item.ItemQty) * line.Rate;
      lines.push_back(line);
    }
  }
  return lines;
}

std::string VariantName(std::string_view vrnt_json) {
  if (vrnt_json.empty() || vrnt_json == "null") return "";
  VariantJson v;
  if (!record::FromJsonText(vrnt_json, v).ok()) return "";
  return v.Name;
}

std::optional<std::vector<AddOn>> DecodeAddOns(std::string_view aoi_json) {
  if (aoi_json.empty() || aoi_json == "[]" || aoi_json == "null") return std::nullopt;
  auto j = json::Parse(aoi_json);
  if (!j.ok()) return std::nullopt;
  std::vector<AddOn> addons;
  if (!record::DecodeJson(*j, addons, "addons").ok()) return std::nullopt;
  return addons;
}

std::vector<models::InvTax> DecodeInvoiceTaxes(const std::optional<std::string>& inv_tax) {
  std::vector<models::InvTax> taxes;
  if (!inv_tax) {
    log::Write("No tax data available");
    return taxes;
  }
  auto j = json::Parse(*inv_tax);
  Status s = j.ok() ? record::DecodeJson(*j, taxes, "[]models.InvTax") : Status(j.error());
  if (!s.ok()) {
    log::Printf("Error parsing tax JSON: {}", s.error().Text());
    // Decoding may have filled some entries before it failed; a partial tax list must not print.
    taxes.clear();
  }
  return taxes;
}

std::optional<WallClock> ParseBillTime(std::string_view text) {
  // The shape and the calendar are checked as for any stored wall-clock time
  // (read as UTC, where no zone rule can shift or reject it).
  if (!ParseWallClockIn(text, "UTC")) return std::nullopt;
  // Reads digits at fixed positions without checking them, so it may run only after the parse
  // above has accepted the text.
  auto num = [&](size_t pos, size_t n) {
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  return WallClock{num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2)};
}

std::string SignedMoney(double amount) {
  // Rounding the size before choosing the sign keeps -0.004 from printing as "-0.00".
  const std::string size = fmt::format("{:.2f}", std::abs(amount));
  if (size == "0.00") return size;
  return (amount < 0 ? "-" : "+") + size;
}

std::optional<double> SignedRoundOff(const models::InvoiceMaster& invoice) {
  const double stored = invoice.RoundOff.value_or(0);
  if (SignedMoney(stored) == "0.00") return std::nullopt;
  if (!invoice.InvTotalAmt || !invoice.InvAmtBfTax || !invoice.InvTaxAmt) return stored;
  // With 100.00 before tax, 5.25 tax and a total of 105.00, this is -0.25, so a stored 0.25 is
  // returned as -0.25.
  const double moved = *invoice.InvTotalAmt - (*invoice.InvAmtBfTax + *invoice.InvTaxAmt);
  if (SignedMoney(moved) == "0.00") return stored;
  // Only the sign comes from the difference; the size stays the stored one.
  return moved < 0 ? -std::abs(stored) : std::abs(stored);
}

}  // namespace qd::print_pdf
