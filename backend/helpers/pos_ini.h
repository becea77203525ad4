// The LAN server port from pos.ini in the working directory.
//
// pos.ini holds lines "key=value". The first line that, trimmed of white
// space, begins with "Port=" decides (later ones are not read); its value,
// trimmed, must be a decimal integer. Called once at start-up, before any
// other thread runs; every outcome is also logged, since the shell goes on
// without looking at the error.
#pragma once

#include "backend/core/error.h"

namespace qd::helpers {

// Sets AppConfigInstance.Port from pos.ini. Errors (the port keeps its
// value): "failed to read pos.ini: CAUSE", "port not found or is empty in
// pos.ini", "invalid Port value 'VALUE' in pos.ini: CAUSE".
Status SetGlobalPOSiniVariable();

}  // namespace qd::helpers
