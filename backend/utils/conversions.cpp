/*
 * Each function branches on the kind of the value, leaves texts to the core parsers, and replaces
 * a failed parse with zero.
 */
#include "backend/utils/conversions.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "backend/core/strings.h"

namespace qd::utils {

int64_t ToInt(const Value& v) {
  if (v.is_signed_int()) return v.as_int();
  switch (v.kind()) {
    case Kind::Double: {
      double d = v.as_double();
      if (std::isnan(d)) return 0;
      // As a double this literal rounds up to 2^63, the first value int64 cannot hold, so >=
      // catches it. Both limits must be tested before the cast, which is undefined out of range.
      if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
      if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(d);
    }
    case Kind::String:
      return ParseInt64(v.as_string()).value_or(0);
    default:
      return 0;
  }
}

double ToFloat(const Value& v) {
  switch (v.kind()) {
    case Kind::Double:
      return v.as_double();
    case Kind::String:
      return ParseFloat64(v.as_string()).value_or(0);
    default:
      return 0;
  }
}

std::string ToString(const Value& v) {
  switch (v.kind()) {
    case Kind::Int:
      return std::to_string(v.as_int());
    case Kind::String:
      return v.as_string();
    case Kind::Double:
      return fmt::format("{:.2f}", v.as_double());
    default:
      return "";
  }
}

}  // namespace qd::utils
