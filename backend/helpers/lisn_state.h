// The invoice serial state file, lisn_state.json in the restaurant's tmp
// directory (and, for reading, any JSON object file there such as the saved
// login answer): `lisn` is the next serial number, `lisn_used` is true once
// the invoice template's first serial has been used.
//
// Writers rewrite the file whole: keys in ascending order, 4 blanks of indent
// per level, a line break at the end, whole numbers without a fraction, and
// every other key of the file kept. Every read and read-modify-write of the
// process runs under one lock, so concurrent writers never lose each other's
// key. A rewrite of the same length within one disk sector (the numbering's
// usual case) is written in place, any other replaces the file in one
// rename: a crash never leaves a part of a file. All functions are safe from
// any thread.
#pragma once

#include <string_view>

#include "backend/core/error.h"

namespace qd::helpers {

inline constexpr std::string_view kLisnStateFile = "lisn_state.json";

// The number under `lisn` of the JSON object in the named file of
// RestoTMPDir. Errors: "failed to open file: CAUSE", "failed to decode JSON
// file: CAUSE" (also for a document that is no object), "lisn not found or is
// not a string in the file" (missing, or not a number). Callers that count a
// failure as -1 take value_or(-1).
Result<double> LisnTokenFromFile(std::string_view fileName);

// Stores `lisn` in the named file, keeping its other keys; a file that is
// missing or holds no JSON object counts as empty. Errors: "failed to open
// file for writing: CAUSE", "failed to encode JSON to file: CAUSE" (a
// non-finite number among them; the file is then left as it was).
Status SetLisnToFile(std::string_view fileName, double lisn);

// Whether the named file holds the JSON boolean true under `lisn_used`; any
// failure gives false.
bool IsLisnUsed(std::string_view fileName);

// Stores `lisn_used` true in the named file, as SetLisnToFile stores `lisn`.
Status MarkLisnUsed(std::string_view fileName);

// Stores `lisn` and `lisn_used` true in one rewrite of the named file: the
// numbering's one durable write per serial. Errors as SetLisnToFile's.
Status SaveLisnState(std::string_view fileName, double lisn);

}  // namespace qd::helpers
