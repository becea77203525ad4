// The restaurant's data directories under the working directory.
//
// For the restaurant id N the layout is data/N with json, database,
// database/files and tmp below it, and the store file
// data/N/database/resto_N.db. CreateDataDirectoryByResto makes that layout
// the process's DBconfigInstance and DataPathsInstance (each swapped whole)
// and creates the directories that are missing, with the permissions 0755
// under the usual umask (never writable by others).
//
// Safe to call from any thread; two calls for different restaurants race
// only in which layout ends up current, as two logins would.
#pragma once

#include <string_view>

#include "backend/core/error.h"

namespace qd::helpers {

// `restoID` is the restaurant id in decimal. Errors: "RestoId is empty" and
// "invalid RestoId: ID" (nothing changed); "failed to create directory DIR:
// CAUSE" and "failed to check directory DIR: CAUSE" (the records stay
// replaced, directories made before stay). Gives true on success.
Result<bool> CreateDataDirectoryByResto(std::string_view restoID);

}  // namespace qd::helpers
