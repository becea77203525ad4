/*
 * Exercises the SQLite layer from single cells up to the handle that owns the open store. The pool
 * tests share a fixture with one table in a temporary file and follow values through Exec, Query
 * and transactions into records. The handle tests cover opening, replacing and closing a store,
 * and the permissions of what it creates on disk. The longest tests look after state that outlives
 * one call: reused statements and pooled connections must not hide later changes, even those made
 * by another program.
 */
#include "backend/database/db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "backend/database/store_handle.h"
#include "backend/database/record_map.h"
#include "tests/support/temp_dir.h"

namespace qd::database {
namespace {

// A text without a zone is read as UTC, and one with an offset keeps it. Zeros at the end of a
// fraction are dropped, so .250 gives .25 and .000 gives nothing. A text that is no real date or
// time, such as 30 February or hour 25, gives the year 1 instead of an error.
TEST(StoredTime, SqliteTimeTextsReadAsRfc3339) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2025-03-07 18:05:09", "2025-03-07T18:05:09Z"},
      {"2025-03-07T18:05:09", "2025-03-07T18:05:09Z"},
      {"2025-03-07 18:05:09Z", "2025-03-07T18:05:09Z"},
      {"2025-03-07 18:05:09.250", "2025-03-07T18:05:09.25Z"},
      {"2025-03-07 18:05:09.000", "2025-03-07T18:05:09Z"},
      {"2025-03-07 18:05:09+05:30", "2025-03-07T18:05:09+05:30"},
      {"2025-03-07 18:05:09.5-07:00", "2025-03-07T18:05:09.5-07:00"},
      {"2025-03-07 18:05", "2025-03-07T18:05:00Z"},
      {"2025-03-07", "2025-03-07T00:00:00Z"},
      {"2025-02-30 10:00:00", "0001-01-01T00:00:00Z"},
      {"07/03/2025", "0001-01-01T00:00:00Z"},
      {"", "0001-01-01T00:00:00Z"},
      {"2025-03-07 25:00:00", "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(StoredTimeToRFC3339(c.in), c.out) << c.in;
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty table and ids
// from 1. The columns differ in declared type because reading a cell depends on it.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = Pool::Create((dir_.path() / "t.db").string());
    ASSERT_TRUE(pool_->Exec("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, at DATETIME, "
                            "d DATE NULL, n INTEGER, r REAL, b BLOB)")
                    .ok());
  }
  // Declared before the pool, so it is destroyed after it: the connections close before the
  // directory goes.
  test::TempDir dir_;
  std::shared_ptr<Pool> pool_;
};

TEST_F(PoolTest, CellsFollowTheReaderRules) {
  ASSERT_TRUE(pool_->Exec("INSERT INTO t (name, at, d, n, r, b) VALUES (?, ?, ?, ?, ?, ?)",
                          {"a", "2025-03-07 18:05:09", "not a date", 5, 2.5, Value()})
                  .ok());
  // The added column e is an expression and has no declared type, so its kind has to come from the
  // value SQLite returns.
  auto row = pool_->QueryRow("SELECT id, name, at, d, n, r, b, n + 1 AS e FROM t");
  ASSERT_TRUE(row.ok()) << row.error().Text();
  EXPECT_EQ((*row)[0], Value::Fixed(Kind::Int64, 1));
  EXPECT_EQ((*row)[1], Value("a"));
  EXPECT_EQ((*row)[2], Value::TimePoint("2025-03-07T18:05:09Z"));
  // The stored text is no date, but the column is declared DATE, so it reads as the zero time and
  // the row does not fail.
  EXPECT_EQ((*row)[3], Value::TimePoint("0001-01-01T00:00:00Z"));
  EXPECT_EQ((*row)[5], Value(2.5));
  EXPECT_TRUE((*row)[6].is_nil());
  EXPECT_EQ((*row)[7].kind(), Kind::Int64);
  EXPECT_EQ(row->columns()[3].DeclType, "DATE");
}

TEST_F(PoolTest, ExecReportsInsertIdAndChangesAndNoRowsIsTheSentinel) {
  // Two statements in one call: the first has no placeholder, so the argument goes to the second,
  // and the insert id reported is the second row's.
  auto r = pool_->Exec("INSERT INTO t (name) VALUES ('x'); INSERT INTO t (name) VALUES (?)", {"y"});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->LastInsertId, 2);
  auto u = pool_->Exec("UPDATE t SET n = 1");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->RowsAffected, 2);
  auto none = pool_->QueryRow("SELECT id FROM t WHERE id = ?", {99});
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(IsNoRows(none.error()));
  // Too few arguments must fail and not store NULL for the missing one.
  EXPECT_FALSE(pool_->Exec("INSERT INTO t (name) VALUES (?)", {}).ok());
  // A list has no SQLite type to be bound as, so it is an error as well.
  EXPECT_FALSE(pool_->Exec("INSERT INTO t (name) VALUES (?)", {Value(ValueList{})}).ok());
  auto bad = pool_->Exec("INSERT INTO nowhere VALUES (1)");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "no such table: nowhere");
  EXPECT_TRUE(bad.error().Is<SqliteErrorDetail>());
}

