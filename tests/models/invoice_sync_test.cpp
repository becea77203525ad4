/*
 * Records sync attempts into the journal table and checks what the readers make of it: the retry
 * queue, the status list, the counters and the report. Attempts go in through RecordSyncAttempt,
 * mostly by way of the fixture's helpers, and come back through the model's own readers. Where
 * order or age matters, a test records first and then rewrites last_attempted_at, since the
 * recording call takes no time as an argument. A few tests reach past the model with raw SQL to
 * plant damaged or bulk data.
 */
#include "backend/database/models/invoice_sync.h"

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/core/json.h"
#include "tests/support/collect.h"
#include "tests/support/log_capture.h"
#include "tests/support/store.h"

namespace qd::models {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The whole sync report, collected.
Result<std::vector<SyncReportRow>> Report(database::DBExecutor& db) {
  return test::Collect<SyncReportRow>([&](const auto& each) { return GetSyncReportRows(db, each); });
}

class InvoiceSyncTest : public ::testing::Test {
 protected:
  // A failed attempt with nothing but a message.
  void Fail(std::string_view inv_no, std::string_view message = "boom", int64_t http = 0) {
    // After the amount and the trigger come the success flag, the online id, the HTTP status, the
    // error code, the message, the request and the response. The amount of 450 is what the report
    // tests expect to see again.
    Status s = RecordSyncAttempt(store.db(), inv_no, 7, "T7", 450, SyncTriggerGenerate, false, 0, http, "", message,
                                 "{}", "");
    ASSERT_TRUE(s.ok()) << s.error().Text();
  }
  void Sync(std::string_view inv_no, int64_t online_id = 0) {
    Status s = RecordSyncAttempt(store.db(), inv_no, 7, "T7", 450, SyncTriggerGenerate, true, online_id, 200, "", "",
                                 "", "");
    ASSERT_TRUE(s.ok()) << s.error().Text();
  }
  InvoiceSyncStatus Row(std::string_view inv_no) {
    auto row = GetInvoiceSyncStatusByInvNo(store.db(), inv_no);
    // A function that returns a value cannot use ASSERT_TRUE; the exception fails the test
    // instead. A missing row is an ok Result with an empty optional, hence two checks here and the
    // double dereference below.
    if (!row.ok() || !row->has_value()) throw std::runtime_error("no journal row for " + std::string(inv_no));
    return **row;
  }
  void SetAttemptedAt(std::string_view inv_no, std::string_view sql_time) {
    // sql_time is pasted in as an SQL expression so that SQLite evaluates datetime('now', ...)
    // itself; bound as a parameter it would be stored as literal text. Journal times hold whole
    // seconds, so attempts recorded back to back can tie, and tests about order must set distinct
    // times.
    store.Exec("UPDATE invoice_sync_status SET last_attempted_at = " + std::string(sql_time) + " WHERE inv_no = ?",
               {inv_no});
  }
  Result<std::vector<InvoiceSyncStatus>> RetryQueue() {
    return test::Collect<InvoiceSyncStatus>([&](const auto& each) { return GetFailedInvoicesForRetry(store.db(), each); });
  }
  // Keeps the order of the rows, so ElementsAre on the result also tests the sort.
  static std::vector<std::string> Numbers(const std::vector<InvoiceSyncStatus>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.InvNo);
    return out;
  }

  test::TestStore store;
};

