// The LAN server port from pos.ini in the working directory.
//
// pos.ini holds lines "key=value". The first line that, trimmed of white
// space, begins with "Port=" decides (later ones are not read); its value,
// trimmed, must be a decimal integer from 1 to 65535. Called once at
// start-up, before any other thread runs; every outcome is also logged,
// since the shell goes on without looking at the error.
#pragma once

#include <string>
#include <string_view>

#include "backend/core/error.h"

namespace qd::helpers {

// Sets AppConfigInstance.Port from pos.ini. Errors (the port keeps its
// value): "failed to read pos.ini: CAUSE", "port not found or is empty in
// pos.ini", "invalid Port value 'VALUE' in pos.ini: CAUSE" (CAUSE for a
// number outside 1..65535: "not a TCP port (1 to 65535); keeping port N").
Status SetGlobalPOSiniVariable();

// The three other keys start-up reads, each by the same line rule, which is
// stricter than the port's: a line counts for a key only when it begins at
// its very first character with "Base_Dir=", "ep=" or "ls=" (case-sensitive,
// no leading blanks); the value is the rest of the line trimmed of white
// space (a carriage return included); the last such line wins, even when
// its value is empty.
struct PosIniSettings {
  std::string BaseDir;     // "Base_Dir="
  std::string APIBaseURL;  // "ep="
  std::string WEBURL;      // "ls="
};
PosIniSettings ParsePosIniSettings(std::string_view text);

// Reads pos.ini and applies what it holds: a non-empty value replaces
// BaseDir, APIBaseURL or WEBURL of AppConfigInstance; an empty or absent one
// leaves the setting as it was. When the file was read, logs "BaseDir : V"
// with the file's value (empty when none) and answers true; a missing or
// unreadable file changes and logs nothing and answers false.
bool ApplyPosIniSettings();

}  // namespace qd::helpers
