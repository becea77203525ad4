#include "backend/helpers/data_dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "backend/config/app_config.h"
#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/utils/files.h"

namespace qd::helpers {
namespace {

// Makes `dir` when it does not exist yet.
Status EnsureDirectory(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    // Something else is in the way: the files meant for it could not be
    // written, so say so now rather than at the first write.
    return Error("failed to create directory " + dir + ": " + utils::OsErrorText("mkdir", dir, ENOTDIR));
  }
  if (errno != ENOENT) {
    return Error("failed to check directory " + dir + ": " + utils::OsErrorText("stat", dir, errno));
  }
  if (Status s = utils::MakeDirectories(dir, 0755); !s.ok()) {
    return Error("failed to create directory " + dir + ": " + s.error().Text());
  }
  return Ok();
}

}  // namespace

Result<bool> CreateDataDirectoryByResto(std::string_view restoID) {
  if (restoID.empty()) return Error("RestoId is empty");
  // The id names directories: only a decimal number may, so that no id can
  // lead outside the data directory.
  if (!ParseInt64(restoID)) return Error("invalid RestoId: " + std::string(restoID));

  console::Printf("Creating data directory for RestoId: {}\n", restoID);

  const std::string id(restoID);
  config::DBConfig db;
  db.DbPath = "data/" + id + "/database/resto_" + id + ".db";
  db.RestoDBName = "resto_" + id + ".db";
  config::DBconfigInstance.Set(db);

  config::DataPaths paths;
  paths.DataDir = "data";
  paths.RestoDir = "data/" + id;
  paths.RestoJsonDir = paths.RestoDir + "/json";
  paths.RestoDatabaseDir = paths.RestoDir + "/database";
  paths.FilesPath = paths.RestoDatabaseDir + "/files";
  paths.RestoTMPDir = paths.RestoDir + "/tmp";
  config::DataPathsInstance.Set(paths);

  for (const std::string* dir :
       {&paths.RestoDir, &paths.RestoJsonDir, &paths.RestoDatabaseDir, &paths.FilesPath, &paths.RestoTMPDir}) {
    if (Status s = EnsureDirectory(*dir); !s.ok()) return s.error();
  }

  log::Write("config.DBconfigInstance.DbPath : " + db.DbPath);
  return true;
}

}  // namespace qd::helpers
