// Loose values of the back office's replies as this client's messages print
// them: a text as it is, a number in its shortest form, true or false,
// "<nil>" for nothing, lists and maps as compact JSON. Pure; thread-safe.
#pragma once

#include <string>

#include "backend/core/value.h"

namespace qd::api {

std::string ValueText(const Value& v);

// Whether the value is the JSON number `n` (every reply number is a double).
bool IsNumber(const Value& v, double n);

}  // namespace qd::api
