// The back office's compact menu and its transformation into full item
// records for the master-data import.
//
// In the compact form each item is one text `x` of twelve fields joined by
// "~" (id, item_name, item_price, is_nonveg, item_cat_id, kitchen_cat_id,
// menu_type, tax_tmpl_id, tax_tmpl_mast_id, is_fsi, delivery_time, is_na)
// plus five optional texts: taxes `y`, prices by price template `p`, special
// instructions `z`, variants `v` and add-ons `a`.
//
// The transformation never fails: it drops what it cannot read. Everything
// here is stateless and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/error.h"
#include "backend/core/record.h"
#include "backend/core/value.h"

namespace qd::utils {

struct InputMenuItem {
  std::string X;
  std::optional<std::string> Y;
  std::optional<std::string> P;
  std::optional<std::string> Z;
  std::optional<std::string> V;
  std::optional<std::string> A;
};

struct InputMenuCategory {
  std::string Cn;
  int64_t IcID = 0;
  std::vector<InputMenuItem> Items;
};

// The menu as the back office sends it.
using CompactMenu = std::vector<InputMenuCategory>;

struct OutputMenuItem {
  int64_t ID = 0;
  std::string ItemName;
  std::string ItemPrice;  // the text as sent, not a number
  int64_t MenuType = 0;
  int64_t ItemCatID = 0;
  int64_t KitchenCatID = 0;
  int64_t IsNonVeg = 0;
  std::string SpInst;
  std::string Vrnt;
  std::string Aoi;
  std::string PriceTmpl;
  int64_t IsFsi = 0;
  int64_t TaxTmplID = 0;
  std::string ItemTax;
  int64_t TaxTmplMastID = 0;
  int64_t DeliveryTime = 0;
  int64_t IsNotAvailable = 0;
};

struct OutputMenuCategory {
  std::string CategoryName;
  int64_t ItemCatID = 0;
  std::vector<OutputMenuItem> Items;
};

// One output category per input category, in order, with the items that
// have at least twelve fields in `x` (later fields are ignored). Integer
// fields that are no decimal integer read 0; name and price are taken as
// they stand; an absent optional text becomes the text "null".
std::vector<OutputMenuCategory> TransformOMSMenuArray(const CompactMenu& categories);

// The import's loose list back into categories: every element must be a map
// in the JSON form of an OutputMenuCategory. The first that is not gives
// "failed to convert item at index <i> to OutputMenuCategory" and no list.
Result<std::vector<OutputMenuCategory>> ConvertToOutputMenuCategory(const ValueList& values);

}  // namespace qd::utils

template <>
struct qd::record::Describe<qd::utils::InputMenuItem> {
  using T = qd::utils::InputMenuItem;
  static constexpr std::string_view name = "InputMenuItem";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, X, "", "x"), QD_FIELD(T, Y, "", "y"), QD_FIELD(T, P, "", "p"),
      QD_FIELD(T, Z, "", "z"), QD_FIELD(T, V, "", "v"), QD_FIELD(T, A, "", "a"),
  };
};

template <>
struct qd::record::Describe<qd::utils::InputMenuCategory> {
  using T = qd::utils::InputMenuCategory;
  static constexpr std::string_view name = "InputMenuCategory";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Cn, "", "cn"),
      QD_FIELD(T, IcID, "", "ic_id"),
      QD_FIELD(T, Items, "", "items"),
  };
};

template <>
struct qd::record::Describe<qd::utils::OutputMenuItem> {
  using T = qd::utils::OutputMenuItem;
  static constexpr std::string_view name = "OutputMenuItem";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, ID, "", "id"),
      QD_FIELD(T, ItemName, "", "item_name"),
      QD_FIELD(T, ItemPrice, "", "item_price"),
      QD_FIELD(T, MenuType, "", "menu_type"),
      QD_FIELD(T, ItemCatID, "", "item_cat_id"),
      QD_FIELD(T, KitchenCatID, "", "kitchen_cat_id"),
      QD_FIELD(T, IsNonVeg, "", "is_nonveg"),
      QD_FIELD(T, SpInst, "", "sp_inst"),
      QD_FIELD(T, Vrnt, "", "vrnt"),
      QD_FIELD(T, Aoi, "", "aoi"),
      QD_FIELD(T, PriceTmpl, "", "price_tmpl"),
      QD_FIELD(T, IsFsi, "", "is_fsi"),
      QD_FIELD(T, TaxTmplID, "", "tax_tmpl_id"),
      QD_FIELD(T, ItemTax, "", "item_tax"),
      QD_FIELD(T, TaxTmplMastID, "", "tax_tmpl_mast_id"),
      QD_FIELD(T, DeliveryTime, "", "delivery_time"),
      QD_FIELD(T, IsNotAvailable, "", "is_na"),
  };
};

template <>
struct qd::record::Describe<qd::utils::OutputMenuCategory> {
  using T = qd::utils::OutputMenuCategory;
  static constexpr std::string_view name = "OutputMenuCategory";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, CategoryName, "", "category_name"),
      QD_FIELD(T, ItemCatID, "", "item_cat_id"),
      QD_FIELD(T, Items, "", "items"),
  };
};
