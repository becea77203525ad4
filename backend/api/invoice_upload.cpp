/*
 * Uploads billed invoices in a compact form, in which most fields are joined into "~" lists. One
 * path sends a single invoice, journals the outcome, and after acceptance releases its table and
 * removes it locally. The other sends a batch and leaves the verdicts to its caller. Both pass
 * through the same decoding and compacting. In the single path the order matters: acceptance is
 * noted in memory first, then the store changes run in one transaction, and the note is marked as
 * journaled only once the journal entry stands.
 */
#include "backend/api/invoice_upload.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/database/models/cloud_invoice.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/invoice_lifecycle.h"
#include "backend/database/models/invoice_reports.h"
#include "backend/database/models/invoice_sync.h"
#include "backend/database/models/order_serialisation.h"
#include "backend/database/models/user_info.h"
#include "backend/database/record_map.h"
#include "backend/services/http_request.h"

namespace qd::api {
namespace {

// A text joined into a "~" list: its own "~" become "-" so that it stays one
// field for the receiver.
std::string FieldText(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '~', '-');
  return out;
}

// Two decimals whatever the value, so 12.5 is sent as "12.50".
std::string FieldNumber(double d) { return fmt::format("{:.2f}", d); }
std::string FieldInt(int64_t i) { return std::to_string(i); }

CompactKotItem CompactLine(const models::KOTItem& k) {
  CompactKotItem c;
  // These four travel as JSON members of their own, outside the "~" list, so a "~" inside them
  // needs no replacing.
  c.A = k.AoiJson;
  c.Ap = k.AddonPrice;
  c.V = k.VrntJson;
  c.Y = k.SpInst;
  // The list carries no names, so a field is known by its position alone: adding, dropping or
  // moving one shifts what the receiver reads. Instance 1, item 7, "Tea~Milk" at 12.5 begins
  // "1~7~Tea-Milk~12.50". The three texts go through FieldText to keep the count at 16.
  c.X = Join({FieldInt(k.KotInstance), FieldInt(k.ItemId), FieldText(k.ItemName), FieldNumber(k.ItemPrice),
              FieldInt(k.ItemQty), FieldInt(k.KotNcv), FieldInt(k.ItemDiscType), FieldNumber(k.ItemDiscPct),
              FieldNumber(k.ItemDiscAmt), FieldInt(k.SoftDelete), FieldText(k.SoftDeleteAt),
              FieldText(k.CrAt), FieldInt(k.Isd), FieldInt(k.Est), FieldInt(k.Dtd), FieldInt(k.DlvrBy)}, "~");
  return c;
}

CompactInvoice CompactOf(const models::Invoice& inv) {
  CompactInvoice c;
  // Lines keep the order they have in the invoice.
  for (const models::KOTItem& k : inv.Kot) c.Kot.push_back(CompactLine(k));
  c.P = inv.PreOrderId;
  c.Pm = inv.PromoMeta;
  c.W = inv.RcptDetails;
  // Fifteen positional fields about the invoice itself, its table, its states and its creation.
  // The same rule on order holds here and for the two lists below.
  c.X = Join({FieldText(inv.InvNo), FieldInt(inv.InvSrNo), FieldInt(inv.InvTmplId), FieldInt(inv.Invoicing),
              FieldText(inv.InvDate), FieldInt(inv.OrderType), FieldInt(inv.TabId), FieldText(inv.TabLabel),
              FieldInt(inv.InvStatus), FieldInt(inv.PymtRcvdBy), FieldInt(inv.PymtStatus), FieldInt(inv.CrBy),
              FieldText(inv.CrAt), FieldText(inv.Tot), FieldInt(inv.OmsDateId)}, "~");
  // Five customer fields. This is text typed by people, where a stray "~" would otherwise push the
  // later fields out of place.
  c.Y = Join({FieldText(inv.CustName), FieldText(inv.CustMobile), FieldText(inv.CustAdd),
              FieldInt(inv.NoOfPpl), FieldText(inv.CustGstNo)}, "~");
  // Eleven fields of discounts and amounts. Disc is a number and is given two decimals here; the
  // amounts after InvNcv are already text in the invoice and go out with the decimals they have.
  c.Z = Join({FieldNumber(inv.Disc), FieldInt(inv.DiscCodeId), FieldInt(inv.DiscType), FieldInt(inv.InvNcv),
              FieldText(inv.TotalAmt), FieldText(inv.InvDisc), FieldText(inv.AmtBfTax),
              FieldText(inv.InvTaxAmt), FieldText(inv.RndOff), FieldText(inv.InvAmt),
              FieldText(inv.RcptAmt)}, "~");
  return c;
}

// Expects a JSON array; a single invoice must be wrapped in brackets first. Text that does not
// parse and JSON that does not fit the invoice record are reported with the same prefix.
Result<std::vector<models::Invoice>> DecodeInvoices(std::string_view text) {
  std::vector<models::Invoice> invoices;
  auto parsed = json::Parse(text);
  Status s = parsed.ok() ? record::DecodeJson(*parsed, invoices, "[]Invoice") : Status(parsed.error());
  if (!s.ok()) return Error("failed to unmarshal invoice JSON: " + s.error().Text());
  return invoices;
}

Result<std::string> CompactText(const std::vector<models::Invoice>& invoices) {
  std::vector<CompactInvoice> compact;
  compact.reserve(invoices.size());
  for (const models::Invoice& inv : invoices) compact.push_back(CompactOf(inv));
  return json::Marshal(record::EncodeJson(compact, record::kEmptyListAsArray));
}

// Read again for each upload, so a changed base address takes effect with the next one.
std::string GenInvURL() { return config::AppConfigInstance.Get().APIBaseURL + "gen_inv"; }

}  // namespace

