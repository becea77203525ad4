/*
 * Checks how restaurant tables are read, flagged for turnaround and given a new status.
 * TurnaroundFlag is first judged alone on hand-made rows. GetTablesJSON is then run on a store,
 * where each table is joined to its invoice and gets its flag as `tat`, under the limit in the
 * global config::TATMinutes. The remaining tests cover the section list, the read of one table and
 * the two status writes, which forget the invoice only when a table becomes free.
 */
#include "backend/database/models/table.h"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/config/session.h"
#include "backend/core/time.h"
#include "tests/support/fixed_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/store.h"

namespace qd::models {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Clock = std::chrono::system_clock;

// Builds a row as the turnaround rule sees it, a table joined to its invoice. The id is fixed at
// 5, which is the id the expected log lines name. An empty Value() stands for a NULL column.
ValueMap Row(Value status, Value inv_id, Value created_at, Value inv_flag) {
  return {{"id", Value::Fixed(Kind::Int64, 5)},
          {"tab_status", std::move(status)},
          {"inv_id", std::move(inv_id)},
          {"invoice_created_at", std::move(created_at)},
          {"inv_flag", std::move(inv_flag)}};
}
Value I(int64_t v) { return Value::Fixed(Kind::Int64, v); }

// A table is flagged only when it is running or closed, has an invoice id above 0, an invoice flag
// of 0 and an invoice time further back than the limit. The comparison is strict: opened at
// 17:35:09 and judged at 18:05:09 gives exactly 30 minutes and 0, one second earlier gives 1. A
// missing invoice flag does not count as 0. The real 2.7 is flagged whether it is cut to 2 or
// rounded to 3, as both statuses qualify.
TEST(TurnaroundFlag, Cases) {
  const Clock::time_point now = *ParseWallClockIn("2025-03-07 18:05:09", kIndiaZone);
  const std::string m31 = IndiaText(now - 31min), m30 = IndiaText(now - 30min);
  struct Case {
    const char* name;
    ValueMap row;
    int64_t tat_minutes;
    int64_t want;
  } cases[] = {
      {"running, 31 minutes", Row(I(2), I(17), m31, I(0)), 30, 1},
      {"running, exactly 30 minutes", Row(I(2), I(17), m30, I(0)), 30, 0},
      {"running, 30 minutes 1 second", Row(I(2), I(17), IndiaText(now - 30min - 1s), I(0)), 30, 1},
      {"closed, 31 minutes", Row(I(3), I(17), m31, I(0)), 30, 1},
      {"free", Row(I(1), I(17), m31, I(0)), 30, 0},
      {"reserved", Row(I(4), I(17), m31, I(0)), 30, 0},
      {"pending collection", Row(I(5), I(17), m31, I(0)), 30, 0},
      {"billed", Row(I(2), I(17), IndiaText(now - 24h), I(9)), 30, 0},
      {"no invoice flag", Row(I(2), I(17), m31, Value()), 30, 0},
      {"invoice id 0", Row(I(2), I(0), m31, I(0)), 30, 0},
      {"no invoice id", Row(I(2), Value(), m31, I(0)), 30, 0},
      {"no invoice time", Row(I(2), I(17), Value(), I(0)), 30, 0},
      {"status stored as a real", Row(Value(2.7), I(17), m31, I(0)), 30, 1},
      {"no status", Row(Value(), I(17), m31, I(0)), 30, 0},
      {"opened in the future", Row(I(2), I(17), IndiaText(now + 5min), I(0)), 30, 0},
      {"turnaround off", Row(I(2), I(17), IndiaText(now - 24h), I(0)), 0, 0},
  };
  // One capture spans all the cases, so a NULL column, a real status or a time in the future must
  // pass without a log line. These are ordinary rows, unlike the ones in the next test.
  test::LogCapture log;
  for (const Case& c : cases) EXPECT_EQ(TurnaroundFlag(c.row, c.tat_minutes, now), c.want) << c.name;
  EXPECT_THAT(log.Lines(), IsEmpty());
}

// A row with a value of the wrong type or form gets flag 0 and exactly one log line, so it cannot
// fail the whole list. The form is strict: a T between date and time, or a date alone, is refused.
TEST(TurnaroundFlag, RowsItCannotJudgeAreLogged) {
  const Clock::time_point now = *ParseWallClockIn("2025-03-07 18:05:09", kIndiaZone);
  struct Case {
    ValueMap row;
    const char* line;
  } cases[] = {
      {Row(Value("abc"), I(17), "2025-03-07 17:00:00", I(0)),
       "WARNING: tab_status for table ID 5 is of unexpected type string, expected number."},
      {Row(I(2), I(17), I(20250307), I(0)),
       "WARNING: invoice_created_at for table ID 5 is not a string, skipping TAT check."},
      {Row(I(2), I(17), "2025-03-07T17:00:00", I(0)),
       "ERROR: Failed to parse invoice_created_at '2025-03-07T17:00:00' for table ID 5 as UTC: "
       "not a time of the form YYYY-MM-DD HH:MM:SS"},
      {Row(I(2), I(17), "2025-03-07", I(0)),
       "ERROR: Failed to parse invoice_created_at '2025-03-07' for table ID 5 as UTC: "
       "not a time of the form YYYY-MM-DD HH:MM:SS"},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so that ElementsAre sees only the line this row caused.
    test::LogCapture log;
    EXPECT_EQ(TurnaroundFlag(c.row, 30, now), 0) << c.line;
    EXPECT_THAT(log.Lines(), ElementsAre(c.line));
  }
}

class TablesJSON : public ::testing::Test {
 protected:
  // The limit is global and outlives the fixture; left at 30 it would change the flags and log
  // lines of tests that run later in the same process.
  void TearDown() override { config::TATMinutes = 0; }
  // The label follows from the id, as in T1 for table 1. The invoice id is not checked against
  // invoice_master, so a test can point a table at an invoice that does not exist, or pass -1 for
  // none.
  void AddTable(int64_t id, int64_t status, int64_t inv_id) {
    store_.Exec("INSERT INTO tables (id, tab_label, tab_type, tab_status, seating, section_id, order_type, inv_id, oiid) "
                "VALUES (?, ?, 1, ?, 4, 2, 1, ?, 0)",
                {id, "T" + std::to_string(id), status, inv_id});
  }
  // The creation time is stored as the text given, which lets a test keep one that cannot be
  // parsed.
  void AddInvoice(int64_t id, const std::string& created_at, int64_t flag = 0) {
    store_.Exec("INSERT INTO invoice_master (id, created_at, inv_total_amt, inv_flag) VALUES (?, ?, 250.5, ?)",
                {id, created_at, flag});
  }
  // The `tat` of each listed table, by id.
  std::map<int64_t, int64_t> Flags(const ValueList& tables) {
    // Keyed by id, so a comparison of flags does not depend on the order of the rows.
    std::map<int64_t, int64_t> out;
    for (const Value& t : tables) out[t["id"].as_int()] = t["tat"].as_int();
    return out;
  }
  test::TestStore store_;
  // Stands still for the length of a test. It serves the tests whose result does not hang on the
  // hour; the turnaround test sets a clock of its own.
  test::FixedWallClock now_{Clock::now()};
};

TEST_F(TablesJSON, TurnaroundReadsTheStoredTimeInIndiaStandardTime) {
  // The proof needs a machine zone other than India's: the tests run in UTC.
  ASSERT_STREQ(std::getenv("TZ"), "UTC");
  // The rule's wall clock is the one it is given, not the machine's: a day
  // long past.
  const Clock::time_point now = *ParseWallClockIn("2025-03-07 18:05:09", kIndiaZone);
  test::FixedWallClock clock(now);
  AddInvoice(101, IndiaText(now - 31min));
  AddInvoice(102, IndiaText(now - 10min));
  // Stored as 12:25:09, since 18:05:09 in India is 12:35:09 in UTC. A reader using the machine's
  // zone would see 10 minutes and leave table 3 at 0, so the 1 expected below proves that the text
  // is read as India time.
  AddInvoice(103, LocalText(now - 10min));  // the machine's own wall clock: 5 h 40 min ago in India
  AddInvoice(104, IndiaText(now - 24h));
  AddTable(1, TableRunning, 101);
  AddTable(2, TableRunning, 102);
  AddTable(3, TableClosed, 103);
  // The invoice is a day old, far over the limit, so only the table's status can keep this flag at
  // 0.
  AddTable(4, TablePendingCollection, 104);
  AddTable(5, TableRunning, 999);  // its invoice is gone
  AddTable(6, TableFree, -1);

  config::TATMinutes = 30;
  auto tables = GetTablesJSON(store_.db(), clock);
  ASSERT_TRUE(tables.ok()) << tables.error().Text();
  EXPECT_EQ(Flags(*tables), (std::map<int64_t, int64_t>{{1, 1}, {2, 0}, {3, 1}, {4, 0}, {5, 0}, {6, 0}}));

  // The same rows are read again with the limit at 0, which switches the rule off: tables 1 and 3
  // drop from 1 to 0. The limit is taken at each call, so a change needs no other step.
  config::TATMinutes = 0;
  auto off = GetTablesJSON(store_.db(), clock);
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(Flags(*off), (std::map<int64_t, int64_t>{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}));
}

TEST_F(TablesJSON, RowsCarryTheTableAndItsOpenInvoice) {
  AddInvoice(101, "2025-03-07 18:05:09", 9);
  AddTable(1, TableRunning, 101);
  AddTable(2, TableRunning, 999);
  AddTable(3, TableFree, -1);
  AddInvoice(-1, "2025-03-07 18:05:09");  // never joined: -1 means no invoice
  auto tables = GetTablesJSON(store_.db(), now_);
  ASSERT_TRUE(tables.ok()) << tables.error().Text();
  ASSERT_EQ(tables->size(), 3u);
  // The map yields its keys in alphabetical order, not in column order. ElementsAre wants the
  // exact list, so a column added to the query must be added here too.
  std::vector<std::string> keys;
  for (const auto& [k, v] : (*tables)[0].as_map()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("id", "inv_flag", "inv_id", "inv_total_amt", "invoice_created_at", "oiid",
                                "order_type", "seating", "section_id", "tab_label", "tab_status", "tab_type", "tat"));
  const Value& joined = (*tables)[0];
  EXPECT_EQ(joined["invoice_created_at"], Value("2025-03-07 18:05:09"));
  EXPECT_EQ(joined["inv_total_amt"], Value(250.5));
  EXPECT_EQ(joined["inv_flag"].as_int(), 9);
  EXPECT_EQ(joined["tab_label"], Value("T1"));
  // Table 2 points at an invoice that is gone and table 3 at none. Both must stay in the list with
  // nil invoice fields; an inner join would lose them.
  for (size_t i : {1u, 2u}) {
    const Value& alone = (*tables)[i];
    EXPECT_TRUE(alone["invoice_created_at"].is_nil() && alone["inv_total_amt"].is_nil() && alone["inv_flag"].is_nil());
    EXPECT_EQ(alone["tat"].as_int(), 0);
  }
}

// Relies on the limit being 0, as TearDown leaves it. With a limit set, a bad status or invoice
// time would be logged; with the rule off neither is looked at.
TEST_F(TablesJSON, TurnaroundOffWritesNoLogLine) {
  AddInvoice(101, "not a time");
  AddTable(1, TableRunning, 101);
  // AddTable takes only numbers, so the bad status is written afterwards. SQLite keeps text that
  // is not a number even in an integer column.
  store_.Exec("UPDATE tables SET tab_status = 'abc' WHERE id = 1");
  test::LogCapture log;
  ASSERT_TRUE(GetTablesJSON(store_.db(), now_).ok());
  EXPECT_THAT(log.Lines(), IsEmpty());
}

TEST(TableSectionsJSON, SectionsWithoutTablesAndAnEmptyStore) {
  test::TestStore store;
  test::FixedWallClock clock(Clock::now());
  auto no_sections = GetTableSectionsJSON(store.db());
  auto no_tables = GetTablesJSON(store.db(), clock);
  // Having no rows is a success with an empty list, not an error.
  ASSERT_TRUE(no_sections.ok() && no_tables.ok());
  EXPECT_TRUE(no_sections->empty());
  EXPECT_TRUE(no_tables->empty());

  // Garden is inserted first but Hall must come out first, so the list does not follow the order
  // of insertion.
  store.Exec("INSERT INTO table_section VALUES (2, 'Garden', 1, 1, 3, 2), (1, 'Hall', 1, 1, 3, NULL)");
  auto sections = GetTableSectionsJSON(store.db());
  ASSERT_TRUE(sections.ok());
  ASSERT_EQ(sections->size(), 2u);
  const Value& hall = (*sections)[0];
  EXPECT_EQ(hall.as_map().size(), 6u);
  EXPECT_EQ(hall["section"], Value("Hall"));
  EXPECT_TRUE(hall["disp_order"].is_nil());
  EXPECT_EQ((*sections)[1]["pt_id"].as_int(), 3);
}

// The row stores seating 4 and order type 3, yet both fields come back as 0. Code that needs
// either must not take it from this read.
TEST(GetTableByID, ReadsTheTableWithoutSeatingAndOrderType) {
  test::TestStore store;
  store.Exec("INSERT INTO tables VALUES (3, 'T3', 1, 2, 4, 2, 3, 17, 5012), (4, NULL, 1, 1, 4, 2, 1, -1, 0)");
  auto t = GetTableByID(store.db(), 3);
  ASSERT_TRUE(t.ok()) << t.error().Text();
  EXPECT_EQ(t->Id, 3);
  EXPECT_EQ(t->TabLabel, "T3");
  EXPECT_EQ(t->TabType, 1);
  EXPECT_EQ(t->TabStatus, 2);
  EXPECT_EQ(t->SectionId, 2);
  EXPECT_EQ(t->InvId, 17);
  EXPECT_EQ(t->OIID, 5012);
  EXPECT_EQ(t->Seating, 0);
  EXPECT_EQ(t->OrderType, 0);

  // An unknown id gives the bare no-rows error, which callers can tell apart with IsNoRows. Other
  // failures carry the prefix checked below, as does a NULL label, which is not read as an empty
  // string.
  auto missing = GetTableByID(store.db(), 99);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNoRows(missing.error()));
  EXPECT_EQ(missing.error().Text(), "sql: no rows in result set");

