// The invoice (one `invoice_master` row): its record, its JSON form, the
// shared invoice enumerations and column shapes, and the plain reads.
//
// JSON form: the plain form (plain_json.h), named in the invoice's
// description, so that ToJson(const InvoiceMaster&), record::ToJson, the
// record's text and records that hold invoices all give the 53 keys the
// pages and the companion apps receive: nullable fields first, an absent
// value as 0 or "" (pre_order_id stays at its column position). The map form
// (database::StructToMap) keeps nulls.
//
// Reads run on the executor given (inside a caller's transaction they see
// its writes) and take no lock; their errors are the store's own, unwrapped.
// A NULL in a plain column fails the read; short_name reads "--" for NULL.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "backend/config/custom_string_float.h"
#include "backend/core/error.h"
#include "backend/core/json.h"
#include "backend/core/record.h"
#include "backend/database/db.h"
#include "backend/database/models/plain_json.h"

namespace qd::models {

// `inv_status` and `inv_flag`, always changed together.
enum InvoiceState : int64_t { InvoiceRunning = 0, InvoiceBilled = 9 };
// `pymt_status`.
enum PaymentStatus : int64_t { PaymentUnpaid = 0, PaymentPaid = 1 };
// `inv_disc_type`, `item_disc_type`; an absent value counts as none.
enum DiscountType : int64_t { DiscountNone = 0, DiscountFlat = 1, DiscountPercent = 2, DiscountNoCharge = 9 };
// `inv_ncv`, `kot_ncv`; labels in config::NCVLabels().
enum NcvCode : int64_t { NcvRegular = 0, NcvNoCharge = 1, NcvComplimentary = 2, NcvVoid = 3 };
// `invoicing` of templates and invoices.
enum Invoicing : int64_t { InvoicingTaxExclusive = 1, InvoicingTaxInclusive = 2 };
// `order_type` of tables and sections.
enum OrderKind : int64_t { OrderKindDineIn = 1, OrderKindTakeaway = 2, OrderKindRoom = 3, OrderKindDelivery = 4 };

struct InvoiceMaster {
  int64_t Id = 0;
  int64_t InvFlag = 0;
  int64_t InvTmplId = 0;
  int64_t Invoicing = 0;
  std::optional<int64_t> InvSrNo;
  int64_t InvId = 0;
  std::optional<std::string> InvNo;
  std::optional<std::string> OmsDate;
  std::optional<int64_t> OmsDateId;
  std::string LastInstance;
  int64_t TableId = 0;
  std::string TabLabel;
  std::string InvDate;
  int64_t UserId = 0;
  std::optional<std::string> CustName;
  std::optional<std::string> CustAdd;
  std::optional<std::string> CustMobile;
  int64_t NoOfPpl = 0;
  std::optional<std::string> CustGstNo;
  int64_t InvNcv = 0;
  std::optional<int64_t> InvDiscCodeId;
  std::optional<int64_t> InvDiscType;
  std::optional<double> DiscountPercentage;
  std::optional<std::string> PromoMeta;
  std::optional<double> InvDisc;
  std::optional<double> InvAmtBfTax;
  std::optional<std::string> InvTax;
  std::optional<double> InvTaxAmt;
  std::optional<double> ItemTotalAmt;
  std::optional<double> InvTotalAmt;
  std::optional<double> RoundOff;
  int64_t InvStatus = 0;
  int64_t PymtStatus = 0;
  int64_t Updated = 0;
  int64_t InvType = 0;
  std::optional<std::string> Receipt;
  std::optional<double> RcptAmt;
  std::optional<int64_t> CustCatId;
  int64_t OrderClosed = 0;
  std::optional<int64_t> OrderClosedBy;
  int64_t InvById = 0;
  std::optional<int64_t> PymtRcvdById;
  std::string ShortName;
  std::string InvBy;
  std::optional<std::string> PymtRcvdBy;
  std::optional<std::string> PreOrderId;
  int64_t CreatedBy = 0;
  std::optional<int64_t> UpdatedBy;
  std::optional<std::string> UpdatedAt;
  std::string CreatedAt;
  int64_t SoftDelete = 0;
  std::optional<std::string> SoftDeleteAt;
  std::optional<int64_t> SoftDeleteBy;
};

// One payment line of `receipt` (read as the receipt item of the invoice list).
struct RcptDetail {
  int64_t AccId = 0;
  double Amt = 0;
};

// One tax line of `inv_tax`; `tax_amt` arrives as a text or a number.
struct InvTax {
  int64_t TaxID = 0;
  std::string Tax;
  std::string TaxRate;
  config::CustomStringFloat TaxAmt;
};

// The applied discount as stored in `promo_meta`.
struct PromoMeta {
  int64_t Id = 0;
  std::string PromoName;
  std::string PromoCode;
  int64_t DiscMode = 0;
  double DiscValue = 0;
  double MaxDiscAmt = 0;
  double MinBillAmt = 0;
};

// The customer fields of an invoice.
struct CustomerDetails {
  int64_t Id = 0;
  int64_t InvId = 0;
  int64_t NumberOfPeople = 0;
  std::optional<std::string> CustName;
  std::optional<std::string> CustMobile;
  std::optional<std::string> CustGstno;
};

// The invoice's JSON form (see the top of this file), as record::ToJson.
json::OrderedJson ToJson(const InvoiceMaster& invoice);

// The invoice with that id; the store's no-rows error when there is none.
Result<InvoiceMaster> GetInvoiceByID(database::DBExecutor& exec, int64_t id);

// The sales list: the billed invoices (inv_status 9), handed to `each` one
// at a time as the store reads them, none kept, for a list as long as
// everything the store keeps. payment_filter 0: unpaid only; 1: paid only,
// and with channel_id > 0 only those whose receipt has a line of that
// channel (an undecodable receipt excludes the invoice and is printed on the
// console); any other value: paid or not. No particular order. An error of
// `each` ends the reading and is returned, as is the store's.
Status GetInvoiceList(database::Pool& db, int64_t payment_filter, int64_t channel_id,
                      const std::function<Status(const InvoiceMaster&)>& each);

// The id of the (first) invoice whose inv_no is exactly `inv_no`; the
// store's no-rows error when none.
Result<int64_t> GetInvoiceIDByInvNo(database::DBExecutor& exec, std::string_view inv_no);

}  // namespace qd::models