TEST_F(PoolTest, TransactionsCommitOrRollBackWhole) {
  // The status the body returns decides the end: an error rolls back, even though the insert
  // before it worked.
  Status failed = WithTx(*pool_, TxMode::Immediate, [](Tx& tx) -> Status {
    if (auto r = tx.Exec("INSERT INTO t (name) VALUES ('a')"); !r.ok()) return r.error();
    return Error("second step failed");
  });
  EXPECT_FALSE(failed.ok());
  EXPECT_TRUE(pool_->Query("SELECT * FROM t")->empty());

  Status done = WithTx(*pool_, TxMode::Deferred, [&](Tx& tx) -> Status {
    if (auto r = tx.Exec("INSERT INTO t (name) VALUES ('a')"); !r.ok()) return r.error();
    // The transaction sees its own write; the pool, on another connection, does not yet.
    EXPECT_EQ(tx.Query("SELECT * FROM t")->size(), 1u);
    EXPECT_EQ(pool_->Query("SELECT * FROM t")->size(), 0u);
    return Ok();
  });
  EXPECT_TRUE(done.ok());
  // One row and not two: the row of the failed transaction above left no trace.
  EXPECT_EQ(pool_->Query("SELECT * FROM t")->size(), 1u);
}

struct Item {
  int64_t Id = 0;
  std::string Name;
  // Optional, so it can take a NULL; the plain members beside it cannot.
  std::optional<int64_t> N;
  double R = 0;
};

}  // namespace
}  // namespace qd::database

template <>
struct qd::record::Describe<qd::database::Item> {
  using T = qd::database::Item;
  static constexpr std::string_view name = "Item";
  static constexpr auto fields = std::tuple{QD_FIELD(T, Id, "id", "id"), QD_FIELD(T, Name, "name", "name"),
                                            QD_FIELD(T, N, "n", "n"), QD_FIELD(T, R, "r", "r")};
};

namespace qd::database {
namespace {

TEST_F(PoolTest, RowsReadIntoRecordsAndNullIntoPlainFieldIsAnError) {
  // The first row has its NULL in the optional field, the second in the plain Name.
  ASSERT_TRUE(pool_->Exec("INSERT INTO t (name, n, r) VALUES ('a', NULL, 1.5), (NULL, 3, 2)").ok());
  auto rows = pool_->Query("SELECT id, name, n, r FROM t ORDER BY id");
  ASSERT_TRUE(rows.ok());
  Item first;
  ASSERT_TRUE(ScanRecord(rows->Items[0], first).ok());
  EXPECT_EQ(first.Name, "a");
  EXPECT_FALSE(first.N.has_value());
  EXPECT_EQ(first.R, 1.5);
  Item second;
  Status s = ScanRecord(rows->Items[1], second);
  ASSERT_FALSE(s.ok());
  // The column index counts from zero in the order of the query, so name, the second of four, is
  // column 1.
  EXPECT_EQ(s.error().Text(), "sql: Scan error on column index 1, name \"name\": converting NULL to string is unsupported");

  auto text = pool_->QueryRow("SELECT 'abc' AS n");
  Item third;
  // Being optional lets N accept NULL, not a text that is no number.
  Status t = ScanRecord(*text, third);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().Text(),
            "sql: Scan error on column index 0, name \"n\": converting driver.Value type string (\"abc\") to a int64: "
            "invalid syntax");

