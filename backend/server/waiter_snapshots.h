// The companion apps' picture of the restaurant, read from the store: the
// menu, the dine-in sections, all tables and the kitchen categories (sent in
// the answer to a connect), and the tables holding an invoice grouped by
// state (the waiter app's table refresh).
//
// Sections, tables and kitchen categories travel as compact texts, fields
// joined by "~", nothing escaped:
//   section   id~section~tab_type~pt_id           (dine-in sections only)
//   table     id~tab_label~tab_status~tab_type~order_type~section_id
//   category  id~kitchen_cat_name
// The kitchen display's own table text puts the section third
// (models::GetTablesFromDB); the two are different on purpose.
//
// Every column read must be present: a NULL fails the whole read with the
// store's error, and no partial list is returned. An empty result is an
// empty list (sent as null by the caller). Plain reads on the executor
// given; no state, no lock, safe from concurrent connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "backend/core/error.h"
#include "backend/core/record.h"
#include "backend/database/db.h"

namespace qd::server {

struct MenuItemCaptain {
  int64_t ItemID = 0;
  int64_t ItemCatID = 0;
  int64_t IsNonVeg = 0;
  std::string ItemName;
  double ItemPrice = 0;
  std::string Vrnt;           // the stored JSON text, unparsed
  std::string Aoi;            // the stored JSON text, unparsed
  std::string PriceTemplate;  // as stored
  std::string SpecialInst;    // as stored
  int64_t KitchenCatID = 0;
  int64_t DeliveryTime = 0;    // minutes
  int64_t IsNotAvailable = 0;  // 1: not available (still sent)
};

struct MenuCategoryCaptain {
  std::string CategoryName;
  int64_t ItemCatID = 0;
  std::vector<MenuItemCaptain> Items;  // null in JSON when the category has none
};

// One table as the waiter app's table text is made from it.
struct TableCaptain {
  int64_t ID = 0;
  std::string TabLabel;
  int64_t TabStatus = 0;
  int64_t TabType = 0;
  int64_t OrderType = 0;
  int64_t SectionId = 0;
};

// Table ids by state, under the keys r (running), c (closed), a (reserved),
// p (pending collection), t (over the turnaround limit) and u (invoice
// opened by the requesting user); every key is always present.
using TableStatusLists = std::map<std::string, std::vector<int64_t>>;

// Every category in the store's order, each with its items in the store's
// order (not-available items included). Errors: the store's, unchanged.
Result<std::vector<MenuCategoryCaptain>> FetchMenuFromDB(database::DBExecutor& db);

// The dine-in sections as section texts, by `disp_order`.
Result<std::vector<std::string>> FetchSectionsFromDB(database::DBExecutor& db);

// Every table of every order kind as a table text, in the store's order.
Result<std::vector<std::string>> FetchTablesFromDB(database::DBExecutor& db);

// Every kitchen category as a category text, in the store's order.
Result<std::vector<std::string>> FetchKitchenCategoryFromDB(database::DBExecutor& db);

// The tables whose `inv_id` is not -1, by state. A table goes to t while
// TATMinutes is above 0 when it is running or closed, its invoice exists
// unbilled, and the invoice was opened (its `created_at`, India Standard
// Time wall clock) more than TATMinutes minutes before `now`; to u when
// `user_id` is not 0 and opened its invoice. Errors: "failed to query tables
// for status and TAT: ...", "failed to scan table row: ..." (the store's
// error wrapped).
Result<TableStatusLists> FetchTablesByStatusFromDB(
    database::DBExecutor& db, int64_t user_id,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace qd::server

template <>
struct qd::record::Describe<qd::server::MenuItemCaptain> {
  using T = qd::server::MenuItemCaptain;
  static constexpr std::string_view name = "MenuItemCaptain";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, ItemID, "id", "item_id"),
      QD_FIELD(T, ItemCatID, "item_cat_id", "item_cat_id"),
      QD_FIELD(T, IsNonVeg, "is_nonveg", "is_nonveg"),
      QD_FIELD(T, ItemName, "item_name", "item_name"),
      QD_FIELD(T, ItemPrice, "item_price", "item_price"),
      QD_FIELD(T, Vrnt, "vrnt", "vrnt"),
      QD_FIELD(T, Aoi, "aoi", "aoi"),
      QD_FIELD(T, PriceTemplate, "price_tmpl", "price_tmpl"),
      QD_FIELD(T, SpecialInst, "sp_inst", "sp_inst"),
      QD_FIELD(T, KitchenCatID, "kitchen_cat_id", "kitchen_cat_id"),
      QD_FIELD(T, DeliveryTime, "delivery_time", "delivery_time"),
      QD_FIELD(T, IsNotAvailable, "is_na", "is_na"),
  };
};

template <>
struct qd::record::Describe<qd::server::MenuCategoryCaptain> {
  using T = qd::server::MenuCategoryCaptain;
  static constexpr std::string_view name = "MenuCategoryCaptain";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, CategoryName, "category_name", "category_name"),
      QD_FIELD(T, ItemCatID, "id", "item_cat_id"),
      QD_FIELD(T, Items, "-", "items"),
  };
};

template <>
struct qd::record::Describe<qd::server::TableCaptain> {
  using T = qd::server::TableCaptain;
  static constexpr std::string_view name = "TableCaptain";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, ID, "id", "-"),
      QD_FIELD(T, TabLabel, "tab_label", "-"),
      QD_FIELD(T, TabStatus, "tab_status", "-"),
      QD_FIELD(T, TabType, "tab_type", "-"),
      QD_FIELD(T, OrderType, "order_type", "-"),
      QD_FIELD(T, SectionId, "section_id", "-"),
  };
};
