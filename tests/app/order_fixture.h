// Fixtures of the order method tests: the billing tests' restaurant (tables
// 7, 9, 12, 14; menu items 1 "Dal" 105 with 5 % tax, 2 "Wine", 3 "Water" 20
// without tax; user 9 "CSH"), with the stand-in back office for uploads and
// table corrections (offline unless a test goes online); an App on that
// store and the fixture's connectivity state whose calls go through the
// bridge; pushes that count what the companion apps would have been told.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "backend/app/app.h"
#include "backend/app/companions.h"
#include "backend/core/json.h"
#include "backend/core/record.h"
#include "backend/database/models/kds_settings.h"
#include "tests/app/dash_fixture.h"
#include "tests/support/restaurant/billing_fixture.h"

namespace qd::app {

class OrderMethods : public controllers::billtest::BillingTest {
 protected:
  void SetUp() override {
    BillingTest::SetUp();
    app_ = std::make_unique<App>(WithPrinting(
        AppContext{.companions = pushes_, .store = store_.handle(), .net = net_, .env = SystemEnvOf(*net_)},
        Spooler()));
    // Billing marks the kitchen's lines delivered unless a test turns the
    // billing notices on.
    KitchenNotices(false);
  }
  // What the App prints through: a recording spooler, unless a test of the
  // print server asks for the real one.
  virtual std::shared_ptr<rawprint::Spooler> Spooler() { return std::make_shared<test::RecordingSpooler>(); }

  // The call's reply, once the prints and uploads it left have run too, as
  // a test of what a call stores, prints and uploads reads them.
  Reply Call(std::string_view method, std::string_view args) {
    Reply r = CallMethod(*app_, method, args);
    EXPECT_TRUE(app_->context().followUps->WaitIdle(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    return r;
  }

  // The request JSON of a KOT of `qty` Water (20 each) on the table.
  static std::string KotJson(int64_t table_id, int64_t qty = 1) {
    return fmt::format(
        R"({{"order_details":{{"table_id":{}}},"kot":[{{"item_id":3,"item_name":"Water","item_price":20,"item_qty":{}}}]}})",
        table_id, qty);
  }
  // Saves a KOT through the page method; its id.
  int64_t PageKot(int64_t table_id, int64_t qty = 1, int64_t print_mode = 2) {
    Reply r = Call("SubmitKot", fmt::format("[{}, {}]", KotJson(table_id, qty), print_mode));
    EXPECT_TRUE(r.Success()) << r.raw;
    return r.Success() ? r.Data()["kot_id"].get<int64_t>() : 0;
  }
  // The bill request of a table: `received` paid in one line, the invoice
  // the screen had open given as `screen_inv_id`.
  static std::string BillJson(int64_t table_id, double received, int64_t screen_inv_id = 0) {
    return fmt::format(
        R"({{"order_details":{{"inv_id":{},"table_id":{},"total_rcpt_amount":{}}},"rcpt_data":[{{"acc_id":1,"amt":{}}}]}})",
        screen_inv_id, table_id, received, received);
  }
  // The stored lines of a KOT as the edit screen sends them back.
  std::string LinesJson(int64_t kot_id) {
    json::OrderedJson list = json::OrderedJson::array();
    for (const models::OrderItem& l : Lines(kot_id)) list.push_back(record::ToJson(l));
    return json::Dump(list);
  }
  void KitchenNotices(bool on) { KitchenDisplay(true, on); }
  void ResetPushes() {
    pushes_->table = 0;
    pushes_->kitchen = 0;
  }
  // {table pushes, kitchen pushes} so far.
  std::pair<int, int> Pushed() const { return {pushes_->table.load(), pushes_->kitchen.load()}; }

  std::shared_ptr<CountingPushes> pushes_ = std::make_shared<CountingPushes>();
  std::unique_ptr<App> app_;
};

}  // namespace qd::app