TEST_F(InvoiceSyncTest, FirstFailureKeepsTheWholeRequestAndCutsTheLongAnswer) {
  // One attempt covers both sides of the 4000-character limit: the request of 100 is stored whole
  // and the answer of 5000 loses its last 1000, each with its own truncation flag.
  const std::string request(100, 'q');
  const std::string answer(5000, 'a');
  Status s = RecordSyncAttempt(store.db(), "INV-1", 7, "T7", 450.5, SyncTriggerPaymentFull, false, 0, 500, "",
                               "http 500: failed", request, answer);
  ASSERT_TRUE(s.ok()) << s.error().Text();

  InvoiceSyncStatus row = Row("INV-1");
  EXPECT_EQ(row.Status, "failed");
  EXPECT_EQ(row.AttemptCount, 1);
  EXPECT_EQ(row.LastError, "http 500: failed");
  EXPECT_EQ(row.LastErrorCode, "");
  EXPECT_EQ(row.TableID, 7);
  EXPECT_EQ(row.TabLabel, "T7");
  EXPECT_EQ(row.Amount, 450.5);
  EXPECT_EQ(row.TriggerSource, "payment_full");
  EXPECT_EQ(row.OnlineInvID, 0);
  EXPECT_FALSE(row.NeedsSupport);
  EXPECT_THAT(row.LastAttemptedAt, MatchesRegex(R"([0-9]{4}-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z)"));

  ASSERT_EQ(row.Attempts.size(), 1u);
  const InvoiceSyncAttempt& a = row.Attempts[0];
  EXPECT_EQ(a.AttemptNo, 1);
  EXPECT_EQ(a.HTTPStatusCode, 500);
  EXPECT_EQ(a.RequestPayload, request);
  EXPECT_EQ(a.ResponseBody, std::string(4000, 'a'));
  EXPECT_TRUE(a.ResponseTruncated);
  EXPECT_FALSE(a.RequestTruncated);

  // The stored list: fixed keys in fixed order, empty ones left out, the
  // local time with its offset (tests run in UTC: "Z").
  EXPECT_THAT(row.AttemptsJSON,
              MatchesRegex(R"(\[\{"attempt_no":1,"status":"failed","http_status_code":500,)"
                           R"("error_message":"http 500: failed","request_payload":"q{100}",)"
                           R"("response_body":"a{4000}","response_truncated":true,)"
                           R"("attempted_at":"[0-9]{4}-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z"\}\])"));
}

TEST_F(InvoiceSyncTest, AttemptTimeCarriesTheLocalOffset) {
  struct Zone {
    const char* tz;
    const char* suffix;
  };
  // The zones cover an offset with half an hour, a negative one and UTC, which is written as Z.
  // Neither of the first two observes daylight saving time, so the suffix does not depend on the
  // day of the run.
  for (const Zone& z : {Zone{"Asia/Kolkata", "+05:30"}, Zone{"America/Caracas", "-04:00"}, Zone{"UTC", "Z"}}) {
    SCOPED_TRACE(z.tz);
    setenv("TZ", z.tz, 1);
    // localtime_r need not reread TZ by itself, so this call makes the change count.
    tzset();
    Fail(z.tz);
    // Goes back to UTC before any check that could leave the loop; other tests expect times ending
    // in Z.
    setenv("TZ", "UTC", 1);
    tzset();
    InvoiceSyncStatus row = Row(z.tz);
    ASSERT_EQ(row.Attempts.size(), 1u);
    const std::string& at = row.Attempts[0].AttemptedAt;
    EXPECT_THAT(at, MatchesRegex(R"([0-9]{4}-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].*)")) << at;
    // Date and time take 19 characters, as in 2025-03-07T18:05:09, and the rest must be the
    // suffix. The size is tested first because substr throws when the start lies past the end.
    EXPECT_TRUE(at.size() > 19 && at.substr(19) == z.suffix) << at;
  }
}

