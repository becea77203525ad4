#include "backend/database/models/kitchen_items.h"

#include <iterator>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/core/time.h"
#include "backend/database/models/store_time.h"
#include "backend/database/record_map.h"

namespace qd::models {
namespace {

// One order line as the kitchen reads see it; each read selects the columns
// it needs.
struct KitchenRow {
  int64_t Id = 0;
  int64_t KotId = 0;
  int64_t InvId = 0;
  int64_t ItemId = 0;
  std::string ItemName;
  double ItemQty = 0;
  std::string Captain;
  int64_t TableId = 0;
  std::string CreatedAt;  // RFC 3339, as the row reader gives it
  int64_t IsEdited = 0;
  int64_t SoftDelete = 0;
  int64_t Isd = 0;
  int64_t Dtd = 0;
  std::string SpInst;
  std::string VrntJson;
  std::string AoiJson;
  int64_t DeliveryTime = 0;
};

}  // namespace
}  // namespace qd::models

template <>
struct qd::record::Describe<qd::models::KitchenRow> {
  using T = qd::models::KitchenRow;
  static constexpr std::string_view name = "KitchenRow";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Id, "id", "-"),
      QD_FIELD(T, KotId, "kot_id", "-"),
      QD_FIELD(T, InvId, "inv_id", "-"),
      QD_FIELD(T, ItemId, "item_id", "-"),
      QD_FIELD(T, ItemName, "item_name", "-"),
      QD_FIELD(T, ItemQty, "item_qty", "-"),
      QD_FIELD(T, Captain, "captain", "-"),
      QD_FIELD(T, TableId, "table_id", "-"),
      QD_FIELD(T, CreatedAt, "created_at", "-"),
      QD_FIELD(T, IsEdited, "is_edited", "-"),
      QD_FIELD(T, SoftDelete, "soft_delete", "-"),
      QD_FIELD(T, Isd, "isd", "-"),
      QD_FIELD(T, Dtd, "dtd", "-"),
      QD_FIELD(T, SpInst, "sp_inst", "-"),
      QD_FIELD(T, VrntJson, "vrnt_json", "-"),
      QD_FIELD(T, AoiJson, "aoi_json", "-"),
      QD_FIELD(T, DeliveryTime, "delivery_time", "-"),
  };
};

