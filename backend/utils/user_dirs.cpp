#include "backend/utils/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace qd::utils {
namespace {

const char* AbsoluteVariable(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '/' ? v : nullptr;
}

// The XDG folder `variable` names, else `below_home` in the home directory.
std::string XdgDir(const char* variable, std::string_view below_home) {
  if (const char* dir = AbsoluteVariable(variable)) return dir;
  std::string home = HomeDir();
  if (home.empty()) return "";
  if (home.back() != '/') home.push_back('/');
  return home.append(below_home);
}

}  // namespace

std::string HomeDir() {
  if (const char* home = AbsoluteVariable("HOME")) return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return "";
}

std::string UserConfigDir() { return XdgDir("XDG_CONFIG_HOME", ".config"); }
std::string UserDataDir() { return XdgDir("XDG_DATA_HOME", ".local/share"); }
std::string UserDownloadsDir() { return XdgDir("XDG_DOWNLOAD_DIR", "Downloads"); }

}  // namespace qd::utils
