// The store that one of the server's requests or clean-ups runs on.
//
// Each takes its server's store handle (App's, lan_server.h) once, when it
// starts, and keeps that pool to its end. Once the store has been closed
// (logout, shutdown) it gets a stand-in whose every call fails with "sql:
// database is closed", so a connection that outlives the store answers with
// errors and never touches a freed handle. database::PoolOf gives a
// request's store as the pool (for the store functions that take the pool
// itself), nullptr for the stand-in.
#pragma once

#include <memory>

#include "backend/database/db.h"
#include "backend/database/store_handle.h"

namespace qd::server {

std::shared_ptr<database::DBExecutor> RequestStore(const database::StoreHandle& store);

}  // namespace qd::server