// Takes a JSON array of full invoices and returns a JSON array of compact ones in the same order.
// What CompactOf does not copy is not sent.
Result<std::string> createTillSeparated(std::string_view invoices_json) {
  auto invoices = DecodeInvoices(invoices_json);
  if (!invoices.ok()) return invoices.error();
  return CompactText(*invoices);
}

// Accepts any executor, so the entry can be written on its own or inside an open transaction and
// share its fate. A failure to journal is logged and returned as false rather than as an error, so
// it does not change the outcome of the upload itself.
bool recordSendInvoiceAttempt(database::DBExecutor& db, std::string_view inv_no, int64_t table_id,
                              std::string_view tab_label, double amount, std::string_view trigger, bool accepted,
                              int64_t online_inv_id, int64_t http_status, std::string_view error_code,
                              std::string_view error_message, std::string_view request, std::string_view answer) {
  Status s = models::RecordSyncAttempt(db, inv_no, table_id, tab_label, amount, trigger, accepted, online_inv_id,
                                       http_status, error_code, error_message, request, answer);
  if (!s.ok()) log::Printf("WARN: failed to record sync attempt for {}: {}", inv_no, s.error().Text());
  return s.ok();
}

// `invoice_json` is one invoice object, while `inv_id` is its local id, used for the store lookup,
// the table's release and the removal. Ok means that the back office accepted the invoice and the
// transaction went through, though the local removal inside it may have failed and been logged. An
// error does not prove that the invoice was not accepted: see the branch after the transaction.
Status SendInvoice(database::Pool& db, std::string_view invoice_json, int64_t inv_id, std::string_view trigger,
                   std::chrono::milliseconds timeout) {
  log::Printf("DEBUG: Start  Send Invoice Id: {}", inv_id);

  // The journal's bookkeeping comes from the store; an unreadable invoice is
  // still sent, and journaled under an empty number.
  std::string inv_no, tab_label;
  int64_t table_id = 0;
  double amount = 0;
  auto stored = models::GetInvoiceByID(db, inv_id);
  if (stored.ok()) {
    inv_no = stored->InvNo.value_or("");
    table_id = stored->TableId;
    tab_label = stored->TabLabel;
    amount = stored->InvTotalAmt.value_or(0);
  } else {
    log::Printf("WARN: failed to load invoice {} for sync tracking: {}", inv_id, stored.error().Text());
  }

  // Unlike the stored invoice, these two values are part of the request. Failing to read either
  // returns before anything is sent, and without a journal entry.
  auto pos_id = models::GetPOSId(db);
  if (!pos_id.ok()) return pos_id.error();
  auto roc = models::CountBilledInvoices(db);
  if (!roc.ok()) return roc.error();

  // The brackets turn the single object into the array that the decoder and the back office take:
  // {...} becomes [{...}].
  InvoiceRequest request{std::to_string(*pos_id), *roc, "[" + std::string(invoice_json) + "]"};
  log::Printf("DEBUG: Pre SendInvoice requestBody : {}", request.Inv);
  // Done in two steps instead of through createTillSeparated, because the decoded invoice is
  // needed again for its number, which the answer is matched against.
  auto invoices = DecodeInvoices(request.Inv);
  auto compact = invoices.ok() ? CompactText(*invoices) : Result<std::string>(invoices.error());
  if (!compact.ok()) return Error::Wrap("failed to Till Seprated Inv JSON payload", compact.error());
  // The number the back office must answer for.
  const std::string sent_no = invoices->empty() ? std::string() : invoices->front().InvNo;
  request.Inv = std::move(*compact);
  log::Printf("DEBUG: Post SendInvoice requestBody : {}", record::ToJsonText(request));

  // The executor is a parameter because acceptance is written inside the order transaction. A
  // failed attempt keeps the full invoice text and the answer for later inspection; an accepted
  // one leaves both empty.
  auto journal_on = [&](database::DBExecutor& on, bool accepted, int64_t online_id, int64_t http_status,
                        std::string_view message, std::string_view answer) {
    return recordSendInvoiceAttempt(on, inv_no, table_id, tab_label, amount, trigger, accepted, online_id,
                                    http_status, "", message, accepted ? std::string_view() : invoice_json,
                                    accepted ? "" : answer);
  };
  // The same entry written straight to the pool, for outcomes that no transaction covers.
  auto journal = [&](bool accepted, int64_t online_id, int64_t http_status, std::string_view message,
                     std::string_view answer) {
    return journal_on(db, accepted, online_id, http_status, message, answer);
  };

  auto body = services::SendHTTPRequest("POST", GenInvURL(), request, true, {}, timeout);
  if (!body.ok()) {
    // An answer with an error status is journaled with that status and its body; a failure without
    // one, such as a lost connection, is journaled with status 0 and an empty answer.
    const auto* http = body.error().Find<services::HTTPError>();
    journal(false, 0, http ? http->StatusCode : 0, body.error().Text(), http ? std::string_view(http->Body) : "");
    return Error(fmt::format("failed HTTP Request sendInvoice time : {}", body.error().Text()));
  }
  Response answer;
  Status decoded = record::FromJsonText(*body, answer);
  if (!decoded.ok()) {
    std::string why = "failed to unmarshal JSON response: " + decoded.error().Text();
    // The exchange itself succeeded, so 200 is recorded together with the unreadable body.
    journal(false, 0, 200, why, *body);
    return Error(fmt::format("failed HTTP Request sendInvoice time : {}", why));
  }

  // Status 0 refuses the request as a whole. This and the following refusals are journaled with
  // HTTP status 0 although an answer came; the body kept with them tells them from a lost
  // connection.
  if (answer.Status == 0) {
    journal(false, 0, 0, answer.Message, *body);
    log::Printf("Api call throwed error:- {}", answer.Error.Msg);
    return Error(fmt::format("api call throwed error:- {}", answer.Message));
  }
  if (answer.Data.empty()) {
    journal(false, 0, 0, "empty response data", *body);
    return Error("api call returned empty response data");
  }
  // Only the verdict on the invoice sent counts; another invoice's element
  // says nothing about this one.
  auto verdict = std::find_if(answer.Data.begin(), answer.Data.end(),
                              [&](const InvoiceUploadResult& r) { return r.InvNo == sent_no; });
  // With "A-7" sent and only "A-6" in the answer, the attempt counts as failed and the invoice
  // stays in the store.
  if (verdict == answer.Data.end()) {
    std::string why = fmt::format("response data has no entry for invoice {}", sent_no);
    journal(false, 0, 0, why, *body);
    log::Printf("Error Failed to send invoice: {}", why);
    return Error(fmt::format("api call returned no entry for invoice {}", sent_no));
  }
  // A refusal of this one invoice. Up to here nothing but the journal has been written, so the
  // invoice is still there for another attempt.
  if (!verdict->Sync) {
    journal(false, 0, 0, verdict->Error, *body);
    log::Printf("Error Failed to send invoice: {}", verdict->Error);
    return Error(fmt::format("api call Error:- {}", verdict->Error));
  }

  const int64_t online_id = verdict->InvId;
  log::Printf("Invoice successfully sent {} {} {}", *body, inv_id, online_id);
  // Kept before the store is touched: should none of what follows reach the
  // disk, the invoice still never goes up again in this process, and the
  // next upload pass journals the acceptance.
  constexpr int64_t kAnsweredStatus = 200;
  // The closing false marks the acceptance as not yet journaled; MarkJournaled changes that below.
  db.Accepted().Note({inv_no, table_id, tab_label, amount, std::string(trigger), online_id, kAnsweredStatus, false});
  bool journaled = false;
  // The table's release, the invoice's removal and the journal's "synced"
  // are order writes: one order transaction, queued behind the counter's
  // and the waiters'.
  std::string release_failure;
  // An error returned from this block undoes all of it, while Ok lets it commit. `release_failure`
  // lives outside so that a failed release can be told from a transaction that failed to start or
  // commit.
  Status applied = models::WithOrderTx(db, [&](models::OrderTx& tx) -> Status {
    // An online id of 0 gives no online invoice to tie the table to, so the release is skipped;
    // the removal and the journal entry still follow.
    if (online_id != 0) {
      log::Write("Inn Invid not 0 ");
      Status released = models::PendingCollectionOnlineOrderByInvId(tx, inv_id, online_id, false);
      if (!released.ok()) {
        release_failure = fmt::format("failed Pending Collection Table Status online Order time : {}",
                                      released.error().Text());
        return Error(release_failure);
      }
    }
    // A removal that fails leaves the invoice whole and the release stands.
    if (auto mark = tx.Exec("SAVEPOINT remove_uploaded"); !mark.ok()) {
      // Without the savepoint a half-finished removal could not be undone by itself, so none is
      // tried. The release and the journal entry go on.
      log::Printf("Error deleting invoice {}: {}", inv_id, mark.error().Text());
    } else {
      Status deleted = models::DeleteInvoice(tx, inv_id);
      if (!deleted.ok()) {
        // Rolling back to the savepoint undoes the partial removal but leaves the savepoint open,
        // which is why the RELEASE after this block runs in both cases.
        log::Printf("Error deleting invoice {}: {}", inv_id, deleted.error().Text());
        (void)tx.Exec("ROLLBACK TO remove_uploaded");
      }
      (void)tx.Exec("RELEASE remove_uploaded");
    }
    // A false result is not turned into an error: the release and the removal still commit, and
    // the in-memory note stays unmarked so that the entry can be made later.
    journaled = journal_on(tx, true, online_id, kAnsweredStatus, "", "");
    return Ok();
  });
  // Both conditions are needed. An entry written inside a transaction that then failed was rolled
  // back with it, so `journaled` alone proves nothing.
  if (applied.ok() && journaled) db.Accepted().MarkJournaled(inv_no);
  if (!applied.ok()) {
    // The back office has the invoice: the journal says so even though the
    // table could not be released; the invoice stays for the table's sake.
    std::string why = release_failure.empty()
                          ? fmt::format("failed Pending Collection Table Status online Order time : {}",
                                        applied.error().Text())
                          : release_failure;
    log::Write(why);
    // Written to the pool, because the entry made inside the transaction is gone with it. The
    // caller still gets an error, for the table's sake, although the back office has the invoice.
    if (journal(true, online_id, kAnsweredStatus, "", "")) db.Accepted().MarkJournaled(inv_no);
    return Error(why);
  }
  log::Printf("Latest LatestLisn after calling SendInvoice:- {}", json::FormatNumber(config::LatestLisn.load()));
  log::Printf("SSucesssfully Sent Invoice Id: {}", inv_id);
  return Ok();
}

