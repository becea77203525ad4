// Fixtures of the dashboard, table and invoice method tests: a restaurant
// store seeded as a login leaves it (the workflow tests' restaurant: tables
// 7, 9, 12, 14, device 3 with template 2, user 9 "CSH"); an App on that
// store whose calls go through the bridge; pushes that count what the
// waiter apps would have been told.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "backend/app/app.h"
#include "backend/app/companions.h"
#include "backend/core/json.h"
#include "backend/database/models/invoice.h"
#include "backend/database/models/table.h"
#include "tests/app/app_fixture.h"
#include "tests/support/restaurant/kot_fixture.h"
#include "tests/support/store.h"
#include "tests/support/temp_dir.h"

namespace qd::app {

// Counts the table and kitchen pushes; passes every push on to `also` when a
// test sets it before its first call.
class CountingPushes final : public Companions {
 public:
  void NotifyCaptainsOfTableUpdate() override {
    ++table;
    if (also) also->NotifyCaptainsOfTableUpdate();
  }
  void NotifyCaptainsOfKitchenItemUpdate() override {
    ++kitchen;
    if (also) also->NotifyCaptainsOfKitchenItemUpdate();
  }
  void NotifyCaptainsOfCustomerOrderUpdate(int64_t count) override {
    if (also) also->NotifyCaptainsOfCustomerOrderUpdate(count);
  }
  void NotifyCaptainsOfLogoutUpdate() override {
    if (also) also->NotifyCaptainsOfLogoutUpdate();
  }
  std::atomic<int> table{0};
  std::atomic<int> kitchen{0};
  std::shared_ptr<Companions> also;
};

// A wire reply taken apart.
struct Reply {
  bool ok = false;
  json::Json result;  // the answer, when ok
  std::string error;  // the rejection's text, when not ok
  std::string raw;

  bool Success() const { return ok && result.value("success", false); }
  bool Has(const char* key) const { return ok && result.contains(key); }
  std::string Message() const { return Has("message") ? result["message"].get<std::string>() : ""; }
  const json::Json& Data() const { return result["data"]; }
};

// Calls `method` of `app` with the JSON arguments `args` through the bridge.
inline Reply CallMethod(App& app, std::string_view method, std::string_view args = "[]") {
  Reply r;
  r.raw = app::Call(app, fmt::format(R"({{"id":1,"method":"{}","args":{}}})", method, args));
  auto doc = json::Parse(r.raw);
  if (!doc.ok()) return r;
  r.ok = (*doc)["ok"].get<bool>();
  if (r.ok) {
    r.result = (*doc)["result"];
  } else {
    r.error = (*doc)["error"].get<std::string>();
  }
  return r;
}

class DashMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    config::ResetSessionForTest();
    config::UserID = 9;
    config::ShortName.Set("CSH");
    controllers::kottest::SeedRestaurant(store_.db());
  }
  void TearDown() override {
    config::ResetSessionForTest();
  }

  // Calls `method` with the JSON arguments `args` through the bridge.
  Reply Call(std::string_view method, std::string_view args = "[]") { return CallMethod(app_, method, args); }

  database::Pool& db() { return store_.db(); }

  // Saves a KOT of one line on the table through the workflow; the invoice
  // it opened or added to.
  int64_t Kot(int64_t table_id) {
    controllers::SubmitKotRequest r = controllers::kottest::KotRequest(table_id, {models::ordertest::Line(1, 105)});
    testing::internal::CaptureStdout();
    auto kot = controllers::SubmitKot(db(), r);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(kot.ok()) << kot.error().Text();
    return TableRow(table_id).InvId;
  }
  // A KOT on the table, then billed under `number` with the payments
  // `receipt` (JSON text) and that payment status; the table is left as the
  // billing left it (`table_status`).
  int64_t Billed(int64_t table_id, const std::string& number, int64_t paid, const std::string& receipt,
                 int64_t table_status) {
    const int64_t inv = Kot(table_id);
    store_.Exec(
        "UPDATE invoice_master SET inv_status = 9, inv_flag = 9, inv_no = ?, pymt_status = ?, receipt = ?, "
        "inv_total_amt = 110.25, rcpt_amt = ? WHERE id = ?",
        {number, paid, receipt, paid ? 110.25 : 0.0, inv});
    store_.Exec("UPDATE tables SET tab_status = ? WHERE id = ?", {table_status, table_id});
    return inv;
  }

  models::Table TableRow(int64_t id) {
    auto t = models::GetTableByID(db(), id);
    EXPECT_TRUE(t.ok()) << t.error().Text();
    return t.ok() ? *t : models::Table{};
  }
  void SetTable(int64_t id, int64_t status, int64_t inv_id) {
    store_.Exec("UPDATE tables SET tab_status = ?, inv_id = ? WHERE id = ?", {status, inv_id, id});
  }
  // The store's own text for a missing row.
  std::string NoRowsText() { return models::GetInvoiceByID(db(), 987654).error().Text(); }

  test::TestStore store_;
  // Where the receipts the tests share go.
  test::TempDir downloads_;
  std::shared_ptr<CountingPushes> pushes_ = std::make_shared<CountingPushes>();
  App app_{Context()};

  // The context of the fixture's App.
  AppContext Context() {
    AppContext ctx = TestContext(store_.handle());
    ctx.companions = pushes_;
    ctx.downloadsDir = downloads_.path().string();
    return ctx;
  }
};

}  // namespace qd::app
