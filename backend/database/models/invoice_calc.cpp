#include "backend/database/models/invoice_calc.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "backend/core/json.h"
#include "backend/core/log.h"
#include "backend/core/record.h"
#include "backend/database/models/table.h"
#include "backend/database/record_map.h"

namespace qd::models {
namespace {

// The two limits of a promotion, all the calculation reads of `promo_meta`.
struct PromoLimits {
  double MaxDiscAmt = 0;
  double MinBillAmt = 0;
};

}  // namespace
}  // namespace qd::models

template <>
struct qd::record::Describe<qd::models::PromoLimits> {
  using T = qd::models::PromoLimits;
  static constexpr std::string_view name = "PromoMeta";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, MaxDiscAmt, "", "max_disc_amt"),
      QD_FIELD(T, MinBillAmt, "", "min_bill_amt"),
  };
};

namespace qd::models {
namespace {

PromoLimits LimitsOf(const std::optional<std::string>& promo_meta) {
  PromoLimits limits;
  if (!promo_meta || promo_meta->empty()) return limits;
  if (!record::FromJsonText(*promo_meta, limits).ok()) return PromoLimits{};
  return limits;
}

bool IsLive(const TableKot& kot, const OrderItem& item) {
  return kot.SoftDelete.value_or(0) == 0 && item.SoftDelete == 0;
}

// One tax line: the amounts of every item carrying the tax id, with the
// name and rate of the last of them.
struct TaxLine {
  std::string Name;
  double Rate = 0;
  double Amount = 0;
};

// The tax of rate `rate` (percent) named `name` on the net amount.
double TaxOn(int64_t invoicing, const std::string& name, double rate, double net) {
  if (invoicing == InvoicingTaxExclusive) return rate * net / 100;
  // Inclusive: SGST and CGST are the two halves of one combined rate, each
  // taken out of the amount as half of the combined tax.
  const bool gst_half = name == "SGST" || name == "CGST";
  const double combined = gst_half ? 2 * rate : rate;
  const double denominator = 100 + combined;
  if (denominator == 0) return 0;
  const double tax = combined * net / denominator;
  return gst_half ? tax * 0.5 : tax;
}

std::string TaxLinesJson(const std::map<int64_t, TaxLine>& lines) {
  if (lines.empty()) return "null";
  json::OrderedJson out = json::OrderedJson::array();
  for (const auto& [id, line] : lines) {
    json::OrderedJson o = json::OrderedJson::object();
    o["tax"] = line.Name;
    o["tax_amt"] = fmt::format("{:.2f}", line.Amount);
    o["tax_id"] = id;
    o["tax_rate"] = fmt::format("{:.2f}", line.Rate);
    out.push_back(std::move(o));
  }
  return json::Dump(out);
}

// The invoice's inputs; an invoice that cannot be read counts as zeros.
InvoiceDiscountInputs ReadInputs(database::DBExecutor& exec, int64_t inv_id) {
  auto row = exec.QueryRow(
      "SELECT COALESCE(invoicing, 0), COALESCE(inv_disc_type, 0), COALESCE(discount_percentage, 0), "
      "COALESCE(inv_disc_code_id, 0), COALESCE(inv_ncv, 0), promo_meta FROM invoice_master WHERE id = ?",
      {inv_id});
  InvoiceDiscountInputs in;
  std::optional<std::string> promo_meta;
  if (!row.ok() || !database::Scan(*row, in.Invoicing, in.DiscType, in.DiscValue, in.PromoId, in.Ncv, promo_meta).ok()) {
    return InvoiceDiscountInputs{};
  }
  PromoLimits limits = LimitsOf(promo_meta);
  in.MaxDiscAmt = limits.MaxDiscAmt;
  in.MinBillAmt = limits.MinBillAmt;
  return in;
}

// What the calculation needs of the invoice's live KOTs, in one read: each
// KOT with its lines (item, price, quantity, no-charge code, removal), in id
// order, and each item's stored `item_tax` text (absent: no such item, or
// NULL).
struct LiveOrder {
  std::vector<TableKot> Kots;
  std::map<int64_t, std::optional<std::string>> TaxTexts;
};

Result<LiveOrder> ReadLiveOrder(database::DBExecutor& exec, int64_t inv_id) {
  auto rows = exec.Query(
      "SELECT tk.id, oi.item_id, oi.item_price, oi.item_qty, oi.kot_ncv, oi.soft_delete, i.item_tax "
      "FROM table_kot tk JOIN order_items oi ON oi.kot_id = tk.id LEFT JOIN items i ON i.id = oi.item_id "
      "WHERE tk.inv_id = ? AND tk.soft_delete = 0 ORDER BY tk.id, oi.id",
      {inv_id});
  if (!rows.ok()) return rows.error();
  LiveOrder order;
  for (const database::Row& row : *rows) {
    int64_t kot_id = 0;
    OrderItem line;
    std::optional<std::string> tax_text;
    Status s = database::Scan(row, kot_id, line.ItemId, line.ItemPrice, line.ItemQty, line.KotNcv, line.SoftDelete,
                              tax_text);
    if (!s.ok()) return s.error();
    if (order.Kots.empty() || order.Kots.back().Id != kot_id) {
      TableKot kot;
      kot.Id = kot_id;
      kot.SoftDelete = 0;
      order.Kots.push_back(std::move(kot));
    }
    order.TaxTexts.emplace(line.ItemId, std::move(tax_text));
    order.Kots.back().Item.push_back(std::move(line));
  }
  return order;
}

}  // namespace

InvoiceAmounts CalculateInvoiceAmounts(const InvoiceDiscountInputs& in, const std::vector<TableKot>& kots,
                                       const ItemTaxLookup& taxes_of) {
  InvoiceAmounts out;
  double& gross = out.Gross;
  for (const TableKot& kot : kots) {
    for (const OrderItem& item : kot.Item) {
      if (IsLive(kot, item) && item.KotNcv == NcvRegular) gross += static_cast<double>(item.ItemQty) * item.ItemPrice;
    }
  }

  double value = in.DiscValue;
  const bool promotion = in.PromoId > 0;
  if (promotion && in.MinBillAmt > 0 && gross < in.MinBillAmt) value = 0;

  double discount = 0, percent = 0;
  if (gross > 0) {
    if (in.DiscType == DiscountFlat) {
      discount = value;
      percent = value / gross * 100;
    } else if (in.DiscType == DiscountPercent) {
      percent = value;
      discount = value * gross / 100;
    }
    if (promotion && in.MaxDiscAmt > 0 && discount > in.MaxDiscAmt) {
      discount = in.MaxDiscAmt;
      percent = in.MaxDiscAmt / gross * 100;
    }
    // A discount never takes the bill below nothing, nor adds to it.
    if (!(discount > 0)) {
      discount = 0;
      percent = 0;
    } else if (discount > gross) {
      discount = gross;
      percent = 100;
    }
  }
  if (in.Ncv != NcvRegular && in.DiscType == DiscountNoCharge) {
    discount = gross;
    percent = 100;
  }
  out.Discount = discount;
  out.DiscountPercent = percent;

  const bool taxed = in.Invoicing == InvoicingTaxExclusive || in.Invoicing == InvoicingTaxInclusive;
  double net_total = 0, tax_total = 0;
  std::map<int64_t, TaxLine> lines;
  for (const TableKot& kot : kots) {
    for (const OrderItem& item : kot.Item) {
      if (!IsLive(kot, item) || item.KotNcv != NcvRegular) continue;
      const double net = static_cast<double>(item.ItemQty) * item.ItemPrice * (1 - percent / 100);
      net_total += net;
      if (!taxed) continue;
      auto taxes = taxes_of(item.ItemId);
      if (!taxes.ok()) {
        log::Printf("Error fetching taxes for item {}: {}\n", item.ItemId, taxes.error().Text());
        continue;
      }
      for (const ItemTax& t : *taxes) {
        const double tax = TaxOn(in.Invoicing, t.Name, t.Rate.Number, net);
        TaxLine& line = lines[t.TaxID];
        line.Amount += tax;
        line.Name = t.Name;
        line.Rate = t.Rate.Number;
        tax_total += tax;
      }
    }
  }
  out.TaxTotal = tax_total;

  // Without a tax mode the bill carries no tax: totals are the net amount.
  double grand = net_total;
  out.BeforeTax = net_total;
  if (in.Invoicing == InvoicingTaxExclusive) {
    grand = net_total + tax_total;
  } else if (in.Invoicing == InvoicingTaxInclusive) {
    out.BeforeTax = net_total - tax_total;
  }
  out.Unrounded = grand;
  out.GrandTotal = std::round(grand);  // halves away from zero
  out.RoundOff = std::fabs(grand - out.GrandTotal);
  out.TaxLines = TaxLinesJson(lines);
  return out;
}

Status CalculateInvoiceByInvId(database::DBExecutor& exec, int64_t inv_id) {
  auto order = ReadLiveOrder(exec, inv_id);
  if (!order.ok()) return Error("GetKotsByInvId error: " + order.error().Text());
  const InvoiceDiscountInputs in = ReadInputs(exec, inv_id);
  // Items of one tax class share one text: each text is decoded once. An
  // item without a text gets GetTaxMenuItem's own error.
  std::map<std::string, Result<std::vector<ItemTax>>, std::less<>> decoded;
  const InvoiceAmounts a = CalculateInvoiceAmounts(in, order->Kots, [&](int64_t item_id) {
    const std::optional<std::string>& text = order->TaxTexts[item_id];
    if (!text) return GetTaxMenuItem(exec, item_id);
    auto it = decoded.find(*text);
    if (it == decoded.end()) it = decoded.emplace(*text, ParseItemTaxes(*text)).first;
    return it->second;
  });

  log::Printf("Invoice ID {} Gross Total={:.2f}, Grand Total before rounding={:.2f}", inv_id, a.Gross, a.Unrounded);
  log::Printf(
      "Invoice ID {} Calculation: Gross Total={:.2f}, Discount={:.2f} ({:.2f}%), Total Before Tax={:.2f}, Total "
      "Tax={:.2f}, Round Off={:.2f}, Grand Total={:.2f}\n",
      inv_id, a.Gross, a.Discount, a.DiscountPercent, a.BeforeTax, a.TaxTotal, a.RoundOff, a.GrandTotal);

  if (inv_id == -1) return Ok();
  auto w = exec.Exec(
      "UPDATE invoice_master SET inv_disc = ?, inv_amt_bf_tax = ?, inv_tax_amt = ?, item_total_amt = ?, "
      "inv_total_amt = ?, round_off = ?, inv_tax = ? WHERE id = ?",
      {a.Discount, a.BeforeTax, a.TaxTotal, a.Gross, a.GrandTotal, a.RoundOff, a.TaxLines, inv_id});
  if (!w.ok()) return Error::Wrap(fmt::format("error updating invoice_master for invId {}", inv_id), w.error());
  return Ok();
}

Status CalculateInvoice(database::DBExecutor& exec, int64_t table_id) {
  auto table = GetTableByID(exec, table_id);
  if (!table.ok()) return Error("GetTableByID error: " + table.error().Text());
  if (Status s = CalculateInvoiceByInvId(exec, table->InvId); !s.ok()) {
    return Error("CalculateInvoiceByInvId error: " + s.error().Text());
  }
  return Ok();
}

}  // namespace qd::models
