/*
 * Runs every reset through WithOrderTx: a lambda does the deletes on the transaction's executor,
 * and the first error it returns ends the work. Plain resets share one loop, EmptyTables, and
 * differ in their table list and in whether they report success. The two discards first read the
 * billed invoices into the log, which has to happen while the rows still exist. Success lines
 * gather in a DoneLines outside the lambda and are written only if the whole transaction returned
 * ok.
 */
#include "backend/database/models/local_reset.h"

#include <fmt/format.h>

#include "backend/core/log.h"
#include "backend/database/models/cloud_invoice.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/kot.h"
#include "backend/database/models/order_serialisation.h"
#include "backend/database/record_map.h"

namespace qd::models {
namespace {

constexpr std::string_view kPreCheckTables[] = {
    "invoice_settings", "invoice_templates", "oms_user", "pos_devices", "rcpt_channels",
    "captain_master",   "users",             "items",    "item_category", "cap_version",
};
constexpr std::string_view kPostCheckTables[] = {"invoice_master", "table_kot", "order_items", "tables",
                                                 "table_section"};
constexpr std::string_view kTablesData[] = {"tables", "table_section"};
// The order in which ResetPendingOrderData empties them. "tables" is absent because that reset
// keeps its rows and only updates them.
constexpr std::string_view kOrderTables[] = {"order_items", "table_kot", "invoice_master"};

// An identifier as SQL text; only names the catalogue listed reach here.
std::string Quoted(std::string_view name) {
  // A quote inside the name is doubled, so a"b becomes "a""b" and cannot end the identifier early.
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Lines that say what a transaction did, logged only once it committed.
class DoneLines {
 public:
  template <class... A>
  void Add(fmt::format_string<A...> f, A&&... args) {
    // Formats at once, so the arguments need not outlive the call.
    lines_.push_back(fmt::format(f, std::forward<A>(args)...));
  }
  // Keeps the lines, so a second call would log them again.
  void Flush() const {
    for (const auto& line : lines_) log::Write(line);
  }

 private:
  std::vector<std::string> lines_;
};

// A template so that both the constant arrays and a caller's vector of strings fit. Stops at the
// first failure and returns it, leaving the undoing of earlier deletes to the surrounding
// transaction. With a null `cleared`, successful deletes leave no line.
template <class Names>
Status EmptyTables(database::DBExecutor& tx, const Names& names, DoneLines* cleared) {
  for (const auto& n : names) {
    std::string_view name = n;
    auto exists = tableExists(tx, name);
    if (!exists.ok()) return Error(fmt::format("failed to check if table exists ({}): {}", name, exists.error().Text()));
    if (!*exists) {
      log::Printf("Table does not exist, skipping deletion: {}\n", name);
      continue;
    }
    // SQL cannot bind a table name as a parameter, so the name goes into the text, quoted, after
    // the catalogue check above.
    auto deleted = tx.Exec("DELETE FROM " + Quoted(name));
    if (!deleted.ok()) {
      log::Printf("Failed to execute delete statement for table ({}): {}\n", name, deleted.error().Text());
      return Error::Wrap(fmt::format("failed to execute delete statement for table ({})", name), deleted.error());
    }
    if (cleared) cleared->Add("Successfully cleared table: {}\n", name);
  }
  return Ok();
}

// Logs the upload form of every billed invoice, in id order, before the
// order tables are emptied.
void LogDiscardedInvoices(database::DBExecutor& tx) {
  // Nothing here reaches the caller as an error: if this query fails, for instance because
  // invoice_master does not exist, the discard goes on without any forms logged.
  auto rows = tx.Query("SELECT id FROM invoice_master WHERE inv_status = ? ORDER BY id", {Value(int64_t{InvoiceBilled})});
  if (!rows.ok()) {
    log::Printf("Fetch Invoicce ClearPostCheckForPendingData time: {}", rows.error().Text());
    return;
  }
  for (const auto& row : *rows) {
    int64_t id = 0;
    if (Status s = database::Scan(row, id); !s.ok()) {
      log::Printf("Fetch Invoicce ClearPostCheckForPendingData time: {}", s.error().Text());
      // One bad invoice costs only its own line; the loop goes on to the next id.
      continue;
    }
    auto invoice = GetInvoiceByID(tx, id);
    if (!invoice.ok()) {
      log::Printf("Fetch Invoicce ClearPostCheckForPendingData time: {}", invoice.error().Text());
      continue;
    }
    auto kots = GetKotsByInvId(tx, id, false);
    // Failing to read the KOTs does not drop the invoice: its form is then built with an empty KOT
    // list.
    auto form = CreateInvoiceJSON(kots.ok() ? *kots : std::vector<TableKot>{}, *invoice);
    if (!form.ok()) {
      log::Printf("Error ClearPostCheckForPendingData Invoice JSON Time in GetKotsByInvId: {}", form.error().Text());
      continue;
    }
    log::Printf("DEBUG: Decline in Json Records: {}", *form);
  }
}

}  // namespace

Result<bool> tableExists(database::DBExecutor& db, std::string_view name) {
  // The comparison is case-sensitive although SQLite's own table names are not: "Items" is not
  // found when the table was created as "items". Views do not count.
  auto rows = db.Query("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?", {Value(name)});
  if (!rows.ok()) return rows.error();
  return !rows->empty();
}

Status TruncateTables(database::DBExecutor& exec, const std::vector<std::string>& names) {
  return WithOrderTx(exec, [&](database::DBExecutor& tx) { return EmptyTables(tx, names, nullptr); }, kTxErrors);
}

Status ClearPreCheckForPendingData(database::DBExecutor& exec) {
  return WithOrderTx(
      exec, [&](database::DBExecutor& tx) { return EmptyTables(tx, kPreCheckTables, nullptr); }, kTxErrors);
}

Status ClearTablesData(database::DBExecutor& exec) {
  DoneLines done;
  Status s = WithOrderTx(
      exec, [&](database::DBExecutor& tx) { return EmptyTables(tx, kTablesData, &done); }, kTxErrors);
  if (s.ok()) done.Flush();
  return s;
}

Status ClearPostCheckForPendingData(database::DBExecutor& exec) {
  DoneLines done;
  Status s = WithOrderTx(exec, [&](database::DBExecutor& tx) {
    // Reads through the same transaction, so the invoices logged are the ones deleted next.
    LogDiscardedInvoices(tx);
    return EmptyTables(tx, kPostCheckTables, &done);
  }, kTxErrors);
  if (s.ok()) done.Flush();
  return s;
}

// Has its own loop instead of EmptyTables because each delete is paired with a counter restart and
// the error texts differ.
Status ResetPendingOrderData(database::DBExecutor& exec) {
  DoneLines done;
  Status s = WithOrderTx(exec, [&](database::DBExecutor& tx) -> Status {
    LogDiscardedInvoices(tx);
    // A store whose tables never had an automatic id has no counters yet.
    auto counters = tableExists(tx, "sqlite_sequence");
    // Looked up once, before the loop; the answer holds for all three tables.
    if (!counters.ok()) {
      return Error(fmt::format("failed to check if table exists ({}) for truncation: {}", "sqlite_sequence",
                               counters.error().Text()));
    }

    for (std::string_view name : kOrderTables) {
      auto exists = tableExists(tx, name);
      if (!exists.ok()) {
        return Error(fmt::format("failed to check if table exists ({}) for truncation: {}", name, exists.error().Text()));
      }
      if (!*exists) {
        log::Printf("Table '{}' does not exist, skipping clearing.\n", name);
        continue;
      }
      auto deleted = tx.Exec("DELETE FROM " + Quoted(name));
      if (!deleted.ok()) {
        log::Printf("ERROR: Failed to delete all rows from table '{}': {}\n", name, deleted.error().Text());
        return Error(fmt::format("failed to delete all rows from table '{}': {}", name, deleted.error().Text()));
      }
      done.Add("Successfully cleared table: {}\n", name);
      // Without sqlite_sequence the statement below would fail and undo the whole reset. When it
      // exists but has no row for this table, the statement deletes nothing and still succeeds.
      if (!*counters) continue;
      // The counter is restarted only now that the rows are gone.
      auto counter = tx.Exec("DELETE FROM sqlite_sequence WHERE name = ?", {Value(name)});
      if (!counter.ok()) {
        log::Printf("WARNING: Failed to reset auto-increment sequence for SQLite table '{}': {}\n", name,
                    counter.error().Text());
        return Error(fmt::format("failed to reset auto-increment sequence for SQLite table '{}': {}", name,
                                 counter.error().Text()));
      }
      done.Add("Successfully reset auto-increment sequence for SQLite table: {}\n", name);
    }

    auto exists = tableExists(tx, "tables");
    if (!exists.ok()) {
      return Error(fmt::format("failed to check if table exists ({}) for update: {}", "tables", exists.error().Text()));
    }
    if (!*exists) {
      log::Printf("Table '{}' does not exist, skipping status update.\n", "tables");
      // Returning ok here still lets the deletes above commit.
      return Ok();
    }
    // No WHERE, so every row is freed. Since ids restart at 1, a row left with inv_id 5 would
    // later point at the new invoice that gets id 5.
    auto freed = tx.Exec("UPDATE tables SET tab_status = 1, inv_id = -1");
    if (!freed.ok()) return Error(fmt::format("failed to update status in table '{}': {}", "tables", freed.error().Text()));
    done.Add("Successfully updated all rows in table '{}' to status = 1.\n", "tables");
    return Ok();
  }, kTxErrors);
  // A failure anywhere in the transaction drops the collected lines, so the log never claims a
  // table was cleared when it was not.
  if (s.ok()) done.Flush();
  return s;
}

}  // namespace qd::models
