// The invoice sync journal (`invoice_sync_status`): one row per invoice
// number with the history of every attempt to upload that invoice to the
// back office, read by the sync screens (retry queue, report, detail,
// counters) and carried in support tickets.
//
// The row outlives the invoice: an accepted invoice is deleted from the
// store, its journal row stays with status "synced" until the business-day
// change clears it. `attempts_json` holds the whole attempt list, oldest
// first, compact JSON with fixed keys; it is the source of truth for
// `attempt_count`. The row's table, label, amount and trigger are those of
// the first recorded attempt. Stored times are the store's own timestamps
// (UTC); an attempt's `attempted_at` is local time in RFC 3339 with offset.
//
// Thread-safety: recording an attempt reads the stored list and writes the
// extended one on one order transaction (the caller's, or one of its own
// when given the store handle), so attempts recorded at the same moment for
// one invoice both end up in the list. The reads need no lock beyond the
// store's own. Every function runs on the handle or executor given.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "backend/core/error.h"
#include "backend/core/record.h"
#include "backend/database/db.h"

namespace qd::models {

// SyncStatus: the outcome of the latest attempt.
inline constexpr std::string_view SyncStatusSynced = "synced";
inline constexpr std::string_view SyncStatusFailed = "failed";

// SyncReportStatus: the status of a row of the sync report.
inline constexpr std::string_view SyncReportReady = "ready";                      // never attempted, may go
inline constexpr std::string_view SyncReportAwaitingPayment = "awaiting_payment";  // never attempted, unpaid
inline constexpr std::string_view SyncReportNeedsSupport = "needs_support";
// ... and SyncStatusSynced / SyncStatusFailed for the other journal rows.

// SyncTrigger: what started an attempt. The journal stores whatever text it
// is given.
inline constexpr std::string_view SyncTriggerGenerate = "generate";
inline constexpr std::string_view SyncTriggerSubmit = "submit";
inline constexpr std::string_view SyncTriggerPaymentFull = "payment_full";
inline constexpr std::string_view SyncTriggerPaymentSplit = "payment_split";  // also when the screen gives none
inline constexpr std::string_view SyncTriggerFreeTable = "free_table";
inline constexpr std::string_view SyncTriggerRetryManual = "retry_manual";
inline constexpr std::string_view SyncTriggerReconnectBatch = "reconnect_batch";

// The retry limit: failed rows with fewer attempts are in the retry queue;
// the sync screens show it as their maximum attempts.
inline constexpr int64_t SyncMaxAttempts = 2;

// The longest request or answer text an attempt keeps, in code points.
inline constexpr size_t SyncAttemptTextLimit = 4000;

// One attempt of the list in `attempts_json`.
struct InvoiceSyncAttempt {
  int64_t AttemptNo = 0;
  std::string Status;  // SyncStatus
  int64_t HTTPStatusCode = 0;
  std::string ErrorCode;
  std::string ErrorMessage;
  std::string RequestPayload;  // failed attempts only
  std::string ResponseBody;    // failed attempts only
  bool RequestTruncated = false;
  bool ResponseTruncated = false;
  std::string AttemptedAt;
};

// One journal row as read. NULL columns read as "" or 0.
struct InvoiceSyncStatus {
  std::string InvNo;
  int64_t TableID = 0;
  std::string TabLabel;
  double Amount = 0;
  std::string TriggerSource;
  std::string Status;
  int64_t AttemptCount = 0;
  std::string LastError;
  std::string LastErrorCode;
  std::string LastAttemptedAt;  // RFC 3339 (UTC), "" when never written
  std::string AttemptsJSON;     // raw `attempts_json`; never in the JSON form
  std::vector<InvoiceSyncAttempt> Attempts;  // filled only by ParseAttempts
  std::string CreatedAt;
  bool NeedsSupport = false;  // derived on reading: failed with more than one attempt
  int64_t OnlineInvID = 0;
  std::string SupportTicketNo;
  std::string SupportSentAt;

