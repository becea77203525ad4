#include "backend/database/db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <unordered_map>

#include <date/date.h>
#include <fmt/format.h>

namespace qd::database {
namespace {

Error SqliteError(sqlite3* db, int rc) {
  SqliteErrorDetail d;
  d.Code = rc & 0xff;
  d.ExtendedCode = db ? sqlite3_extended_errcode(db) : rc;
  std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error::WithDetail(std::move(text), d);
}

bool IsTimeDecl(std::string_view decl) {
  std::string lower;
  for (char c : decl) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower == "date" || lower == "datetime" || lower == "timestamp";
}

// Digits of fixed width at s[pos..pos+n).
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

std::string Rfc3339(int y, int mo, int d, int h, int mi, int s, long nanos, int offset_minutes) {
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, mo, d, h, mi, s);
  if (nanos > 0) {
    std::string frac = fmt::format("{:09}", nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (offset_minutes == 0) {
    out += "Z";
  } else {
    int a = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    out += fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', a / 60, a % 60);
  }
  return out;
}

constexpr const char* kZeroTime = "0001-01-01T00:00:00Z";

Value TimeFromUnix(int64_t v) {
  using namespace std::chrono;
  sys_time<nanoseconds> t = (v > 1000000000000LL || v < -1000000000000LL)
                                ? sys_time<nanoseconds>(milliseconds(v))
                                : sys_time<nanoseconds>(seconds(v));
  auto day = floor<date::days>(t);
  date::year_month_day ymd{day};
  date::hh_mm_ss<nanoseconds> tod{t - day};
  return Value::TimePoint(Rfc3339(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                                  static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(tod.hours().count()),
                                  static_cast<int>(tod.minutes().count()), static_cast<int>(tod.seconds().count()),
                                  static_cast<long>(tod.subseconds().count()), 0));
}

Value ReadCell(sqlite3_stmt* st, int i, bool time_column) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: {
      int64_t v = sqlite3_column_int64(st, i);
      if (time_column) return TimeFromUnix(v);
      return Value::Fixed(Kind::Int64, v);
    }
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(st, i));
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      const char* p = static_cast<const char*>(sqlite3_column_blob(st, i));
      int n = sqlite3_column_bytes(st, i);
      std::string s = p ? std::string(p, static_cast<size_t>(n)) : std::string();
      if (time_column && sqlite3_column_type(st, i) == SQLITE_TEXT) return Value::TimePoint(StoredTimeToRFC3339(s));
      return Value(std::move(s));
    }
    default:
      return Value();
  }
}

Status Bind(sqlite3* db, sqlite3_stmt* st, int index, const Value& v) {
  int rc = SQLITE_OK;
  switch (v.kind()) {
    case Kind::Nil: rc = sqlite3_bind_null(st, index); break;
    case Kind::Bool: rc = sqlite3_bind_int64(st, index, v.as_bool() ? 1 : 0); break;
    case Kind::Int:
    case Kind::Int8:
    case Kind::Int16:
    case Kind::Int32:
    case Kind::Int64: rc = sqlite3_bind_int64(st, index, v.as_int()); break;
    case Kind::Uint: rc = sqlite3_bind_int64(st, index, static_cast<int64_t>(v.as_uint())); break;
    case Kind::Double: rc = sqlite3_bind_double(st, index, v.as_double()); break;
    case Kind::String:
    case Kind::Time:
      rc = sqlite3_bind_text(st, index, v.as_string().data(), static_cast<int>(v.as_string().size()), SQLITE_TRANSIENT);
      break;
    default:
      return Error(fmt::format("sql: converting argument ${} type: unsupported type {}", index, KindName(v.kind())));
  }
  if (rc != SQLITE_OK) return SqliteError(db, rc);
  return Ok();
}

struct StmtCloser {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

// Keyed by the SQL text without copying it for a look-up.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Statements built from varying texts would otherwise grow the cache
// without end: past this many it starts over.
constexpr size_t kMaxCachedStatements = 256;

}  // namespace

