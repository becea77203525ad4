/*
 * Covers sending billed invoices to the back office, from the local database row to the compact
 * text on the wire and back to the local clean-up. The main fixture stores an invoice with its
 * KOTs and lines, builds the payload and then checks four things after SendInvoice: the request,
 * the invoice rows, the table that held the invoice, and the sync journal. Acceptance removes the
 * invoice and journals "synced"; failure of the request or a refusal keeps it and journals
 * "failed" for a retry. Further tests call createTillSeparated directly, and the last ones cover
 * SyncInvoice, which sends a list and leaves the verdicts to its caller.
 */
#include "backend/api/invoice_upload.h"

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/core/json.h"
#include "backend/core/strings.h"
#include "backend/database/models/cloud_invoice.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/invoice_sync.h"
#include "backend/database/models/kot.h"
#include "backend/services/http_request.h"
#include "tests/api/cloud_call_fixture.h"
#include "tests/support/backoffice/backoffice_standin.h"
#include "tests/support/collect.h"
#include "tests/support/log_capture.h"
#include "tests/support/store.h"

namespace qd::api {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// The fixture's API base ends in /api/v2/, so this is the path under which the office records the
// upload.
constexpr std::string_view kGenInv = "/api/v2/gen_inv";

// The compact form of the fixture invoice: two live KOTs (a removed line and
// a deleted KOT left out), a 12.5 % discount, no tax number.
constexpr std::string_view kFixtureCompact =
    R"([{"kot":[{"a":"[]","ap":0,"v":"{\"v\":1}",)"
    R"("x":"1~101~Tea~20.00~2~0~0~0.00~0.00~0~~2025-03-07 17:41:00~1~5~7~8","y":"less sugar"},)"
    R"({"a":"[{\"id\":9,\"price\":12.5}]","ap":12.5,"v":"",)"
    R"("x":"2~103~Bun~30.50~1~1~1~0.00~5.00~0~~2025-03-07 17:45:00~0~0~0~0","y":""}],)"
    R"("p":"","pm":"","w":"[{\"acc_id\":1,\"amt\":92}]",)"
    R"("x":"QD/0041~41~2~1~2025-03-07 18:05:09~1~4~T4~9~3~1~3~2025-03-07 17:40:00~~88",)"
    R"("y":"Asha~98450~MG Road~3~","z":"12.50~0~2~0~100.00~12.50~87.50~4.50~0.00~92.00~92.00"}])";

// Adds a row and returns its new id. Names and question marks grow in the same pass that collects
// the values, so they stay aligned: two columns a and b give "a, b" and "?, ?". Values are bound,
// but table and column names go into the SQL as they are. A failed insert throws, so a test cannot
// go on with half its data.
int64_t Insert(test::TestStore& store, std::string_view table, const ValueMap& cols) {
  std::string names, marks;
  database::Args args;
  for (const auto& [k, v] : cols) {
    names += (names.empty() ? "" : ", ") + k;
    marks += marks.empty() ? "?" : ", ?";
    args.push_back(v);
  }
  auto r = store.db().Exec("INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + marks + ")", args);
  if (!r.ok()) throw std::runtime_error(r.error().Text());
  return r->LastInsertId;
}

// Stores a billed invoice for table 4 with defaults for the columns a test does not care about.
// Entries in `set` are applied last: they replace a default, as {"table_id", 9} does, or add a
// column that has none, such as inv_no.
int64_t AddInvoice(test::TestStore& store, const ValueMap& set) {
  ValueMap cols{{"inv_flag", 9},          {"inv_tmpl_id", 2},       {"invoicing", 1},
                {"inv_id", 0},            {"inv_sr_no", 41},        {"last_instance", "1_4_3"},
                {"table_id", 4},          {"tab_label", "T4"},      {"inv_date", "2025-03-07 18:05:09"},
                {"oms_date_id", 88},      {"user_id", 3},           {"no_of_ppl", 3},
                {"inv_ncv", 0},           {"inv_status", 9},        {"pymt_status", 1},
                {"updated", 0},           {"inv_type", 1},          {"order_closed", 0},
                {"inv_by_id", 3},         {"short_name", "AB"},     {"inv_by", "AB"},
                {"created_by", 3},        {"created_at", "2025-03-07 17:40:00"},
                {"soft_delete", 0},       {"pymt_rcvd_by_id", 3}};
  for (const auto& [k, v] : set) cols[k] = v;
  return Insert(store, "invoice_master", cols);
}

// Stores a KOT whose kot_instance_id joins the invoice id, 4 and the instance, so invoice 1 with
// instance 2 gives "1_4_2". Passing 1 as `deleted` marks the KOT as soft-deleted while the row
// stays in the table.
int64_t AddKot(test::TestStore& store, int64_t inv_id, int64_t instance, std::string created_at, int64_t deleted = 0) {
  return Insert(store, "table_kot",
                {{"order_instance", instance},
                 {"order_date", "2025-03-07"},
                 {"kot_instance_id", std::to_string(inv_id) + "_4_" + std::to_string(instance)},
                 {"inv_id", inv_id},
                 {"kot_ncv", 0},
                 {"short_name", "AB"},
                 {"created_at", std::move(created_at)},
                 {"soft_delete", deleted}});
}

// Stores an order line below a KOT. As in AddInvoice, `set` wins over the defaults, so a line that
// names no item_qty has quantity 1.
int64_t AddLine(test::TestStore& store, int64_t kot_id, const ValueMap& set) {
  ValueMap cols{{"kot_id", kot_id}, {"item_id", 1},      {"item_name", "x"},  {"item_price", 1.0},
                {"item_qty", 1},    {"sp_inst", ""},     {"vrnt_json", ""},   {"aoi_json", "[]"},
                {"addon_price", 0.0}, {"kit_cat", 1},    {"kot_ncv", 0},      {"item_disc_amt", 0},
                {"item_disc_pct", 0}, {"item_disc_type", 0}, {"is_edited", 0}, {"soft_delete", 0},
                {"created_by", 3},  {"isd", 0},          {"est", 0}};
  for (const auto& [k, v] : set) cols[k] = v;
  return Insert(store, "order_items", cols);
}

// Returns the first column of the first row as an integer, so the query must yield a number there.
// A failing query throws and cannot pass for a count of 0.
int64_t Count(test::TestStore& store, const std::string& sql, const database::Args& args = {}) {
  auto row = store.db().QueryRow(sql, args);
  if (!row.ok()) throw std::runtime_error(row.error().Text());
  return (*row)[0].as_int();
}

// Gives a test one complete invoice, QD/0041 on table 4, next to a second invoice and a second
// table that the upload must not touch. Tests change the store after SetUp when they need another
// starting point; `payload` keeps the text built before that.
class InvoiceUploadTest : public CloudCallTest {
 protected:
  void SetUp() override {
    CloudCallTest::SetUp();

    // The pos_id 7 stored here is the "pid" of the request. SendInvoice looks it up itself and
    // sends nothing if the row is missing.
    store.Exec("INSERT INTO user_info (session_id, user_id, pos_id, short_name) VALUES (1, 3, 7, 'AB')");
    // Table 9 is a bystander: its 2, 77 and 0 must read the same after table 4 has been released.
    store.Exec("INSERT INTO tables (id, tab_label, tab_status, inv_id, oiid) VALUES (9, 'T9', 2, 77, 0)");

    inv_id = AddInvoice(store, {{"inv_no", "QD/0041"},
                                {"cust_name", "Asha"},
                                {"cust_mobile", "98450"},
                                {"cust_add", "MG Road"},
                                {"discount_percentage", 12.5},
                                {"inv_disc_type", 2},
                                {"item_total_amt", 100.0},
                                {"inv_disc", 12.5},
                                {"inv_amt_bf_tax", 87.5},
                                {"inv_tax_amt", 4.5},
                                {"round_off", 0.0},
                                {"inv_total_amt", 92.0},
                                {"rcpt_amt", 92.0},
                                {"receipt", R"([{"acc_id":1,"amt":92}])"}});
    // The table has to come after the invoice because it stores the invoice's id. That link
    // decides about the release: a table whose inv_id no longer matches is left as it is.
    store.Exec("INSERT INTO tables (id, tab_label, tab_status, inv_id, oiid) VALUES (4, 'T4', 5, ?, 0)", {inv_id});
    int64_t kot1 = AddKot(store, inv_id, 1, "2025-03-07 17:41:00");
    AddLine(store, kot1, {{"item_id", 101}, {"item_name", "Tea"}, {"item_price", 20.0}, {"item_qty", 2},
                          {"sp_inst", "less sugar"}, {"vrnt_json", R"({"v":1})"}, {"isd", 1}, {"est", 5},
                          {"dtd", 7}, {"dlvr_by", 8}});
    // This removed line must not show up in the compact text, yet its row has to disappear along
    // with the invoice.
    AddLine(store, kot1, {{"item_id", 102}, {"item_name", "Cake"}, {"soft_delete", 1}});
    int64_t kot2 = AddKot(store, inv_id, 2, "2025-03-07 17:45:00");
    // The line with a discount and an addon. In the compact text it becomes
    // "2~103~Bun~30.50~1~1~1~0.00~5.00~...": price and discount amount get two decimals, and the
    // quantity 1 is the default of AddLine.
    AddLine(store, kot2, {{"item_id", 103}, {"item_name", "Bun"}, {"item_price", 30.5}, {"kot_ncv", 1},
                          {"item_disc_type", 1}, {"item_disc_amt", 5}, {"addon_price", 12.5},
                          {"aoi_json", R"([{"id":9,"price":12.5}])"}});
    // The KOT is deleted but its line is not, so the line can be left out of the payload only
    // because of its KOT.
    int64_t kot3 = AddKot(store, inv_id, 3, "2025-03-07 17:50:00", 1);
    AddLine(store, kot3, {{"item_id", 104}, {"item_name", "Deleted KOT line"}});
    // Another billed invoice still waiting: counted in `roc`.
    AddInvoice(store, {{"inv_no", "QD/0042"}, {"table_id", 9}, {"tab_label", "T9"}});

    // The payload as the workflows build it.
    auto invoice = models::GetInvoiceByID(store.db(), inv_id);
    ASSERT_TRUE(invoice.ok()) << invoice.error().Text();
    auto kots = models::GetKotsByInvId(store.db(), inv_id, false);
    ASSERT_TRUE(kots.ok()) << kots.error().Text();
    auto text = models::CreateInvoiceJSON(*kots, *invoice);
    ASSERT_TRUE(text.ok()) << text.error().Text();
    // This is the full JSON of the invoice, not the compact form. SendInvoice does the conversion,
    // and a failed attempt journals this longer text.
    payload = *text;
  }

  void Answer(int status, std::string body) { office.Reply("POST", std::string(kGenInv), status, std::move(body)); }

  // Returns the journal row of an invoice and throws if there is none, so callers can read fields
  // at once. Where no row is the expected result, a test has to query the model directly.
  models::InvoiceSyncStatus Journal(std::string_view inv_no = "QD/0041") {
    auto row = models::GetInvoiceSyncStatusByInvNo(store.db(), inv_no);
    if (!row.ok() || !row->has_value()) throw std::runtime_error("no journal row");
    return **row;
  }
  // Gathers the rows that the model hands to its callback into a vector, so that a test can check
  // the size and the order of the queue.
  Result<std::vector<models::InvoiceSyncStatus>> RetryQueue() {
    return test::Collect<models::InvoiceSyncStatus>(
        [&](const auto& each) { return models::GetFailedInvoicesForRetry(store.db(), each); });
  }
  // Looks for the row by id without a filter on soft_delete. An invoice merely marked as deleted
  // would still count as kept, so false means the row is really gone.
  bool InvoiceKept() { return Count(store, "SELECT COUNT(*) FROM invoice_master WHERE id = ?", {inv_id}) == 1; }
  // tab_status, inv_id and oiid of a table.
  std::vector<int64_t> TableState(int64_t table_id) {
    auto row = store.db().QueryRow("SELECT tab_status, inv_id, oiid FROM tables WHERE id = ?", {table_id});
    if (!row.ok()) throw std::runtime_error(row.error().Text());
    return {(*row)[0].as_int(), (*row)[1].as_int(), (*row)[2].as_int()};
  }

  test::TestStore store;
  int64_t inv_id = 0;
  std::string payload;
};

// Follows an accepted upload from end to end. The reply's inv_id 555 is the online id, and it has
// to arrive in two places: the oiid of the released table and the journal.
TEST_F(InvoiceUploadTest, AcceptedInvoiceIsSentCompactThenRemovedAndItsTableReleased) {
  Answer(200, R"({"status":1,"message":"ok","data":[{"inv_no":"QD/0041","inv_id":555,"sync":true,"error":""}]})");
  test::LogCapture log;
  Status s = SendInvoice(store.db(), payload, inv_id, models::SyncTriggerGenerate);
  ASSERT_TRUE(s.ok()) << s.error().Text();

  auto sent = office.RequestsTo(kGenInv);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].Header("Authorization").value_or(""), "Bearer " + std::string(kToken));
  EXPECT_EQ(sent[0].Header("Content-Type").value_or(""), "application/json");
  // The ordered parser keeps the keys as they were sent, which the check on the sequence pid, roc,
  // inv depends on.
  auto body = json::ParseOrdered(sent[0].body);
  ASSERT_TRUE(body.ok()) << sent[0].body;
  std::vector<std::string> keys;
  for (auto it = body->begin(); it != body->end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ::testing::ElementsAre("pid", "roc", "inv"));
  EXPECT_EQ((*body)["pid"], "7");
  // The count is 2 because QD/0041 and QD/0042 are both still stored when the request is built.
  // Counting after the clean-up would give 1.
  EXPECT_EQ((*body)["roc"], 2);
  // The compact form travels as a JSON string inside the body, not as a nested array, hence the
  // conversion to std::string before comparing.
  EXPECT_EQ((*body)["inv"].get<std::string>(), kFixtureCompact);

  // The invoice is gone with every KOT and line, deleted ones included.
  EXPECT_FALSE(InvoiceKept());
  EXPECT_EQ(Count(store, "SELECT COUNT(*) FROM table_kot WHERE inv_id = ?", {inv_id}), 0);
  // Counts all lines without a filter on soft_delete, so the removed Cake line and the line of the
  // deleted KOT must be gone as well.
  EXPECT_EQ(Count(store, "SELECT COUNT(*) FROM order_items"), 0);
  EXPECT_EQ(Count(store, "SELECT COUNT(*) FROM invoice_master"), 1);  // the other invoice stays
  // Released means tab_status 1, inv_id -1 and the online id in oiid; before the call these were
  // 5, the local id and 0.
  EXPECT_EQ(TableState(4), (std::vector<int64_t>{1, -1, 555}));
  EXPECT_EQ(TableState(9), (std::vector<int64_t>{2, 77, 0}));

  models::InvoiceSyncStatus j = Journal();
  EXPECT_EQ(j.Status, "synced");
  EXPECT_EQ(j.OnlineInvID, 555);
  EXPECT_EQ(j.TableID, 4);
  EXPECT_EQ(j.TabLabel, "T4");
  EXPECT_EQ(j.Amount, 92);
  EXPECT_EQ(j.TriggerSource, "generate");
  ASSERT_EQ(j.Attempts.size(), 1u);
  // A synced attempt is journaled without its payload and answer. Failed attempts keep both, as
  // the table of failed answers shows.
  EXPECT_EQ(j.Attempts[0].RequestPayload, "");
  EXPECT_EQ(j.Attempts[0].ResponseBody, "");

  std::string logged = log.Text();
  EXPECT_THAT(logged, HasSubstr("DEBUG: Start  Send Invoice Id: " + std::to_string(inv_id) + "\n"));
  EXPECT_THAT(logged, HasSubstr("Inn Invid not 0 \n"));
  EXPECT_THAT(logged, HasSubstr("SSucesssfully Sent Invoice Id: " + std::to_string(inv_id) + "\n"));
  // The request did carry the token, as checked above, so these lines make sure that logging the
  // exchange does not write it out.
  EXPECT_THAT(logged, Not(HasSubstr(std::string(kToken))));
  EXPECT_THAT(logged, Not(HasSubstr("Authorization")));
  EXPECT_THAT(logged, Not(HasSubstr("Bearer")));
}

// The reply can list several invoices, so the element is chosen by inv_no and not by position.
// Taking the first would turn this acceptance into the "dup" failure of QD/0042.
TEST_F(InvoiceUploadTest, OnlyTheElementOfTheSentInvoiceCounts) {
  // Another invoice's verdict comes first; this invoice's is the second.
  Answer(200, R"({"status":1,"data":[{"inv_no":"QD/0042","inv_id":0,"sync":false,"error":"dup"},)"
              R"({"inv_no":"QD/0041","inv_id":556,"sync":true}]})");
  ASSERT_TRUE(SendInvoice(store.db(), payload, inv_id, models::SyncTriggerFreeTable).ok());
  EXPECT_FALSE(InvoiceKept());
  EXPECT_EQ(TableState(4), (std::vector<int64_t>{1, -1, 556}));
  EXPECT_EQ(Journal().Status, "synced");
  auto other = models::GetInvoiceSyncStatusByInvNo(store.db(), "QD/0042");
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other->has_value());  // never this call's business
}

