// KOTs (kitchen order tickets, `table_kot`) and their item lines
// (`order_items`): the records, the reads and the insertion of a new KOT.
//
// A KOT is numbered within its invoice by its instance id, "<invoice id>_
// <table id>_<KOT number>" (such as "412_7_3"); `order_instance` holds the
// KOT number.
//
// Reads return rows in id order, that is in the order they were written.
// The read of an order's current KOTs (GetKotsByInvId) skips deleted KOTs;
// every read of lines returns removed lines too (`soft_delete` 1), which
// callers test. The KOT's short name reads "--" when NULL. The DATETIME
// columns of a line (created_at, updated_at, soft_delete_at) read back in
// RFC 3339 form ("2025-03-07 18:05:09" reads "2025-03-07T18:05:09Z"); the
// TEXT columns of a KOT read back as stored. A NULL in a plain column fails
// the read.
//
// Every function runs on the executor given and takes no lock and no
// transaction of its own: a caller that needs a KOT and all its lines
// stored together passes a transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "backend/core/error.h"
#include "backend/core/record.h"
#include "backend/database/db.h"
#include "backend/database/models/user_info.h"

namespace qd::models {

// `is_edited` of a KOT once edited.
inline constexpr int64_t KotEdited = 1;

// One `order_items` row; also the shape in which the order screens and the
// waiter app send new and edited lines (with the three request-only fields
// and without the nullable ones).
struct OrderItem {
  int64_t Id = 0;
  int64_t KotId = 0;
  double ItemDiscAmt = 0;
  double ItemDiscPct = 0;
  int64_t ItemDiscType = 0;
  int64_t ItemId = 0;
  std::string ItemName;
  double ItemPrice = 0;
  int64_t ItemQty = 0;
  int64_t KitCat = 0;
  int64_t KotNcv = 0;
  std::string SpInst;
  int64_t IsEdited = 0;
  int64_t SoftDelete = 0;
  std::optional<std::string> SoftDeleteAt;
  std::optional<int64_t> SoftDeleteBy;
  std::optional<int64_t> EditedBy;
  std::optional<std::string> CreatedAt;
  int64_t CreatedBy = 0;
  std::optional<std::string> UpdatedAt;
  std::optional<int64_t> UpdatedBy;
  int64_t IsDelivered = 0;     // isd
  int64_t EstServiceTime = 0;  // est
  std::optional<int64_t> DeliveredAt;  // dtd: whole minutes from creation to delivery
  std::optional<int64_t> DeliveredBy;  // dlvr_by
  // Request only.
  int64_t VariantID = 0;
  std::string VariantJsonStr;  // becomes vrnt_json
  std::string AddonsData;      // becomes aoi_json
  std::string VrntJson;
  std::string AoiJson;
  double AddonPrice = 0;
};

// One `table_kot` row with its lines (`item`).
struct TableKot {
  int64_t Id = 0;
  int64_t OrderInstance = 0;
  std::string OrderDate;
  std::string KotInstanceId;
  std::vector<OrderItem> Item;
  int64_t InvId = 0;
  int64_t KotNcv = 0;
  int64_t IsEdited = 0;
  std::optional<int64_t> EditedBy;
  std::string ShortName;
  std::optional<std::string> CreatedAt;
  int64_t CreatedBy = 0;
  std::optional<std::string> UpdatedAt;
  std::optional<int64_t> UpdatedBy;
  std::optional<int64_t> SoftDelete;
  std::optional<int64_t> SoftDeleteBy;
  std::optional<std::string> SoftDeleteAt;
};

// The add-ons of a requested line as they are stored.
struct StoredAddons {
  std::string Json;  // aoi_json
  double Price = 0;  // addon_price
};

// The request's `addons_json` with the sum of its `price` members (numbers,
// or texts holding a number; other kinds count nothing), or nothing when
// there are none ("" or "[]") or the text does not decode as a list of
// objects (logged).
StoredAddons AddonsOf(const OrderItem& line);

// Every line of the KOT, removed ones included.
// Errors: "query failed: ...", "scanning row failed: ...".
Result<std::vector<OrderItem>> GetOrderItemsByKotId(database::DBExecutor& exec, int64_t kot_id);

// Every line of every KOT of the invoice, removed lines and lines of deleted
// KOTs included. Errors as GetOrderItemsByKotId.
Result<std::vector<OrderItem>> GetOrderItemsByInvId(database::DBExecutor& exec, int64_t inv_id);

// Every KOT of the invoice, deleted ones included, with all stored fields and
// all lines. Errors: the store's unchanged; "failed to get order items for
// KOT <id>: ...".
Result<std::vector<TableKot>> GetTableKotsByInvId(database::DBExecutor& exec, int64_t inv_id);

// The live KOTs of the invoice (with chargeable_only, only those whose
// kot_ncv is 0), each with all its lines. Only id, order_instance,
// kot_instance_id, kot_ncv, order_date, created_at, short_name and
// soft_delete are read; the other fields, inv_id among them, stay zero.
// Errors: "failed to query table_kot: ...", "failed to scan table_kot row:
// ...", "failed to get order items for KOT <id>: ...".
Result<std::vector<TableKot>> GetKotsByInvId(database::DBExecutor& exec, int64_t inv_id, bool chargeable_only);

// One KOT by id, deleted or not, with all its lines. Only id,
// order_instance, kot_instance_id, kot_ncv, inv_id, created_at, short_name,
// soft_delete, is_edited, edited_by, updated_at and soft_delete_at are read.
// Errors: "failed to scan table_kot: <text>" (also when there is no such
// KOT; only the text is kept), "failed to get order items for KOT <id>: ...".
Result<TableKot> GetKotsByKotId(database::DBExecutor& exec, int64_t kot_id);

// The KOT number of an instance id (its third part). Errors, each logged:
// "invalid format for last_instance" (not three parts), "invalid KOT number
// in instanceID: ...".
Result<int64_t> KotNumberOfInstance(std::string_view instance_id);

// Stores a new KOT of invoice `inv_id` under `instance_id`, placed by
// `user_id` (0: the user of the current session row), and then its lines in
// the order given, all stamped with one order time (IndiaNowText). A line's add-ons
// (`addons_json`) are stored as `aoi_json` with their summed prices as
// `addon_price`; "[]", an empty text or an undecodable text store no add-ons
// (the last is logged). Returns the new KOT id.
// Errors: "invalid format for last_instance" (not three parts), "invalid KOT
// number in instanceID: ...", "failed to get user short name: ...", "failed
// to get user info: ...", "insert table_kot: ...", and "failed to insert item
// <item id> for KOT <kot id>: ..." when a line cannot be stored: the KOT row
// and the lines before it are then already written on `exec`, and the
// caller decides whether to roll back. A `placer` already read in the same
// order write (the session's user, or user `user_id`) is used as it is, and
// neither of the two user errors can happen.
Result<int64_t> InsertTableKOT(database::DBExecutor& exec, const std::vector<OrderItem>& lines, int64_t inv_id,
                               std::string_view instance_id, int64_t kot_ncv, int64_t user_id,
                               const std::optional<User>& placer = std::nullopt);

// Stores one line with the values it carries (an absent created_at or
// updated_at becomes the current order time, IndiaNowText; other absent values are NULL)
// and returns its id. Errors: "insertion failed: ...".
Result<int64_t> InsertOrderItem(database::DBExecutor& exec, const OrderItem& line);

}  // namespace qd::models

