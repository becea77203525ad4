// The configuration records of the program and their process-wide instances.
//
// AppConfigInstance holds the built-in defaults until start-up applies
// pos.ini; DBconfigInstance and DataPathsInstance hold the placeholder
// restaurant "resto" until a login replaces them with the restaurant's own
// paths. Each instance is replaced whole, so a concurrent reader always gets
// one consistent record.
#pragma once

#include <cstdint>
#include <string>

#include "backend/core/record.h"
#include "backend/core/synchronized.h"

namespace qd::config {

struct AppConfig {
  std::string Env = "development";
  int64_t Port = 50510;
  std::string DatabaseURL = "Sql";
  bool Debug = true;
  std::string WEBURL;      // web back office, https, no trailing slash
  std::string APIBaseURL;  // cloud API, https, path "/api/v2/"
  std::string PRODUCT_ID = "4";
  std::string APP_VERSION = "2.0.0.0";
  std::string APP_BUILDTIME;  // the day of the build (DefaultAppConfig), YYYY-MM-DD
};

// The deployment's endpoints are build settings (QD_WEB_URL, QD_API_BASE_URL);
// pos.ini (`ep`, `ls`) replaces them at start-up.

AppConfig DefaultAppConfig();

struct DBConfig {
  std::string DbPath = "data/resto/database/resto.db";
  std::string RestoDBName = "resto.db";
};

struct DataPaths {
  std::string DataDir = "data";
  std::string RestoDir = "data/resto";
  std::string RestoJsonDir = "data/resto/json";
  std::string RestoDatabaseDir = "data/resto/database";
  std::string FilesPath = "data/resto/files";
  std::string RestoTMPDir = "data/resto/tmp";
};

extern Synchronized<AppConfig> AppConfigInstance;
extern Synchronized<DBConfig> DBconfigInstance;
extern Synchronized<DataPaths> DataPathsInstance;

}  // namespace qd::config

template <>
struct qd::record::Describe<qd::config::AppConfig> {
  using T = qd::config::AppConfig;
  static constexpr std::string_view name = "AppConfig";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Env, "", "env"),
      QD_FIELD(T, Port, "", "port"),
      QD_FIELD(T, DatabaseURL, "", "databaseUrl"),
      QD_FIELD(T, Debug, "", "debug"),
      QD_FIELD(T, WEBURL, "", "web_url"),
      QD_FIELD(T, APIBaseURL, "", "apiBaseUrl"),
      QD_FIELD(T, PRODUCT_ID, "", "productId"),
      QD_FIELD(T, APP_VERSION, "", "appVersion"),
      QD_FIELD(T, APP_BUILDTIME, "", "buildTime"),
  };
};
