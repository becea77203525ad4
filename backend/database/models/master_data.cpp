/*
 * Each read runs one fixed SELECT, with ids and dates bound as parameters. The list reads turn
 * their rows into maps with ConvertRowsToJSONArray, while the single-row reads scan into a record
 * through its Describe table. The coupon read without a date only supplies today's to the one that
 * does the filtering.
 */
#include "backend/database/models/master_data.h"

#include <fmt/format.h>

#include "backend/core/time.h"
#include "backend/database/models/rows_json.h"
#include "backend/database/record_map.h"

namespace qd::models {
namespace {

// A stored date counts only when it starts with year-month-day and the
// store's date() reads the whole text: date() alone would also take day
// numbers and words such as 'now'. Seven or more excluded entries name every
// day, which counts as no exclusion.
constexpr std::string_view kActivePromotions =
    "SELECT id, promo_name, promo_code, disc_mode, disc_value, max_disc_amt, min_bill_amt, valid_from, valid_to, "
    "excl_days, promo_type, short_desc, tnc, promo_img, is_link, status FROM disc_promo_master "
    "WHERE status = 1 "
    "AND valid_from GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*' AND date(valid_from) <= ?1 "
    "AND (valid_to IS NULL OR valid_to = '' "
    "OR (valid_to GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*' AND date(valid_to) >= ?1)) "
    "AND (excl_days IS NULL OR excl_days = '' "
    "OR length(excl_days) - length(replace(excl_days, ',', '')) >= 6 "
    "OR (',' || excl_days || ',') NOT LIKE ?2) "
    "ORDER BY promo_type, id";

// For statements without parameters; the store's error passes through as it is.
Result<ValueList> ListRows(database::Pool& db, std::string_view sql) {
  auto rows = db.Query(sql);
  if (!rows.ok()) return rows.error();
  return ConvertRowsToJSONArray(*rows);
}

}  // namespace

Result<PosDevices> GetPosDevicesById(database::DBExecutor& db, int64_t id) {
  auto row = db.QueryRow("SELECT def_inv_tmpl_id, en, id, pos_device_id, pos_name FROM pos_devices WHERE id = ?",
                         {Value(id)});
  if (!row.ok()) return row.error();
  PosDevices device;
  Status s = database::ScanRecord(*row, device);
  if (!s.ok()) return s.error();
  return device;
}

Result<ValueList> GetPriceTemplatesJSON(database::Pool& db) {
  return ListRows(db, "SELECT id, pt_name FROM price_templates ORDER BY id");
}

Result<ValueList> GetActiveCouponsJSON(database::Pool& db, std::chrono::year_month_day today) {
  // Padded with zeros because SQL compares it as text with date(): 7 March 2025 must read
  // 2025-03-07, or it would sort wrongly.
  std::string date = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(today.year()),
                                 static_cast<unsigned>(today.month()), static_cast<unsigned>(today.day()));
  unsigned weekday = std::chrono::weekday(std::chrono::sys_days(today)).c_encoding();  // 0 Sunday
  // The date is bound once and used for both ends of the validity period. On a Wednesday the
  // pattern is "%,3,%": stored "1,3" is wrapped to ",1,3," and matches, so the promotion is left
  // out, while "13" becomes ",13," and does not match.
  auto rows = db.Query(kActivePromotions, {Value(date), Value(fmt::format("%,{},%", weekday))});
  if (!rows.ok()) return Error(fmt::format("failed to query disc_promo_master table: {}", rows.error().Text()));
  return ConvertRowsToJSONArray(*rows);
}

Result<ValueList> GetActiveCouponsJSON(database::Pool& db) {
  // The clock is read once and the weekday is worked out from that date, so the two cannot
  // disagree around midnight.
  LocalTimeParts now = LocalNow();
  return GetActiveCouponsJSON(db, std::chrono::year_month_day{std::chrono::year{now.year},
                                                              std::chrono::month{static_cast<unsigned>(now.month)},
                                                              std::chrono::day{static_cast<unsigned>(now.day)}});
}

Result<ValueList> GetRcptChannelsJSON(database::Pool& db) {
  return ListRows(db, "SELECT id, is_show, rcpt_ch FROM rcpt_channels ORDER BY id");
}

Status GetRestoProfileById(database::Pool& db, int64_t id, RestoProfile& record) {
  auto row = db.QueryRow(
      "SELECT id, resto_type, resto_name, resto_cp_mobile, resto_add, resto_cp, resto_pin FROM resto_profile "
      "WHERE id = ?",
      {Value(id)});
  // Folds a failed query and a failed scan into one status, so both take the same path below.
  Status s = row.ok() ? database::ScanRecord(*row, record) : Status(row.error());
  if (s.ok()) return Ok();
  // A scan that fails midway may have filled some fields; the reset keeps a caller from using half
  // a profile. It also wipes whatever the record held before the call.
  record = RestoProfile{};
  // The text is replaced but the detail is attached again, so a caller can still tell a missing
  // row from a failing store.
  if (IsNoRows(s.error())) return Error::WithDetail(fmt::format("restaurant with ID {} not found", id), NoRowsDetail{});
  return s;
}

}  // namespace qd::models