template <>
struct qd::record::Describe<qd::models::OrderItem> {
  using T = qd::models::OrderItem;
  static constexpr std::string_view name = "OrderItem";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Id, "id", "id"),
      QD_FIELD(T, KotId, "kot_id", "kot_id"),
      QD_FIELD(T, ItemDiscAmt, "item_disc_amt", "item_disc_amt"),
      QD_FIELD(T, ItemDiscPct, "item_disc_pct", "item_disc_pct"),
      QD_FIELD(T, ItemDiscType, "item_disc_type", "item_disc_type"),
      QD_FIELD(T, ItemId, "item_id", "item_id"),
      QD_FIELD(T, ItemName, "item_name", "item_name"),
      QD_FIELD(T, ItemPrice, "item_price", "item_price"),
      QD_FIELD(T, ItemQty, "item_qty", "item_qty"),
      QD_FIELD(T, KitCat, "kit_cat", "kit_cat"),
      QD_FIELD(T, KotNcv, "kot_ncv", "kot_ncv"),
      QD_FIELD(T, SpInst, "sp_inst", "sp_inst"),
      QD_FIELD(T, IsEdited, "is_edited", "is_edited"),
      QD_FIELD(T, SoftDelete, "soft_delete", "soft_delete"),
      QD_FIELD(T, SoftDeleteAt, "soft_delete_at", "soft_delete_at"),
      QD_FIELD(T, SoftDeleteBy, "soft_delete_by", "soft_delete_by"),
      QD_FIELD(T, EditedBy, "edited_by", "edited_by"),
      QD_FIELD(T, CreatedAt, "created_at", "created_at"),
      QD_FIELD(T, CreatedBy, "created_by", "created_by"),
      QD_FIELD(T, UpdatedAt, "updated_at", "updated_at"),
      QD_FIELD(T, UpdatedBy, "updated_by", "updated_by"),
      QD_FIELD(T, IsDelivered, "isd", "isd"),
      QD_FIELD(T, EstServiceTime, "est", "est"),
      QD_FIELD(T, DeliveredAt, "dtd", "dtd"),
      QD_FIELD(T, DeliveredBy, "dlvr_by", "dlvr_by"),
      QD_FIELD(T, VariantID, "-", "variant_id"),
      QD_FIELD(T, VariantJsonStr, "-", "variant_json"),
      QD_FIELD(T, AddonsData, "-", "addons_json"),
      QD_FIELD(T, VrntJson, "vrnt_json", "vrnt_json"),
      QD_FIELD(T, AoiJson, "aoi_json", "aoi_json"),
      QD_FIELD(T, AddonPrice, "addon_price", "addon_price"),
  };
};

