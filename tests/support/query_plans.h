// What a store function's statements make SQLite do: an executor that
// records every statement run through it (passing each on to the store),
// and the full scans of the tables that grow with the restaurant's history
// in a statement's query plan.
#pragma once

#include <regex>
#include <strings.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/database/db.h"

namespace qd::test {

// Not thread-safe: one test's calls on one thread.
class RecordingExecutor final : public database::DBExecutor {
 public:
  explicit RecordingExecutor(database::DBExecutor& store) : store_(store) {}

  Result<database::ExecResult> Exec(std::string_view sql, const database::Args& args = {}) override {
    statements_.emplace_back(std::string(sql), args);
    return store_.Exec(sql, args);
  }
  Result<database::Rows> Query(std::string_view sql, const database::Args& args = {}) override {
    statements_.emplace_back(std::string(sql), args);
    return store_.Query(sql, args);
  }

  const std::vector<std::pair<std::string, database::Args>>& statements() const { return statements_; }

 private:
  database::DBExecutor& store_;
  std::vector<std::pair<std::string, database::Args>> statements_;
};

// The bills, their KOTs and lines, the upload journal, the menu.
inline constexpr std::string_view kGrowingTables[] = {"invoice_master", "table_kot", "order_items",
                                                      "invoice_sync_status", "items"};

// How a statement's plan reads one growing table: one line of the plan.
struct GrowingTableRead {
  std::string detail;     // the plan's line and the statement
  bool whole = false;     // SCAN: every row, or every entry of an index
  bool by_key = false;    // the row of one rowid at a time
  bool covering = false;  // an index alone, no row of the table
  bool partial = false;   // an index of the rows its condition holds only
};

// The plan's reads of the growing tables; a plan that cannot be made is one
// whole read.
inline std::vector<GrowingTableRead> ReadsOfGrowingTables(database::DBExecutor& store, const std::string& sql,
                                                          const database::Args& args) {
  // The names the plan gives the growing tables: their own, and the aliases
  // the statement gives them.
  std::set<std::string> names;
  for (std::string_view table : kGrowingTables) {
    names.insert(std::string(table));
    const std::regex aliased("\\b(?:FROM|JOIN)\\s+" + std::string(table) + "\\s+(?:AS\\s+)?(\\w+)", std::regex::icase);
    for (std::sregex_iterator m(sql.begin(), sql.end(), aliased), end; m != end; ++m) names.insert((*m)[1].str());
  }
  for (const char* keyword : {"WHERE", "JOIN", "LEFT", "ON", "ORDER", "GROUP", "LIMIT", "INNER", "CROSS"}) {
    for (auto it = names.begin(); it != names.end();) {
      it = strcasecmp(it->c_str(), keyword) == 0 ? names.erase(it) : std::next(it);
    }
  }
  std::vector<GrowingTableRead> out;
  auto plan = store.Query("EXPLAIN QUERY PLAN " + sql, args);
  if (!plan.ok()) {
    return {{.detail = "no plan (" + plan.error().Text() + "): " + sql,
             .whole = true,
             .by_key = false,
             .covering = false,
             .partial = false}};
  }
  for (const database::Row& row : *plan) {
    const std::string detail = row[3].as_string();
    const bool whole = detail.rfind("SCAN ", 0) == 0;
    if (!whole && detail.rfind("SEARCH ", 0) != 0) continue;
    const size_t at = detail.find(' ') + 1;
    if (!names.count(detail.substr(at, detail.find(' ', at) - at))) continue;
    GrowingTableRead read{.detail = detail + " in: " + sql,
                          .whole = whole,
                          .by_key = detail.find("USING INTEGER PRIMARY KEY (rowid=?)") != std::string::npos,
                          .covering = detail.find("USING COVERING INDEX") != std::string::npos,
                          .partial = false};
    std::smatch used;
    if (std::regex_search(detail, used, std::regex("USING (?:COVERING )?INDEX (\\w+)"))) {
      auto index = store.Query("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?", {used[1].str()});
      read.partial = index.ok() && !index->empty() && (*index->begin())[0].is_string() &&
                     (*index->begin())[0].as_string().find(" WHERE ") != std::string::npos;
    }
    out.push_back(std::move(read));
  }
  return out;
}

// The lines of the statement's plan that read a growing table whole ("SCAN
// oi", "SCAN invoice_master USING COVERING INDEX ..."), each with the
// statement; a plan that cannot be made is one such line too. A scan of a
// partial index reads only the rows its condition holds, and is no such
// line.
inline std::vector<std::string> FullScansOfGrowingTables(database::DBExecutor& store, const std::string& sql,
                                                         const database::Args& args) {
  std::vector<std::string> out;
  for (const GrowingTableRead& read : ReadsOfGrowingTables(store, sql, args)) {
    if (read.whole && !read.partial) out.push_back(read.detail);
  }
  return out;
}

}  // namespace qd::test
