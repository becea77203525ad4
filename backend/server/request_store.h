// The store that the server's requests and clean-ups run on.
//
// Each request takes the process-wide handle once, when it starts, and keeps
// it to its end. Once the store has been closed (logout, shutdown) a request
// gets a stand-in whose every call fails with "sql: database is closed", so
// a connection that outlives the store answers with errors and never touches
// a freed handle. database::PoolOf gives a request's store as the pool (for
// the store functions that take the pool itself), nullptr for the stand-in.
#pragma once

#include <memory>

#include "backend/database/db.h"

namespace qd::server {

std::shared_ptr<database::DBExecutor> CurrentStore();

}  // namespace qd::server
