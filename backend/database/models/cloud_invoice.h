// The cloud invoice record: a billed invoice with its KOT lines in the form
// the back office's invoice upload takes, built from the store's records.
// The upload (backend/api/invoice_upload.h) reduces it to the compact wire
// form; the local reset of pending data logs it before emptying the orders.
//
// JSON form: keys in field order; the amounts as texts with exactly two
// decimals ("0.50", "-3.00"); a NULL store value as "" or 0; `tot` always
// empty; `kot` always a list ([] when no line is live), never null.
//
// Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "backend/core/error.h"
#include "backend/core/record.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/kot.h"

namespace qd::models {

// One live KOT line of the cloud invoice.
struct KOTItem {
  int64_t KotInstance = 0;  // the KOT's order_instance
  int64_t ItemId = 0;
  std::string ItemName;
  double ItemPrice = 0;
  int64_t ItemQty = 0;
  int64_t KotNcv = 0;
  int64_t ItemDiscType = 0;
  double ItemDiscPct = 0;
  double ItemDiscAmt = 0;
  int64_t SoftDelete = 0;  // always 0: removed lines are not sent
  std::string SoftDeleteAt;
  std::string SoftDeleteBy;  // always empty
  std::string CrAt;          // the KOT's created_at
  int64_t Isd = 0;
  int64_t Est = 0;
  int64_t Dtd = 0;
  int64_t DlvrBy = 0;
  std::string SpInst;
  std::string VrntJson;
  std::string AoiJson;
  double AddonPrice = 0;
};

// The cloud invoice.
struct Invoice {
  std::string InvNo;
  int64_t InvSrNo = 0;
  int64_t InvTmplId = 0;
  int64_t Invoicing = 0;
  std::string InvDate;
  std::string OmsDate;
  int64_t OmsDateId = 0;
  int64_t OrderType = 0;  // the invoice's inv_type
  int64_t TabId = 0;
  std::string TabLabel;
  std::string CustName;
  std::string CustAdd;
  std::string CustMobile;
  std::string CustGstNo;
  int64_t NoOfPpl = 0;
  double Disc = 0;  // discount_percentage
  int64_t DiscCodeId = 0;
  int64_t DiscType = 0;
  std::string PromoMeta;
  int64_t InvNcv = 0;
  std::string TotalAmt;  // item_total_amt
  std::string InvDisc;
  int64_t InvStatus = 0;
  std::string AmtBfTax;
  std::string InvTaxAmt;
  std::string RndOff;
  std::string InvAmt;  // inv_total_amt
  std::string RcptAmt;
  std::string RcptDetails;  // the receipt list's JSON text
  int64_t PymtRcvdBy = 0;   // pymt_rcvd_by_id
  int64_t PymtStatus = 0;
  std::string PreOrderId;
  int64_t CrBy = 0;
  std::string CrAt;
  std::string Tot;  // always empty
  std::vector<KOTItem> Kot;
};

// The cloud invoice of `invoice` with one line per item of `kots` (in
// order) whose soft_delete is 0, as JSON text. Callers pass the invoice's
// live KOTs (GetKotsByInvId). A number that is not finite cannot be encoded:
// logged as "Error marshalling invoice: <error>" and returned.
Result<std::string> CreateInvoiceJSON(const std::vector<TableKot>& kots, const InvoiceMaster& invoice);

}  // namespace qd::models

