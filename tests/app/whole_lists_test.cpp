// The answers that list what the store keeps (the sales list, the sync
// report, the retry list), written into the reply as the store reads the
// rows: byte for byte what the records' JSON values give, in a number of
// statements that does not grow with the rows, and nothing of the list when
// the reading fails part way.
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "backend/database/models/invoice_sync.h"
#include "tests/app/dash_fixture.h"
#include "tests/support/collect.h"
#include "tests/support/log_capture.h"

namespace qd::app {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

class WholeLists : public DashMethods {
 protected:
  // One more billed invoice (table 7 left free for the next), its customer
  // text and amounts such as the JSON writer has to get right.
  int64_t Bill(const std::string& number, int64_t paid) {
    const int64_t inv = Billed(7, number, paid, R"([{"acc_id": 1, "amt": 110.25}])", models::TableFree);
    store_.Exec("UPDATE invoice_master SET cust_name = ?, discount_percentage = 12.5, round_off = -0.25, "
                "inv_amt_bf_tax = 0.1 WHERE id = ?",
                {"Asha \"A\" Rao\tñ\n", inv});
    return inv;
  }
  void Attempt(const std::string& number, bool accepted) {
    Status s = models::RecordSyncAttempt(db(), number, 7, "T7", 450.5, models::SyncTriggerGenerate, accepted, 0, 500,
                                         "E1", "the \"office\" said\nno", "{}", "");
    ASSERT_TRUE(s.ok()) << s.error().Text();
  }
  // Bills `n` invoices more: the first unattempted, the second failed once,
  // the rest failed twice.
  void Keep(int n) {
    for (int i = 0; i < n; ++i) {
      const std::string number = "QD/" + std::to_string(++kept_);
      Bill(number, kept_ % 2);
      if (i >= 1) Attempt(number, false);
      if (i >= 2) Attempt(number, false);
    }
  }

  // The reply of a call whose data are `data`: the list's records dumped
  // from their JSON values, as the answer was built before it was written
  // row by row.
  static std::string ReplyOf(const std::string& data) {
    return R"({"id":1,"ok":true,"result":{"success":true,"data":{)" + data + "}}}";
  }
  template <class R>
  static std::string Dumped(const std::vector<R>& rows) {
    json::OrderedJson list = json::OrderedJson::array();
    using record::ToJson;  // an invoice's own (models::ToJson) by argument-dependent lookup
    for (const R& r : rows) list.push_back(ToJson(r));
    return json::Dump(list);
  }

  int kept_ = 0;
};

TEST_F(WholeLists, EachAnswersByteForByteWhatItsRecordsJsonValuesGive) {
  Keep(4);
  Attempt("QD/GONE", true);  // accepted and no longer kept

  auto invoices = test::Collect<models::InvoiceMaster>(
      [&](const auto& each) { return models::GetInvoiceList(db(), 2, 0, each); });
  ASSERT_TRUE(invoices.ok()) << invoices.error().Text();
  ASSERT_EQ(invoices->size(), 4u);
  EXPECT_EQ(Call("GetInvoiceList", "[2, 0]").raw, ReplyOf(R"("invoices":)" + Dumped(*invoices)));

  auto report = test::Collect<models::SyncReportRow>(
      [&](const auto& each) { return models::GetSyncReportRows(db(), each); });
  ASSERT_TRUE(report.ok()) << report.error().Text();
  ASSERT_EQ(report->size(), 5u);
  EXPECT_EQ(Call("GetSyncReport").raw, ReplyOf(R"("max_attempts":2,"rows":)" + Dumped(*report)));

  auto queue = test::Collect<models::InvoiceSyncStatus>(
      [&](const auto& each) { return models::GetFailedInvoicesForRetry(db(), each); });
  ASSERT_TRUE(queue.ok()) << queue.error().Text();
  ASSERT_EQ(queue->size(), 1u);
  EXPECT_EQ(Call("GetFailedSyncInvoices").raw, ReplyOf(R"("invoices":)" + Dumped(*queue)));

  // The retry list's one row, as the page receives it.
  store_.Exec("UPDATE invoice_sync_status SET last_attempted_at = '2025-03-07 18:05:09', "
              "created_at = '2025-03-07 18:04:00'");
  EXPECT_EQ(Call("GetFailedSyncInvoices").raw,
            ReplyOf(R"("invoices":[{"inv_no":"QD/2","table_id":7,"tab_label":"T7","amount":450.5,)"
                    R"("trigger_source":"generate","status":"failed","attempt_count":1,)"
                    R"("last_error":"the \"office\" said\nno","last_error_code":"E1",)"
                    R"("last_attempted_at":"2025-03-07T18:05:09Z","created_at":"2025-03-07T18:04:00Z",)"
                    R"("needs_support":false,"online_inv_id":0,"support_ticket_no":"","support_sent_at":""}])"));

  // Nothing kept: an empty list, not a missing one.
  store_.Exec("DELETE FROM invoice_master");
  store_.Exec("DELETE FROM invoice_sync_status");
  EXPECT_EQ(Call("GetInvoiceList", "[2, 0]").raw, ReplyOf(R"("invoices":[])"));
  EXPECT_EQ(Call("GetSyncReport").raw, ReplyOf(R"("max_attempts":2,"rows":[])"));
  EXPECT_EQ(Call("GetFailedSyncInvoices").raw, ReplyOf(R"("invoices":[])"));
}

// Counted on the store the App answers from: a row costs no statement of
// its own, whatever the list.
TEST_F(WholeLists, TheStatementsOfACallDoNotGrowWithTheRows) {
  const struct {
    const char* method;
    const char* args;
  } calls[] = {{"GetInvoiceList", "[2, 0]"}, {"GetInvoiceList", "[1, 1]"}, {"GetSyncReport", "[]"},
               {"GetFailedSyncInvoices", "[]"}};
  auto statements = [&] {
    std::vector<int64_t> out;
    for (const auto& c : calls) {
      const int64_t before = db().Statements();
      Reply r = Call(c.method, c.args);
      EXPECT_TRUE(r.Success()) << r.raw;
      out.push_back(db().Statements() - before);
    }
    return out;
  };
  Keep(3);
  const std::vector<int64_t> few = statements();
  Keep(30);
  EXPECT_EQ(statements(), few);
  EXPECT_EQ(Call("GetInvoiceList", "[2, 0]").Data()["invoices"].size(), 33u);
}

TEST_F(WholeLists, AReadThatFailsPartWayAnswersTheFailureAlone) {
  Keep(3);
  // The last invoice read cannot be: its rows before it are already written.
  store_.Exec("UPDATE invoice_master SET inv_by = NULL WHERE id = (SELECT MAX(id) FROM invoice_master)");
  test::LogCapture log;
  Reply r = Call("GetInvoiceList", "[2, 0]");
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_FALSE(r.Success());
  EXPECT_THAT(r.Message(), HasSubstr("\"inv_by\": converting NULL to string is unsupported"));
  EXPECT_EQ(r.raw, R"({"id":1,"ok":true,"result":{"success":false,"message":)" + json::Dump(json::Json(r.Message())) +
                       R"(,"error":{}}})");
  EXPECT_THAT(log.Lines(), Contains("failed to store data in database: " + r.Message()));
}

}  // namespace
}  // namespace qd::app