// An accepted invoice may come back with inv_id 0. It is still removed and journaled as synced,
// but with no online id to store, table 4 keeps status 5 and its old inv_id.
TEST_F(InvoiceUploadTest, AcceptedWithoutOnlineIdLeavesTheTableAlone) {
  Answer(200, R"({"status":1,"data":[{"inv_no":"QD/0041","inv_id":0,"sync":true}]})");
  test::LogCapture log;
  ASSERT_TRUE(SendInvoice(store.db(), payload, inv_id, models::SyncTriggerSubmit).ok());
  EXPECT_FALSE(InvoiceKept());
  EXPECT_EQ(TableState(4), (std::vector<int64_t>{5, inv_id, 0}));
  models::InvoiceSyncStatus j = Journal();
  EXPECT_EQ(j.Status, "synced");
  EXPECT_EQ(j.OnlineInvID, 0);
  EXPECT_THAT(log.Text(), Not(HasSubstr("Inn Invid not 0")));
}

TEST_F(InvoiceUploadTest, TableThatNowHoldsAnotherInvoiceIsNotReleased) {
  // Simulates table 4 having been given to another invoice before the upload. The release must
  // then skip it, or invoice 999 would lose its table; the upload itself still counts as a
  // success.
  store.Exec("UPDATE tables SET inv_id = 999, tab_status = 2 WHERE id = 4");
  Answer(200, R"({"status":1,"data":[{"inv_no":"QD/0041","inv_id":555,"sync":true}]})");
  ASSERT_TRUE(SendInvoice(store.db(), payload, inv_id, models::SyncTriggerGenerate).ok());
  EXPECT_FALSE(InvoiceKept());
  EXPECT_EQ(TableState(4), (std::vector<int64_t>{2, 999, 0}));
  EXPECT_EQ(Journal().Status, "synced");
}

