/*
 * Stores, edits, cancels and moves KOTs, keeping the invoice and its table in step with them. A
 * new order is checked, given a slot on the table's invoice, inserted and recalculated; an edit is
 * first matched against the stored lines by compareAndUpdateItems, then written line by line. The
 * SubmitKot, EditKot, DeleteKot and MoveKot paths refuse a billed invoice before they write. The
 * store-handle forms run this work in one order transaction; those that print lay out the tickets
 * inside it and return them as work to follow the commit. An invoice left without live lines can
 * be deleted and its table freed.
 */
#include "backend/controllers/kot_workflow.h"

#include <map>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/core/record.h"
#include "backend/core/time.h"
#include "backend/database/models/billing.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/invoice_calc.h"
#include "backend/database/models/invoice_lifecycle.h"
#include "backend/database/models/kot_moves.h"
#include "backend/database/models/order_tx.h"
#include "backend/database/models/table.h"
#include "backend/database/models/user_info.h"
#include "backend/database/models/users.h"

namespace qd::controllers {

using models::OrderItem;
using models::OrderTx;

namespace {

// Empty text and the exact text "[]" both mean that nothing was sent, and an edit then keeps the
// add-ons the stored line has.
bool NoAddonsSent(const OrderItem& line) { return line.AddonsData.empty() || line.AddonsData == "[]"; }

// The add-ons an edit stores for a line: what it sends, or, when it sends
// none or the line is removed, the line's own.
models::StoredAddons EditedAddons(const OrderItem& line) {
  if (NoAddonsSent(line) || line.SoftDelete != 0) return {line.AoiJson, line.AddonPrice};
  return models::AddonsOf(line);
}

// The slot of the new KOT: a free table opens an invoice, any other advances
// the instance of the invoice it holds. On the caller's order transaction, so
// the check and the opening are one step.
Result<models::KotSlot> TakeSlot(OrderTx& tx, const models::Table& table, const KotWriter& writer) {
  if (writer.kind == KotWriter::WaiterApp) return models::TakeCaptainKotSlot(tx, table.Id, writer.Waiter);
  // The table was read before the invoice is opened, so its InvId does not name the new invoice.
  // Later steps must take the id from the slot, as SubmitKot does.
  if (table.TabStatus == models::TableFree) {
    auto opening = models::OpenCounterInvoice(tx, table, 0);
    if (!opening.ok()) return opening.error();
    models::KotSlot slot{opening->Invoice.Id, std::move(opening->Invoice.Instance), true, table};
    slot.Placer = std::move(opening->Placer);
    return slot;
  }
  auto instance = models::UpdateInvoiceLastInstance(tx, table.InvId);
  if (!instance.ok()) {
    log::Printf("warning: failed to update invoice last instance: {}", instance.error().Text());
    return Error::Wrap("failed to update invoice last instance", instance.error());
  }
  return models::KotSlot{table.InvId, std::move(*instance), false, table};
}

// A line added by an edit, stamped with the acting user at `now`: the
// request's values, none of the stamps it may carry.
Status InsertNewLine(OrderTx& tx, const OrderItem& given, int64_t kot_id, int64_t user_id, std::string_view now,
                     const std::string& variant) {
  // Starts from a copy, so a field not overwritten below keeps the caller's value. That matters
  // for IsEdited and the discount fields, which compareAndUpdateItems has already set for a new
  // line.
  OrderItem line = given;
  line.Id = 0;
  line.KotId = kot_id;
  line.SoftDelete = 0;
  line.SoftDeleteAt.reset();
  line.SoftDeleteBy.reset();
  line.EditedBy.reset();
  line.CreatedAt = std::string(now);
  line.CreatedBy = user_id;
  line.UpdatedAt.reset();  // stored as the insertion time
  line.UpdatedBy.reset();
  line.DeliveredAt.reset();
  line.DeliveredBy.reset();
  line.VrntJson = variant;
  models::StoredAddons addons = EditedAddons(given);
  line.AoiJson = std::move(addons.Json);
  line.AddonPrice = addons.Price;
  auto id = models::InsertOrderItem(tx, line);
  if (!id.ok()) return Error::Wrap("failed to insert new order item", id.error());
  return Ok();
}

// The variant text an edit stores for a line.
std::string EditedVariant(const OrderItem& line) {
  // VariantJsonStr is what the edit sent and wins when it is not empty; otherwise VrntJson is
  // stored, which for a matched line with VariantID 0 holds the stored text.
  std::string variant = line.VariantJsonStr.empty() ? line.VrntJson : line.VariantJsonStr;
  log::Printf("Final Variant JSON for item_id {}: {}\n", line.ItemId, variant);
  return variant;
}

// The error is passed on unwrapped. CheckInvoiceItemExist tests it with IsNoRows to tell a KOT
// that is gone from a failed read.
Result<int64_t> KotInvoiceId(OrderTx& tx, int64_t kot_id) {
  auto row = tx.QueryRow("SELECT inv_id FROM table_kot WHERE id = ?", {kot_id});
  if (!row.ok()) return row.error();
  return (*row)[0].as_int();
}

std::string LinesText(const std::vector<OrderItem>& lines) {
  json::OrderedJson list = json::OrderedJson::array();
  for (const OrderItem& l : lines) list.push_back(record::ToJson(l));
  return json::Dump(list);
}

}  // namespace

namespace {

// A number that is not finite, negative, or beyond kMaxOrderAmount. The
// comparisons are written so that NaN fails them.
Status CheckAmount(std::string_view what, double value) {
  if (value >= 0 && value <= kMaxOrderAmount) return Ok();
  return Error(fmt::format("{} must be an amount from 0 to {}, not {}", what, json::FormatNumber(kMaxOrderAmount),
                           json::FormatNumber(value)));
}

}  // namespace

// Checks the lines first, then the discount, each payment and the amount received, and reports the
// first bad number. A removed line may have any quantity and its total is not checked, but its
// price, add-on price and discounts still must be in range.
Status CheckOrderNumbers(const std::vector<OrderItem>& lines, const BillAmounts& bill) {
  for (const OrderItem& line : lines) {
    const bool live = line.SoftDelete == 0;
    if (live && line.ItemQty < 1) {
      return Error(fmt::format("Quantity of {} must be at least 1, not {}", line.ItemName, line.ItemQty));
    }
    // When no add-ons were sent, the price already on the line is the one checked; otherwise it is
    // the price worked out from the sent add-ons.
    const double addons = NoAddonsSent(line) ? line.AddonPrice : models::AddonsOf(line).Price;
    for (auto [what, value] : {std::pair{"Price of ", line.ItemPrice}, std::pair{"Add-on price of ", addons},
                               std::pair{"Discount of ", line.ItemDiscAmt},
                               std::pair{"Discount percentage of ", line.ItemDiscPct}}) {
      if (Status s = CheckAmount(what + line.ItemName, value); !s.ok()) return s;
    }
    if (live) {
      const std::string what =
          fmt::format("Amount of {} ({} x {})", line.ItemName, line.ItemQty, json::FormatNumber(line.ItemPrice));
      // Price and quantity can each pass while their product does not: 2 x kMaxOrderAmount is
      // twice the limit and is refused here.
      if (Status s = CheckAmount(what, static_cast<double>(line.ItemQty) * line.ItemPrice); !s.ok()) return s;
    }
  }
  if (Status s = CheckAmount("Discount", bill.Discount); !s.ok()) return s;
  for (const models::RcptDetail& payment : bill.Receipts) {
    if (Status s = CheckAmount("Payment amount", payment.Amt); !s.ok()) return s;
  }
  return CheckAmount("Amount received", bill.TotalRcptAmount);
}

// Reads the flag on the caller's transaction, so the check and the writes that follow it belong to
// one unit. Callers must run it before their first write to the invoice.
Status RefuseBilledInvoice(OrderTx& tx, int64_t inv_id) {
  auto invoice = models::GetInvoiceByID(tx, inv_id);
  if (!invoice.ok()) {
    // No such invoice: the step that needs it reports that.
    if (IsNoRows(invoice.error())) return Ok();
    return Error::Wrap("failed to fetch table invoice", invoice.error());
  }
  if (invoice->InvFlag == models::InvoiceBilled) return Error("table has a billed invoice pending collection");
  return Ok();
}

// ---- No-charge marks -------------------------------------------------------

void MarkNoCharge(OrderItem& line) {
  // The discount equals the whole line: 2 x 80 gives a discount amount of 160 at 100 percent. The
  // amount is fixed here, so quantity and price must have their final values before the call.
  line.ItemDiscType = models::DiscountNoCharge;
  line.ItemDiscPct = 100;
  line.ItemDiscAmt = static_cast<double>(line.ItemQty) * line.ItemPrice;
}

// Leaves the line with no discount at all; a discount it had before it was marked no-charge is not
// brought back.
void ClearNoCharge(OrderItem& line) {
  line.ItemDiscType = models::DiscountNone;
  line.ItemDiscPct = 0;
  line.ItemDiscAmt = 0;
}

// Stops at the first line with KotNcv 0, leaving that line and those after it unmarked. Codes 2,
// 0, 3 mark only the first line and return 0; codes 2, 3 mark both and return 1. The result
// becomes the KOT's own kot_ncv. An empty list would return 1, but SubmitKot refuses one earlier.
int64_t MarkLeadingNoChargeLines(std::vector<OrderItem>& lines) {
  for (OrderItem& line : lines) {
    if (line.KotNcv == 0) return 0;
    MarkNoCharge(line);
  }
  return 1;
}

// Goes through the whole list, unlike MarkLeadingNoChargeLines. Codes 2, 0, 3 mark the first and
// third lines and return 0; codes 2, 2, 3 mark all and return 3, the last line's code. Starting
// from false on an empty list also keeps back() from being called on it.
int64_t MarkNoChargeLines(std::vector<OrderItem>& lines) {
  bool every = !lines.empty();
  for (OrderItem& line : lines) {
    if (line.KotNcv >= 1) {
      MarkNoCharge(line);
    } else {
      every = false;
    }
  }
  return every ? lines.back().KotNcv : 0;
}

// ---- SubmitKot -------------------------------------------------------------------

namespace {

// Carried by each error of SubmitKot, so that a caller can tell where the save stopped without
// reading the message text.
KotSaveStepDetail SaveStep(KotSaveStepDetail::Step step) {
  KotSaveStepDetail detail;
  detail.step = step;
  return detail;
}
// The step's own error, or `cause` wrapped in `context` (the cause stays
// reachable).
Error AtSaveStep(KotSaveStepDetail::Step step, const Error& e) { return Error::WithDetail(e.Text(), SaveStep(step)); }
Error AtSaveStep(KotSaveStepDetail::Step step, std::string_view context, const Error& cause) {
  return Error::WrapWithDetail(context, cause, SaveStep(step));
}

}  // namespace

// Neither commits nor rolls back. An error after TakeSlot can leave an opened invoice or an
// inserted KOT in the transaction, so the caller must not commit after a failure. The request is
// not const because the no-charge marks are written into its lines.
Result<int64_t> SubmitKot(OrderTx& tx, SubmitKotRequest& request, const KotWriter& writer) {
  using Step = KotSaveStepDetail::Step;
  const bool waiter = writer.kind == KotWriter::WaiterApp;
  const int64_t table_id = request.OrderDetails.TableID;
  if (request.KotItems.empty()) return AtSaveStep(Step::Lines, Error("no items in KOT"));
  if (Status s = CheckOrderNumbers(request.KotItems); !s.ok()) return AtSaveStep(Step::Lines, s.error());

  auto table = models::GetTableByID(tx, table_id);
  if (!table.ok()) return AtSaveStep(Step::Table, "failed to fetch table", table.error());
  // A free table holds no invoice, so there is nothing to refuse; any other table must not have a
  // billed one.
  if (table->TabStatus != models::TableFree) {
    if (Status s = RefuseBilledInvoice(tx, table->InvId); !s.ok()) return AtSaveStep(Step::Billed, s.error());
  }

  auto slot = TakeSlot(tx, *table, writer);
  if (!slot.ok()) return AtSaveStep(Step::Slot, slot.error());

  // Must come before the insert, which is handed the lines with their discounts already set. The
  // waiter app and the counter follow different rules when only some lines are no-charge.
  const int64_t kot_ncv = waiter ? MarkNoChargeLines(request.KotItems) : MarkLeadingNoChargeLines(request.KotItems);
  auto kot_id = models::InsertTableKOT(tx, request.KotItems, slot->InvId, slot->Instance, kot_ncv,
                                       waiter ? writer.Waiter : 0, slot->Placer);
  if (!kot_id.ok()) return AtSaveStep(Step::Insert, "failed to insert KOT", kot_id.error());

  if (Status s = models::CalculateInvoice(tx, table_id); !s.ok()) {
    return AtSaveStep(Step::Recalculate,
                      Error(fmt::format("could not calculate invoice for table {}: {}", table_id, s.error().Text())));
  }
  // Tests the status read at the start, before the slot was taken. Only a counter order sets a
  // closed table back to running here; a waiter's order skips this step.
  if (table->TabStatus == models::TableClosed && !waiter) {
    if (Status s = models::UpdateTableStatus(tx, table_id, models::TableRunning); !s.ok()) {
      return AtSaveStep(Step::TableStatus,
                        Error(fmt::format("faileed to update table status {}: {}", table_id, s.error().Text())));
    }
  }
  const CustomerDetails& c = request.CustDetails;
  // Uses the slot's invoice id, because for a table that was free the id read with the table is
  // out of date by now.
  if (Status s = models::UpdateCustomerDetails(tx, slot->InvId, c.Name, c.Mobile, c.Address, c.NumPersons, c.GstNo);
      !s.ok()) {
    return AtSaveStep(Step::Customer, "failed to update customer details", s.error());
  }
  if (!request.OrderDetails.PreOrderId.empty()) {
    if (Status s = models::UpdateInvoicePreOrderIds(tx, slot->InvId, request.OrderDetails.PreOrderId); !s.ok()) {
      return AtSaveStep(Step::PreOrder, "failed to update customer details", s.error());
    }
  }
  return *kot_id;
}

Result<Committed<int64_t>> SubmitKot(database::Pool& db, SubmitKotRequest& request, bool forcePrint,
                                     bool printIfEnabled) {
  // Printing is prepared from the store handle before the order transaction begins; only the
  // layout, which needs the new rows, happens inside it.
  const KotPrinting printing = PrepareKotPrinting(db, forcePrint, printIfEnabled);
  Committed<int64_t> done;
  Status s = models::WithOrderTx(db, [&](OrderTx& tx) -> Status {
    auto id = SubmitKot(tx, request);
    if (!id.ok()) return id.error();
    // Both results are filled inside the transaction but returned only if it succeeds, so a failed
    // commit gives the caller no ticket for a KOT that was not stored.
    done.Value = *id;
    done.After = LayOutKotTicketsInWrite(tx, printing, *id, "ERROR: PrintKOT in SubmitKot time : ");
    return Ok();
  }, models::kTxErrors);
  if (!s.ok()) return s.error();
  return done;
}

// ---- compareAndUpdateItems ---------------------------------------------------------

ItemComparison compareAndUpdateItems(const std::vector<OrderItem>& stored, const std::vector<OrderItem>& edited) {
  // Each sent line is matched by id and taken out of this map, so what remains at the end was left
  // out of the edit. With 1, 2 and 3 stored and 2 plus a new line sent, the result is 2, the new
  // line, then 1 and 3 as removed. The left-out lines come in id order because the map is sorted.
  std::map<int64_t, OrderItem> remaining;
  for (const OrderItem& line : stored) remaining[line.Id] = line;
  log::Printf("before old ItemsMap: {}", LinesText(stored));

  ItemComparison out;
  for (const OrderItem& given : edited) {
    OrderItem line = given;
    if (line.Id == 0) {
      line.IsEdited = EditNewOrRestored;
      if (line.KotNcv > 0) MarkNoCharge(line);
      out.Lines.push_back(std::move(line));
      out.Changed = true;
      continue;
    }
    auto it = remaining.find(line.Id);
    // Covers an id that is not among the stored lines, and also an id sent twice: the first one
    // removed it from the map, so the second is logged and dropped.
    if (it == remaining.end()) {
      log::Printf("Not Found Item : {}", line.Id);
      continue;
    }
    const OrderItem& old = it->second;

    // Each kind of change adds its own constant, so a line with a new quantity and a new
    // instruction ends as EditQty + EditInstruction. The separate changed value is needed because
    // some changes have no constant.
    int64_t flags = EditNone;
    bool changed = false;
    if (line.ItemQty != old.ItemQty) {
      flags = EditQty;
      changed = true;
    }
    if (line.SpInst != old.SpInst) {
      flags += EditInstruction;
      changed = true;
    }
    // Empty text and "[]" count as no variant sent. The comparison is on the JSON text, as it is
    // for the add-ons below, so the same content written differently counts as a change.
    const bool variant_changed =
        !line.VariantJsonStr.empty() && line.VariantJsonStr != "[]" && line.VariantJsonStr != old.VrntJson;
    if (variant_changed) {
      flags += EditVariant;
      changed = true;
    }
    if (!NoAddonsSent(line) && line.AddonsData != old.AoiJson) {
      flags += EditAddons;
      changed = true;
    }
    // A new price makes the edit worth storing but adds no flag, so a line with only this change
    // is saved with IsEdited at EditNone.
    if (line.ItemPrice != old.ItemPrice) changed = true;
    // Runs only when the no-charge code differs. Going from 0 to 2 discounts the line in full at
    // its new quantity and price; going from 2 to 0 removes the discount.
    if (line.KotNcv != old.KotNcv) {
      changed = true;
      if (line.KotNcv > 0) {
        MarkNoCharge(line);
      } else {
        ClearNoCharge(line);
      }
    }
    // Must follow the checks above because it replaces their flags. A removed line sent back with
    // a new quantity had EditQty and ends as EditNewOrRestored; a line removed by the edit itself
    // ends as EditNone.
    if (line.SoftDelete != old.SoftDelete) {
      changed = true;
      flags = line.SoftDelete == 0 ? EditNewOrRestored : EditNone;
    }
    console::Printf("VariantChanged: {} item_id {}\n", variant_changed, line.ItemId);

    line.IsEdited = flags;
    // The stored row decides which KOT the line belongs to, whatever the request says.
    // UpdateOrderItems relies on this to mark the right KOTs as edited.
    line.KotId = old.KotId;
    if (line.VariantID == 0) line.VrntJson = old.VrntJson;
    // Puts the stored add-ons on the line, so that EditedAddons later writes them back unchanged
    // instead of whatever the request had in these fields.
    if (NoAddonsSent(line)) {
      line.AoiJson = old.AoiJson;
      line.AddonPrice = old.AddonPrice;
    }
    out.Changed = out.Changed || changed;
    out.Lines.push_back(std::move(line));
    // Has to be the last step for this line: old refers into the map entry and is invalid once it
    // is erased.
    remaining.erase(it);
  }
  // What the edit left out is removed; a line removed before stays removed
  // and loses its "announced" mark.
  std::vector<OrderItem> left_out;
  for (auto& [id, line] : remaining) left_out.push_back(line);
  log::Printf("after Deleted ItemsMap: {}", LinesText(left_out));
  for (OrderItem& line : left_out) {
    // Reads SoftDelete before the next line overwrites it. A line that was live gets EditRemoved;
    // one that was already removed gets EditNone.
    line.IsEdited = line.SoftDelete != 0 ? EditNone : EditRemoved;
    line.SoftDelete = 1;
    out.Lines.push_back(std::move(line));
    // Set even when the left-out line had been removed earlier, so an edit that does not send such
    // a line counts as changed.
    out.Changed = true;
  }
  log::Printf("after Updated  Items : {} {}", out.Changed, LinesText(out.Lines));
  return out;
}

// ---- EditKot ---------------------------------------------------------------------------

Result<int64_t> ResolveActingUser(database::DBExecutor& exec, int64_t user_id) {
  // Returns the id from the row that was read, not the argument, so a failed lookup ends the edit
  // before anything is stamped.
  auto user = user_id != 0 ? models::GetUserShortNameById(exec, user_id) : models::GetUserInfo(exec);
  if (!user.ok()) return user.error();
  return user->UserId;
}

// Writes the line by its id, leaving its KOT and creation stamps alone. Values are bound by
// position and must keep the order of the SET list. The removal stamps are written each time: null
// for a live line, which clears them when a line is restored, and this edit's time and user for a
// removed one.
Status UpdateEditedLine(database::DBExecutor& exec, const OrderItem& line, int64_t user_id, std::string_view now) {
  const std::string variant = EditedVariant(line);
  const models::StoredAddons addons = EditedAddons(line);
  const bool removed = line.SoftDelete == 1;
  auto w = exec.Exec(
      "UPDATE order_items SET item_disc_amt = ?, item_disc_pct = ?, item_disc_type = ?, item_qty = ?, "
      "item_price = ?, sp_inst = ?, kot_ncv = ?, is_edited = ?, soft_delete = ?, soft_delete_at = ?, "
      "soft_delete_by = ?, updated_at = ?, updated_by = ?, vrnt_json = ?, aoi_json = ?, addon_price = ? "
      "WHERE id = ?",
      {line.ItemDiscAmt, line.ItemDiscPct, line.ItemDiscType, line.ItemQty, line.ItemPrice, line.SpInst,
       line.KotNcv, line.IsEdited, line.SoftDelete, removed ? Value(std::string(now)) : Value(),
       removed ? Value(user_id) : Value(), std::string(now), user_id, variant, addons.Json, addons.Price, line.Id});
  if (!w.ok()) return Error::Wrap("failed to update order item", w.error());
  return Ok();
}

Result<KotEditOutcome> EditKot(OrderTx& tx, int64_t kot_id, const std::vector<OrderItem>& lines, int64_t user_id,
                               EmptiedInvoice emptied) {
  log::Printf("Start EditKot fun and kot id: {}", kot_id);
  if (Status s = CheckOrderNumbers(lines); !s.ok()) return s.error();
  auto acting = ResolveActingUser(tx, user_id);
  if (!acting.ok()) {
    if (user_id != 0) return Error::Wrap("failed to get user short name in EditKot time", acting.error());
    log::Printf("Failed to get user info in EditKot time");
    return acting.error();
  }
  const int64_t user = *acting;

  auto stored = models::GetOrderItemsByKotId(tx, kot_id);
  if (!stored.ok()) return stored.error();
  ItemComparison cmp = compareAndUpdateItems(*stored, lines);
  // Comes before the check for a billed invoice, so an edit that changes nothing succeeds with an
  // empty outcome even on a billed one.
  if (!cmp.Changed) {
    log::Printf("Not Edited Items Found: Kot ID: {} | isEdited: false", kot_id);
    return KotEditOutcome{};
  }

  auto inv_id = KotInvoiceId(tx, kot_id);
  if (!inv_id.ok()) {
    log::Printf("Failed to get invoice ID : Kot ID: {} {}", kot_id, inv_id.error().Text());
    return Error::Wrap("failed to get invoice ID", inv_id.error());
  }
  if (Status s = RefuseBilledInvoice(tx, *inv_id); !s.ok()) return s.error();

  KotEditOutcome outcome;
  outcome.Changed = true;
  outcome.InvId = *inv_id;
  const std::string now = IndiaNowText();
  for (const OrderItem& line : cmp.Lines) {
    // Stored and left-out lines have an id and are updated; an id of 0 marks a line the edit
    // added. All of them share one timestamp.
    Status s = line.Id != 0 ? UpdateEditedLine(tx, line, user, now)
                            : InsertNewLine(tx, line, kot_id, user, now, EditedVariant(line));
    if (!s.ok()) return s.error();
  }

  // Counted after the writes, on the same transaction, so it includes added lines and excludes
  // those just removed. A count of 0 soft-deletes the KOT instead of marking it edited.
  auto live = tx.QueryRow("SELECT COUNT(*) FROM order_items WHERE kot_id = ? AND soft_delete = 0", {kot_id});
  if (!live.ok()) return Error::Wrap("failed to count active items", live.error());
  if ((*live)[0].as_int() > 0) {
    auto w = tx.Exec("UPDATE table_kot SET is_edited = ?, edited_by = ?, updated_at = ? WHERE id = ?",
                     {models::KotEdited, user, now, kot_id});
    if (!w.ok()) return Error::Wrap("failed to update table_kot", w.error());
  } else {
    auto w = tx.Exec(
        "UPDATE table_kot SET soft_delete = 1, soft_delete_at = ?, soft_delete_by = ?, updated_at = ? WHERE id = ?",
        {now, user, now, kot_id});
    if (!w.ok()) return Error::Wrap("failed to soft delete table_kot", w.error());
    log::Printf("All items deleted. Soft deleted KOT ID: {}", kot_id);
    outcome.KotDeleted = true;
  }

  log::Printf("Editkot kotId And invID : {} {}", kot_id, *inv_id);

  if (Status s = models::CalculateInvoiceByInvId(tx, *inv_id); !s.ok()) {
    log::Printf("Failed to calculate invoice Editkot Time: {}", s.error().Text());
    return Error(fmt::format("could not calculate invoice for table {}: {}", *inv_id, s.error().Text()));
  }
  // The edit took the invoice's last live line: the table must not stay
  // running on an empty order.
  if (outcome.KotDeleted && emptied == EmptiedInvoice::Remove) {
    auto removed = RemoveInvoiceIfEmpty(tx, *inv_id);
    if (!removed.ok()) return removed.error();
    outcome.InvoiceRemoved = *removed;
  }
  return outcome;
}

Result<Committed<KotEditOutcome>> EditKot(database::Pool& db, int64_t kot_id, const std::vector<OrderItem>& lines,
                                          int64_t user_id, EmptiedInvoice emptied, bool forcePrint,
                                          bool printIfEnabled) {
  const KotPrinting printing = PrepareKotPrinting(db, forcePrint, printIfEnabled);
  Committed<KotEditOutcome> done;
  Status s = models::WithOrderTx(db, [&](OrderTx& tx) -> Status {
    // Passes Keep whatever the caller asked for, because removing the invoice deletes the KOT's
    // rows and the ticket is laid out from them. The removal is done below, after the layout, if
    // it was requested.
    auto edited = EditKot(tx, kot_id, lines, user_id, EmptiedInvoice::Keep);
    if (!edited.ok()) return edited.error();
    done.Value = *edited;
    done.After = LayOutKotTicketsInWrite(tx, printing, kot_id, "ERROR: PrintKOT in EditKot time : ");
    if (edited->KotDeleted && emptied == EmptiedInvoice::Remove) {
      auto removed = RemoveInvoiceIfEmpty(tx, edited->InvId);
      if (!removed.ok()) return removed.error();
      done.Value.InvoiceRemoved = *removed;
    }
    return Ok();
  }, models::kTxErrors);
  if (!s.ok()) return s.error();
  return done;
}

namespace {

Error AtDeleteStep(KotDeleteStepDetail::Step step, const Error& e) {
  KotDeleteStepDetail detail;
  detail.step = step;
  return Error::WithDetail(e.Text(), std::move(detail));
}

}  // namespace

Result<Committed<size_t>> DeleteKot(database::Pool& db, int64_t inv_id, int64_t kot_id) {
  using Step = KotDeleteStepDetail::Step;
  // The kitchen gets the cancelled ticket where the profiles print on their
  // own.
  const KotPrinting printing = PrepareKotPrinting(db, false, true);
  Committed<size_t> done;
  Status s = models::WithOrderTx(db, [&](OrderTx& tx) -> Status {
    // Checked before the soft delete and reported under the same step, since nothing has been
    // written yet.
    if (Status r = RefuseBilledInvoice(tx, inv_id); !r.ok()) return AtDeleteStep(Step::SoftDelete, r.error());
    if (Status d = models::SoftDeleteKot(tx, inv_id, kot_id, 0); !d.ok()) {
      return AtDeleteStep(Step::SoftDelete, d.error());
    }
    // Laid out before a removal below takes the KOT's rows away.
    done.After = LayOutKotTicketsInWrite(tx, printing, kot_id, "ERROR: PrintKOT in DeleteKot time : ");
    auto kots = models::GetKotsByInvId(tx, inv_id, false);
    if (!kots.ok()) return AtDeleteStep(Step::ReadKots, kots.error());
    // The number of KOTs read after the soft delete, which is also what the caller gets back. At 0
    // there is nothing to recalculate and the invoice itself is deleted.
    done.Value = kots->size();
    if (!kots->empty()) {
      if (Status c = models::CalculateInvoiceByInvId(tx, inv_id); !c.ok()) {
        return AtDeleteStep(Step::Recalculate, c.error());
      }
      return Ok();
    }
    if (inv_id <= 0) return Ok();  // names no invoice: no table to free
    if (Status d = models::DeleteInvoice(tx, inv_id); !d.ok()) return AtDeleteStep(Step::DeleteInvoice, d.error());
    // On the same transaction as the deletion: if the table cannot be freed, the invoice and its
    // KOT come back too.
    if (Status f = models::UpdateTableStatusByInvId(tx, inv_id, models::TableFree); !f.ok()) {
      return AtDeleteStep(Step::FreeTable, f.error());
    }
    return Ok();
  });
  if (!s.ok()) return s.error();
  return done;
}

Result<Committed<std::monostate>> MoveKot(database::Pool& db, int64_t inv_id, const std::string& kot_instance_id,
                                          int64_t from_table_id, int64_t to_table_id) {
  Status s = models::WithOrderTx(db, [&](OrderTx& tx) -> Status {
    if (Status r = RefuseBilledInvoice(tx, inv_id); !r.ok()) return r;
    return models::MoveKot(tx, inv_id, kot_instance_id, from_table_id, to_table_id);
  });
  if (!s.ok()) return s.error();
  // A move has no value to return and leaves nothing to do after the commit, so nothing is printed
  // for it.
  return Committed<std::monostate>{};
}

// ---- Removal of an emptied invoice ------------------------------------------------------

Status RemoveInvoiceWithKots(OrderTx& tx, int64_t inv_id) {
  // Deletes the rows for good, those of soft-deleted KOTs included, since no statement filters on
  // soft_delete. The order matters: the lines are found through table_kot, so deleting the KOTs
  // first would leave their lines behind with nothing pointing to them.
  auto kots = tx.Query("SELECT id FROM table_kot WHERE inv_id = ?", {inv_id});
  if (!kots.ok()) return Error::Wrap("failed to get KOT IDs", kots.error());
  if (!kots->empty()) {
    auto lines = tx.Exec("DELETE FROM order_items WHERE kot_id IN (SELECT id FROM table_kot WHERE inv_id = ?)",
                         {inv_id});
    if (!lines.ok()) return Error::Wrap("failed to delete order items", lines.error());
  }
  if (auto w = tx.Exec("DELETE FROM table_kot WHERE inv_id = ?", {inv_id}); !w.ok()) {
    return Error::Wrap("failed to delete KOTs", w.error());
  }
  if (auto w = tx.Exec("DELETE FROM invoice_master WHERE id = ?", {inv_id}); !w.ok()) {
    return Error::Wrap("failed to delete invoice", w.error());
  }
  if (Status s = models::UpdateTableStatusByInvId(tx, inv_id, models::TableFree); !s.ok()) {
    return Error::Wrap("failed to free table", s.error());
  }
  return Ok();
}

Result<bool> RemoveInvoiceIfEmpty(OrderTx& tx, int64_t inv_id) {
  // -1 is what every free table holds: never "the tables of invoice -1".
  if (inv_id <= 0) return false;
  // A line counts only if neither it nor its KOT is soft-deleted, so live lines under a cancelled
  // KOT do not keep the invoice. An invoice with no KOT also counts 0 and is removed.
  auto live = tx.QueryRow(
      "SELECT COUNT(*) FROM order_items oi JOIN table_kot tk ON tk.id = oi.kot_id "
      "WHERE tk.inv_id = ? AND oi.soft_delete = 0 AND tk.soft_delete = 0",
      {inv_id});
  if (!live.ok()) return Error::Wrap("failed to count active items", live.error());
  if ((*live)[0].as_int() > 0) return false;
  log::Printf("All items deleted in invoice. Deleting invoice and freeing table. invID: {}", inv_id);
  if (Status s = RemoveInvoiceWithKots(tx, inv_id); !s.ok()) return s.error();
  return true;
}

Status CheckInvoiceItemExist(OrderTx& tx, int64_t kot_id) {
  auto inv_id = KotInvoiceId(tx, kot_id);
  if (!inv_id.ok()) {
    // A KOT that is gone is a success: RemoveInvoiceWithKots deletes the KOT rows, so a repeated
    // call for the same KOT ends here.
    if (IsNoRows(inv_id.error())) {
      log::Printf("checkInvoiceItemExist kotId: {} no longer exists; nothing to remove", kot_id);
      return Ok();
    }
    return Error::Wrap("failed to get invoice ID", inv_id.error());
  }
  log::Printf("checkInvoiceItemExist kotId And invID : {} {}", kot_id, *inv_id);
  auto removed = RemoveInvoiceIfEmpty(tx, *inv_id);
  if (!removed.ok()) return removed.error();
  return Ok();
}

// Runs the count and the removal in one order transaction, so an error in any delete undoes the
// ones before it.
Status CheckInvoiceItemExist(database::Pool& db, int64_t kot_id) {
  return models::WithOrderTx(db, [&](OrderTx& tx) { return CheckInvoiceItemExist(tx, kot_id); }, models::kTxErrors);
}

}  // namespace qd::controllers