  int64_t count = 0;
  std::string name;
  // Scan fills plain variables by position, not by name. The real 12.0 goes into a string as "12",
  // without a fraction.
  ASSERT_TRUE(Scan(*pool_->QueryRow("SELECT COUNT(*), 12.0 FROM t"), count, name).ok());
  EXPECT_EQ(count, 2);
  EXPECT_EQ(name, "12");
}

// Columns fill the fields of their names in whatever order the query names
// them, some or all; a column no field takes fails the read.
TEST_F(PoolTest, ColumnsFillTheirFieldsInAnyOrder) {
  const struct {
    const char* sql;
    int64_t id;
    const char* name;
    std::optional<int64_t> n;
    double r;
  } cases[] = {
      {"SELECT 5 AS id, 'a' AS name, 7 AS n, 1.5 AS r", 5, "a", 7, 1.5},
      {"SELECT 1.5 AS r, 7 AS n, 'a' AS name, 5 AS id", 5, "a", 7, 1.5},
      {"SELECT 'a' AS name, 5 AS id, 1.5 AS r", 5, "a", std::nullopt, 1.5},
      {"SELECT 7 AS n", 0, "", 7, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // A new Item for each case, so that a field the query leaves out shows its default and not the
    // value of the case before.
    Item item;
    Status s = ScanRecord(*pool_->QueryRow(c.sql), item);
    ASSERT_TRUE(s.ok()) << s.error().Text();
    EXPECT_EQ(item.Id, c.id);
    EXPECT_EQ(item.Name, c.name);
    EXPECT_EQ(item.N, c.n);
    EXPECT_EQ(item.R, c.r);
  }
  Item item;
  // The id column is fine and comes first; the unknown column after it is enough to fail the read.
  Status s = ScanRecord(*pool_->QueryRow("SELECT 5 AS id, 'x' AS colour"), item);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "sql: Scan error on column index 1, name \"colour\": no field of Item for it");
}

TEST(RecordMap, StructToMapRules) {
  Item i{1, "x", std::nullopt, 2};
  auto m = StructToMap(i);
  ASSERT_TRUE(m.ok());
  // An empty optional still has its key in the map, with a nil value.
  EXPECT_TRUE(m->at("n").is_nil());
  // The kind is Int here, while the same id read from a row has kind Int64; a comparison by kind
  // must allow for that.
  EXPECT_EQ(m->at("id").kind(), Kind::Int);
  i.N = 0;
  // A zero that is present stays a zero and is not taken for a missing value.
  EXPECT_EQ(StructToMap(i)->at("n"), Value(int64_t{0}));
  // Something that is no record still compiles and is refused when run, with its type named in the
  // error.
  auto bad = StructToMap(5);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "StructToMap: expected struct or pointer to struct, got int32");
  auto list = StructsToMapArray(std::vector<Item>{});
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->empty());
  // One record is not taken for a list of one.
  EXPECT_FALSE(StructsToMapArray(i).ok());
}

TEST(StoreHandle, EmptyPathLeavesTheHandle) {
  StoreHandle store;
  Status s = store.Open("");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "database path is empty");
  EXPECT_EQ(store.Current(), nullptr);
}