TEST_F(InvoiceSyncTest, TextsAreCutAtCharactersNotBytes) {
  struct Case {
    std::string name;
    std::string text;
    std::string kept;
    bool cut;
  };
  const std::string e_acute = "\xC3\xA9";  // two bytes, one character
  std::string many_e, kept_e;
  // 4001 characters here are 8002 bytes, and the 4000 kept are 8000, so a limit counted in bytes
  // would give a different text.
  for (int i = 0; i < 4001; ++i) many_e += e_acute;
  for (int i = 0; i < 4000; ++i) kept_e += e_acute;
  const std::string bad_bytes(4001, '\xFF');  // each invalid byte is one character
  // The first two cases sit on either side of the limit. The last has 4000 characters in 4002
  // bytes and must come back uncut, which a byte count would get wrong.
  const std::vector<Case> cases = {
      {"exactly the limit", std::string(4000, 'x'), std::string(4000, 'x'), false},
      {"one over", std::string(4001, 'x'), std::string(4000, 'x'), true},
      {"multi-byte", many_e, kept_e, true},
      {"invalid bytes", bad_bytes, std::string(4000, '\xFF'), true},
      {"multi-byte within the limit", "\xE2\x82\xAC" + std::string(3999, 'x'), "\xE2\x82\xAC" + std::string(3999, 'x'),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(RecordSyncAttempt(store.db(), c.name, 1, "", 0, "", false, 0, 0, "", "", c.text, "").ok());
    auto row = Row(c.name);
    ASSERT_EQ(row.Attempts.size(), 1u);
    if (c.name == "invalid bytes") {
      // The stored JSON replaces each invalid byte; the count is what matters.
      EXPECT_EQ(row.Attempts[0].RequestPayload, [] {
        // JSON text must be valid UTF-8, so 4000 bytes of 0xFF come back as 4000 replacement
        // characters of three bytes, 12000 bytes in all.
        std::string s;
        for (int i = 0; i < 4000; ++i) s += "\xEF\xBF\xBD";
        return s;
      }());
    } else {
      EXPECT_EQ(row.Attempts[0].RequestPayload, c.kept);
    }
    EXPECT_EQ(row.Attempts[0].RequestTruncated, c.cut);
  }
}

TEST_F(InvoiceSyncTest, SecondFailureLeavesTheRetryQueueAndNeedsSupport) {
  Fail("A");
  Fail("B");
  // A was recorded first but gets the later time, so B ahead of A shows that the queue sorts by
  // time and not by insertion.
  SetAttemptedAt("A", "datetime('now', 'start of day', '+2 seconds')");
  SetAttemptedAt("B", "datetime('now', 'start of day', '+1 seconds')");

  auto queue = RetryQueue();
  ASSERT_TRUE(queue.ok()) << queue.error().Text();
  EXPECT_THAT(Numbers(*queue), ElementsAre("B", "A"));  // oldest attempt first

  Fail("A", "still down");
  queue = RetryQueue();
  ASSERT_TRUE(queue.ok());
  EXPECT_THAT(Numbers(*queue), ElementsAre("B"));

  InvoiceSyncStatus a = Row("A");
  EXPECT_EQ(a.AttemptCount, 2);
  EXPECT_TRUE(a.NeedsSupport);
  EXPECT_EQ(a.LastError, "still down");
  ASSERT_EQ(a.Attempts.size(), 2u);
  EXPECT_EQ(a.Attempts[1].AttemptNo, 2);

  // The report turns a failed row that needs support into the status needs_support; the journal's
  // own column still says failed, as SupportTicketAndRemoval checks.
  auto report = Report(store.db());
  ASSERT_TRUE(report.ok()) << report.error().Text();
  std::map<std::string, std::string> status;
  for (const auto& r : *report) status[r.InvNo] = r.Status;
  EXPECT_EQ(status["A"], "needs_support");
  EXPECT_EQ(status["B"], "failed");

  auto failed = CountFailedSyncInvoices(store.db());
  ASSERT_TRUE(failed.ok());
  // A counts as failed although it has left the retry queue.
  EXPECT_EQ(*failed, 2);

  // A third failure still needs support.
  Fail("A");
  // Support is needed from the second failure on, not just at a count of exactly two.
  EXPECT_TRUE(Row("A").NeedsSupport);
  EXPECT_EQ(Row("A").AttemptCount, 3);
}

TEST_F(InvoiceSyncTest, SuccessAfterFailureKeepsTheFirstAttemptsBookkeeping) {
  // The first attempt settles the trigger, table, label and amount. The second passes different
  // values for all four, and the checks below show that the stored ones stay.
  ASSERT_TRUE(RecordSyncAttempt(store.db(), "A", 7, "T7", 450, "payment_split", false, 0, 0, "E1", "down", "req",
                                "ans")
                  .ok());
  ASSERT_TRUE(RecordSyncAttempt(store.db(), "A", 9, "T9", 999, "retry_manual", true, 555, 200, "", "", "req2",
                                "ans2")
                  .ok());
  InvoiceSyncStatus row = Row("A");
  EXPECT_EQ(row.Status, "synced");
  EXPECT_EQ(row.TriggerSource, "payment_split");
  EXPECT_EQ(row.TableID, 7);
  EXPECT_EQ(row.TabLabel, "T7");
  EXPECT_EQ(row.Amount, 450);
  // Success empties the row's error fields, while the first attempt in the list still holds its
  // own code and texts.
  EXPECT_EQ(row.LastError, "");
  EXPECT_EQ(row.LastErrorCode, "");
  EXPECT_EQ(row.OnlineInvID, 555);
  // Two attempts are on record here too, so the count alone does not ask for support; the row must
  // also be failed.
  EXPECT_FALSE(row.NeedsSupport);
  ASSERT_EQ(row.Attempts.size(), 2u);
  EXPECT_EQ(row.Attempts[0].ErrorCode, "E1");
  EXPECT_EQ(row.Attempts[0].RequestPayload, "req");
  EXPECT_EQ(row.Attempts[0].ResponseBody, "ans");
  const InvoiceSyncAttempt& ok = row.Attempts[1];
  EXPECT_EQ(ok.Status, "synced");
  // A successful attempt is stored without request and response, even though both were passed. The
  // raw list is searched as well, to show that the texts were dropped on writing and not merely on
  // reading.
  EXPECT_EQ(ok.RequestPayload, "");
  EXPECT_EQ(ok.ResponseBody, "");
  EXPECT_THAT(row.AttemptsJSON, ::testing::Not(HasSubstr("req2")));
  EXPECT_THAT(row.AttemptsJSON, ::testing::Not(HasSubstr("ans2")));

  // A later attempt without an online id keeps the stored one.
  Fail("A");
  // Fail passes an online id of 0, which leaves the 555 from the success in place.
  EXPECT_EQ(Row("A").OnlineInvID, 555);
  EXPECT_EQ(Row("A").AttemptCount, 3);
}

TEST_F(InvoiceSyncTest, UnreadableStoredListStartsAfresh) {
  Fail("A");
  Fail("A");
  store.Exec("UPDATE invoice_sync_status SET attempts_json = 'not json' WHERE inv_no = 'A'");
  {
    test::LogCapture log;
    Fail("A");
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("WARN: failed to parse existing attempts_json for A, starting fresh: "));
  }
  InvoiceSyncStatus row = Row("A");
  // The next number comes from the parsed list, not from the old count: 1 again rather than 3. The
  // two earlier attempts are gone.
  EXPECT_EQ(row.AttemptCount, 1);
  ASSERT_EQ(row.Attempts.size(), 1u);
  EXPECT_EQ(row.Attempts[0].AttemptNo, 1);
}

