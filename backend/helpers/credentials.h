// The offline credential list data/jsrt.txt (relative to the working
// directory), one file for every restaurant on this computer.
//
// The content is entries joined by "," with nothing after the last one; an
// entry is four fields joined by "~": the restaurant id in decimal digits,
// the user name as typed, the password verifier and the local time it was
// stored ("YYYY-MM-DD HH:MM:SS"). Separators are not escaped: a user name
// holding one (or a line end) is refused, so no name can forge an entry.
//
// A password verifier is kVerifierMarker followed by the standard Base64 of
// libsodium's Argon2id string (crypto_pwhash_str, which holds its own random
// salt and cost; the Base64 hides the "," between its parameters), so the
// field holds neither "~" nor ",". A third field without the marker is a
// plain password of an older file: it still matches when it equals the
// password, and is rewritten hashed (its stored time kept) once it matches.
//
// Every rewrite replaces the whole file in one rename, created readable and
// writable by this user only (0600). Reads and rewrites of the file run under
// one process-wide lock, so concurrent logins never lose each other's entry.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/error.h"

namespace qd::helpers {

inline constexpr std::string_view kCredentialFile = "data/jsrt.txt";
inline constexpr std::string_view kVerifierMarker = "$qd-argon2id-b64$";
// What no stored user name may hold: the separators and line ends.
inline constexpr std::string_view kReservedCharacters = ",~\r\n";

// One entry of the list.
struct CredentialRecord {
  std::string RestoID;   // as stored: decimal digits in a well-formed file
  std::string UserName;
  std::string Verifier;  // the hashed form, or a plain password of an older file
  std::string StoredAt;
};

// The Argon2id cost of new verifiers, an option of each call that makes
// one. Existing verifiers carry their own cost, so changing it never breaks
// a stored entry.
struct PasswordHashCost {
  unsigned long long OpsLimit;
  size_t MemLimit;
};
PasswordHashCost InteractivePasswordHashCost();  // libsodium's interactive limits: the default
PasswordHashCost MinimumPasswordHashCost();      // the lowest limits: tests only

// A new verifier of `password` with a fresh random salt. Errors:
// "failed to hash password" (out of memory).
Result<std::string> MakePasswordVerifier(std::string_view password,
                                         const PasswordHashCost& cost = InteractivePasswordHashCost());

// Whether the third field of an entry carries the verifier marker.
bool IsPasswordVerifier(std::string_view field);

// Whether the field accepts the password: a verifier that verifies it, or a
// plain field equal to it. A marked field that does not decode accepts
// nothing.
bool FieldAcceptsPassword(std::string_view field, std::string_view password);

// Keeps the entry of this restaurant and user after an online login, so that
// only the latest password passes the offline check:
//  - an entry whose password still matches stays (a plain one is rewritten
//    hashed; further entries of the same restaurant and user are removed; a
//    failure of that rewrite is harmless and not reported);
//  - an entry with another password is replaced in its place by a new one;
//  - without an entry, a new one is added at the end.
// A missing file counts as empty. Errors: "user name holds a character the
// credential list reserves ("," "~" or a line end)" (nothing written),
// "failed to read file: CAUSE",
// "failed to open file: CAUSE", "failed to write to file: CAUSE" (the file
// is then left as it was), "failed to hash password".
Status StoreCredentials(std::string_view userName, std::string_view password, int64_t restoID,
                        const PasswordHashCost& cost = InteractivePasswordHashCost());

// The outcome of the offline check of a user name and password.
struct CredentialLookup {
  std::optional<CredentialRecord> Match;
  std::string Message;       // for the page when there is no match
  std::optional<Error> Err;  // a failure of the file
};

// The first well-formed entry (exactly four fields) in file order whose user
// name equals `userName` exactly and whose third field accepts the password;
// the restaurant id is not compared. A matched plain entry is rewritten
// hashed (a failed rewrite changes nothing). Logs the file failures and each
// malformed entry as the offline login reports them. Messages: "Local
// credential file not found.", "Failed to open local credential file:
// CAUSE", "Failed to read local credential file: CAUSE" (each with Err), and
// "Credentials not found or not valid in local file." (no Err).
CredentialLookup FindLocalCredentials(std::string_view userName, std::string_view password,
                                      const PasswordHashCost& cost = InteractivePasswordHashCost());

}  // namespace qd::helpers
