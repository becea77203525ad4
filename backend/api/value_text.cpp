/*
 * Prints loosely typed reply values by switching on their kind, and builds the bad-status error
 * from that text.
 */
#include "backend/api/value_text.h"

#include "backend/core/json.h"
#include "backend/core/strings.h"

namespace qd::api {

// A time prints as its stored text, unquoted like a string.
std::string ValueText(const Value& v) {
  switch (v.kind()) {
    case Kind::Nil:
      return "<nil>";
    case Kind::Bool:
      return v.as_bool() ? "true" : "false";
    case Kind::Double:
      return FormatFloatG(v.as_double());
    case Kind::String:
    case Kind::Time:
      return v.as_string();
    default:
      return json::Dump(v);
  }
}

// The kind is tested first, so the text "1" does not match 1.
bool IsNumber(const Value& v, double n) { return v.kind() == Kind::Double && v.as_double() == n; }

// A null `message` makes the error end in "<nil>".
Error StatusNotOne(const Value& reply) {
  return Error("response status is not 1, message: " + ValueText(reply["message"]));
}

}  // namespace qd::api