TEST_F(InvoiceSyncTest, DetailOfAnUnreadableListComesWithoutAttempts) {
  Fail("A");
  // Well-formed JSON whose attempt_no is a string, so the failure arises in reading the field and
  // not in parsing the text.
  store.Exec("UPDATE invoice_sync_status SET attempts_json = '[{\"attempt_no\":\"one\"}]' WHERE inv_no = 'A'");
  test::LogCapture log;
  auto row = GetInvoiceSyncStatusByInvNo(store.db(), "A");
  ASSERT_TRUE(row.ok()) << row.error().Text();
  ASSERT_TRUE(row->has_value());
  EXPECT_TRUE((*row)->Attempts.empty());
  // Reading does not recount: the column keeps the 1 written by Fail, with an empty list beside
  // it.
  EXPECT_EQ((*row)->AttemptCount, 1);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("WARN: failed to parse attempts_json for A: "));
}

TEST_F(InvoiceSyncTest, EmptyJournal) {
  auto last = GetLastSyncAttemptTime(store.db());
  ASSERT_TRUE(last.ok()) << last.error().Text();
  // No attempts yet is an ordinary answer, an empty string, and an unknown number below is an ok
  // Result with an empty optional.
  EXPECT_EQ(*last, "");
  auto none = GetInvoiceSyncStatusByInvNo(store.db(), "nope");
  ASSERT_TRUE(none.ok()) << none.error().Text();
  EXPECT_FALSE(none->has_value());
  // An update or delete that matches no row still succeeds, so ok does not tell a caller that the
  // row existed.
  EXPECT_TRUE(RecordSupportTicketSent(store.db(), "nope", "T-1").ok());
  EXPECT_TRUE(DeleteInvoiceSyncStatus(store.db(), "nope").ok());
  auto report = Report(store.db());
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(report->empty());
}

