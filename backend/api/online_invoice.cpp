/*
 * Reads one invoice from the back office and maps it to the local invoice with its KOTs and lines,
 * and reports a table change of an invoice. FetchAndMapOnlineInvoice chains the two reading steps:
 * GetOnlineInvoiceDetails does the exchange, and MapOnlineInvoiceToLocal converts the answer
 * without any request or store access. The two endpoints judge `status` differently: the details
 * need exactly 1, the table change takes anything but 0.
 */
#include "backend/api/online_invoice.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "backend/config/app_config.h"
#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/core/time.h"
#include "backend/services/http_request.h"

namespace qd::api {

namespace {

// Invoice ids, numbers and table labels each way, no credential: both bodies
// may be logged when an exchange fails.
constexpr services::LogBodies kNoSecretBodies{.Request = true, .Answer = true};

std::string URL(std::string_view endpoint) {
  return config::AppConfigInstance.Get().APIBaseURL + std::string(endpoint);
}

// For the optional fields: an empty text from the cloud becomes an absent value, not an empty one.
std::optional<std::string> NullWhenEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}
// A 0 from the cloud counts as not set, so a real 0 cannot be told from a missing value.
std::optional<int64_t> NullWhenZero(int64_t v) {
  if (v == 0) return std::nullopt;
  return v;
}

// Item amounts: anything that is not a number reads 0.
double Number(std::string_view text) { return nf64(text).value_or(0); }

}  // namespace

