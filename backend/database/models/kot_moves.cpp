/*
 * Moves and deletes KOTs with writes to `table_kot`, `order_items`, `invoice_master` and `tables`.
 * MoveKot usually stores a copy of the KOT through CopyKot and then removes the original with
 * DeleteKotByID, so the KOT gets a new id; MoveKotTableNew re-points the existing rows through
 * UpdateTableKOT, so ids survive. Both run CheckDestination before their first write. In both, the
 * instance id must be settled before the KOT is stored under it, and CalculateInvoice comes last
 * because it has to see the KOTs in their final place.
 */
#include "backend/database/models/kot_moves.h"

#include <fmt/format.h>

#include "backend/core/log.h"
#include "backend/core/time.h"
#include "backend/database/models/billing.h"
#include "backend/database/models/invoice_calc.h"
#include "backend/database/models/invoice_lifecycle.h"
#include "backend/database/models/table.h"
#include "backend/database/models/user_info.h"
#include "backend/database/record_map.h"

namespace qd::models {
namespace {

// `is_edited` of a line whose removal was already announced.
constexpr int64_t kEditRemoved = -1;

// Moves may not change a bill that is already generated, nor land where
// they started.
Status CheckDestination(const Table& dest, int64_t src_inv_id) {
  if (dest.TabStatus == TablePendingCollection) {
    return Error(fmt::format("table {} is pending collection: its bill is generated, no KOT can be moved onto it",
                             dest.Id));
  }
  // Compares invoices, not tables. MoveKot also compares the table ids itself, but MoveKotTableNew
  // ignores its source table argument and relies on this test alone.
  if (dest.InvId == src_inv_id) return Error(fmt::format("table {} already holds invoice {}", dest.Id, src_inv_id));
  return Ok();
}

// Copies the KOT with its stored lines onto invoice `inv_id` under
// `instance` (placed by the logged-in user, stamps and delivery reset), and
// gives the copy's id.
Result<int64_t> CopyKot(database::DBExecutor& exec, int64_t kot_ncv, const std::vector<OrderItem>& stored,
                        int64_t inv_id, const std::string& instance) {
  // InsertTableKOT takes the variant and the add-ons from the request-only fields, while a line
  // read from the store carries them in VrntJson and AoiJson. Without this step the copy would
  // lose both. The add-on price is summed anew from the copied text.
  std::vector<OrderItem> lines = stored;
  for (OrderItem& line : lines) {
    line.VariantJsonStr = line.VrntJson;
    line.AddonsData = line.AoiJson;
  }
  // User 0 makes InsertTableKOT look up the user of the session row, so the copy belongs to
  // whoever moves the KOT, not to whoever placed it.
  return InsertTableKOT(exec, lines, inv_id, instance, kot_ncv, 0);
}

// What MoveKot needs of the source row: the id to read its lines and delete it, the KOT number to
// recognise the first KOT of an order, and kot_ncv to carry over to the copy.
struct SourceKot {
  int64_t Id = 0;
  int64_t OrderInstance = 0;
  int64_t KotNcv = 0;
};

}  // namespace

// The instance id is parsed before the write, so a malformed one changes nothing. "412_7_3" stores
// 3 as order_instance beside the full text, which keeps the two columns in step. The lines refer
// to the KOT by kot_id and need no update.
Status UpdateTableKOT(database::DBExecutor& exec, int64_t kot_id, int64_t inv_id, std::string_view instance_id) {
  auto number = KotNumberOfInstance(instance_id);
  if (!number.ok()) return number.error();
  auto w = exec.Exec("UPDATE table_kot SET order_instance = ?, kot_instance_id = ?, inv_id = ? WHERE id = ?",
                     {*number, instance_id, inv_id, kot_id});
  if (!w.ok()) return Error::Wrap("failed to execute update on table_kot", w.error());
  // An UPDATE that matches no row is no error to the store. Reporting it here makes
  // MoveKotTableNew fail instead of passing over a KOT that is gone.
  if (w->RowsAffected == 0) return ErrNoRows();
  return Ok();
}

Status SoftDeleteKot(database::DBExecutor& exec, int64_t inv_id, int64_t kot_id, int64_t user_id) {
  // A session user that cannot be read does not stop the deletion: the failure is logged and 0 is
  // stored as soft_delete_by.
  if (user_id == 0) {
    if (auto user = GetUserInfo(exec); user.ok()) {
      user_id = user->UserId;
    } else {
      log::Write("Failed to get user info");
    }
  }
  // Read once, so that the KOT and the lines marked with it carry the same deletion time.
  const std::string now = IndiaNowText();
  auto kot = exec.Exec("UPDATE table_kot SET soft_delete = 1, soft_delete_by = ?, soft_delete_at = ? "
                       "WHERE id = ? AND inv_id = ?",
                       {user_id, now, kot_id, inv_id});
  if (!kot.ok()) return Error("failed to soft delete existing KOT record: " + kot.error().Text());
  // Another invoice's KOT, or none: no match is no error, and its lines are
  // not ours to mark.
  if (kot->RowsAffected == 0) return Ok();
  // This reset must run before the marking below. A removed line at -1 goes to 0 here and is then
  // skipped by `is_edited != 0`, while a removed line at 1 goes to -1 below. In the reverse order
  // the line just set to -1 would be reset to 0 at once, and no line would be left marked.
  auto announced = exec.Exec("UPDATE order_items SET is_edited = 0 WHERE kot_id = ? AND is_edited = ?",
                             {kot_id, kEditRemoved});
  if (!announced.ok()) return Error::Wrap("failed to soft delete existing KOT ITEMS record", announced.error());
  auto removed = exec.Exec(
      "UPDATE order_items SET is_edited = ?, soft_delete = 1, soft_delete_by = ?, soft_delete_at = ? "
      "WHERE kot_id = ? AND soft_delete = 1 AND is_edited != 0",
      {kEditRemoved, user_id, now, kot_id});
  if (!removed.ok()) return Error::Wrap("failed to soft delete existing KOT ITEMS record", removed.error());
  return Ok();
}

// Lines go first: if the second statement fails outside a transaction, what remains is a KOT
// without lines, not lines whose KOT is gone. Row counts are not tested, so an unknown id
// succeeds.
Status DeleteKotByID(database::DBExecutor& exec, int64_t kot_id) {
  if (auto r = exec.Exec("DELETE FROM order_items WHERE kot_id = ?", {kot_id}); !r.ok()) {
    return Error::Wrap("failed to delete existing KOT ITEMS record", r.error());
  }
  if (auto r = exec.Exec("DELETE FROM table_kot WHERE id = ?", {kot_id}); !r.ok()) {
    return Error::Wrap("failed to delete existing KOT record", r.error());
  }
  return Ok();
}

Status MoveKot(database::DBExecutor& exec, int64_t inv_id, std::string_view kot_instance_id, int64_t from_table_id,
               int64_t to_table_id) {
  // An error returned from the lambda abandons the whole move, so the steps below need no undo of
  // their own. All reads and refusals stand before the first write.
  return WithOrderTx(exec, [&](database::DBExecutor& tx) -> Status {

  // The lowest id wins if several rows share the instance id. COALESCE is needed because a NULL
  // cannot be read into the plain integer KotNcv.
  auto row = tx.QueryRow(
      "SELECT id, order_instance, COALESCE(kot_ncv, 0) FROM table_kot WHERE inv_id = ? AND kot_instance_id = ? "
      "ORDER BY id LIMIT 1",
      {inv_id, kot_instance_id});
  SourceKot src;
  // Folds a failed query and a failed read, an absent KOT included, into one status, so both are
  // reported as "fetch source KOT".
  Status read = row.ok() ? database::Scan(*row, src.Id, src.OrderInstance, src.KotNcv) : Status(row.error());
  if (!read.ok()) return Error::Wrap("fetch source KOT", read.error());
  // The lines are held in memory from here on; CopyKot works from them, not from the stored rows.
  auto lines = GetOrderItemsByKotId(tx, src.Id);
  if (!lines.ok()) return Error::Wrap(fmt::format("load kot items table {}", from_table_id), lines.error());
  auto from = GetTableByID(tx, from_table_id);
  if (!from.ok()) return Error::Wrap(fmt::format("load source table {}", from_table_id), from.error());
  auto to = GetTableByID(tx, to_table_id);
  if (!to.ok()) return Error::Wrap(fmt::format("load destination table {}", to_table_id), to.error());
  if (to_table_id == from_table_id) return Error(fmt::format("KOT {} is already on table {}", kot_instance_id, to_table_id));
  if (Status s = CheckDestination(*to, inv_id); !s.ok()) return s;
  // Deleted KOTs are left out of this list, so they do not count when deciding whether the KOT is
  // the order's only one.
  auto live = GetKotsByInvId(tx, inv_id, false);
  if (!live.ok()) return Error::Wrap(fmt::format("fetch KOT list for invoice {}", inv_id), live.error());

  auto recalculate = [&](int64_t table_id) -> Status {
    if (Status s = CalculateInvoice(tx, table_id); !s.ok()) {
      return Error::Wrap(fmt::format("recalculate invoice for table {}", table_id), s.error());
    }
    return Ok();
  };

  // Both conditions must hold. A KOT numbered 3 that is the only live one left fails the first and
  // takes the single-KOT path below, which keeps the source invoice.
  if (src.OrderInstance == 1 && live->size() == 1) {
    // The order's only KOT: the whole order changes table.
    if (to->TabStatus == TableFree) {
      // The invoice keeps its id and only the table part changes: "412_7_1" moved to table 9
      // becomes "412_9_1". The same text goes to the invoice's last_instance and to the KOT, so
      // the two agree. The KOT row and its lines stay where they are.
      const std::string instance = fmt::format("{}_{}_1", inv_id, to_table_id);
      if (auto w = tx.Exec("UPDATE invoice_master SET table_id = ?, tab_label = ?, last_instance = ? WHERE id = ?",
                           {to_table_id, to->TabLabel, instance, inv_id});
          !w.ok()) {
        return Error::Wrap(fmt::format("move invoice to table {}", to_table_id), w.error());
      }
      if (auto w = tx.Exec("UPDATE table_kot SET kot_instance_id = ? WHERE id = ?", {instance, src.Id}); !w.ok()) {
        return Error::Wrap("update KOT instance", w.error());
      }
      if (auto w = tx.Exec("UPDATE tables SET inv_id = ?, tab_status = ? WHERE id = ?",
                           {inv_id, int64_t{TableRunning}, to_table_id});
          !w.ok()) {
        return Error::Wrap(fmt::format("assign invoice to dest table {}", to_table_id), w.error());
      }
    } else {
      // The destination's instance is advanced first, because the copy is stored under the new
      // value and takes its KOT number from it.
      auto instance = UpdateInvoiceLastInstance(tx, to->InvId);
      if (!instance.ok()) return Error::Wrap("bump dest invoice instance", instance.error());
      if (auto copy = CopyKot(tx, src.KotNcv, *lines, to->InvId, *instance); !copy.ok()) {
        return Error::Wrap("insert KOT into dest invoice", copy.error());
      }
      if (Status s = DeleteKotByID(tx, src.Id); !s.ok()) {
        return Error::Wrap(fmt::format("delete original KOT {}", src.Id), s.error());
      }
      if (Status s = DeleteInvoiceByID(tx, inv_id); !s.ok()) {
        return Error::Wrap(fmt::format("delete empty invoice {}", inv_id), s.error());
      }
    }
    // Reached from both branches: by now the order has left the source table, whether its invoice
    // moved along or was deleted.
    if (Status s = UpdateTableStatus(tx, from_table_id, TableFree); !s.ok()) {
      return Error::Wrap("clear source table status", s.error());
    }
    if (Status s = UpdateTableStatus(tx, to_table_id, TableRunning); !s.ok()) {
      return Error::Wrap("activate dest table status", s.error());
    }
    // Only the destination is recalculated, since the source table no longer has an order.
    if (Status s = recalculate(to_table_id); !s.ok()) return s;
    return Ok();
  }

  // One KOT of several: it alone changes table.
  if (to->TabStatus == TableFree) {
    // The new invoice comes with its own first instance, which the copy uses directly; advancing
    // it here would skip a number.
    auto opening = OpenCounterInvoice(tx, *to, 0);
    if (!opening.ok()) return opening.error();
    const OpenedInvoice& opened = opening->Invoice;
    if (auto copy = CopyKot(tx, src.KotNcv, *lines, opened.Id, opened.Instance); !copy.ok()) {
      return Error::Wrap(fmt::format("insert KOT into new invoice {}", opened.Id), copy.error());
    }
  } else {
    auto instance = UpdateInvoiceLastInstance(tx, to->InvId);
    if (!instance.ok()) return Error::Wrap("bump instance on dest invoice", instance.error());
    if (auto copy = CopyKot(tx, src.KotNcv, *lines, to->InvId, *instance); !copy.ok()) {
      return Error::Wrap(fmt::format("insert KOT into dest invoice {}", to->InvId), copy.error());
    }
  }
  // Shared by both branches, and reached only once the copy is stored.
  if (Status s = DeleteKotByID(tx, src.Id); !s.ok()) {
    return Error::Wrap(fmt::format("delete original KOT {}", src.Id), s.error());
  }
  // One invoice gained lines and the other lost them, so both totals have to be worked out again.
  if (Status s = recalculate(to_table_id); !s.ok()) return s;
  if (Status s = recalculate(from_table_id); !s.ok()) return s;
  return Ok();
  }, kTxErrors);
}

// Works on the caller's transaction: an error part way leaves the KOTs before it already
// re-pointed, and the caller's rollback undoes them.
Status MoveKotTableNew(OrderTx& tx, int64_t src_inv_id, const std::vector<TableKot>& kots, int64_t /*src_table_id*/,
                       int64_t to_table_id) {
  auto to = GetTableByID(tx, to_table_id);
  if (!to.ok()) return Error::Wrap(fmt::format("failed to load destination table {}", to_table_id), to.error());
  if (Status s = CheckDestination(*to, src_inv_id); !s.ok()) return s;

  int64_t dest_inv = to->InvId;
  std::string first_instance;  // the new invoice's own first instance
  // An invoice is opened on a free table even when the list is empty.
  if (to->TabStatus == TableFree) {
    auto tmpl = GetDefaultInvoiceTemplate(tx);
    if (!tmpl.ok()) return Error::Wrap("failed to fetch Default Invoice Template", tmpl.error());
    auto opened = CreateInvoice(tx, 0, *to, *tmpl);
    if (!opened.ok()) return Error::Wrap("failed to CreateInvoice Time", opened.error());
    dest_inv = opened->Id;
    first_instance = opened->Instance;
  }
  for (const TableKot& kot : kots) {
    std::string instance;
    // The first KOT uses the instance the new invoice was opened with, the later ones advance it.
    // With three KOTs on a free table, UpdateInvoiceLastInstance runs twice; on a busy table it
    // runs three times.
    if (!first_instance.empty()) {
      instance = std::move(first_instance);
      // A moved-from string has no guaranteed content, so it is cleared explicitly; otherwise the
      // next KOT could enter this branch again.
      first_instance.clear();
    } else {
      auto next = UpdateInvoiceLastInstance(tx, dest_inv);
      if (!next.ok()) return Error::Wrap("failed to update instance on destination invoice", next.error());
      instance = std::move(*next);
    }
    if (Status s = UpdateTableKOT(tx, kot.Id, dest_inv, instance); !s.ok()) {
      return Error::Wrap(fmt::format("failed to insert KOT into destination invoice {}", dest_inv), s.error());
    }
  }
  // Runs once after the loop, so the total covers all the KOTs of the list.
  if (Status s = CalculateInvoice(tx, to_table_id); !s.ok()) {
    return Error::Wrap(fmt::format("failed to recalculate invoice for destination table {}", to_table_id), s.error());
  }
  return Ok();
}

}  // namespace qd::models
