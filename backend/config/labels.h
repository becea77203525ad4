// The printed labels of the no-charge codes (kot_ncv / inv_ncv).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qd::config {

// 0 "" (regular), 1 "NO Charge", 2 "Complimentary", 3 "Void".
const std::map<int64_t, std::string>& NCVLabels();

// The label of a code; a code outside the table has the empty label.
std::string NcvLabel(int64_t code);

}  // namespace qd::config
