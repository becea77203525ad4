// Locale-independent text helpers shared by every layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qd {

// A decimal integer: optional "+" or "-", then digits only, within int64.
std::optional<int64_t> ParseInt64(std::string_view s);

// A double in decimal or exponent notation, with an optional sign; "inf",
// "infinity" and "nan" in any case are accepted. A value beyond the double
// range is nothing; one too small to represent reads as zero.
std::optional<double> ParseFloat64(std::string_view s);

// Removes ASCII white space (blank, tab, CR, LF, VT, FF) at both ends.
std::string_view TrimSpace(std::string_view s);

std::vector<std::string> Split(std::string_view s, std::string_view sep);

// The parts with `sep` between them: Split undone.
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

bool StartsWith(std::string_view s, std::string_view prefix);

}  // namespace qd

namespace qd {

// A double in the shortest form that reads back exactly, in exponent form
// ("1e+06", "1e-05") from 1e6 on and below 1e-4: how a stored real reads
// when a text is asked of it.
std::string FormatFloatG(double d);

// The text in double quotes with escapes, as messages print a quoted value
// ("%q"): \" and \\, \a \b \f \n \r \t \v, other control bytes and
// invalid UTF-8 bytes as \xNN, invisible characters (C1 controls, non-blank
// spaces, format marks) as \uNNNN; every other character as it is.
std::string Quote(std::string_view s);

}  // namespace qd
