/*
 * Finds the user's folders by trying sources in order and taking the first that gives an absolute
 * path. HomeDir is the base of every fallback, and the downloads lookup also goes through
 * UserConfigDir to find the file it parses. An empty string means "not found" between these
 * functions, so each caller tests for it before appending anything.
 */
#include "backend/utils/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "backend/core/strings.h"
#include "backend/utils/files.h"

namespace qd::utils {
namespace {

// Unset, empty and relative values all give null. The pointer refers to the environment itself, so
// callers copy it into a string at once.
const char* AbsoluteVariable(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '/' ? v : nullptr;
}

// `below_home` in the home directory, or "" without one.
std::string InHome(std::string_view below_home) {
  std::string home = HomeDir();
  if (home.empty()) return "";
  if (home.back() != '/') home.push_back('/');
  return home.append(below_home);
}

// The XDG folder `variable` names, else `below_home` in the home directory.
std::string XdgDir(const char* variable, std::string_view below_home) {
  if (const char* dir = AbsoluteVariable(variable)) return dir;
  return InHome(below_home);
}

// The folder user-dirs.dirs gives `key`, or "". Its lines are KEY="VALUE",
// blanks allowed around the "=", a backslash taking the next character as
// it is; VALUE is "$HOME" or "$HOME/..." or an absolute path.
std::string UserDirsEntry(std::string_view key) {
  const std::string config = UserConfigDir();
  if (config.empty()) return "";
  auto text = ReadWholeFile(config + "/user-dirs.dirs");
  if (!text.ok()) return "";
  std::string found;
  for (const std::string& raw : Split(*text, "\n")) {
    std::string_view line = TrimSpace(raw);
    if (!StartsWith(line, key)) continue;
    line = TrimSpace(line.substr(key.size()));
    // Also rejects a longer name that merely begins with the key, since its next character is not
    // "=".
    if (!StartsWith(line, "=")) continue;
    line = TrimSpace(line.substr(1));
    if (!StartsWith(line, "\"")) continue;
    std::string value;
    bool closed = false;
    // Starts after the opening quote and stops at the first unescaped one; whatever follows on the
    // line is ignored.
    for (size_t i = 1; i < line.size() && !closed; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        value.push_back(line[++i]);
      } else if (line[i] == '"') {
        closed = true;
      } else {
        value.push_back(line[i]);
      }
    }
    if (!closed) continue;
    if (value == "$HOME" || StartsWith(value, "$HOME/")) {
      std::string home = HomeDir();
      if (home.empty()) continue;
      while (!home.empty() && home.back() == '/') home.pop_back();
      // Dropping the five characters of "$HOME" keeps the slash: home "/home/u/" with "$HOME/Docs"
      // gives "/home/u/Docs".
      value = home + value.substr(5);
      // With home "/" a bare "$HOME" comes out empty, which would read as not found.
      if (value.empty()) value.push_back('/');
    } else if (!StartsWith(value, "/")) {
      continue;
    }
    // Reached only by usable values, so a later malformed line does not erase an earlier good one.
    found = std::move(value);
  }
  return found;
}

}  // namespace

std::string HomeDir() {
  if (const char* home = AbsoluteVariable("HOME")) return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // A missing entry also returns 0, with found left null, hence both tests. pw_dir points into
  // buf, so it is copied out on return.
  if (getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return "";
}

std::string UserConfigDir() { return XdgDir("XDG_CONFIG_HOME", ".config"); }
std::string UserDataDir() { return XdgDir("XDG_DATA_HOME", ".local/share"); }
std::string UserDownloadsDir() {
  if (const char* dir = AbsoluteVariable("XDG_DOWNLOAD_DIR")) return dir;
  if (std::string dir = UserDirsEntry("XDG_DOWNLOAD_DIR"); !dir.empty()) return dir;
  return InHome("Downloads");
}

}  // namespace qd::utils