template <>
struct qd::record::Describe<qd::models::InvoiceMaster> {
  using T = qd::models::InvoiceMaster;
  static constexpr std::string_view name = "InvoiceMaster";
  using JsonForm = qd::models::PlainJsonForm;
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Id, "id", "id"),
      QD_FIELD(T, InvFlag, "inv_flag", "inv_flag"),
      QD_FIELD(T, InvTmplId, "inv_tmpl_id", "inv_tmpl_id"),
      QD_FIELD(T, Invoicing, "invoicing", "invoicing"),
      QD_FIELD(T, InvSrNo, "inv_sr_no", "inv_sr_no"),
      QD_FIELD(T, InvId, "inv_id", "inv_id"),
      QD_FIELD(T, InvNo, "inv_no", "inv_no"),
      QD_FIELD(T, OmsDate, "oms_date", "oms_date"),
      QD_FIELD(T, OmsDateId, "oms_date_id", "oms_date_id"),
      QD_FIELD(T, LastInstance, "last_instance", "last_instance"),
      QD_FIELD(T, TableId, "table_id", "table_id"),
      QD_FIELD(T, TabLabel, "tab_label", "tab_label"),
      QD_FIELD(T, InvDate, "inv_date", "inv_date"),
      QD_FIELD(T, UserId, "user_id", "user_id"),
      QD_FIELD(T, CustName, "cust_name", "cust_name"),
      QD_FIELD(T, CustAdd, "cust_add", "cust_add"),
      QD_FIELD(T, CustMobile, "cust_mobile", "cust_mobile"),
      QD_FIELD(T, NoOfPpl, "no_of_ppl", "no_of_ppl"),
      QD_FIELD(T, CustGstNo, "cust_gst_no", "cust_gst_no"),
      QD_FIELD(T, InvNcv, "inv_ncv", "inv_ncv"),
      QD_FIELD(T, InvDiscCodeId, "inv_disc_code_id", "inv_disc_code_id"),
      QD_FIELD(T, InvDiscType, "inv_disc_type", "inv_disc_type"),
      QD_FIELD(T, DiscountPercentage, "discount_percentage", "discount_percentage"),
      QD_FIELD(T, PromoMeta, "promo_meta", "promo_meta"),
      QD_FIELD(T, InvDisc, "inv_disc", "inv_disc"),
      QD_FIELD(T, InvAmtBfTax, "inv_amt_bf_tax", "inv_amt_bf_tax"),
      QD_FIELD(T, InvTax, "inv_tax", "inv_tax"),
      QD_FIELD(T, InvTaxAmt, "inv_tax_amt", "inv_tax_amt"),
      QD_FIELD(T, ItemTotalAmt, "item_total_amt", "item_total_amt"),
      QD_FIELD(T, InvTotalAmt, "inv_total_amt", "inv_total_amt"),
      QD_FIELD(T, RoundOff, "round_off", "round_off"),
      QD_FIELD(T, InvStatus, "inv_status", "inv_status"),
      QD_FIELD(T, PymtStatus, "pymt_status", "pymt_status"),
      QD_FIELD(T, Updated, "updated", "updated"),
      QD_FIELD(T, InvType, "inv_type", "inv_type"),
      QD_FIELD(T, Receipt, "receipt", "receipt"),
      QD_FIELD(T, RcptAmt, "rcpt_amt", "rcpt_amt"),
      QD_FIELD(T, CustCatId, "cust_cat_id", "cust_cat_id"),
      QD_FIELD(T, OrderClosed, "order_closed", "order_closed"),
      QD_FIELD(T, OrderClosedBy, "order_closed_by", "order_closed_by"),
      QD_FIELD(T, InvById, "inv_by_id", "inv_by_id"),
      QD_FIELD(T, PymtRcvdById, "pymt_rcvd_by_id", "pymt_rcvd_by_id"),
      QD_FIELD(T, ShortName, "short_name", "short_name"),
      QD_FIELD(T, InvBy, "inv_by", "inv_by"),
      QD_FIELD(T, PymtRcvdBy, "pymt_rcvd_by", "pymt_rcvd_by"),
      // The pages have always received pre_order_id among the plain fields.
      QD_FIELD(T, PreOrderId, "pre_order_id", "pre_order_id", qd::models::kPlainJsonInPlace),
      QD_FIELD(T, CreatedBy, "created_by", "created_by"),
      QD_FIELD(T, UpdatedBy, "updated_by", "updated_by"),
      QD_FIELD(T, UpdatedAt, "updated_at", "updated_at"),
      QD_FIELD(T, CreatedAt, "created_at", "created_at"),
      QD_FIELD(T, SoftDelete, "soft_delete", "soft_delete"),
      QD_FIELD(T, SoftDeleteAt, "soft_delete_at", "soft_delete_at"),
      QD_FIELD(T, SoftDeleteBy, "soft_delete_by", "soft_delete_by"),
  };
};

