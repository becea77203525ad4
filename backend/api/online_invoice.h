// Invoices that live only in the back office once it accepted them: their
// details read back by online id and mapped onto the store's own records, so
// that printing and sharing handle them like local invoices; and the table
// correction of a billed invoice sent to the back office.
//
// The answers are decoded strictly: a key of the wrong JSON type makes the
// whole answer undecodable (the call fails); a null or missing key leaves its
// field empty or 0. Amounts travel as texts and are read as decimal numbers.
// A mapped invoice exists only in memory; nothing here writes to the store.
//
// Requests go out with the session's bearer token, which is never logged.
// Thread-safe: no state of its own; each call blocks for at most the HTTP
// time limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "backend/core/error.h"
#include "backend/core/record.h"
#include "backend/core/value.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/kot.h"

namespace qd::api {

// The invoice header of `get_inv_details`.
struct OnlineInvDetails {
  int64_t Id = 0;
  int64_t InvSrNo = 0;
  int64_t InvTmplId = 0;
  int64_t Invoicing = 0;
  std::string InvNo;
  std::string CustName;
  std::string CustAdd;
  std::string CustMobile;
  std::string CustGstNo;
  int64_t OrderType = 0;
  std::string TabLabel;
  int64_t NoOfPpl = 0;
  std::string OmsDate;
  std::string InvDate;  // "YYYY-MM-DD HH:MM:SS"
  std::string TotalAmt;
  int64_t DiscType = 0;
  int64_t DiscCodeId = 0;
  std::string DiscountPercentage;
  std::string PromoMeta;
  std::string InvDisc;
  std::string AmtBfTax;
  std::string InvTax;  // the tax list's JSON text
  std::string InvTaxAmt;
  std::string RoundOff;
  std::string InvAmt;
  int64_t PymtStatus = 0;
  std::string RcptDetails;  // the receipt list's JSON text
  std::string RcptAmt;
  int64_t InvNcv = 0;
  int64_t InvStatus = 0;
  int64_t Tot = 0;
  int64_t TokenNo = 0;
  std::string Apc;
  std::string InvBy;
  std::optional<std::string> PymtRcvdBy;
};

// One line of an online KOT.
struct OnlineKotItem {
  int64_t Id = 0;
  int64_t ItemId = 0;
  std::string ItemName;
  std::string Qty;
  std::string Price;
  std::string SpInst;
  int64_t UserId = 0;
  std::string CreatedAt;
  int64_t KotNcv = 0;
  int64_t ItemDiscType = 0;
  std::string ItemDisc;
  std::string ItemDiscAmt;
  std::string ItemTax;
  std::string ItemTaxAmt;
  int64_t TokenNo = 0;
  std::string VrntJson;
  std::string AoiJson;
};

// One KOT of the online invoice.
struct OnlineOrderDetail {
  int64_t KotInstance = 0;
  std::string KotBy;
  std::string KotTime;  // "HH:MM"
  std::vector<OnlineKotItem> Kots;
};

struct InvoiceDetailsAPI {
  OnlineInvDetails InvDetails;
  std::optional<std::string> InvBy;
  std::optional<std::string> PymtRcvdBy;
  std::vector<Value> RcptDetails;  // not used
  std::vector<OnlineOrderDetail> OrderDetails;
};

struct InvoiceDetailsAPIEnvelope {
  int64_t Status = 0;
  InvoiceDetailsAPI Data;
  std::string Message;
};

// An online invoice as the store's records: the invoice and its KOTs with
// their lines.
struct MappedInvoice {
  models::InvoiceMaster Invoice;
  std::vector<models::TableKot> TableKots;
};

struct UpdateInvoiceTableRequest {
  int64_t InvId = 0;
  std::string InvNo;
  int64_t NewTableId = 0;
  std::string NewTableLabel;
  int64_t OldTableId = 0;
  std::string OldTableLabel;
  int64_t UpdatedBy = 0;
};

struct UpdateInvoiceTableData {
  std::string InvNo;
  int64_t TableId = 0;
  std::string TabLabel;
};
struct UpdateInvoiceTableError {
  std::string Msg;
};
struct UpdateInvoiceTableResponse {
  int64_t Status = 0;
  std::string Message;
  UpdateInvoiceTableData Data;  // not used
  UpdateInvoiceTableError Error;
};

// POSTs {"inv_id": id} to APIBaseURL + "get_inv_details". Errors (logged):
// "http request failed: ..." (no answer, a status other than 200, an
// undecodable answer) and "api failed: MESSAGE" (`status` other than 1).
Result<InvoiceDetailsAPI> GetOnlineInvoiceDetails(int64_t invId);

// The store's records of an online invoice. Never fails: amounts that are
// not numbers become absent (header) or 0 (lines).
MappedInvoice MapOnlineInvoiceToLocal(const InvoiceDetailsAPI& details);

// Clears `invoice`, fetches and maps the online invoice; on success fills
// `invoice` and gives the KOTs, on failure leaves `invoice` empty and gives
// GetOnlineInvoiceDetails's error unchanged.
Result<std::vector<models::TableKot>> FetchAndMapOnlineInvoice(int64_t invId, models::InvoiceMaster& invoice);

// POSTs the table correction to APIBaseURL + "update_inv_table". Errors:
// "failed HTTP request update_inv_table: ..." and, when the answer's
// `status` is 0, "update_inv_table api error: MESSAGE" (the `message`, or
// `error.msg` when that is empty).
Status UpdateInvoiceTableOnline(int64_t invId, std::string_view invNo, int64_t oldTableId, int64_t newTableId,
                                std::string_view oldTableLabel, std::string_view newTableLabel, int64_t userId);

// A decimal number within the double range; nothing for "" or any other
// text (infinities and NaN included).
std::optional<double> nf64(std::string_view text);

// A decimal quantity rounded to the nearest whole number, halves away from
// zero (2.5 gives 3); 0 for "" or a text that is not a number. Beyond the
// integer range it saturates.
int64_t parseQtyInt(std::string_view text);

// The date of `dateTime` ("YYYY-MM-DD HH:MM:SS") with the clock time `time`
// ("HH:MM") and ":00". An empty date-time gives the time unchanged; a
// date-time of another form, or an empty time, gives the date-time unchanged.
std::string combineDateAndTime(std::string_view dateTime, std::string_view time);

}  // namespace qd::api

