// The handle of one restaurant's store: the pool that is open now, replaced
// whole when the login opens the store and dropped at shutdown. main makes
// one and hands it to App's context, which gives it to the login, and to the
// LAN server, so each finds the store the others opened; a test or a second
// restaurant makes a handle of its own. The handle itself is no global; the
// pools it opens share their file's locks and records with every other pool of
// that file in the process (database/db.h).
//
// Thread-safety: every member may be called from any task. A task takes the
// pool once (Current) and uses it throughout; a pool that was replaced or
// closed closes when its last user lets go of it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "backend/core/error.h"
#include "backend/core/synchronized.h"
#include "backend/database/db.h"

namespace qd::database {

// The error of a step that needs the open store before any login opened it.
inline constexpr const char* kStoreNotOpen = "the store is not open: log in first";

class StoreHandle {
 public:
  // No store open until Open (the login's).
  StoreHandle() = default;
  // `pool` open, its schema in place (a test's, a second restaurant's);
  // once closed it is not reopened on demand.
  explicit StoreHandle(std::shared_ptr<Pool> pool);
  StoreHandle(const StoreHandle&) = delete;
  StoreHandle& operator=(const StoreHandle&) = delete;

  // The open pool, or nullptr.
  std::shared_ptr<Pool> Current() const;

  // Opens the store at `path` (making its folders, never writable by
  // others), runs the schema on it and makes it Current(), replacing the
  // pool open before; a task that finds the new pool finds the tables the
  // schema made. Errors: "database path is empty", "DB connection failed:
  // CAUSE" (the handle keeps what it had), "failed to run schema migrations:
  // CAUSE" (the new pool is current all the same, its tables maybe not all
  // there).
  Status Open(const std::string& path);

  // The open pool; when none is open, a handle made empty opens it at
  // `path` first (calls racing here open it once). Errors: Open's, and
  // kStoreNotOpen for a given pool that was closed.
  Result<std::shared_ptr<Pool>> OpenOnDemand(const std::string& path);

  // Shutdown: later callers find no pool; tasks holding it finish on it.
  void Close();

 private:
  const bool opensOnDemand_ = true;
  std::mutex opening_;
  Synchronized<std::shared_ptr<Pool>> pool_;
};

}  // namespace qd::database