namespace {

// The columns a statement yields, as the row reader describes them.
struct ResultShape {
  std::shared_ptr<const std::vector<Column>> columns;
  std::vector<bool> time_columns;
};

ResultShape ShapeOf(sqlite3_stmt* st) {
  const int n = sqlite3_column_count(st);
  auto cols = std::make_shared<std::vector<Column>>();
  ResultShape shape;
  cols->reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char* decl = sqlite3_column_decltype(st, i);
    cols->push_back({sqlite3_column_name(st, i), decl ? decl : ""});
    shape.time_columns.push_back(IsTimeDecl(cols->back().DeclType));
  }
  shape.columns = std::move(cols);
  return shape;
}

// A prepared statement kept for reuse, with its result shape once known.
// SQLite prepares a statement again after a change of the schema, and its
// columns may change with it: the shape is valid only for the preparation
// it was read from.
struct CachedStatement {
  Stmt st;
  ResultShape shape = {};
  int shape_of_preparation = -1;

  const ResultShape& Shape() {
    const int preparation = sqlite3_stmt_status(st.get(), SQLITE_STMTSTATUS_REPREPARE, 0);
    if (preparation != shape_of_preparation) {
      shape = ShapeOf(st.get());
      shape_of_preparation = preparation;
    }
    return shape;
  }
};

}  // namespace

// One open connection with its prepared statements.
struct ConnectionState {
  sqlite3* db = nullptr;
  std::unordered_map<std::string, CachedStatement, TextHash, std::equal_to<>> statements;

  ~ConnectionState() {
    statements.clear();  // finalised before the connection closes
    if (db) sqlite3_close_v2(db);
  }
};

namespace {

// Runs one prepared statement to its end, binding from args[next_arg...];
// its rows are collected into `rows` when it is given and yields columns,
// or handed to `each` one by one as they are read when that is given (an
// error of `each` ends the statement there).
// The result shape is read after the first step, when SQLite has prepared
// the statement again if the schema changed; `cached` keeps it for reuse.
Status Step(sqlite3* db, sqlite3_stmt* st, const Args& args, size_t& next_arg, Rows* rows, int64_t& changes,
            CachedStatement* cached, const RowFn* each) {
  int params = sqlite3_bind_parameter_count(st);
  for (int i = 1; i <= params; ++i) {
    if (next_arg >= args.size()) {
      return Error(fmt::format("sql: expected {} arguments, got {}", next_arg + static_cast<size_t>(params - i + 1),
                               args.size()));
    }
    Status b = Bind(db, st, i, args[next_arg++]);
    if (!b.ok()) return b;
  }
  ResultShape uncached;
  const ResultShape* shape = nullptr;
  auto read_shape = [&] {
    if (cached) {
      shape = &cached->Shape();
    } else {
      uncached = ShapeOf(st);
      shape = &uncached;
    }
  };
  while (true) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return SqliteError(db, rc);
    if (!rows && !each) continue;
    if (!shape) {
      read_shape();
      if (rows) rows->Items.clear();
    }
    const size_t ncols = shape->columns->size();
    std::vector<Value> cells;
    cells.reserve(ncols);
    for (size_t i = 0; i < ncols; ++i) cells.push_back(ReadCell(st, static_cast<int>(i), shape->time_columns[i]));
    if (each) {
      if (Status s = (*each)(Row(shape->columns, std::move(cells))); !s.ok()) return s;
      continue;
    }
    rows->Items.emplace_back(shape->columns, std::move(cells));
  }
  if (rows && sqlite3_column_count(st) > 0) {
    if (!shape) {
      read_shape();
      rows->Items.clear();
    }
    rows->Columns = shape->columns;
  }
  if (!sqlite3_stmt_readonly(st)) changes = sqlite3_changes64(db);
  return Ok();
}