template <>
struct qd::record::Describe<qd::api::OnlineInvDetails> {
  using T = qd::api::OnlineInvDetails;
  static constexpr std::string_view name = "OnlineInvDetails";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Id, "", "id"),
      QD_FIELD(T, InvSrNo, "", "inv_sr_no"),
      QD_FIELD(T, InvTmplId, "", "inv_tmpl_id"),
      QD_FIELD(T, Invoicing, "", "invoicing"),
      QD_FIELD(T, InvNo, "", "inv_no"),
      QD_FIELD(T, CustName, "", "cust_name"),
      QD_FIELD(T, CustAdd, "", "cust_add"),
      QD_FIELD(T, CustMobile, "", "cust_mobile"),
      QD_FIELD(T, CustGstNo, "", "cust_gst_no"),
      QD_FIELD(T, OrderType, "", "order_type"),
      QD_FIELD(T, TabLabel, "", "tab_label"),
      QD_FIELD(T, NoOfPpl, "", "no_of_ppl"),
      QD_FIELD(T, OmsDate, "", "oms_date"),
      QD_FIELD(T, InvDate, "", "inv_date"),
      QD_FIELD(T, TotalAmt, "", "total_amt"),
      QD_FIELD(T, DiscType, "", "disc_type"),
      QD_FIELD(T, DiscCodeId, "", "disc_code_id"),
      QD_FIELD(T, DiscountPercentage, "", "discount_percentage"),
      QD_FIELD(T, PromoMeta, "", "promo_meta"),
      QD_FIELD(T, InvDisc, "", "inv_disc"),
      QD_FIELD(T, AmtBfTax, "", "amt_bf_tax"),
      QD_FIELD(T, InvTax, "", "inv_tax"),
      QD_FIELD(T, InvTaxAmt, "", "inv_tax_amt"),
      QD_FIELD(T, RoundOff, "", "round_off"),
      QD_FIELD(T, InvAmt, "", "inv_amt"),
      QD_FIELD(T, PymtStatus, "", "pymt_status"),
      QD_FIELD(T, RcptDetails, "", "rcpt_details"),
      QD_FIELD(T, RcptAmt, "", "rcpt_amt"),
      QD_FIELD(T, InvNcv, "", "inv_ncv"),
      QD_FIELD(T, InvStatus, "", "inv_status"),
      QD_FIELD(T, Tot, "", "tot"),
      QD_FIELD(T, TokenNo, "", "token_no"),
      QD_FIELD(T, Apc, "", "apc"),
      QD_FIELD(T, InvBy, "", "inv_by"),
      QD_FIELD(T, PymtRcvdBy, "", "pymt_rcvd_by"),
  };
};