TEST_F(InvoiceSyncTest, TodayAndYesterday) {
  Sync("OLD");
  Sync("NEW");
  Fail("BAD");
  SetAttemptedAt("OLD", "datetime('now', '-1 day')");
  SetAttemptedAt("NEW", "datetime('now', 'start of day', '+1 seconds')");
  SetAttemptedAt("BAD", "datetime('now', '-3 days')");

  auto all = GetAllSyncStatuses(store.db());
  ASSERT_TRUE(all.ok()) << all.error().Text();
  // Age hides a synced row but not a failed one: BAD is three days old and still listed.
  EXPECT_THAT(Numbers(*all), ElementsAre("NEW", "BAD"));  // newest first; old synced rows gone

  auto today = CountSyncedToday(store.db());
  ASSERT_TRUE(today.ok());
  EXPECT_EQ(*today, 1);

  auto last = GetLastSyncAttemptTime(store.db());
  ASSERT_TRUE(last.ok());
  // datetime() gives text with a space between date and time, and the last attempt time is
  // returned in that form, unlike a row's LastAttemptedAt with its T and Z.
  auto expected = store.db().QueryRow("SELECT datetime('now', 'start of day', '+1 seconds')");
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(*last, (*expected)[0].as_string());

  auto report = Report(store.db());
  ASSERT_TRUE(report.ok());
  std::vector<std::string> numbers;
  for (const auto& r : *report) numbers.push_back(r.InvNo);
  EXPECT_THAT(numbers, ElementsAre("NEW", "BAD"));

  auto cleared = ClearSyncedSyncStatuses(store.db());
  ASSERT_TRUE(cleared.ok());
  // OLD was hidden from the list but still stored, so clearing counts it along with NEW.
  EXPECT_EQ(*cleared, 2);
  all = GetAllSyncStatuses(store.db());
  ASSERT_TRUE(all.ok());
  EXPECT_THAT(Numbers(*all), ElementsAre("BAD"));
}

// The first Day End after months of accepted uploads: every synced row goes
// and no other, and no statement deletes more than a batch, so the store's
// writers wait for a batch at most and the write-ahead log holds no more.
TEST_F(InvoiceSyncTest, DayEndClearsEverySyncedRowABatchAtATime) {
  // The recursion yields 1 to 12001, as its last step starts from 12000, and the padding to five
  // digits makes the numbers S00001 to S12001.
  store.Exec("WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 12001) "
             "INSERT INTO invoice_sync_status (inv_no, status) SELECT printf('S%05d', n), 'synced' FROM seq");
  Fail("BAD");
  Fail("WORSE");

  // Stands between the model and the store: it forwards both calls and notes how many rows each
  // successful Exec changed. The model takes any DBExecutor, so ClearSyncedSyncStatuses runs on it
  // unaltered.
  struct CountingExecutor final : database::DBExecutor {
    explicit CountingExecutor(database::DBExecutor& s) : store(s) {}
    Result<database::ExecResult> Exec(std::string_view sql, const database::Args& args) override {
      auto r = store.Exec(sql, args);
      if (r.ok()) deleted.push_back(r->RowsAffected);
      return r;
    }
    Result<database::Rows> Query(std::string_view sql, const database::Args& args) override {
      return store.Query(sql, args);
    }
    database::DBExecutor& store;
    std::vector<int64_t> deleted;
  } counting(store.db());
  auto cleared = ClearSyncedSyncStatuses(counting);
  ASSERT_TRUE(cleared.ok()) << cleared.error().Text();
  EXPECT_EQ(*cleared, 12001);
  // 12001 splits into two full batches of 5000 and a rest of 2001. The exact list also shows that
  // the short batch ends the work, with no further delete that finds nothing.
  EXPECT_THAT(counting.deleted, ElementsAre(5000, 5000, 2001));
  auto all = GetAllSyncStatuses(store.db());
  ASSERT_TRUE(all.ok());
  EXPECT_THAT(Numbers(*all), ::testing::UnorderedElementsAre("BAD", "WORSE"));

  auto again = ClearSyncedSyncStatuses(store.db());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0);
}

