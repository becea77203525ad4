// The floor plan's table-status methods, the invoice reads of the order,
// billing and sales screens, the customer-details correction and the
// dashboard's sales summary.
//
// Table states are models::TableStatus. Every method that changes a table or
// an invoice tells the waiter apps afterwards (NotifyCaptainsOfTableUpdate);
// a refusal or a failure changes nothing and tells no one. A status change
// that depends on the table's current status reads and writes on one order
// transaction, so a KOT opening an invoice on the table cannot slip in
// between the check and the write.
//
// Reserving (ReserverdTable with 4) takes only a free table: a table holding
// an invoice keeps it, and no later "free" of the reserved table can orphan
// that invoice.
//
// Thread-safety: page calls of these run at the same time as each other, as
// the order workflows and as the LAN server's requests; they meet only in
// the store.
#pragma once

#include <cstdint>
#include <string>

#include "backend/app/app_context.h"
#include "backend/config/send_response.h"

namespace qd::app {

// The refusals by rule (answered without an error).
inline constexpr const char* kInvalidReserveStatus = "Invalid table status. Allowed values: 1 (Free), 4 (Reserved)";
inline constexpr const char* kReserveNeedsFreeTable = "Only a free table can be reserved";
inline constexpr const char* kTableNotClosed = "Table is not Closed";
inline constexpr const char* kTableNotRunning = "Table is not Running.";
inline constexpr const char* kInvoiceNotStale = "invoice still exists locally, not stale";

config::SendResponse FreeTable(AppContext& ctx, int64_t table_id);
config::SendResponse HealStaleTable(AppContext& ctx, int64_t table_id);
config::SendResponse ReserverdTable(AppContext& ctx, int64_t table_id, int64_t status);
config::SendResponse ChangeRunningTable(AppContext& ctx, int64_t table_id);
config::SendResponse ClosedTable(AppContext& ctx, int64_t table_id);

config::SendResponse GetInvoiceByTableId(AppContext& ctx, int64_t table_id);
config::SendResponse GetInvoiceByInvId(AppContext& ctx, int64_t invoice_id);
// filter 0 unpaid, 1 paid (with channel_id > 0: paid through that receipt
// channel), any other value all billed invoices kept locally.
config::SendResponse GetInvoiceList(AppContext& ctx, int64_t filter, int64_t channel_id);

// Writes the customer fields as given (an empty text clears the stored one);
// persons 0 keeps the stored number.
config::SendResponse UpdateCustomerDetailsOnly(AppContext& ctx, int64_t invoice_id, const std::string& name, const std::string& mobile,
                                               const std::string& address, int64_t persons,
                                               const std::string& gst_no);

config::SendResponse GetDashReports(AppContext& ctx);

}  // namespace qd::app
