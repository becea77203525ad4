/*
 * Turns the page's order actions into calls on the controllers and models, and their results into
 * page answers. A handler opens the store first and returns a failure answer when that or the work
 * itself fails, so no push goes out for a change that was refused. Where the controller hands back
 * follow-up work in After, it goes to RunAfterCommit together with the pool, and the companions
 * are told of changed tables or kitchen items after that. The page's print mode is split into two
 * flags, which the controllers take as separate arguments.
 */
#include "backend/app/order_methods.h"

#include <utility>

#include <fmt/format.h>

#include "backend/api/online_invoice.h"
#include "backend/app/companions.h"
#include "backend/app/page_answers.h"
#include "backend/app/print_mode.h"
#include "backend/controllers/after_commit.h"
#include "backend/controllers/billing_workflow.h"
#include "backend/controllers/invoice_update.h"
#include "backend/controllers/kot_workflow.h"
#include "backend/controllers/quick_service.h"
#include "backend/controllers/table_move.h"
#include "backend/core/log.h"
#include "backend/core/record.h"
#include "backend/database/models/acting_user.h"
#include "backend/database/models/billing.h"
#include "backend/database/models/invoice_calc.h"
#include "backend/database/models/invoice_lifecycle.h"
#include "backend/database/models/kitchen_items.h"
#include "backend/database/models/kot_moves.h"
#include "backend/database/models/order_serialisation.h"
#include "backend/database/models/table.h"
#include "backend/database/models/user_info.h"
#include "backend/services/connectivity.h"

