// Text helpers the ticket layouts and the print routing's log share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace qd::print_pdf {

// A ticket's columns count bytes: the printers' code pages are single-byte.
inline int Len(std::string_view s) { return static_cast<int>(s.size()); }

// n blanks; none for n <= 0.
inline std::string Spaces(int n) { return std::string(static_cast<size_t>(std::max(0, n)), ' '); }

// "[3 5]", as the log prints a list of ids.
inline std::string IdList(const std::vector<int64_t>& ids) { return fmt::format("[{}]", fmt::join(ids, " ")); }

}  // namespace qd::print_pdf
