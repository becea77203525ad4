// The shape of the source tree that the build alone does not enforce: calls
// go only downward between the layers, and inside a layer no two files
// depend on each other through their headers. A file and its header are one
// unit (x.h and x.cpp); a unit depends on every unit of its folder whose
// header it includes. The test folders keep to themselves: what two of them
// share lives in tests/support.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The layers, lowest first, as the README's layout table lists them.
const std::vector<std::string> kLayers = {
    "core",     "config",   "utils",       "helpers", "database", "database/models", "services",
    "services/rawprint", "api", "print_pdf", "controllers", "server", "app", "shell",
};

struct Source {
  std::string folder;  // below backend/, e.g. "database/models"
  std::string unit;    // the file name without its extension
  std::string name;    // backend/<folder>/<file>, for the messages
  std::vector<std::pair<std::string, std::string>> includes;  // (folder, unit) of each backend header
};

std::vector<Source> ReadSources() {
  const fs::path backend = fs::path(QD_TEST_SOURCE_DIR).parent_path() / "backend";
  const std::regex include(R"re(^\s*#\s*include\s+"backend/(.+)/([^/"]+)\.h")re");
  std::vector<Source> sources;
  for (const auto& entry : fs::recursive_directory_iterator(backend)) {
    const fs::path& p = entry.path();
    if (!entry.is_regular_file() || (p.extension() != ".h" && p.extension() != ".cpp")) continue;
    Source s;
    s.folder = p.parent_path().lexically_relative(backend).generic_string();
    s.unit = p.stem().string();
    s.name = "backend/" + p.lexically_relative(backend).generic_string();
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_search(line, m, include)) s.includes.emplace_back(m[1], m[2]);
    }
    sources.push_back(std::move(s));
  }
  return sources;
}

int Rank(const std::string& folder) {
  auto it = std::find(kLayers.begin(), kLayers.end(), folder);
  return it == kLayers.end() ? -1 : static_cast<int>(it - kLayers.begin());
}

TEST(Layout, IncludesGoOnlyDownwardBetweenLayers) {
  std::vector<Source> sources = ReadSources();
  ASSERT_FALSE(sources.empty()) << "no sources found below " << QD_TEST_SOURCE_DIR "/../backend";
  std::vector<std::string> wrong;
  for (const Source& s : sources) {
    if (Rank(s.folder) < 0) {
      wrong.push_back(s.name + " is in a folder that is no layer of the table");
      continue;
    }
    for (const auto& [folder, unit] : s.includes) {
      if (Rank(folder) < 0 || Rank(folder) > Rank(s.folder)) {
        wrong.push_back(s.name + " includes backend/" + folder + "/" + unit + ".h, which is not below it");
      }
    }
  }
  EXPECT_TRUE(wrong.empty()) << [&] {
    std::ostringstream out;
    for (const auto& w : wrong) out << w << "\n";
    return out.str();
  }();
}

// One loop of units inside a folder, as "a -> b -> a"; empty when there is none.
std::string FindLoop(const std::map<std::string, std::set<std::string>>& uses) {
  std::map<std::string, int> state;  // 1: on the path, 2: done
  std::vector<std::string> path;
  std::string loop;
  std::function<bool(const std::string&)> visit = [&](const std::string& unit) {
    state[unit] = 1;
    path.push_back(unit);
    auto it = uses.find(unit);
    if (it != uses.end()) {
      for (const std::string& next : it->second) {
        if (state[next] == 1) {
          for (auto p = std::find(path.begin(), path.end(), next); p != path.end(); ++p) loop += *p + " -> ";
          loop += next;
          return true;
        }
        if (state[next] == 0 && visit(next)) return true;
      }
    }
    path.pop_back();
    state[unit] = 2;
    return false;
  };
  for (const auto& [unit, _] : uses) {
    if (state[unit] == 0 && visit(unit)) break;
  }
  return loop;
}

TEST(Layout, NoTwoFilesOfAFolderDependOnEachOther) {
  std::map<std::string, std::map<std::string, std::set<std::string>>> uses;  // folder -> unit -> units it includes
  for (const Source& s : ReadSources()) {
    auto& mine = uses[s.folder][s.unit];
    for (const auto& [folder, unit] : s.includes) {
      if (folder == s.folder && unit != s.unit) mine.insert(unit);
    }
  }
  for (const auto& [folder, graph] : uses) {
    EXPECT_EQ(FindLoop(graph), "") << "an include loop in backend/" << folder;
  }
}

// A test folder (tests/<folder>/ and its subfolders) includes its own files
// and those of tests/support, never another test folder's: a fixture two
// folders use is support, so that it is found there and kept once.
TEST(Layout, TestFoldersIncludeOnlyTheirOwnFilesAndSupport) {
  const fs::path tests = fs::path(QD_TEST_SOURCE_DIR);
  ASSERT_TRUE(fs::is_directory(tests / "support")) << "no tests/support below " << QD_TEST_SOURCE_DIR;
  const std::regex include(R"re(^\s*#\s*include\s+"(tests/([^/"]+)/[^"]+)")re");
  std::vector<std::string> wrong;
  for (const auto& entry : fs::recursive_directory_iterator(tests)) {
    const fs::path& p = entry.path();
    if (!entry.is_regular_file() || (p.extension() != ".h" && p.extension() != ".cpp")) continue;
    const fs::path relative = p.lexically_relative(tests);
    const std::string folder = relative.begin()->string();
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_search(line, m, include) && m[2] != folder && m[2] != "support") {
        wrong.push_back("tests/" + relative.generic_string() + " includes " + m[1].str() + ", another test folder's");
      }
    }
  }
  EXPECT_TRUE(wrong.empty()) << [&] {
    std::ostringstream out;
    for (const auto& w : wrong) out << w << "\n";
    return out.str();
  }();
}

}  // namespace