  // Decodes AttemptsJSON into Attempts (nothing to do when it is empty).
  // Error: "failed to parse attempts_json for <inv_no>: <cause>".
  qd::Status ParseAttempts();
};

// One row of the sync report.
struct SyncReportRow {
  std::string InvNo;
  int64_t InvID = 0;  // local invoice id, 0 when the invoice is no longer in the store
  int64_t OnlineInvID = 0;
  std::string TabLabel;
  double Amount = 0;
  std::string TriggerSource;
  int64_t AttemptCount = 0;
  std::string Status;  // SyncReportStatus
  std::string LastError;
  std::string LastAttemptedAt;
  std::string SupportTicketNo;
};

// Appends one attempt to the journal row of `inv_no` (created by the first
// attempt). `accepted` makes it "synced": such an attempt keeps neither the
// request nor the answer text, whatever is passed; a failed one keeps each
// cut to its first 4000 code points, flagged when cut. An online id of 0
// keeps the stored one. An unreadable stored list is logged ("WARN: failed
// to parse existing attempts_json for %s, starting fresh: %v") and replaced.
// Runs on the caller's order transaction when given one (the upload's
// removal of an accepted invoice records its attempt with it), else on one
// of its own. Errors: "failed to load existing sync status for %s: %w"
// (also when its transaction cannot begin), "failed to marshal
// attempts_json for %s: %w", "failed to upsert invoice_sync_status for %s:
// %w" (also when it cannot commit). Nothing is written on any error.
Status RecordSyncAttempt(database::DBExecutor& exec, std::string_view inv_no, int64_t table_id,
                         std::string_view tab_label, double amount, std::string_view trigger, bool accepted,
                         int64_t online_inv_id, int64_t http_status, std::string_view error_code,
                         std::string_view error_message, std::string_view request, std::string_view answer);

// The retry queue: failed rows with fewer than SyncMaxAttempts attempts,
// oldest last attempt first, handed to `each` one at a time as the store
// reads them, none kept, without their attempts (AttemptsJSON is not read).
// Error: "failed to query failed invoices: %w"; an error of `each` ends the
// reading and is returned unchanged.
Status GetFailedInvoicesForRetry(database::DBExecutor& db,
                                 const std::function<Status(const InvoiceSyncStatus&)>& each);

// Rows not synced, and rows attempted today (UTC date of the store), newest
// last attempt first. Error: "failed to query invoice_sync_status: %w".
Result<std::vector<InvoiceSyncStatus>> GetAllSyncStatuses(database::DBExecutor& db);

// The row of `inv_no` with its attempts parsed, or nothing (no error) when
// there is none. Attempts that do not parse are logged ("WARN: <error>") and
// the row comes without them. Error: "failed to load invoice_sync_status for
// %s: %w".
Result<std::optional<InvoiceSyncStatus>> GetInvoiceSyncStatusByInvNo(database::DBExecutor& db, std::string_view inv_no);

// Stores the support ticket number raised for `inv_no` and the store's
// current time; a missing row is no error.
// Error: "failed to record support ticket for %s: %w".
Status RecordSupportTicketSent(database::DBExecutor& db, std::string_view inv_no, std::string_view ticket_no);

// Synced rows attempted today (UTC). Error: "failed to count synced-today
// invoices: %w".
Result<int64_t> CountSyncedToday(database::DBExecutor& db);

// Failed rows. Error: "failed to count failed sync invoices: %w".
Result<int64_t> CountFailedSyncInvoices(database::DBExecutor& db);

// The latest `last_attempted_at` as stored ("2025-03-07 18:05:09", UTC), ""
// on an empty journal. Error: "failed to get last sync attempt time: %w".
Result<std::string> GetLastSyncAttemptTime(database::DBExecutor& db);

// Removes the row of `inv_no`; a missing row is no error.
// Error: "failed to delete invoice_sync_status for %s: %w".
Status DeleteInvoiceSyncStatus(database::DBExecutor& db, std::string_view inv_no);

// Removes every synced row (the business-day change) and returns how many,
// at most 5,000 rows a statement; a failure leaves the batches before it
// removed. Error: "failed to clear synced invoice_sync_status rows: %w".
Result<int64_t> ClearSyncedSyncStatuses(database::DBExecutor& db);

// The sync report, handed to `each` one row at a time as the store reads
// them, none kept: first the billed invoices without a journal row, newest
// invoice first ("ready" when paid or their table is free, else
// "awaiting_payment"), then the rows of GetAllSyncStatuses in its order
// ("needs_support" where it applies, else the row's own status).
// Errors: "failed to query ready invoices for sync report: %w", "failed to
// scan ready invoice for sync report: %w", and GetAllSyncStatuses' own; an
// error of `each` ends the reading and is returned unchanged.
// Read in two statements, whatever the number of rows: the invoice id of a
// journal row is joined in (the lowest id of that number, 0 when none).
Status GetSyncReportRows(database::DBExecutor& db, const std::function<Status(const SyncReportRow&)>& each);

}  // namespace qd::models