// Absent means not a finite number, which keeps an unreadable amount apart from a real 0. "12.5"
// and "1e3" pass; "0x10" is refused for its "x".
std::optional<double> nf64(std::string_view text) {
  // Only decimal numbers: the texts "inf" and "nan" are none.
  for (char c : text) {
    // The cast matters: std::isalpha is undefined for a negative char, which bytes above 127 can
    // be.
    if (std::isalpha(static_cast<unsigned char>(c)) && c != 'e' && c != 'E') return std::nullopt;
  }
  auto v = ParseFloat64(text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// "2.5" gives 3, "-2.5" gives -3, "2.4" gives 2, and text that is no number gives 0.
int64_t parseQtyInt(std::string_view text) {
  auto v = nf64(text);
  if (!v) return 0;
  const double r = std::round(*v);  // halves away from zero
  // The bound is 2^63 as a double, one above the largest int64_t. Converting a value outside the
  // range would be undefined, so it is clamped first.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

// Puts a KOT's time on the invoice's day: "2024-05-01 13:20:00" with "14:05" gives "2024-05-01
// 14:05:00". The parse only tests that the date is valid, so that its first ten characters are the
// day; an invalid date is returned unchanged. `time` is expected as hours and minutes, since the
// seconds are appended.
std::string combineDateAndTime(std::string_view dateTime, std::string_view time) {
  if (dateTime.empty()) return std::string(time);
  if (!ParseWallClockIn(dateTime, "UTC") || time.empty()) return std::string(dateTime);
  return std::string(dateTime.substr(0, 10)) + " " + std::string(time) + ":00";
}

Result<InvoiceDetailsAPI> GetOnlineInvoiceDetails(int64_t invId) {
  json::OrderedJson body = {{"inv_id", invId}};
  InvoiceDetailsAPIEnvelope envelope;
  auto reply = services::SendHTTPRequest("POST", URL("get_inv_details"), body, true, envelope, kNoSecretBodies);
  if (!reply.ok()) {
    log::Printf("ERROR: HTTP get_inv_details invId={}: {}", invId, reply.error().Text());
    return Error::Wrap("http request failed", reply.error());
  }
  // The exchange itself worked, but the back office refused; its message goes into the error.
  if (envelope.Status != 1) {
    log::Printf("ERROR: API get_inv_details invId={} failed: {} (status={})", invId, envelope.Message, envelope.Status);
    return Error("api failed: " + envelope.Message);
  }
  return envelope.Data;
}

MappedInvoice MapOnlineInvoiceToLocal(const InvoiceDetailsAPI& details) {
  const OnlineInvDetails& d = details.InvDetails;
  MappedInvoice out;
  models::InvoiceMaster& inv = out.Invoice;
  inv.Id = d.Id;
  // Both ids take the cloud's id.
  inv.InvId = d.Id;
  inv.InvSrNo = NullWhenZero(d.InvSrNo);
  inv.InvTmplId = d.InvTmplId;
  inv.Invoicing = d.Invoicing;
  inv.InvNo = NullWhenEmpty(d.InvNo);
  inv.TabLabel = d.TabLabel;
  inv.InvDate = d.InvDate;
  inv.OmsDate = NullWhenEmpty(d.OmsDate);
  inv.CustName = NullWhenEmpty(d.CustName);
  inv.CustAdd = NullWhenEmpty(d.CustAdd);
  inv.CustMobile = NullWhenEmpty(d.CustMobile);
  inv.CustGstNo = NullWhenEmpty(d.CustGstNo);
  inv.NoOfPpl = d.NoOfPpl;
  inv.InvNcv = d.InvNcv;
  inv.InvStatus = d.InvStatus;
  inv.PymtStatus = d.PymtStatus;
  inv.InvDiscCodeId = NullWhenZero(d.DiscCodeId);
  inv.InvDiscType = NullWhenZero(d.DiscType);
  // Invoice amounts stay absent when unreadable, whereas the amounts of the lines below fall back
  // to 0 through Number.
  inv.DiscountPercentage = nf64(d.DiscountPercentage);
  inv.InvDisc = nf64(d.InvDisc);
  inv.InvAmtBfTax = nf64(d.AmtBfTax);
  inv.InvTax = NullWhenEmpty(d.InvTax);
  inv.InvTaxAmt = nf64(d.InvTaxAmt);
  inv.ItemTotalAmt = nf64(d.Apc);
  inv.InvTotalAmt = nf64(d.InvAmt);
  inv.RoundOff = nf64(d.RoundOff);
  inv.Receipt = NullWhenEmpty(d.RcptDetails);
  inv.RcptAmt = nf64(d.RcptAmt);
  // The invoice's own value wins; the one beside it in the answer is used only when that is empty.
  if (!d.InvBy.empty()) {
    inv.InvBy = d.InvBy;
  } else if (details.InvBy) {
    inv.InvBy = *details.InvBy;
  }
  inv.PymtRcvdBy = details.PymtRcvdBy && !details.PymtRcvdBy->empty() ? details.PymtRcvdBy : std::nullopt;
  inv.CreatedAt = d.InvDate;

  for (const OnlineOrderDetail& order : details.OrderDetails) {
    // The KOT's id is built from the invoice id and the instance: invoice 52, instance 3 gives
    // 52003. Ids stay distinct as long as instances are below 1000.
    models::TableKot kot;
    // Wraps rather than overflows on absurd ids; real ids stay far below.
    kot.Id = static_cast<int64_t>(static_cast<uint64_t>(d.Id) * 1000u + static_cast<uint64_t>(order.KotInstance));
    kot.OrderInstance = order.KotInstance;
    kot.OrderDate = combineDateAndTime(d.InvDate, order.KotTime);
    kot.KotInstanceId = fmt::format("{}-{}", d.Id, order.KotInstance);
    kot.InvId = d.Id;
    kot.ShortName = order.KotBy;
    kot.CreatedAt = NullWhenEmpty(kot.OrderDate);
    for (const OnlineKotItem& line : order.Kots) {
      // The first line with a user id names the KOT's creator; later lines do not change it.
      if (kot.CreatedBy == 0 && line.UserId != 0) kot.CreatedBy = line.UserId;
      models::OrderItem item;
      item.Id = line.Id;
      item.KotId = line.Id;
      item.ItemDiscAmt = Number(line.ItemDiscAmt);
      item.ItemDiscPct = Number(line.ItemDisc);
      item.ItemDiscType = line.ItemDiscType;
      item.ItemId = line.ItemId;
      item.ItemName = line.ItemName;
      item.KotNcv = line.KotNcv;
      item.SpInst = line.SpInst;
      item.VrntJson = line.VrntJson;
      item.AoiJson = line.AoiJson;
      item.ItemPrice = Number(line.Price);
      item.ItemQty = parseQtyInt(line.Qty);
      item.CreatedAt = NullWhenEmpty(line.CreatedAt);
      item.CreatedBy = line.UserId;
      kot.Item.push_back(std::move(item));
    }
    out.TableKots.push_back(std::move(kot));
  }
  return out;
}

Result<std::vector<models::TableKot>> FetchAndMapOnlineInvoice(int64_t invId, models::InvoiceMaster& invoice) {
  // Reset before the request, so after an error the caller holds a blank invoice and not the
  // values of an earlier one.
  invoice = models::InvoiceMaster{};
  auto details = GetOnlineInvoiceDetails(invId);
  if (!details.ok()) return details.error();
  MappedInvoice mapped = MapOnlineInvoiceToLocal(*details);
  invoice = std::move(mapped.Invoice);
  return std::move(mapped.TableKots);
}

Status UpdateInvoiceTableOnline(int64_t invId, std::string_view invNo, int64_t oldTableId, int64_t newTableId,
                                std::string_view oldTableLabel, std::string_view newTableLabel, int64_t userId) {
  UpdateInvoiceTableRequest request;
  request.InvId = invId;
  request.InvNo = std::string(invNo);
  request.NewTableId = newTableId;
  request.NewTableLabel = std::string(newTableLabel);
  request.OldTableId = oldTableId;
  request.OldTableLabel = std::string(oldTableLabel);
  request.UpdatedBy = userId;
  UpdateInvoiceTableResponse answer;
  auto reply = services::SendHTTPRequest("POST", URL("update_inv_table"), request, true, answer, kNoSecretBodies);
  if (!reply.ok()) return Error::Wrap("failed HTTP request update_inv_table", reply.error());
  if (answer.Status != 0) return Ok();
  // `message` is preferred; the nested error text is used only when it is empty.
  return Error("update_inv_table api error: " + (answer.Message.empty() ? answer.Error.Msg : answer.Message));
}

}  // namespace qd::api
