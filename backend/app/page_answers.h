// The answer shapes of the page methods that answer a SendResponse:
// success with data and a message; a failed step (message = the error's
// text, the error attached); a failed step with a fixed text of its own; a
// refusal by a rule (only the message).
//
// Thread-safety: all of it may be used from any page-call task.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "backend/config/send_response.h"
#include "backend/core/error.h"
#include "backend/core/value.h"

namespace qd::app {

config::SendResponse Succeeded(ValueMap data, std::string message = {});
config::SendResponse Failed(const Error& err);
config::SendResponse Failed(std::string message, const Error& err);
config::SendResponse Refused(std::string message);
// Logs `log_prefix` followed by the error's text, and answers Failed(err).
config::SendResponse LoggedFailure(std::string_view log_prefix, const Error& err);

// A count as the answers' data carries it.
inline Value Count(int64_t n) { return Value(static_cast<long long>(n)); }

}  // namespace qd::app
