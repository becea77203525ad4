#include "backend/database/store_handle.h"

#include <filesystem>

#include "backend/core/log.h"
#include "backend/database/schema.h"
#include "backend/utils/files.h"

namespace qd::database {

StoreHandle::StoreHandle(std::shared_ptr<Pool> pool) : opensOnDemand_(false), pool_(std::move(pool)) {}

std::shared_ptr<Pool> StoreHandle::Current() const { return pool_.Get(); }

Status StoreHandle::Open(const std::string& path) {
  console::Print("Initializing SQLite DB at: " + path + "\n");
  if (path.empty()) return Error("database path is empty");
  // Never world-writable, whatever the umask; a failure shows in the ping.
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) (void)utils::MakeDirectories(parent.string(), 0755);
  auto pool = Pool::Create(path);
  Status ping = pool->Ping();
  if (!ping.ok()) return Error::Wrap("DB connection failed", ping.error());
  // Published only after the schema has run, so that a task finding the
  // pool finds the tables the schema made. A schema that failed publishes
  // it all the same, with the error: that store may lack tables.
  Status schema = CreateTable(*pool);
  pool_.Set(pool);
  if (!schema.ok()) return Error::Wrap("failed to run schema migrations", schema.error());
  return Ok();
}

Result<std::shared_ptr<Pool>> StoreHandle::OpenOnDemand(const std::string& path) {
  if (std::shared_ptr<Pool> pool = pool_.Get()) return pool;
  if (!opensOnDemand_) return Error(kStoreNotOpen);
  // Several dashboard calls arrive at once; the first opens the store and
  // the others find it open.
  std::lock_guard<std::mutex> lock(opening_);
  if (std::shared_ptr<Pool> pool = pool_.Get()) return pool;
  if (Status s = Open(path); !s.ok()) return s.error();
  if (std::shared_ptr<Pool> pool = pool_.Get()) return pool;
  return Error(kStoreNotOpen);
}

void StoreHandle::Close() { pool_.Set(nullptr); }

}  // namespace qd::database
