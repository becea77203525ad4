#include "backend/controllers/invoice_sync.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/core/strings.h"
#include "backend/database/models/invoice_sync.h"
#include "tests/support/log_capture.h"
#include "tests/support/restaurant/invoice_sync_fixture.h"
#include "tests/support/wait.h"

namespace qd::controllers::synctest {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// ---- One invoice -------------------------------------------------------------

TEST_F(UploadTest, AcceptedInvoiceGoesUpOnceAndIsRemovedWithItsTableReleased) {
  const int64_t inv = BilledOn(4, models::TablePendingCollection);
  Status s = SyncInvoice(store.db(), *net, inv, SyncTriggerPaymentSplit);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(TimesSent(NumberOf(inv)), 1);
  EXPECT_TRUE(Gone(inv));
  EXPECT_EQ(TableState(4), (std::vector<int64_t>{1, -1, 5000 + inv}));
  models::InvoiceSyncStatus j = Journal(inv);
  EXPECT_EQ(j.Status, SyncStatusSynced);
  EXPECT_EQ(j.TriggerSource, "payment_split");
  EXPECT_EQ(j.AttemptCount, 1);
}

TEST_F(UploadTest, NothingGoesUpWhileNotOnline) {
  const int64_t inv = BilledOn(4, models::TableFree);
  struct Case {
    bool hasnet;
    int64_t mode;
  };
  for (Case c : {Case{false, services::kModeOnline}, Case{true, services::kModeInternetBack},
                 Case{true, services::kModeOffline}, Case{false, services::kModeOffline}}) {
    SCOPED_TRACE(testing::Message() << "hasnet " << c.hasnet << " mode " << c.mode);
    SetOnline(c.hasnet, c.mode);
    EXPECT_FALSE(net->Online());
    EXPECT_TRUE(SyncInvoice(store.db(), *net, inv, SyncTriggerGenerate).ok());
    Status retry = RetrySyncInvoice(store.db(), *net, NumberOf(inv));
    ASSERT_FALSE(retry.ok());
    EXPECT_EQ(retry.error().Text(), "cannot retry sync while offline");
  }
  EXPECT_EQ(office.RequestCount(), 0u);
  EXPECT_TRUE(Kept(inv));
  EXPECT_EQ(Journal(inv).Status, "");
}

TEST_F(UploadTest, OnlyBilledNumberedInvoicesGoUp) {
  struct Case {
    std::string name;
    ValueMap set;
  };
  const std::vector<Case> cases = {
      {"running", {{"inv_flag", 0}, {"inv_status", 0}}},
      {"billed mark without flag", {{"inv_flag", 0}}},
      {"no number", {{"inv_no", Value()}}},
      {"empty number", {{"inv_no", ""}}},
  };
  int64_t table = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t inv = BilledOn(++table, models::TableRunning, c.set);
    Status s = SyncInvoice(store.db(), *net, inv, SyncTriggerGenerate);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Text(),
              "invoice " + std::to_string(inv) + " is not billed: only billed invoices are uploaded");
    EXPECT_TRUE(Kept(inv));
  }
  EXPECT_EQ(office.RequestCount(), 0u);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_sync_status"), 0);

  Status unknown = SyncInvoice(store.db(), *net, 4242, SyncTriggerGenerate);
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(StartsWith(unknown.error().Text(), "could not get invoice of 4242: ")) << unknown.error().Text();
}

TEST_F(UploadTest, OrderThatCannotBeReadIsNotSent) {
  const int64_t inv = BilledOn(4, models::TableFree);
  store.Exec("UPDATE order_items SET item_name = NULL");
  Status s = SyncInvoice(store.db(), *net, inv, SyncTriggerGenerate);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(StartsWith(s.error().Text(), "failed to get order items for KOT ")) << s.error().Text();
  EXPECT_EQ(office.RequestCount(), 0u);
  EXPECT_TRUE(Kept(inv));
  EXPECT_EQ(Journal(inv).Status, "");
}

