/*
 * Reads billed and running invoices from `invoice_master` into records, and looks up an id by
 * invoice number. The full-record reads share one column list made from the record's description,
 * so the SELECT and the record it fills cannot drift apart. The list read narrows by status in
 * SQL, then by payment channel in code, because the channels sit inside the receipt's JSON text.
 */
#include "backend/database/models/invoice.h"

#include <algorithm>

#include "backend/core/log.h"
#include "backend/database/models/column_list.h"
#include "backend/database/record_map.h"

namespace qd::models {
namespace {

// The 53 columns of an invoice, the short name read as "--" when NULL.
const std::string& InvoiceColumns() {
  // Built on the first call and reused; ShortName is a plain string, so without the COALESCE a
  // NULL would fail the whole row.
  static const std::string columns = ColumnList<InvoiceMaster>({{"short_name", "COALESCE(short_name, '--')"}});
  return columns;
}

// Whether the receipt text holds a payment line of the channel. A text that
// does not decode is printed and counts as no match.
bool ReceiptHasChannel(const std::optional<std::string>& receipt, int64_t channel_id) {
  if (!receipt || receipt->empty()) return false;
  std::vector<RcptDetail> lines;
  auto parsed = json::Parse(*receipt);
  // A parse error is carried into the same status as a decode error, so both are printed and
  // excluded in one place.
  Status decoded = parsed.ok() ? record::DecodeJson(*parsed, lines, "[]RcptDetail") : Status(parsed.error());
  if (!decoded.ok()) {
    console::Printf("Error unmarshalling receipt JSON: {}\n", decoded.error().Text());
    return false;
  }
  return std::any_of(lines.begin(), lines.end(), [&](const RcptDetail& l) { return l.AccId == channel_id; });
}

}  // namespace

json::OrderedJson ToJson(const InvoiceMaster& invoice) { return record::ToJson(invoice); }

Result<InvoiceMaster> GetInvoiceByID(database::DBExecutor& exec, int64_t id) {
  auto row = exec.QueryRow("SELECT " + InvoiceColumns() + " FROM invoice_master WHERE id = ?", {id});
  if (!row.ok()) return row.error();
  InvoiceMaster invoice;
  Status s = database::ScanRecord(*row, invoice);
  if (!s.ok()) return s.error();
  return invoice;
}

Status GetInvoiceList(database::Pool& db, int64_t payment_filter, int64_t channel_id,
                            const std::function<Status(const InvoiceMaster&)>& each) {
  std::string sql = "SELECT " + InvoiceColumns() + " FROM invoice_master WHERE inv_status = ?";
  database::Args args{int64_t{InvoiceBilled}};
  if (payment_filter == 0 || payment_filter == 1) {
    sql += " AND pymt_status = ?";
    args.emplace_back(payment_filter);
  }
  // The channel counts only for paid invoices: filter 1 with channel 5 checks receipts, while
  // filter 0 with channel 5 ignores the channel.
  const bool by_channel = payment_filter == 1 && channel_id > 0;
  return db.QueryEach(sql, args, [&](const database::Row& row) -> Status {
    InvoiceMaster invoice;
    if (Status s = database::ScanRecord(row, invoice); !s.ok()) return s;
    // Ok skips just this row; an error here would end the whole reading.
    if (by_channel && !ReceiptHasChannel(invoice.Receipt, channel_id)) return Ok();
    return each(invoice);
  });
}

Result<int64_t> GetInvoiceIDByInvNo(database::DBExecutor& exec, std::string_view inv_no) {
  auto row = exec.QueryRow("SELECT id FROM invoice_master WHERE inv_no = ? LIMIT 1", {inv_no});
  if (!row.ok()) return row.error();
  int64_t id = 0;
  Status s = database::Scan(*row, id);
  if (!s.ok()) return s.error();
  return id;
}

}  // namespace qd::models