TEST_F(InvoiceUploadTest, FailedAnswersKeepTheInvoiceAndJournalTheAttempt) {
  // One failing answer with its traces in the returned error, the journal and the log. The
  // journaled status is 0 when a 200 answer decoded but its content was a failure, 200 when it did
  // not decode, and the server's own code otherwise.
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string error;      // what SendInvoice returns (prefix)
    int64_t http_status;    // journaled
    std::string message;    // journaled (prefix)
    std::string log_line;   // logged, if any
  };
  // An acceptance that belongs to QD/0042. The data is not empty, so this reaches the search by
  // number and must not be taken as the verdict on QD/0041.
  const std::string missing = R"({"status":1,"data":[{"inv_no":"QD/0042","inv_id":12,"sync":true}]})";
  const std::vector<Case> cases = {
      {"refused by the back office", 200, R"({"status":0,"message":"bad pos","error":{"msg":"pos 7 unknown"}})",
       "api call throwed error:- bad pos", 0, "bad pos", "Api call throwed error:- pos 7 unknown"},
      {"no data", 200, R"({"status":1,"data":[]})", "api call returned empty response data", 0,
       "empty response data", ""},
      {"no element for the sent invoice", 200, missing, "api call returned no entry for invoice QD/0041", 0,
       "response data has no entry for invoice QD/0041", ""},
      {"rejected", 200, R"({"status":1,"data":[{"inv_no":"QD/0041","inv_id":0,"sync":false,"error":"duplicate"}]})",
       "api call Error:- duplicate", 0, "duplicate", "Error Failed to send invoice: duplicate"},
      {"server error", 500, R"(<html>upstream down</html>)",
       "failed HTTP Request sendInvoice time : http 500: failed to send POST request, status code: 500", 500,
       "http 500: failed to send POST request, status code: 500", ""},
      {"answer that does not decode", 200, "not json", "failed HTTP Request sendInvoice time : failed to unmarshal",
       200, "failed to unmarshal JSON response: ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Attempts add up in one journal row per invoice number. Removing the row first lets each case
    // expect an AttemptCount of 1 and a single attempt.
    ASSERT_TRUE(models::DeleteInvoiceSyncStatus(store.db(), "QD/0041").ok());
    Answer(c.status, c.body);
    test::LogCapture log;
    Status s = SendInvoice(store.db(), payload, inv_id, models::SyncTriggerPaymentFull);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(qd::StartsWith(s.error().Text(), c.error)) << s.error().Text();
    if (!c.log_line.empty()) {
      EXPECT_THAT(log.Text(), HasSubstr(c.log_line + "\n"));
    }

    EXPECT_TRUE(InvoiceKept());
    // The four lines of the fixture, counted with the removed Cake line and the line below the
    // deleted KOT: nothing may be cleaned up after a failure.
    EXPECT_EQ(Count(store, "SELECT COUNT(*) FROM order_items"), 4);
    EXPECT_EQ(TableState(4), (std::vector<int64_t>{5, inv_id, 0}));

    models::InvoiceSyncStatus j = Journal();
    EXPECT_EQ(j.Status, "failed");
    EXPECT_EQ(j.AttemptCount, 1);
    EXPECT_TRUE(qd::StartsWith(j.LastError, c.message)) << j.LastError;
    ASSERT_EQ(j.Attempts.size(), 1u);
    EXPECT_EQ(j.Attempts[0].HTTPStatusCode, c.http_status);
    EXPECT_EQ(j.Attempts[0].RequestPayload, payload);  // the invoice as built, not the compact form
    // The raw answer is stored unchanged, even if it is HTML or plain text.
    EXPECT_EQ(j.Attempts[0].ResponseBody, c.body);
    EXPECT_EQ(j.Attempts[0].ErrorCode, "");
  }
}

