/*
 * Builds the waiter app's JSON from records already read. The order is nested from the inside out:
 * ConvertKotDetailsToOrder calls KotObject for each KOT, which calls ItemObject for each line, and
 * the table is handed down because a KOT may need its invoice id. The invoice is instead walked
 * field by field through its record description, so a field added to that description goes out too
 * unless its key is listed as left out.
 */
#include "backend/server/waiter_order_shapes.h"

#include <string_view>

#include <fmt/format.h>

#include "backend/core/log.h"
#include "backend/core/record.h"
#include "backend/database/models/store_time.h"

namespace qd::server {
namespace {

constexpr std::string_view kZeroDate = "0001-01-01 00:00:00";

// Three outcomes: no stored time and an unreadable one both give the zero date, each with its own
// log line, and a readable one gives its wall clock text. A bad time therefore never costs the app
// the line.
std::string LineCreated(const models::OrderItem& line) {
  if (!line.CreatedAt) {
    log::Printf("Order item {} has no created_at; sending {}", line.Id, kZeroDate);
    return std::string(kZeroDate);
  }
  if (auto wall = models::WallClockText(*line.CreatedAt)) return *wall;
  log::Printf("Order item {} has an unreadable created_at '{}'; sending {}", line.Id, *line.CreatedAt, kZeroDate);
  return std::string(kZeroDate);
}

json::Json ItemObject(const models::OrderItem& line, const models::TableKot& kot) {
  // Taken once, as two keys below carry it and a second call would log a bad time twice.
  const std::string created = LineCreated(line);
  json::Json o = json::Json::object();
  o["id"] = line.Id;
  o["kot_id"] = line.KotId;
  o["item_disc_amt"] = line.ItemDiscAmt;
  o["item_disc_pct"] = line.ItemDiscPct;
  o["item_disc_type"] = line.ItemDiscType;
  o["item_id"] = line.ItemId;
  o["item_name"] = line.ItemName;
  o["item_price"] = line.ItemPrice;
  o["variant_json"] = line.VrntJson;
  o["addons_json"] = line.AoiJson;
  o["addon_price"] = line.AddonPrice;
  o["kot_ncv"] = line.KotNcv;
  o["sp_inst"] = line.SpInst;
  o["soft_delete"] = line.SoftDelete;
  // The value goes out beside a Valid flag, so the app can tell an absent value from an empty text
  // or a 0.
  o["soft_delete_at"] = {{"String", line.SoftDeleteAt.value_or("")}, {"Valid", line.SoftDeleteAt.has_value()}};
  o["soft_delete_by"] = {{"Int64", line.SoftDeleteBy.value_or(0)}, {"Valid", line.SoftDeleteBy.has_value()}};
  o["qty"] = line.ItemQty;
  // Sent as text, not as a number: 3 at 33.33 is 99.99 and goes out as "100.0".
  o["item_amt"] = fmt::format("{:.1f}", static_cast<double>(line.ItemQty) * line.ItemPrice);
  o["is_edited"] = line.IsEdited;
  o["order_date"] = created;
  o["short_name"] = kot.ShortName;
  o["kitchen_cat_id"] = line.KitCat;
  o["isd"] = line.IsDelivered;
  o["dtd"] = line.DeliveredAt.value_or(0);
  o["dlvr_by"] = line.DeliveredBy.value_or(0);
  o["created_at"] = created;
  return o;
}

json::Json KotObject(const models::TableKot& kot, const models::Table& table) {
  // Starts as null and turns into an array at the first push_back, which is why a KOT without
  // lines sends null and not [].
  json::Json items = nullptr;
  for (const models::OrderItem& line : kot.Item) items.push_back(ItemObject(line, kot));
  json::Json o = json::Json::object();
  o["instance"] = kot.OrderInstance;
  o["item"] = std::move(items);
  o["kitchenName"] = "";
  o["kot_id"] = kot.Id;
  o["kot_instance_id"] = kot.KotInstanceId;
  o["kot_order_date"] = kot.OrderDate;
  o["orderId"] = kot.InvId != 0 ? kot.InvId : table.InvId;
  o["short_name"] = kot.ShortName;
  o["soft_delete"] = kot.SoftDelete.value_or(0);
  return o;
}

}  // namespace

json::Json ConvertKotDetailsToOrder(const std::vector<models::TableKot>& kots, const models::Table& table) {
  json::Json instances = nullptr;
  for (const models::TableKot& kot : kots) instances.push_back(KotObject(kot, table));
  json::Json order = json::Json::object();
  order["kot_instance"] = std::move(instances);
  order["tab_status"] = table.TabStatus;
  order["table_id"] = table.Id;
  order["table_name"] = table.TabLabel;
  order["table_type"] = table.TabType;
  return json::Json{{"order", std::move(order)}};
}

json::Json ConvertInvoiceDetailsToJSON(const models::InvoiceMaster& invoice) {
  // These are compared with the JSON keys, not with the member names.
  static constexpr std::string_view kLeftOut[] = {"pre_order_id", "soft_delete", "soft_delete_at", "soft_delete_by"};
  json::Json o = json::Json::object();
  record::ForEachField<models::InvoiceMaster>([&](const auto& f) {
    std::string_view key = record::JsonKey(f);
    for (std::string_view left_out : kLeftOut) {
      if (key == left_out) return;
    }
    const auto& v = invoice.*(f.member);
    using M = std::remove_cvref_t<decltype(v)>;
    // Chosen at compile time for each field, since a plain member has no value_or.
    if constexpr (record::IsOptional<M>::value) {
      o[std::string(key)] = v.value_or(typename M::value_type{});
    } else {
      o[std::string(key)] = v;
    }
  });
  return json::Json::array({std::move(o)});
}

}  // namespace qd::server
