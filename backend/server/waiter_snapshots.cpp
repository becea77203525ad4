/*
 * Reads the menu, sections, tables and kitchen categories for the companion apps, and sorts the
 * tables that hold an invoice into lists by state. Each function runs its query, scans the rows
 * and returns the first error instead of a partial result. The menu is joined in memory from two
 * statements, categories first and then items. The state lists are built in one pass over the
 * tables, where one table can land in several lists.
 */
#include "backend/server/waiter_snapshots.h"

#include <map>
#include <optional>

#include <fmt/format.h>

#include "backend/config/session.h"
#include "backend/core/log.h"
#include "backend/core/time.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/kitchen_category.h"
#include "backend/database/models/table.h"
#include "backend/database/record_map.h"

namespace qd::server {

Result<std::vector<MenuCategoryCaptain>> FetchMenuFromDB(database::DBExecutor& db) {
  auto rows = db.Query("SELECT DISTINCT id, category_name FROM item_category");
  if (!rows.ok()) return rows.error();
  auto categories = database::ScanRecords<MenuCategoryCaptain>(*rows);
  if (!categories.ok()) return categories.error();
  // Without categories no item could be placed, so the second query is skipped.
  if (categories->empty()) return categories;

  // The items of every category in one statement, whatever the number of
  // categories: category by category, each in row order, as a read of one
  // category's items by its index gives them. Items of no category are
  // left out.
  auto items = db.Query(
      "SELECT id, item_cat_id, is_nonveg, item_name, item_price, vrnt, aoi, price_tmpl, sp_inst, kitchen_cat_id, "
      "delivery_time, is_na FROM items WHERE item_cat_id IN (SELECT id FROM item_category) ORDER BY item_cat_id, id");
  if (!items.ok()) return items.error();
  auto read = database::ScanRecords<MenuItemCaptain>(*items);
  if (!read.ok()) return read.error();
  std::map<int64_t, MenuCategoryCaptain*> by_id;  // the ids are the table's key: one category each
  // The map points into the vector, so categories must not grow or be reordered until the items
  // are placed. Filling a category's own Items does not move the category.
  for (MenuCategoryCaptain& category : *categories) by_id[category.ItemCatID] = &category;
  for (MenuItemCaptain& item : *read) {
    // The categories and items come from separate statements, so an item may name a category that
    // the first one did not see; it is skipped.
    auto it = by_id.find(item.ItemCatID);
    if (it != by_id.end()) it->second->Items.push_back(std::move(item));
  }
  return categories;
}

Result<std::vector<std::string>> FetchSectionsFromDB(database::DBExecutor& db) {
  auto rows = db.Query("SELECT id, section, tab_type, pt_id FROM table_section WHERE order_type = ? ORDER BY disp_order ASC",
                       {int64_t{models::OrderKindDineIn}});
  if (!rows.ok()) return rows.error();
  std::vector<std::string> out;
  out.reserve(rows->size());
  for (const database::Row& row : *rows) {
    int64_t id = 0, tab_type = 0, pt_id = 0;
    std::string section;
    Status s = database::Scan(row, id, section, tab_type, pt_id);
    if (!s.ok()) return s.error();
    // For example, id 5, section Garden, tab_type 1 and pt_id 2 give "5~Garden~1~2". The app has
    // only the position to go by, so the order of the fields must stay.
    out.push_back(fmt::format("{}~{}~{}~{}", id, section, tab_type, pt_id));
  }
  return out;
}

Result<std::vector<std::string>> FetchTablesFromDB(database::DBExecutor& db) {
  auto rows = db.Query("SELECT id, tab_label, tab_status, tab_type, order_type, section_id FROM tables");
  if (!rows.ok()) return rows.error();
  auto tables = database::ScanRecords<TableCaptain>(*rows);
  if (!tables.ok()) return tables.error();
  std::vector<std::string> out;
  out.reserve(tables->size());
  for (const TableCaptain& t : *tables) {
    // Status and type are sent as their stored numbers.
    out.push_back(fmt::format("{}~{}~{}~{}~{}~{}", t.ID, t.TabLabel, t.TabStatus, t.TabType, t.OrderType, t.SectionId));
  }
  return out;
}

Result<std::vector<std::string>> FetchKitchenCategoryFromDB(database::DBExecutor& db) {
  auto categories = models::GetKitchenCategories(db);
  if (!categories.ok()) return categories.error();
  std::vector<std::string> out;
  out.reserve(categories->size());
  for (const models::KitchenCategory& c : *categories) out.push_back(fmt::format("{}~{}", c.Id, c.KitchenCatName));
  return out;
}

Result<TableStatusLists> FetchTablesByStatusFromDB(database::DBExecutor& db, int64_t user_id,
                                                   std::chrono::system_clock::time_point now) {
  // The left join keeps a table whose invoice row is missing, so it still appears under its state.
  // The condition drops a table with a NULL inv_id as well as one with -1, since SQL does not
  // count NULL != -1 as true.
  auto rows = db.Query(
      "SELECT t.id, t.tab_status, t.inv_id, i.created_by, i.created_at, i.inv_flag "
      "FROM tables t LEFT JOIN invoice_master i ON t.inv_id = i.id WHERE t.inv_id != -1");
  if (!rows.ok()) return Error::Wrap("failed to query tables for status and TAT", rows.error());

  // Loaded once so that all rows are judged by one limit; a negative setting counts as 0, which
  // turns the t list off.
  int64_t tat_minutes = std::max<int64_t>(config::TATMinutes.load(), 0);
  if (tat_minutes != 0 && !ZoneAvailable(kIndiaZone)) {
    log::Printf("FATAL: Could not load server timezone: unknown time zone {}", kIndiaZone);
    tat_minutes = 0;  // without the zone no table can be judged; the lists still go out
  }

  // All keys are set up front, as the pushes below would create only those that some table needs.
  TableStatusLists lists{{"r", {}}, {"c", {}}, {"a", {}}, {"p", {}}, {"t", {}}, {"u", {}}};
  for (const database::Row& row : *rows) {
    int64_t id = 0, status = 0;
    // Optional because the joined columns are NULL when the invoice row is missing. id and status
    // are plain, so a NULL there fails the whole read.
    std::optional<int64_t> inv_id, created_by, inv_flag;
    std::optional<std::string> created_at;
    Status s = database::Scan(row, id, status, inv_id, created_by, created_at, inv_flag);
    if (!s.ok()) return Error::Wrap("failed to scan table row", s.error());

    switch (status) {
      case models::TableRunning: lists["r"].push_back(id); break;
      case models::TableClosed: lists["c"].push_back(id); break;
      case models::TableReserved: lists["a"].push_back(id); break;
      case models::TablePendingCollection: lists["p"].push_back(id); break;
      // A table in another state gets no state list but can still enter t or u below.
      default: break;
    }
    auto nullable = [](const auto& v) { return v ? Value(*v) : Value(); };
    // TurnaroundFlag takes a map, so the values are passed under these keys, with NULL kept as an
    // empty Value.
    const ValueMap judged{{"id", Value(id)},
                          {"tab_status", Value(status)},
                          {"inv_id", nullable(inv_id)},
                          {"invoice_created_at", nullable(created_at)},
                          {"inv_flag", nullable(inv_flag)}};
    if (models::TurnaroundFlag(judged, tat_minutes, now) == 1) lists["t"].push_back(id);
    // An empty created_by equals no user, and the test for 0 keeps an unknown user from matching
    // invoices stored with 0. A running table whose invoice user 3 opened is thus in both r and u
    // when user 3 asks.
    if (user_id != 0 && created_by == user_id) lists["u"].push_back(id);
  }
  return lists;
}

}  // namespace qd::server
