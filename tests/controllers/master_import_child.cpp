// A process that downloads the master data into one store again and again,
// for the test that kills it midway through an import: the login's download
// (the eight pulls from the back office at API_BASE, then the import) in a
// loop, with the line "start" before each download and "done" after it on
// its standard output. The imports' own console lines go to /dev/null, so
// that nothing else reaches the test.
//
// Usage: master_import_child STORE_PATH API_BASE RESTO_ID. It runs until it
// is killed, and ends by itself after a minute so that a test that lost it
// leaves nothing behind.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/controllers/master_download.h"
#include "backend/database/store_handle.h"
#include "backend/services/http_request.h"

namespace {

constexpr auto kLifetime = std::chrono::seconds(60);

bool WriteLine(int fd, const std::string& line) {
  return ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qd;
  if (argc != 4) {
    std::fprintf(stderr, "usage: master_import_child STORE_PATH API_BASE RESTO_ID\n");
    return 2;
  }
  const int lines = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  if (lines < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0) return 1;

  if (!services::InitHTTPClient().ok()) return 1;
  config::AppConfig app = config::AppConfigInstance.Get();
  app.APIBaseURL = argv[2];
  config::AppConfigInstance.Set(app);
  config::RestoID = std::stoll(argv[3]);
  database::StoreHandle store;
  if (!store.Open(argv[1]).ok()) return 1;
  std::shared_ptr<database::Pool> db = store.Current();

  const auto until = std::chrono::steady_clock::now() + kLifetime;
  while (std::chrono::steady_clock::now() < until) {
    if (!WriteLine(lines, "start\n")) return 1;
    auto pending = controllers::DownloadMasterData(*db);
    if (!pending.ok()) {
      WriteLine(lines, "failed " + pending.error().Text() + "\n");
      return 1;
    }
    if (!WriteLine(lines, "done\n")) return 1;
  }
  return 0;
}
