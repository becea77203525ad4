// The invoice upload to the back office (`gen_inv`): the compact wire form
// of cloud invoices, the upload of one invoice with its effects on the store
// and the journal, and the bulk send whose answer the caller applies.
//
// Compact form: a JSON array with one object per invoice, keys `kot`, `p`,
// `pm`, `w`, `x`, `y`, `z`, where `x`, `y`, `z` (and `x` of each line) are
// fixed lists of fields joined with "~". A "~" inside any text joined there
// is replaced by "-", so that no text can shift the fields the back office
// reads. Numbers joined there are written with two decimals, integers in
// decimal.
//
// SendInvoice counts an invoice as accepted only through the answer's
// element that carries the invoice number sent; an answer without it is a
// failed attempt. Every answered or failed request records exactly one
// attempt in the sync journal (invoice_sync.h); journal failures are only
// logged. After an acceptance the invoice's table is released (when it still
// holds that invoice) and the invoice is deleted with its KOTs and lines.
//
// The request goes out with the session's bearer token; neither the token
// nor the Authorization header is ever logged. Requests and answers are
// logged as the upload's DEBUG lines, which carry no credential.
//
// Thread-safe: no state of its own; uploads of different invoices may run at
// the same time on the callers' tasks (each touches its own invoice and
// journal row). Each call blocks for at most the HTTP time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "backend/core/error.h"
#include "backend/core/record.h"
#include "backend/database/db.h"
#include "backend/services/http_request.h"

namespace qd::api {

// The body of `gen_inv`.
struct InvoiceRequest {
  std::string Pid;  // the POS id in decimal
  int64_t Roc = 0;  // billed invoices still held in the store
  std::string Inv;  // the compact form, as JSON text
};

// One element of the answer's `data`: the back office's verdict on one
// invoice.
struct InvoiceUploadResult {
  std::string InvNo;
  int64_t InvId = 0;  // the back office's id of the invoice
  bool Sync = false;
  std::string Error;
};

struct InvoiceUploadError {
  std::string Msg;
};

// The answer of `gen_inv`. Any `status` other than 0 is an answered request.
struct Response {
  int64_t Status = 0;
  std::vector<InvoiceUploadResult> Data;
  std::string Message;
  InvoiceUploadError Error;
};

// One invoice of the compact form.
struct CompactKotItem {
  std::string A;   // aoi_json
  double Ap = 0;   // addon_price
  std::string V;   // vrnt_json
  std::string X;   // 16 fields joined with "~"
  std::string Y;   // sp_inst
};

struct CompactInvoice {
  std::vector<CompactKotItem> Kot;
  std::string P;   // pre_order_id
  std::string Pm;  // promo_meta
  std::string W;   // rcpt_details
  std::string X;   // 15 invoice fields joined with "~"
  std::string Y;   // 5 customer fields joined with "~"
  std::string Z;   // 11 amount fields joined with "~"
};

// The compact form of a JSON list of cloud invoices (models::Invoice), as
// JSON text. Error: "failed to unmarshal invoice JSON: <cause>".
Result<std::string> createTillSeparated(std::string_view invoices_json);

// Uploads one billed invoice: `invoice_json` is its CreateInvoiceJSON text,
// `inv_id` its local id, `trigger` a SyncTrigger for the journal. Errors
// before the request (POS id, billed count: the store's error unchanged;
// "failed to Till Seprated Inv JSON payload: <cause>") journal nothing.
// Afterwards: "failed HTTP Request sendInvoice time : <error>" (no answer,
// status other than 200, or an undecodable answer), "api call throwed
// error:- <message>" (status 0), "api call returned empty response data",
// "api call returned no entry for invoice <inv_no>", "api call Error:-
// <error>" (rejected), and for an accepted invoice whose table cannot be
// released "failed Pending Collection Table Status online Order time :
// <error>" (the invoice then stays; the acceptance is journaled). Every
// acceptance is kept in the store's Accepted() before any store write, and
// marked journaled there once the journal holds it. `timeout` bounds the
// exchange.
Status SendInvoice(database::Pool& db, std::string_view invoice_json, int64_t inv_id, std::string_view trigger,
                   std::chrono::milliseconds timeout = services::kHTTPRequestTimeout);

// The bulk send: posts `invoices_json` (a JSON list of cloud invoices) in
// compact form for `pos_id` with `roc`, and decodes the answer into `target`
// (for an answer with another status, as far as it decodes). Applying the
// answer and journaling are the caller's. Errors: "failed to Till Seprated
// Inv JSON payload: <cause>", "failed HTTP Request : <cause>" (the
// HTTPError stays reachable).
Status SyncInvoice(std::string_view pos_id, int64_t roc, std::string_view invoices_json, Response& target,
                   std::chrono::milliseconds timeout = services::kHTTPRequestTimeout);

// Records one upload attempt in the journal (models::RecordSyncAttempt), on
// the order transaction given or on one of its own; never fails: an error is
// only logged ("WARN: failed to record sync attempt for <inv_no>: <error>").
// For the bulk upload's attempts too. Returns whether the journal took it
// (on a transaction: whether the statement did; the commit decides).
bool recordSendInvoiceAttempt(database::DBExecutor& db, std::string_view inv_no, int64_t table_id,
                              std::string_view tab_label, double amount, std::string_view trigger, bool accepted,
                              int64_t online_inv_id, int64_t http_status, std::string_view error_code,
                              std::string_view error_message, std::string_view request, std::string_view answer);

}  // namespace qd::api