TEST_F(InvoiceUploadTest, StalledBackOfficeIsAFailedAttemptWithoutAnswer) {
  Answer(200, R"({"status":1,"data":[{"inv_no":"QD/0041","inv_id":555,"sync":true}]})");
  // The prepared answer is an acceptance, but it is held back for 3 s while the call waits 300 ms.
  // Had the call waited for it, the invoice would be removed and the test would fail.
  office.Stall("POST", std::string(kGenInv), 3s);
  Status s = SendInvoice(store.db(), payload, inv_id, models::SyncTriggerGenerate, 300ms);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(qd::StartsWith(s.error().Text(),
                         "failed HTTP Request sendInvoice time : http request failed (no response): network error: "))
      << s.error().Text();
  EXPECT_TRUE(InvoiceKept());
  models::InvoiceSyncStatus j = Journal();
  EXPECT_EQ(j.Status, "failed");
  ASSERT_EQ(j.Attempts.size(), 1u);
  // With no answer there is neither a status nor a body, so 0 and empty text are journaled and the
  // cause is found in LastError.
  EXPECT_EQ(j.Attempts[0].HTTPStatusCode, 0);
  EXPECT_EQ(j.Attempts[0].ResponseBody, "");
  EXPECT_THAT(j.LastError, HasSubstr("http request failed (no response): network error: "));
}

