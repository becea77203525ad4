#include "backend/config/app_config.h"

namespace qd::config {

AppConfig DefaultAppConfig() {
  AppConfig c;
  c.WEBURL = QD_WEB_URL;
  c.APIBaseURL = QD_API_BASE_URL;
  return c;
}

Synchronized<AppConfig> AppConfigInstance{DefaultAppConfig()};
Synchronized<DBConfig> DBconfigInstance;
Synchronized<DataPaths> DataPathsInstance;

}  // namespace qd::config
