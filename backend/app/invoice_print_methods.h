// Printing a billed invoice again and sharing it as a receipt PDF, for an
// invoice still in the store (`online` false, the store's id) or one that
// only the back office keeps (`online` true, the back office's id).
//
// PrintInvoice prints whenever an invoice printer is set up, whatever the
// automatic-print switch says. It answers once the bill is laid out; the
// printer gets it after the answer (the context's runner), and a printer
// that refuses it or never answers is told to the page as a print failure. ShareInvoice leaves the receipt in the
// Downloads folder under a name made safe from the invoice number, written
// whole under a temporary name and renamed, so two shares at once never mix;
// the page gets its path, name and bytes in Base64. ShareInvoiceNative shows
// a file in the file manager and answers a plain error (none on success).
//
// Thread-safety: page calls of these run at the same time as any other; the
// bill files of printing are guarded by printing's own lock.
#pragma once

#include <cstdint>
#include <string>

#include "backend/app/app_context.h"
#include "backend/config/send_response.h"
#include "backend/core/error.h"

namespace qd::app {

config::SendResponse PrintInvoice(AppContext& ctx, int64_t invoice_id, bool online);
config::SendResponse ShareInvoice(AppContext& ctx, int64_t invoice_id, bool online);
Status ShareInvoiceNative(const std::string& file_path);

}  // namespace qd::app
