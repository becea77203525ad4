// Reads of the master data that the import stores: this terminal's POS
// record, the price templates, the promotions usable today, the payment
// channels and the restaurant profile.
//
// The list reads give one map per row, keyed by column name. Every function
// takes the store handle and runs on a connection of its own, outside any
// transaction of its caller. Safe to call from concurrent tasks.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/error.h"
#include "backend/core/record.h"
#include "backend/core/value.h"
#include "backend/database/db.h"

namespace qd::models {

// One `pos_devices` row.
struct PosDevices {
  int64_t DefInvTmplId = 0;
  int64_t En = 0;
  int64_t Id = 0;
  std::string PosDeviceId;
  std::string PosName;
};

// One `resto_profile` row.
struct RestoProfile {
  int64_t Id = 0;
  int64_t RestoType = 0;
  std::string RestoName;
  std::string RestoCpMobile;
  std::optional<std::string> RestoAdd;
  std::string RestoCp;
  std::string RestoPin;
  std::string RestoCity;  // not read by GetRestoProfileById
};

// The `pos_devices` row with that id. No row: the store's no-rows error
// unchanged; a NULL in any of its columns fails the read.
Result<PosDevices> GetPosDevicesById(database::DBExecutor& db, int64_t id);

// `id` and `pt_name` of every price template, in id order. Failures
// unchanged.
Result<ValueList> GetPriceTemplatesJSON(database::Pool& db);

// The promotions usable on the day `today` (its weekday numbered 0 Sunday
// .. 6 Saturday), all 16 columns, ordered by `promo_type`, then by id so that
// the pages' list is stable: `status` 1; `valid_from` a date on or before
// today; `valid_to` NULL, empty, or a date on or after today; `excl_days`
// NULL, empty, holding six commas or more, or not naming the weekday as one
// of its comma-separated entries (entries are matched exactly: "1, 3" does
// not name 3). A date is year-month-day, optionally with a time.
// Error: "failed to query disc_promo_master table: <text>".
Result<ValueList> GetActiveCouponsJSON(database::Pool& db, std::chrono::year_month_day today);
// The same for the computer's local date and weekday.
Result<ValueList> GetActiveCouponsJSON(database::Pool& db);

// `id`, `is_show` and `rcpt_ch` of every payment channel, in id order.
// Failures unchanged.
Result<ValueList> GetRcptChannelsJSON(database::Pool& db);

// Fills `record` from the profile with that id (only `resto_add` may be
// NULL). No row: "restaurant with ID <id> not found" (carrying the no-rows
// kind); other failures unchanged. On any failure the record is emptied.
Status GetRestoProfileById(database::Pool& db, int64_t id, RestoProfile& record);

}  // namespace qd::models

template <>
struct qd::record::Describe<qd::models::PosDevices> {
  using T = qd::models::PosDevices;
  static constexpr std::string_view name = "PosDevices";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, DefInvTmplId, "def_inv_tmpl_id", "def_inv_tmpl_id"),
      QD_FIELD(T, En, "en", "en"),
      QD_FIELD(T, Id, "id", "id"),
      QD_FIELD(T, PosDeviceId, "pos_device_id", "pos_device_id"),
      QD_FIELD(T, PosName, "pos_name", "pos_name"),
  };
};

template <>
struct qd::record::Describe<qd::models::RestoProfile> {
  using T = qd::models::RestoProfile;
  static constexpr std::string_view name = "RestoProfile";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Id, "id", "id"),
      QD_FIELD(T, RestoType, "resto_type", "resto_type"),
      QD_FIELD(T, RestoName, "resto_name", "resto_name"),
      QD_FIELD(T, RestoCpMobile, "resto_cp_mobile", "resto_cp_mobile"),
      QD_FIELD(T, RestoAdd, "resto_add", "resto_add"),
      QD_FIELD(T, RestoCp, "resto_cp", "resto_cp"),
      QD_FIELD(T, RestoPin, "resto_pin", "resto_pin"),
      QD_FIELD(T, RestoCity, "resto_city", "resto_city"),
  };
};
