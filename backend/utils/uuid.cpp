/*
 * Draws 16 random bytes, overwrites the version and variant bits, and writes the result as
 * hexadecimal text.
 */
#include "backend/utils/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>

namespace qd::utils {

std::string NewUUID() {
  std::array<uint8_t, 16> b{};
  size_t got = 0;
  // getrandom may be interrupted by a signal; the loop then retries, and got keeps the bytes
  // already drawn.
  while (got < b.size()) {
    ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // No kernel source (a very old kernel): the library's own device.
      std::random_device rd;
      for (; got < b.size(); ++got) b[got] = static_cast<uint8_t>(rd());
    }
  }
  // Only the high nibble changes: 0xab becomes 0x4b.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  // Only the top two bits change: 0xff becomes 0xbf.
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0f]);
  }
  return out;
}

}  // namespace qd::utils
