/*
 * Sets HOME and the XDG variables through scoped guards, then asks the folder functions for their
 * paths. Expected results come from the variable, from a place below HOME, or from the password
 * database's home when HOME is unusable. The downloads folder has one more source, the
 * user-dirs.dirs file in the config folder, which ranks between its variable and the default below
 * the home. Because the environment belongs to the whole process, each guard must live until the
 * lookup it serves is done.
 */
#include "backend/utils/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qd::utils {
namespace {

using test::ScopedEnv;

// The home directory of this user's entry in the password database.
std::string PasswordDatabaseHome() {
  // The lookup uses the effective user id. The returned entry lives in storage that a later call
  // may overwrite, so the path is copied into the result. No entry or no directory gives "".
  const passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
}

// One row of the folder table: the function under test, the variable that overrides it, and the
// path appended to the home otherwise.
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
    // nullopt means the variable is unset, which is a different case from being set to an empty
    // string.
    std::optional<std::string> xdg, home;
    std::string want;  // "@" stands for the folder's place in the password database's home
  };
  // No user-dirs.dirs: the downloads folder follows the rule of the others.
  test::TempDir no_user_dirs;
  for (const Folder& f : folders) {
    const std::string in_home = std::string("/home/cashier") + f.below_home;
    // Built anew for each folder because in_home depends on it. With the trailing slash,
    // "/home/cashier/" still gives "/home/cashier/.config", without a double slash.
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
      std::optional<ScopedEnv> config;
      // Points the search for user-dirs.dirs at an empty directory, so the file of whoever runs
      // the tests can't change the downloads result. For the config folder this variable is itself
      // under test, and the next guard sets it.
      if (std::strcmp(f.variable, "XDG_CONFIG_HOME") != 0) config.emplace("XDG_CONFIG_HOME", no_user_dirs.path().string());
      ScopedEnv xdg(f.variable, c.xdg);
      ScopedEnv home("HOME", c.home);
      // For the config folder "@" becomes the password database's home followed by "/.config".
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
  // Unset, empty and relative values of HOME all lead to the password database.
  for (const std::optional<std::string>& odd : {std::optional<std::string>(), std::optional<std::string>(""),
                                                std::optional<std::string>("relative")}) {
    ScopedEnv home("HOME", odd);
    EXPECT_EQ(HomeDir(), PasswordDatabaseHome()) << odd.value_or("(unset)");
  }
}

// Between the variable and ~/Downloads, the folder the user chose in
// user-dirs.dirs (a desktop in another language names it so, and
// ~/Downloads does not exist there).
TEST(UserDirs, TheDownloadsFolderAsXdgUserDirsNamesIt) {
  test::TempDir config;
  ScopedEnv config_home("XDG_CONFIG_HOME", config.path().string());
  ScopedEnv home("HOME", "/home/cashier");
  // Must be unset here, since a set variable would win and the file would not decide the result.
  ScopedEnv variable("XDG_DOWNLOAD_DIR", std::nullopt);
  // In the first row the literal is split before "chargements" because c is a hex digit and would
  // otherwise be read as part of the \xA9 escape.
  struct Case {
    const char* what;
    std::optional<std::string> file;  // user-dirs.dirs, or none
    std::string want;
  } cases[] = {
      {"as xdg-user-dirs-update writes it",
       "# This file is written by xdg-user-dirs-update\n# If you want to change or add directories, just edit the line "
       "you're\n# interested in.\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9"
       "chargements\"\nXDG_MUSIC_DIR=\"$HOME/Musique\"\n",
       "/home/cashier/T\xC3\xA9l\xC3\xA9" "chargements"},
      {"an absolute folder", "XDG_DOWNLOAD_DIR=\"/srv/shared/downloads\"\n", "/srv/shared/downloads"},
      {"the home itself (the folder turned off)", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/home/cashier"},
      {"blanks and a carriage return", "  XDG_DOWNLOAD_DIR = \"$HOME/My Files\"\r\n", "/home/cashier/My Files"},
      {"an escaped quote", "XDG_DOWNLOAD_DIR=\"$HOME/a\\\"b\"\n", "/home/cashier/a\"b"},
      {"the last line wins", "XDG_DOWNLOAD_DIR=\"$HOME/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"\n", "/home/cashier/two"},
      {"a relative folder is skipped", "XDG_DOWNLOAD_DIR=\"Incoming\"\n", "/home/cashier/Downloads"},
      {"another variable than $HOME is skipped", "XDG_DOWNLOAD_DIR=\"$HOMEDIR/x\"\n", "/home/cashier/Downloads"},
      {"an unquoted value is skipped", "XDG_DOWNLOAD_DIR=$HOME/x\n", "/home/cashier/Downloads"},
      {"an unclosed quote is skipped", "XDG_DOWNLOAD_DIR=\"$HOME/x\n", "/home/cashier/Downloads"},
      {"a comment is not a line", "#XDG_DOWNLOAD_DIR=\"$HOME/x\"\n", "/home/cashier/Downloads"},
      {"another key", "XDG_DOWNLOAD_DIRS=\"$HOME/x\"\nXDG_DOCUMENTS_DIR=\"$HOME/y\"\n", "/home/cashier/Downloads"},
      {"no file", std::nullopt, "/home/cashier/Downloads"},
  };
  // A skipped line counts as no entry, so those rows end at /home/cashier/Downloads. "$HOMEDIR/x"
  // shows that $HOME has to be the whole variable name, not just a prefix.
  for (const Case& c : cases) {
    // Clears the previous row's file so that the "no file" row finds none. Removing a file that
    // doesn't exist is no error, which covers the first row.
    std::filesystem::remove(config.path() / "user-dirs.dirs");
    if (c.file) test::WriteFile(config.path() / "user-dirs.dirs", *c.file);
    EXPECT_EQ(UserDownloadsDir(), c.want) << c.what;
  }

  // The variable comes first.
  test::WriteFile(config.path() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/from-file\"\n");
  {
    // The inner block ends this override, so the lookup at the end of the test sees the variable
    // unset again.
    ScopedEnv set("XDG_DOWNLOAD_DIR", "/srv/from-variable");
    EXPECT_EQ(UserDownloadsDir(), "/srv/from-variable");
  }
  // Without XDG_CONFIG_HOME the file is the one in ~/.config.
  test::TempDir user;
  std::filesystem::create_directories(user.path() / ".config");
  test::WriteFile(user.path() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n");
  // These guards cover variables already guarded above. Locals are destroyed in reverse order, so
  // the inner values are undone before the outer ones.
  ScopedEnv no_config_home("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv user_home("HOME", user.path().string());
  // HOME now names the temporary directory, so it serves both to find .config and to expand $HOME
  // inside the file.
  EXPECT_EQ(UserDownloadsDir(), (user.path() / "Descargas").string());
}

}  // namespace
}  // namespace qd::utils
