// StructToJson: the compact JSON text of any value the record layer can
// encode (a described record, a type with its own JSON form, a list of
// them, a loose value, a JSON document), keys as the record's JSON form
// names them and in field order.
//
// A value that JSON cannot hold (a NaN or infinite number) is an error:
// "failed to marshal struct to JSON: CAUSE". Safe from any thread.
#pragma once

#include <string>
#include <type_traits>

#include "backend/core/error.h"
#include "backend/core/json.h"
#include "backend/core/record.h"

namespace qd::utils {

template <class T>
Result<std::string> StructToJson(const T& value) {
  Result<std::string> text = [&]() -> Result<std::string> {
    try {
      if constexpr (std::is_same_v<T, json::Json> || std::is_same_v<T, json::OrderedJson>) {
        return json::Marshal(value);
      } else {
        return json::Marshal(record::EncodeJson(value));
      }
    } catch (const std::exception& e) {
      // The record layer's JSON library reports its failures by throwing;
      // they must not leave this function as exceptions.
      return Error(e.what());
    }
  }();
  if (!text.ok()) return Error::Wrap("failed to marshal struct to JSON", text.error());
  return text;
}

}  // namespace qd::utils