// Ends a use of a cached statement: no snapshot, lock or bound text may
// outlive the call.
struct ResetAfterUse {
  sqlite3_stmt* st;
  ~ResetAfterUse() {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
};

bool OnlyBlanks(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (!std::isspace(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

// Runs every statement of `sql`; rows of the last statement that yields
// columns are collected into `rows` when it is given (or every row handed to
// `each`). A text that is one statement is prepared once per connection and
// reused.
Status Run(ConnectionState& conn, std::string_view sql, const Args& args, Rows* rows, ExecResult* result,
           const RowFn* each = nullptr) {
  sqlite3* db = conn.db;
  size_t next_arg = 0;
  int64_t changes = 0;
  auto finish = [&]() -> Status {
    if (next_arg != args.size()) {
      return Error(fmt::format("sql: expected {} arguments, got {}", next_arg, args.size()));
    }
    if (result) {
      result->LastInsertId = sqlite3_last_insert_rowid(db);
      result->RowsAffected = changes;
    }
    return Ok();
  };

  if (auto it = conn.statements.find(sql); it != conn.statements.end()) {
    CachedStatement& cached = it->second;
    ResetAfterUse reset{cached.st.get()};
    if (Status s = Step(db, cached.st.get(), args, next_arg, rows, changes, &cached, each); !s.ok()) return s;
    return finish();
  }

  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  while (p < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, p, static_cast<int>(end - p), &raw, &tail);
    if (rc != SQLITE_OK) return SqliteError(db, rc);
    Stmt st(raw);
    const bool whole_text = p == sql.data() && OnlyBlanks(tail, end);
    p = tail;
    if (!st) continue;  // white space or a comment
    if (whole_text) {
      if (conn.statements.size() >= kMaxCachedStatements) conn.statements.clear();
      CachedStatement& kept = conn.statements.emplace(std::string(sql), CachedStatement{std::move(st)}).first->second;
      ResetAfterUse reset{kept.st.get()};
      if (Status s = Step(db, kept.st.get(), args, next_arg, rows, changes, &kept, each); !s.ok()) return s;
      continue;
    }
    if (Status s = Step(db, st.get(), args, next_arg, rows, changes, nullptr, each); !s.ok()) return s;
  }
  return finish();
}

// ---- The order lock ------------------------------------------------------

// A flag under a mutex, so that a waiter can give up after a while
// (std::timed_mutex waits through calls that ThreadSanitizer cannot follow).
// It names no owner thread: whoever ends the transaction releases it.
//
// Waiters queue in the order they asked. A writer that finds the lock free
// may take it ahead of them (the one that just released it goes on with its
// next bill without a hand-over through the scheduler), but only until the
// longest waiter has waited kMaxBypass: from then on the lock is handed
// straight to it, and no one may take it past it. So a busy hour keeps its
// pace, and no writer waits behind many others' bills in a row.
class OrderLock {
 public:
  bool LockWithin(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> l(mu_);
    const auto now = Clock::now();
    if (!held_ && (queue_.empty() || !Due(*queue_.front(), now))) {
      held_ = true;
      return true;
    }
    Waiter me{now};
    queue_.push_back(&me);
    const auto deadline = now + wait;
    for (;;) {
      if (me.granted) return true;
      if (!held_ && queue_.front() == &me) {
        queue_.pop_front();
        held_ = true;
        return true;
      }
      if (Clock::now() >= deadline) break;
      me.wake.wait_until(l, deadline);
    }
    const bool was_head = queue_.front() == &me;
    queue_.erase(std::find(queue_.begin(), queue_.end(), &me));
    if (was_head && !held_ && !queue_.empty()) queue_.front()->wake.notify_one();
    return false;
  }

  void Unlock() {
    std::lock_guard<std::mutex> l(mu_);
    if (queue_.empty()) {
      held_ = false;
      return;
    }
    Waiter* head = queue_.front();
    if (Due(*head, Clock::now())) {
      queue_.pop_front();
      head->granted = true;  // handed over: the lock stays held, for it
    } else {
      held_ = false;
    }
    // Under the mutex: the waiter (on its own stack) cannot see the change
    // and leave before this call has let go of it.
    head->wake.notify_one();
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kMaxBypass{5};

  struct Waiter {
    explicit Waiter(Clock::time_point asked) : since(asked) {}
    Clock::time_point since;
    std::condition_variable wake;
    bool granted = false;
  };
  static bool Due(const Waiter& w, Clock::time_point now) { return now - w.since >= kMaxBypass; }

  std::mutex mu_;
  std::deque<Waiter*> queue_;  // in the order they asked
  bool held_ = false;
};

OrderLock& TheOrderLock() {
  static OrderLock lock;
  return lock;
}

Error OrderLockTimeout() { return Error("timed out waiting for the order lock"); }

// SQLite's own busy wait (the same steps as sqlite3_busy_timeout, 5000 ms in
// all), counted for the pool.
int CountingBusyHandler(void* counter, int count) {
  static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  static constexpr int kSteps = static_cast<int>(sizeof(kDelays) / sizeof(kDelays[0]));
  static constexpr int kTimeoutMs = 5000;
  static_cast<std::atomic<int64_t>*>(counter)->fetch_add(1);
  int prior = 0;  // milliseconds already waited
  for (int i = 0; i < count && i < kSteps; ++i) prior += kDelays[i];
  const int delay = kDelays[count < kSteps ? count : kSteps - 1];
  if (count > kSteps) prior += delay * (count - kSteps);
  if (prior >= kTimeoutMs) return 0;
  sqlite3_sleep(prior + delay > kTimeoutMs ? kTimeoutMs - prior : delay);
  return 1;
}

// A plain file path (not ":memory:" nor a "file:" URI).
bool IsPlainPath(const std::string& path) {
  return !path.empty() && path[0] != ':' && path.rfind("file:", 0) != 0;
}

// The store file and its -wal and -shm files readable by this user only:
// run right after a connection has opened the file (SQLite creates a new
// store empty, so nothing is written before its mode is narrowed) and
// before that connection reads it, so that the -wal and -shm files SQLite
// creates take the store file's mode. Files left with a wider mode by an
// earlier version are narrowed.
//
// Only by path, never through a descriptor of our own: closing any
// descriptor of the store file drops every POSIX lock this process holds
// on it, SQLite's included. Another process (the sqlite3 shell, a backup)
// would then find no other user, check the write-ahead log in and delete
// it while this process goes on writing into the deleted file.
void KeepStoreFilesPrivate(const std::string& path) {
  if (!IsPlainPath(path)) return;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = path + suffix;
    struct stat st {};
    // Only the others' bits go: a store made read-only stays so.
    if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 0077) != 0) (void)::chmod(file.c_str(), st.st_mode & 0700);
  }
}

}  // namespace

