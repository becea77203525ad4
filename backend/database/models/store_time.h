// The times of order rows in the forms the store holds them.
//
// Order lines carry two forms of time text:
//  - "YYYY-MM-DD HH:MM:SS", the wall clock written by every insert and edit;
//  - the kitchen's delivery stamp, the same followed by a fraction of the
//    second and the zone offset ("2025-03-01 14:02:11.52+05:30").
// Both are read here, and only here, into instants: a text without an
// offset is India Standard Time wall clock (zone Asia/Kolkata from the
// system time-zone database), whatever the machine's own zone is; a text
// with an offset says its own zone. The delivery stamp is written in India
// Standard Time with its offset, so it reads back the same on any machine.
//
// All functions are pure and thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qd::models {

using StoreInstant = std::chrono::sys_time<std::chrono::nanoseconds>;

// Reads a stored time: "YYYY-MM-DD HH:MM:SS", optionally followed by a
// fraction (a point and 1 to 9 digits) and an offset ("+hh:mm" or
// "-hh:mm"). Nothing when the text is of neither form or the India zone is
// missing from the time-zone database (for a text without offset).
std::optional<StoreInstant> ParseStoreTime(std::string_view text);

// The delivery stamp of `t`: India Standard Time wall clock, the fraction of
// the second (trailing zeros dropped, nothing when zero) and "+05:30".
// Nothing when the India zone is missing.
std::optional<std::string> IndiaStampText(std::chrono::system_clock::time_point t);

// The date and time of a time as the store's row reader gives it (RFC 3339,
// "2025-03-07T18:05:09Z", "2025-03-01T14:02:11.52+05:30") as
// "YYYY-MM-DD HH:MM:SS": the wall clock as stored, fraction and offset
// dropped. Nothing when the text does not start with a date and time.
std::optional<std::string> WallClockText(std::string_view rfc3339);

}  // namespace qd::models
