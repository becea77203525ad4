// CustomStringFloat: an amount held as text with exactly two decimals, that
// decodes the same whether the JSON carries it as a number or as a text.
#pragma once

#include <string>

#include "backend/core/error.h"
#include "backend/core/json.h"

namespace qd::config {

struct CustomStringFloat {
  std::string Text;

  // A text that parses as a number, or a number, becomes that number with two
  // decimals; a text that does not parse, or null, leaves the value as it is;
  // anything else is "invalid CustomStringFloat format".
  Status FromJson(const json::Json& j);
  json::OrderedJson ToJson() const { return Text; }

  friend bool operator==(const CustomStringFloat&, const CustomStringFloat&) = default;
};

}  // namespace qd::config