bool IsDiskFull(const Error& e) {
  const auto* d = e.Find<SqliteErrorDetail>();
  return d != nullptr && d->Code == SQLITE_FULL;
}

std::string StoredTimeToRFC3339(std::string_view s) {
  if (!s.empty() && s.back() == 'Z') s.remove_suffix(1);
  int y, mo, d, h = 0, mi = 0, sec = 0;
  if (!Digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d)) {
    return kZeroTime;
  }
  size_t pos = 10;
  long nanos = 0;
  int offset = 0;
  if (pos < s.size()) {
    if ((s[pos] != ' ' && s[pos] != 'T') || !Digits(s, pos + 1, 2, h) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2, mi)) {
      return kZeroTime;
    }
    pos += 6;
    if (pos < s.size()) {
      if (s[pos] != ':' || !Digits(s, pos + 1, 2, sec)) return kZeroTime;
      pos += 3;
      if (pos < s.size() && s[pos] == '.') {
        ++pos;
        size_t start = pos;
        long scale = 100000000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
          if (pos - start < 9) nanos += (s[pos] - '0') * scale;
          scale /= 10;
          ++pos;
        }
        if (pos == start) return kZeroTime;
      }
      if (pos < s.size()) {
        int oh, om;
        if ((s[pos] != '+' && s[pos] != '-') || !Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() ||
            s[pos + 3] != ':' || !Digits(s, pos + 4, 2, om) || pos + 6 != s.size()) {
          return kZeroTime;
        }
        offset = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
      }
    }
  }
  date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)}, date::day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return kZeroTime;
  return Rfc3339(y, mo, d, h, mi, sec, nanos, offset);
}