// A fault of the back office, for one upload of invoice `inv`.
struct Fault {
  std::string name;
  std::function<void(UploadTest&, const std::string& inv_no)> arrange;
  std::string single_error;  // what SyncInvoice's error begins with, after "error in sending the invoice of <id>: "
  std::string batch_error;   // what SyncInvoices' error begins with
  int64_t http_status;       // journaled by the single upload
  int64_t batch_http_status;  // and by the batch (an answer that does not decode carries none)
  // Whether the batch journals an attempt: not when the answer names no
  // invoice it sent (the back office looked at none of them).
  bool batch_journals = true;
  // The uploads' time limit.
  std::chrono::milliseconds timeout = services::kHTTPRequestTimeout;
};

std::vector<Fault> Faults() {
  auto reply = [](int status, std::string body) {
    return [status, body](UploadTest& t, const std::string&) { t.ReplyAlways(status, body); };
  };
  return {
      {"refused", reply(200, R"({"status":0,"message":"pos unknown"})"), "api call throwed error:- pos unknown",
       "api error: pos unknown", 0, 0, false},
      {"under maintenance", reply(200, R"({"status":0,"message":"under maintenance","data":[]})"),
       "api call throwed error:- under maintenance", "api error: under maintenance", 0, 0, false},
      {"server error", reply(500, R"({"status":0,"message":"down"})"),
       "failed HTTP Request sendInvoice time : http 500", "sync request failed: failed HTTP Request : http 500", 500,
       500},
      {"bad gateway without data", reply(502, "<html>bad gateway</html>"),
       "failed HTTP Request sendInvoice time : http 502", "sync request failed: failed HTTP Request : http 502", 502,
       502},
      {"answer that does not decode", reply(200, "not json"),
       "failed HTTP Request sendInvoice time : failed to unmarshal JSON response",
       "sync request failed: failed HTTP Request : failed to unmarshal JSON response", 200, 0},
      {"empty data", reply(200, R"({"status":1,"data":[]})"), "api call returned empty response data",
       "empty response data", 0, 0, false},
      {"answer naming another invoice only", reply(200, Answer({Element("QD/9999", true, 77)})),
       "api call returned no entry for invoice", "successfully synced invoices, but some error in some invoices", 0, 0,
       false},
      {"rejected",
       [](UploadTest& t, const std::string& no) {
         t.ReplyAlways(200, Answer({Element(no, false, 0, "duplicate bill")}));
       },
       "api call Error:- duplicate bill", "successfully synced invoices, but some error in some invoices", 0, 0},
      {"stall", [](UploadTest& t, const std::string&) { t.office.Stall("POST", kGenInv, 3s); },
       "failed HTTP Request sendInvoice time : http request failed (no response)",
       "sync request failed: failed HTTP Request : http request failed (no response)", 0, 0, true, 300ms},
      {"connection dropped", [](UploadTest& t, const std::string&) { t.office.Drop("POST", kGenInv); },
       "failed HTTP Request sendInvoice time : http request failed (no response)",
       "sync request failed: failed HTTP Request : http request failed (no response)", 0, 0},
  };
}