// The second call can reuse the same id and payload because the failure left the invoice in place.
// Both calls write to one journal row, which moves from failed to synced and thereby leaves the
// retry queue.
TEST_F(InvoiceUploadTest, RetryAfterFailureEndsSynced) {
  Answer(500, R"({"status":0,"message":"try later"})");
  ASSERT_FALSE(SendInvoice(store.db(), payload, inv_id, models::SyncTriggerGenerate).ok());
  auto queue = RetryQueue();
  ASSERT_TRUE(queue.ok());
  ASSERT_EQ(queue->size(), 1u);
  EXPECT_EQ((*queue)[0].InvNo, "QD/0041");

  Answer(200, R"({"status":1,"data":[{"inv_no":"QD/0041","inv_id":555,"sync":true}]})");
  ASSERT_TRUE(SendInvoice(store.db(), payload, inv_id, models::SyncTriggerRetryManual).ok());
  models::InvoiceSyncStatus j = Journal();
  EXPECT_EQ(j.Status, "synced");
  EXPECT_EQ(j.AttemptCount, 2);
  EXPECT_EQ(j.TriggerSource, "generate");  // the first attempt's
  // Success clears the error of the row as a whole, while the list of attempts still shows the
  // failed first try with its status 500.
  EXPECT_EQ(j.LastError, "");
  ASSERT_EQ(j.Attempts.size(), 2u);
  EXPECT_EQ(j.Attempts[0].Status, "failed");
  EXPECT_EQ(j.Attempts[0].HTTPStatusCode, 500);
  EXPECT_EQ(j.Attempts[1].Status, "synced");
  queue = RetryQueue();
  ASSERT_TRUE(queue.ok());
  EXPECT_TRUE(queue->empty());
  EXPECT_FALSE(InvoiceKept());
}