TEST(StoreHandle, CreatesDirectoriesAndSchemaAndReplacesThePool) {
  test::TempDir dir;
  std::string path = (dir.path() / "a" / "b" / "resto.db").string();
  StoreHandle store;
  ASSERT_TRUE(store.Open(path).ok());
  auto first = store.Current();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(std::filesystem::exists(path));
  // The sqlite_sequence table belongs to SQLite and is left out of the count.
  auto tables = first->QueryRow("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name != 'sqlite_sequence'");
  ASSERT_TRUE(tables.ok());
  // The restaurant's 26 and the prints the orders owe.
  EXPECT_EQ((*tables)[0], Value::Fixed(Kind::Int64, 27));
  auto mode = first->QueryRow("PRAGMA journal_mode");
  EXPECT_EQ((*mode)[0], Value("wal"));

  ASSERT_TRUE(store.Open((dir.path() / "other.db").string()).ok());
  // Opening another path puts a new pool in the handle. The old one lives on through the shared
  // pointer held here, which the query below relies on.
  EXPECT_NE(store.Current(), first);
  // A task still holding the old pool finishes on it.
  EXPECT_TRUE(first->Query("SELECT 1").ok());
  store.Close();
  EXPECT_EQ(store.Current(), nullptr);
}

// An empty handle (the login's) opens its store on demand, once, and again
// after a close; a pool given whole is not reopened once closed.
TEST(StoreHandle, OpensOnDemandOnlyWhenMadeEmpty) {
  test::TempDir dir;
  const std::string path = (dir.path() / "resto.db").string();
  StoreHandle login;
  auto opened = login.OpenOnDemand(path);
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  EXPECT_EQ((*opened)->Path(), path);
  // Compares the pointers: the second call must give back the very same pool, not a new one on the
  // same file.
  EXPECT_EQ(*login.OpenOnDemand(path), *opened) << "an open store is not opened again";
  login.Close();
  // Close does not end the life of a handle that was made empty; the next demand opens the store
  // again.
  ASSERT_TRUE(login.OpenOnDemand(path).ok());

  StoreHandle given(Pool::Create(path));
  ASSERT_TRUE(given.OpenOnDemand(path).ok());
  given.Close();
  // The path is valid and was open a moment ago, so the refusal comes from how the handle was
  // made, not from the file.
  auto again = given.OpenOnDemand(path);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Text(), kStoreNotOpen);
  EXPECT_EQ(given.Current(), nullptr);
}

TEST(StoreHandle, DirectoriesItCreatesAreNotWritableByOthers) {
  test::TempDir dir;
  StoreHandle store;
  // With a umask of 0 nothing narrows the modes from outside, so the 0755 below must come from the
  // store code. The umask belongs to the whole process and is put back before the first assertion
  // can leave the test.
  mode_t old = ::umask(0);
  Status s = store.Open((dir.path() / "a" / "b" / "resto.db").string());
  ::umask(old);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  for (const auto& d : {dir.path() / "a", dir.path() / "a" / "b"}) {
    struct stat st;
    ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
    // The mask drops the file type bits that stat reports along with the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0755u) << d;
  }
}

// The store and its write-ahead files hold customer and staff data: this
// user's only, whatever the umask, and narrowed when an older version left
// them wider.
TEST(StoreHandle, StoreFilesAreReadableByTheUserOnly) {
  struct Case {
    mode_t umask;
    mode_t left_by_older_version;  // 0: no file yet
  } cases[] = {{0, 0}, {022, 0}, {0, 0644}, {022, 0666}};
  for (const auto& c : cases) {
    test::TempDir dir;
    const std::string path = (dir.path() / "resto.db").string();
    std::shared_ptr<Pool> older;  // kept open, so that its -wal and -shm stay
    if (c.left_by_older_version != 0) {
      older = Pool::Create(path);
      // The write is what brings the -wal and -shm files into being, so that the loop below has
      // them to change.
      ASSERT_TRUE(older->Exec("CREATE TABLE x (a)").ok());
      for (const char* suffix : {"", "-wal", "-shm"}) {
        ASSERT_EQ(::chmod((path + suffix).c_str(), c.left_by_older_version), 0) << suffix;
      }
    }
    StoreHandle store;
    mode_t saved = ::umask(c.umask);
    Status s = store.Open(path);
    // The pool is used while the test's umask is still set, because the write below may create the
    // write-ahead files.
    auto pool = store.Current();
    // Without a pool this becomes an error result, so the code still gets to the line that
    // restores the umask.
    auto write = pool ? pool->Exec("CREATE TABLE probe (a)") : Result<ExecResult>(Error("no store"));
    ::umask(saved);
    ASSERT_TRUE(s.ok()) << s.error().Text();
    ASSERT_TRUE(write.ok()) << write.error().Text();
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat st;
      ASSERT_EQ(::stat((path + suffix).c_str(), &st), 0) << suffix;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << "umask " << c.umask << " file" << suffix;
    }
  }
}