template <>
struct qd::record::Describe<qd::api::InvoiceRequest> {
  using T = qd::api::InvoiceRequest;
  static constexpr std::string_view name = "InvoiceRequest";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Pid, "", "pid"),
      QD_FIELD(T, Roc, "", "roc"),
      QD_FIELD(T, Inv, "", "inv"),
  };
};

template <>
struct qd::record::Describe<qd::api::InvoiceUploadResult> {
  using T = qd::api::InvoiceUploadResult;
  static constexpr std::string_view name = "InvoiceUploadResult";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, InvNo, "", "inv_no"),
      QD_FIELD(T, InvId, "", "inv_id"),
      QD_FIELD(T, Sync, "", "sync"),
      QD_FIELD(T, Error, "", "error"),
  };
};

template <>
struct qd::record::Describe<qd::api::InvoiceUploadError> {
  using T = qd::api::InvoiceUploadError;
  static constexpr std::string_view name = "InvoiceUploadError";
  static constexpr auto fields = std::tuple{QD_FIELD(T, Msg, "", "msg")};
};

template <>
struct qd::record::Describe<qd::api::Response> {
  using T = qd::api::Response;
  static constexpr std::string_view name = "Response";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Status, "", "status"),
      QD_FIELD(T, Data, "", "data"),
      QD_FIELD(T, Message, "", "message"),
      QD_FIELD(T, Error, "", "error"),
  };
};

template <>
struct qd::record::Describe<qd::api::CompactKotItem> {
  using T = qd::api::CompactKotItem;
  static constexpr std::string_view name = "CompactKotItem";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, A, "", "a"), QD_FIELD(T, Ap, "", "ap"), QD_FIELD(T, V, "", "v"),
      QD_FIELD(T, X, "", "x"), QD_FIELD(T, Y, "", "y"),
  };
};

template <>
struct qd::record::Describe<qd::api::CompactInvoice> {
  using T = qd::api::CompactInvoice;
  static constexpr std::string_view name = "CompactInvoice";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Kot, "", "kot", qd::record::kEmptyListAsArray),
      QD_FIELD(T, P, "", "p"),
      QD_FIELD(T, Pm, "", "pm"),
      QD_FIELD(T, W, "", "w"),
      QD_FIELD(T, X, "", "x"),
      QD_FIELD(T, Y, "", "y"),
      QD_FIELD(T, Z, "", "z"),
  };
};
