// The restaurant's SQLite store: a pool of connections, the executor every
// store function runs its statements on, the row reader, the order lock
// that queues this process's writers, and the store's upload lock.
//
// Every connection is opened in write-ahead-log mode with a 5000 ms busy
// time-out (counted: BusyWaits); foreign keys stay off. A file this user
// may not write is not opened ("the store file may be read but not
// written"). The pool hands each
// statement an idle connection or opens a new one (no limit), so a function
// that takes the pool itself always runs outside any transaction its caller
// holds. Each connection keeps its prepared statements, keyed by the SQL
// text, and reuses them (reset after every use, so none holds a read
// snapshot or a lock afterwards).
//
// The store file and its -wal and -shm files are readable by this user only
// (0600, whatever the umask; a file the user made read-only keeps only its
// owner's read bit): they hold customer and staff data.
//
// The order lock: one per process. Every write this process makes on a
// store takes it first and holds it to the end: an immediate transaction
// (Begin(TxMode::Immediate), and so every order transaction of models) from
// its begin to its commit or rollback, an Exec on the pool itself for that
// statement. So this process's writers queue here, in order, and never wait
// in SQLite's busy handler for one another; only another process's writer
// can still make them wait there. A writer that finds the lock free may take
// it ahead of the queue only while the longest waiter has waited less than
// 5 ms; after that the lock passes straight to the waiters in turn. Readers
// (Query on the pool, deferred transactions that only read) never take it.
// The lock belongs to the transaction, not to a thread: a transaction may be
// ended on another thread than the one that began it. A thread that holds it
// and begins again (or writes on the pool) waits for itself until
// kOrderLockWaitMs and fails.
//
// The upload lock: one per store file (Pool::UploadLock). Every upload of
// the store's invoices holds it from the read of what it sends to the
// application of the answer, network call included
// (controllers/invoice_sync.h), so two uploads of one invoice never both
// send it; uploads of another store never wait for it. Every pool of one
// file shares it, so a store closed and opened again (a logout and a login)
// while an upload on the earlier handle still runs keeps its uploads in
// line. The acceptances the uploads saw (Pool::Accepted,
// accepted_uploads.h) and the settled prints whose record is still to
// remove (Pool::Settled, settled_prints.h) are shared the same way,
// and live as long as a pool of the file does: in the program, from the
// first login to the shutdown (a login opens its pool before the earlier
// one goes).
//
// Lock order, always taken in this order and never the other way round:
//   1. the LAN server's message-id gate (one copy of a request's message id
//      in process at a time, server/dispatcher.h), held across its action;
//   2. the LAN server's user session gate (one change of a user's session
//      at a time, ConnectionManager::UserSessionGate in server/registry.h),
//      held across a connect or a session's end; an action that holds a
//      message id never enters it;
//   3. the upload lock (this header);
//   4. the order lock (this header);
//   5. the store's write lock (SQLite's: BEGIN IMMEDIATE, or the write);
//   6. the numbering lock (models::AllocateInvoiceSerial, SeedLatestLisn);
//   7. file locks (the serial file's rewrite lock, the bill files' lock).
//
// Results are read whole into Rows before the statement is reset, so a
// cursor can never be left open; QueryEach hands the rows over one at a time
// instead, for lists that grow with what the store keeps, and resets the
// statement before it returns all the same. Cell values follow one rule set:
//   INTEGER -> Int64, REAL -> Double, TEXT and BLOB -> String, NULL -> Nil;
//   a column declared DATETIME, DATE or TIMESTAMP gives a Time: SQLite's
//   date-and-time texts as RFC 3339 ("2025-03-07 18:05:09" reads
//   "2025-03-07T18:05:09Z", an offset is kept, fractions only when not
//   zero), any other text as "0001-01-01T00:00:00Z", integers as Unix
//   seconds (milliseconds beyond 1e12).
//
// Thread-safety: a Pool may be used from any number of threads at once; a Tx
// is used by one thread at a time (it may move between threads).
//
// The handle of the store the login opened, shared by App and the LAN
// server: store_handle.h.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/error.h"
#include "backend/core/value.h"
#include "backend/database/accepted_uploads.h"
#include "backend/database/settled_prints.h"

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

// Whether the error, or one it wraps, is the store refusing to grow: the
// disk (or the store's page limit) is full.
bool IsDiskFull(const Error& e);

// What QueryEach hands each row to; an error stops the reading and is the
// query's result.
using RowFn = std::function<Status(const Row&)>;

// What every store function runs its statements on: the pool or an open
// transaction.
class DBExecutor {
 public:
  virtual ~DBExecutor() = default;

  // Runs one statement, or several separated by ";" (arguments are taken in
  // order by the statements that have placeholders).
  virtual Result<ExecResult> Exec(std::string_view sql, const Args& args = {}) = 0;
  virtual Result<Rows> Query(std::string_view sql, const Args& args = {}) = 0;
  // Runs one query and hands `each` its rows as they are read, keeping
  // none (this default reads them whole through Query first).
  virtual Status QueryEach(std::string_view sql, const Args& args, const RowFn& each);
  // The first row, or the store's no-rows error.
  Result<Row> QueryRow(std::string_view sql, const Args& args = {});
};

