/*
 * Builds the JSON text of one invoice for the back office from the stored invoice and its KOTs.
 * Header fields are copied with absent values replaced by empty text or 0, amounts become
 * two-decimal text, and the lines of the KOTs are flattened into one list. Nothing is
 * recalculated, so the totals must already be up to date in the `invoice` passed in.
 */
#include "backend/database/models/cloud_invoice.h"

#include <optional>

#include <fmt/format.h>

#include "backend/core/json.h"
#include "backend/core/log.h"

namespace qd::models {
namespace {

// An amount as the back office takes it: exactly two decimals, no grouping.
std::string TwoDecimals(const std::optional<double>& amount) { return fmt::format("{:.2f}", amount.value_or(0)); }

// Joins a line with the two values that only its KOT knows, the instance and the creation time;
// once the list is flat, KotInstance is what still ties a line to its KOT.
KOTItem LineOf(const TableKot& kot, const OrderItem& item) {
  KOTItem line;
  line.KotInstance = kot.OrderInstance;
  line.ItemId = item.ItemId;
  line.ItemName = item.ItemName;
  line.ItemPrice = item.ItemPrice;
  line.ItemQty = item.ItemQty;
  line.KotNcv = item.KotNcv;
  line.ItemDiscType = item.ItemDiscType;
  line.ItemDiscPct = item.ItemDiscPct;
  line.ItemDiscAmt = item.ItemDiscAmt;
  // Constant because CreateInvoiceJSON passes in only lines whose SoftDelete is 0.
  line.SoftDelete = 0;
  line.SoftDeleteAt = item.SoftDeleteAt.value_or("");
  line.CrAt = kot.CreatedAt.value_or("");
  line.Isd = item.IsDelivered;
  line.Est = item.EstServiceTime;
  // An absent delivery time or deliverer goes out as 0.
  line.Dtd = item.DeliveredAt.value_or(0);
  line.DlvrBy = item.DeliveredBy.value_or(0);
  line.SpInst = item.SpInst;
  line.VrntJson = item.VrntJson;
  line.AoiJson = item.AoiJson;
  line.AddonPrice = item.AddonPrice;
  return line;
}

}  // namespace

Result<std::string> CreateInvoiceJSON(const std::vector<TableKot>& kots, const InvoiceMaster& invoice) {
  Invoice out;
  out.InvNo = invoice.InvNo.value_or("");
  out.InvSrNo = invoice.InvSrNo.value_or(0);
  out.InvTmplId = invoice.InvTmplId;
  out.Invoicing = invoice.Invoicing;
  out.InvDate = invoice.InvDate;
  out.OmsDate = invoice.OmsDate.value_or("");
  out.OmsDateId = invoice.OmsDateId.value_or(0);
  out.OrderType = invoice.InvType;
  out.TabId = invoice.TableId;
  out.TabLabel = invoice.TabLabel;
  out.CustName = invoice.CustName.value_or("");
  out.CustAdd = invoice.CustAdd.value_or("");
  out.CustMobile = invoice.CustMobile.value_or("");
  out.CustGstNo = invoice.CustGstNo.value_or("");
  out.NoOfPpl = invoice.NoOfPpl;
  // The discount value as entered stays a number, unlike the amounts below, which go out as text.
  out.Disc = invoice.DiscountPercentage.value_or(0);
  out.DiscCodeId = invoice.InvDiscCodeId.value_or(0);
  out.DiscType = invoice.InvDiscType.value_or(0);
  out.PromoMeta = invoice.PromoMeta.value_or("");
  out.InvNcv = invoice.InvNcv;
  // 1234.5 becomes "1234.50" and an absent amount "0.00", so the receiver gets a number text in
  // either case.
  out.TotalAmt = TwoDecimals(invoice.ItemTotalAmt);
  out.InvDisc = TwoDecimals(invoice.InvDisc);
  out.InvStatus = invoice.InvStatus;
  out.AmtBfTax = TwoDecimals(invoice.InvAmtBfTax);
  out.InvTaxAmt = TwoDecimals(invoice.InvTaxAmt);
  out.RndOff = TwoDecimals(invoice.RoundOff);
  out.InvAmt = TwoDecimals(invoice.InvTotalAmt);
  out.RcptAmt = TwoDecimals(invoice.RcptAmt);
  out.RcptDetails = invoice.Receipt.value_or("");
  out.PymtRcvdBy = invoice.PymtRcvdById.value_or(0);
  out.PymtStatus = invoice.PymtStatus;
  out.PreOrderId = invoice.PreOrderId.value_or("");
  out.CrBy = invoice.CreatedBy;
  out.CrAt = invoice.CreatedAt;
  // Lines keep the order of the KOTs and of the items within each. A KOT of three lines with one
  // soft-deleted adds two; one whose lines are all deleted leaves no trace in the output.
  for (const TableKot& kot : kots) {
    for (const OrderItem& item : kot.Item) {
      if (item.SoftDelete == 0) out.Kot.push_back(LineOf(kot, item));
    }
  }

  // A marshalling failure is logged and returned unchanged, so the caller never gets partial text.
  auto text = json::Marshal(record::ToJson(out));
  if (!text.ok()) {
    log::Printf("Error marshalling invoice: {}", text.error().Text());
    return text.error();
  }
  return text;
}

}  // namespace qd::models
