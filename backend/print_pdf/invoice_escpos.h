// The bill as a thermal receipt: one invoice laid out in ESC/POS bytes, and
// the same layout as the pending bill that a table sees before it pays
// ("PENDING BILL", "Bill Preview" in place of the number).
//
// Besides the invoice and its KOTs (deleted KOTs and lines are skipped), a
// layout reads on every call: the restaurant block, the invoice settings, the
// invoice printer settings (columns, dots, logo, QR timing, captain name),
// the terminal's invoice template, the session's logo and QR image paths and
// the payment channel names. Texts from the store and the cloud pass through
// QuoteTicketText, so none of them can carry a printer command or a
// markup tag: each prints as the characters it holds.
//
// GenerateInvoice writes the bytes whole to "invoice.bin" in the working
// directory, the one file every bill and pending bill shares: callers hold
// BillFilesLock() (invoice_print.h) from the layout to the last copy.
// Otherwise stateless; safe on any thread.
#pragma once

#include <string>
#include <vector>

#include "backend/core/error.h"
#include "backend/database/db.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/kot.h"

namespace qd::print_pdf {

// The spool file of the thermal bill, in the working directory.
inline constexpr const char* kInvoiceSpoolFile = "invoice.bin";

// The bill's printer bytes, from the initialisation to the paper cut.
// Errors: "failed to query: <cause>" (no restaurant profile) and the cause
// of a `receipt` that does not decode. Settings, printer settings and the
// template that cannot be read only print empty (the cause goes to the
// console).
Result<std::string> BuildInvoiceEscPos(database::Pool& db, const std::vector<models::TableKot>& kots, bool pending,
                                       const models::InvoiceMaster& invoice);

// Lays the bill out and writes it whole to kInvoiceSpoolFile, readable by
// this user only (it carries customer details). On any error nothing is
// written, so an older bill file is never sent in its place.
Status GenerateInvoice(database::Pool& db, const std::vector<models::TableKot>& kots, bool pending,
                       const models::InvoiceMaster& invoice);

}  // namespace qd::print_pdf