// After every fault the invoice is still in the store, journaled as failed
// with its payload (unless a batch's answer named none of the invoices it
// sent: then nothing counts against it), and goes up on the next try;
// single and batch alike.
TEST_F(UploadTest, AfterEveryFaultTheInvoiceStaysJournaledAndGoesUpNextTime) {
  int64_t table = 30;
  for (const Fault& f : Faults()) {
    for (bool batch : {false, true}) {
      SCOPED_TRACE(f.name + (batch ? " (batch)" : " (single)"));
      const int64_t inv = BilledOn(++table, models::TableFree);
      const std::string no = NumberOf(inv);
      f.arrange(*this, no);
      test::LogCapture quiet;
      if (batch) {
        auto r = SyncInvoices(store.db(), f.timeout);
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(StartsWith(r.error().Text(), f.batch_error)) << r.error().Text();
      } else {
        Status s = SyncInvoice(store.db(), *net, inv, SyncTriggerGenerate, f.timeout);
        ASSERT_FALSE(s.ok());
        const std::string prefix = "error in sending the invoice of " + std::to_string(inv) + ": ";
        EXPECT_TRUE(StartsWith(s.error().Text(), prefix + f.single_error)) << s.error().Text();
      }
      EXPECT_TRUE(Kept(inv));
      EXPECT_EQ(TableState(table), (std::vector<int64_t>{1, -1, 0}));
      const bool journaled = !batch || f.batch_journals;
      models::InvoiceSyncStatus j = Journal(inv);
      if (journaled) {
        EXPECT_EQ(j.Status, SyncStatusFailed);
        EXPECT_EQ(j.TriggerSource, batch ? "reconnect_batch" : "generate");
        ASSERT_EQ(j.Attempts.size(), 1u);
        EXPECT_EQ(j.Attempts[0].HTTPStatusCode, batch ? f.batch_http_status : f.http_status);
        EXPECT_THAT(j.Attempts[0].RequestPayload, HasSubstr("\"inv_no\":\"" + no + "\""));
        EXPECT_FALSE(j.LastError.empty());
      } else {
        EXPECT_EQ(j.Status, "");
        EXPECT_EQ(j.AttemptCount, 0);
      }

      AcceptEverything();
      if (batch) {
        auto r = SyncInvoices(store.db());
        ASSERT_TRUE(r.ok()) << r.error().Text();
        EXPECT_EQ(*r, "SuccessFully synced invoices");
      } else {
        Status s = SyncInvoice(store.db(), *net, inv, SyncTriggerRetryManual);
        ASSERT_TRUE(s.ok()) << s.error().Text();
      }
      EXPECT_TRUE(Gone(inv));
      j = Journal(inv);
      EXPECT_EQ(j.Status, SyncStatusSynced);
      EXPECT_EQ(j.AttemptCount, journaled ? 2 : 1);
      EXPECT_EQ(j.OnlineInvID, 5000 + inv);
    }
  }
}

TEST_F(UploadTest, RetryFindsTheInvoiceByItsNumber) {
  const int64_t inv = BilledOn(4, models::TableFree);
  ASSERT_TRUE(RetrySyncInvoice(store.db(), *net, NumberOf(inv)).ok());
  EXPECT_TRUE(Gone(inv));
  EXPECT_EQ(Journal(inv).TriggerSource, "retry_manual");

  Status missing = RetrySyncInvoice(store.db(), *net, "QD/none");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(StartsWith(missing.error().Text(), "could not find invoice QD/none: ")) << missing.error().Text();
  EXPECT_TRUE(IsNoRows(missing.error()));
  EXPECT_EQ(TimesSent(NumberOf(inv)), 1);
}

// An acceptance whose local removal failed is journaled; the invoice is
// never sent again, and the next upload of it (single or batch) only
// finishes the removal.
TEST_F(UploadTest, JournaledAcceptanceIsNeverSentAgain) {
  const int64_t single = BilledOn(4, models::TablePendingCollection);
  const int64_t batched = BilledOn(5, models::TablePendingCollection, {{"pymt_status", 1}});
  FailOn("UPDATE ON tables");
  {
    test::LogCapture quiet;
    Status s = SyncInvoice(store.db(), *net, single, SyncTriggerGenerate);
    ASSERT_FALSE(s.ok());
    auto r = SyncInvoices(store.db());
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Text(), HasSubstr(NumberOf(batched) + " - failed Pendign Collection Table Status online "
                                                                 "Order time : "));
  }
  for (int64_t inv : {single, batched}) {
    EXPECT_TRUE(Kept(inv));
    EXPECT_EQ(Journal(inv).Status, SyncStatusSynced);
    EXPECT_EQ(Journal(inv).OnlineInvID, 5000 + inv);
  }
  // The batch did not send `single` again: its acceptance was on record.
  EXPECT_EQ(TimesSent(NumberOf(single)), 1);
  EXPECT_EQ(TimesSent(NumberOf(batched)), 1);
  office.ClearRequests();
  HealStore();

  test::LogCapture log;
  ASSERT_TRUE(SyncInvoice(store.db(), *net, single, SyncTriggerRetryManual).ok());
  auto r = SyncInvoices(store.db());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(office.RequestCount(), 0u);
  EXPECT_TRUE(Gone(single));
  EXPECT_TRUE(Gone(batched));
  // The single upload frees the table; the batch keeps a pending table
  // pending, with the back office's id.
  EXPECT_EQ(TableState(4), (std::vector<int64_t>{1, -1, 5000 + single}));
  EXPECT_EQ(TableState(5), (std::vector<int64_t>{5, -1, 5000 + batched}));
  EXPECT_EQ(Journal(single).AttemptCount, 1);
  EXPECT_THAT(log.Text(), HasSubstr("was accepted as " + std::to_string(5000 + single) + " already"));
}

