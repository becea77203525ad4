#include "backend/database/models/invoice_reports.h"

#include <map>
#include <optional>

#include <fmt/format.h>

#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/database/models/invoice.h"
#include "backend/database/record_map.h"
#include "backend/database/schema.h"

namespace qd::models {
namespace {

// Runs a COUNT(*) statement and reads its one cell.
Result<int64_t> CountOf(database::DBExecutor& db, std::string_view sql, const database::Args& args) {
  auto row = db.QueryRow(sql, args);
  if (!row.ok()) return row.error();
  int64_t n = 0;
  Status s = database::Scan(*row, n);
  if (!s.ok()) return s.error();
  return n;
}

// A counting failure keeps only the cause's text behind the caller's phrase.
Error CountError(std::string_view what, const Error& cause) {
  return Error(fmt::format("error counting {}: {}", what, cause.Text()));
}

}  // namespace

Status CountLocalPendingData(database::DBExecutor& db, PendingInvoiceData& out) {
  out = {};
  auto pending = CountOf(db, "SELECT COUNT(*) FROM invoice_master WHERE inv_status = ? AND inv_flag = ? AND pymt_status = ?",
                         {int64_t{InvoiceBilled}, int64_t{InvoiceBilled}, int64_t{PaymentUnpaid}});
  if (!pending.ok()) return CountError("pending invoices", pending.error());
  out.PendingCollectionCount = *pending;

  auto running = CountOf(db, "SELECT COUNT(*) FROM invoice_master WHERE inv_status = ? AND inv_flag = ?",
                         {int64_t{InvoiceRunning}, int64_t{InvoiceRunning}});
  if (!running.ok()) return CountError("running invoices", running.error());
  out.RunningInvoicesCount = *running;
  return Ok();
}

// The two counts below split the billed invoices by one condition on the
// table, "t.tab_status IS 1", which is false for a missing row and a NULL
// status alike, so no invoice is counted twice or dropped.
Result<int64_t> CountPendingSyncInvoices(database::DBExecutor& db) {
  auto n = CountOf(db,
                   "SELECT COUNT(*) FROM invoice_master i LEFT JOIN tables t ON t.id = i.table_id "
                   "WHERE i.inv_status = ? AND i.inv_flag = ? "
                   "AND (i.pymt_status = ? OR (i.pymt_status = ? AND t.tab_status IS 1))",
                   {int64_t{InvoiceBilled}, int64_t{InvoiceBilled}, int64_t{PaymentPaid}, int64_t{PaymentUnpaid}});
  if (!n.ok()) return CountError("pending sync invoices", n.error());
  return n;
}

Result<int64_t> CountBilledInvoices(database::DBExecutor& db) {
  return CountOf(db, "SELECT COUNT(*) FROM invoice_master WHERE inv_status = ?", {int64_t{InvoiceBilled}});
}

Result<int64_t> CountAwaitingPaymentInvoices(database::DBExecutor& db) {
  auto n = CountOf(db,
                   "SELECT COUNT(*) FROM invoice_master i LEFT JOIN tables t ON t.id = i.table_id "
                   "WHERE i.inv_status = ? AND i.inv_flag = ? AND i.pymt_status = ? AND t.tab_status IS NOT 1",
                   {int64_t{InvoiceBilled}, int64_t{InvoiceBilled}, int64_t{PaymentUnpaid}});
  if (!n.ok()) return CountError("awaiting-payment invoices", n.error());
  return n;
}

Result<int64_t> countTableRows(database::DBExecutor& db, std::string_view table) {
  // A table name cannot be bound: only the schema's own names are put into
  // the statement.
  if (database::CreateTableStatement(table).empty()) {
    return CountError(table, Error("no such table in the store schema"));
  }
  auto n = CountOf(db, fmt::format("SELECT COUNT(*) FROM \"{}\"", table), {});
  if (!n.ok()) return CountError(table, n.error());
  return n;
}

Result<InvoiceSummary> GetInvoiceSummary(database::DBExecutor& db) {
  // Summed by the store bill by bill in the order of their ids, as the sums
  // were once taken here, so the totals come out the same to the last bit;
  // the index of billed amounts holds them in that order. A bill without an
  // amount adds nothing.
  auto row = db.QueryRow(
      "SELECT COUNT(*), COALESCE(SUM(inv_total_amt), 0.0), COALESCE(SUM(rcpt_amt), 0.0), "
      "COALESCE(SUM(COALESCE(inv_total_amt, 0) - COALESCE(rcpt_amt, 0)), 0.0) "
      "FROM invoice_master WHERE soft_delete = 0 AND inv_flag = ?",
      {int64_t{InvoiceBilled}});
  InvoiceSummary summary;
  Status s = row.ok() ? database::Scan(*row, summary.TotalInvoices, summary.TotalSalesAmount,
                                       summary.TotalCollectedAmount, summary.TotalPendingAmount)
                      : Status(row.error());
  if (!s.ok()) return s.error();
  console::Printf("Invoice summary query returned {} rows\n", summary.TotalInvoices);
  console::Printf("Invoice summary: {} invoices, sales {}, collected {}, pending {}\n", summary.TotalInvoices,
                  summary.TotalSalesAmount, summary.TotalCollectedAmount, summary.TotalPendingAmount);
  return summary;
}

Result<std::vector<Receipt>> GetReceiptSummary(database::DBExecutor& db) {
  auto channels = db.Query("SELECT id, rcpt_ch FROM rcpt_channels WHERE is_show = 1");
  if (!channels.ok()) return channels.error();
  std::map<int64_t, Receipt> totals;
  for (const auto& row : *channels) {
    Receipt r;
    Status s = database::Scan(row, r.ID, r.Name);
    if (!s.ok()) return s.error();
    totals[r.ID] = std::move(r);
  }
  std::string channel_map;
  for (const auto& [id, r] : totals) channel_map += fmt::format("{}{}:{}", channel_map.empty() ? "" : " ", id, r.Name);
  console::Printf("Receipt channels: {}\n", channel_map);

  auto receipts = db.Query("SELECT receipt FROM invoice_master WHERE (pymt_status = ? OR receipt IS NOT NULL) "
                           "AND inv_ncv = ? ORDER BY id",
                           {int64_t{PaymentPaid}, int64_t{NcvRegular}});
  if (!receipts.ok()) return receipts.error();
  console::Printf("Receipt summary query returned {} invoices\n", receipts->size());
  for (const auto& row : *receipts) {
    // A paid invoice without a receipt text simply took nothing per channel.
    std::optional<std::string> text;
    Status s = database::Scan(row, text);
    if (!s.ok()) return s.error();
    if (!text) continue;
    auto parsed = json::Parse(*text);
    if (!parsed.ok()) continue;
    std::vector<RcptDetail> lines;
    if (!record::DecodeJson(*parsed, lines, "[]RcptDetail").ok()) continue;
    for (const auto& line : lines) {
      auto it = totals.find(line.AccId);
      if (it != totals.end()) it->second.Amount += line.Amt;
    }
  }

  std::vector<Receipt> out;
  out.reserve(totals.size());
  for (auto& [id, r] : totals) {
    console::Printf("Receipt channel {} ({}): {}\n", id, r.Name, r.Amount);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace qd::models