TEST_F(InvoiceSyncTest, SupportTicketAndRemoval) {
  // Two failures, so that the row already needs support before the ticket is noted.
  Fail("A");
  Fail("A");
  ASSERT_TRUE(RecordSupportTicketSent(store.db(), "A", "TKT-42").ok());
  InvoiceSyncStatus row = Row("A");
  EXPECT_EQ(row.SupportTicketNo, "TKT-42");
  EXPECT_THAT(row.SupportSentAt, MatchesRegex(R"([0-9]{4}-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z)"));
  EXPECT_EQ(row.Status, "failed");  // the ticket changes no status
  EXPECT_TRUE(row.NeedsSupport);

  auto report = Report(store.db());
  ASSERT_TRUE(report.ok());
  ASSERT_EQ(report->size(), 1u);
  EXPECT_EQ((*report)[0].SupportTicketNo, "TKT-42");

  ASSERT_TRUE(DeleteInvoiceSyncStatus(store.db(), "A").ok());
  auto gone = GetInvoiceSyncStatusByInvNo(store.db(), "A");
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone->has_value());
}

// Inserts a billed invoice; returns its id.
int64_t AddBilledInvoice(test::TestStore& store, std::string_view inv_no, int64_t table_id, int64_t pymt_status,
                         double total) {
  // inv_flag and inv_status are 9, against 0 for the running invoice in the report test. The label
  // follows from the table: table 2 gives T2.
  auto r = store.db().Exec(
      "INSERT INTO invoice_master (inv_flag, inv_tmpl_id, invoicing, inv_id, inv_no, last_instance, table_id, "
      "tab_label, inv_date, user_id, no_of_ppl, inv_ncv, inv_status, pymt_status, updated, inv_type, order_closed, "
      "inv_by_id, short_name, inv_by, created_by, created_at, soft_delete, inv_total_amt) "
      "VALUES (9, 1, 1, 0, ?, '1_1_1', ?, ?, '2025-03-07 18:05:09', 3, 2, 0, 9, ?, 0, 1, 0, 3, 'AB', 'AB', 3, "
      "'2025-03-07 18:05:09', 0, ?)",
      {inv_no, table_id, "T" + std::to_string(table_id), pymt_status, total});
  if (!r.ok()) throw std::runtime_error(r.error().Text());
  return r->LastInsertId;
}

