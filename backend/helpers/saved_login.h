// The saved login reply: response_body.json in the restaurant's tmp
// directory (RestoTMPDir of DataPathsInstance), replaced at every successful
// online login and read back by the offline login and the support ticket.
//
// It holds the `data` object of the back office's login reply as JSON with
// four blanks of indent, keys in ascending order, without `pin`, and with
// `token` protected for this operating-system user (data_protection.h). The
// file is written whole (a temporary file, then one rename) and readable by
// this user only (0600).
//
// Reading unprotects a protected `token`; a plain `token` of an older file is
// taken unchanged. Thread-safe.
#pragma once

#include <string_view>

#include "backend/core/error.h"
#include "backend/core/value.h"

namespace qd::helpers {

inline constexpr std::string_view kResponseBodyFile = "response_body.json";

// Writes `data` as the saved reply. A `token` that is no text is protected
// as its JSON text. Errors: the encoding's ("json: unsupported value: ..."),
// the protection's, "open PATH: ...", "write ...", "rename ..." (the
// previous file then stays).
Status SaveResponseBody(const ValueMap& data);

// The saved reply in the named file of RestoTMPDir (callers pass
// kResponseBodyFile), numbers as doubles. Errors: "tmp dir not configured
// (RestoTMPDir is empty) " (with the empty value), "login data not found at
// PATH", "unable to read login file PATH: CAUSE", "invalid JSON in login
// file PATH: CAUSE" (also for a document that is no object), "unable to
// unprotect token in login file PATH: CAUSE" (a lost key or changed bytes:
// the marked text is never handed out as the token).
Result<ValueMap> GetLocalSavedLoginResponse(std::string_view fileName);

}  // namespace qd::helpers
