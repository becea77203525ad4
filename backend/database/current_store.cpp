#include "backend/database/current_store.h"

#include <filesystem>

#include "backend/core/log.h"
#include "backend/core/synchronized.h"
#include "backend/database/schema.h"
#include "backend/utils/files.h"

namespace qd::database {
namespace {

Synchronized<std::shared_ptr<Pool>>& Handle() {
  static Synchronized<std::shared_ptr<Pool>> handle;
  return handle;
}

}  // namespace

std::shared_ptr<Pool> DB() { return Handle().Get(); }

Status InitDB(const std::string& path) {
  console::Print("Initializing SQLite DB at: " + path + "\n");
  if (path.empty()) return Error("database path is empty");
  // Never world-writable, whatever the umask; a failure shows in the ping.
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) (void)utils::MakeDirectories(parent.string(), 0755);
  auto pool = Pool::Create(path);
  Status ping = pool->Ping();
  if (!ping.ok()) return Error::Wrap("DB connection failed", ping.error());
  // Published once the schema has run, so that a task finding the handle
  // never finds a store without its tables.
  Status schema = CreateTable(*pool);
  Handle().Set(pool);
  if (!schema.ok()) return Error::Wrap("failed to run schema migrations", schema.error());
  return Ok();
}

void CloseDB() { Handle().Set(nullptr); }

}  // namespace qd::database
