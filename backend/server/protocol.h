// The LAN protocol between the point of sale and its companion apps (the
// waiter app, product 6, and the kitchen display app, product 7): the request
// envelope, the reply and push envelope, the codes, and their reader and
// encoder.
//
// Every request and every reply or push is one WebSocket text frame holding
// one JSON object. The reader is strict, as the peers rely on:
//  - keys that are not listed are ignored; a missing key, or one whose value
//    is null, leaves its field at zero (0, "", empty list, empty block);
//  - key names match regardless of ASCII letter case (an exact match wins);
//    when a key appears more than once, the last one decides;
//  - an integer field takes only a JSON integer without fraction or exponent
//    that fits in 64 bits, a text field only a string, a number field any
//    number, a list field an array;
//  - a value of the wrong JSON type makes the whole message unreadable.
// The encoder writes the five envelope keys in their fixed order; inside the
// payload, maps (ValueMap) have their keys in ascending byte order and records
// (Value::Json) keep their field order.
//
// Everything here is pure and thread-safe; it needs neither the store nor the
// network, so it can be exercised on its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/error.h"
#include "backend/core/record.h"
#include "backend/core/value.h"
#include "backend/database/models/invoice.h"

namespace qd::server {

// The longest request a connection accepts; a longer one closes it (1009).
inline constexpr size_t kMaxRequestBytes = 262144;

// Product ids of the companion apps.
enum CompanionProduct : int64_t {
  kProductCaptain = 6,  // the waiter app
  kProductKitchen = 7,  // the kitchen display app
};

// Reply codes ("pa") that are not an action number.
namespace code {
inline constexpr std::string_view kRefused = "0";         // ReplyRefused
inline constexpr std::string_view kPendingItems = "97";   // ReplyPendingItems
inline constexpr std::string_view kNotAllowed = "98";     // ReplyNotAllowed
inline constexpr std::string_view kFailed = "99";         // ReplyFailed
inline constexpr std::string_view kKeepAlive = "90";      // ReplyKeepAlive
inline constexpr std::string_view kTableUpdate = "100";   // PushTableUpdate
inline constexpr std::string_view kCustomerOrders = "101";  // PushCustomerOrders
inline constexpr std::string_view kKitchenUpdate = "57";  // PushKitchenUpdate
inline constexpr std::string_view kLoggedOut = "8";       // PushLoggedOut
}  // namespace code

// The text of a "99" when the server could not do what was asked (a failed
// handler, a store that would not commit, a full slow lane): the app retries.
inline constexpr std::string_view kServerFailed = "Server error, please try again.";

// The customer block of a request.
struct CD {
  std::string Cn;   // customer name
  std::string Cm;   // mobile number
  int64_t Nop = 0;  // number of persons
  std::string Cgn;  // GST number
  std::string Ca;   // address
};

// One KOT line sent by the waiter app.
struct KOTCaptain {
  int64_t Id = 0;
  int64_t IsEdited = 0;
  std::string ItemAmt;
  double ItemPrice = 0;
  int64_t ItemID = 0;
  std::string ItemName;
  int64_t KitchenCatID = 0;
  int64_t KotNcv = 0;
  std::string OrderDate;
  double Price = 0;
  std::string VariantJSON;
  std::string AddonsJSON;
  int64_t Qty = 0;
  std::string ShortName;
  int64_t SoftDelete = 0;
  std::string SpInst;
  std::string Notes;
};

// The data of an action.
struct CV {
  int64_t Sid = 0;  // the session id the connect handed out
  int64_t LastSyncPrint = 0;
  int64_t TabID = 0;
  int64_t TableID = 0;
  int64_t Type = 0;
  std::string PreOrderID;
  std::vector<KOTCaptain> Kot;
  CD Cd;
  int64_t KotID = 0;
  std::string KotIDs;
  int64_t Isd = 0;
  int64_t Lst = 0;  // Unix seconds
  double TotalRcptAmount = 0;
  std::vector<models::RcptDetail> RcptData;
};

// A request.
struct IncomingMessage {
  int64_t Ca = 0;  // the action
  int64_t Ui = 0;  // users.id of the staff user
  std::string Imei;
  std::string Di;  // device description
  CV Cv;
  int64_t Pid = 0;  // CompanionProduct
  std::string V;    // app version
  std::string MsgID;
};

// Every reply and push.
struct OutgoingMessage {
  std::string MsgID;  // echoed only where the dispatcher says so
  std::string Pa;     // the reply code
  Value Pv;           // null, a text, a map or a record
  bool Ss = false;
  int64_t Rat = 0;    // Unix milliseconds when MsgID is echoed, else 0
};

// Reads one request. Not JSON, not an object (null reads as an empty
// request) or a field of the wrong type: an error saying why.
Result<IncomingMessage> ReadRequest(std::string_view text);

// The JSON text of a reply or push; fails only on a number that JSON cannot
// hold (NaN, infinity).
Result<std::string> EncodeMessage(const OutgoingMessage& m);

// The message in the plain printed form of the log lines:
// "{msgId pa pv ss rat}", a map as "map[key:value ...]", null as "<nil>".
std::string PrintedForm(const OutgoingMessage& m);

// Unix time in milliseconds, as "rat" carries it.
int64_t NowMillis();

}  // namespace qd::server

