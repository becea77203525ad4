// A fixture for the data-file helpers: each test runs in a fresh working
// directory and finds the configuration records as it left them.
#pragma once

#include <gtest/gtest.h>

#include "backend/config/app_config.h"
#include "tests/support/temp_dir.h"

namespace qd::helpers {

class InWorkDir : public testing::Test {
 protected:
  InWorkDir() : cwd_(dir_.path()) {}
  ~InWorkDir() override {
    config::DBconfigInstance.Set(db_);
    config::DataPathsInstance.Set(paths_);
    config::AppConfigInstance.Set(app_);
  }

  test::TempDir dir_;

 private:
  test::ScopedCwd cwd_;
  config::DBConfig db_ = config::DBconfigInstance.Get();
  config::DataPaths paths_ = config::DataPathsInstance.Get();
  config::AppConfig app_ = config::AppConfigInstance.Get();
};

}  // namespace qd::helpers
