// KOT submission and editing: a new KOT on a table (SubmitKot), the edit of
// one KOT's lines (EditKot), the pure comparison of stored and edited lines
// (compareAndUpdateItems, also used by the invoice edit) and the removal of
// an invoice whose last live line is gone (CheckInvoiceItemExist).
//
// Serialisation: each workflow runs whole on one order transaction
// (order_serialisation.h), so a table gets one invoice, a KOT one instance,
// and two saves or edits on one table never interleave; a failure at any
// step leaves the store as it was. Each workflow has a form that takes the
// store handle (and runs its own order transaction) and a form that runs on
// the caller's open OrderTx, so that a larger workflow (billing, the waiter
// app's actions) can take these steps inside its own transaction.
//
// What follows a write's commit comes back with it as Committed<T>
// (after_commit.h): the forms on the store handle lay the KOT's tickets out
// inside their transaction, from the state it commits (LayOutKotTicketsInWrite),
// and leave sending them to the caller's runner. The forms on an OrderTx lay
// out nothing: their caller lays the tickets out on its own transaction once
// its last change is made. Telling the companion apps is the callers'
// business.
//
// Thread-safety: every function may be called from any thread; the ones on
// an OrderTx run on the thread that owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backend/controllers/after_commit.h"
#include "backend/controllers/order_requests.h"
#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/database/models/kot.h"
#include "backend/database/models/order_serialisation.h"

