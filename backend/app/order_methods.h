// The order screens' methods: KOTs saved, edited, deleted and moved, tables
// moved, bills generated, quick-service orders billed, bills corrected, their
// payments collected and a bill put on another table.
//
// Each runs its workflow (controllers), which commits once and returns what
// follows its commit (Committed<T>, controllers/after_commit.h), then what
// the counter adds after a success: the pushes to the companion apps
// (companions.h): the table push where tables, KOTs or bills changed, the
// kitchen push where kitchen lines changed. A refusal or a failure pushes
// nothing. Print modes are those of print_mode.h.
//
// Prints and uploads never hold up the answer: the KOT's tickets and the
// bill are laid out inside the write's transaction, from what it commits,
// and handed, with the bill's upload, to the context's runner
// (RunAfterCommit, the store's one, shared with the LAN server), which
// sends them after the answer and raises a print that did not go out as a
// page event.
//
// GenerateInvoice bills as the session's user, with the kitchen rule of the
// bill (billing_workflow.h) on the bill's own transaction: it looks at the
// invoice the table holds (not the one the request names, which may be
// stale). Undelivered lines that stop the bill are answered "Pending KOT
// items found" with data `pending_items`; lines it marked delivered bring
// the kitchen push after the bill.
//
// A KOT of a billed invoice (a table pending collection) is neither deleted
// nor moved: that would change or delete a numbered bill.
//
// Thread-safety: page calls of these run at the same time as each other and
// as the LAN server's requests; they meet only in the store, whose order
// transactions keep their read-then-write steps apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/app/app_context.h"
#include "backend/config/send_response.h"
#include "backend/controllers/order_requests.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/kot.h"

namespace qd::app {

// Refusals by rule (answered without an error).
inline constexpr const char* kPendingKitchenItems = "Pending KOT items found";
inline constexpr const char* kReassignSyncedOffline =
    "No internet connection — can't reassign the table for an already-synced invoice.";

// The trigger of a payment's upload when the page names none.
inline constexpr const char* kDefaultPaymentTrigger = "payment_split";

config::SendResponse SubmitKot(AppContext& ctx, controllers::SubmitKotRequest request, int64_t print_mode);
// The session user edits. A KOT left without a live line is deleted softly;
// its invoice stays (the counter then deletes the KOT or frees the table).
config::SendResponse EditKot(AppContext& ctx, int64_t kot_id, const std::vector<models::OrderItem>& lines, int64_t print_mode);
// data `count_kots`: the invoice's live KOTs left; with none left the
// invoice is deleted and its table freed.
config::SendResponse DeleteKot(AppContext& ctx, int64_t inv_id, int64_t kot_id);
config::SendResponse MoveKot(AppContext& ctx, int64_t inv_id, const std::string& kot_instance_id, int64_t from_table_id,
                             int64_t to_table_id);
// inv_id 0: the invoice the source table holds.
config::SendResponse MoveTable(AppContext& ctx, int64_t from_table_id, int64_t to_table_id, int64_t inv_id);
// The middle integer is not used. data `inv_id`.
config::SendResponse GenerateInvoice(AppContext& ctx, const controllers::GenerateInvoiceRequest& request, int64_t unused,
                                     int64_t print_mode);
// data `invoice_id`.
config::SendResponse SubmitInvoice(AppContext& ctx, const controllers::SubmitInvoiceRequest& request, int64_t print_mode);
config::SendResponse UpdateInvoice(AppContext& ctx, const controllers::SubmitInvoiceRequest& request, int64_t print_mode);
// An empty trigger is kDefaultPaymentTrigger.
config::SendResponse UpdateInvoiceRcpt(AppContext& ctx, int64_t inv_id, const std::vector<models::RcptDetail>& lines,
                                       const std::string& trigger);
// data `tab_label`: the new table's label. `synced`: the invoice lives in
// the back office only (corrected there); otherwise it is corrected locally
// and, when online, in the back office too (a failure there only logged).
config::SendResponse ReassignInvoiceTable(AppContext& ctx, int64_t inv_id, const std::string& inv_no, bool synced,
                                          const std::string& current_label, int64_t new_table_id);

}  // namespace qd::app
