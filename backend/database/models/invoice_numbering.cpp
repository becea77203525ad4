#include "backend/database/models/invoice_numbering.h"

#include <fmt/format.h>

#include "backend/core/log.h"
#include "backend/core/time.h"
#include "backend/database/models/invoice_lifecycle.h"
#include "backend/database/models/order_serialisation.h"
#include "backend/database/record_map.h"

namespace qd::models {

std::string FormatInvoiceNumber(const InvoiceTemplate& tmpl, int64_t serial) {
  std::string digits = std::to_string(serial);
  if (tmpl.InvNoLen > 0 && digits.size() < static_cast<size_t>(tmpl.InvNoLen)) {
    // A negative serial keeps its sign in front of the zeros.
    size_t at = digits[0] == '-' ? 1 : 0;
    digits.insert(at, static_cast<size_t>(tmpl.InvNoLen) - digits.size(), '0');
  }
  return tmpl.InvPrfx.value_or("") + digits + tmpl.InvSufx.value_or("");
}

InvoiceNumber getInvNum(const InvoiceTemplate& tmpl, int64_t store_floor) {
  InvoiceNumber n;
  n.Serial = AllocateInvoiceSerial(tmpl.InvNoStart, store_floor);
  n.Text = FormatInvoiceNumber(tmpl, n.Serial);
  log::Printf("Invoice no and serial number: {} {}", n.Text, n.Serial);
  return n;
}

Status UpdateInvoiceNum(database::DBExecutor& exec, int64_t inv_id) {
  return WithOrderTx(exec, [&](database::DBExecutor& db) -> Status {
  auto tmpl = GetDefaultInvoiceTemplate(db);
  if (!tmpl.ok()) return Error::Wrap("failed to fetch Invoice Template", tmpl.error());
  // The store is the last word on which serials are taken: a counter seeded
  // from a stale serial file must not give a bill the number of another.
  int64_t floor = 0;
  if (auto top = db.QueryRow("SELECT COALESCE(MAX(inv_sr_no), 0) FROM invoice_master"); top.ok()) {
    int64_t highest = 0;
    if (database::Scan(*top, highest).ok()) floor = highest + 1;
  } else {
    log::Printf("WARN: could not read the highest invoice serial: {}", top.error().Text());
  }
  InvoiceNumber n = getInvNum(*tmpl, floor);
  const std::string now = IndiaNowText();
  auto w = db.Exec(
      "UPDATE invoice_master SET inv_id = ?, inv_sr_no = ?, inv_no = ?, inv_date = ?, created_at = ? WHERE id = ?",
      {n.Serial, n.Serial, n.Text, now, now, inv_id});
  if (!w.ok()) return Error::Wrap("failed to update invoice_master", w.error());
  return Ok();
  }, kTxErrors);
}

}  // namespace qd::models