// Statements are kept per connection and reused: a reused read must see
// later writes (it holds no snapshot), a failed use must not spoil the next,
// and a statement must survive a change of the schema under it.
TEST_F(PoolTest, ReusedStatementsHoldNoSnapshotAndSurviveFailuresAndSchemaChanges) {
  // The same text is used for each count, since a statement can be reused when its SQL is the
  // same.
  const char* count = "SELECT COUNT(*) FROM t";
  EXPECT_EQ((*pool_->QueryRow(count))[0].as_int(), 0);
  ASSERT_TRUE(pool_->Exec("INSERT INTO t (name) VALUES ('a')").ok());
  EXPECT_EQ((*pool_->QueryRow(count))[0].as_int(), 1);
  {
    auto tx = pool_->Begin(TxMode::Immediate);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE((*tx)->Exec("INSERT INTO t (name) VALUES ('b')").ok());
    EXPECT_EQ((*(*tx)->QueryRow(count))[0].as_int(), 2);
    // The insert is not committed yet: the transaction counts 2, and the pool, on another
    // connection, still counts 1.
    EXPECT_EQ((*pool_->QueryRow(count))[0].as_int(), 1);
    ASSERT_TRUE((*tx)->Commit().ok());
  }
  EXPECT_EQ((*pool_->QueryRow(count))[0].as_int(), 2);

  // Makes the next insert of 'a' fail while it runs, so that the same statement can be tried again
  // after a failure.
  ASSERT_TRUE(pool_->Exec("CREATE UNIQUE INDEX t_name ON t (name)").ok());
  const char* insert = "INSERT INTO t (name) VALUES (?)";
  EXPECT_FALSE(pool_->Exec(insert, {"a"}).ok());
  EXPECT_TRUE(pool_->Exec(insert, {"c"}).ok());
  EXPECT_FALSE(pool_->Exec(insert, {}).ok());  // a missing argument is never taken from the last use
  // The rows are a, b and c; the two failed inserts added nothing.
  EXPECT_EQ((*pool_->QueryRow(count))[0].as_int(), 3);

  ASSERT_TRUE(pool_->Exec("ALTER TABLE t ADD COLUMN extra TEXT DEFAULT 'x'").ok());
  auto row = pool_->QueryRow("SELECT * FROM t WHERE name = ?", {"c"});
  ASSERT_TRUE(row.ok()) << row.error().Text();
  ASSERT_NE(row->Find("extra"), nullptr);
  // Row c was written before the column existed and so shows the column's default.
  EXPECT_EQ(*row->Find("extra"), Value("x"));
  ASSERT_TRUE(pool_->Exec("DROP TABLE t").ok());
  // The count ran several times before; with its table gone, it must fail and not answer from what
  // was kept.
  EXPECT_FALSE(pool_->Query(count).ok());
}