  auto no_label = GetTableByID(store.db(), 4);
  ASSERT_FALSE(no_label.ok());
  EXPECT_THAT(no_label.error().Text(), ::testing::StartsWith("GetTableByID query failed: "));
}

class TableStatusWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tables 1 and 2 share invoice 17, so a write by invoice has two rows to change. Table 3 holds
    // invoice 18 and shows whether a write touches a row it should leave.
    store_.Exec("INSERT INTO tables (id, tab_label, tab_status, inv_id, oiid) VALUES "
                "(1, 'T1', 2, 17, 5012), (2, 'T2', 5, 17, 5013), (3, 'T3', 2, 18, 7)");
  }
  // (tab_status, inv_id, oiid) of the table.
  std::tuple<int64_t, int64_t, int64_t> State(int64_t id) {
    auto row = store_.db().QueryRow("SELECT tab_status, inv_id, oiid FROM tables WHERE id = ?", {id});
    // No test stores -9, so a failed read cannot match an expected state.
    if (!row.ok()) return {-9, -9, -9};
    return {(*row)[0].as_int(), (*row)[1].as_int(), (*row)[2].as_int()};
  }
  test::TestStore store_;
};

TEST_F(TableStatusWrites, FreeingForgetsTheInvoicesOtherStatusesKeepThem) {
  struct Case {
    int64_t status;
    std::tuple<int64_t, int64_t, int64_t> want;
  } cases[] = {
      {TableFree, {1, -1, 0}},
      {TableClosed, {3, 17, 5012}},
      {TablePendingCollection, {5, 17, 5012}},
      {TableRunning, {2, 17, 5012}},
  };
  for (const Case& c : cases) {
    // The row is set back before each case because freeing wipes the invoice ids that the next
    // case expects to be kept.
    store_.Exec("UPDATE tables SET tab_status = 2, inv_id = 17, oiid = 5012 WHERE id = 1");
    ASSERT_TRUE(UpdateTableStatus(store_.db(), 1, c.status).ok());
    EXPECT_EQ(State(1), c.want) << c.status;
    EXPECT_EQ(State(3), std::make_tuple(int64_t{2}, int64_t{18}, int64_t{7}));
  }
  // An update that matches no table still succeeds, so the caller learns nothing about whether the
  // id exists.
  EXPECT_TRUE(UpdateTableStatus(store_.db(), 99, TableFree).ok());
}

