#include "backend/database/models/invoice_sync.h"

#include <cstdlib>
#include <ctime>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/order_serialisation.h"
#include "backend/database/models/table.h"
#include "backend/database/record_map.h"

namespace qd::models {
namespace {

// The fifteen columns every journal read takes, in the order ReadSyncStatus
// expects them.
constexpr std::string_view kSyncColumns =
    "inv_no, table_id, tab_label, amount, trigger_source, status, attempt_count, last_error, last_error_code, "
    "last_attempted_at, attempts_json, created_at, online_inv_id, support_ticket_no, support_sent_at";

// What GetAllSyncStatuses selects, and in which order.
constexpr std::string_view kAllSyncStatuses =
    "WHERE status IS NOT ? OR date(last_attempted_at) = date('now') ORDER BY last_attempted_at DESC";
constexpr std::string_view kAllSyncStatusesFailure = "failed to query invoice_sync_status";

// The columns of the lists, which show no attempts: attempts_json, the bulk
// of a row, is read as NULL (AttemptsJSON stays empty).
const std::string& ListColumns() {
  static const std::string columns = [] {
    std::string c(kSyncColumns);
    c.replace(c.find("attempts_json"), std::string_view("attempts_json").size(), "NULL");
    return c;
  }();
  return columns;
}

bool NeedsSupport(const InvoiceSyncStatus& s) { return s.Status == SyncStatusFailed && s.AttemptCount > 1; }

// One journal row; NULL columns (rows written before a column existed) read
// as "" or 0 rather than failing the whole list. With `kept_id`, the row
// carries one more column, read into it.
Status ReadSyncStatus(const database::Row& row, InvoiceSyncStatus& out, int64_t* kept_id = nullptr) {
  std::optional<std::string> inv_no, tab_label, trigger, status, last_error, last_error_code, last_attempted_at,
      attempts, created_at, ticket, sent_at;
  std::optional<int64_t> table_id, attempt_count, online_id;
  std::optional<double> amount;
  Status s = kept_id ? database::Scan(row, inv_no, table_id, tab_label, amount, trigger, status, attempt_count,
                                      last_error, last_error_code, last_attempted_at, attempts, created_at, online_id,
                                      ticket, sent_at, *kept_id)
                     : database::Scan(row, inv_no, table_id, tab_label, amount, trigger, status, attempt_count,
                                      last_error, last_error_code, last_attempted_at, attempts, created_at, online_id,
                                      ticket, sent_at);
  if (!s.ok()) return s;
  out = InvoiceSyncStatus{};
  out.InvNo = inv_no.value_or("");
  out.TableID = table_id.value_or(0);
  out.TabLabel = tab_label.value_or("");
  out.Amount = amount.value_or(0);
  out.TriggerSource = trigger.value_or("");
  out.Status = status.value_or("");
  out.AttemptCount = attempt_count.value_or(0);
  out.LastError = last_error.value_or("");
  out.LastErrorCode = last_error_code.value_or("");
  out.LastAttemptedAt = last_attempted_at.value_or("");
  out.AttemptsJSON = attempts.value_or("");
  out.CreatedAt = created_at.value_or("");
  out.OnlineInvID = online_id.value_or(0);
  out.SupportTicketNo = ticket.value_or("");
  out.SupportSentAt = sent_at.value_or("");
  out.NeedsSupport = NeedsSupport(out);
  return Ok();
}

// scanSyncStatusRows: every row of a journal query, attempts not parsed.
Result<std::vector<InvoiceSyncStatus>> scanSyncStatusRows(const database::Rows& rows) {
  std::vector<InvoiceSyncStatus> out;
  out.reserve(rows.size());
  for (const database::Row& row : rows) {
    InvoiceSyncStatus s;
    Status read = ReadSyncStatus(row, s);
    if (!read.ok()) return Error::Wrap("failed to scan invoice_sync_status row", read.error());
    out.push_back(std::move(s));
  }
  return out;
}

// The rows of a list of the journal handed to `each` as they are read,
// without their attempts; a row that cannot be read ends it as
// scanSyncStatusRows does, a failure of the query is wrapped in `failure`,
// and an error of `each` is returned unchanged.
Status EachSyncStatus(database::DBExecutor& db, std::string_view where_order, const database::Args& args,
                      std::string_view failure, const std::function<Status(const InvoiceSyncStatus&)>& each) {
  bool row_failed = false;  // else a failure is the query's own
  Status s = db.QueryEach(fmt::format("SELECT {} FROM invoice_sync_status {}", ListColumns(), where_order), args,
                          [&](const database::Row& row) -> Status {
                            InvoiceSyncStatus status;
                            Status done = ReadSyncStatus(row, status);
                            if (!done.ok()) done = Error::Wrap("failed to scan invoice_sync_status row", done.error());
                            if (done.ok()) done = each(status);
                            row_failed = !done.ok();
                            return done;
                          });
  if (!s.ok() && !row_failed) return Error::Wrap(failure, s.error());
  return s;
}

// The rows of GetAllSyncStatuses in its order, each with the lowest id of
// the invoices that carry its number (0 when none is kept), in one
// statement; attempts_json is not read. Errors as GetAllSyncStatuses'.
Status EachSyncStatusWithInvoice(database::DBExecutor& db,
                                 const std::function<Status(const InvoiceSyncStatus&, int64_t)>& each) {
  bool row_failed = false;
  Status s = db.QueryEach(
      fmt::format("SELECT {}, COALESCE(kept_id, 0) FROM invoice_sync_status "
                  "LEFT JOIN (SELECT inv_no AS kept_no, MIN(id) AS kept_id FROM invoice_master GROUP BY inv_no) "
                  "ON kept_no = inv_no {}",
                  ListColumns(), kAllSyncStatuses),
      {SyncStatusSynced}, [&](const database::Row& row) -> Status {
        InvoiceSyncStatus status;
        int64_t kept_id = 0;
        Status done = ReadSyncStatus(row, status, &kept_id);
        if (!done.ok()) done = Error::Wrap("failed to scan invoice_sync_status row", done.error());
        if (done.ok()) done = each(status, kept_id);
        row_failed = !done.ok();
        return done;
      });
  if (!s.ok() && !row_failed) return Error::Wrap(kAllSyncStatusesFailure, s.error());
  return s;
}

Result<std::vector<InvoiceSyncStatus>> QuerySyncStatuses(database::DBExecutor& db, std::string_view where_order,
                                                         const database::Args& args, std::string_view failure) {
  auto rows = db.Query(fmt::format("SELECT {} FROM invoice_sync_status {}", kSyncColumns, where_order), args);
  if (!rows.ok()) return Error::Wrap(failure, rows.error());
  return scanSyncStatusRows(*rows);
}

Status DecodeAttempts(std::string_view text, std::vector<InvoiceSyncAttempt>& out) {
  auto parsed = json::Parse(text);
  if (!parsed.ok()) return parsed.error();
  return record::DecodeJson(*parsed, out, "[]InvoiceSyncAttempt");
}

// Now, local wall-clock time in RFC 3339 with the local offset ("Z" at zero).
std::string LocalNowRFC3339() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::string zone = "Z";
  if (tm.tm_gmtoff != 0) {
    long off = std::labs(tm.tm_gmtoff);
    zone = fmt::format("{}{:02}:{:02}", tm.tm_gmtoff < 0 ? '-' : '+', off / 3600, off % 3600 / 60);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
}

// The byte length of the UTF-8 character at the front of `s`; a byte that
// starts no valid sequence counts as one character of its own.
size_t CharLength(std::string_view s) {
  auto b = static_cast<unsigned char>(s[0]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > s.size()) return 1;
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// The first `limit` characters (code points) of `s`, and whether it was cut.
std::pair<std::string, bool> CutToCharacters(std::string_view s, size_t limit) {
  size_t pos = 0;
  for (size_t count = 0; pos < s.size(); ++count) {
    if (count == limit) return {std::string(s.substr(0, pos)), true};
    pos += CharLength(s.substr(pos));
  }
  return {std::string(s), false};
}

}  // namespace

qd::Status InvoiceSyncStatus::ParseAttempts() {
  if (AttemptsJSON.empty()) return Ok();
  std::vector<InvoiceSyncAttempt> parsed;
  qd::Status s = DecodeAttempts(AttemptsJSON, parsed);
  if (!s.ok()) return Error::Wrap(fmt::format("failed to parse attempts_json for {}", InvNo), s.error());
  Attempts = std::move(parsed);
  return Ok();
}

Status RecordSyncAttempt(database::DBExecutor& exec, std::string_view inv_no, int64_t table_id,
                         std::string_view tab_label, double amount, std::string_view trigger, bool accepted,
                         int64_t online_inv_id, int64_t http_status, std::string_view error_code,
                         std::string_view error_message, std::string_view request, std::string_view answer) {
  const std::string no(inv_no);
  const std::string load_error = fmt::format("failed to load existing sync status for {}", no);
  const std::string upsert_error = fmt::format("failed to upsert invoice_sync_status for {}", no);
  // The read of the stored list and the write of the longer one are one
  // unit: a concurrent recorder waits for the order lock.
  return WithOrderTx(exec, [&](database::DBExecutor& tx) -> Status {
    std::vector<InvoiceSyncAttempt> attempts;
    auto row = tx.QueryRow("SELECT attempts_json FROM invoice_sync_status WHERE inv_no = ?", {no});
    if (!row.ok() && !IsNoRows(row.error())) return Error::Wrap(load_error, row.error());
    std::optional<std::string> stored;
    if (row.ok()) {
      Status read = database::Scan(*row, stored);
      if (!read.ok()) return Error::Wrap(load_error, read.error());
    }
    if (stored && !stored->empty()) {
      Status decoded = DecodeAttempts(*stored, attempts);
      if (!decoded.ok()) {
        log::Printf("WARN: failed to parse existing attempts_json for {}, starting fresh: {}", no,
                    decoded.error().Text());
        attempts.clear();
      }
    }

    InvoiceSyncAttempt attempt;
    attempt.AttemptNo = static_cast<int64_t>(attempts.size()) + 1;
    attempt.Status = std::string(accepted ? SyncStatusSynced : SyncStatusFailed);
    attempt.HTTPStatusCode = http_status;
    attempt.ErrorCode = std::string(error_code);
    attempt.ErrorMessage = std::string(error_message);
    attempt.AttemptedAt = LocalNowRFC3339();
    if (!accepted) {
      std::tie(attempt.RequestPayload, attempt.RequestTruncated) = CutToCharacters(request, SyncAttemptTextLimit);
      std::tie(attempt.ResponseBody, attempt.ResponseTruncated) = CutToCharacters(answer, SyncAttemptTextLimit);
    }
    attempts.push_back(std::move(attempt));

    auto encoded = json::Marshal(record::EncodeJson(attempts, record::kEmptyListAsArray));
    if (!encoded.ok()) return Error::Wrap(fmt::format("failed to marshal attempts_json for {}", no), encoded.error());

    const std::string_view status = accepted ? SyncStatusSynced : SyncStatusFailed;
    auto written = tx.Exec(
        "INSERT INTO invoice_sync_status (inv_no, table_id, tab_label, amount, trigger_source, status, attempt_count, "
        "last_error, last_error_code, last_attempted_at, attempts_json, online_inv_id) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP, ?, ?) "
        "ON CONFLICT(inv_no) DO UPDATE SET status = excluded.status, attempt_count = excluded.attempt_count, "
        "last_error = excluded.last_error, last_error_code = excluded.last_error_code, "
        "last_attempted_at = CURRENT_TIMESTAMP, attempts_json = excluded.attempts_json, "
        "online_inv_id = CASE WHEN excluded.online_inv_id != 0 THEN excluded.online_inv_id "
        "ELSE invoice_sync_status.online_inv_id END",
        {no, table_id, tab_label, amount, trigger, status, static_cast<int64_t>(attempts.size()), error_message,
         error_code, *encoded, online_inv_id});
    if (!written.ok()) return Error::Wrap(upsert_error, written.error());
    return Ok();
  }, TxErrors{.begin = load_error, .commit = upsert_error});
}

Status GetFailedInvoicesForRetry(database::DBExecutor& db, const std::function<Status(const InvoiceSyncStatus&)>& each) {
  return EachSyncStatus(db, "WHERE status = ? AND attempt_count < ? ORDER BY last_attempted_at ASC",
                        {SyncStatusFailed, SyncMaxAttempts}, "failed to query failed invoices", each);
}

Result<std::vector<InvoiceSyncStatus>> GetAllSyncStatuses(database::DBExecutor& db) {
  return QuerySyncStatuses(db, kAllSyncStatuses, {SyncStatusSynced}, kAllSyncStatusesFailure);
}

Result<std::optional<InvoiceSyncStatus>> GetInvoiceSyncStatusByInvNo(database::DBExecutor& db,
                                                                     std::string_view inv_no) {
  auto failure = [&](const Error& cause) {
    return Error::Wrap(fmt::format("failed to load invoice_sync_status for {}", inv_no), cause);
  };
  auto row = db.QueryRow(fmt::format("SELECT {} FROM invoice_sync_status WHERE inv_no = ?", kSyncColumns), {inv_no});
  if (!row.ok()) {
    if (IsNoRows(row.error())) return std::optional<InvoiceSyncStatus>();
    return failure(row.error());
  }
  InvoiceSyncStatus s;
  Status read = ReadSyncStatus(*row, s);
  if (!read.ok()) return failure(read.error());
  Status parsed = s.ParseAttempts();
  if (!parsed.ok()) log::Printf("WARN: {}", parsed.error().Text());
  return std::optional<InvoiceSyncStatus>(std::move(s));
}

Status RecordSupportTicketSent(database::DBExecutor& db, std::string_view inv_no, std::string_view ticket_no) {
  auto r = db.Exec(
      "UPDATE invoice_sync_status SET support_ticket_no = ?, support_sent_at = CURRENT_TIMESTAMP WHERE inv_no = ?",
      {ticket_no, inv_no});
  if (!r.ok()) return Error::Wrap(fmt::format("failed to record support ticket for {}", inv_no), r.error());
  return Ok();
}

namespace {

Result<int64_t> Count(database::DBExecutor& db, std::string_view sql, const database::Args& args,
                      std::string_view failure) {
  auto row = db.QueryRow(sql, args);
  int64_t n = 0;
  Status s = row.ok() ? database::Scan(*row, n) : Status(row.error());
  if (!s.ok()) return Error::Wrap(failure, s.error());
  return n;
}

}  // namespace

Result<int64_t> CountSyncedToday(database::DBExecutor& db) {
  // The range on the stamp's text lets the (status, last_attempted_at) index
  // count today's rows alone. The journal's stamps are the store's own
  // CURRENT_TIMESTAMP texts, for which the range and date() agree.
  return Count(db,
               "SELECT COUNT(*) FROM invoice_sync_status WHERE status = ? AND last_attempted_at >= date('now') "
               "AND last_attempted_at < date('now', '+1 day') AND date(last_attempted_at) = date('now')",
               {SyncStatusSynced}, "failed to count synced-today invoices");
}

Result<int64_t> CountFailedSyncInvoices(database::DBExecutor& db) {
  return Count(db, "SELECT COUNT(*) FROM invoice_sync_status WHERE status = ?", {SyncStatusFailed},
               "failed to count failed sync invoices");
}

Result<std::string> GetLastSyncAttemptTime(database::DBExecutor& db) {
  auto row = db.QueryRow("SELECT MAX(last_attempted_at) FROM invoice_sync_status");
  std::optional<std::string> latest;
  Status s = row.ok() ? database::Scan(*row, latest) : Status(row.error());
  if (!s.ok()) return Error::Wrap("failed to get last sync attempt time", s.error());
  return latest.value_or("");
}

Status DeleteInvoiceSyncStatus(database::DBExecutor& db, std::string_view inv_no) {
  auto r = db.Exec("DELETE FROM invoice_sync_status WHERE inv_no = ?", {inv_no});
  if (!r.ok()) return Error::Wrap(fmt::format("failed to delete invoice_sync_status for {}", inv_no), r.error());
  return Ok();
}

Result<int64_t> ClearSyncedSyncStatuses(database::DBExecutor& db) {
  // A batch at a time, each its own statement on the pool: the first Day End
  // after months of uploads clears hundreds of thousands of rows, which in
  // one statement hold every writer of the store (a waiter's KOT) for the
  // whole delete and grow the write-ahead log by all of it (tens of MB, kept
  // on disk while the program runs). Between batches a KOT goes through and
  // the log is checkpointed and written over again.
  constexpr int64_t kBatch = 5000;
  int64_t cleared = 0;
  for (;;) {
    auto r = db.Exec("DELETE FROM invoice_sync_status WHERE rowid IN "
                     "(SELECT rowid FROM invoice_sync_status WHERE status = ? LIMIT ?)",
                     {SyncStatusSynced, kBatch});
    if (!r.ok()) return Error::Wrap("failed to clear synced invoice_sync_status rows", r.error());
    cleared += r->RowsAffected;
    if (r->RowsAffected < kBatch) return cleared;
  }
}

Status GetSyncReportRows(database::DBExecutor& db, const std::function<Status(const SyncReportRow&)>& each) {
  // Billed invoices never attempted. NOT EXISTS rather than NOT IN, so that a
  // journal row without a number cannot hide every invoice.
  bool row_failed = false;
  Status ready = db.QueryEach(
      "SELECT im.id, im.inv_no, im.tab_label, im.inv_total_amt, im.pymt_status, COALESCE(t.tab_status, 0) "
      "FROM invoice_master im LEFT JOIN tables t ON t.id = im.table_id "
      "WHERE im.inv_flag = ? AND im.inv_status = ? "
      "AND NOT EXISTS (SELECT 1 FROM invoice_sync_status s WHERE s.inv_no = im.inv_no) "
      "ORDER BY im.id DESC",
      {int64_t{InvoiceBilled}, int64_t{InvoiceBilled}}, [&](const database::Row& row) -> Status {
        int64_t id = 0, pymt_status = 0, tab_status = 0;
        std::optional<std::string> inv_no, tab_label;
        std::optional<double> total;
        Status s = database::Scan(row, id, inv_no, tab_label, total, pymt_status, tab_status);
        if (!s.ok()) {
          row_failed = true;
          return Error::Wrap("failed to scan ready invoice for sync report", s.error());
        }
        SyncReportRow r;
        r.InvID = id;
        r.InvNo = inv_no.value_or("");
        r.TabLabel = tab_label.value_or("");
        r.Amount = total.value_or(0);
        r.Status = std::string(pymt_status != PaymentUnpaid || tab_status == TableFree ? SyncReportReady
                                                                                        : SyncReportAwaitingPayment);
        Status done = each(r);
        row_failed = !done.ok();
        return done;
      });
  if (!ready.ok()) {
    return row_failed ? ready : Error::Wrap("failed to query ready invoices for sync report", ready.error());
  }

  // The rows of GetAllSyncStatuses, each with the local id of its invoice
  // joined in (the lowest id of that number, the one a lookup by number
  // finds first; 0 when none is kept), without their attempts, which the
  // report does not show.
  return EachSyncStatusWithInvoice(db, [&](const InvoiceSyncStatus& s, int64_t inv_id) {
    SyncReportRow r;
    r.InvNo = s.InvNo;
    r.InvID = inv_id;
    r.OnlineInvID = s.OnlineInvID;
    r.TabLabel = s.TabLabel;
    r.Amount = s.Amount;
    r.TriggerSource = s.TriggerSource;
    r.AttemptCount = s.AttemptCount;
    r.Status = s.NeedsSupport ? std::string(SyncReportNeedsSupport) : s.Status;
    r.LastError = s.LastError;
    r.LastAttemptedAt = s.LastAttemptedAt;
    r.SupportTicketNo = s.SupportTicketNo;
    return each(r);
  });
}

}  // namespace qd::models
