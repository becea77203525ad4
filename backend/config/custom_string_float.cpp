/*
 * Parses a JSON amount and prints it back with two decimals, so the number 12.5 and the text
 * "12.5" both end as "12.50".
 */
#include "backend/config/custom_string_float.h"

#include <fmt/format.h>

#include "backend/core/strings.h"

namespace qd::config {

Status CustomStringFloat::FromJson(const json::Json& j) {
  if (j.is_null()) return Ok();
  if (j.is_string()) {
    if (auto d = ParseFloat64(j.get_ref<const std::string&>())) Text = fmt::format("{:.2f}", *d);
    return Ok();
  }
  if (j.is_number()) {
    Text = fmt::format("{:.2f}", j.get<double>());
    return Ok();
  }
  return Error("invalid CustomStringFloat format");
}

}  // namespace qd::config
