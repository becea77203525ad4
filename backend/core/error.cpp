#include "backend/core/error.h"

namespace qd {

Error Error::Wrap(std::string_view context, const Error& cause) {
  Error e(std::string(context) + ": " + cause.text_);
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

Error ErrNoRows() {
  // The text callers have always shown when a row is missing.
  return Error::WithDetail("sql: no rows in result set", NoRowsDetail{});
}

}  // namespace qd