// Sends a batch that is already a JSON array, with the POS id and count supplied by the caller.
// Nothing is journaled, released or removed here. Ok means that the exchange worked and `target`
// was filled; its Status and the verdict on each invoice are for the caller to examine.
Status SyncInvoice(std::string_view pos_id, int64_t roc, std::string_view invoices_json, Response& target,
                   std::chrono::milliseconds timeout) {
  InvoiceRequest request{std::string(pos_id), roc, std::string(invoices_json)};
  log::Printf("DEBUG: Pre SyncInvoice SyncInvoice : {}", record::ToJsonText(request));
  // One invoice that cannot be decoded fails the whole batch before anything is sent.
  auto compact = createTillSeparated(request.Inv);
  if (!compact.ok()) {
    log::Printf("failed to Till Seprated Inv JSON payload: {}", compact.error().Text());
    return Error::Wrap("failed to Till Seprated Inv JSON payload", compact.error());
  }
  request.Inv = std::move(*compact);
  log::Printf("DEBUG: Post SyncInvoice requestBody : {}", record::ToJsonText(request));
  // This form of the call decodes the answer into `target`, so the returned body is needed only
  // for its error.
  auto body = services::SendHTTPRequest("POST", GenInvURL(), request, true, target, {}, timeout);
  if (!body.ok()) {
    log::Printf("failed HTTP Request: {}", body.error().Text());
    return Error::Wrap("failed HTTP Request ", body.error());
  }
  return Ok();
}

}  // namespace qd::api
