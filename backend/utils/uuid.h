// Random (version 4) UUIDs in their usual text form: 36 characters, lower-case
// hexadecimal digits in groups of 8-4-4-4-12 separated by "-". The bits come
// from the kernel's random source. Safe to call from any thread.
#pragma once

#include <string>

namespace qd::utils {

std::string NewUUID();

}  // namespace qd::utils