TEST_F(InvoiceSyncTest, ReportListsUnattemptedBilledInvoicesFirst) {
  // Tables 1 and 2 differ in tab_status and inv_id, which sets an unpaid invoice at one apart from
  // an unpaid invoice at the other. There is no table 99, for U-3.
  store.Exec("INSERT INTO tables (id, tab_label, tab_status, inv_id) VALUES (1, 'T1', 1, -1), (2, 'T2', 5, 0)");
  int64_t paid = AddBilledInvoice(store, "P-1", 2, 1, 100);
  int64_t unpaid_running = AddBilledInvoice(store, "U-1", 2, 0, 200);
  int64_t unpaid_free = AddBilledInvoice(store, "U-2", 1, 0, 300);
  int64_t unpaid_no_table = AddBilledInvoice(store, "U-3", 99, 0, 400);
  int64_t attempted = AddBilledInvoice(store, "F-1", 2, 0, 500);
  // A running invoice is no candidate.
  store.Exec("INSERT INTO invoice_master (inv_flag, inv_tmpl_id, invoicing, inv_id, last_instance, table_id, "
             "tab_label, inv_date, user_id, no_of_ppl, inv_ncv, inv_status, pymt_status, updated, inv_type, "
             "order_closed, inv_by_id, short_name, inv_by, created_by, created_at, soft_delete) VALUES "
             "(0, 1, 1, 0, '1_1_1', 2, 'T2', '', 3, 2, 0, 0, 0, 0, 1, 0, 3, 'AB', 'AB', 3, '', 0)");
  Fail("F-1");
  Sync("GONE", 777);  // accepted earlier: no longer in the store
  // A journal row without a number must not hide the others.
  ASSERT_TRUE(RecordSyncAttempt(store.db(), "", 0, "", 0, "", false, 0, 0, "", "unreadable", "", "").ok());
  // Distinct times, one second apart, fix the order of the three journal rows.
  SetAttemptedAt("F-1", "datetime('now', 'start of day', '+3 seconds')");
  SetAttemptedAt("GONE", "datetime('now', 'start of day', '+2 seconds')");
  SetAttemptedAt("", "datetime('now', 'start of day', '+1 seconds')");

  auto report = Report(store.db());
  ASSERT_TRUE(report.ok()) << report.error().Text();
  struct Expect {
    std::string inv_no;
    int64_t inv_id;
    std::string status;
    double amount;
  };
  // Invoices without an attempt come first, the last added at the top, then the journal by newest
  // attempt. A paid invoice is ready even at table 2; an unpaid one is ready at table 1 and awaits
  // payment at table 2 or at a table that does not exist. GONE and the row without a number have
  // no billed invoice, so their id is 0.
  const std::vector<Expect> expected = {
      {"U-3", unpaid_no_table, "awaiting_payment", 400},
      {"U-2", unpaid_free, "ready", 300},
      {"U-1", unpaid_running, "awaiting_payment", 200},
      {"P-1", paid, "ready", 100},
      {"F-1", attempted, "failed", 450},  // the journal's amount
      {"GONE", 0, "synced", 450},
      {"", 0, "failed", 0},
  };
  // Equal sizes also prove that the running invoice is absent, and keep the indexing below in
  // range.
  ASSERT_EQ(report->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].inv_no);
    EXPECT_EQ((*report)[i].InvNo, expected[i].inv_no);
    EXPECT_EQ((*report)[i].InvID, expected[i].inv_id);
    EXPECT_EQ((*report)[i].Status, expected[i].status);
    EXPECT_EQ((*report)[i].Amount, expected[i].amount);
  }
  EXPECT_EQ((*report)[3].TabLabel, "T2");
  EXPECT_EQ((*report)[5].OnlineInvID, 777);
  EXPECT_EQ((*report)[4].AttemptCount, 1);
  EXPECT_EQ((*report)[4].TriggerSource, "generate");
  EXPECT_EQ((*report)[4].LastError, "boom");
}

TEST_F(InvoiceSyncTest, ConcurrentAttemptsOfOneInvoiceAllLand) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element and the vector does not move
  // under them.
  std::vector<Status> results(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    // i is copied because the loop goes on changing it; the rest is shared by reference and stays
    // alive until the joins.
    threads.emplace_back([&, i] {
      results[i] = RecordSyncAttempt(store.db(), "A", 1, "T1", 10, SyncTriggerReconnectBatch, false, 0, 0, "",
                                     "attempt " + std::to_string(i), "", "");
    });
  }
  for (auto& t : threads) t.join();
  for (const Status& s : results) ASSERT_TRUE(s.ok()) << s.error().Text();

  InvoiceSyncStatus row = Row("A");
  // Recording loads the stored list, adds to it and writes it back. If two threads worked from the
  // same list, one attempt would be lost and the count would fall below 8.
  EXPECT_EQ(row.AttemptCount, kThreads);
  ASSERT_EQ(row.Attempts.size(), static_cast<size_t>(kThreads));
  std::set<int64_t> numbers;
  std::set<std::string> messages;
  for (const auto& a : row.Attempts) {
    numbers.insert(a.AttemptNo);
    messages.insert(a.ErrorMessage);
  }
  // Eight distinct numbers with lowest 1 and highest 8 can only be 1 to 8, without gap or repeat.
  EXPECT_EQ(numbers.size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), kThreads);
  EXPECT_EQ(messages.size(), static_cast<size_t>(kThreads));
}

