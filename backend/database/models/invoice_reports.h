// Counts and totals over the invoices the store still holds: the running
// orders and the billed invoices not yet accepted by the back office (an
// accepted invoice is deleted locally, so it never shows up here).
//
// Every function reads on the store handle given, takes no lock and writes
// nothing; each is safe to call from any thread while others write.
//
// A billed invoice (inv_status 9 and inv_flag 9) with pymt_status 0 or 1 is
// counted by exactly one of CountPendingSyncInvoices (ready for upload: paid,
// or unpaid on a free table) and CountAwaitingPaymentInvoices (unpaid on a
// table that is not free, or whose table row is gone).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "backend/core/error.h"
#include "backend/core/record.h"
#include "backend/database/db.h"

namespace qd::models {

struct PendingInvoiceData {
  int64_t PendingCollectionCount = 0;  // billed, not paid
  int64_t RunningInvoicesCount = 0;    // open orders
};

// The sales summary of the dashboards; its JSON keys are the field names.
struct InvoiceSummary {
  int64_t TotalInvoices = 0;
  double TotalSalesAmount = 0;
  double TotalPendingAmount = 0;
  double TotalCollectedAmount = 0;
};

// The takings of one receipt channel.
struct Receipt {
  int64_t ID = 0;
  std::string Name;
  double Amount = 0;
};

// Billed unpaid invoices and open invoices, into `out`. When the second
// count fails, `out` keeps the first count and the error is returned
// ("error counting running invoices: <cause>"); when the first fails, both
// are 0 ("error counting pending invoices: <cause>"). Callers that go on
// after a failure use what `out` holds. On a transaction the counts are
// those the transaction sees.
Status CountLocalPendingData(database::DBExecutor& db, PendingInvoiceData& out);

// Billed invoices ready for upload; "error counting pending sync invoices:
// <cause>" on failure.
Result<int64_t> CountPendingSyncInvoices(database::DBExecutor& db);

// Billed invoices still held in the store, whatever their other columns
// (the count each upload sends). The store's error unchanged.
Result<int64_t> CountBilledInvoices(database::DBExecutor& db);

// Billed unpaid invoices whose table is not free or no longer exists;
// "error counting awaiting-payment invoices: <cause>" on failure.
Result<int64_t> CountAwaitingPaymentInvoices(database::DBExecutor& db);

// All rows of one of the store's own tables. A name the schema does not
// have is refused without touching the store. "error counting <table>:
// <cause>" on failure.
Result<int64_t> countTableRows(database::DBExecutor& db, std::string_view table);

// Totals over the billed invoices that are not deleted: their number, the
// sum of their totals, of their payments, and of total minus payments (an
// over-payment lowers the pending amount). Absent amounts count 0. The
// store's error, unchanged, on failure.
Result<InvoiceSummary> GetInvoiceSummary(database::DBExecutor& db);

// One Receipt per shown receipt channel (is_show 1), in no particular
// order, with the sum of its payment lines over the chargeable invoices
// (inv_ncv 0) that are paid or hold payment lines; 0 for a channel that took
// nothing. Lines of hidden or unknown channels are left out; a receipt text
// that does not decode adds nothing. A failed query is returned as the
// store's error, unchanged.
Result<std::vector<Receipt>> GetReceiptSummary(database::DBExecutor& db);

}  // namespace qd::models

template <>
struct qd::record::Describe<qd::models::PendingInvoiceData> {
  using T = qd::models::PendingInvoiceData;
  static constexpr std::string_view name = "PendingInvoiceData";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, PendingCollectionCount, "", "pending_collection_inv"),
      QD_FIELD(T, RunningInvoicesCount, "", "running_inv"),
  };
};

template <>
struct qd::record::Describe<qd::models::InvoiceSummary> {
  using T = qd::models::InvoiceSummary;
  static constexpr std::string_view name = "InvoiceSummary";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, TotalInvoices, "", "TotalInvoices"),
      QD_FIELD(T, TotalSalesAmount, "", "TotalSalesAmount"),
      QD_FIELD(T, TotalPendingAmount, "", "TotalPendingAmount"),
      QD_FIELD(T, TotalCollectedAmount, "", "TotalCollectedAmount"),
  };
};

template <>
struct qd::record::Describe<qd::models::Receipt> {
  using T = qd::models::Receipt;
  static constexpr std::string_view name = "Receipt";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, ID, "", "id"),
      QD_FIELD(T, Name, "", "name"),
      QD_FIELD(T, Amount, "", "amount"),
  };
};
