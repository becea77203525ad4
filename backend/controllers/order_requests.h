// The requests of the order screens and of the waiter app's billing, and
// their decoders. The page bridge and the LAN server decode through the same
// functions, so both read a request alike:
//
//   Result<SubmitKotRequest>       DecodeSubmitKotRequest(const json::Json&)
//   Result<GenerateInvoiceRequest> DecodeGenerateInvoiceRequest(const json::Json&)
//   Result<SubmitInvoiceRequest>   DecodeSubmitInvoiceRequest(const json::Json&)
//
// and, for a request that is still JSON text, the same three with "Text"
// appended (DecodeSubmitKotRequestText(std::string_view), ...), which parse
// first.
//
// Decoding rules (one JSON object per request):
//  - a key that the record does not name is ignored (the screens send
//    `tab_type` and `inv_tmpl_id` where no record reads them);
//  - a missing key, or a JSON null, leaves the field at zero: 0, "", an empty
//    list; a request without `cust_details` therefore changes no stored
//    customer field;
//  - keys are matched exactly, else without regard to letter case;
//  - "integer" fields take JSON integers only; "number" fields take any JSON
//    number; `disc_type` and `disc_code_id` are numbers kept as their whole
//    part, truncated toward zero (2.9 is 2, -0.5 is 0);
//  - a value of the wrong JSON kind (a text for a number, 1.5 for an
//    integer) fails the decoding with an error naming the field, such as
//    "json: cannot unmarshal string into field SubmitKotOrderDetails.table_id
//    of type int"; so does a text that is not JSON.
// Texts are taken as they arrive: `pre_order_id` is the text of a JSON list
// of ids and is never parsed here.
//
// The item lines are the store's OrderItem records (their request keys
// `variant_id`, `variant_json`, `addons_json` included), the payment lines
// the store's RcptDetail records.
//
// Stateless; every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "backend/core/error.h"
#include "backend/core/json.h"
#include "backend/core/record.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/kot.h"

namespace qd::controllers {

// The request's customer block (`cust_details`). Not the store's record of
// the same name (models::CustomerDetails): this one is what a screen typed.
// Empty texts and NumPersons 0 mean "keep what the invoice holds".
struct CustomerDetails {
  std::string Name;     // cust_name
  std::string Mobile;   // cust_mobile; the screens send "-" when none was typed
  std::string Address;  // cust_address, stored as cust_add
  int64_t NumPersons = 0;  // no_of_persons, stored as no_of_ppl
  std::string GstNo;    // cust_gst_no
};

// A JSON number kept as its whole part, truncated toward zero. Numbers
// beyond the 64-bit range are refused.
struct TruncatedNumber {
  int64_t Value = 0;

  Status FromJson(const json::Json& j);
  json::OrderedJson ToJson() const { return Value; }
};

// `order_details` of a new KOT. OrderID and TabType are carried but not
// used: the stored table decides which invoice takes the KOT.
struct SubmitKotOrderDetails {
  int64_t OrderID = 0;
  int64_t TableID = 0;
  int64_t TabType = 0;
  std::string PreOrderId;  // text of a JSON list of online order ids; "" = none
};

// A new KOT on a table.
struct SubmitKotRequest {
  SubmitKotOrderDetails OrderDetails;
  CustomerDetails CustDetails;
  std::vector<models::OrderItem> KotItems;  // in the order the screen lists them
};

// `order_details` of the bill of a table.
struct GenerateInvoiceOrderDetails {
  int64_t InvId = 0;  // the invoice the screen had open (0 from the waiter app)
  int64_t TableID = 0;
  double Discount = 0;          // disc_val: an amount or a percentage
  TruncatedNumber DiscType;     // DiscountType
  TruncatedNumber DiscCodeID;   // the promotion, 0 = manual or none
  int64_t InvNcv = 0;           // NcvCode of the whole invoice
  double TotalRcptAmount = 0;   // the received amount, as the screen summed it
};

// Bill the running invoice of a table and record its payments.
struct GenerateInvoiceRequest {
  GenerateInvoiceOrderDetails OrderDetails;
  CustomerDetails CustDetails;
  std::vector<models::RcptDetail> RcptData;
};

// `order_details` of a quick-service order or of the edit of a bill.
struct SubmitInvoiceOrderDetails {
  int64_t OrderID = 0;  // the edited invoice (UpdateInvoice)
  int64_t TableID = 0;  // the order's free table (SubmitInvoice)
  double Discount = 0;
  TruncatedNumber DiscType;
  TruncatedNumber DiscCodeID;
  int64_t InvNcv = 0;
  double TotalRcptAmount = 0;
  std::string PreOrderId;
};

// A quick-service order billed in one step, or the edit of a billed invoice.
struct SubmitInvoiceRequest {
  SubmitInvoiceOrderDetails OrderDetails;
  CustomerDetails CustDetails;
  std::vector<models::OrderItem> KotItems;  // edits: id 0 = a line added
  std::vector<models::RcptDetail> RcptData;
};

Result<SubmitKotRequest> DecodeSubmitKotRequest(const json::Json& j);
Result<SubmitKotRequest> DecodeSubmitKotRequestText(std::string_view text);
Result<GenerateInvoiceRequest> DecodeGenerateInvoiceRequest(const json::Json& j);
Result<GenerateInvoiceRequest> DecodeGenerateInvoiceRequestText(std::string_view text);
Result<SubmitInvoiceRequest> DecodeSubmitInvoiceRequest(const json::Json& j);
Result<SubmitInvoiceRequest> DecodeSubmitInvoiceRequestText(std::string_view text);

}  // namespace qd::controllers