namespace qd::app {
namespace {

void TablesChanged(AppContext& ctx) { ctx.companions->NotifyCaptainsOfTableUpdate(); }
void KitchenChanged(AppContext& ctx) { ctx.companions->NotifyCaptainsOfKitchenItemUpdate(); }

// The cast gives Value the same integer type on platforms where int64_t is long and on those where
// it is long long.
ValueMap One(const char* key, int64_t n) { return ValueMap{{key, Value(static_cast<long long>(n))}}; }

// The answer to a bill that the kitchen's undelivered lines stopped: the
// page lists them and lets the user mark them delivered and bill again.
config::SendResponse PendingKitchenRefusal(const std::vector<models::PendingKot>& lines) {
  config::SendResponse refused = Refused(kPendingKitchenItems);
  refused.Data = ValueMap{{"pending_items", Value::Json(record::EncodeJson(lines))}};
  return refused;
}

// Whether a table still holds the bill: correcting it frees that table.
bool BillHeldByTable(database::Pool& db, int64_t inv_id) {
  auto invoice = models::GetInvoiceByID(db, inv_id);
  if (!invoice.ok()) return true;  // unknown: tell the waiter apps anyway
  auto table = models::GetTableByID(db, invoice->TableId);
  if (!table.ok()) return true;
  // Both halves are needed: the table may already carry another bill, or still name this one
  // although it is free. With inv_id 12, a table holding 15 gives false, and so does a free table
  // that still names 12.
  return table->InvId == inv_id && table->TabStatus != models::TableFree;
}

}  // namespace

config::SendResponse SubmitKot(AppContext& ctx, controllers::SubmitKotRequest request, int64_t print_mode) {
  auto pool = OpenStore(ctx);
  if (!pool.ok()) return LoggedFailure("ERROR: SubmitKot in SubmitKot time : ", pool.error());
  const PrintFlags flags = PrintFlagsFor(print_mode);
  auto kot = controllers::SubmitKot(**pool, request, flags.forcePrint, flags.printIfEnabled);
  if (!kot.ok()) return LoggedFailure("ERROR: SubmitKot in SubmitKot time : ", kot.error());
  // Only After is moved out of the result, so Value can still be read for the answer below. The
  // pool goes along because the follow-up work runs outside the controller call.
  RunAfterCommit(ctx, std::move(kot->After), *pool);
  TablesChanged(ctx);
  KitchenChanged(ctx);
  return Succeeded(One("kot_id", kot->Value), "SuccessFully Submit Kot");
}

config::SendResponse EditKot(AppContext& ctx, int64_t kot_id, const std::vector<models::OrderItem>& lines, int64_t print_mode) {
  // Built before the store is opened, so a failed open and a failed edit both log which KOT was
  // meant.
  const std::string log_prefix = fmt::format("ERROR: EditKot Time Error kotId:{} | Error Details -> ", kot_id);
  auto pool = OpenStore(ctx);
  if (!pool.ok()) return LoggedFailure(log_prefix, pool.error());
  const PrintFlags flags = PrintFlagsFor(print_mode);
  // The counter keeps an emptied invoice: its table shows the order until
  // the user deletes the KOT or frees the table.
  auto edited = controllers::EditKot(**pool, kot_id, lines, 0, controllers::EmptiedInvoice::Keep, flags.forcePrint,
                                     flags.printIfEnabled);
  if (!edited.ok()) return LoggedFailure(log_prefix, edited.error());
  RunAfterCommit(ctx, std::move(edited->After), *pool);
  TablesChanged(ctx);
  KitchenChanged(ctx);
  return Succeeded({}, "SuccessFully Updated Kot");
}

config::SendResponse DeleteKot(AppContext& ctx, int64_t inv_id, int64_t kot_id) {
  auto pool = OpenStore(ctx);
  if (!pool.ok()) return LoggedFailure("ERROR: SoftDeleteKot in DeleteKot time : ", pool.error());
  auto deleted = controllers::DeleteKot(**pool, inv_id, kot_id);
  if (!deleted.ok()) {
    using Step = controllers::KotDeleteStepDetail::Step;
    const auto* at = deleted.error().Find<controllers::KotDeleteStepDetail>();
    const char* failed_log = "ERROR: SoftDeleteKot in DeleteKot time : ";
    // An error without a step detail gives a null pointer and is logged as a failed soft delete,
    // the same text a failed store open gets. The step selects only the log prefix; the error
    // passed on is the same in each case.
    switch (at ? at->step : Step::SoftDelete) {
      case Step::SoftDelete:
        break;
      case Step::ReadKots:
        failed_log = "Error GetKotsByInvId: ";
        break;
      case Step::Recalculate:
        failed_log = "Failed to calculate invoice after KOT deletion: ";
        break;
      case Step::DeleteInvoice:
        failed_log = "ERROR: DeleteInvoice in DeleteKot time : ";
        break;
      case Step::FreeTable:
        failed_log = "ERROR: UpdateTableStatusByInvId in DeleteKot time : ";
        break;
    }
    return LoggedFailure(failed_log, deleted.error());
  }
  RunAfterCommit(ctx, std::move(deleted->After), *pool);
  TablesChanged(ctx);
  KitchenChanged(ctx);
  // The page gets the controller's count under count_kots, next to the success text.
  return Succeeded(One("count_kots", static_cast<int64_t>(deleted->Value)), "Successfully Delete Kot");
}

config::SendResponse MoveKot(AppContext& ctx, int64_t inv_id, const std::string& kot_instance_id, int64_t from_table_id,
                             int64_t to_table_id) {
  const std::string log_prefix = fmt::format("ERROR: MoveKot Time Error invId:{} {} {} | Error Details -> ", inv_id,
                                             kot_instance_id, from_table_id);
  auto pool = OpenStore(ctx);
  if (!pool.ok()) return LoggedFailure(log_prefix, pool.error());
  auto moved = controllers::MoveKot(**pool, inv_id, kot_instance_id, from_table_id, to_table_id);
  if (!moved.ok()) return LoggedFailure(log_prefix, moved.error());
  RunAfterCommit(ctx, std::move(moved->After), *pool);
  TablesChanged(ctx);
  return Succeeded({}, "Successfully Move Kot");
}

config::SendResponse MoveTable(AppContext& ctx, int64_t from_table_id, int64_t to_table_id, int64_t inv_id) {
  auto pool = OpenStore(ctx);
  if (!pool.ok()) return LoggedFailure("ERROR: MoveTable in MoveTable time : ", pool.error());
  // The controller answers a bare Status here, so there is no follow-up work to run and the table
  // push comes straight after the success check.
  if (Status s = controllers::MoveTable(**pool, from_table_id, to_table_id, inv_id); !s.ok()) {
    return LoggedFailure("ERROR: MoveTable in MoveTable time : ", s.error());
  }
  TablesChanged(ctx);
  return Succeeded({}, "SuccessFully Move Table");
}

// The unnamed parameter holds a place in the page's argument list. The binding reads the parameter
// kinds from this head, so dropping it would move print_mode to another position and break the
// page's call.
config::SendResponse GenerateInvoice(AppContext& ctx, const controllers::GenerateInvoiceRequest& request, int64_t /*unused*/,
                                     int64_t print_mode) {
  auto pool = OpenStore(ctx);
  if (!pool.ok()) return LoggedFailure("ERROR: GenerateInvoice in GenerateInvoice time : ", pool.error());
  const PrintFlags flags = PrintFlagsFor(print_mode);
  // The kitchen rule is part of the bill, on its transaction (billing_workflow.h).
  auto billed = controllers::GenerateInvoice(**pool, *ctx.net, flags.forcePrint, flags.printIfEnabled, request,
                                             models::SessionUser());
  if (!billed.ok()) {
    // The kitchen rule reports through a detail on the error. Only its Undelivered step becomes
    // the refusal that lists the lines; with two lines held back, pending_items has two entries.
    // Another step, or an error without this detail, falls through to the logged failure.
    const auto* kitchen = billed.error().Find<controllers::KitchenRuleDetail>();
    if (kitchen && kitchen->step == controllers::KitchenRuleDetail::Undelivered) {
      return PendingKitchenRefusal(kitchen->Lines);
    }
    return LoggedFailure("ERROR: GenerateInvoice in GenerateInvoice time : ", billed.error());
  }
  RunAfterCommit(ctx, std::move(billed->After), *pool);
  // The kitchen displays are told only when billing itself marked lines; otherwise their lists did
  // not change through this call.
  if (billed->Value.KitchenMarked) KitchenChanged(ctx);
  TablesChanged(ctx);
  return Succeeded(One("inv_id", billed->Value.InvId), "SuccessFully Created Invoice");
}

config::SendResponse SubmitInvoice(AppContext& ctx, const controllers::SubmitInvoiceRequest& request, int64_t print_mode) {
  auto pool = OpenStore(ctx);
  if (!pool.ok()) return LoggedFailure("ERROR: SubmitInvoice in SubmitInvoice time : ", pool.error());
  const PrintFlags flags = PrintFlagsFor(print_mode);
  auto billed = controllers::SubmitInvoice(**pool, *ctx.net, flags.forcePrint, flags.printIfEnabled, request);
  if (!billed.ok()) return LoggedFailure("ERROR: SubmitInvoice in SubmitInvoice time : ", billed.error());
  RunAfterCommit(ctx, std::move(billed->After), *pool);
  KitchenChanged(ctx);
  return Succeeded(One("invoice_id", billed->Value), "SuccessFully Submit Invoice");
}

config::SendResponse UpdateInvoice(AppContext& ctx, const controllers::SubmitInvoiceRequest& request, int64_t print_mode) {
  auto pool = OpenStore(ctx);
  if (!pool.ok()) return LoggedFailure("ERROR: UpdateInvoice in UpdateInvoice time : ", pool.error());
  // Must be read before the correction, which frees the table: asked afterwards, the check would
  // find the table free and the waiter apps would not be told. OrderID serves as the invoice id
  // here.
  const bool frees_table = BillHeldByTable(**pool, request.OrderDetails.OrderID);
  const PrintFlags flags = PrintFlagsFor(print_mode);
  auto corrected = controllers::UpdateInvoice(**pool, flags.forcePrint, flags.printIfEnabled, request);
  if (!corrected.ok()) return LoggedFailure("ERROR: UpdateInvoice in UpdateInvoice time : ", corrected.error());
  RunAfterCommit(ctx, std::move(corrected->After), *pool);
  KitchenChanged(ctx);
  if (frees_table) TablesChanged(ctx);
  return Succeeded(One("invoice_id", corrected->Value), "SuccessFully Updated Kot");
}

config::SendResponse UpdateInvoiceRcpt(AppContext& ctx, int64_t inv_id, const std::vector<models::RcptDetail>& lines,
                                       const std::string& trigger) {
  auto pool = OpenStore(ctx);
  if (!pool.ok()) return LoggedFailure("ERROR: UpdateInvoiceRcpt time : ", pool.error());
  // An empty trigger from the page becomes the default one, so the controller does not receive an
  // empty text from here.
  const std::string used = trigger.empty() ? kDefaultPaymentTrigger : trigger;
  auto paid = controllers::UpdateInvoiceRcpt(**pool, *ctx.net, inv_id, lines, used);
  if (!paid.ok()) return LoggedFailure("ERROR: UpdateInvoiceRcpt time : ", paid.error());
  RunAfterCommit(ctx, std::move(paid->After), *pool);
  TablesChanged(ctx);
  return Succeeded({}, "Successfully Updated Payment");
}

// Moves a bill to another table on one of two paths. A synced invoice is corrected at the back
// office alone, and a failure there fails the call. Any other invoice is changed in the store
// first, and the back office is told afterwards if the counter is online. The acting user is read
// before the split because both paths record the user's id with the change.
config::SendResponse ReassignInvoiceTable(AppContext& ctx, int64_t inv_id, const std::string& inv_no, bool synced,
                                          const std::string& current_label, int64_t new_table_id) {
  auto pool = OpenStore(ctx);
  if (!pool.ok()) return LoggedFailure("ERROR: ReassignInvoiceTable: ", pool.error());
  database::Pool& db = **pool;
  auto user = models::GetUserInfo(db);
  if (!user.ok()) return LoggedFailure("ERROR: ReassignInvoiceTable failed to get current user: ", user.error());
  auto answer = [](const std::string& label) {
    return Succeeded(ValueMap{{"tab_label", Value(label)}}, "Table reassigned successfully");
  };

  if (synced) {
    // Only the back office holds the invoice: nothing local changes.
    if (!ctx.net->Hasnet.load()) return Refused(kReassignSyncedOffline);
    // Reading the new table first stops an unknown id before anything is sent, and supplies the
    // label that goes both to the back office and into the answer.
    auto table = models::GetTableByID(db, new_table_id);
    if (!table.ok()) {
      return LoggedFailure(fmt::format("ERROR: ReassignInvoiceTable failed to fetch table {}: ", new_table_id),
                           table.error());
    }
    // No local invoice is read on this path, so the old table's id is passed as 0 and only its
    // label, given by the page, describes where the bill was.
    Status online = api::UpdateInvoiceTableOnline(inv_id, inv_no, 0, new_table_id, current_label, table->TabLabel,
                                                   user->UserId);
    if (!online.ok()) {
      return LoggedFailure(
          fmt::format("ERROR: ReassignInvoiceTable online-only correction failed for invoice {}: ", inv_no),
          online.error());
    }
    return answer(table->TabLabel);
  }

  // Read before the update, because the old table's id and label are needed for the online call
  // further down. For a move from table 4 to table 7, this copy still says 4 after the store says
  // 7.
  auto invoice = models::GetInvoiceByID(db, inv_id);
  if (!invoice.ok()) {
    return LoggedFailure(fmt::format("ERROR: ReassignInvoiceTable failed to load invoice {}: ", inv_id),
                         invoice.error());
  }
  auto label = models::UpdateInvoiceTable(db, inv_id, new_table_id, user->UserId);
  if (!label.ok()) {
    return LoggedFailure(fmt::format("ERROR: ReassignInvoiceTable failed for invoice {}: ", inv_id), label.error());
  }
  // The store already holds the new table at this point, so a failed online call is only logged as
  // a warning and the page still gets success. The invoice id is sent as 0 here, which leaves the
  // invoice number to name the bill.
  if (ctx.net->Online()) {
    Status online = api::UpdateInvoiceTableOnline(0, inv_no, invoice->TableId, new_table_id, invoice->TabLabel,
                                                   *label, user->UserId);
    if (!online.ok()) {
      log::Printf("WARN: online table reassignment sync failed (local change already applied): {}",
                  online.error().Text());
    }
  }
  // The label comes from the store update itself, so the page shows the table that was written.
  return answer(*label);
}

}  // namespace qd::app
