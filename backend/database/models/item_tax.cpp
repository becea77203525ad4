/*
 * Turns the tax text stored with a menu item into ItemTax records. GetTaxMenuItem fetches the text
 * and leaves the decoding to ParseItemTaxes, while QuotedFloat holds the rule for rates written as
 * quoted numbers.
 */
#include "backend/database/models/item_tax.h"

#include <cctype>

#include "backend/core/strings.h"
#include "backend/database/record_map.h"

namespace qd::models {

Status QuotedFloat::FromJson(const json::Json& j) {
  if (j.is_null()) return Ok();
  if (!j.is_string()) {
    return Error("json: invalid use of ,string struct tag, trying to unmarshal unquoted value into float64");
  }
  const std::string& text = j.get_ref<const std::string&>();
  if (text == "null") return Ok();
  auto refused = [&] {
    return Error("json: invalid use of ,string struct tag, trying to unmarshal \"" + text + "\" into float64");
  };
  // Only a JSON number literal, with nothing around it.
  if (text.empty() || TrimSpace(text) != text) return refused();
  // JSON allows blanks around a value, so " 2.5" has to be refused before this parse. "2.5" gives
  // 2.5; "true" parses too, but is refused as no number.
  auto number = json::Parse(text);
  if (!number.ok() || !number->is_number()) return refused();
  Number = number->get<double>();
  return Ok();
}

json::OrderedJson QuotedFloat::ToJson() const { return json::FormatNumber(Number); }

Result<std::vector<ItemTax>> GetTaxMenuItem(database::DBExecutor& db, int64_t itemId) {
  auto row = db.QueryRow("SELECT item_tax FROM items WHERE id = ?", {Value(itemId)});
  if (!row.ok()) return row.error();
  std::string text;
  Status s = database::Scan(*row, text);
  if (!s.ok()) return s.error();
  return ParseItemTaxes(text);
}

Result<std::vector<ItemTax>> ParseItemTaxes(std::string_view item_tax) {
  auto j = json::Parse(item_tax);
  if (!j.ok()) return Error::Wrap("unable to parse itemTax JSON", j.error());
  std::vector<ItemTax> taxes;
  // A bad entry fails the whole list; the caller never gets the lines decoded before it.
  Status s = record::DecodeJson(*j, taxes, "ItemTax");
  if (!s.ok()) return Error::Wrap("unable to parse itemTax JSON", s.error());
  return taxes;
}

}  // namespace qd::models
