/*
 * Two separate routes lead to OutputMenuCategory. One splits each compact item text by position
 * and skips items that are too short; the other decodes loose maps through the record layer and
 * gives up at the first one that does not fit. They share no state.
 */
#include "backend/utils/menu_transform.h"

#include <fmt/format.h>

#include "backend/core/json.h"
#include "backend/core/strings.h"

namespace qd::utils {
namespace {

constexpr size_t kItemFields = 12;

int64_t IntField(const std::string& part) { return ParseInt64(part).value_or(0); }

// A text that is present but empty stays empty; only an absent one becomes "null".
std::string TextOrNull(const std::optional<std::string>& text) { return text ? *text : "null"; }

}  // namespace

std::vector<OutputMenuCategory> TransformOMSMenuArray(const CompactMenu& categories) {
  std::vector<OutputMenuCategory> out;
  out.reserve(categories.size());
  for (const auto& in : categories) {
    OutputMenuCategory cat;
    cat.CategoryName = in.Cn;
    cat.ItemCatID = in.IcID;
    for (const auto& item : in.Items) {
      // Fields are known by position alone, so a "~" inside a name would move every later field
      // along by one.
      std::vector<std::string> f = Split(item.X, "~");
      // This check must come before the reads below, which index f[0] to f[11] unchecked.
      if (f.size() < kItemFields) continue;
      OutputMenuItem o;
      o.ID = IntField(f[0]);
      o.ItemName = f[1];
      o.ItemPrice = f[2];
      o.IsNonVeg = IntField(f[3]);
      o.ItemCatID = IntField(f[4]);
      o.KitchenCatID = IntField(f[5]);
      o.MenuType = IntField(f[6]);
      o.TaxTmplID = IntField(f[7]);
      o.TaxTmplMastID = IntField(f[8]);
      o.IsFsi = IntField(f[9]);
      o.DeliveryTime = IntField(f[10]);
      o.IsNotAvailable = IntField(f[11]);
      o.ItemTax = TextOrNull(item.Y);
      o.PriceTmpl = TextOrNull(item.P);
      o.SpInst = TextOrNull(item.Z);
      o.Vrnt = TextOrNull(item.V);
      o.Aoi = TextOrNull(item.A);
      cat.Items.push_back(std::move(o));
    }
    // Added even when all its items were skipped, so out[i] still belongs to categories[i].
    out.push_back(std::move(cat));
  }
  return out;
}

Result<std::vector<OutputMenuCategory>> ConvertToOutputMenuCategory(const ValueList& values) {
  std::vector<OutputMenuCategory> out;
  out.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    auto failed = [i] { return Error(fmt::format("failed to convert item at index {} to OutputMenuCategory", i)); };
    if (values[i].kind() != Kind::Map) return failed();
    // Through the text, so that whole numbers, which loose values hold as
    // doubles, decode into the integer fields.
    auto j = json::Parse(json::Dump(values[i]));
    if (!j.ok()) return failed();
    OutputMenuCategory cat;
    // The early return discards the categories already decoded, so the caller gets the full list
    // or an error.
    if (!record::FromJson(*j, cat).ok()) return failed();
    out.push_back(std::move(cat));
  }
  return out;
}

}  // namespace qd::utils