TEST_F(InvoiceUploadTest, AcceptanceIsJournaledEvenWhenTheTableCannotBeReleased) {
  // Without the tables table the release fails after the back office has accepted the invoice. The
  // call then returns an error and the invoice stays, but the journal already says synced with
  // online id 555, so the acceptance is not lost.
  store.Exec("DROP TABLE tables");
  Answer(200, R"({"status":1,"data":[{"inv_no":"QD/0041","inv_id":555,"sync":true}]})");
  Status s = SendInvoice(store.db(), payload, inv_id, models::SyncTriggerGenerate);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(qd::StartsWith(s.error().Text(), "failed Pending Collection Table Status online Order time : "))
      << s.error().Text();
  EXPECT_TRUE(InvoiceKept());
  models::InvoiceSyncStatus j = Journal();
  EXPECT_EQ(j.Status, "synced");
  EXPECT_EQ(j.OnlineInvID, 555);
}

// The payload is converted and the pos_id looked up before anything goes out. A failure in either
// step must leave no request and no journal row; the office is ready to accept, so a request sent
// by mistake would show.
TEST_F(InvoiceUploadTest, FailuresBeforeTheRequestSendNothingAndJournalNothing) {
  Answer(200, R"({"status":1,"data":[{"inv_no":"QD/0041","inv_id":555,"sync":true}]})");

  Status bad = SendInvoice(store.db(), "{not json", inv_id, models::SyncTriggerGenerate);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(qd::StartsWith(bad.error().Text(), "failed to Till Seprated Inv JSON payload: failed to unmarshal invoice "
                                             "JSON: "))
      << bad.error().Text();

  // Removes the source of pos_id; the payload is valid this time, so the lookup is the step that
  // fails.
  store.Exec("DELETE FROM user_info");
  Status no_pos = SendInvoice(store.db(), payload, inv_id, models::SyncTriggerGenerate);
  ASSERT_FALSE(no_pos.ok());
  EXPECT_THAT(no_pos.error().Text(), HasSubstr("failed to get pos_id"));

  EXPECT_EQ(office.RequestCount(), 0u);
  EXPECT_EQ(Count(store, "SELECT COUNT(*) FROM invoice_sync_status"), 0);
  EXPECT_TRUE(InvoiceKept());
}