const Value* Row::Find(std::string_view column) const {
  for (size_t i = 0; i < columns_->size(); ++i) {
    if ((*columns_)[i].Name == column) return &cells_[i];
  }
  return nullptr;
}

Status DBExecutor::QueryEach(std::string_view sql, const Args& args, const RowFn& each) {
  auto rows = Query(sql, args);
  if (!rows.ok()) return rows.error();
  for (const Row& row : *rows) {
    if (Status s = each(row); !s.ok()) return s;
  }
  return Ok();
}

Result<Row> DBExecutor::QueryRow(std::string_view sql, const Args& args) {
  auto rows = Query(sql, args);
  if (!rows.ok()) return rows.error();
  if (rows->Items.empty()) return ErrNoRows();
  return std::move(rows->Items.front());
}

// ---- Pool ------------------------------------------------------------------

std::shared_ptr<Pool> Pool::Create(std::string path) { return std::shared_ptr<Pool>(new Pool(std::move(path))); }

// What the pools of one store file share (db.h).
struct FileState {
  TimedLock lock;
  AcceptedUploads accepted;
  database::SettledPrints settled;
};

namespace {

// The shared states of the stores that have a pool, by file: a pool of a
// file that already has one shares its state; a state goes with the last
// pool of its file.
std::shared_ptr<FileState> FileStateOf(const std::string& path) {
  static std::mutex mu;
  static std::map<std::string, std::weak_ptr<FileState>> states;
  std::error_code ec;
  std::filesystem::path file = std::filesystem::absolute(path, ec);
  const std::string key = ec ? path : file.lexically_normal().string();
  std::lock_guard<std::mutex> lock(mu);
  std::erase_if(states, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<FileState>& slot = states[key];
  if (std::shared_ptr<FileState> shared = slot.lock()) return shared;
  auto made = std::make_shared<FileState>();
  slot = made;
  return made;
}

}  // namespace

Pool::Pool(std::string path) : path_(std::move(path)), shared_(FileStateOf(path_)) {}

TimedLock& Pool::UploadLock() { return shared_->lock; }
AcceptedUploads& Pool::Accepted() { return shared_->accepted; }
SettledPrints& Pool::Settled() { return shared_->settled; }

Pool::~Pool() = default;

Result<std::unique_ptr<Connection>> Pool::Acquire() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      std::unique_ptr<ConnectionState> conn = std::move(idle_.back());
      idle_.pop_back();
      return std::make_unique<Connection>(shared_from_this(), std::move(conn));
    }
  }
  auto conn = std::make_unique<ConnectionState>();
  int rc = sqlite3_open_v2(path_.c_str(), &conn->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) return SqliteError(conn->db, rc);
  // SQLite falls back to reading a file it may not write; every user of the
  // store writes, so it is refused at once rather than at the first KOT.
  if (sqlite3_db_readonly(conn->db, "main") == 1) {
    SqliteErrorDetail d;
    d.Code = d.ExtendedCode = SQLITE_READONLY;
    return Error::WithDetail("the store file may be read but not written", d);
  }
  KeepStoreFilesPrivate(path_);
  sqlite3_busy_handler(conn->db, CountingBusyHandler, &busy_waits_);
  rc = sqlite3_exec(conn->db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return SqliteError(conn->db, rc);
  return std::make_unique<Connection>(shared_from_this(), std::move(conn));
}

void Pool::Release(std::unique_ptr<ConnectionState> conn) {
  std::lock_guard<std::mutex> lock(mu_);
  idle_.push_back(std::move(conn));
}

Status Pool::Ping() {
  auto c = Acquire();
  if (!c.ok()) return c.error();
  return Ok();
}

Result<ExecResult> Pool::Exec(std::string_view sql, const Args& args) {
  auto c = Acquire();
  if (!c.ok()) return c.error();
  if (!TheOrderLock().LockWithin(std::chrono::milliseconds(kOrderLockWaitMs))) return OrderLockTimeout();
  auto r = (*c)->Exec(sql, args);
  TheOrderLock().Unlock();
  return r;
}

Result<Rows> Pool::Query(std::string_view sql, const Args& args) {
  auto c = Acquire();
  if (!c.ok()) return c.error();
  return (*c)->Query(sql, args);
}