// The disk fills as the back office accepts: neither the acceptance nor the
// invoice's removal reaches the store. The invoice never goes up again in
// this process, a login opening the store again included, and the first
// pass once the store writes again journals the acceptance and removes it.
TEST_F(UploadTest, AnAcceptanceTheStoreCouldNotRecordIsNeverSentAgain) {
  int64_t table = 60;
  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "single");
    const int64_t inv = BilledOn(++table, models::TablePendingCollection);
    auto pass = [&] {
      test::LogCapture quiet;
      if (batch) {
        (void)SyncInvoices(store.db());
      } else {
        (void)SyncInvoice(store.db(), *net, inv, SyncTriggerGenerate);
      }
    };
    for (const char* write : {"INSERT ON invoice_sync_status", "UPDATE ON invoice_sync_status", "UPDATE ON tables",
                              "DELETE ON invoice_master", "DELETE ON table_kot", "DELETE ON order_items"}) {
      FailOn(write);
    }
    pass();
    store.OpenAgain();  // a logout and a login: a new pool of the same store
    pass();
    EXPECT_EQ(TimesSent(NumberOf(inv)), 1);
    EXPECT_TRUE(Kept(inv));
    EXPECT_EQ(Journal(inv).Status, "");

    HealStore();
    pass();
    EXPECT_EQ(TimesSent(NumberOf(inv)), 1);
    EXPECT_TRUE(Gone(inv));
    models::InvoiceSyncStatus j = Journal(inv);
    EXPECT_EQ(j.Status, SyncStatusSynced);
    EXPECT_EQ(j.AttemptCount, 1);
    EXPECT_EQ(j.OnlineInvID, 5000 + inv);
    EXPECT_EQ(j.TriggerSource, batch ? "reconnect_batch" : "generate");
    EXPECT_EQ(TableState(table)[2], 5000 + inv);
  }
}

// ---- Freeing a table -----------------------------------------------------------

TEST_F(UploadTest, FreeingATableUploadsItsBilledInvoice) {
  const int64_t inv = BilledOn(4, models::TablePendingCollection, {{"pymt_status", 0}, {"rcpt_amt", 50.0}});
  ASSERT_TRUE(FreeTableNUploadInv(store.db(), *net, 4).ok());
  EXPECT_TRUE(Gone(inv));
  EXPECT_EQ(TableState(4), (std::vector<int64_t>{1, -1, 5000 + inv}));
  EXPECT_EQ(Journal(inv).TriggerSource, "free_table");
}

TEST_F(UploadTest, TableWithARunningInvoiceIsNotFreed) {
  const int64_t inv = BilledOn(4, models::TableRunning, {{"inv_flag", 0}, {"inv_status", 0}});
  Status s = FreeTableNUploadInv(store.db(), *net, 4);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(),
            "table 4 holds the running invoice " + std::to_string(inv) + ": bill it before freeing the table");
  EXPECT_EQ(TableState(4), (std::vector<int64_t>{2, inv, 0}));
  EXPECT_TRUE(Kept(inv));
  EXPECT_EQ(office.RequestCount(), 0u);
}

