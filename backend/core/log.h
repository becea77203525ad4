// The process-wide logger and the console.
//
// Every log line goes to one destination (standard error until the daily log
// file is opened) and begins with the local date and time as
// "YYYY/MM/DD HH:MM:SS ". There is no level filter: the level is the first
// word of the message ("INFO:", "WARN:", "ERROR:", "DEBUG:", "FATAL:").
// Each line is written whole and flushed at once, so a crash loses nothing
// that was logged. Lines from concurrent threads never interleave.
//
// The console (standard output) is for diagnostics nothing reads.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace qd::log {

// Writes one line; a line break is added unless the message ends with one.
void Write(std::string_view message);

template <class... A>
void Printf(fmt::format_string<A...> f, A&&... args) {
  Write(fmt::format(f, std::forward<A>(args)...));
}

// Routes the logger to `file` (not owned); nullptr routes it to standard error.
void SetOutput(std::FILE* file);

// The prefix of a line written now: "2025/03/07 18:05:09 ".
std::string LinePrefix();

}  // namespace qd::log

namespace qd::console {

// Writes the text to standard output as it is, and flushes it.
void Print(std::string_view text);

template <class... A>
void Printf(fmt::format_string<A...> f, A&&... args) {
  Print(fmt::format(f, std::forward<A>(args)...));
}

}  // namespace qd::console
