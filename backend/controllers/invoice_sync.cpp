#include "backend/controllers/invoice_sync.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backend/api/invoice_upload.h"
#include "backend/config/session.h"
#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/database/models/cloud_invoice.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/invoice_lifecycle.h"
#include "backend/database/models/kot.h"
#include "backend/database/models/order_tx.h"
#include "backend/database/models/table.h"
#include "backend/database/models/user_info.h"
#include "backend/database/record_map.h"
#include "backend/services/connectivity.h"
#include "backend/services/http_request.h"

namespace qd::controllers {
namespace {

bool Uploadable(const models::InvoiceMaster& invoice) {
  return invoice.InvStatus == models::InvoiceBilled && invoice.InvFlag == models::InvoiceBilled &&
         !invoice.InvNo.value_or("").empty();
}

// The back office's id of the invoice when this process saw it accepted
// (Pool::Accepted) or the journal records its acceptance. Both are kept by
// number; an entry is taken for this invoice only when its table and amount
// (those of the first attempt) are this invoice's too, so that another bill
// under the same number is never taken for accepted. An unreadable journal
// counts as no acceptance (logged): the invoice then goes up as it would
// have without the journal.
std::optional<int64_t> RecordedAcceptance(database::Pool& db, const models::InvoiceMaster& invoice) {
  const std::string inv_no = invoice.InvNo.value_or("");
  if (auto kept = db.Accepted().Find(inv_no);
      kept && kept->TableID == invoice.TableId && kept->Amount == invoice.InvTotalAmt.value_or(0)) {
    return kept->OnlineInvID;
  }
  auto row = models::GetInvoiceSyncStatusByInvNo(db, inv_no);
  if (!row.ok()) {
    log::Printf("WARN: could not read the sync journal of {}: {}", inv_no, row.error().Text());
    return std::nullopt;
  }
  if (!row->has_value()) return std::nullopt;
  const models::InvoiceSyncStatus& j = **row;
  if (j.Status != models::SyncStatusSynced || j.TableID != invoice.TableId ||
      j.Amount != invoice.InvTotalAmt.value_or(0)) {
    return std::nullopt;
  }
  return j.OnlineInvID;
}

// The store's side of an acceptance: the invoice's table gets the back
// office's id (freed, or with `pending_only` only while pending collection;
// never a table that holds another invoice by now), then the invoice goes
// with its KOTs and lines. A table that cannot be updated keeps the invoice
// (the table must not point at a deleted invoice); a failed deletion is only
// logged.
Status ApplyAcceptance(database::Pool& db, int64_t inv_id, int64_t online_inv_id, bool pending_only) {
  if (online_inv_id != 0) {
    Status released = models::WithOrderTx(db, [&](models::OrderTx& tx) {
      return models::PendingCollectionOnlineOrderByInvId(tx, inv_id, online_inv_id, pending_only);
    });
    if (!released.ok()) {
      return Error(
          fmt::format("failed Pendign Collection Table Status online Order time : {}", released.error().Text()));
    }
  }
  Status deleted = models::DeleteInvoice(db, inv_id);
  if (!deleted.ok()) log::Printf("Error deleting invoice {}: {}", inv_id, deleted.error().Text());
  return Ok();
}

// The acceptances this process saw but the store could not record (a full
// disk at that moment) go to the journal now, at the start of an upload
// pass; one that still cannot be written waits for the next pass.
void RecordKeptAcceptances(database::Pool& db) {
  for (const database::AcceptedUpload& a : db.Accepted().Unjournaled()) {
    if (api::recordSendInvoiceAttempt(db, a.InvNo, a.TableID, a.TabLabel, a.Amount, a.Trigger, true, a.OnlineInvID,
                                      a.HTTPStatus, "", "", "", "")) {
      db.Accepted().MarkJournaled(a.InvNo);
      log::Printf("INFO: the acceptance of invoice {} as {} is journaled now", a.InvNo, a.OnlineInvID);
    }
  }
}

// An invoice whose acceptance is kept or journaled is not sent again; its
// removal is finished instead.
Status FinishRecordedAcceptance(database::Pool& db, int64_t inv_id, std::string_view inv_no, int64_t online_inv_id,
                                bool pending_only) {
  log::Printf("INFO: invoice {} ({}) was accepted as {} already; finishing its local removal", inv_no, inv_id,
              online_inv_id);
  return ApplyAcceptance(db, inv_id, online_inv_id, pending_only);
}

// ---- The batch ---------------------------------------------------------------

// One invoice chosen for a batch.
struct invRec {
  int64_t ID = 0;
  int64_t TableID = 0;
};

// What the batch keeps of each invoice it sends, by invoice number.
struct invoiceSyncMeta {
  int64_t LocalID = 0;
  int64_t TableID = 0;
  std::string TabLabel;
  double Amount = 0;
  std::string Payload;  // the invoice's CreateInvoiceJSON text
};
using SyncMetaByNo = std::map<std::string, invoiceSyncMeta, std::less<>>;

// Billed invoices with a number that are paid, or unpaid on a free table
// (an invoice without a table row counts only when paid), after local id
// `after_id`, in id order, `most` at most: the store's queue of unsynced
// bills.
Result<std::vector<invRec>> SelectFinishedInvoices(database::Pool& db, int64_t after_id = 0,
                                                   size_t most = SIZE_MAX) {
  // SQLite takes a negative LIMIT for none.
  const int64_t limit = most > static_cast<size_t>(INT64_MAX) ? -1 : static_cast<int64_t>(most);
  auto rows = db.Query(
      "SELECT i.id, i.table_id FROM invoice_master i LEFT JOIN tables t ON t.id = i.table_id "
      "WHERE i.inv_flag = ? AND i.inv_status = ? AND i.inv_no IS NOT NULL AND i.inv_no <> '' "
      "AND (i.pymt_status = ? OR (i.pymt_status = ? AND t.tab_status IS ?)) AND i.id > ? ORDER BY i.id LIMIT ?",
      {int64_t{models::InvoiceBilled}, int64_t{models::InvoiceBilled}, int64_t{models::PaymentPaid},
       int64_t{models::PaymentUnpaid}, int64_t{models::TableFree}, after_id, limit});
  if (!rows.ok()) return Error::Wrap("query invoices", rows.error());
  std::vector<invRec> out;
  for (const database::Row& row : *rows) {
    invRec rec;
    Status s = database::Scan(row, rec.ID, rec.TableID);
    if (!s.ok()) return Error::Wrap("scan invoice", s.error());
    out.push_back(rec);
  }
  return out;
}

// Billed invoices still held, paid or not, whatever their table.
Result<int64_t> CountBilled(database::Pool& db) {
  auto row = db.QueryRow("SELECT COUNT(*) FROM invoice_master WHERE inv_flag = ? AND inv_status = ?",
                         {int64_t{models::InvoiceBilled}, int64_t{models::InvoiceBilled}});
  int64_t n = 0;
  Status s = row.ok() ? database::Scan(*row, n) : Status(row.error());
  if (!s.ok()) return Error::Wrap("count roc", s.error());
  return n;
}

bool RecordBatchAttempt(database::DBExecutor& db, std::string_view inv_no, const invoiceSyncMeta& meta, bool accepted,
                        int64_t online_inv_id, int64_t http_status, std::string_view message,
                        std::string_view answer) {
  return api::recordSendInvoiceAttempt(db, inv_no, meta.TableID, meta.TabLabel, meta.Amount,
                                       SyncTriggerReconnectBatch, accepted, online_inv_id, http_status, "", message,
                                       accepted ? std::string_view() : std::string_view(meta.Payload), answer);
}

void RecordBatchFailure(database::Pool& db, const SyncMetaByNo& metas, int64_t http_status, std::string_view message,
                        std::string_view answer) {
  auto record_all = [&](database::DBExecutor& on) {
    for (const auto& [inv_no, meta] : metas) RecordBatchAttempt(on, inv_no, meta, false, 0, http_status, message, answer);
  };
  // The whole batch's failures on one order transaction (one lock, one
  // commit); should that transaction fail, each is recorded on its own.
  Status together = models::WithOrderTx(db, [&](models::OrderTx& tx) -> Status {
    record_all(tx);
    return Ok();
  });
  if (!together.ok()) record_all(db);
}

// Sends the batch and applies the answer element by element.
Result<std::string> sendInvoices(database::Pool& db, const std::vector<std::string>& payloads,
                                 const SyncMetaByNo& metas, std::string_view pid, int64_t roc,
                                 std::chrono::milliseconds timeout) {
  api::Response answer;
  Status call = api::SyncInvoice(pid, roc, fmt::format("[{}]", Join(payloads, ",")), answer, timeout);
  if (!call.ok() && answer.Data.empty()) {
    const auto* http = call.error().Find<services::HTTPError>();
    RecordBatchFailure(db, metas, http ? http->StatusCode : 0, call.error().Text(),
                       http ? std::string_view(http->Body) : std::string_view());
    return Error::Wrap("sync request failed", call.error());
  }
  // An answer journals attempts only for the invoices it names: a refusal
  // of the whole batch ("under maintenance") or an empty list looked at
  // none of them, and counting it against each would push invoices past
  // the attempt limit, out of the retry queue and to support, without the
  // back office ever having seen them. The log keeps why nothing went up.
  if (answer.Status == 0) {
    log::Printf("WARN: the back office refused the batch of {} invoices: {}", metas.size(), answer.Message);
    return Error("api error: " + answer.Message);
  }
  if (answer.Data.empty()) {
    log::Printf("WARN: the back office answered the batch of {} invoices with empty response data", metas.size());
    return Error("empty response data");
  }

  std::set<std::string, std::less<>> answered;
  std::vector<std::pair<std::string, std::string>> failed;  // number, error
  for (const api::InvoiceUploadResult& element : answer.Data) {
    auto it = metas.find(element.InvNo);
    if (it == metas.end()) {
      log::Printf("WARN: sync answer names invoice {} that this batch did not send; skipped", element.InvNo);
      continue;
    }
    if (!answered.insert(element.InvNo).second) {
      log::Printf("WARN: sync answer names invoice {} more than once; only its first verdict counts", element.InvNo);
      continue;
    }
    const invoiceSyncMeta& meta = it->second;
    if (!element.Sync) {
      failed.emplace_back(element.InvNo, element.Error);
      RecordBatchAttempt(db, element.InvNo, meta, false, 0, 0, element.Error, "");
      continue;
    }
    // Kept, then journaled, before the store is changed: should the change
    // fail, the next upload finishes it instead of sending the invoice
    // again, and should the journal fail too, the next pass journals it.
    db.Accepted().Note({element.InvNo, meta.TableID, meta.TabLabel, meta.Amount,
                        std::string(SyncTriggerReconnectBatch), element.InvId, 0, false});
    if (RecordBatchAttempt(db, element.InvNo, meta, true, element.InvId, 0, "", "")) {
      db.Accepted().MarkJournaled(element.InvNo);
    }
    Status applied = ApplyAcceptance(db, meta.LocalID, element.InvId, true);
    if (!applied.ok()) {
      log::Write(applied.error().Text());
      failed.emplace_back(element.InvNo, applied.error().Text());
    }
  }
  // An invoice the answer does not name stays for a later upload, reported
  // but not journaled: the back office gave no verdict on it.
  for (const auto& [inv_no, meta] : metas) {
    if (answered.contains(inv_no)) continue;
    failed.emplace_back(inv_no, fmt::format("response data has no entry for invoice {}", inv_no));
  }

  if (failed.empty()) return std::string("SuccessFully synced invoices");
  std::vector<std::string> entries;
  for (const auto& [inv_no, why] : failed) {
    log::Printf("Invoice {} failed: {}", inv_no, why);
    entries.push_back(inv_no + " - " + why);
  }
  return Error("successfully synced invoices, but some error in some invoices: \n " + Join(entries, ", "));
}

}  // namespace

Result<std::vector<int64_t>> UnsyncedBills(database::Pool& db, int64_t after_id, size_t most) {
  auto selected = SelectFinishedInvoices(db, after_id, most);
  if (!selected.ok()) return selected.error();
  std::vector<int64_t> ids;
  ids.reserve(selected->size());
  for (const invRec& rec : *selected) ids.push_back(rec.ID);
  return ids;
}

Status SyncInvoice(database::Pool& db, const services::Connectivity& net, int64_t inv_id, std::string_view trigger,
                   std::chrono::milliseconds timeout, std::chrono::milliseconds wait) {
  if (!net.Online()) return Ok();
  std::unique_lock lock(db.UploadLock(), std::defer_lock);
  if (!lock.try_lock_for(wait)) {
    log::Printf("WARN: the upload of invoice {} gave up after {} ms behind the uploads in progress; it waits for the "
                "next sync",
                inv_id, wait.count());
    return Error(kUploadsStillWaiting);
  }
  RecordKeptAcceptances(db);

  auto invoice = models::GetInvoiceByID(db, inv_id);
  if (!invoice.ok()) return Error::Wrap(fmt::format("could not get invoice of {}", inv_id), invoice.error());
  if (!Uploadable(*invoice)) {
    return Error(fmt::format("invoice {} is not billed: only billed invoices are uploaded", inv_id));
  }
  const std::string inv_no = *invoice->InvNo;
  if (auto online = RecordedAcceptance(db, *invoice)) {
    return FinishRecordedAcceptance(db, inv_id, inv_no, *online, false);
  }

  auto kots = models::GetKotsByInvId(db, inv_id, false);
  if (!kots.ok()) return kots.error();
  auto payload = models::CreateInvoiceJSON(*kots, *invoice);
  if (!payload.ok()) {
    return Error(fmt::format("error in create the json invoice of {}: {}", inv_id, payload.error().Text()));
  }
  Status sent = api::SendInvoice(db, *payload, inv_id, trigger, timeout);
  if (!sent.ok()) return Error(fmt::format("error in sending the invoice of {}: {}", inv_id, sent.error().Text()));
  return Ok();
}

Status RetrySyncInvoice(database::Pool& db, const services::Connectivity& net, std::string_view inv_no) {
  if (!net.Online()) return Error("cannot retry sync while offline");
  auto inv_id = models::GetInvoiceIDByInvNo(db, inv_no);
  if (!inv_id.ok()) return Error::Wrap(fmt::format("could not find invoice {}", inv_no), inv_id.error());
  return SyncInvoice(db, net, *inv_id, SyncTriggerRetryManual);
}

Status FreeTableNUploadInv(database::Pool& db, const services::Connectivity& net, int64_t table_id) {
  // The check of the table's invoice and the freeing are one order
  // transaction, so no KOT can reopen the invoice in between.
  int64_t held = -1;
  const std::string free_failed = fmt::format("could not update Free table status for table {}", table_id);
  Status freed = models::WithOrderTx(db, [&](models::OrderTx& tx) -> Status {
    auto table = models::GetTableByID(tx, table_id);
    if (!table.ok()) return Error::Wrap(fmt::format("failed to fetch table {}", table_id), table.error());
    held = table->InvId;
    if (held > 0) {
      auto invoice = models::GetInvoiceByID(tx, held);
      if (invoice.ok() && invoice->InvStatus == models::InvoiceRunning) {
        return Error(
            fmt::format("table {} holds the running invoice {}: bill it before freeing the table", table_id, held));
      }
      if (!invoice.ok() && !IsNoRows(invoice.error())) {
        return Error::Wrap(fmt::format("failed to fetch invoice {} of table {}", held, table_id), invoice.error());
      }
    }
    Status updated = models::UpdateTableStatus(tx, table_id, models::TableFree);
    if (!updated.ok()) return Error::Wrap(free_failed, updated.error());
    return Ok();
  }, models::TxErrors{.begin = free_failed, .commit = free_failed});
  if (!freed.ok()) return freed;
  if (held <= 0) return Ok();
  Status sent = SyncInvoice(db, net, held, SyncTriggerFreeTable);
  if (!sent.ok()) {
    log::Printf("WARN: sync failed for invoice {} while freeing table {}, will retry later: {}", held, table_id,
                sent.error().Text());
  }
  return Ok();
}

Result<std::string> SyncInvoices(database::Pool& db, std::chrono::milliseconds timeout,
                                 std::chrono::milliseconds wait) {
  std::unique_lock lock(db.UploadLock(), std::defer_lock);
  if (!lock.try_lock_for(wait)) {
    log::Printf("WARN: the batch upload gave up after {} ms behind the uploads in progress", wait.count());
    return Error(kUploadsStillWaiting);
  }
  RecordKeptAcceptances(db);

  auto selected = SelectFinishedInvoices(db);
  if (!selected.ok()) return selected.error();
  auto roc = CountBilled(db);
  if (!roc.ok()) return roc.error();
  if (selected->empty()) {
    log::Printf("DEBUG: no invoices to sync, roc: {}, LatestLisn: {}", *roc,
                json::FormatNumber(config::LatestLisn.load()));
    return std::string();
  }
  auto pos_id = models::GetPOSId(db);
  if (!pos_id.ok()) return Error::Wrap("select pos_id", pos_id.error());

  std::vector<std::string> payloads;
  SyncMetaByNo metas;
  for (const invRec& rec : *selected) {
    auto invoice = models::GetInvoiceByID(db, rec.ID);
    if (!invoice.ok()) {
      log::Printf("Error in GetInvoiceByID({}): {}", rec.ID, invoice.error().Text());
      continue;
    }
    const std::string inv_no = invoice->InvNo.value_or("");
    if (auto online = RecordedAcceptance(db, *invoice)) {
      Status finished = FinishRecordedAcceptance(db, rec.ID, inv_no, *online, true);
      if (!finished.ok()) log::Write(finished.error().Text());
      continue;
    }
    if (metas.contains(inv_no)) {
      // One verdict per number comes back: a second invoice under it could
      // never be told apart from the first.
      log::Printf("WARN: invoice {} has the number {} of invoice {} in this batch; left for a later upload", rec.ID,
                  inv_no, metas[inv_no].LocalID);
      continue;
    }
    auto kots = models::GetKotsByInvId(db, rec.ID, false);
    if (!kots.ok()) {
      log::Printf("Error in GetKotsByInvId({}): {}", rec.ID, kots.error().Text());
      continue;
    }
    auto payload = models::CreateInvoiceJSON(*kots, *invoice);
    if (!payload.ok()) {
      log::Printf("Error in CreateInvoiceJSON({}): {}", rec.ID, payload.error().Text());
      continue;
    }
    payloads.push_back(*payload);
    metas[inv_no] = {rec.ID, rec.TableID, invoice->TabLabel, invoice->InvTotalAmt.value_or(0), std::move(*payload)};
  }
  if (payloads.empty()) return std::string("DEBUG: There are no invoices to sync.");
  return sendInvoices(db, payloads, metas, std::to_string(*pos_id), *roc, timeout);
}

}  // namespace qd::controllers