TEST_F(UploadTest, TableThatCannotBeUpdatedIsNeitherFreedNorUploaded) {
  const int64_t inv = BilledOn(4, models::TablePendingCollection);
  FailOn("UPDATE ON tables");
  test::LogCapture quiet;
  Status s = FreeTableNUploadInv(store.db(), *net, 4);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(StartsWith(s.error().Text(), "could not update Free table status for table 4: ")) << s.error().Text();
  HealStore();
  EXPECT_EQ(TableState(4), (std::vector<int64_t>{models::TablePendingCollection, inv, 0}));
  EXPECT_TRUE(Kept(inv));
  EXPECT_EQ(office.RequestCount(), 0u);
}

TEST_F(UploadTest, FreeingWithoutUploadWhenOfflineOrWithoutInvoice) {
  // Offline: freed, nothing sent; the invoice waits for the batch, which now
  // takes it (unpaid on a free table).
  const int64_t inv = BilledOn(4, models::TablePendingCollection, {{"pymt_status", 0}});
  SetOnline(false, services::kModeOffline);
  ASSERT_TRUE(FreeTableNUploadInv(store.db(), *net, 4).ok());
  EXPECT_EQ(TableState(4), (std::vector<int64_t>{1, -1, 0}));
  EXPECT_TRUE(Kept(inv));
  EXPECT_EQ(office.RequestCount(), 0u);
  auto r = SyncInvoices(store.db());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_TRUE(Gone(inv));

  // A closed table holding nothing, and one whose invoice is gone.
  SetOnline(true, services::kModeOnline);
  office.ClearRequests();
  AddTable(6, models::TableClosed, -1);
  AddTable(7, models::TablePendingCollection, 999);
  for (int64_t table : {6, 7}) {
    ASSERT_TRUE(FreeTableNUploadInv(store.db(), *net, table).ok());
    EXPECT_EQ(TableState(table), (std::vector<int64_t>{1, -1, 0}));
  }
  EXPECT_EQ(office.RequestCount(), 0u);

  Status unknown = FreeTableNUploadInv(store.db(), *net, 404);
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(StartsWith(unknown.error().Text(), "failed to fetch table 404: ")) << unknown.error().Text();
  EXPECT_TRUE(IsNoRows(unknown.error()));
}

TEST_F(UploadTest, FailedUploadLeavesTheTableFree) {
  const int64_t inv = BilledOn(4, models::TablePendingCollection);
  ReplyAlways(500, R"({"status":0})");
  test::LogCapture log;
  ASSERT_TRUE(FreeTableNUploadInv(store.db(), *net, 4).ok());
  EXPECT_EQ(TableState(4), (std::vector<int64_t>{1, -1, 0}));
  EXPECT_TRUE(Kept(inv));
  EXPECT_EQ(Journal(inv).Status, SyncStatusFailed);
  EXPECT_THAT(log.Text(), HasSubstr("WARN: sync failed for invoice " + std::to_string(inv) +
                                    " while freeing table 4, will retry later: error in sending the invoice of "));
}

// The table takes a new order while the upload is on its way: the late
// acceptance deletes the invoice but leaves the new order's table alone.
TEST_F(UploadTest, LateAcceptanceLeavesATableThatMovedOn) {
  const int64_t inv = BilledOn(4, models::TablePendingCollection);
  Respond([&](const std::vector<std::string>& sent) {
    store.Exec("UPDATE tables SET tab_status = 2, inv_id = 999 WHERE id = 4");
    return test::JsonReply(200, Answer({Element(sent.at(0), true, 5000 + inv)}));
  });
  ASSERT_TRUE(FreeTableNUploadInv(store.db(), *net, 4).ok());
  EXPECT_TRUE(Gone(inv));
  EXPECT_EQ(TableState(4), (std::vector<int64_t>{2, 999, 0}));
  EXPECT_EQ(Journal(inv).Status, SyncStatusSynced);
}