// No invoice has the id 4242, so its number and table cannot be read for the journal. This costs a
// warning but does not stop the upload; the attempt is filed under the empty number with table 0.
TEST_F(InvoiceUploadTest, UnreadableInvoiceIsStillSentAndJournaledWithoutNumber) {
  Answer(500, "{}");
  test::LogCapture log;
  ASSERT_FALSE(SendInvoice(store.db(), payload, 4242, models::SyncTriggerGenerate).ok());
  EXPECT_THAT(log.Text(), HasSubstr("WARN: failed to load invoice 4242 for sync tracking: "));
  EXPECT_EQ(office.RequestCount(), 1u);
  models::InvoiceSyncStatus j = Journal("");
  EXPECT_EQ(j.Status, "failed");
  EXPECT_EQ(j.TableID, 0);
}

// ---- The compact form ------------------------------------------------------

models::Invoice SampleInvoice() {
  // Built in memory, without a store. The discount is a number and the total is already text,
  // which lets the tests see 12.5 formatted as "12.50" while "100.00" passes through unchanged.
  models::Invoice inv;
  inv.InvNo = "A1";
  inv.InvSrNo = 1;
  inv.Disc = 12.5;
  inv.TotalAmt = "100.00";
  inv.OmsDateId = 5;
  inv.CustName = "Asha";
  return inv;
}

// Splits one compact text into its fields. Empty fields have to survive the split, at the end too:
// with no tax number the y text ends in "~" and must still give 5 fields.
std::vector<std::string> Fields(const json::Json& text) { return Split(text.get<std::string>(), "~"); }

TEST(CompactForm, FieldCountsAndPlaces) {
  models::Invoice inv = SampleInvoice();
  models::KOTItem line;
  line.ItemName = "Tea";
  line.ItemPrice = 20;
  line.ItemDiscPct = 2.5;
  inv.Kot = {line};
  // The converter expects an array of invoices, so the single record is wrapped in brackets.
  auto text = createTillSeparated("[" + record::ToJsonText(inv) + "]");
  ASSERT_TRUE(text.ok()) << text.error().Text();
  auto j = json::Parse(*text);
  ASSERT_TRUE(j.ok());
  ASSERT_EQ(j->size(), 1u);
  const json::Json& c = (*j)[0];
  auto x = Fields(c["x"]);
  auto y = Fields(c["y"]);
  auto z = Fields(c["z"]);
  // The receiver can tell fields apart by position alone, so the counts are fixed: 15 for x, 5 for
  // y, 11 for z and 16 for a KOT line. Empty values keep their place, as x[13] does.
  ASSERT_EQ(x.size(), 15u);
  EXPECT_EQ(x[0], "A1");
  EXPECT_EQ(x[13], "");  // tot
  EXPECT_EQ(x[14], "5");
  EXPECT_THAT(c["x"].get<std::string>(), HasSubstr("~~5"));
  ASSERT_EQ(y.size(), 5u);
  ASSERT_EQ(z.size(), 11u);
  EXPECT_EQ(z[0], "12.50");
  EXPECT_EQ(z[4], "100.00");
  auto kx = Fields(c["kot"][0]["x"]);
  ASSERT_EQ(kx.size(), 16u);
  EXPECT_EQ(kx[3], "20.00");
  // Numbers are written with two decimals: the price 20 becomes "20.00" and the percentage 2.5
  // becomes "2.50".
  EXPECT_EQ(kx[7], "2.50");
}

// A "~" inside a text is replaced by "-" before the fields are joined. Left alone, the five extra
// tildes in the customer texts would turn the 5 fields of y into 10, and later values would be
// read from the wrong place.
TEST(CompactForm, TildeInsideATextCannotShiftFields) {
  models::Invoice inv = SampleInvoice();
  inv.CustName = "A~B";
  inv.CustMobile = "~98";
  inv.CustAdd = "1~2~3";
  inv.CustGstNo = "G~";
  inv.TabLabel = "T~4";
  inv.InvNo = "QD~7";
  models::KOTItem line;
  line.ItemName = "Tea~Pot";
  line.CrAt = "x~y";
  line.SpInst = "no~ice";  // its own JSON value: kept as it is
  inv.Kot = {line};
  auto text = createTillSeparated("[" + record::ToJsonText(inv) + "]");
  ASSERT_TRUE(text.ok());
  auto j = json::Parse(*text);
  ASSERT_TRUE(j.ok());
  const json::Json& c = (*j)[0];
  EXPECT_EQ(Fields(c["y"]), (std::vector<std::string>{"A-B", "-98", "1-2-3", "0", "G-"}));
  auto x = Fields(c["x"]);
  ASSERT_EQ(x.size(), 15u);
  EXPECT_EQ(x[0], "QD-7");
  EXPECT_EQ(x[7], "T-4");
  auto kx = Fields(c["kot"][0]["x"]);
  ASSERT_EQ(kx.size(), 16u);
  EXPECT_EQ(kx[2], "Tea-Pot");
  EXPECT_EQ(kx[11], "x-y");
  EXPECT_EQ(c["kot"][0]["y"], "no~ice");
}

