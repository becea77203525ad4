// The restaurant's SQLite store: a pool of connections, the executor every
// store function runs its statements on, and the row reader.
//
// Every connection is opened in write-ahead-log mode with a 5000 ms busy
// timeout; foreign keys stay off. The pool hands each statement an idle
// connection or opens a new one (no limit), so a function that takes the
// pool itself always runs outside any transaction its caller holds.
//
// Results are read whole into Rows before the statement is finalised, so a
// cursor can never be left open. Cell values follow one rule set:
//   INTEGER -> Int64, REAL -> Double, TEXT and BLOB -> String, NULL -> Nil;
//   a column declared DATETIME, DATE or TIMESTAMP gives a Time: SQLite's
//   date-and-time texts as RFC 3339 ("2025-03-07 18:05:09" reads
//   "2025-03-07T18:05:09Z", an offset is kept, fractions only when not
//   zero), any other text as "0001-01-01T00:00:00Z", integers as Unix
//   seconds (milliseconds beyond 1e12).
//
// Thread-safety: a Pool may be used from any number of threads at once; a Tx
// belongs to one thread at a time. The process-wide handle DB() is replaced
// whole by InitDB; a task takes it once and uses that handle throughout, and
// a replaced pool closes when its last user lets go of it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/error.h"
#include "backend/core/value.h"

struct sqlite3;

namespace qd::database {

// The statement's positional arguments ("?" placeholders). Booleans bind as
// 0/1, every integer kind as an integer, Time as its text; lists and maps
// cannot be bound.
using Args = std::vector<Value>;

struct ExecResult {
  int64_t LastInsertId = 0;
  int64_t RowsAffected = 0;
};

struct Column {
  std::string Name;
  std::string DeclType;  // as declared in the schema, "" for expressions
};

class Row {
 public:
  Row(std::shared_ptr<const std::vector<Column>> columns, std::vector<Value> cells)
      : columns_(std::move(columns)), cells_(std::move(cells)) {}

  size_t size() const { return cells_.size(); }
  const Value& operator[](size_t i) const { return cells_[i]; }
  const std::vector<Column>& columns() const { return *columns_; }
  // The cell of the named column, or nullptr.
  const Value* Find(std::string_view column) const;

 private:
  std::shared_ptr<const std::vector<Column>> columns_;
  std::vector<Value> cells_;
};

struct Rows {
  std::shared_ptr<const std::vector<Column>> Columns = std::make_shared<std::vector<Column>>();
  std::vector<Row> Items;

  bool empty() const { return Items.empty(); }
  size_t size() const { return Items.size(); }
  auto begin() const { return Items.begin(); }
  auto end() const { return Items.end(); }
};

// The failure of a statement, with SQLite's result codes.
struct SqliteErrorDetail : ErrorDetail {
  int Code = 0;
  int ExtendedCode = 0;
};

// What every store function runs its statements on: the pool or an open
// transaction.
class DBExecutor {
 public:
  virtual ~DBExecutor() = default;

  // Runs one statement, or several separated by ";" (arguments are taken in
  // order by the statements that have placeholders).
  virtual Result<ExecResult> Exec(std::string_view sql, const Args& args = {}) = 0;
  virtual Result<Rows> Query(std::string_view sql, const Args& args = {}) = 0;
  // The first row, or the store's no-rows error.
  Result<Row> QueryRow(std::string_view sql, const Args& args = {});
};

class Connection;
class Tx;

enum class TxMode {
  Deferred,
  // Takes the write lock at once: for transactions that read, then write,
  // so that a concurrent writer waits out the busy timeout instead of
  // failing.
  Immediate,
};

class Pool final : public DBExecutor, public std::enable_shared_from_this<Pool> {
 public:
  // Makes a pool for the file; no connection is opened yet.
  static std::shared_ptr<Pool> Create(std::string path);
  ~Pool() override;

  const std::string& Path() const { return path_; }

  // Opens (or reuses) one connection to prove the file can be used.
  Status Ping();

  Result<ExecResult> Exec(std::string_view sql, const Args& args = {}) override;
  Result<Rows> Query(std::string_view sql, const Args& args = {}) override;

  Result<std::unique_ptr<Tx>> Begin(TxMode mode = TxMode::Deferred);

 private:
  friend class Connection;
  explicit Pool(std::string path) : path_(std::move(path)) {}
  Result<std::unique_ptr<Connection>> Acquire();
  void Release(sqlite3* db);

  std::string path_;
  std::mutex mu_;
  std::vector<sqlite3*> idle_;
};

// One connection taken from a pool; goes back to it when destroyed.
class Connection {
 public:
  Connection(std::shared_ptr<Pool> pool, sqlite3* db) : pool_(std::move(pool)), db_(db) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const { return db_; }
  Result<ExecResult> Exec(std::string_view sql, const Args& args);
  Result<Rows> Query(std::string_view sql, const Args& args);

 private:
  std::shared_ptr<Pool> pool_;
  sqlite3* db_;
};

// A transaction pinned to one connection. Destroying it without Commit rolls
// it back.
class Tx final : public DBExecutor {
 public:
  explicit Tx(std::unique_ptr<Connection> conn) : conn_(std::move(conn)) {}
  ~Tx() override;

  Result<ExecResult> Exec(std::string_view sql, const Args& args = {}) override;
  Result<Rows> Query(std::string_view sql, const Args& args = {}) override;

  Status Commit();
  Status Rollback();

 private:
  std::unique_ptr<Connection> conn_;
  bool done_ = false;
};

// Runs fn(tx) in one transaction: committed when fn succeeds, rolled back
// when it fails (fn's error is returned) or when the commit fails.
template <class F>
Status WithTx(Pool& pool, TxMode mode, F&& fn) {
  auto tx = pool.Begin(mode);
  if (!tx.ok()) return tx.error();
  Status s = fn(**tx);
  if (!s.ok()) {
    (void)(*tx)->Rollback();
    return s;
  }
  return (*tx)->Commit();
}

// ---- The process-wide store handle ---------------------------------------

// The current pool, or nullptr before the first successful InitDB.
std::shared_ptr<Pool> DB();

// Opens the store at `path`, makes it DB() and runs the schema on it.
Status InitDB(const std::string& path);

// Closes DB() (shutdown): later callers find no handle; tasks still holding
// the pool finish on it.
void CloseDB();

// RFC 3339 text of a stored time, as the row reader gives it.
std::string StoredTimeToRFC3339(std::string_view text);

}  // namespace qd::database
