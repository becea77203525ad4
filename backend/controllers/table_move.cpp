#include "backend/controllers/table_move.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backend/controllers/kot_workflow.h"
#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/database/models/billing.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/invoice_lifecycle.h"
#include "backend/database/models/kot.h"
#include "backend/database/models/kot_moves.h"
#include "backend/database/models/order_tx.h"
#include "backend/database/models/table.h"

namespace qd::controllers {

using models::OrderTx;

namespace {

// The ids of a `pre_order_id` text, read as the duplicate check reads them:
// blanks, double quotes and brackets ignored, elements between commas.
std::vector<std::string> PreOrderIds(std::string_view text) {
  std::string bare;
  for (char c : text) {
    if (c != ' ' && c != '"' && c != '[' && c != ']') bare.push_back(c);
  }
  std::vector<std::string> ids;
  for (std::string& id : Split(bare, ",")) {
    if (!id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

// The destination's ids followed by the source's that it lacks, as a JSON
// list (numbers bare, anything else as text). An empty destination takes the
// source's text unchanged.
std::string MergePreOrderIds(std::string_view destination, std::string_view source) {
  if (PreOrderIds(destination).empty()) return std::string(source);
  std::vector<std::string> ids = PreOrderIds(destination);
  for (std::string& id : PreOrderIds(source)) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  std::vector<std::string> items;
  for (const std::string& id : ids) items.push_back(ParseInt64(id) ? id : json::Dump(json::Json(id)));
  return fmt::format("[{}]", Join(items, ","));
}

// Hands the source invoice's online orders to the invoice the destination
// table now holds, so that none of them can be taken a second time; an
// invoice the move opened also takes the source's customer block, since the
// guests moved with their order (a running destination keeps its own).
Status CarryToDestination(OrderTx& tx, const models::InvoiceMaster& source, int64_t to_table_id, bool opened) {
  const std::string source_ids = source.PreOrderId.value_or("");
  if (PreOrderIds(source_ids).empty() && !opened) return Ok();
  auto table = models::GetTableByID(tx, to_table_id);
  if (!table.ok()) return table.error();
  if (opened) {
    if (Status s = models::UpdateCustomerDetails(tx, table->InvId, source.CustName.value_or(""),
                                                 source.CustMobile.value_or(""), source.CustAdd.value_or(""),
                                                 source.NoOfPpl, source.CustGstNo.value_or(""));
        !s.ok()) {
      return s;
    }
  }
  if (PreOrderIds(source_ids).empty()) return Ok();
  auto invoice = models::GetInvoiceByID(tx, table->InvId);
  if (!invoice.ok()) return invoice.error();
  return models::UpdateInvoicePreOrderIds(tx, table->InvId,
                                          MergePreOrderIds(invoice->PreOrderId.value_or(""), source_ids));
}

Status FreeSourceTable(OrderTx& tx, int64_t from_table_id) {
  if (Status s = models::UpdateTableStatus(tx, from_table_id, models::TableFree); !s.ok()) {
    log::Printf("Error could not make source table {} free: {}", from_table_id, s.error().Text());
    return Error::Wrap(fmt::format("could not make source table {} free", from_table_id), s.error());
  }
  return Ok();
}

}  // namespace

Status MoveTable(OrderTx& tx, int64_t from_table_id, int64_t to_table_id, int64_t inv_id) {
  if (from_table_id == to_table_id) return Error(fmt::format("cannot move table {} onto itself", from_table_id));
  if (inv_id == 0) {
    auto source = models::GetTableByID(tx, from_table_id);
    if (!source.ok()) {
      log::Printf("Error fetching Table from source table id {}: {}", from_table_id, source.error().Text());
      return Error::Wrap(fmt::format("failed to Table from source table id {}", from_table_id), source.error());
    }
    inv_id = source->InvId;
  }
  // Moving a bill's KOTs would delete the numbered bill with its payments.
  if (Status s = RefuseBilledInvoice(tx, inv_id); !s.ok()) return s;
  auto kots = models::GetTableKotsByInvId(tx, inv_id);
  if (!kots.ok()) {
    log::Printf("Error fetching KOTs from source invoice {}: {}", inv_id, kots.error().Text());
    return Error::Wrap(fmt::format("failed to fetch KOTs for invoice {}", inv_id), kots.error());
  }
  const bool any_live = std::any_of(kots->begin(), kots->end(),
                                    [](const models::TableKot& k) { return k.SoftDelete.value_or(0) == 0; });
  if (!any_live) {
    log::Printf("No KOTs to move for invoice {}. Marking source table as free.", inv_id);
    // An invoice that no table names would stay running for ever.
    if (inv_id > 0) {
      if (Status s = RemoveInvoiceWithKots(tx, inv_id); !s.ok()) return s;
    }
    return FreeSourceTable(tx, from_table_id);
  }

  log::Printf("Found {} KOTs to move from table {} to table {}", kots->size(), from_table_id, to_table_id);
  models::InvoiceMaster source;
  if (auto read = models::GetInvoiceByID(tx, inv_id); read.ok()) {
    source = std::move(*read);
  } else if (!IsNoRows(read.error())) {
    return Error::Wrap(fmt::format("failed to read source invoice {}", inv_id), read.error());
  }
  // A free destination gets its invoice from the move; a destination that
  // cannot be read fails in the move itself.
  auto destination = models::GetTableByID(tx, to_table_id);
  const bool opens = destination.ok() && destination->TabStatus == models::TableFree;
  if (Status s = models::MoveKotTableNew(tx, inv_id, *kots, from_table_id, to_table_id); !s.ok()) {
    log::Printf("Error moving KOTs from table {} to {}: {}", from_table_id, to_table_id, s.error().Text());
    return Error::Wrap(fmt::format("could not move KOTs from table {} to {}", from_table_id, to_table_id), s.error());
  }
  if (Status s = CarryToDestination(tx, source, to_table_id, opens); !s.ok()) {
    return Error::Wrap(fmt::format("failed to carry the order to table {}", to_table_id), s.error());
  }
  if (Status s = models::DeleteInvoiceByID(tx, inv_id); !s.ok()) {
    log::Printf("Error deleting empty source invoice {}: {}", inv_id, s.error().Text());
    return Error::Wrap(fmt::format("failed to delete empty source invoice {}", inv_id), s.error());
  }
  if (Status s = FreeSourceTable(tx, from_table_id); !s.ok()) return s;
  log::Printf("Successfully moved all KOTs from table {} to table {} for invoice {}", from_table_id, to_table_id,
              inv_id);
  return Ok();
}

Status MoveTable(database::Pool& db, int64_t from_table_id, int64_t to_table_id, int64_t inv_id) {
  return models::WithOrderTx(db, [&](OrderTx& tx) { return MoveTable(tx, from_table_id, to_table_id, inv_id); },
                             models::TxErrors{.begin = "failed to start transaction",
                                              .commit = {},
                                              .begin_log = "Error starting transaction for moving table"});
}

}  // namespace qd::controllers