// ---- The batch -----------------------------------------------------------------

TEST_F(UploadTest, BatchTakesPaidInvoicesAndUnpaidOnesOnFreeTables) {
  const int64_t paid_free = BilledOn(1, models::TableFree);
  const int64_t paid_pending = BilledOn(2, models::TablePendingCollection);
  const int64_t unpaid_free = BilledOn(3, models::TableFree, {{"pymt_status", 0}});
  const int64_t unpaid_pending = BilledOn(4, models::TablePendingCollection, {{"pymt_status", 0}});
  const int64_t paid_no_table = AddInvoice(50);
  const int64_t unpaid_no_table = AddInvoice(51, {{"pymt_status", 0}});
  const int64_t running = BilledOn(5, models::TableRunning, {{"inv_flag", 0}, {"inv_status", 0}});
  const int64_t unnumbered = BilledOn(6, models::TableFree, {{"inv_no", Value()}});

  auto r = SyncInvoices(store.db());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(*r, "SuccessFully synced invoices");
  auto requests = office.RequestsTo(kGenInv);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(SentNumbers(requests[0]), ElementsAre(NumberOf(paid_free), NumberOf(paid_pending),
                                                    NumberOf(unpaid_free), NumberOf(paid_no_table)));
  auto body = requests[0].JsonBody();
  ASSERT_TRUE(body.ok());
  EXPECT_EQ((*body)["pid"], "7");
  EXPECT_EQ((*body)["roc"], 7);  // every billed invoice held, selected or not, numbered or not

  for (int64_t inv : {paid_free, paid_pending, unpaid_free, paid_no_table}) EXPECT_TRUE(Gone(inv)) << inv;
  for (int64_t inv : {unpaid_pending, unpaid_no_table, running, unnumbered}) EXPECT_TRUE(Kept(inv)) << inv;
  // A pending table stays pending with the back office's id; a free one is
  // not touched.
  EXPECT_EQ(TableState(2), (std::vector<int64_t>{5, -1, 5000 + paid_pending}));
  EXPECT_EQ(TableState(1), (std::vector<int64_t>{1, -1, 0}));
  EXPECT_EQ(Journal(paid_free).TriggerSource, "reconnect_batch");

  // Once its table is freed, the unpaid bill goes too.
  office.ClearRequests();
  store.Exec("UPDATE tables SET tab_status = 1, inv_id = -1 WHERE id = 4");
  r = SyncInvoices(store.db());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  ASSERT_EQ(office.RequestsTo(kGenInv).size(), 1u);
  EXPECT_THAT(SentNumbers(office.RequestsTo(kGenInv)[0]), ElementsAre(NumberOf(unpaid_pending)));
}

// The batch someone waits for gives up behind an upload that the back
// office keeps waiting, sending nothing, while that upload still waits
// (its sender gives up ten times later), and goes once that upload ended.
TEST_F(UploadTest, TheBatchWaitsForAnUploadInProgressOnlySoLong) {
  const int64_t single = BilledOn(1, models::TablePendingCollection);
  const int64_t batched = BilledOn(2, models::TableFree);
  office.Stall("POST", kGenInv, 60s);
  std::thread upload([&] { (void)SyncInvoice(store.db(), *net, single, SyncTriggerPaymentSplit, 5s); });
  ASSERT_TRUE(test::WaitUntil("the single upload sent", [&] { return office.RequestsTo(kGenInv).size() == 1; }));

  auto r = SyncInvoices(store.db(), services::kHTTPRequestTimeout, 500ms);
  EXPECT_EQ(office.HangUps(), 0u) << "the batch waited for the upload in progress to end";
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), kUploadsStillWaiting);
  EXPECT_EQ(office.RequestsTo(kGenInv).size(), 1u);
  upload.join();

  office.Heal("POST", kGenInv);
  r = SyncInvoices(store.db());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_TRUE(Gone(batched));
}

