// The invoice calculation: after every change of an order the invoice's
// amounts are worked out again from its live items, its discount fields and
// the items' taxes, and stored in its row (`item_total_amt`, `inv_disc`,
// `inv_amt_bf_tax`, `inv_tax`, `inv_tax_amt`, `inv_total_amt`, `round_off`).
//
// The rules, with G the gross total (live chargeable lines), D the discount
// and P its percentage:
//  - a line counts when its KOT and the line itself are live; a line with a
//    no-charge code adds nothing to G and carries no tax;
//  - a flat discount (type 1) is an amount, a percentage (type 2) a share of
//    G; a promotion (`inv_disc_code_id` > 0) sets the value to 0 below its
//    `min_bill_amt` and caps D at its `max_disc_amt`; D always lies between 0
//    and G; a no-charge invoice (`inv_ncv` not 0, type 9) has D = G;
//  - each line's net amount is its amount less P percent; taxes are added on
//    top of it (`invoicing` 1) or taken out of it (`invoicing` 2, where SGST
//    and CGST are each half of the combined rate); any other `invoicing`
//    means no tax at all;
//  - the grand total is rounded to whole units, halves away from zero, and
//    the absolute difference stored as the round-off;
//  - `inv_tax` is a JSON array with one object per tax id (keys tax, tax_amt,
//    tax_id, tax_rate; amount and rate as texts with two decimals), or the
//    text "null" when there is no tax line.
//
// Everything is read on the executor given, so inside a transaction the
// calculation sees the transaction's own KOTs. No lock; stateless.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/item_tax.h"
#include "backend/database/models/kot.h"

namespace qd::models {

// The discount fields of an invoice that the calculation reads (NULL as 0),
// with the two limits of its promotion (0 when `promo_meta` has none or does
// not decode).
struct InvoiceDiscountInputs {
  int64_t Invoicing = 0;
  int64_t DiscType = 0;
  double DiscValue = 0;  // `discount_percentage`, the value as entered
  int64_t PromoId = 0;
  int64_t Ncv = 0;
  double MaxDiscAmt = 0;
  double MinBillAmt = 0;
};

// What the calculation stores.
struct InvoiceAmounts {
  double Gross = 0;            // item_total_amt
  double Discount = 0;         // inv_disc
  double DiscountPercent = 0;  // logged only
  double BeforeTax = 0;        // inv_amt_bf_tax
  double TaxTotal = 0;         // inv_tax_amt, not rounded
  double Unrounded = 0;        // the grand total before rounding, logged only
  double GrandTotal = 0;       // inv_total_amt, rounded
  double RoundOff = 0;
  std::string TaxLines = "null";  // inv_tax
};

// The taxes of one menu item (GetTaxMenuItem on the calculation's executor).
using ItemTaxLookup = std::function<Result<std::vector<ItemTax>>(int64_t item_id)>;

// The amounts of an invoice from its inputs and its KOTs (the live ones, as
// GetKotsByInvId gives them). A failed tax read is logged and that item is
// taxed 0. Pure apart from the lookups and that log line.
InvoiceAmounts CalculateInvoiceAmounts(const InvoiceDiscountInputs& in, const std::vector<TableKot>& kots,
                                       const ItemTaxLookup& taxes_of);

// Calculates the invoice and stores its amounts. The lines of its live KOTs
// and their items' tax texts are read in one statement, each tax text
// decoded once; an item without a text gets GetTaxMenuItem's error. A
// missing invoice is calculated on zeros; the id -1 (a table without an
// invoice) writes nothing. Errors: "GetKotsByInvId error: <text>" (the read
// of the lines), "error updating invoice_master for invId <id>: ...";
// nothing is written on either.
Status CalculateInvoiceByInvId(database::DBExecutor& exec, int64_t inv_id);

// The same for the invoice open on the table. Errors: "GetTableByID error:
// <text>", "CalculateInvoiceByInvId error: <text>".
Status CalculateInvoice(database::DBExecutor& exec, int64_t table_id);

}  // namespace qd::models
