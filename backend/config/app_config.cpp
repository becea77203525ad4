/*
 * Defines the process-wide configuration records, taking the endpoints and build day from build
 * settings and the rest from the member defaults.
 */
#include "backend/config/app_config.h"

#include "build_date.h"  // generated in the build tree

namespace qd::config {

AppConfig DefaultAppConfig() {
  AppConfig c;
  c.WEBURL = QD_WEB_URL;
  c.APIBaseURL = QD_API_BASE_URL;
  c.APP_BUILDTIME = QD_BUILD_DATE;
  return c;
}

Synchronized<AppConfig> AppConfigInstance{DefaultAppConfig()};
Synchronized<DBConfig> DBconfigInstance;
Synchronized<DataPaths> DataPathsInstance;

}  // namespace qd::config