TEST_F(InvoiceSyncTest, JsonFormHidesTheRawListAndShowsParsedAttempts) {
  Fail("A");
  auto listed = GetAllSyncStatuses(store.db());
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  json::OrderedJson j = record::ToJson((*listed)[0]);
  EXPECT_FALSE(j.contains("attempts_json"));
  EXPECT_FALSE(j.contains("AttemptsJSON"));
  EXPECT_FALSE(j.contains("attempts"));  // lists do not parse the attempts
  EXPECT_EQ(j["needs_support"], false);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ElementsAre("inv_no", "table_id", "tab_label", "amount", "trigger_source", "status",
                                "attempt_count", "last_error", "last_error_code", "last_attempted_at", "created_at",
                                "needs_support", "online_inv_id", "support_ticket_no", "support_sent_at"));

  // Row reads a single invoice, which parses the attempts, so the key appears here and not in the
  // listed form.
  json::OrderedJson detail = record::ToJson(Row("A"));
  ASSERT_TRUE(detail.contains("attempts"));
  EXPECT_EQ(detail["attempts"][0]["attempt_no"], 1);
}

TEST_F(InvoiceSyncTest, StoreFailuresAreWrapped) {
  store.Exec("DROP TABLE invoice_sync_status");
  Status s = RecordSyncAttempt(store.db(), "A", 1, "", 0, "", false, 0, 0, "", "", "", "");
  ASSERT_FALSE(s.ok());
  // Recording loads the old row before it writes, so the load is the step that fails.
  EXPECT_THAT(s.error().Text(), HasSubstr("failed to load existing sync status for A: "));
  auto q = RetryQueue();
  ASSERT_FALSE(q.ok());
  EXPECT_THAT(q.error().Text(), HasSubstr("failed to query failed invoices: "));
  auto report = Report(store.db());
  ASSERT_FALSE(report.ok());
  // The report fails in its query for ready invoices: that query needs the journal too, to leave
  // out invoices already attempted.
  EXPECT_THAT(report.error().Text(), HasSubstr("failed to query ready invoices for sync report: "));
  auto one = GetInvoiceSyncStatusByInvNo(store.db(), "A");
  ASSERT_FALSE(one.ok());
  EXPECT_THAT(one.error().Text(), HasSubstr("failed to load invoice_sync_status for A: "));
}

// The report reads its rows in two statements however many the journal
// holds: a row's invoice id is joined in, not looked up row by row. Counted
// on a pool of its own.
TEST_F(InvoiceSyncTest, TheReportJoinsEachRowsInvoiceInOnePass) {
  // A second pool on the same database file: its statement count is not raised by the inserts,
  // which go through the store.
  std::shared_ptr<database::Pool> pool = database::Pool::Create(store.db().Path());
  // Returns the invoice id by number and, through the reference, the statements this one report
  // ran, taken as the count after less the count before.
  auto report = [&](int64_t& statements) {
    const int64_t before = pool->Statements();
    auto rows = Report(*pool);
    statements = pool->Statements() - before;
    if (!rows.ok()) throw std::runtime_error(rows.error().Text());
    std::map<std::string, int64_t> ids;
    for (const SyncReportRow& r : *rows) ids[r.InvNo] = r.InvID;
    return ids;
  };
  const int64_t first = AddBilledInvoice(store, "DUP", 7, 1, 10);
  AddBilledInvoice(store, "DUP", 9, 1, 10);  // the same number again: the first one found is named
  Fail("DUP");
  Fail("GONE");  // its invoice is no longer kept
  int64_t few = 0;
  auto ids = report(few);
  EXPECT_EQ(ids["DUP"], first);
  EXPECT_EQ(ids["GONE"], 0);

  // Grows the journal from 2 rows to 32. ids is extended alongside and becomes the expected result
  // of the second report.
  for (int i = 0; i < 30; ++i) {
    const std::string number = "N" + std::to_string(i);
    const int64_t id = AddBilledInvoice(store, number, 7, 1, 10);
    Fail(number);
    ids[number] = id;
  }
  int64_t many = 0;
  auto more = report(many);
  EXPECT_EQ(more, ids);
  // A lookup for each row would add 30 statements here.
  EXPECT_EQ(many, few);
}

}  // namespace
}  // namespace qd::models
