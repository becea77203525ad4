/*
 * Stores KOTs with their order lines and reads them back. The reads fetch the `table_kot` rows
 * first and then attach to each KOT its `order_items` rows in id order. The write goes the other
 * way: InsertTableKOT inserts the KOT row, takes its new id and inserts each line under it through
 * InsertOrderItem. Nothing here opens a transaction, so a caller that needs the KOT and its lines
 * to succeed or fail together must pass an executor that is already inside one.
 */
#include "backend/database/models/kot.h"

#include <fmt/format.h>

#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/core/time.h"
#include "backend/database/models/column_list.h"
#include "backend/database/models/user_info.h"
#include "backend/database/models/users.h"
#include "backend/database/record_map.h"

namespace qd::models {
namespace {

// Stands in for the plain column in a generated column list, so a NULL `short_name` reads as "--",
// the same mark InsertTableKOT stores for a user without one.
constexpr ColumnExpr kShortNameOrDashes{"short_name", "COALESCE(short_name, '--')"};

// Lets an absent optional bind as an empty Value instead of 0 or an empty text.
template <class T>
Value Nullable(const std::optional<T>& v) {
  return v ? Value(*v) : Value();
}

// `sql` must hold exactly one placeholder, which takes `id`. The two error prefixes tell a failed
// statement from a row that did not fit OrderItem.
Result<std::vector<OrderItem>> ReadLines(database::DBExecutor& exec, const std::string& sql, int64_t id) {
  auto rows = exec.Query(sql, {id});
  if (!rows.ok()) return Error::Wrap("query failed", rows.error());
  auto lines = database::ScanRecords<OrderItem>(*rows);
  if (!lines.ok()) return Error::Wrap("scanning row failed", lines.error());
  return lines;
}

// Gives each KOT all its lines, read on the same executor.
Status LoadLines(database::DBExecutor& exec, std::vector<TableKot>& kots) {
  // One further query per KOT. The first failure ends the loop with the later KOTs still unfilled,
  // so callers return the error and drop the whole list.
  for (TableKot& kot : kots) {
    auto lines = GetOrderItemsByKotId(exec, kot.Id);
    if (!lines.ok()) return Error::Wrap(fmt::format("failed to get order items for KOT {}", kot.Id), lines.error());
    kot.Item = std::move(*lines);
  }
  return Ok();
}

}  // namespace

// Sums the add-on prices of a line and keeps their JSON text as given. For example,
// `[{"price":20},{"price":"15.5"},{"name":"x"}]` gives 35.5: numbers and numeric strings count, an
// unreadable or missing price adds 0. The line's quantity is not applied. Text that cannot be used
// is logged and yields no add-ons, so it never stops the KOT from being written.
StoredAddons AddonsOf(const OrderItem& line) {
  if (line.AddonsData.empty() || line.AddonsData == "[]") {
    log::Printf("No addons for item_id {} as VariantID is 0\n", line.ItemId);
    return {};
  }
  auto parsed = json::Parse(line.AddonsData);
  std::string why;
  if (!parsed.ok()) {
    why = parsed.error().Text();
  } else if (!parsed->is_array() && !parsed->is_null()) {
    why = fmt::format("cannot decode {} as a list of add-ons", json::TypeName(*parsed));
  } else {
    // Every element is checked before any price is added, so one bad element drops the whole list
    // and cannot leave a partial sum. A null element passes here and is skipped in the sum.
    for (const auto& addon : *parsed) {
      if (!addon.is_object() && !addon.is_null()) {
        why = fmt::format("cannot decode {} as an add-on", json::TypeName(addon));
        break;
      }
    }
  }
  if (!why.empty()) {
    log::Printf("Failed to parse addons JSON from request for item_id {}: {}\n", line.ItemId, why);
    return {};
  }
  StoredAddons out{line.AddonsData, 0};
  for (const auto& addon : *parsed) {
    if (!addon.is_object()) continue;
    auto price = addon.find("price");
    if (price == addon.end()) continue;
    if (price->is_number()) {
      out.Price += price->get<double>();
    } else if (price->is_string()) {
      out.Price += ParseFloat64(price->get<std::string>()).value_or(0);
    }
  }
  return out;
}

Result<std::vector<OrderItem>> GetOrderItemsByKotId(database::DBExecutor& exec, int64_t kot_id) {
  static const std::string sql =
      "SELECT " + ColumnList<OrderItem>() + " FROM order_items WHERE kot_id = ? ORDER BY id";
  return ReadLines(exec, sql, kot_id);
}

// Reaches the lines through their KOTs and filters on no `soft_delete`, so removed lines and the
// lines of deleted KOTs are included. The "oi" prefix is needed because both tables have columns
// such as `id` and `created_at`.
Result<std::vector<OrderItem>> GetOrderItemsByInvId(database::DBExecutor& exec, int64_t inv_id) {
  static const std::string sql = "SELECT " + ColumnList<OrderItem>({}, "oi") +
                                 " FROM order_items oi JOIN table_kot tk ON tk.id = oi.kot_id"
                                 " WHERE tk.inv_id = ? ORDER BY oi.id";
  return ReadLines(exec, sql, inv_id);
}

// Returns deleted KOTs as well, unlike GetKotsByInvId.
Result<std::vector<TableKot>> GetTableKotsByInvId(database::DBExecutor& exec, int64_t inv_id) {
  static const std::string sql =
      "SELECT " + ColumnList<TableKot>({kShortNameOrDashes}) + " FROM table_kot WHERE inv_id = ? ORDER BY id";
  auto rows = exec.Query(sql, {inv_id});
  if (!rows.ok()) return rows.error();
  auto kots = database::ScanRecords<TableKot>(*rows);
  if (!kots.ok()) return kots.error();
  Status s = LoadLines(exec, *kots);
  if (!s.ok()) return s.error();
  return kots;
}

// Leaves out deleted KOTs and, with `chargeable_only`, those whose `kot_ncv` is not 0. The filter
// applies to KOTs only: removed lines of a remaining KOT still come back, so callers must look at
// each line's own `soft_delete`.
Result<std::vector<TableKot>> GetKotsByInvId(database::DBExecutor& exec, int64_t inv_id, bool chargeable_only) {
  std::string sql =
      "SELECT id, order_instance, kot_instance_id, kot_ncv, order_date, created_at, "
      "COALESCE(short_name, '--') AS short_name, soft_delete FROM table_kot WHERE inv_id = ? AND soft_delete = 0";
  if (chargeable_only) sql += " AND kot_ncv = 0";
  sql += " ORDER BY id";
  auto rows = exec.Query(sql, {inv_id});
  if (!rows.ok()) return Error::Wrap("failed to query table_kot", rows.error());
  auto kots = database::ScanRecords<TableKot>(*rows);
  if (!kots.ok()) return Error::Wrap("failed to scan table_kot row", kots.error());
  Status s = LoadLines(exec, *kots);
  if (!s.ok()) return s.error();
  return kots;
}

// Finds a KOT by id whether or not it is deleted; the caller can tell from `soft_delete`.
Result<TableKot> GetKotsByKotId(database::DBExecutor& exec, int64_t kot_id) {
  auto row = exec.QueryRow(
      "SELECT id, order_instance, kot_instance_id, kot_ncv, inv_id, created_at, "
      "COALESCE(short_name, '--') AS short_name, soft_delete, is_edited, edited_by, updated_at, soft_delete_at "
      "FROM table_kot WHERE id = ?",
      {kot_id});
  TableKot kot;
  Status s = row.ok() ? database::ScanRecord(*row, kot) : Status(row.error());
  // Only the text is kept: callers have never been able to tell a missing
  // KOT from an unreadable one here.
  if (!s.ok()) return Error("failed to scan table_kot: " + s.error().Text());
  auto lines = GetOrderItemsByKotId(exec, kot.Id);
  if (!lines.ok()) return Error::Wrap(fmt::format("failed to get order items for KOT {}", kot.Id), lines.error());
  kot.Item = std::move(*lines);
  return kot;
}

// Takes the number from the last of exactly three parts joined by "_": "5_2_14" gives 14, while
// "5_14" and "5_2_x" are errors.
Result<int64_t> KotNumberOfInstance(std::string_view instance_id) {
  std::vector<std::string> parts = Split(instance_id, "_");
  if (parts.size() != 3) {
    log::Printf("Invalid format for last_instance: {}", instance_id);
    return Error("invalid format for last_instance");
  }
  std::optional<int64_t> kot_number = ParseInt64(parts[2]);
  if (!kot_number) {
    Error cause(fmt::format("parsing \"{}\": invalid syntax", parts[2]));
    log::Printf("Failed to parse KOT number from last_instance {}", cause.Text());
    return Error::Wrap("invalid KOT number in instanceID", cause);
  }
  return *kot_number;
}

// Returns the new KOT's id. The instance id is parsed and the user resolved before the first
// insert, so a failure in either writes nothing. An empty `lines` still creates a KOT, one without
// lines.
Result<int64_t> InsertTableKOT(database::DBExecutor& exec, const std::vector<OrderItem>& lines, int64_t inv_id,
                               std::string_view instance_id, int64_t kot_ncv, int64_t user_id,
                               const std::optional<User>& placer) {
  auto kot_number = KotNumberOfInstance(instance_id);
  if (!kot_number.ok()) return kot_number.error();
  // Taken once, so the KOT and all its lines carry the same time.
  const std::string now = IndiaNowText();

  // A given `placer` wins and saves the lookup; otherwise a nonzero `user_id` is looked up, and 0
  // falls back to GetUserInfo.
  Result<User> user = placer                ? Result<User>(*placer)
                      : user_id != 0        ? GetUserShortNameById(exec, user_id)
                                            : GetUserInfo(exec);
  if (!user.ok()) {
    return Error::Wrap(user_id != 0 ? "failed to get user short name" : "failed to get user info", user.error());
  }
  const int64_t placed_by = user->UserId;
  const std::string short_name = user->UserShortName.value_or("--");

  auto kot = exec.Exec(
      "INSERT INTO table_kot (order_instance, order_date, kot_instance_id, item, inv_id, kot_ncv, short_name, "
      "created_by, created_at) VALUES (?, ?, ?, '', ?, ?, ?, ?, ?)",
      {*kot_number, now, instance_id, inv_id, kot_ncv, short_name, placed_by, now});
  if (!kot.ok()) return Error::Wrap("insert table_kot", kot.error());
  const int64_t kot_id = kot->LastInsertId;

  for (const OrderItem& given : lines) {
    StoredAddons addons = AddonsOf(given);
    // Built afresh rather than copied from `given`, so only the fields set below carry over;
    // delivery state, editor and deletion stamps keep their OrderItem defaults.
    OrderItem line;
    line.KotId = kot_id;
    line.ItemDiscAmt = given.ItemDiscAmt;
    line.ItemDiscPct = given.ItemDiscPct;
    line.ItemDiscType = given.ItemDiscType;
    line.ItemId = given.ItemId;
    line.ItemName = given.ItemName;
    line.ItemPrice = given.ItemPrice;
    line.ItemQty = given.ItemQty;
    line.KitCat = given.KitCat;
    line.KotNcv = given.KotNcv;
    line.SpInst = given.SpInst;
    line.IsEdited = given.IsEdited;
    line.SoftDelete = given.SoftDelete;
    // The stored variant text comes from the request's `VariantJsonStr`, not from
    // `given.VrntJson`.
    line.VrntJson = given.VariantJsonStr;
    line.AoiJson = std::move(addons.Json);
    line.AddonPrice = addons.Price;
    line.CreatedAt = now;
    line.UpdatedAt = now;
    line.CreatedBy = placed_by;
    auto id = InsertOrderItem(exec, line);
    // A KOT must never report success with lines missing; the caller's
    // transaction decides what becomes of the rows already written.
    if (!id.ok()) return Error::Wrap(fmt::format("failed to insert item {} for KOT {}", given.ItemId, kot_id), id.error());
  }
  return kot_id;
}

// Writes the line as it stands and returns its new id. Values bind by position, so a new column
// needs its name, placeholder and value at the same place in all three lists.
Result<int64_t> InsertOrderItem(database::DBExecutor& exec, const OrderItem& line) {
  // The clock is read only when a stamp is missing. If just `CreatedAt` is set, it is kept and
  // `UpdatedAt` gets the current time; with both set, the empty text is never used.
  const std::string now = line.CreatedAt && line.UpdatedAt ? std::string() : IndiaNowText();
  auto r = exec.Exec(
      "INSERT INTO order_items (kot_id, item_disc_amt, item_disc_pct, item_disc_type, item_id, item_name, "
      "item_price, item_qty, kit_cat, kot_ncv, sp_inst, is_edited, vrnt_json, aoi_json, addon_price, soft_delete, "
      "soft_delete_at, soft_delete_by, edited_by, created_at, created_by, updated_at, updated_by, isd, est, dtd, "
      "dlvr_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {line.KotId, line.ItemDiscAmt, line.ItemDiscPct, line.ItemDiscType, line.ItemId, line.ItemName,
       line.ItemPrice, line.ItemQty, line.KitCat, line.KotNcv, line.SpInst, line.IsEdited, line.VrntJson,
       line.AoiJson, line.AddonPrice, line.SoftDelete, Nullable(line.SoftDeleteAt), Nullable(line.SoftDeleteBy),
       Nullable(line.EditedBy), line.CreatedAt.value_or(now), line.CreatedBy, line.UpdatedAt.value_or(now),
       Nullable(line.UpdatedBy), line.IsDelivered, line.EstServiceTime, Nullable(line.DeliveredAt),
       Nullable(line.DeliveredBy)});
  if (!r.ok()) return Error::Wrap("insertion failed", r.error());
  return r->LastInsertId;
}

}  // namespace qd::models