TEST_F(UploadTest, BatchWithNothingToSend) {
  BilledOn(4, models::TablePendingCollection, {{"pymt_status", 0}});
  auto r = SyncInvoices(store.db());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "");

  // Selected, but none can be built.
  const int64_t broken = BilledOn(5, models::TableFree, {{"last_instance", Value()}});
  test::LogCapture log;
  r = SyncInvoices(store.db());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "DEBUG: There are no invoices to sync.");
  EXPECT_THAT(log.Text(), HasSubstr("Error in GetInvoiceByID(" + std::to_string(broken) + "): "));
  EXPECT_EQ(office.RequestCount(), 0u);
}

TEST_F(UploadTest, InvoiceThatCannotBeBuiltIsLeftOutWithoutAttempt) {
  const int64_t a = BilledOn(1, models::TableFree);
  const int64_t broken = BilledOn(2, models::TableFree);
  const int64_t c = BilledOn(3, models::TableFree);
  store.Exec("UPDATE order_items SET item_name = NULL WHERE kot_id IN (SELECT id FROM table_kot WHERE inv_id = ?)",
             {broken});
  test::LogCapture log;
  auto r = SyncInvoices(store.db());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  ASSERT_EQ(office.RequestsTo(kGenInv).size(), 1u);
  EXPECT_THAT(SentNumbers(office.RequestsTo(kGenInv)[0]), ElementsAre(NumberOf(a), NumberOf(c)));
  EXPECT_THAT(log.Text(), HasSubstr("Error in GetKotsByInvId(" + std::to_string(broken) + "): "));
  EXPECT_TRUE(Kept(broken));
  EXPECT_EQ(Journal(broken).Status, "");
}

// One verdict comes back per number: a second invoice under a number
// already in the batch waits, so that the verdict can only mean the first.
TEST_F(UploadTest, SecondInvoiceUnderTheSameNumberWaits) {
  const int64_t first = BilledOn(1, models::TableFree, {{"inv_no", "QD/1777"}});
  const int64_t second = BilledOn(2, models::TableFree, {{"inv_no", "QD/1777"}});
  ReplyAlways(200, Answer({Element("QD/1777", true, 71)}));
  test::LogCapture log;
  auto r = SyncInvoices(store.db());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(TimesSent("QD/1777"), 1);
  EXPECT_TRUE(Gone(first));
  EXPECT_TRUE(Kept(second));
  EXPECT_THAT(log.Text(), HasSubstr("WARN: invoice " + std::to_string(second) + " has the number QD/1777 of invoice " +
                                    std::to_string(first) + " in this batch"));

  // The journal's acceptance was the first bill's: the second still goes up.
  AcceptEverything();
  ASSERT_TRUE(SyncInvoices(store.db()).ok());
  EXPECT_EQ(TimesSent("QD/1777"), 2);
  EXPECT_TRUE(Gone(second));
}

