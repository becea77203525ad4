// Standard Base64 (RFC 4648 alphabet with "+" and "/", padded with "=").
// Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace qd::utils {

std::string Base64Encode(std::string_view bytes);

}  // namespace qd::utils