Status Pool::QueryEach(std::string_view sql, const Args& args, const RowFn& each) {
  auto c = Acquire();
  if (!c.ok()) return c.error();
  return (*c)->QueryEach(sql, args, each);
}

Result<std::unique_ptr<Tx>> Pool::Begin(TxMode mode, std::chrono::milliseconds wait) {
  auto c = Acquire();
  if (!c.ok()) return c.error();
  if (mode == TxMode::Deferred) {
    auto r = (*c)->Exec("BEGIN", {});
    if (!r.ok()) return r.error();
    return std::make_unique<Tx>(std::move(*c), false);
  }
  if (!TheOrderLock().LockWithin(wait)) return OrderLockTimeout();
  auto r = (*c)->Exec("BEGIN IMMEDIATE", {});
  if (!r.ok()) {
    TheOrderLock().Unlock();
    return r.error();
  }
  return std::make_unique<Tx>(std::move(*c), true);
}

// ---- Connection and Tx ---------------------------------------------------

Connection::Connection(std::shared_ptr<Pool> pool, std::unique_ptr<ConnectionState> state)
    : pool_(std::move(pool)), state_(std::move(state)) {}

sqlite3* Connection::get() const { return state_->db; }

Connection::~Connection() {
  if (!state_) return;
  // A connection left inside a transaction (a failed COMMIT) must not go
  // back to the pool holding locks.
  if (!sqlite3_get_autocommit(state_->db)) sqlite3_exec(state_->db, "ROLLBACK", nullptr, nullptr, nullptr);
  pool_->Release(std::move(state_));
}

Result<ExecResult> Connection::Exec(std::string_view sql, const Args& args) {
  pool_->statements_.fetch_add(1);
  ExecResult r;
  Status s = Run(*state_, sql, args, nullptr, &r);
  if (!s.ok()) return s.error();
  return r;
}

Result<Rows> Connection::Query(std::string_view sql, const Args& args) {
  pool_->statements_.fetch_add(1);
  Rows rows;
  Status s = Run(*state_, sql, args, &rows, nullptr);
  if (!s.ok()) return s.error();
  return rows;
}

Status Connection::QueryEach(std::string_view sql, const Args& args, const RowFn& each) {
  pool_->statements_.fetch_add(1);
  return Run(*state_, sql, args, nullptr, nullptr, &each);
}

Tx::~Tx() {
  if (!done_) (void)Rollback();
  ReleaseOrderLock();
}

void Tx::ReleaseOrderLock() {
  if (!holds_order_lock_) return;
  holds_order_lock_ = false;
  TheOrderLock().Unlock();
}

Result<ExecResult> Tx::Exec(std::string_view sql, const Args& args) {
  if (done_) return Error("sql: transaction has already been committed or rolled back");
  return conn_->Exec(sql, args);
}

Result<Rows> Tx::Query(std::string_view sql, const Args& args) {
  if (done_) return Error("sql: transaction has already been committed or rolled back");
  return conn_->Query(sql, args);
}

Status Tx::QueryEach(std::string_view sql, const Args& args, const RowFn& each) {
  if (done_) return Error("sql: transaction has already been committed or rolled back");
  return conn_->QueryEach(sql, args, each);
}

Status Tx::Commit() {
  if (done_) return Error("sql: transaction has already been committed or rolled back");
  done_ = true;
  auto r = conn_->Exec("COMMIT", {});
  // A failed commit leaves the transaction open: it is rolled back before
  // the next writer may begin.
  if (!r.ok() && !sqlite3_get_autocommit(conn_->get())) (void)conn_->Exec("ROLLBACK", {});
  ReleaseOrderLock();
  if (!r.ok()) return r.error();
  return Ok();
}

Status Tx::Rollback() {
  if (done_) return Error("sql: transaction has already been committed or rolled back");
  done_ = true;
  auto r = conn_->Exec("ROLLBACK", {});
  ReleaseOrderLock();
  if (!r.ok()) return r.error();
  return Ok();
}

}  // namespace qd::database
