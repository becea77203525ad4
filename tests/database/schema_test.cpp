#include "backend/database/schema.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backend/core/time.h"
#include "backend/database/record_map.h"
#include "tests/support/store.h"

namespace qd::database {
namespace {

// Anything that is neither nil nor a string is read as an integer, so this suits only text,
// integer and null cells. A missing default and the text NULL look the same in a dump.
std::string Text(const Value& v) {
  if (v.is_nil()) return "NULL";
  if (v.is_string()) return v.as_string();
  return std::to_string(v.as_int());
}

// Tables, columns with declared types, defaults and keys, foreign keys and
// indexes (a partial one marked), in a stable order.
std::string DumpSchema(DBExecutor& db) {
  std::string out;
  // The filter leaves out SQLite's own tables, such as the sqlite_sequence that AUTOINCREMENT
  // brings. Ordering by name keeps the dump independent of the order of creation.
  auto tables = db.Query(
      "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  EXPECT_TRUE(tables.ok());
  for (const auto& t : *tables) {
    std::string name = t[0].as_string();
    std::string sql = t[1].as_string();
    std::transform(sql.begin(), sql.end(), sql.begin(), ::toupper);
    out += "table " + name + (sql.find("AUTOINCREMENT") != std::string::npos ? " autoincrement" : "") + "\n";
    // table_xinfo also lists generated and hidden columns, which table_info leaves out. In its pk
    // column 0 means outside the primary key and 1, 2 and so on give the place within it, so a
    // two-column key shows pk=1 and pk=2.
    for (const auto& c : *db.Query("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_xinfo(?)", {name})) {
      out += fmt::format("  column {}|{}|notnull={}|default={}|pk={}\n", Text(c[0]), Text(c[1]), Text(c[2]), Text(c[3]),
                         Text(c[4]));
    }
    for (const auto& f :
         *db.Query("SELECT \"from\", \"table\", \"to\", on_update, on_delete FROM pragma_foreign_key_list(?)", {name})) {
      out += fmt::format("  foreign key {} -> {}({}) on update {} on delete {}\n", Text(f[0]), Text(f[1]), Text(f[2]),
                         Text(f[3]), Text(f[4]));
    }
    std::vector<std::tuple<std::string, std::string, std::string>> indexes;  // origin, name, line
    for (const auto& i : *db.Query("SELECT name, \"unique\", origin, partial FROM pragma_index_list(?)", {name})) {
      std::string cols;
      // The order of columns decides which lookups an index can serve, so they are listed by seqno
      // and not by name. An indexed expression has no column name and shows as NULL.
      for (const auto& c : *db.Query("SELECT name FROM pragma_index_info(?) ORDER BY seqno", {i[0].as_string()})) {
        cols += (cols.empty() ? "" : ",") + Text(c[0]);
      }
      std::string origin = i[2].as_string();
      // Origin c marks an index made by CREATE INDEX, whose name matters. Those behind UNIQUE and
      // PRIMARY KEY carry generated names, so only their origin is shown: a UNIQUE column a gives
      // "index (u)|unique=1|a".
      std::string shown = origin == "c" ? i[0].as_string() : "(" + origin + ")";
      indexes.emplace_back(origin, i[0].as_string(), fmt::format("  index {}|unique={}|{}{}\n", shown, Text(i[1]), cols,
                                                                 i[3].as_int() != 0 ? "|partial" : ""));
    }
    std::sort(indexes.begin(), indexes.end());
    for (const auto& i : indexes) out += std::get<2>(i);
  }
  return out;
}

TEST(Schema, FreshStoreMatchesTheExpectedDump) {
  test::TestStore store;
  std::string expected = test::ReadFile(std::string(QD_TEST_SOURCE_DIR) + "/database/schema.golden");
  // An empty golden text ends the test here with a clear cause, before the whole dump is printed
  // as one difference.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(DumpSchema(store.db()), expected);
}

TEST(Schema, RunningTwiceChangesNothing) {
  test::TestStore store;
  std::string before = DumpSchema(store.db());
  // The store already has its schema, so this run meets every table and index in place and must
  // still succeed.
  EXPECT_TRUE(CreateTable(store.db()).ok());
  EXPECT_EQ(DumpSchema(store.db()), before);
}

// Makes cut-down tables with rows in them, runs CreateTable over them, and checks that added
// columns exist, that old rows read the defaults, and that data_sync_status is gone.
TEST(Schema, OldStoreIsBroughtForward) {
  test::TempDir dir;
  auto pool = Pool::Create((dir.path() / "old.db").string());
  ASSERT_TRUE(pool->Exec(R"(
    CREATE TABLE kot_printer_profiles (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, printer_name TEXT);
    INSERT INTO kot_printer_profiles (name, printer_name) VALUES ('Kitchen', 'K1');
    CREATE TABLE user_info (session_id INTEGER UNIQUE, user_id INTEGER PRIMARY KEY, user_name TEXT);
    CREATE TABLE data_sync_status (id INTEGER);
    CREATE TABLE owed_prints (id INTEGER PRIMARY KEY AUTOINCREMENT, run TEXT NOT NULL, kind TEXT NOT NULL,
        subject_id INTEGER NOT NULL, number TEXT NOT NULL DEFAULT '', tab_label TEXT NOT NULL DEFAULT '',
        profile TEXT NOT NULL DEFAULT '', printer TEXT NOT NULL DEFAULT '',
        owed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
    INSERT INTO owed_prints (run, kind, subject_id) VALUES ('earlier', 'kot', 3);
  )").ok());
  ASSERT_TRUE(CreateTable(*pool).ok());
  // A print owed by the version before keeps its row, with no bill known.
  auto owed = pool->QueryRow("SELECT subject_id, bill FROM owed_prints");
  // Success alone shows that the bill column was added, since SQLite refuses to prepare a query
  // naming an unknown column.
  ASSERT_TRUE(owed.ok()) << owed.error().Text();
  EXPECT_EQ((*owed)[0].as_int(), 3);
  EXPECT_EQ((*owed)[1].as_string(), "");
  auto row = pool->QueryRow("SELECT preset_key, cols_a, cols_b, dots FROM kot_printer_profiles");
  ASSERT_TRUE(row.ok()) << row.error().Text();
  std::string preset;
  int64_t a, b, dots;
  ASSERT_TRUE(Scan(*row, preset, a, b, dots).ok());
  // These are the defaults a new store gives, as ColumnDefaultsAndConstraints checks, so an
  // upgraded profile and a new one agree.
  EXPECT_EQ(preset, "epson80");
  EXPECT_EQ(a, 48);
  EXPECT_EQ(b, 64);
  EXPECT_EQ(dots, 576);
  // user_info has no rows here; the query succeeding is what proves the column.
  EXPECT_TRUE(pool->Query("SELECT resto_logo FROM user_info").ok());
  auto noted = pool->QueryRow("SELECT server_jobs FROM owed_prints WHERE subject_id = 3");
  ASSERT_TRUE(noted.ok()) << "a print owed before the column came keeps its record";
  // Starts as a value the column cannot hold here, so the empty text below must have come from
  // Scan.
  std::string jobs = "unread";
  ASSERT_TRUE(Scan(*noted, jobs).ok());
  EXPECT_EQ(jobs, "") << "no job noted";
  // Columns an old table never had, other than the additions, stay missing.
  EXPECT_FALSE(pool->Query("SELECT copies FROM kot_printer_profiles").ok());
  EXPECT_TRUE(pool->Query("SELECT name FROM sqlite_master WHERE name = 'data_sync_status'")->empty());
}

TEST(Schema, AnOldStoreGetsTheIndexesOfTheReadsAtOpen) {
  // A store as earlier versions left it: bills and lines, without the
  // indexes of the reads, or with two that others have replaced since.
  test::TempDir dir;
  auto pool = Pool::Create((dir.path() / "old.db").string());
  // The statements are joined with nothing between them, so each text from CreateTableStatement
  // has to end with its own semicolon.
  ASSERT_TRUE(pool->Exec(std::string(CreateTableStatement("invoice_master")) +
                         std::string(CreateTableStatement("order_items")) +
                         "CREATE INDEX idx_invoice_master_state ON invoice_master(inv_status, inv_flag, pymt_status);"
                         "CREATE INDEX idx_order_items_updated_at ON order_items(updated_at);"
                         "INSERT INTO invoice_master (inv_no, inv_status) VALUES ('INV1', 9);")
                  .ok());
  ASSERT_TRUE(CreateTable(*pool).ok());
  auto plan = pool->Query("EXPLAIN QUERY PLAN SELECT inv_date FROM invoice_master WHERE inv_no = ?", {"INV1"});
  ASSERT_TRUE(plan.ok());
  // Column 3 of a plan row is its description. SEARCH with the index name means the bill is found
  // through the index, where SCAN would mean reading the whole table. The match is exact, so it
  // also depends on SQLite's wording.
  EXPECT_EQ(plan->Items.at(0)[3].as_string(), "SEARCH invoice_master USING INDEX idx_invoice_master_inv_no (inv_no=?)");
  // The bill inserted before the upgrade is still there: adding and dropping indexes leaves rows
  // alone.
  EXPECT_EQ((*pool->QueryRow("SELECT COUNT(*) FROM invoice_master"))[0].as_int(), 1);

  auto has_index = [&](const char* name) {
    return !pool->Query("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?", {name})->empty();
  };
  for (const char* made : {"idx_invoice_master_state_table", "idx_invoice_master_billed_amounts",
                           "idx_invoice_master_receipts", "idx_order_items_edited_at", "idx_order_items_removed_at"}) {
    EXPECT_TRUE(has_index(made)) << made;
  }
  // Both were created by hand above, so their absence shows that CreateTable dropped them.
  for (const char* retired : {"idx_invoice_master_state", "idx_order_items_updated_at"}) {
    EXPECT_FALSE(has_index(retired)) << retired;
  }
}

TEST(Schema, FailingCreationStopsEverythingAfterIt) {
  test::TempDir dir;
  auto pool = Pool::Create((dir.path() / "bad.db").string());
  // An index holding a table's name makes that table's creation fail.
  ASSERT_TRUE(pool->Exec("CREATE TABLE x (a); CREATE INDEX invoice_master ON x(a); CREATE TABLE data_sync_status (id)").ok());
  Status s = CreateTable(*pool);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "failed to create table: there is already an index named invoice_master");
  auto names = [&](const char* n) {
    return !pool->Query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {n})->empty();
  };
  // The three checks fix the order of work: captain_master was created before the failure and
  // stays, invoice_sync_status comes after it and was never reached, and data_sync_status survives
  // because its removal also comes later.
  EXPECT_TRUE(names("captain_master"));
  EXPECT_FALSE(names("invoice_sync_status"));
  EXPECT_TRUE(names("data_sync_status"));
}

TEST(Schema, DeclaredTypesDecideWhatIsStored) {
  test::TestStore store;
  store.Exec("INSERT INTO cap_version (ver_name, created_at) VALUES ('0012', '2025-03-07')");
  auto row = store.db().QueryRow("SELECT ver_name, created_at FROM cap_version");
  // The column's numeric affinity turns the text '0012' into the integer 12, losing the zeros. The
  // date below cannot be read as a number and stays text.
  EXPECT_EQ((*row)[0], Value::Fixed(Kind::Int64, 12));
  EXPECT_EQ((*row)[1], Value("2025-03-07"));

  // Amounts in the INTEGER discount columns keep their fraction.
  store.Exec("INSERT INTO order_items (kot_id, item_disc_amt, item_disc_pct) VALUES (1, 12.5, 7.25)");
  auto disc = store.db().QueryRow("SELECT item_disc_amt, item_disc_pct FROM order_items");
  // INTEGER affinity converts a real only when nothing is lost, so 12.5 stays real where 12.0
  // would be stored as 12.
  EXPECT_EQ((*disc)[0], Value(12.5));
  EXPECT_EQ((*disc)[1], Value(7.25));

  // Foreign keys are declared, not enforced.
  store.Exec("INSERT INTO invoice_master (id) VALUES (1)");
  store.Exec("INSERT INTO table_kot (id, inv_id) VALUES (1, 1)");
  store.Exec("DELETE FROM invoice_master");
  store.Exec("DELETE FROM table_kot");
  // The line inserted above with kot_id 1 outlives table_kot row 1, so no cascade reached it.
  EXPECT_EQ(store.db().Query("SELECT * FROM order_items")->size(), 1u);
}

TEST(Schema, ColumnDefaultsAndConstraints) {
  test::TestStore store;
  store.Exec("INSERT INTO item_category (id, category_name) VALUES (1, 'Soups')");
  // The ids differ, so only the repeated name can cause the refusal.
  EXPECT_FALSE(store.db().Exec("INSERT INTO item_category (id, category_name) VALUES (2, 'Soups')").ok());

  store.Exec("INSERT INTO kot_printer_profiles (name) VALUES ('Bar')");
  auto p = store.db().QueryRow(
      "SELECT kot_print_option, font_size, printer_type, copies, auto_print, enabled, category_scope, category_ids, "
      "sort_order, preset_key, cols_a, cols_b, dots FROM kot_printer_profiles");
  ASSERT_TRUE(p.ok());
  std::vector<std::string> got;
  // Going through Text lets integers and strings share one list, and keeps an empty category_ids
  // apart from a null one, which would show as NULL.
  for (size_t i = 0; i < p->size(); ++i) got.push_back(Text((*p)[i]));
  EXPECT_EQ(got, (std::vector<std::string>{"1", "medium", "esc_80", "1", "1", "1", "all", "", "0", "epson80", "48",
                                           "64", "576"}));

  store.Exec("INSERT INTO invoice_sync_status (inv_no) VALUES ('INV1')");
  std::string before = UtcNowText();
  auto at = store.db().QueryRow("SELECT created_at FROM invoice_sync_status");
  // DATETIME reads as a point in time; the default is the store's UTC clock.
  std::string t = (*at)[0].as_string();
  // SQLite's own CURRENT_TIMESTAMP text, such as 2025-03-07 10:20:30, has 19 characters; 20 shows
  // that the value was reformatted on reading.
  EXPECT_EQ(t.size(), 20u);
  EXPECT_EQ(t.substr(0, 10), before.substr(0, 10));
}

}  // namespace
}  // namespace qd::database
