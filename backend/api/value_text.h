// Loose values of the back office's replies as this client's messages print
// them: a text as it is, a number in its shortest exact form (exponent form
// such as 1e+06 from one million up), true or false, "<nil>" for nothing,
// lists and maps as compact JSON. Pure; thread-safe.
#pragma once

#include <string>

#include "backend/core/error.h"
#include "backend/core/value.h"

namespace qd::api {

std::string ValueText(const Value& v);

// Whether the value is the JSON number `n` (every reply number is a double).
bool IsNumber(const Value& v, double n);

// The error of a reply whose `status` is not the JSON number 1:
// "response status is not 1, message: MESSAGE" (the reply's `message`).
Error StatusNotOne(const Value& reply);

}  // namespace qd::api
