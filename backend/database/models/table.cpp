/*
 * Reads and updates the restaurant's tables through SQL and turns the rows into JSON-ready values
 * or a Table record. The list of tables is one query joined with the open invoices; each resulting
 * map then passes through the turnaround check, which adds a `tat` entry computed from the invoice
 * columns of that same row. Status changes by table id and by invoice id share one helper that
 * picks the statement from the new status. Nothing is kept between calls; the turnaround limit is
 * read from the configuration at each listing.
 */
#include "backend/database/models/table.h"

#include <cmath>

#include <fmt/format.h>

#include "backend/config/session.h"
#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/core/time.h"
#include "backend/database/models/rows_json.h"
#include "backend/database/record_map.h"
#include "backend/utils/conversions.h"

namespace qd::models {
namespace {

// A cell as the log lines print it.
std::string CellText(const Value& v) {
  // Nil is tested first so that an absent id prints as "<nil>"; kinds without a branch of their
  // own fall through to their JSON text.
  if (v.is_nil()) return "<nil>";
  if (v.is_signed_int()) return std::to_string(v.as_int());
  if (v.kind() == Kind::Double) return FormatFloatG(v.as_double());
  if (v.is_string() || v.kind() == Kind::Time) return v.as_string();
  return json::Dump(v);
}

}  // namespace

Result<ValueList> GetTableSectionsJSON(database::Pool& db) {
  auto rows = db.Query("SELECT id, section, order_type, tab_type, pt_id, disp_order FROM table_section");
  if (!rows.ok()) return rows.error();
  return ConvertRowsToJSONArray(*rows);
}

Result<ValueList> GetTablesJSON(database::Pool& db, Env& env) {
  auto rows = db.Query(
      "SELECT t.id AS id, t.tab_label AS tab_label, t.tab_type AS tab_type, t.tab_status AS tab_status, "
      "t.seating AS seating, t.section_id AS section_id, t.order_type AS order_type, t.inv_id AS inv_id, "
      "t.oiid AS oiid, i.created_at AS invoice_created_at, i.inv_total_amt AS inv_total_amt, "
      "i.inv_flag AS inv_flag "
      "FROM tables t LEFT JOIN invoice_master i ON t.inv_id <> -1 AND i.id = t.inv_id");
  if (!rows.ok()) return Error::Wrap("failed to query tables", rows.error());
  auto tables = ConvertRowsToJSONArray(*rows);
  if (!tables.ok()) return Error::Wrap("failed to convert rows to JSON", tables.error());

  // Loaded once, so a change of the setting during the loop cannot judge rows of one list by
  // different limits.
  int64_t tat_minutes = config::TATMinutes.load();
  if (tat_minutes != 0 && !ZoneAvailable(kIndiaZone)) {
    log::Printf("FATAL: Could not load server timezone: unknown time zone {}", kIndiaZone);
    tat_minutes = 0;  // without the zone no table can be judged; the list still goes out
  }
  // One clock reading serves all rows, so two tables opened at the same moment get the same flag.
  const auto now = env.WallNow();
  for (Value& table : *tables) {
    table.as_map()["tat"] = Value(TurnaroundFlag(table.as_map(), tat_minutes, now));
  }
  return tables;
}

// Works as a chain of exits that give 0, and reaches the time comparison only for a row that
// passes them all. It depends on nothing but its arguments and the zone data, so a fixed `now`
// gives a repeatable result.
int64_t TurnaroundFlag(const ValueMap& row, int64_t tat_minutes, std::chrono::system_clock::time_point now) {
  if (tat_minutes == 0) return 0;
  // A column missing from the row reads like a NULL one. The nil is static because the lambda
  // returns a reference, which must outlive the call.
  auto cell = [&](std::string_view key) -> const Value& {
    static const Value nil;
    auto it = row.find(key);
    return it == row.end() ? nil : it->second;
  };
  const Value& id = cell("id");

  const Value& status_cell = cell("tab_status");
  if (status_cell.is_nil()) return 0;
  int64_t status = 0;
  if (status_cell.is_signed_int()) {
    status = status_cell.as_int();
  } else if (status_cell.kind() == Kind::Double) {
    // The fraction is dropped toward zero, so 2.9 counts as status 2, TableRunning.
    status = static_cast<int64_t>(std::trunc(status_cell.as_double()));
  } else {
    log::Printf("WARNING: tab_status for table ID {} is of unexpected type {}, expected number.", CellText(id),
                KindName(status_cell.kind()));
    return 0;
  }

  const Value& inv_id = cell("inv_id");
  const Value& created_at = cell("invoice_created_at");
  const Value& inv_flag = cell("inv_flag");
  // A free table's inv_id of -1 passes the test against 0 here; it drops out because the join
  // matches no invoice for it and leaves created_at nil. An invoice whose flag is 9 is never late.
  bool candidate = !inv_id.is_nil() && utils::ToInt(inv_id) != 0 && (status == TableRunning || status == TableClosed) &&
                   !created_at.is_nil() && !inv_flag.is_nil() && utils::ToInt(inv_flag) != 9;
  if (!candidate) return 0;
  if (!created_at.is_string()) {
    log::Printf("WARNING: invoice_created_at for table ID {} is not a string, skipping TAT check.", CellText(id));
    return 0;
  }
  auto opened = ParseWallClockIn(created_at.as_string(), kIndiaZone);
  if (!opened) {
    log::Printf("ERROR: Failed to parse invoice_created_at '{}' for table ID {} as UTC: {}", created_at.as_string(),
                CellText(id), "not a time of the form YYYY-MM-DD HH:MM:SS");
    return 0;
  }
  // The limit itself is not late: with 45 minutes, an invoice opened exactly 45 minutes ago gives
  // 0 and one opened 45 minutes and 1 second ago gives 1. An opening time after `now` gives a
  // negative span, hence 0.
  return now - *opened > std::chrono::minutes(tat_minutes) ? 1 : 0;
}

Result<Table> GetTableByID(database::DBExecutor& exec, int64_t table_id) {
  auto row = exec.QueryRow(
      "SELECT id, tab_label, tab_type, tab_status, inv_id, section_id, oiid FROM tables WHERE id = ?", {table_id});
  if (!row.ok()) {
    // Passed on unwrapped so that a caller can tell a missing table from a failed query.
    if (IsNoRows(row.error())) return row.error();
    return Error::Wrap("GetTableByID query failed", row.error());
  }
  Table table;
  Status s = database::ScanRecord(*row, table);
  if (!s.ok()) return Error::Wrap("GetTableByID query failed", s.error());
  return table;
}

namespace {

// Freeing a table also forgets its invoices; other statuses change only the
// status. `where` is a fixed condition of this file.
Status SetStatus(database::DBExecutor& exec, std::string_view where, int64_t key, int64_t status,
                 std::string_view free_error, std::string_view other_error) {
  // The arguments follow the placeholders: the status fills the SET clause, the key the one `?` in
  // `where`. A condition with more placeholders would not fit.
  if (status == TableFree) {
    auto r = exec.Exec("UPDATE tables SET tab_status = ?, inv_id = -1, oiid = 0 WHERE " + std::string(where),
                       {status, key});
    if (!r.ok()) return Error(std::string(free_error) + ": " + r.error().Text());
    return Ok();
  }
  auto r = exec.Exec("UPDATE tables SET tab_status = ? WHERE " + std::string(where), {status, key});
  if (!r.ok()) return Error(std::string(other_error) + ": " + r.error().Text());
  return Ok();
}

}  // namespace

Status UpdateTableStatus(database::DBExecutor& exec, int64_t table_id, int64_t status) {
  return SetStatus(exec, "id = ?", table_id, status, "failed to update tab_status UpdateTableStatus time ",
                   "failed to update tab_status UpdateTableStatus time. ");
}

// Freeing by invoice also removes the value it searches by: once inv_id is -1, a second call with
// the same invoice matches no row and still succeeds.
Status UpdateTableStatusByInvId(database::DBExecutor& exec, int64_t inv_id, int64_t status) {
  return SetStatus(exec, "inv_id = ?", inv_id, status, "failed to update tab_status UpdateTableStatusByInvId time ",
                   "failed to update tab_status UpdateTableStatusByInvId. ");
}

}  // namespace qd::models