template <>
struct qd::record::Describe<qd::models::KOTItem> {
  using T = qd::models::KOTItem;
  static constexpr std::string_view name = "KOTItem";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, KotInstance, "", "kot_instance"),
      QD_FIELD(T, ItemId, "", "item_id"),
      QD_FIELD(T, ItemName, "", "item_name"),
      QD_FIELD(T, ItemPrice, "", "item_price"),
      QD_FIELD(T, ItemQty, "", "item_qty"),
      QD_FIELD(T, KotNcv, "", "kot_ncv"),
      QD_FIELD(T, ItemDiscType, "", "item_disc_type"),
      QD_FIELD(T, ItemDiscPct, "", "item_disc_pct"),
      QD_FIELD(T, ItemDiscAmt, "", "item_disc_amt"),
      QD_FIELD(T, SoftDelete, "", "soft_delete"),
      QD_FIELD(T, SoftDeleteAt, "", "soft_delete_at"),
      QD_FIELD(T, SoftDeleteBy, "", "soft_delete_by"),
      QD_FIELD(T, CrAt, "", "cr_at"),
      QD_FIELD(T, Isd, "", "isd"),
      QD_FIELD(T, Est, "", "est"),
      QD_FIELD(T, Dtd, "", "dtd"),
      QD_FIELD(T, DlvrBy, "", "dlvr_by"),
      QD_FIELD(T, SpInst, "", "sp_inst"),
      QD_FIELD(T, VrntJson, "", "vrnt_json"),
      QD_FIELD(T, AoiJson, "", "aoi_json"),
      QD_FIELD(T, AddonPrice, "", "addon_price"),
  };
};

template <>
struct qd::record::Describe<qd::models::Invoice> {
  using T = qd::models::Invoice;
  static constexpr std::string_view name = "Invoice";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, InvNo, "", "inv_no"),
      QD_FIELD(T, InvSrNo, "", "inv_sr_no"),
      QD_FIELD(T, InvTmplId, "", "inv_tmpl_id"),
      QD_FIELD(T, Invoicing, "", "invoicing"),
      QD_FIELD(T, InvDate, "", "inv_date"),
      QD_FIELD(T, OmsDate, "", "oms_date"),
      QD_FIELD(T, OmsDateId, "", "oms_date_id"),
      QD_FIELD(T, OrderType, "", "order_type"),
      QD_FIELD(T, TabId, "", "tab_id"),
      QD_FIELD(T, TabLabel, "", "tab_label"),
      QD_FIELD(T, CustName, "", "cust_name"),
      QD_FIELD(T, CustAdd, "", "cust_add"),
      QD_FIELD(T, CustMobile, "", "cust_mobile"),
      QD_FIELD(T, CustGstNo, "", "cust_gst_no"),
      QD_FIELD(T, NoOfPpl, "", "no_of_ppl"),
      QD_FIELD(T, Disc, "", "disc"),
      QD_FIELD(T, DiscCodeId, "", "disc_code_id"),
      QD_FIELD(T, DiscType, "", "disc_type"),
      QD_FIELD(T, PromoMeta, "", "promo_meta"),
      QD_FIELD(T, InvNcv, "", "inv_ncv"),
      QD_FIELD(T, TotalAmt, "", "total_amt"),
      QD_FIELD(T, InvDisc, "", "inv_disc"),
      QD_FIELD(T, InvStatus, "", "inv_status"),
      QD_FIELD(T, AmtBfTax, "", "amt_bf_tax"),
      QD_FIELD(T, InvTaxAmt, "", "inv_tax_amt"),
      QD_FIELD(T, RndOff, "", "rnd_off"),
      QD_FIELD(T, InvAmt, "", "inv_amt"),
      QD_FIELD(T, RcptAmt, "", "rcpt_amt"),
      QD_FIELD(T, RcptDetails, "", "rcpt_details"),
      QD_FIELD(T, PymtRcvdBy, "", "pymt_rcvd_by"),
      QD_FIELD(T, PymtStatus, "", "pymt_status"),
      QD_FIELD(T, PreOrderId, "", "pre_order_id"),
      QD_FIELD(T, CrBy, "", "cr_by"),
      QD_FIELD(T, CrAt, "", "cr_at"),
      QD_FIELD(T, Tot, "", "tot"),
      QD_FIELD(T, Kot, "", "kot", qd::record::kEmptyListAsArray),
  };
};