template <>
struct qd::record::Describe<qd::models::TableKot> {
  using T = qd::models::TableKot;
  static constexpr std::string_view name = "TableKot";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Id, "id", "id"),
      QD_FIELD(T, OrderInstance, "order_instance", "order_instance"),
      QD_FIELD(T, OrderDate, "order_date", "order_date"),
      QD_FIELD(T, KotInstanceId, "kot_instance_id", "kot_instance_id"),
      QD_FIELD(T, Item, "-", "item"),
      QD_FIELD(T, InvId, "inv_id", "inv_id"),
      QD_FIELD(T, KotNcv, "kot_ncv", "kot_ncv"),
      QD_FIELD(T, IsEdited, "is_edited", "is_edited"),
      QD_FIELD(T, EditedBy, "edited_by", "edited_by"),
      QD_FIELD(T, ShortName, "short_name", "short_name"),
      QD_FIELD(T, CreatedAt, "created_at", "created_at"),
      QD_FIELD(T, CreatedBy, "created_by", "created_by"),
      QD_FIELD(T, UpdatedAt, "updated_at", "updated_at"),
      QD_FIELD(T, UpdatedBy, "updated_by", "updated_by"),
      QD_FIELD(T, SoftDelete, "soft_delete", "soft_delete"),
      QD_FIELD(T, SoftDeleteBy, "soft_delete_by", "soft_delete_by"),
      QD_FIELD(T, SoftDeleteAt, "soft_delete_at", "soft_delete_at"),
  };
};