// Another program (the sqlite3 shell, a support tool) changing the file
// while this one runs: every read on the pool afterwards sees the committed
// change, whichever pooled connection it gets and whatever that connection
// ran last: a committed or rolled-back transaction, a transaction left
// without an end, a statement that failed half-way through its rows, a
// script whose second statement failed.
TEST_F(PoolTest, ChangesCommittedByAnotherConnectionAreSeenByLaterReads) {
  // Row 1 is the one changed from outside and read back. Row 2 gives the transactions something
  // else to write and the failing read a second row to stop at.
  ASSERT_TRUE(pool_->Exec("INSERT INTO t (id, name, n) VALUES (1, 'a', 0), (2, 'b', 0)").ok());
  // A plain SQLite connection that bypasses the pool and so stands in for another program.
  sqlite3* outside = nullptr;
  ASSERT_EQ(sqlite3_open((dir_.path() / "t.db").string().c_str(), &outside), SQLITE_OK);
  auto outside_set = [&](int n) {
    const std::string sql = "UPDATE t SET n = " + std::to_string(n) + " WHERE id = 1";
    ASSERT_EQ(sqlite3_exec(outside, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(outside);
  };
  const char* read = "SELECT n FROM t WHERE id = 1";

  struct Case {
    const char* name;
    // Returns nothing because the ASSERT macros inside need a function without a return value.
    std::function<void(Pool&)> last_use;  // what a pooled connection ran before the outside write
  } cases[] = {
      {"a plain read", [&](Pool& p) { ASSERT_TRUE(p.QueryRow(read).ok()); }},
      {"a committed immediate transaction",
       [&](Pool& p) {
         auto tx = p.Begin(TxMode::Immediate);
         ASSERT_TRUE(tx.ok());
         ASSERT_TRUE((*tx)->QueryRow(read).ok());
         // Writes to row 2 alone, so the number read from row 1 is still the one set from outside.
         ASSERT_TRUE((*tx)->Exec("UPDATE t SET name = 'b2' WHERE id = 2").ok());
         ASSERT_TRUE((*tx)->Commit().ok());
       }},
      {"a rolled-back transaction",
       [&](Pool& p) {
         auto tx = p.Begin(TxMode::Immediate);
         ASSERT_TRUE(tx.ok());
         ASSERT_TRUE((*tx)->QueryRow(read).ok());
         ASSERT_TRUE((*tx)->Rollback().ok());
       }},
      {"a reading transaction dropped without an end",
       [&](Pool& p) {
         // The transaction goes out of scope with neither Commit nor Rollback, and its connection
         // must still come back without an old snapshot.
         auto tx = p.Begin(TxMode::Deferred);
         ASSERT_TRUE(tx.ok());
         ASSERT_TRUE((*tx)->QueryRow(read).ok());
       }},
      {"a read failing after its first row",
       [&](Pool& p) {
         // The second row overflows: the statement stops with rows read.
         EXPECT_FALSE(p.Query("SELECT CASE WHEN id = 2 THEN abs(-9223372036854775807 - 1) ELSE n END FROM t "
                              "ORDER BY id")
                          .ok());
       }},
      {"a script whose second statement fails",
       [&](Pool& p) { EXPECT_FALSE(p.Exec("SELECT n FROM t; SELECT no_such_column FROM t").ok()); }},
  };
  // Goes up by one for each case and starts at the stored 0, so a stale read shows an older,
  // smaller number: the first case expects 1, the second 2.
  int value = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Two connections in use at once, so that the pool keeps more than one
      // and the reads below may get either.
      auto held = pool_->Begin(TxMode::Deferred);
      ASSERT_TRUE(held.ok());
      c.last_use(*pool_);
    }
    // Runs once more after the held transaction has ended, so that a connection which was idle or
    // held may also get this last use.
    c.last_use(*pool_);
    outside_set(++value);
    // Several reads, as the pool may hand out a different connection each time.
    for (int i = 0; i < 3; ++i) {
      auto row = pool_->QueryRow(read);
      ASSERT_TRUE(row.ok()) << row.error().Text();
      EXPECT_EQ((*row)[0].as_int(), value);
    }
    // A new transaction must start from the changed data as well, not just single reads on the
    // pool.
    auto tx = pool_->Begin(TxMode::Deferred);
    ASSERT_TRUE(tx.ok());
    EXPECT_EQ((*(*tx)->QueryRow(read))[0].as_int(), value);
  }
  sqlite3_close(outside);
}

TEST(StoreHandle, UnopenablePathFailsThePing) {
  test::TempDir dir;
  // A plain file where the path needs a directory, so the store below it cannot be created,
  // whatever the user's rights are.
  std::filesystem::path blocker = dir.path() / "file";
  { std::ofstream(blocker) << "x"; }
  StoreHandle store;
  Status s = store.Open((blocker / "resto.db").string());
  ASSERT_FALSE(s.ok());
  // Finding the text at position 0 is a check of the beginning; the words after it come from the
  // cause and are left open.
  EXPECT_EQ(s.error().Text().rfind("DB connection failed: ", 0), 0u);
}

}  // namespace
}  // namespace qd::database