template <>
struct qd::record::Describe<qd::models::RcptDetail> {
  using T = qd::models::RcptDetail;
  static constexpr std::string_view name = "RcptDetail";
  static constexpr auto fields = std::tuple{QD_FIELD(T, AccId, "", "acc_id"), QD_FIELD(T, Amt, "", "amt")};
};

template <>
struct qd::record::Describe<qd::models::InvTax> {
  using T = qd::models::InvTax;
  static constexpr std::string_view name = "InvTax";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, TaxID, "", "tax_id"),
      QD_FIELD(T, Tax, "", "tax"),
      QD_FIELD(T, TaxRate, "", "tax_rate"),
      QD_FIELD(T, TaxAmt, "", "tax_amt"),
  };
};

template <>
struct qd::record::Describe<qd::models::PromoMeta> {
  using T = qd::models::PromoMeta;
  static constexpr std::string_view name = "PromoMeta";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Id, "", "id"),
      QD_FIELD(T, PromoName, "", "promo_name"),
      QD_FIELD(T, PromoCode, "", "promo_code"),
      QD_FIELD(T, DiscMode, "", "disc_mode"),
      QD_FIELD(T, DiscValue, "", "disc_value"),
      QD_FIELD(T, MaxDiscAmt, "", "max_disc_amt"),
      QD_FIELD(T, MinBillAmt, "", "min_bill_amt"),
  };
};

template <>
struct qd::record::Describe<qd::models::CustomerDetails> {
  using T = qd::models::CustomerDetails;
  static constexpr std::string_view name = "CustomerDetails";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Id, "id", "id"),
      QD_FIELD(T, InvId, "inv_id", "inv_id"),
      QD_FIELD(T, NumberOfPeople, "number_of_people", "number_of_people"),
      QD_FIELD(T, CustName, "cust_name", "cust_name"),
      QD_FIELD(T, CustMobile, "cust_mobile", "cust_mobile"),
      QD_FIELD(T, CustGstno, "cust_gstno", "cust_gstno"),
  };
};
