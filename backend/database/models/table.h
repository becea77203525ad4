// The restaurant's tables (`tables`) and sections (`table_section`): the
// table record, the lists that feed the order screens, the read of one
// table and the status updates.
//
// A table's `inv_id` is the invoice open on it, -1 when none; `oiid` is the
// back office's id of its last uploaded invoice, 0 when none. Freeing a
// table (status TableFree) resets both; any other status leaves them.
//
// The turnaround flag `tat` marks a running or closed table whose unbilled
// invoice was opened more than TATMinutes minutes ago. The stored opening
// time is the counter's wall-clock text, read in India Standard Time
// whatever the machine's zone is.
//
// No state and no lock of its own: each read and update is one statement on
// the handle or executor given. Safe to call from concurrent tasks.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>

#include "backend/core/env.h"
#include "backend/core/error.h"
#include "backend/core/record.h"
#include "backend/core/value.h"
#include "backend/database/db.h"

namespace qd::models {

// `tab_status`.
enum TableStatus : int64_t {
  TableFree = 1,
  TableRunning = 2,
  TableClosed = 3,
  TableReserved = 4,
  TablePendingCollection = 5,  // billed, payment not complete
};

struct Table {
  int64_t Id = 0;
  std::string TabLabel;
  int64_t TabType = 0;
  int64_t TabStatus = 0;
  int64_t Seating = 0;
  int64_t SectionId = 0;
  int64_t OrderType = 0;
  int64_t InvId = 0;
  int64_t OIID = 0;
};

// Every section as a map (id, section, order_type, tab_type, pt_id,
// disp_order), in the store's order. Errors unchanged.
Result<ValueList> GetTableSectionsJSON(database::Pool& db);

// Every table as a map of its columns, with `invoice_created_at`,
// `inv_total_amt` and `inv_flag` of its open invoice (null when it has none
// or the invoice no longer exists) and the turnaround flag `tat` at the wall
// clock of `env`, in the store's order. Errors: "failed to query tables:
// ...", "failed to convert rows to JSON: ...".
Result<ValueList> GetTablesJSON(database::Pool& db, Env& env);

// The turnaround flag (0 or 1) of one row of GetTablesJSON at `now`, with
// the limit `tat_minutes` (0: always 0). Rows it cannot judge get 0 and a
// log line.
int64_t TurnaroundFlag(const ValueMap& row, int64_t tat_minutes, std::chrono::system_clock::time_point now);

// The table with that id; `seating` and `order_type` are not read and stay
// 0. No such table: the store's no-rows error itself; any other failure:
// "GetTableByID query failed: ...".
Result<Table> GetTableByID(database::DBExecutor& exec, int64_t table_id);

// Sets the status of the table, or of every table holding invoice `inv_id`.
// Succeeds also when no row matches.
Status UpdateTableStatus(database::DBExecutor& exec, int64_t table_id, int64_t status);
Status UpdateTableStatusByInvId(database::DBExecutor& exec, int64_t inv_id, int64_t status);

}  // namespace qd::models

template <>
struct qd::record::Describe<qd::models::Table> {
  using T = qd::models::Table;
  static constexpr std::string_view name = "Table";
  // No JSON keys of its own: JSON uses the field names, maps the columns.
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Id, "id", ""),
      QD_FIELD(T, TabLabel, "tab_label", ""),
      QD_FIELD(T, TabType, "tab_type", ""),
      QD_FIELD(T, TabStatus, "tab_status", ""),
      QD_FIELD(T, Seating, "seating", ""),
      QD_FIELD(T, SectionId, "section_id", ""),
      QD_FIELD(T, OrderType, "order_type", ""),
      QD_FIELD(T, InvId, "inv_id", ""),
      QD_FIELD(T, OIID, "oiid", ""),
  };
};