class Connection;
class Tx;
struct ConnectionState;
struct FileState;

// A lock that a waiter can give up on after a while: lock, unlock and
// try_lock_for, as std::timed_mutex has them, over a flag under a plain
// mutex (ThreadSanitizer cannot follow std::timed_mutex's timed wait and
// reports its unlock as one of an unlocked mutex).
class TimedLock {
 public:
  void lock() {
    std::unique_lock<std::mutex> l(mu_);
    freed_.wait(l, [&] { return !held_; });
    held_ = true;
  }
  template <class Rep, class Period>
  bool try_lock_for(std::chrono::duration<Rep, Period> wait) {
    std::unique_lock<std::mutex> l(mu_);
    if (!freed_.wait_for(l, wait, [&] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> l(mu_);
      held_ = false;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  bool held_ = false;
};

// How long a writer waits for the order lock: twice the store's busy
// time-out.
inline constexpr int kOrderLockWaitMs = 10000;

enum class TxMode {
  Deferred,
  // Takes the order lock, then the store's write lock at once: for
  // transactions that write (and read before they write).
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
  Status QueryEach(std::string_view sql, const Args& args, const RowFn& each) override;

  // An immediate begin first waits for the order lock, at most `wait`.
  // Errors: "timed out waiting for the order lock", the store's.
  Result<std::unique_ptr<Tx>> Begin(TxMode mode = TxMode::Deferred,
                                    std::chrono::milliseconds wait = std::chrono::milliseconds(kOrderLockWaitMs));

  // How often a connection of this pool waited in SQLite's busy handler.
  int64_t BusyWaits() const { return busy_waits_.load(); }
  // How many statement texts (Exec, Query, QueryEach calls, on the pool or
  // its transactions) this pool's connections have run.
  int64_t Statements() const { return statements_.load(); }

  // The store's upload lock (above): the same for every pool of this file.
  // Timed, so that an upload a person waits for can give up waiting.
  TimedLock& UploadLock();
  // The acceptances the uploads of this file saw (above).
  AcceptedUploads& Accepted();
  // The prints of this file that settled with their record left (above).
  SettledPrints& Settled();

 private:
  friend class Connection;
  explicit Pool(std::string path);
  Result<std::unique_ptr<Connection>> Acquire();
  void Release(std::unique_ptr<ConnectionState> conn);

  std::string path_;
  std::mutex mu_;
  std::vector<std::unique_ptr<ConnectionState>> idle_;
  std::atomic<int64_t> busy_waits_{0};
  std::atomic<int64_t> statements_{0};
  std::shared_ptr<FileState> shared_;
};

// The executor as the store handle itself (for the functions that take the
// pool), or nullptr for a transaction or any other executor.
inline Pool* PoolOf(DBExecutor& exec) { return dynamic_cast<Pool*>(&exec); }

// One connection taken from a pool; goes back to it when destroyed.
class Connection {
 public:
  Connection(std::shared_ptr<Pool> pool, std::unique_ptr<ConnectionState> state);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const;
  Result<ExecResult> Exec(std::string_view sql, const Args& args);
  Result<Rows> Query(std::string_view sql, const Args& args);
  Status QueryEach(std::string_view sql, const Args& args, const RowFn& each);

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<ConnectionState> state_;
};

// A transaction pinned to one connection. Destroying it without Commit rolls
// it back. An immediate one holds the order lock until it ends (Commit,
// Rollback or destruction, on whichever thread that happens).
class Tx final : public DBExecutor {
 public:
  Tx(std::unique_ptr<Connection> conn, bool holds_order_lock)
      : conn_(std::move(conn)), holds_order_lock_(holds_order_lock) {}
  ~Tx() override;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  Result<ExecResult> Exec(std::string_view sql, const Args& args = {}) override;
  Result<Rows> Query(std::string_view sql, const Args& args = {}) override;
  Status QueryEach(std::string_view sql, const Args& args, const RowFn& each) override;

  Status Commit();
  Status Rollback();

 private:
  void ReleaseOrderLock();

  std::unique_ptr<Connection> conn_;
  bool holds_order_lock_ = false;
  bool done_ = false;
};

// The transaction runner: runs fn(tx) on a begun transaction, commits it
// when fn succeeds and rolls it back when fn fails (fn's error is returned)
// or when the commit fails. A failed commit's error is wrapped in
// `commit_error` when one is given. models::WithOrderTx runs the order
// transaction on it.
template <class T, class F>
Status WithTx(Result<std::unique_ptr<T>> begun, F&& fn, std::string_view commit_error = {}) {
  if (!begun.ok()) return begun.error();
  T& tx = **begun;
  Status s = fn(tx);
  if (!s.ok()) {
    (void)tx.Rollback();
    return s;
  }
  Status committed = tx.Commit();
  if (!committed.ok() && !commit_error.empty()) return Error::Wrap(commit_error, committed.error());
  return committed;
}

// Runs fn(tx) in one transaction of the pool.
template <class F>
Status WithTx(Pool& pool, TxMode mode, F&& fn) {
  return WithTx(pool.Begin(mode), std::forward<F>(fn));
}

// RFC 3339 text of a stored time, as the row reader gives it.
std::string StoredTimeToRFC3339(std::string_view text);

}  // namespace qd::database
