/*
 * Reads the invoice tables in two shapes: one row decoded into its struct by ScanRecord, or the
 * whole table as column maps through RowsAsMaps. Both shapes take their select list from the
 * struct type through ColumnList, so the SQL and the struct's described fields stay in step.
 */
#include "backend/database/models/invoice_template.h"

#include "backend/database/models/column_list.h"
#include "backend/database/models/plain_json.h"
#include "backend/database/models/rows_json.h"
#include "backend/database/record_map.h"

namespace qd::models {
namespace {

Result<ValueList> RowsAsMaps(database::Pool& db, const std::string& sql) {
  auto rows = db.Query(sql);
  if (!rows.ok()) return rows.error();
  return ConvertRowsToJSONArray(*rows);
}

}  // namespace

json::OrderedJson ToJson(const InvoiceTemplate& tmpl) { return PlainJson(tmpl); }

Result<InvoiceTemplate> GetInvoiceTemplateById(database::DBExecutor& exec, int64_t id) {
  // Built once, on the first call, and reused; the id is bound as an argument and so never becomes
  // part of the shared text.
  static const std::string sql = "SELECT " + ColumnList<InvoiceTemplate>() + " FROM invoice_templates WHERE id = ?";
  auto row = exec.QueryRow(sql, {id});
  if (!row.ok()) return row.error();
  InvoiceTemplate tmpl;
  Status s = database::ScanRecord(*row, tmpl);
  if (!s.ok()) return s.error();
  return tmpl;
}

Result<InvoiceSettings> GetInvoiceSettings(database::DBExecutor& exec) {
  static const std::string sql = "SELECT " + ColumnList<InvoiceSettings>() + " FROM invoice_settings LIMIT 1";
  auto row = exec.QueryRow(sql);
  if (!row.ok()) {
    // Passed on without the wrapping text so that a caller can tell an empty table from a failed
    // query.
    if (IsNoRows(row.error())) return row.error();
    return Error::Wrap("GetInvoiceSettings query failed", row.error());
  }
  InvoiceSettings settings;
  Status s = database::ScanRecord(*row, settings);
  if (!s.ok()) return Error::Wrap("GetInvoiceSettings query failed", s.error());
  return settings;
}

Result<ValueList> GetInvoiceSettingsJSON(database::Pool& db) {
  // Has no LIMIT, unlike GetInvoiceSettings, so a second row would show up here.
  static const std::string sql = "SELECT " + ColumnList<InvoiceSettings>() + " FROM invoice_settings";
  return RowsAsMaps(db, sql);
}

Result<ValueList> GetInvoiceTemplatesJSON(database::Pool& db) {
  static const std::string sql = "SELECT " + ColumnList<InvoiceTemplate>() + " FROM invoice_templates";
  return RowsAsMaps(db, sql);
}

}  // namespace qd::models