template <>
struct qd::record::Describe<qd::server::CD> {
  using T = qd::server::CD;
  static constexpr std::string_view name = "CD";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Cn, "", "cn"),   QD_FIELD(T, Cm, "", "cm"), QD_FIELD(T, Nop, "", "nop"),
      QD_FIELD(T, Cgn, "", "cgn"), QD_FIELD(T, Ca, "", "ca"),
  };
};

template <>
struct qd::record::Describe<qd::server::KOTCaptain> {
  using T = qd::server::KOTCaptain;
  static constexpr std::string_view name = "KOTCaptain";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Id, "", "id"),
      QD_FIELD(T, IsEdited, "", "is_edited"),
      QD_FIELD(T, ItemAmt, "", "item_amt"),
      QD_FIELD(T, ItemPrice, "", "item_price"),
      QD_FIELD(T, ItemID, "", "item_id"),
      QD_FIELD(T, ItemName, "", "item_name"),
      QD_FIELD(T, KitchenCatID, "", "kitchen_cat_id"),
      QD_FIELD(T, KotNcv, "", "kot_ncv"),
      QD_FIELD(T, OrderDate, "", "order_date"),
      QD_FIELD(T, Price, "", "price"),
      QD_FIELD(T, VariantJSON, "", "variant_json"),
      QD_FIELD(T, AddonsJSON, "", "addons_json"),
      QD_FIELD(T, Qty, "", "qty"),
      QD_FIELD(T, ShortName, "", "short_name"),
      QD_FIELD(T, SoftDelete, "", "soft_delete"),
      QD_FIELD(T, SpInst, "", "sp_inst"),
      QD_FIELD(T, Notes, "", "notes"),
  };
};

template <>
struct qd::record::Describe<qd::server::CV> {
  using T = qd::server::CV;
  static constexpr std::string_view name = "CV";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Sid, "", "sid"),
      QD_FIELD(T, LastSyncPrint, "", "last_sync_print"),
      QD_FIELD(T, TabID, "", "tab_id"),
      QD_FIELD(T, TableID, "", "table_id"),
      QD_FIELD(T, Type, "", "type"),
      QD_FIELD(T, PreOrderID, "", "pre_order_id"),
      QD_FIELD(T, Kot, "", "kot"),
      QD_FIELD(T, Cd, "", "cd"),
      QD_FIELD(T, KotID, "", "kot_id"),
      QD_FIELD(T, KotIDs, "", "kot_ids"),
      QD_FIELD(T, Isd, "", "isd"),
      QD_FIELD(T, Lst, "", "lst"),
      QD_FIELD(T, TotalRcptAmount, "", "total_rcpt_amount"),
      QD_FIELD(T, RcptData, "", "rcpt_data"),
  };
};

template <>
struct qd::record::Describe<qd::server::IncomingMessage> {
  using T = qd::server::IncomingMessage;
  static constexpr std::string_view name = "IncomingMessage";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Ca, "", "ca"),   QD_FIELD(T, Ui, "", "ui"),   QD_FIELD(T, Imei, "", "imei"),
      QD_FIELD(T, Di, "", "di"),   QD_FIELD(T, Cv, "", "cv"),   QD_FIELD(T, Pid, "", "pid"),
      QD_FIELD(T, V, "", "v"),     QD_FIELD(T, MsgID, "", "msgId"),
  };
};