namespace qd::controllers {

// `is_edited` of an order line after an edit, recomputed from nothing by
// each edit. The four change bits combine (quantity and add-ons: 17).
enum ItemEditFlags : int64_t {
  EditNone = 0,            // unchanged, deleted earlier, or deleted through the request
  EditQty = 1,
  EditInstruction = 2,
  EditVariant = 4,
  EditAddons = 16,
  EditNewOrRestored = 9,   // added by this edit, or a deleted line brought back
  EditRemoved = -1,        // left out of the edited list
};

// No-charge marks of a line: discount type 9, 100 % and the whole
// `item_qty` × `item_price` (the add-ons not included); cleared, all three 0.
void MarkNoCharge(models::OrderItem& line);
void ClearNoCharge(models::OrderItem& line);

// The counter's marking of a new KOT: from the first line on, each line
// with a non-zero `kot_ncv` is marked no-charge, up to the first charged
// line; later lines keep their discount fields. Returns the KOT's `kot_ncv`:
// 1 when every line was marked (also for no line at all), else 0.
int64_t MarkLeadingNoChargeLines(std::vector<models::OrderItem>& lines);
// The waiter app's: every line with a `kot_ncv` of 1 or more is marked.
// Returns the KOT's `kot_ncv`: the last line's when every line has one of 1
// or more, else 0 (also for no line at all).
int64_t MarkNoChargeLines(std::vector<models::OrderItem>& lines);

// The largest amount an order may carry: a price, a discount, a payment,
// and a line's quantity times its price. Far above any restaurant's bill,
// and far below where the store's numbers stop holding paise exactly.
inline constexpr double kMaxOrderAmount = 1e9;

// The amounts a bill request carries besides its lines.
struct BillAmounts {
  double Discount = 0;         // disc_val: an amount or a percentage
  double TotalRcptAmount = 0;  // the amount received
  std::span<const models::RcptDetail> Receipts;
};

// Refuses an order whose numbers could never make a bill: a line that
// stays live (not removed) with a quantity below 1 or with a quantity
// times price beyond kMaxOrderAmount, and any price, add-on price, line
// discount, discount or payment amount that is not a finite number from 0
// to kMaxOrderAmount. Every order writer (new KOTs, KOT edits, quick-service
// bills, bills, payment collection, bill corrections, the waiter app's KOTs,
// edits and bills) checks here before it writes, so no screen or app can
// store a line of 0 or a negative one, a negative bill, or a total of
// Infinity, which would print, bill and upload as such. Errors: "Quantity
// of <item name> must be at least 1, not <quantity>", "<what> must be an
// amount from 0 to 1000000000, not <value>" (<what>: "Price of <item
// name>", "Add-on price of <item name>", "Discount of <item name>",
// "Discount percentage of <item name>", "Amount of <item name> (<quantity>
// x <price>)", "Discount", "Payment amount", "Amount received").
Status CheckOrderNumbers(const std::vector<models::OrderItem>& lines, const BillAmounts& bill = {});

// Refuses a change to the KOTs of an invoice that is already billed
// (`inv_flag` 9): it would change an issued bill's total. Error: "table has a
// billed invoice pending collection"; an invoice that does not exist is not
// refused here; "failed to fetch table invoice: ..." when it cannot be read.
Status RefuseBilledInvoice(models::OrderTx& tx, int64_t inv_id);

// Who saves a new KOT: the counter, or a waiter's app. The one save of a
// KOT (SubmitKot) serves both; they differ only where their screens do:
//  - a free table's invoice is opened for the session's user from the
//    device's default template (the counter) or for the waiter
//    (CreateInvoiceforCaptain);
//  - the leading no-charge lines are marked (MarkLeadingNoChargeLines) or
//    every one (MarkNoChargeLines);
//  - the KOT's creator is the session's user or the waiter;
//  - a closed table runs again, or stays closed for the waiter.
struct KotWriter {
  enum Kind { Counter, WaiterApp };
  Kind kind = Counter;
  int64_t Waiter = 0;  // WaiterApp: the waiter's user id
};

// Carried by an error of SubmitKot: the step that failed (the waiter app
// answers each in its own words). A begin or commit of the transaction
// carries none.
struct KotSaveStepDetail : ErrorDetail {
  enum Step { Lines, Table, Billed, Slot, Insert, Recalculate, TableStatus, Customer, PreOrder };
  Step step = Lines;
};

// Saves a new KOT on the table `OrderDetails.TableID` and returns its id. A
// free table gets a new running invoice (the table becomes running); any
// other table's invoice takes the KOT as its next instance. The lines are
// marked (in place), stored, the invoice recalculated, the customer block
// merged (empty texts and 0 persons keep the stored values) and a non-empty
// `PreOrderId` stored; what differs by `writer` is above. A failure at any
// step, the recalculation's too, fails the save: on its order transaction
// nothing of it is stored, and no total is left that its lines do not make.
// Refused: a request without lines ("no items in KOT"), numbers no bill
// can hold (CheckOrderNumbers), and a table whose invoice is billed
// (RefuseBilledInvoice; such a table is pending collection). Errors, each
// with KotSaveStepDetail: "failed to fetch table: ...", "failed to fetch
// Default Invoice Template: ...", "failed to create Invoice Time: ...",
// "failed to open an invoice for table <id>: ..." (the waiter's),
// "failed to update invoice last instance: ..." (a reserved table holding no
// invoice fails here), "failed to insert KOT: ...", "could not calculate
// invoice for table <id>: <text>", "faileed to update table status <id>:
// <text>", "failed to update customer details: ...", and the transaction's
// "failed to begin transaction: ...", "failed to commit transaction: ...".
// The form on the store handle (the counter's) lays out the new KOT's
// tickets as PrintKOT's `forcePrint` and `printIfEnabled` pick them (both
// false: none).
Result<Committed<int64_t>> SubmitKot(database::Pool& db, SubmitKotRequest& request, bool forcePrint = false,
                                     bool printIfEnabled = false);
Result<int64_t> SubmitKot(models::OrderTx& tx, SubmitKotRequest& request, const KotWriter& writer = {});

// What compareAndUpdateItems gives: the lines to write, edited lines first
// in request order, then the stored lines left out (by id), and whether
// anything changed.
struct ItemComparison {
  std::vector<models::OrderItem> Lines;
  bool Changed = false;
};

// Compares a KOT's or an invoice's stored lines with the edited ones and
// sets each resulting line's `is_edited` (ItemEditFlags), no-charge marks,
// `kot_id`, and its stored variant and add-ons where the edit gives none. An
// edited line with an id that is not among the stored lines (or that an
// earlier edited line already took) is dropped; a stored line left out is
// removed (`soft_delete` 1). Pure: reads and writes no store (it logs).
ItemComparison compareAndUpdateItems(const std::vector<models::OrderItem>& stored,
                                     const std::vector<models::OrderItem>& edited);

// Whom an edit stamps: a non-zero `user_id` looked up in users (that row's
// id), 0 the session row's user. Errors: the store's, unchanged (no-rows
// when the user does not exist).
Result<int64_t> ResolveActingUser(database::DBExecutor& exec, int64_t user_id);

// Rewrites a stored line (id not 0) as an edit leaves it, stamped with
// `user_id` at `now`: discounts, quantity, price, instruction, `kot_ncv`,
// `is_edited`, the removal mark (with its time and user, or NULL), the
// variant text (`variant_json`, else the stored `vrnt_json`) and the add-ons
// (`addons_json` with its summed prices; the line's own `aoi_json` and
// `addon_price` when it sends none or is removed). Error: "failed to update
// order item: ...".
Status UpdateEditedLine(database::DBExecutor& exec, const models::OrderItem& line, int64_t user_id,
                        std::string_view now);

// What to do with an invoice whose last live line an edit removed.
enum class EmptiedInvoice {
  Remove,  // delete it with its KOTs and lines and free its table
  Keep,    // leave it for the caller (which may print the cancelled KOT
           // first and then call CheckInvoiceItemExist)
};

// What an edit did.
struct KotEditOutcome {
  bool Changed = false;         // false: nothing was written
  int64_t InvId = 0;            // the KOT's invoice (0 when nothing changed)
  bool KotDeleted = false;      // no live line was left: the KOT is deleted softly
  bool InvoiceRemoved = false;  // and its invoice had none either: removed, table free
};

// Gives KOT `kot_id` the edited lines (stored lines by id, new lines with
// id 0; a stored line left out is removed), stamped by the acting user
// (ResolveActingUser). The KOT is marked edited, or deleted softly when no
// live line is left; its invoice is recalculated; with `emptied` Remove an
// invoice left without any live line is removed as CheckInvoiceItemExist
// does. When nothing changed nothing is written. Numbers no bill can hold
// are refused (CheckOrderNumbers), and so is a KOT of a billed invoice
// (RefuseBilledInvoice) unless the edit changes nothing. Errors:
// "failed to get user short name in EditKot time: ...", the session row's
// error unchanged, the line read's error unchanged, "failed to get invoice
// ID: ..." (also for a KOT that does not exist), "failed to update order
// item: ...", "failed to insert new order item: ...", "failed to count
// active items: ...", "failed to update table_kot: ...", "failed to soft
// delete table_kot: ...", "could not calculate invoice for table <invoice
// id>: <text>", CheckInvoiceItemExist's removal errors, and the
// transaction's.
// The form on the store handle lays out the KOT's tickets as `forcePrint`
// and `printIfEnabled` pick them, also when nothing changed, and before an
// emptied invoice is removed (a cancelled KOT's ticket needs its lines).
Result<Committed<KotEditOutcome>> EditKot(database::Pool& db, int64_t kot_id,
                                          const std::vector<models::OrderItem>& lines, int64_t user_id,
                                          EmptiedInvoice emptied = EmptiedInvoice::Remove, bool forcePrint = false,
                                          bool printIfEnabled = false);
Result<KotEditOutcome> EditKot(models::OrderTx& tx, int64_t kot_id, const std::vector<models::OrderItem>& lines,
                               int64_t user_id, EmptiedInvoice emptied = EmptiedInvoice::Remove);

// Carried by an error of DeleteKot: the step that failed (the counter logs
// each in its own words). A begin or commit of the transaction carries none.
struct KotDeleteStepDetail : ErrorDetail {
  enum Step { SoftDelete, ReadKots, Recalculate, DeleteInvoice, FreeTable };
  Step step = SoftDelete;
};

// The counter's deletion of KOT `kot_id` of invoice `inv_id`, on one order
// transaction: refused for a billed invoice (RefuseBilledInvoice); the KOT
// deleted softly (models::SoftDeleteKot: a KOT of another invoice stays as
// it is, which is no error); the cancelled ticket laid out where the KOT
// profiles print on their own; then, when the invoice has live KOTs left,
// its recalculation, else the invoice deleted with its KOTs and lines and
// its table freed. Returns the number of live KOTs left, with the ticket.
// A KOT saved on the invoice meanwhile is counted, never deleted with it; a
// failure at any step leaves the store as it was. Errors: the steps' own,
// with KotDeleteStepDetail, and the transaction's.
Result<Committed<size_t>> DeleteKot(database::Pool& db, int64_t inv_id, int64_t kot_id);

// Moves the KOT of instance `kot_instance_id` from table `from_table_id` to
// `to_table_id` on one order transaction (models::MoveKot), refused for a
// billed invoice: moving a KOT off a bill would change (or, for its only
// KOT, delete) a numbered bill. A move prints nothing: its After is empty.
// Errors: RefuseBilledInvoice's, models::MoveKot's, the transaction's.
Result<Committed<std::monostate>> MoveKot(database::Pool& db, int64_t inv_id, const std::string& kot_instance_id,
                                          int64_t from_table_id, int64_t to_table_id);

// When the invoice of KOT `kot_id` has no live line on a live KOT left,
// deletes for good its lines, its KOTs and its row and frees every table
// holding it (`tab_status` 1, `inv_id` -1, `oiid` 0); otherwise writes
// nothing. A KOT that no longer exists (its invoice already removed) is
// nothing to do. Errors: "failed to get invoice ID: ...",
// RemoveInvoiceIfEmpty's, and the transaction's.
Status CheckInvoiceItemExist(database::Pool& db, int64_t kot_id);
Status CheckInvoiceItemExist(models::OrderTx& tx, int64_t kot_id);

// The removal step of CheckInvoiceItemExist for invoice `inv_id` (ids of 0
// or less name no invoice: nothing happens). Returns whether it removed the
// invoice. Errors: "failed to count active items: ...", "failed to get KOT
// IDs: ...", "failed to delete order items: ...", "failed to delete KOTs:
// ...", "failed to delete invoice: ...", "failed to free table: ...".
Result<bool> RemoveInvoiceIfEmpty(models::OrderTx& tx, int64_t inv_id);

// Deletes for good the invoice's lines, KOTs (deleted ones too) and row,
// and frees the tables holding it; the unconditional part of
// RemoveInvoiceIfEmpty, with the same errors.
Status RemoveInvoiceWithKots(models::OrderTx& tx, int64_t inv_id);

}  // namespace qd::controllers
