// Data protection for the current operating-system user: keeps a secret
// (the cloud session token in the saved login reply) unreadable to other
// users of this computer.
//
// A protected value is the marker kProtectedMarker followed by the Base64 of
// a random nonce and the secret-box (XSalsa20-Poly1305) of the plain text,
// sealed with a random 32-byte key of this user. The key lives in a file
// readable by this user only (mode 0600, in a directory of mode 0700),
// outside the working directory: $XDG_CONFIG_HOME/qorvel-dide/, else
// ~/.config/qorvel-dide/, file "data_protection.key". Protect creates the key
// when it is missing; Unprotect never does, so a lost key is an error, never
// a silent new key. A value that cannot be unprotected (wrong key, changed
// bytes, bad form) is an error: callers must not use the marked text itself.
//
// InitDataProtection must have run once (start-up, before any thread);
// afterwards every function is safe from any thread. Two threads or two
// processes creating the key at once end up with the same key.
#pragma once

#include <string>
#include <string_view>

#include "backend/core/error.h"

namespace qd::helpers {

// Initialises the crypto library; later calls give the first result.
// Error: "failed to initialise libsodium".
Status InitDataProtection();

// The text that starts every protected value.
inline constexpr std::string_view kProtectedMarker = "qd-protected:v1:";

// The key file of this user, or the override set for tests.
std::string DataProtectionKeyPath();
// Replaces the key file location (tests); an empty path restores the default.
void SetDataProtectionKeyPath(std::string path);

// Whether the text carries the protection marker.
bool IsProtected(std::string_view text);

// The protected form of `plain`. Errors: "failed to create data protection
// key PATH: CAUSE", "failed to read data protection key PATH: CAUSE".
Result<std::string> Protect(std::string_view plain);

// The plain text of a protected value. Errors: "value is not protected",
// "data protection key not found at PATH", "failed to read data protection
// key PATH: CAUSE" (also a key file that other users may read), "protected
// value is malformed", "protected value cannot be unprotected with this
// user's key".
Result<std::string> Unprotect(std::string_view text);

}  // namespace qd::helpers