// One answer mixing an acceptance, a refusal, silence about one invoice,
// an element naming an invoice the batch did not send and a repeated
// element: the acceptance is applied, the refusal journaled, the others
// stay.
TEST_F(UploadTest, MixedAnswerAppliesWhatWasAcceptedAndKeepsTheRest) {
  const int64_t a = BilledOn(1, models::TablePendingCollection);
  const int64_t b = BilledOn(2, models::TableFree);
  const int64_t c = BilledOn(3, models::TableFree);
  const int64_t unsent = BilledOn(4, models::TablePendingCollection, {{"pymt_status", 0}});
  ReplyAlways(200, Answer({Element(NumberOf(unsent), true, 888), Element(NumberOf(a), true, 501),
                           Element(NumberOf(b), false, 0, "bad gst"), Element(NumberOf(a), false, 0, "dup"),
                           Element("", true, 3)}));
  test::LogCapture log;
  auto r = SyncInvoices(store.db());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "successfully synced invoices, but some error in some invoices: \n " + NumberOf(b) +
                                  " - bad gst, " + NumberOf(c) + " - response data has no entry for invoice " +
                                  NumberOf(c));

  EXPECT_TRUE(Gone(a));
  EXPECT_EQ(TableState(1), (std::vector<int64_t>{5, -1, 501}));
  models::InvoiceSyncStatus ja = Journal(a);
  EXPECT_EQ(ja.Status, SyncStatusSynced);
  EXPECT_EQ(ja.AttemptCount, 1);
  EXPECT_EQ(ja.OnlineInvID, 501);

  EXPECT_TRUE(Kept(b));
  models::InvoiceSyncStatus jb = Journal(b);
  EXPECT_EQ(jb.Status, SyncStatusFailed);
  EXPECT_EQ(jb.LastError, "bad gst");
  ASSERT_EQ(jb.Attempts.size(), 1u);
  EXPECT_THAT(jb.Attempts[0].RequestPayload, HasSubstr(NumberOf(b)));
  EXPECT_EQ(jb.Attempts[0].HTTPStatusCode, 0);

  // Left out of the answer: reported, but no attempt counts against it.
  EXPECT_TRUE(Kept(c));
  EXPECT_EQ(Journal(c).Status, "");

  // Never sent, so the answer's word on it changes nothing.
  EXPECT_TRUE(Kept(unsent));
  EXPECT_EQ(TableState(4), (std::vector<int64_t>{5, unsent, 0}));
  EXPECT_EQ(Journal(unsent).Status, "");
  EXPECT_THAT(log.Text(), HasSubstr("WARN: sync answer names invoice " + NumberOf(unsent) +
                                    " that this batch did not send; skipped"));
  EXPECT_THAT(log.Text(), HasSubstr("Invoice " + NumberOf(b) + " failed: bad gst"));

  // The next batch sends only what is left.
  AcceptEverything();
  office.ClearRequests();
  ASSERT_TRUE(SyncInvoices(store.db()).ok());
  EXPECT_THAT(SentNumbers(office.RequestsTo(kGenInv).at(0)), ElementsAre(NumberOf(b), NumberOf(c)));
  EXPECT_EQ(TimesSent(NumberOf(a)), 1);
}

TEST_F(UploadTest, FailedBatchRequestJournalsEveryInvoiceWithTheAnswer) {
  const int64_t a = BilledOn(1, models::TableFree);
  const int64_t b = BilledOn(2, models::TableFree);
  ReplyAlways(502, "upstream gone");
  test::LogCapture quiet;
  auto r = SyncInvoices(store.db());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(StartsWith(r.error().Text(), "sync request failed: ")) << r.error().Text();
  for (int64_t inv : {a, b}) {
    EXPECT_TRUE(Kept(inv));
    models::InvoiceSyncStatus j = Journal(inv);
    ASSERT_EQ(j.Attempts.size(), 1u);
    EXPECT_EQ(j.Attempts[0].HTTPStatusCode, 502);
    EXPECT_EQ(j.Attempts[0].ResponseBody, "upstream gone");
    EXPECT_THAT(j.Attempts[0].RequestPayload, HasSubstr("\"inv_no\":\"" + NumberOf(inv) + "\""));
    EXPECT_THAT(j.Attempts[0].RequestPayload, ::testing::Not(HasSubstr(NumberOf(inv == a ? b : a))));
  }
}

// A failing answer that still lists verdicts is applied.
TEST_F(UploadTest, ServerErrorWithVerdictsIsApplied) {
  const int64_t a = BilledOn(1, models::TableFree);
  const int64_t b = BilledOn(2, models::TableFree);
  ReplyAlways(500, Answer({Element(NumberOf(a), true, 61), Element(NumberOf(b), false, 0, "later")}));
  test::LogCapture quiet;
  auto r = SyncInvoices(store.db());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(),
            "successfully synced invoices, but some error in some invoices: \n " + NumberOf(b) + " - later");
  EXPECT_TRUE(Gone(a));
  EXPECT_TRUE(Kept(b));
}

}  // namespace
}  // namespace qd::controllers::synctest