// The order matters: closing keeps invoice 17 on both tables, which is how the second call still
// finds them. Once freed they hold -1, and a further write for invoice 17 would reach neither.
TEST_F(TableStatusWrites, ByInvoiceChangesEveryTableHoldingIt) {
  ASSERT_TRUE(UpdateTableStatusByInvId(store_.db(), 17, TableClosed).ok());
  EXPECT_EQ(State(1), std::make_tuple(int64_t{3}, int64_t{17}, int64_t{5012}));
  EXPECT_EQ(State(2), std::make_tuple(int64_t{3}, int64_t{17}, int64_t{5013}));
  ASSERT_TRUE(UpdateTableStatusByInvId(store_.db(), 17, TableFree).ok());
  EXPECT_EQ(State(1), std::make_tuple(int64_t{1}, int64_t{-1}, int64_t{0}));
  EXPECT_EQ(State(2), std::make_tuple(int64_t{1}, int64_t{-1}, int64_t{0}));
  EXPECT_EQ(State(3), std::make_tuple(int64_t{2}, int64_t{18}, int64_t{7}));
  EXPECT_TRUE(UpdateTableStatusByInvId(store_.db(), 999, TableFree).ok());

  // Inside a transaction the write is the transaction's until it commits.
  auto tx = store_.db().Begin(database::TxMode::Immediate);
  ASSERT_TRUE(tx.ok());
  // The write goes through the transaction, not the store, so the rollback undoes it and table 3
  // reads back as it was.
  ASSERT_TRUE(UpdateTableStatusByInvId(**tx, 18, TableFree).ok());
  ASSERT_TRUE((*tx)->Rollback().ok());
  EXPECT_EQ(State(3), std::make_tuple(int64_t{2}, int64_t{18}, int64_t{7}));
}

// Each function words its error differently for freeing and for the other statuses, down to the
// full stop, so the text tells which of the two updates failed. The store's own message follows
// the prefix.
TEST_F(TableStatusWrites, FailuresNameTheUpdate) {
  store_.Exec("DROP TABLE tables");
  EXPECT_EQ(UpdateTableStatus(store_.db(), 1, TableFree).error().Text(),
            "failed to update tab_status UpdateTableStatus time : no such table: tables");
  EXPECT_EQ(UpdateTableStatus(store_.db(), 1, TableClosed).error().Text(),
            "failed to update tab_status UpdateTableStatus time. : no such table: tables");
  EXPECT_EQ(UpdateTableStatusByInvId(store_.db(), 17, TableFree).error().Text(),
            "failed to update tab_status UpdateTableStatusByInvId time : no such table: tables");
  EXPECT_EQ(UpdateTableStatusByInvId(store_.db(), 17, TableClosed).error().Text(),
            "failed to update tab_status UpdateTableStatusByInvId. : no such table: tables");
}

}  // namespace
}  // namespace qd::models