template <>
struct qd::record::Describe<qd::controllers::CustomerDetails> {
  using T = qd::controllers::CustomerDetails;
  static constexpr std::string_view name = "CustomerDetails";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Name, "", "cust_name"),
      QD_FIELD(T, Mobile, "", "cust_mobile"),
      QD_FIELD(T, Address, "", "cust_address"),
      QD_FIELD(T, NumPersons, "", "no_of_persons"),
      QD_FIELD(T, GstNo, "", "cust_gst_no"),
  };
};

template <>
struct qd::record::Describe<qd::controllers::SubmitKotOrderDetails> {
  using T = qd::controllers::SubmitKotOrderDetails;
  static constexpr std::string_view name = "SubmitKotOrderDetails";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, OrderID, "", "order_id"),
      QD_FIELD(T, TableID, "", "table_id"),
      QD_FIELD(T, TabType, "", "tab_type"),
      QD_FIELD(T, PreOrderId, "", "pre_order_id"),
  };
};

template <>
struct qd::record::Describe<qd::controllers::SubmitKotRequest> {
  using T = qd::controllers::SubmitKotRequest;
  static constexpr std::string_view name = "SubmitKotRequest";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, OrderDetails, "", "order_details"),
      QD_FIELD(T, CustDetails, "", "cust_details"),
      QD_FIELD(T, KotItems, "", "kot"),
  };
};

template <>
struct qd::record::Describe<qd::controllers::GenerateInvoiceOrderDetails> {
  using T = qd::controllers::GenerateInvoiceOrderDetails;
  static constexpr std::string_view name = "GenerateInvoiceOrderDetails";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, InvId, "", "inv_id"),
      QD_FIELD(T, TableID, "", "table_id"),
      QD_FIELD(T, Discount, "", "disc_val"),
      QD_FIELD(T, DiscType, "", "disc_type"),
      QD_FIELD(T, DiscCodeID, "", "disc_code_id"),
      QD_FIELD(T, InvNcv, "", "inv_ncv"),
      QD_FIELD(T, TotalRcptAmount, "", "total_rcpt_amount"),
  };
};

template <>
struct qd::record::Describe<qd::controllers::GenerateInvoiceRequest> {
  using T = qd::controllers::GenerateInvoiceRequest;
  static constexpr std::string_view name = "GenerateInvoiceRequest";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, OrderDetails, "", "order_details"),
      QD_FIELD(T, CustDetails, "", "cust_details"),
      QD_FIELD(T, RcptData, "", "rcpt_data"),
  };
};

template <>
struct qd::record::Describe<qd::controllers::SubmitInvoiceOrderDetails> {
  using T = qd::controllers::SubmitInvoiceOrderDetails;
  static constexpr std::string_view name = "SubmitInvoiceOrderDetails";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, OrderID, "", "order_id"),
      QD_FIELD(T, TableID, "", "table_id"),
      QD_FIELD(T, Discount, "", "disc_val"),
      QD_FIELD(T, DiscType, "", "disc_type"),
      QD_FIELD(T, DiscCodeID, "", "disc_code_id"),
      QD_FIELD(T, InvNcv, "", "inv_ncv"),
      QD_FIELD(T, TotalRcptAmount, "", "total_rcpt_amount"),
      QD_FIELD(T, PreOrderId, "", "pre_order_id"),
  };
};

template <>
struct qd::record::Describe<qd::controllers::SubmitInvoiceRequest> {
  using T = qd::controllers::SubmitInvoiceRequest;
  static constexpr std::string_view name = "SubmitInvoiceRequest";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, OrderDetails, "", "order_details"),
      QD_FIELD(T, CustDetails, "", "cust_details"),
      QD_FIELD(T, KotItems, "", "kot"),
      QD_FIELD(T, RcptData, "", "rcpt_data"),
  };
};
