// The tax lines of a menu item, kept in `items`.`item_tax` as a JSON list of
// ItemTax, for the invoice calculation.
//
// The rate travels as a JSON text holding a number ("2.5"); a bare JSON
// number is refused.
//
// Stateless; safe to call from concurrent tasks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/error.h"
#include "backend/core/json.h"
#include "backend/core/record.h"
#include "backend/database/db.h"

namespace qd::models {

// A number carried in JSON as a text ("2.5"). Decoding takes a text whose
// whole content is a JSON number; null and the text "null" leave the value
// unchanged; anything else is an error. Encoding writes the number as text.
struct QuotedFloat {
  double Number = 0;

  Status FromJson(const json::Json& j);
  json::OrderedJson ToJson() const;

  friend bool operator==(const QuotedFloat&, const QuotedFloat&) = default;
};

struct ItemTax {
  int64_t TaxID = 0;
  std::string Name;  // "SGST" and "CGST" are treated specially by the calculation
  QuotedFloat Rate;  // percent
};

// The tax lines of the item with that id. No row, a NULL `item_tax` or
// another store failure: that error unchanged (no-rows stays testable).
// The text "null" gives no lines. A text that is no ItemTax list:
// "unable to parse itemTax JSON: <cause>".
Result<std::vector<ItemTax>> GetTaxMenuItem(database::DBExecutor& db, int64_t itemId);

// The tax lines of a stored `item_tax` text, as GetTaxMenuItem reads them.
Result<std::vector<ItemTax>> ParseItemTaxes(std::string_view item_tax);

}  // namespace qd::models

template <>
struct qd::record::Describe<qd::models::ItemTax> {
  using T = qd::models::ItemTax;
  static constexpr std::string_view name = "ItemTax";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, TaxID, "", "tax_id"),
      QD_FIELD(T, Name, "", "tax"),
      QD_FIELD(T, Rate, "", "tax_rate"),
  };
};
