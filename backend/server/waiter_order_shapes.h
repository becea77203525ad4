// The waiter app's JSON shapes of one table's order and of its invoice.
// Both are maps, so their keys go out in ascending byte order; the app reads
// them by key. Pure: they read nothing, write nothing and cannot fail.
//
// Order shape: {"order": {kot_instance, tab_status, table_id, table_name,
// table_type}}; each KOT object holds instance, item, kitchenName (always
// ""), kot_id, kot_instance_id, kot_order_date, orderId, short_name and
// soft_delete; each item object the line's fields under the app's keys,
// removed lines included, with `item_amt` = quantity x price written with
// one decimal (add-ons and discounts left out) and the line's creation time
// as "YYYY-MM-DD HH:MM:SS" in both `order_date` and `created_at` (the zero
// date 0001-01-01 00:00:00 when it has none, which is logged). An empty KOT
// list or line list is null.
//
// Invoice shape: a list of one object with the invoice's 49 columns (not
// pre_order_id and the soft-delete columns), an absent number as 0 and an
// absent text as "".
#pragma once

#include <vector>

#include "backend/core/json.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/kot.h"
#include "backend/database/models/table.h"

namespace qd::server {

// `kots`: the invoice's live KOTs with all their lines, as GetKotsByInvId
// gives them; `table`: as GetTableByID gives it. A KOT read without its
// invoice id takes the table's.
json::Json ConvertKotDetailsToOrder(const std::vector<models::TableKot>& kots, const models::Table& table);

json::Json ConvertInvoiceDetailsToJSON(const models::InvoiceMaster& invoice);

}  // namespace qd::server