template <>
struct qd::record::Describe<qd::api::OnlineKotItem> {
  using T = qd::api::OnlineKotItem;
  static constexpr std::string_view name = "OnlineKotItem";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Id, "", "id"),
      QD_FIELD(T, ItemId, "", "item_id"),
      QD_FIELD(T, ItemName, "", "item_name"),
      QD_FIELD(T, Qty, "", "qty"),
      QD_FIELD(T, Price, "", "price"),
      QD_FIELD(T, SpInst, "", "sp_inst"),
      QD_FIELD(T, UserId, "", "user_id"),
      QD_FIELD(T, CreatedAt, "", "created_at"),
      QD_FIELD(T, KotNcv, "", "kot_ncv"),
      QD_FIELD(T, ItemDiscType, "", "item_disc_type"),
      QD_FIELD(T, ItemDisc, "", "item_disc"),
      QD_FIELD(T, ItemDiscAmt, "", "item_disc_amt"),
      QD_FIELD(T, ItemTax, "", "item_tax"),
      QD_FIELD(T, ItemTaxAmt, "", "item_tax_amt"),
      QD_FIELD(T, TokenNo, "", "token_no"),
      QD_FIELD(T, VrntJson, "", "vrnt_json"),
      QD_FIELD(T, AoiJson, "", "aoi_json"),
  };
};

template <>
struct qd::record::Describe<qd::api::OnlineOrderDetail> {
  using T = qd::api::OnlineOrderDetail;
  static constexpr std::string_view name = "OnlineOrderDetail";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, KotInstance, "", "kot_instance"),
      QD_FIELD(T, KotBy, "", "kot_by"),
      QD_FIELD(T, KotTime, "", "kot_time"),
      QD_FIELD(T, Kots, "", "kots"),
  };
};

template <>
struct qd::record::Describe<qd::api::InvoiceDetailsAPI> {
  using T = qd::api::InvoiceDetailsAPI;
  static constexpr std::string_view name = "InvoiceDetailsAPI";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, InvDetails, "", "inv_details"),     QD_FIELD(T, InvBy, "", "inv_by"),
      QD_FIELD(T, PymtRcvdBy, "", "pymt_rcvd_by"),    QD_FIELD(T, RcptDetails, "", "rcpt_details"),
      QD_FIELD(T, OrderDetails, "", "order_details"),
  };
};

template <>
struct qd::record::Describe<qd::api::InvoiceDetailsAPIEnvelope> {
  using T = qd::api::InvoiceDetailsAPIEnvelope;
  static constexpr std::string_view name = "InvoiceDetailsAPIEnvelope";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Status, "", "status"),
      QD_FIELD(T, Data, "", "data"),
      QD_FIELD(T, Message, "", "message"),
  };
};

template <>
struct qd::record::Describe<qd::api::UpdateInvoiceTableRequest> {
  using T = qd::api::UpdateInvoiceTableRequest;
  static constexpr std::string_view name = "UpdateInvoiceTableRequest";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, InvId, "", "inv_id"),
      QD_FIELD(T, InvNo, "", "inv_no"),
      QD_FIELD(T, NewTableId, "", "new_table_id"),
      QD_FIELD(T, NewTableLabel, "", "new_table_label"),
      QD_FIELD(T, OldTableId, "", "old_table_id"),
      QD_FIELD(T, OldTableLabel, "", "old_table_label"),
      QD_FIELD(T, UpdatedBy, "", "updated_by"),
  };
};

template <>
struct qd::record::Describe<qd::api::UpdateInvoiceTableData> {
  using T = qd::api::UpdateInvoiceTableData;
  static constexpr std::string_view name = "UpdateInvoiceTableData";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, InvNo, "", "inv_no"),
      QD_FIELD(T, TableId, "", "table_id"),
      QD_FIELD(T, TabLabel, "", "tab_label"),
  };
};

template <>
struct qd::record::Describe<qd::api::UpdateInvoiceTableError> {
  using T = qd::api::UpdateInvoiceTableError;
  static constexpr std::string_view name = "UpdateInvoiceTableError";
  static constexpr auto fields = std::tuple{QD_FIELD(T, Msg, "", "msg")};
};

template <>
struct qd::record::Describe<qd::api::UpdateInvoiceTableResponse> {
  using T = qd::api::UpdateInvoiceTableResponse;
  static constexpr std::string_view name = "UpdateInvoiceTableResponse";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Status, "", "status"),
      QD_FIELD(T, Message, "", "message"),
      QD_FIELD(T, Data, "", "data"),
      QD_FIELD(T, Error, "", "error"),
  };
};