namespace qd::models {
namespace {

// The lines of live KOTs (not deleted) of existing invoices, with captain
// and table. `where` is a fixed condition of this file.
std::string KitchenLinesQuery(std::string_view where) {
  return "SELECT oi.id AS id, oi.item_id AS item_id, COALESCE(oi.item_qty, 0) AS item_qty, "
         "COALESCE(u.short_name, '--') AS captain, COALESCE(im.table_id, 0) AS table_id, "
         "oi.created_at AS created_at, oi.is_edited AS is_edited, oi.soft_delete AS soft_delete, "
         "COALESCE(oi.dtd, 0) AS dtd, COALESCE(oi.sp_inst, '') AS sp_inst, oi.vrnt_json AS vrnt_json, "
         "oi.aoi_json AS aoi_json "
         "FROM order_items oi "
         "JOIN table_kot k ON k.id = oi.kot_id AND COALESCE(k.soft_delete, 0) = 0 "
         "JOIN invoice_master im ON im.id = k.inv_id "
         "LEFT JOIN users u ON u.id = oi.created_by "
         "WHERE " +
         std::string(where) + " ORDER BY oi.id";
}

// A line is removed from the kitchen when its KOT is deleted (for the reads
// that take no join).
constexpr std::string_view kLineOfLiveKot =
    "NOT EXISTS (SELECT 1 FROM table_kot k WHERE k.id = oi.kot_id AND COALESCE(k.soft_delete, 0) != 0)";

struct ReadErrors {
  std::string_view fetching;
  std::string_view scanning;
};
constexpr ReadErrors kKitchenReadErrors{"error fetching order items", "error scanning row"};

// Runs a kitchen read and hands `each` its lines as the store reads them,
// keeping none: the delivered lines of every kept bill are a long list. Its
// errors keep only the store's text.
template <class F>
Status EachKitchenRow(database::DBExecutor& db, const std::string& sql, const database::Args& args,
                      const ReadErrors& errors, F&& each) {
  bool unreadable = false;
  Status read = db.QueryEach(sql, args, [&](const database::Row& row) -> Status {
    KitchenRow r;
    Status s = database::ScanRecord(row, r);
    if (!s.ok()) {
      unreadable = true;
      return Error(fmt::format("{}: {}", errors.scanning, s.error().Text()));
    }
    each(std::move(r));
    return Ok();
  });
  if (!read.ok() && !unreadable) return Error(fmt::format("{}: {}", errors.fetching, read.error().Text()));
  return read;
}

Result<std::vector<KitchenRow>> ReadKitchenRows(database::DBExecutor& db, const std::string& sql,
                                                const database::Args& args, const ReadErrors& errors) {
  std::vector<KitchenRow> out;
  Status read = EachKitchenRow(db, sql, args, errors, [&](KitchenRow&& r) { out.push_back(std::move(r)); });
  if (!read.ok()) return read.error();
  return out;
}

std::string Created(const KitchenRow& r) { return WallClockText(r.CreatedAt).value_or(r.CreatedAt); }

PendingItemTill Till(int64_t id, std::string line, const KitchenRow& r) {
  return PendingItemTill{.KotID = id, .I = std::move(line), .SPI = r.SpInst, .VRNT = r.VrntJson, .AOI = r.AoiJson};
}

// Kitchen lines made into compact items by `line`.
template <class F>
Result<std::vector<PendingItemTill>> Tills(database::DBExecutor& db, std::string_view where, F&& line) {
  std::vector<PendingItemTill> out;
  Status read = EachKitchenRow(db, KitchenLinesQuery(where), {}, kKitchenReadErrors,
                               [&](KitchenRow&& r) { out.push_back(Till(r.Id, line(r), r)); });
  if (!read.ok()) return read.error();
  return out;
}

// An item line: the head every one shares, item~qty~captain~table~created,
// then `tail`, each after a "~"; made in one buffer, as a long list makes
// one for every line.
template <class... Tail>
std::string ItemLine(const KitchenRow& r, const Tail&... tail) {
  fmt::memory_buffer out;
  fmt::format_to(std::back_inserter(out), "{}~{:.6f}~{}~{}~{}", r.ItemId, r.ItemQty, r.Captain, r.TableId, Created(r));
  (fmt::format_to(std::back_inserter(out), "~{}", tail), ...);
  return fmt::to_string(out);
}

std::string DeliveredLine(const KitchenRow& r) { return ItemLine(r, r.IsEdited, r.Dtd); }

PendingKot ToPendingKot(const KitchenRow& r) {
  return PendingKot{.KotItemID = r.Id,
                    .ItemID = r.ItemId,
                    .ItemQty = r.ItemQty,
                    .Captain = r.Captain,
                    .TableID = r.TableId,
                    .CreatedAt = Created(r),
                    .IsEdited = r.IsEdited,
                    .SpInst = r.SpInst,
                    .VRNT = r.VrntJson,
                    .AOI = r.AoiJson};
}

// A text that no readable stamp after `since` sorts below: the wall clock a
// day earlier, as UTC. A stamp's wall clock is its instant moved by its own
// offset, less than a day either way (India Standard Time when it has
// none), and its first characters, "YYYY-MM-DD HH:MM:SS" zero-padded, sort
// as that wall clock does. Outside the years 1970 to 9999 every text
// passes. Every readable stamp also sorts below ":", the character after
// the digits.
std::string EarliestStampText(int64_t since) {
  constexpr int64_t kLastOfYear9999 = 253402300799;
  const int64_t earliest = since - 24 * 60 * 60;
  if (earliest < 0 || since > kLastOfYear9999) return "";
  const std::chrono::sys_seconds at{std::chrono::seconds{earliest}};
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss<std::chrono::seconds> time{at - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

// The ids of the lines matching `where` whose updated_at lies after `since`,
// joined by ",". `where` names the lines of one of the indexes of edited and
// of removed lines, which the store walks from the stamp's text on: a poll
// reads the last day's changes of those lines and no other line, and a
// first poll (`since` 0) every one it answers. The exact instant is
// compared here. A stamp stored as a number sorts below every text and is
// never listed.
Result<std::string> ChangedSince(database::DBExecutor& db, std::string_view where, int64_t since,
                                 const ReadErrors& errors) {
  auto rows = db.Query("SELECT oi.id, CAST(oi.updated_at AS TEXT) FROM order_items oi WHERE " + std::string(where) +
                           " AND oi.updated_at IS NOT NULL AND oi.updated_at >= ? AND oi.updated_at < ':' AND " + std::string(kLineOfLiveKot) +
                           " ORDER BY oi.id",
                       {EarliestStampText(since)});
  if (!rows.ok()) return Error(fmt::format("{}: {}", errors.fetching, rows.error().Text()));
  const StoreInstant after{std::chrono::seconds{since}};
  std::vector<std::string> ids;
  for (const database::Row& row : *rows) {
    int64_t id = 0;
    std::string updated;
    Status s = database::Scan(row, id, updated);
    if (!s.ok()) return Error(fmt::format("{}: {}", errors.scanning, s.error().Text()));
    auto at = ParseStoreTime(updated);
    if (at && *at > after) ids.push_back(std::to_string(id));
  }
  return Join(ids, ",");
}

}  // namespace

DeliveryState DeliveryStateFor(int64_t minutes, int64_t delivery_time) {
  if (minutes < delivery_time) return DeliveredOnTime;
  if (minutes <= 2 * delivery_time) return DeliveredLate;
  if (minutes <= 120) return DeliveredVeryLate;
  return DeliveredOverdue;
}

Result<std::vector<std::string>> GetTablesFromDB(database::DBExecutor& db) {
  auto rows = db.Query("SELECT id, tab_label, section_id, tab_status, tab_type, order_type FROM tables");
  if (!rows.ok()) return rows.error();
  std::vector<std::string> out;
  out.reserve(rows->size());
  for (const database::Row& row : *rows) {
    int64_t id = 0, section_id = 0, tab_status = 0, tab_type = 0, order_type = 0;
    std::string label;
    Status s = database::Scan(row, id, label, section_id, tab_status, tab_type, order_type);
    if (!s.ok()) return s.error();
    out.push_back(fmt::format("{}~{}~{}~{}~{}~{}", id, label, section_id, tab_status, tab_type, order_type));
  }
  return out;
}

Result<KitchenPendingItemsResponse> GetKitchenPendingItems(database::DBExecutor& db, int64_t since,
                                                           std::chrono::system_clock::time_point now) {
  KitchenPendingItemsResponse out;
  auto pending = Tills(db, "oi.isd = 0", [](const KitchenRow& r) {
    return ItemLine(r, r.SoftDelete > 0 ? -1 : r.IsEdited);
  });
  if (!pending.ok()) return pending.error();
  out.PendingItems = std::move(*pending);

  auto edited = ChangedSince(db, "oi.is_edited > 0", since, {"error fetching edited items", "error scanning edited item ID"});
  if (!edited.ok()) return edited.error();
  out.EditedItems = std::move(*edited);
  // "soft_delete > 0" names the index of removed lines.
  auto deleted = ChangedSince(db, "oi.soft_delete > 0 AND oi.soft_delete = 1", since,
                              {"error fetching deleted items", "error scanning deleted item ID"});
  if (!deleted.ok()) return deleted.error();
  out.DeletedItems = std::move(*deleted);

  out.Updated = out.PendingItems.empty() && out.EditedItems.empty() && out.DeletedItems.empty() ? 0 : 1;
  out.Lst = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return out;
}

Result<std::vector<PendingItemTill>> GetKitchenDeliveredItems(database::DBExecutor& db) {
  return Tills(db, "oi.isd > 0 AND oi.soft_delete = 0", DeliveredLine);
}

Result<std::vector<PendingItemTill>> GetDeliveredItemsOfPendingKots(database::DBExecutor& db) {
  // "+oi.isd" keeps the store from walking every delivered line by the isd
  // index: it starts from the pending lines' KOTs.
  return Tills(db,
               "+oi.isd > 0 AND oi.soft_delete = 0 AND oi.kot_id IN "
               "(SELECT kot_id FROM order_items WHERE isd = 0 AND soft_delete = 0)",
               DeliveredLine);
}

Result<std::vector<PendingItemTill>> GetKitchenDeletedItems(database::DBExecutor& db) {
  // Found through the index of removed lines, which the store would pass
  // over for a walk of every line in id order.
  return Tills(db, "oi.id IN (SELECT id FROM order_items WHERE soft_delete > 0)",
               [](const KitchenRow& r) { return ItemLine(r, r.IsEdited); });
}

Result<std::vector<ActiveKot>> GetActiveItemsKotWise(database::DBExecutor& db) {
  auto rows = ReadKitchenRows(
      db,
      "SELECT oi.kot_id AS kot_id, k.inv_id AS inv_id, COALESCE(im.table_id, 0) AS table_id, "
      "COALESCE(u.short_name, '--') AS captain, oi.created_at AS created_at, "
      "COALESCE(oi.item_name, '') AS item_name, COALESCE(oi.item_qty, 0) AS item_qty, "
      "it.delivery_time AS delivery_time, oi.isd AS isd, oi.is_edited AS is_edited, "
      "COALESCE(oi.sp_inst, '') AS sp_inst, oi.vrnt_json AS vrnt_json, oi.aoi_json AS aoi_json "
      "FROM order_items oi "
      "JOIN table_kot k ON k.id = oi.kot_id AND COALESCE(k.soft_delete, 0) = 0 "
      "JOIN invoice_master im ON im.id = k.inv_id "
      "JOIN items it ON it.id = oi.item_id "
      "LEFT JOIN users u ON u.id = oi.created_by "
      "WHERE oi.soft_delete = 0 AND oi.kot_id IN (SELECT kot_id FROM order_items WHERE isd = 0 AND soft_delete = 0) "
      "ORDER BY oi.kot_id, oi.created_at, oi.id",
      {}, {"error fetching active KOT items", "error scanning active KOT item row"});
  if (!rows.ok()) return rows.error();

  std::vector<ActiveKot> out;
  size_t first = 0;  // the KOT's earliest line
  int64_t delivered = 0, pending = 0;
  for (size_t i = 0; i < rows->size(); ++i) {
    const KitchenRow& r = (*rows)[i];
    if (i == 0 || r.KotId != (*rows)[i - 1].KotId) {
      out.emplace_back();
      first = i;
      delivered = pending = 0;
    }
    (r.Isd == DeliveryPending ? pending : delivered) += 1;
    ActiveKot& kot = out.back();
    kot.Items.push_back(
        Till(r.KotId, fmt::format("{}~{:.2f}~{}~{}~{}", r.ItemName, r.ItemQty, r.DeliveryTime, r.Isd, r.IsEdited), r));
    const KitchenRow& head = (*rows)[first];
    kot.Kot = fmt::format("{}~{}~{}~{}~{}~{}~{}", head.InvId, head.TableId, head.Captain, delivered + pending,
                          delivered, pending, Created(head));
  }
  return out;
}

Result<std::vector<PendingKot>> GetKitchenPendingKots(database::DBExecutor& db) {
  auto rows = ReadKitchenRows(db, KitchenLinesQuery("oi.isd = 0 AND oi.soft_delete = 0"), {}, kKitchenReadErrors);
  if (!rows.ok()) return rows.error();
  std::vector<PendingKot> out;
  out.reserve(rows->size());
  for (const KitchenRow& r : *rows) out.push_back(ToPendingKot(r));
  return out;
}

Result<std::vector<PendingKot>> CheckPendingDeliveryKots(database::DBExecutor& db, int64_t inv_id) {
  auto rows = db.Query(
      "SELECT oi.id AS id, oi.item_id AS item_id, COALESCE(oi.item_qty, 0) AS item_qty, oi.created_at AS created_at, "
      "oi.is_edited AS is_edited, COALESCE(oi.sp_inst, '') AS sp_inst, oi.vrnt_json AS vrnt_json, "
      "oi.aoi_json AS aoi_json "
      "FROM order_items oi JOIN table_kot k ON k.id = oi.kot_id AND COALESCE(k.soft_delete, 0) = 0 "
      "WHERE k.inv_id = ? AND oi.isd = 0 AND oi.soft_delete = 0 ORDER BY oi.id",
      {inv_id});
  if (!rows.ok()) return Error::Wrap("failed to fetch pending delivery KOTs", rows.error());
  std::vector<PendingKot> out;
  out.reserve(rows->size());
  for (const database::Row& row : *rows) {
    KitchenRow r;
    Status s = database::ScanRecord(row, r);
    if (!s.ok()) return Error::Wrap("failed to scan row", s.error());
    out.push_back(ToPendingKot(r));
  }
  return out;
}

Status UpdateKitchenItemStatus(database::DBExecutor& exec, const std::vector<int64_t>& item_ids, int64_t delivered,
                               int64_t user_id, std::chrono::system_clock::time_point now) {
  if (item_ids.empty()) return Ok();
  std::optional<std::string> stamp = IndiaStampText(now);
  if (!stamp) {
    std::string cause = fmt::format("unknown time zone {}", kIndiaZone);
    log::Printf("CRITICAL: Could not load server timezone: {}", cause);
    return Error("could not load server timezone: " + cause);
  }

  FailedKotItemsDetail failed;
  for (int64_t id : item_ids) {
    auto row = exec.QueryRow(
        "SELECT oi.id, CAST(oi.created_at AS TEXT), it.delivery_time FROM order_items oi "
        "JOIN items it ON it.id = oi.item_id WHERE oi.id = ?",
        {id});
    int64_t found_id = 0, delivery_time = 0;
    std::optional<std::string> created_text;
    Status read = row.ok() ? database::Scan(*row, found_id, created_text, delivery_time) : Status(row.error());
    if (!read.ok()) {
      log::Printf("Error fetching item {}: {}", id, read.error().Text());
      failed.Ids.push_back(id);
      continue;
    }
    if (!created_text) {
      log::Printf("Item {} has a NULL created_at timestamp", id);
      failed.Ids.push_back(id);
      continue;
    }
    std::optional<StoreInstant> created = ParseStoreTime(*created_text);
    if (!created) {
      log::Printf("Error parsing time for item {}: cannot parse \"{}\" as a stored time", id, *created_text);
      failed.Ids.push_back(id);
      continue;
    }

    int64_t state = DeliveryPending, minutes = 0;
    if (delivered != 0) {
      minutes = std::chrono::duration_cast<std::chrono::minutes>(now - *created).count();
      if (minutes < 0) minutes = 0;
      state = DeliveryStateFor(minutes, delivery_time);
    }
    auto written = exec.Exec("UPDATE order_items SET isd = ?, dtd = ?, dlvr_by = ?, updated_at = ? WHERE id = ?",
                             {state, minutes, user_id, *stamp, id});
    if (!written.ok()) {
      log::Printf("Error updating item {}: {}", id, written.error().Text());
      failed.Ids.push_back(id);
    }
  }
  if (failed.Ids.empty()) return Ok();
  return Error::WithDetail("some KOT items could not be updated", std::move(failed));
}

}  // namespace qd::models
