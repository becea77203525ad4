// The process-wide handle of the restaurant's store: the one the login
// opened (InitDB), with its schema in place.
//
// Thread-safety: the handle is replaced whole by InitDB; a task takes it once
// (DB()) and uses that pool throughout, and a replaced pool closes when its
// last user lets go of it.
#pragma once

#include <memory>
#include <string>

#include "backend/core/error.h"
#include "backend/database/db.h"

namespace qd::database {

// The current pool, or nullptr before the first successful InitDB.
std::shared_ptr<Pool> DB();

// Opens the store at `path`, runs the schema on it and makes it DB(); a task
// that finds the new handle finds the schema in place.
Status InitDB(const std::string& path);

// Closes DB() (shutdown): later callers find no handle; tasks still holding
// the pool finish on it.
void CloseDB();

}  // namespace qd::database
