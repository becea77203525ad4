#include "backend/utils/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"

namespace qd::utils {
namespace {

using test::ScopedEnv;

// The home directory of this user's entry in the password database.
std::string PasswordDatabaseHome() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
}

struct Folder {
  const char* name;
  std::function<std::string()> get;
  const char* variable;
  const char* below_home;
};

// Every folder follows the one rule: an absolute XDG variable, else its place
// in the home directory, which is an absolute $HOME, else the password
// database's.
TEST(UserDirs, OneRuleForEveryFolder) {
  const std::vector<Folder> folders = {
      {"config", UserConfigDir, "XDG_CONFIG_HOME", "/.config"},
      {"data", UserDataDir, "XDG_DATA_HOME", "/.local/share"},
      {"downloads", UserDownloadsDir, "XDG_DOWNLOAD_DIR", "/Downloads"},
  };
  struct Case {
    const char* what;
    std::optional<std::string> xdg, home;
    std::string want;  // "@" stands for the folder's place in the password database's home
  };
  for (const Folder& f : folders) {
    const std::string in_home = std::string("/home/cashier") + f.below_home;
    const std::vector<Case> cases = {
        {"an absolute XDG variable", "/srv/xdg", "/home/cashier", "/srv/xdg"},
        {"a relative XDG variable is ignored", "relative/xdg", "/home/cashier", in_home},
        {"an empty XDG variable is ignored", "", "/home/cashier", in_home},
        {"no XDG variable", std::nullopt, "/home/cashier", in_home},
        {"a home with a trailing slash", std::nullopt, "/home/cashier/", in_home},
        {"a relative home is ignored", std::nullopt, "cashier", "@"},
        {"no home in the environment", std::nullopt, std::nullopt, "@"},
    };
    for (const Case& c : cases) {
      ScopedEnv xdg(f.variable, c.xdg);
      ScopedEnv home("HOME", c.home);
      const std::string want = c.want == "@" ? PasswordDatabaseHome() + f.below_home : c.want;
      EXPECT_EQ(f.get(), want) << f.name << ": " << c.what;
    }
  }
}

TEST(UserDirs, HomeIsAnAbsoluteHomeElseThePasswordDatabase) {
  {
    ScopedEnv home("HOME", "/home/cashier");
    EXPECT_EQ(HomeDir(), "/home/cashier");
  }
  for (const std::optional<std::string>& odd : {std::optional<std::string>(), std::optional<std::string>(""),
                                                std::optional<std::string>("relative")}) {
    ScopedEnv home("HOME", odd);
    EXPECT_EQ(HomeDir(), PasswordDatabaseHome()) << odd.value_or("(unset)");
  }
}

}  // namespace
}  // namespace qd::utils