template <>
struct qd::record::Describe<qd::models::InvoiceSyncAttempt> {
  using T = qd::models::InvoiceSyncAttempt;
  static constexpr std::string_view name = "InvoiceSyncAttempt";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, AttemptNo, "", "attempt_no"),
      QD_FIELD(T, Status, "", "status"),
      QD_FIELD(T, HTTPStatusCode, "", "http_status_code"),
      QD_FIELD(T, ErrorCode, "", "error_code,omitempty"),
      QD_FIELD(T, ErrorMessage, "", "error_message,omitempty"),
      QD_FIELD(T, RequestPayload, "", "request_payload,omitempty"),
      QD_FIELD(T, ResponseBody, "", "response_body,omitempty"),
      QD_FIELD(T, RequestTruncated, "", "request_truncated,omitempty"),
      QD_FIELD(T, ResponseTruncated, "", "response_truncated,omitempty"),
      QD_FIELD(T, AttemptedAt, "", "attempted_at"),
  };
};

template <>
struct qd::record::Describe<qd::models::InvoiceSyncStatus> {
  using T = qd::models::InvoiceSyncStatus;
  static constexpr std::string_view name = "InvoiceSyncStatus";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, InvNo, "inv_no", "inv_no"),
      QD_FIELD(T, TableID, "table_id", "table_id"),
      QD_FIELD(T, TabLabel, "tab_label", "tab_label"),
      QD_FIELD(T, Amount, "amount", "amount"),
      QD_FIELD(T, TriggerSource, "trigger_source", "trigger_source"),
      QD_FIELD(T, Status, "status", "status"),
      QD_FIELD(T, AttemptCount, "attempt_count", "attempt_count"),
      QD_FIELD(T, LastError, "last_error", "last_error"),
      QD_FIELD(T, LastErrorCode, "last_error_code", "last_error_code"),
      QD_FIELD(T, LastAttemptedAt, "last_attempted_at", "last_attempted_at"),
      QD_FIELD(T, AttemptsJSON, "attempts_json", "-"),
      QD_FIELD(T, Attempts, "-", "attempts,omitempty"),
      QD_FIELD(T, CreatedAt, "created_at", "created_at"),
      QD_FIELD(T, NeedsSupport, "-", "needs_support"),
      QD_FIELD(T, OnlineInvID, "online_inv_id", "online_inv_id"),
      QD_FIELD(T, SupportTicketNo, "support_ticket_no", "support_ticket_no"),
      QD_FIELD(T, SupportSentAt, "support_sent_at", "support_sent_at"),
  };
};

template <>
struct qd::record::Describe<qd::models::SyncReportRow> {
  using T = qd::models::SyncReportRow;
  static constexpr std::string_view name = "SyncReportRow";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, InvNo, "", "inv_no"),
      QD_FIELD(T, InvID, "", "inv_id"),
      QD_FIELD(T, OnlineInvID, "", "online_inv_id"),
      QD_FIELD(T, TabLabel, "", "tab_label"),
      QD_FIELD(T, Amount, "", "amount"),
      QD_FIELD(T, TriggerSource, "", "trigger_source"),
      QD_FIELD(T, AttemptCount, "", "attempt_count"),
      QD_FIELD(T, Status, "", "status"),
      QD_FIELD(T, LastError, "", "last_error"),
      QD_FIELD(T, LastAttemptedAt, "", "last_attempted_at"),
      QD_FIELD(T, SupportTicketNo, "", "support_ticket_no"),
  };
};
