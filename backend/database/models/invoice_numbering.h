// Invoice numbering: a bill gets its serial and number text only when it is
// generated. The number text is the template's prefix, the serial in decimal
// left-padded with zeros to `inv_no_len` digits (never cut), and the suffix
// (NULL prefix or suffix counts as empty).
//
// Serials come from AllocateInvoiceSerial (order_serialisation.h), which
// holds the one numbering lock; the row write runs outside it. Each call
// takes a new serial. UpdateInvoiceNum runs on the executor given (inside a
// caller's order transaction, so a bill's number stands or falls with it;
// a rolled-back serial is used up). Safe to call from concurrent tasks.
#pragma once

#include <cstdint>
#include <string>

#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/database/models/invoice_template.h"

namespace qd::models {

// The number text of `serial` under the template.
std::string FormatInvoiceNumber(const InvoiceTemplate& tmpl, int64_t serial);

struct InvoiceNumber {
  std::string Text;
  int64_t Serial = 0;
};

// Allocates the next serial for the template, not below `store_floor`, and
// gives its number text. Never fails.
InvoiceNumber getInvNum(const InvoiceTemplate& tmpl, int64_t store_floor = 0);

// Numbers the invoice with the device's default template, with a serial
// above every serial the store already holds: `inv_id` =
// `inv_sr_no` = the serial, `inv_no` = the number text, `inv_date` =
// `created_at` = now. Errors: "failed to fetch Invoice Template: ..." (no
// serial taken), "failed to update invoice_master: ..." (the serial is used
// up).
Status UpdateInvoiceNum(database::DBExecutor& exec, int64_t inv_id);

}  // namespace qd::models
