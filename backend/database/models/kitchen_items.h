// What the kitchen follows of the orders: the item lines of the open and
// billed invoices with their delivery state (`isd` of `order_items`), the
// reads that feed the kitchen display app and the dine-in dashboard's
// kitchen panel, the read of one invoice's undelivered lines that billing
// consults, the kitchen display's table lines, and the one write,
// UpdateKitchenItemStatus, which records a delivery from the time the line
// waited.
//
// Which lines take part: a line counts only while its KOT exists and is not
// deleted (`table_kot.soft_delete` 1: a cancelled KOT never blocks billing
// and never stays on the kitchen display) and, for the kitchen reads, while
// that KOT's invoice exists. The captain of a line is the short name of the
// user who created it ("--" when unknown); its table is the invoice's
// `table_id`. Creation times go out as "YYYY-MM-DD HH:MM:SS", the wall clock
// as stored. Elapsed times read the stored texts through ParseStoreTime
// (store_time.h): India Standard Time whatever the machine's zone is.
//
// The "~" lines (fields joined by "~", quantities with six decimals unless
// said otherwise):
//   kitchen table  id~tab_label~section_id~tab_status~tab_type~order_type
//   pending item   item_id~qty~captain~table~created~mark (mark -1 for a
//                  removed line, else is_edited)
//   delivered item item_id~qty~captain~table~created~is_edited~dtd
//   deleted item   item_id~qty~captain~table~created~is_edited
//   active KOT     inv_id~table~captain~items~delivered~pending~created
//   active item    item_name~qty (two decimals)~delivery_time~isd~is_edited
//
// NULL reads: a NULL quantity, table, `dtd` or special instruction reads as
// 0 or the empty text; a NULL in any other column read fails the read with
// the store's scan error.
//
// No state and no lock of its own: each read is one statement on the
// executor given, and several may run at once. A delivery write of several
// lines is one statement per line; pass a transaction to make it one.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "backend/core/error.h"
#include "backend/core/record.h"
#include "backend/database/db.h"