TEST(CompactForm, EmptyKotListAndBadInput) {
  auto text = createTillSeparated("[" + record::ToJsonText(SampleInvoice()) + "]");
  ASSERT_TRUE(text.ok());
  // With no KOTs the list is an empty array and not null or absent, and the missing receipt
  // appears as an empty text under "w".
  EXPECT_TRUE(qd::StartsWith(*text, R"([{"kot":[],"p":"","pm":"","w":"",)")) << *text;

  // Three kinds of bad input that share one error prefix: text that is not JSON, an object where
  // an array is required, and a field of the wrong type.
  for (std::string_view bad : {"nope", R"({"inv_no":"A1"})", R"([{"inv_sr_no":"one"}])"}) {
    auto r = createTillSeparated(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(qd::StartsWith(r.error().Text(), "failed to unmarshal invoice JSON: ")) << r.error().Text();
  }
}

// ---- The bulk send -----------------------------------------------------------

class SyncInvoiceTest : public CloudCallTest {};

// SyncInvoice gets the pos id, the count and the list from its caller and needs no database. The
// count 3 is sent as given although the list holds two invoices.
TEST_F(SyncInvoiceTest, SendsTheListCompactAndHandsBackTheAnswer) {
  models::Invoice a = SampleInvoice(), b = SampleInvoice();
  b.InvNo = "A2";
  const std::string list = "[" + record::ToJsonText(a) + "," + record::ToJsonText(b) + "]";
  office.Reply("POST", std::string(kGenInv), 200,
               R"({"status":1,"data":[{"inv_no":"A1","inv_id":1,"sync":true},{"inv_no":"A2","sync":false,"error":"e"}]})");
  Response answer;
  Status s = SyncInvoice("7", 3, list, answer);
  // The call succeeds even though A2 was rejected: the status speaks for the exchange, and the
  // caller has to check Sync and Error for each invoice.
  ASSERT_TRUE(s.ok()) << s.error().Text();
  ASSERT_EQ(answer.Data.size(), 2u);
  EXPECT_EQ(answer.Data[1].InvNo, "A2");
  EXPECT_FALSE(answer.Data[1].Sync);
  EXPECT_EQ(answer.Data[1].Error, "e");

  auto sent = office.RequestsTo(kGenInv);
  ASSERT_EQ(sent.size(), 1u);
  auto body = sent[0].JsonBody();
  ASSERT_TRUE(body.ok());
  EXPECT_EQ((*body)["pid"], "7");
  EXPECT_EQ((*body)["roc"], 3);
  // The expected text comes from the converter itself, so this checks that the list is converted
  // and passed on; the format is covered by the CompactForm tests.
  auto expected = createTillSeparated(list);
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ((*body)["inv"], *expected);
  EXPECT_EQ(sent[0].Header("Authorization").value_or(""), "Bearer " + std::string(kToken));
}

TEST_F(SyncInvoiceTest, FailedRequestKeepsTheHTTPErrorReachable) {
  office.Reply("POST", std::string(kGenInv), 503, R"({"status":0,"message":"maintenance"})");
  Response answer;
  Status s = SyncInvoice("7", 1, "[" + record::ToJsonText(SampleInvoice()) + "]", answer);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(qd::StartsWith(s.error().Text(), "failed HTTP Request : http 503: ")) << s.error().Text();
  // The error text has a prefix added, but the HTTPError inside can still be found, so a caller
  // can read the status and the raw body without parsing the message.
  const auto* http = s.error().Find<services::HTTPError>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->StatusCode, 503);
  EXPECT_EQ(http->Body, R"({"status":0,"message":"maintenance"})");
  // The body of a failed answer is decoded as well, which gives the caller the server's message
  // along with the error.
  EXPECT_EQ(answer.Message, "maintenance");

  Status bad = SyncInvoice("7", 1, "garbage", answer);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(qd::StartsWith(bad.error().Text(), "failed to Till Seprated Inv JSON payload: ")) << bad.error().Text();
  // Still the one request from the 503 case: a list that cannot be converted fails before anything
  // is sent.
  EXPECT_EQ(office.RequestCount(), 1u);
}

}  // namespace
}  // namespace qd::api
