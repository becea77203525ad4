// Clock readings in the forms the system stores and prints.
//
// Local wall-clock text ("2025-03-07 18:05:09") comes from the process's
// local zone: the log's lines and file name, console and printed dates.
// Order times the store holds (invoices, KOTs and their lines, deletions,
// the companion apps' session times) are India Standard Time wall clock in
// the same form, whatever the machine's zone is, because the rules that
// read them back (table turnaround, kitchen delays, session freshness) and
// the back office take them as India Standard Time: written and read in one
// zone they agree on any machine, and on the machines the system is made
// for (set to India) they equal the local time. The store's own timestamps
// (CURRENT_TIMESTAMP columns, its journals) are UTC in the same form.
// India Standard Time is the zone Asia/Kolkata from the system time-zone
// database.
//
// All functions are thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qd {

struct LocalTimeParts {
  int year, month, day, hour, minute, second;
  int weekday;  // 0 Sunday .. 6 Saturday
};

LocalTimeParts LocalNow();
LocalTimeParts LocalAt(std::chrono::system_clock::time_point t);

// "YYYY-MM-DD HH:MM:SS" in the local zone.
std::string LocalNowText();
std::string LocalText(std::chrono::system_clock::time_point t);
// "YYYY-MM-DD" in the local zone.
std::string LocalDateText();
// "YYYY-MM-DD HH:MM:SS" in India Standard Time: every order time the store
// holds is written with these. India has kept +05:30 without daylight
// saving since 1945: should the zone be missing from the time-zone
// database, that offset is used, so a write never fails for it.
std::string IndiaNowText();
std::string IndiaText(std::chrono::system_clock::time_point t);
// "YYYY-MM-DD" in India Standard Time.
std::string IndiaDateText();
// "YYYY-MM-DD HH:MM:SS" in UTC.
std::string UtcNowText();
// RFC 3339 in the local zone with the fraction of the second (nanoseconds,
// trailing zeros dropped, none for a whole second) and the zone's offset
// ("Z" for UTC): "2025-03-07T18:05:09.1234+05:30".
std::string LocalRFC3339(std::chrono::system_clock::time_point t);
std::string LocalNowRFC3339();

// Reads "YYYY-MM-DD HH:MM:SS" as wall-clock time in the named zone
// ("Asia/Kolkata"); nothing when the text or the zone is not valid.
std::optional<std::chrono::sys_seconds> ParseWallClockIn(std::string_view text, std::string_view zone);

// Whether the system time-zone database has the named zone.
bool ZoneAvailable(std::string_view zone);

inline constexpr std::string_view kIndiaZone = "Asia/Kolkata";

}  // namespace qd