namespace qd::models {

// `isd` of an order line.
enum DeliveryState : int64_t {
  DeliveryPending = 0,
  DeliveredOnTime = 1,    // fewer whole minutes than the menu item's delivery time
  DeliveredLate = 2,      // within twice the delivery time
  DeliveredVeryLate = 3,  // beyond that, within 120 minutes
  DeliveredOverdue = 9,   // beyond twice the delivery time and 120 minutes
};

// The state of a line delivered after `minutes` whole minutes, for a menu
// item whose delivery time is `delivery_time` minutes.
DeliveryState DeliveryStateFor(int64_t minutes, int64_t delivery_time);

// One line in compact form. `KotID` is the order line's id, except in the
// active-KOT list, where it is the KOT's id.
struct PendingItemTill {
  int64_t KotID = 0;
  std::string I;     // the "~" line
  std::string SPI;   // sp_inst as stored
  std::string VRNT;  // vrnt_json as stored, left out of JSON when empty
  std::string AOI;   // aoi_json as stored, left out of JSON when empty
};

// The kitchen display's poll: every undelivered line (removed ones too) and
// the ids of the lines edited and removed since the last poll.
struct KitchenPendingItemsResponse {
  int64_t Updated = 0;  // 1 when any of the three lists is not empty
  std::vector<PendingItemTill> PendingItems;
  std::string EditedItems;   // ids joined by ","
  std::string DeletedItems;  // ids joined by ","
  int64_t Lst = 0;           // Unix seconds of the poll: the next poll's `since`
};

// One KOT of the kitchen's KOT view, with its live lines.
struct ActiveKot {
  std::string Kot;  // the active KOT line
  std::vector<PendingItemTill> Items;
};

// One undelivered line in full.
struct PendingKot {
  int64_t KotItemID = 0;  // the order line's id
  int64_t ItemID = 0;
  double ItemQty = 0;
  std::string Captain;  // left out of JSON when empty
  int64_t TableID = 0;
  std::string CreatedAt;
  int64_t IsEdited = 0;
  std::string SpInst;  // left out of JSON when empty
  std::string VRNT;    // left out of JSON when empty
  std::string AOI;     // left out of JSON when empty
};

// The detail of UpdateKitchenItemStatus's error: the ids whose write failed,
// in the order given.
struct FailedKotItemsDetail : ErrorDetail {
  std::vector<int64_t> Ids;
};

// Every table as a kitchen table line, in the store's order. Errors: the
// store's, unchanged.
Result<std::vector<std::string>> GetTablesFromDB(database::DBExecutor& db);

// The undelivered lines (pending item lines) and the ids of the lines
// edited (`is_edited` > 0) and removed (`soft_delete` 1) whose `updated_at`
// lies after `since` (Unix seconds); a line without a readable `updated_at`
// is in neither id list. `Lst` is `now` in Unix seconds. Errors: "error
// fetching order items: ...", "error scanning row: ...", "error fetching
// edited items: ...", "error scanning edited item ID: ...", "error fetching
// deleted items: ...", "error scanning deleted item ID: ...".
Result<KitchenPendingItemsResponse> GetKitchenPendingItems(
    database::DBExecutor& db, int64_t since,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The delivered lines that are not removed (delivered item lines). Errors:
// "error fetching order items: ...", "error scanning row: ...".
Result<std::vector<PendingItemTill>> GetKitchenDeliveredItems(database::DBExecutor& db);

// The delivered lines that are not removed of the KOTs that still hold an
// undelivered live line: what of the delivered lines the counter's kitchen
// panel can show. Errors as GetKitchenDeliveredItems.
Result<std::vector<PendingItemTill>> GetDeliveredItemsOfPendingKots(database::DBExecutor& db);

// The removed lines, delivered or not (deleted item lines). Errors as
// GetKitchenDeliveredItems.
Result<std::vector<PendingItemTill>> GetKitchenDeletedItems(database::DBExecutor& db);

// The KOTs that hold an undelivered live line, each with all its live lines
// whose menu item still exists, delivered ones included, in creation order;
// in KOT id order. A KOT whose undelivered lines are all removed is left
// out, so a served KOT leaves the kitchen's view. Errors: "error fetching active KOT items: ...",
// "error scanning active KOT item row: ...".
Result<std::vector<ActiveKot>> GetActiveItemsKotWise(database::DBExecutor& db);

// The undelivered live lines, every field filled. Errors as
// GetKitchenDeliveredItems.
Result<std::vector<PendingKot>> GetKitchenPendingKots(database::DBExecutor& db);

// The undelivered live lines of the invoice, without captain and table (0);
// empty when the kitchen has delivered everything. Errors: "failed to fetch
// pending delivery KOTs: ...", "failed to scan row: ..." (the store's error
// wrapped).
Result<std::vector<PendingKot>> CheckPendingDeliveryKots(database::DBExecutor& db, int64_t inv_id);

// Records the delivery state of each order line: with `delivered` not 0 the
// state of the whole minutes from the line's creation to `now` (0 when
// negative) against its menu item's delivery time, and those minutes as
// `dtd`; with `delivered` 0 the line is pending again (`dtd` 0). Every line
// gets `dlvr_by` = `user_id` (the user at the point of sale) and
// `updated_at` = the delivery stamp of `now` (IndiaStampText). A line that
// is missing, whose menu item is gone or whose creation time is NULL or
// unreadable fails and is logged; the others are written all the same.
// Errors: "some KOT items could not be updated" with a FailedKotItemsDetail;
// "could not load server timezone: ..." (nothing written).
Status UpdateKitchenItemStatus(database::DBExecutor& exec, const std::vector<int64_t>& item_ids, int64_t delivered,
                               int64_t user_id,
                               std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace qd::models

template <>
struct qd::record::Describe<qd::models::PendingItemTill> {
  using T = qd::models::PendingItemTill;
  static constexpr std::string_view name = "PendingItemTill";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, KotID, "", "kot_id"),
      QD_FIELD(T, I, "", "i"),
      QD_FIELD(T, SPI, "", "spi"),
      QD_FIELD(T, VRNT, "", "vrnt,omitempty"),
      QD_FIELD(T, AOI, "", "aoi,omitempty"),
  };
};

template <>
struct qd::record::Describe<qd::models::KitchenPendingItemsResponse> {
  using T = qd::models::KitchenPendingItemsResponse;
  static constexpr std::string_view name = "KitchenPendingItemsResponse";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Updated, "", "updated"),
      QD_FIELD(T, PendingItems, "", "pending_items"),
      QD_FIELD(T, EditedItems, "", "edited_items"),
      QD_FIELD(T, DeletedItems, "", "deleted_items"),
      QD_FIELD(T, Lst, "", "lst"),
  };
};

template <>
struct qd::record::Describe<qd::models::ActiveKot> {
  using T = qd::models::ActiveKot;
  static constexpr std::string_view name = "ActiveKot";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Kot, "", "kot"),
      QD_FIELD(T, Items, "", "items"),
  };
};

template <>
struct qd::record::Describe<qd::models::PendingKot> {
  using T = qd::models::PendingKot;
  static constexpr std::string_view name = "PendingKot";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, KotItemID, "", "kot_item_id"),
      QD_FIELD(T, ItemID, "", "item_id"),
      QD_FIELD(T, ItemQty, "", "item_qty"),
      QD_FIELD(T, Captain, "", "captain,omitempty"),
      QD_FIELD(T, TableID, "", "table_id"),
      QD_FIELD(T, CreatedAt, "", "created_at"),
      QD_FIELD(T, IsEdited, "", "is_edited"),
      QD_FIELD(T, SpInst, "", "sp_inst,omitempty"),
      QD_FIELD(T, VRNT, "", "vrnt,omitempty"),
      QD_FIELD(T, AOI, "", "aoi,omitempty"),
  };
};
