/*
 * Gives the header's scan templates their texts: ScanCell reads a cell through CellText when its
 * kind does not fit the field directly, ConvertError words a conversion that failed, and ScanError
 * adds the column's index and name.
 */
#include "backend/database/record_map.h"

namespace qd::database::detail {

std::string_view SourceTypeName(const Value& v) {
  switch (v.kind()) {
    case Kind::Double: return "float64";
    case Kind::String: return "string";
    case Kind::Time: return "time.Time";
    case Kind::Nil: return "nil";
    default: return "int64";
  }
}

std::string CellText(const Value& v) {
  switch (v.kind()) {
    case Kind::String:
    case Kind::Time: return v.as_string();
    case Kind::Double: return FormatFloatG(v.as_double());
    case Kind::Bool: return v.as_bool() ? "true" : "false";
    case Kind::Uint: return std::to_string(v.as_uint());
    default:
      // A signed integer cell holding 1 becomes "1", which ScanCell accepts as true for a bool
      // field.
      if (v.is_signed_int()) return std::to_string(v.as_int());
      return "";
  }
}

Error ScanError(size_t index, std::string_view column, const std::string& why) {
  return Error(fmt::format("sql: Scan error on column index {}, name \"{}\": {}", index, column, why));
}

Error ConvertError(const Value& v, std::string_view dest, std::string_view why) {
  return Error(fmt::format("converting driver.Value type {} (\"{}\") to a {}: {}", SourceTypeName(v), CellText(v), dest,
                           why));
}

}  // namespace qd::database::detail
