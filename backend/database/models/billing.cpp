/*
 * Reads and changes the header row of one bill in invoice_master: its receipt and payment status,
 * discount, no-charge code, table, instance text and pre-order ids. Functions whose statements
 * must succeed together run inside WithOrderTx, where an error returned from the lambda stops the
 * commit. The others run straight on the executor they are given, so they join the caller's
 * transaction only when handed one. Most updates do not check that a row matched; where a missing
 * invoice is an error, it shows in the read that goes with the update.
 */
#include "backend/database/models/billing.h"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "backend/config/session.h"
#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/core/time.h"
#include "backend/database/models/order_tx.h"
#include "backend/database/models/table.h"
#include "backend/database/record_map.h"
#include "backend/database/schema.h"

namespace qd::models {
namespace {

// Amounts are equal when they agree to the paisa.
bool SameAmount(double a, double b) { return std::round(a * 100) == std::round(b * 100); }

// Sets the payment status from the stored total, inside the payment's
// transaction.
Status SetPaymentStatus(database::DBExecutor& tx, int64_t inv_id, double amount, const ActingUser& receiver) {
  // The total is read back from the row instead of being passed in, so the amount is judged
  // against what the store holds within the same transaction.
  auto row = tx.QueryRow("SELECT inv_total_amt FROM invoice_master WHERE id = ?", {inv_id});
  double total = 0;
  Status read = row.ok() ? database::Scan(*row, total) : Status(row.error());
  if (!read.ok()) return Error("failed to get invoice total amount: " + read.error().Text());
  // Only an equal amount counts as paid: against a total of 100.00, 100.004 rounds to the same
  // 10000 and is paid, while 99.99 (9999) or 150.00 (15000) is unpaid. The unpaid branch writes
  // the status alone and leaves the receiver columns as they were.
  auto w = SameAmount(amount, total)
               ? tx.Exec("UPDATE invoice_master SET pymt_status = ?, pymt_rcvd_by_id = ?, pymt_rcvd_by = ? WHERE id = ?",
                         {int64_t{PaymentPaid}, receiver.Id, receiver.ShortName, inv_id})
               : tx.Exec("UPDATE invoice_master SET pymt_status = ? WHERE id = ?", {int64_t{PaymentUnpaid}, inv_id});
  if (!w.ok()) return Error("failed to update payment status: " + w.error().Text());
  return Ok();
}

// The `promo_meta` text for a discount. An empty result with an error means
// nothing may be written.
Result<std::string> PromoMetaText(database::DBExecutor& db, int64_t disc_type, int64_t promo_id, double value) {
  // A promo id takes precedence: the text is then built from the promo's stored row, and disc_type
  // and value play no part in it.
  if (promo_id != 0) {
    auto row = db.QueryRow(
        "SELECT id, promo_name, promo_code, disc_mode, disc_value, max_disc_amt, min_bill_amt "
        "FROM disc_promo_master WHERE id = ? LIMIT 1",
        {promo_id});
    PromoMeta meta;
    Status read = row.ok() ? database::Scan(*row, meta.Id, meta.PromoName, meta.PromoCode, meta.DiscMode,
                                            meta.DiscValue, meta.MaxDiscAmt, meta.MinBillAmt)
                           : Status(row.error());
    if (!read.ok()) {
      if (IsNoRows(read.error())) return Error(fmt::format("promo id {} not found in local database", promo_id));
      return Error("failed to fetch promo details: " + read.error().Text());
    }
    auto text = json::Marshal(record::ToJson(meta));
    if (!text.ok()) return Error("failed to marshal promo meta: " + text.error().Text());
    return text;
  }
  if (value > 0) {
    // A discount without a promo gets the same JSON shape under id 0, so readers of promo_meta
    // meet one format for both kinds.
    PromoMeta manual{0, "Manual Discount", "MANUAL", disc_type, value, 0, 0};
    auto text = json::Marshal(record::ToJson(manual));
    if (!text.ok()) return Error("failed to marshal manual promo meta: " + text.error().Text());
    return text;
  }
  // With no promo and a value of zero or less, an empty object is returned, and writing it clears
  // the details of an earlier discount.
  return std::string("{}");
}

}  // namespace

// Adds one to the last part of the stored text and returns the new text: "A_7_3" becomes "A_7_4".
// The read and the write are separate statements, so they form one step only when exec is a
// transaction.
Result<std::string> UpdateInvoiceLastInstance(database::DBExecutor& exec, int64_t inv_id) {
  auto row = exec.QueryRow("SELECT last_instance FROM invoice_master WHERE id = ?", {inv_id});
  std::string last;
  Status read = row.ok() ? database::Scan(*row, last) : Status(row.error());
  if (!read.ok()) return Error::Wrap("retrieve last_instance", read.error());
  std::vector<std::string> parts = Split(last, "_");
  // Exactly three parts are required, so an empty text or one with an extra underscore is refused
  // and the row stays unchanged.
  if (parts.size() != 3) return Error(fmt::format("invalid last_instance format: {}", last));
  std::optional<int64_t> count = ParseInt64(parts[2]);
  if (!count) return Error::Wrap("parse kot count", Error(fmt::format("parsing \"{}\": invalid syntax", parts[2])));
  std::string next = fmt::format("{}_{}_{}", parts[0], parts[1], *count + 1);
  if (auto w = exec.Exec("UPDATE invoice_master SET last_instance = ? WHERE id = ?", {next, inv_id}); !w.ok()) {
    return Error::Wrap("update last_instance", w.error());
  }
  return next;
}

// Deleting an id that has no row succeeds too, since the affected count is not looked at. Only the
// invoice_master row is named here; rows of other tables are left to the caller.
Status DeleteInvoiceByID(database::DBExecutor& exec, int64_t inv_id) {
  auto r = exec.Exec("DELETE FROM invoice_master WHERE id = ?", {inv_id});
  if (!r.ok()) return Error("failed to delete existing invoice_master record: " + r.error().Text());
  return Ok();
}

// Stores the receipt and derives the payment status in one transaction, so a receipt is not kept
// with a status that was never worked out. For an unknown invoice the first update matches nothing
// without failing; the total lookup in SetPaymentStatus then reports it.
Status UpdateInvoiceRcptChannel(database::DBExecutor& exec, int64_t inv_id, std::string_view receipt_json, double amount,
                                const ActingUser& receiver) {
  return WithOrderTx(exec, [&](database::DBExecutor& t) -> Status {
    auto w = t.Exec("UPDATE invoice_master SET receipt = ?, rcpt_amt = ? WHERE id = ?", {receipt_json, amount, inv_id});
    if (!w.ok()) return Error("failed to update receipt channel: " + w.error().Text());
    if (Status s = SetPaymentStatus(t, inv_id, amount, receiver); !s.ok()) {
      return Error("failed to check and update payment status: " + s.error().Text());
    }
    return Ok();
  }, kTxErrors);
}

// Sets both columns in one statement; UpdateInvoiceTable accepts an invoice only when both hold
// InvoiceBilled.
Status UpdateInvoiceFlag(database::DBExecutor& exec, int64_t inv_id) {
  auto w = exec.Exec("UPDATE invoice_master SET inv_flag = ?, inv_status = ? WHERE id = ?",
                     {int64_t{InvoiceBilled}, int64_t{InvoiceBilled}, inv_id});
  if (!w.ok()) return Error::Wrap("failed to update invoice_master", w.error());
  return Ok();
}

// The promo text is built before the write, so an unknown promo id leaves the invoice's discount
// as it was. The value goes into discount_percentage whatever disc_type is.
Status UpdateInvoiceDiscounts(database::DBExecutor& exec, int64_t inv_id, int64_t disc_type, int64_t promo_id,
                              int64_t ncv, double value) {
  return WithOrderTx(exec, [&](database::DBExecutor& db) -> Status {
  auto meta = PromoMetaText(db, disc_type, promo_id, value);
  if (!meta.ok()) return meta.error();
  auto w = db.Exec(
      "UPDATE invoice_master SET inv_disc_type = ?, discount_percentage = ?, inv_disc_code_id = ?, inv_ncv = ?, "
      "promo_meta = ? WHERE id = ?",
      {disc_type, value, promo_id, ncv, *meta, inv_id});
  if (!w.ok()) {
    log::Printf("Error updating invoice discount: {}", w.error().Text());
    return w.error();
  }
  return Ok();
  }, kTxErrors);
}

Status UpdateInvoiceNcv(database::DBExecutor& db, int64_t inv_id, int64_t code) {
  // A non-zero code also turns the discount type to no-charge. Clearing the code resets the type
  // to 0 only if it was no-charge, so a discount of another type survives.
  auto w = code != 0
               ? db.Exec("UPDATE invoice_master SET inv_ncv = ?, inv_disc_type = ? WHERE id = ?",
                         {code, int64_t{DiscountNoCharge}, inv_id})
               : db.Exec("UPDATE invoice_master SET inv_ncv = 0, "
                         "inv_disc_type = CASE WHEN inv_disc_type = ? THEN 0 ELSE inv_disc_type END WHERE id = ?",
                         {int64_t{DiscountNoCharge}, inv_id});
  if (!w.ok()) return Error::Wrap("failed to update inv NCV for invoice", w.error());
  return Ok();
}

Result<std::string> UpdateInvoiceTable(database::DBExecutor& exec, int64_t inv_id, int64_t table_id, int64_t user_id) {
  std::string label;
  Status s = WithOrderTx(exec, [&](database::DBExecutor& db) -> Status {
  auto row = db.QueryRow("SELECT inv_flag, inv_status FROM invoice_master WHERE id = ?", {inv_id});
  int64_t flag = 0, status = 0;
  Status read = row.ok() ? database::Scan(*row, flag, status) : Status(row.error());
  if (!read.ok()) {
    // The new message still carries NoRowsDetail, so a caller can tell a missing invoice from a
    // failed read.
    if (IsNoRows(read.error())) return Error::WithDetail(fmt::format("invoice {} not found", inv_id), NoRowsDetail{});
    return Error::Wrap(fmt::format("failed to look up invoice {}", inv_id), read.error());
  }
  if (flag != InvoiceBilled || status != InvoiceBilled) {
    return Error(fmt::format(
        "invoice {} is not closed/finalized yet; table reassignment only applies to a billed invoice", inv_id));
  }
  // The table is read in the same transaction as the update, so the id and label written belong
  // together.
  auto table = GetTableByID(db, table_id);
  if (!table.ok()) return Error::Wrap(fmt::format("failed to fetch table {}", table_id), table.error());
  auto w = db.Exec("UPDATE invoice_master SET table_id = ?, tab_label = ?, updated_by = ?, updated_at = ? WHERE id = ?",
                   {table->Id, table->TabLabel, user_id, UtcNowText(), inv_id});
  if (!w.ok()) return Error::Wrap(fmt::format("failed to reassign table for invoice {}", inv_id), w.error());
  label = table->TabLabel;
  return Ok();
  }, kTxErrors);
  // The label is handed out only once the transaction has succeeded.
  if (!s.ok()) return s.error();
  return label;
}

// Replaces the whole list with the text as given. CheckExistPreOrderId later searches this column,
// so the text must keep a form it matches, such as [12] or ["12"].
Status UpdateInvoicePreOrderIds(database::DBExecutor& db, int64_t inv_id, std::string_view pre_order_ids) {
  auto w = db.Exec("UPDATE invoice_master SET pre_order_id = ? WHERE id = ?", {pre_order_ids, inv_id});
  if (!w.ok()) return w.error();
  return Ok();
}

Result<bool> CheckExistPreOrderId(database::DBExecutor& db, std::string_view id) {
  if (id.empty()) return false;
  // instr() compares literally: an id holding % or _ matches only itself.
  const std::string bare(database::kBarePreOrderIds);
  // Commas around both sides make only whole ids match: 12 is not found in 112,13, because
  // ",112,13," does not contain ",12,".
  const std::string listed = "instr(',' || " + bare + " || ',', ',' || ? || ',') > 0";
  std::string sql;
  database::Args args;
  if (id.find_first_of(" \"[],") == std::string_view::npos) {
    // An id as the poll gives them: one indexed lookup of a list holding it
    // alone, then the few lists of several ids (their own partial index).
    sql = "SELECT EXISTS (SELECT 1 FROM invoice_master WHERE pre_order_id IN ('[' || ? || ']', '[\"' || ? || "
          "'\"]')) OR EXISTS (SELECT 1 FROM invoice_master WHERE " +
          std::string(database::kPreOrderListsBeyondOneId) + " AND " + listed + ")";
    // The id is bound three times: for the two single-id spellings, then for the search in longer
    // lists.
    args = {id, id, id};
  } else {
    // Any other text: the lists that hold something, read one by one.
    sql = "SELECT COUNT(*) FROM invoice_master WHERE pre_order_id > '' AND " + listed;
    args = {id};
  }
  auto row = db.QueryRow(sql, args);
  int64_t count = 0;
  Status read = row.ok() ? database::Scan(*row, count) : Status(row.error());
  // A failed lookup is returned as an error, not as false, so it cannot pass for an id that is not
  // stored yet.
  if (!read.ok()) {
    log::Printf("DB Error checking ID {}: {}", id, read.error().Text());
    return read.error();
  }
  return count > 0;
}

// The Id of the result is the invoice's table_id, not the invoice id. A missing invoice comes back
// as a plain text error without the no-rows detail.
Result<CustomerDetails> GetCustomerDetailsByInvoiceId(database::DBExecutor& db, int64_t inv_id) {
  auto row = db.QueryRow(
      "SELECT table_id, no_of_ppl, cust_name, cust_mobile, cust_gst_no FROM invoice_master WHERE id = ?", {inv_id});
  CustomerDetails details;
  Status read = row.ok() ? database::Scan(*row, details.Id, details.NumberOfPeople, details.CustName,
                                          details.CustMobile, details.CustGstno)
                         : Status(row.error());
  if (!read.ok()) {
    std::string text = "failed to execute query 44 GetCustomerDetailsByInvoiceId: " + read.error().Text();
    log::Write(text);
    return Error(text);
  }
  return details;
}

}  // namespace qd::models
