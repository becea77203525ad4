// Loose conversions that never fail: a value they do not handle gives the
// zero of the result type. Login reads its session values through them (a
// missing key gives 0 or ""), and the import and the printer settings read
// numbers that arrive as JSON numbers or as numeric texts.
#pragma once

#include <cstdint>
#include <string>

#include "backend/core/value.h"

namespace qd::utils {

// Integers of every width, doubles (fraction dropped toward zero; NaN gives
// 0 and values beyond int64 saturate), decimal texts ("+7", "-7"; not "7.0"
// or " 7"). Anything else gives 0.
int64_t ToInt(const Value& v);

// Doubles, and texts in decimal or exponent notation ("inf" and "nan"
// included). Integers, booleans and everything else give 0.
double ToFloat(const Value& v);

// Platform-width integers as decimal text, texts unchanged, doubles with two
// decimals ("%.2f"). Fixed-width integers and everything else give "".
std::string ToString(const Value& v);

}  // namespace qd::utils
