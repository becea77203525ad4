/*
 * Opens, edits, deletes and releases invoices, keeping the `invoice_master` row and the `tables`
 * row that points at it in step. Both openings fill an `Opening` and meet in `OpenInvoiceRow`,
 * which inserts the row, writes the values that need its new id, and then marks the table running.
 * The counter path stops at the first thing it cannot read, while the waiter path logs it and goes
 * on with zeros and empty texts. Steps that belong together run inside `WithOrderTx`, so an error
 * returned from the lambda fails the whole unit. Rows are addressed by `id` throughout, because
 * numbering later replaces the value in the `inv_id` column.
 */
#include "backend/database/models/invoice_lifecycle.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "backend/core/log.h"
#include "backend/core/time.h"
#include "backend/database/models/master_data.h"
#include "backend/database/models/order_tx.h"
#include "backend/database/models/user_info.h"
#include "backend/database/record_map.h"

namespace qd::models {
namespace {

// The values of a new invoice row that differ between the two openings.
struct Opening {
  // With 0 here and in `Invoicing` the row is still inserted; an `invoicing` other than 1 or 2
  // makes the calculation charge no tax.
  int64_t TmplId = 0;
  int64_t Invoicing = 0;
  std::string OmsDate;
  int64_t OmsDateId = 0;
  int64_t UserId = 0;
  // Fills both `short_name` and `inv_by`.
  std::string ShortName;
  // The waiter app writes the no-charge code and the discount type as 0;
  // the counter leaves the discount type NULL.
  bool ZeroDiscountType = false;
};

// Gives back the new row's id, on which the later steps of the opening depend. `o.UserId` is
// written three times: as the owner, the biller and the creator.
Result<int64_t> InsertInvoiceRow(database::DBExecutor& exec, const Table& table, const Opening& o) {
  // Read once, so that `inv_date` and `created_at` of a new row are the same text.
  const std::string now = IndiaNowText();
  // 17 columns take 15 parameters: `no_of_ppl` (1) and `inv_ncv` (0) are literals in the
  // statement. A column added here needs its value at the same position in the list, or the ones
  // after it shift.
  auto r = exec.Exec(
      "INSERT INTO invoice_master (inv_tmpl_id, invoicing, oms_date, oms_date_id, table_id, tab_label, inv_date, "
      "user_id, no_of_ppl, inv_type, inv_by_id, short_name, inv_by, created_by, created_at, inv_ncv, inv_disc_type) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?, ?, 0, ?)",
      {o.TmplId, o.Invoicing, o.OmsDate, o.OmsDateId, table.Id, table.TabLabel, now, o.UserId, table.TabType,
       o.UserId, o.ShortName, o.ShortName, o.UserId, now, o.ZeroDiscountType ? Value(int64_t{0}) : Value()});
  if (!r.ok()) return r.error();
  return r->LastInsertId;
}

// Invoice 57 on table 4 gives "57_4_1".
std::string FirstInstance(int64_t inv_id, int64_t table_id) { return fmt::format("{}_{}_1", inv_id, table_id); }

// A second statement is needed because both values contain the id, which exists only once the row
// has been inserted. `inv_id` equals `id` only until `UpdateInvoiceNum` overwrites it with the
// serial.
Status SetOwnIdAndInstance(database::DBExecutor& exec, int64_t inv_id, const std::string& instance) {
  auto r = exec.Exec("UPDATE invoice_master SET inv_id = ?, last_instance = ? WHERE id = ?", {inv_id, instance, inv_id});
  if (!r.ok()) return r.error();
  return Ok();
}

// A table the update does not find is a failure too: an invoice that no
// table holds would take the KOT where nobody sees or bills it.
Status SetTableRunning(database::DBExecutor& exec, int64_t table_id, int64_t inv_id) {
  auto r = exec.Exec("UPDATE tables SET tab_status = ?, inv_id = ? WHERE id = ?",
                     {int64_t{TableRunning}, inv_id, table_id});
  if (!r.ok()) return r.error();
  if (r->RowsAffected == 0) return Error::WithDetail(fmt::format("table {} not found", table_id), NoRowsDetail{});
  return Ok();
}

// The failure of a step after the insert: logged, and carrying the row made.
Error AfterInsertFailure(std::string_view context, const Error& cause, const OpenedInvoice& made) {
  log::Printf("{}: {}", context, cause.Text());
  InvoiceRowMadeDetail detail;
  detail.Id = made.Id;
  detail.Instance = made.Instance;
  return Error::WrapWithDetail(context, cause, std::move(detail));
}

// The writes of both openings, as one unit: the row, its own id and first
// instance, its table set running. Any failure fails the opening, and given
// the store handle nothing of it stays.
Result<OpenedInvoice> OpenInvoiceRow(database::DBExecutor& exec, const Table& table, const Opening& o) {
  // Declared outside the lambda because `WithOrderTx` hands back only a Status; the lambda fills
  // it by reference.
  OpenedInvoice made;
  Status opened = WithOrderTx(exec, [&](database::DBExecutor& t) -> Status {
    auto id = InsertInvoiceRow(t, table, o);
    // No row exists yet at this point, so this error carries no InvoiceRowMadeDetail, unlike the
    // two below.
    if (!id.ok()) {
      log::Printf("Failed to insert invoice: {}", id.error().Text());
      return Error::Wrap("Failed to insert invoice", id.error());
    }
    // Set before the two updates, so that a failure of either can name the row it leaves to be
    // rolled back.
    made = OpenedInvoice{*id, FirstInstance(*id, table.Id)};
    if (Status s = SetOwnIdAndInstance(t, made.Id, made.Instance); !s.ok()) {
      return AfterInsertFailure("Failed to update invoice last_instance", s.error(), made);
    }
    if (Status s = SetTableRunning(t, table.Id, made.Id); !s.ok()) {
      return AfterInsertFailure("Failed to update table status", s.error(), made);
    }
    return Ok();
  }, kTxErrors);
  // `made` may already be filled when the unit fails, for instance at the commit, so the status
  // decides and not the id.
  if (!opened.ok()) return opened.error();
  return made;
}

// The values read before a customer update: the stored number of persons
// (NULL as 1) and the texts (NULL as "").
struct StoredCustomer {
  int64_t Persons = 1;
  std::string Name, Mobile, GstNo, Address;
};

}  // namespace

Result<InvoiceTemplate> GetDefaultInvoiceTemplate(database::DBExecutor& exec) {
  auto pos_id = GetPOSId(exec);
  if (!pos_id.ok()) return Error::Wrap("failed to fetch POS ID", pos_id.error());
  return GetDefaultInvoiceTemplate(exec, *pos_id);
}

Result<InvoiceTemplate> GetDefaultInvoiceTemplate(database::DBExecutor& exec, int64_t pos_id) {
  auto device = GetPosDevicesById(exec, pos_id);
  if (!device.ok()) return Error::Wrap("failed to fetch POS Device", device.error());
  // The device row links the two: its `DefInvTmplId` is the id of the template to load.
  auto tmpl = GetInvoiceTemplateById(exec, device->DefInvTmplId);
  if (!tmpl.ok()) return Error::Wrap("failed to fetch Invoice Template", tmpl.error());
  return tmpl;
}

Result<OpenedInvoice> CreateInvoice(database::DBExecutor& exec, int64_t user_id, const Table& table,
                                    const InvoiceTemplate& tmpl) {
  UserInfo session;
  if (Status s = GetUserInfos(exec, session); !s.ok()) {
    log::Printf("Error getting user infos: {}", s.error().Text());
    return Error::Wrap("Error getting user infos", s.error());
  }
  return CreateInvoice(exec, session, user_id, table, tmpl);
}

Result<OpenedInvoice> CreateInvoice(database::DBExecutor& exec, const UserInfo& session, int64_t user_id,
                                    const Table& table, const InvoiceTemplate& tmpl) {
  Opening o;
  o.TmplId = tmpl.Id;
  // Copied into the invoice row, so the invoice carries its own tax mode from the opening on.
  o.Invoicing = tmpl.Invoicing;
  o.OmsDate = session.OmsDate;
  o.OmsDateId = session.OmsDateId;
  // Only the id follows `user_id`. With session user 3 and `user_id` 7, the row gets user 7 but
  // still the short name of the session.
  o.UserId = user_id != 0 ? user_id : session.UserId;
  o.ShortName = session.ShortName;
  return OpenInvoiceRow(exec, table, o);
}

Result<CounterOpening> OpenCounterInvoice(database::DBExecutor& exec, const Table& table, int64_t user_id) {
  // One read of the session row serves the template, the invoice and the
  // first KOT's stamp. Without a readable row each step reads it itself and
  // reports its own error.
  UserInfo session;
  // The error is dropped here on purpose: the overloads without a session repeat the read and
  // return it in their own wording.
  const bool have_session = GetUserInfos(exec, session).ok();
  auto tmpl = have_session ? GetDefaultInvoiceTemplate(exec, session.PosId) : GetDefaultInvoiceTemplate(exec);
  if (!tmpl.ok()) return Error::Wrap("failed to fetch Default Invoice Template", tmpl.error());
  auto opened = have_session ? CreateInvoice(exec, session, user_id, table, *tmpl)
                             : CreateInvoice(exec, user_id, table, *tmpl);
  if (!opened.ok()) return Error::Wrap("failed to create Invoice Time", opened.error());
  CounterOpening out{std::move(*opened), std::nullopt};
  // For any other `user_id` the session's short name would belong to a different user, so `Placer`
  // stays empty; it also does without a session row.
  if (have_session && user_id == 0) out.Placer = User{session.UserId, session.ShortName};
  return out;
}

Result<OpenedInvoice> CreateInvoiceforCaptain(database::DBExecutor& exec, int64_t user_id, const Table& table) {
  // Each read below that fails leaves its fields at their defaults, and the opening goes on. Only
  // the writes in `OpenInvoiceRow` can make it fail.
  Opening o;
  o.UserId = user_id;
  o.ZeroDiscountType = true;
  if (auto tmpl = GetDefaultInvoiceTemplate(exec); tmpl.ok()) {
    o.TmplId = tmpl->Id;
    o.Invoicing = tmpl->Invoicing;
  } else {
    log::Write(tmpl.error().Text());
  }
  UserInfo session;
  if (Status s = GetUserInfos(exec, session); s.ok()) {
    o.OmsDate = session.OmsDate;
    o.OmsDateId = session.OmsDateId;
    o.ShortName = session.ShortName;
  } else {
    log::Printf("Failed to retrieve user info {}", s.error().Text());
  }
  return OpenInvoiceRow(exec, table, o);
}

Status UpdateCustomerDetails(database::DBExecutor& exec, int64_t inv_id, std::string_view name, std::string_view mobile,
                             std::string_view address, int64_t persons, std::string_view gst_no,
                             EmptyText empty) {
  // The update writes all five columns, kept values included. Reading them in the same transaction
  // stops a change made in between from being overwritten with older texts.
  Status s = WithOrderTx(exec, [&](database::DBExecutor& t) -> Status {
  auto row = t.QueryRow(
      "SELECT COALESCE(no_of_ppl, 1), COALESCE(cust_name, ''), COALESCE(cust_mobile, ''), "
      "COALESCE(cust_gst_no, ''), COALESCE(cust_add, '') FROM invoice_master WHERE id = ?",
      {inv_id});
  StoredCustomer stored;
  // Folds a failed query and a failed scan into one status, so the missing invoice is told apart
  // from a broken read in one place.
  Status read = row.ok() ? database::Scan(*row, stored.Persons, stored.Name, stored.Mobile, stored.GstNo, stored.Address)
                         : Status(row.error());
  if (!read.ok()) {
    if (IsNoRows(read.error())) {
      log::Printf("WARNING: Invoice with ID {} not found for customer details update.", inv_id);
      return Error::WithDetail(fmt::format("invoice with ID {} not found", inv_id), NoRowsDetail{});
    }
    log::Printf("ERROR: failed to fetch existing customer details for invoice: {}", read.error().Text());
    return Error::Wrap("failed to fetch existing customer details for invoice", read.error());
  }
  // With "Ann" stored, an empty name gives "Ann" under `KeepsStored` and "" under `Clears`; a
  // given "Bob" wins under both.
  auto pick = [empty](std::string_view given, const std::string& kept) {
    return given.empty() && empty == EmptyText::KeepsStored ? kept : std::string(given);
  };
  auto w = t.Exec(
      "UPDATE invoice_master SET no_of_ppl = ?, cust_name = ?, cust_mobile = ?, cust_gst_no = ?, cust_add = ? "
      "WHERE id = ?",
      {persons != 0 ? persons : stored.Persons, pick(name, stored.Name), pick(mobile, stored.Mobile),
       pick(gst_no, stored.GstNo), pick(address, stored.Address), inv_id});
  if (!w.ok()) {
    log::Printf("ERROR: failed to update invoice_master customer details: {}", w.error().Text());
    return Error::Wrap("failed to update invoice_master customer details", w.error());
  }
  return Ok();
  }, kTxErrors);
  // Logged after the unit has ended, so a failed commit leaves no success line.
  if (s.ok()) log::Printf("INFO: Invoice (ID: {}) customer details updated successfully.", inv_id);
  return s;
}

Status DeleteInvoice(database::DBExecutor& exec, int64_t inv_id) {
  return WithOrderTx(exec, [&](database::DBExecutor& t) -> Status {
  // `table_kot.inv_id` is matched with the same value as `invoice_master.id`, that is the row id
  // and not the bill's serial.
  auto rows = t.Query("SELECT id FROM table_kot WHERE inv_id = ?", {inv_id});
  if (!rows.ok()) return Error::Wrap(fmt::format("failed to get KOT IDs for invoice {}", inv_id), rows.error());
  for (const database::Row& row : *rows) {
    int64_t kot_id = 0;
    if (Status s = database::Scan(row, kot_id); !s.ok()) return Error::Wrap("failed to scan KOT ID", s.error());
  }
  if (!rows->empty()) {
    // The lines must go before the KOTs: they are found only through `table_kot`, and once its
    // rows are gone the subselect is empty and the lines would stay behind.
    auto r = t.Exec("DELETE FROM order_items WHERE kot_id IN (SELECT id FROM table_kot WHERE inv_id = ?)", {inv_id});
    if (!r.ok()) {
      return Error::Wrap(fmt::format("failed to hard delete order items for invoice {}", inv_id), r.error());
    }
  }
  // Runs without KOTs too; deleting no rows is not an error, which is also why an unknown invoice
  // succeeds.
  if (auto r = t.Exec("DELETE FROM table_kot WHERE inv_id = ?", {inv_id}); !r.ok()) {
    return Error::Wrap(fmt::format("failed to hard delete KOTs for invoice {}", inv_id), r.error());
  }
  if (auto r = t.Exec("DELETE FROM invoice_master WHERE id = ?", {inv_id}); !r.ok()) {
    return Error::Wrap(fmt::format("failed to hard delete invoice {}", inv_id), r.error());
  }
  return Ok();
  }, kTxErrors);
}

Status PendingCollectionOnlineOrderByInvId(database::DBExecutor& exec, int64_t inv_id, int64_t online_inv_id,
                                           bool pending_only) {
  // The table comes from the invoice row, since the table itself may already point at another
  // invoice.
  auto row = exec.QueryRow("SELECT table_id FROM invoice_master WHERE id = ?", {inv_id});
  int64_t table_id = 0;
  Status read = row.ok() ? database::Scan(*row, table_id) : Status(row.error());
  if (!read.ok()) return Error::Wrap("failed to scan Table ID", read.error());
  // A table that has started another order since keeps it: only a table
  // still holding this invoice, or none, is released.
  constexpr std::string_view kStillOurs = " AND (inv_id = ? OR inv_id = -1 OR inv_id IS NULL)";
  // The two branches bind in different orders: the status is the last condition before the
  // appended clause in the first, and the first assignment in the second. The clause adds one
  // placeholder at the end, so `inv_id` stays last in both.
  auto r = pending_only
               ? exec.Exec("UPDATE tables SET inv_id = -1, oiid = ? WHERE id = ? AND tab_status = ?" +
                               std::string(kStillOurs),
                           {online_inv_id, table_id, int64_t{TablePendingCollection}, inv_id})
               : exec.Exec("UPDATE tables SET inv_id = -1, tab_status = ?, oiid = ? WHERE id = ?" +
                               std::string(kStillOurs),
                           {int64_t{TableFree}, online_inv_id, table_id, inv_id});
  // Only a failed statement counts. If invoice 57 was on table 4 and the table now holds 60, no
  // row matches and the call still returns Ok.
  if (!r.ok()) {
    return Error("failed to update tab_status PendingCollectionOnlineOrderByInvId time : " + r.error().Text());
  }
  return Ok();
}

}  // namespace qd::models
