// Two Apps in one process, each with a context of its own: each answers
// from its own store and tells its own companion apps. An App refuses a
// context that lacks what it would otherwise have to make up.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "backend/app/app.h"
#include "backend/config/session.h"
#include "backend/database/db.h"
#include "backend/database/store_handle.h"
#include "tests/app/dash_fixture.h"
#include "tests/support/restaurant/kot_fixture.h"
#include "tests/support/store.h"

namespace qd::app {
namespace {

struct Counter {
  test::TestStore store;
  std::shared_ptr<CountingPushes> pushes = std::make_shared<CountingPushes>();
  std::unique_ptr<App> app;

  explicit Counter(const char* extra_table) {
    controllers::kottest::SeedRestaurant(store.db());
    store.Exec("UPDATE tables SET tab_label = ? WHERE id = 7", {std::string(extra_table)});
    AppContext ctx = TestContext(store.handle());
    ctx.companions = pushes;
    app = std::make_unique<App>(ctx);
  }
  int64_t Invoices() {
    auto row = store.db().QueryRow("SELECT COUNT(*) FROM invoice_master");
    return row.ok() ? (*row)[0].as_int() : -1;
  }
  std::string LabelOf7() {
    Reply r = CallMethod(*app, "GetTables");
    if (!r.Success()) return "failed: " + r.raw;
    for (const auto& t : r.Data()["tables"]) {
      if (t["id"] == 7) return t["tab_label"].get<std::string>();
    }
    return "no table 7";
  }
};

class TwoApps : public ::testing::Test {
 protected:
  void SetUp() override {
    config::ResetSessionForTest();
    config::UserID = 9;
    config::ShortName.Set("CSH");
  }
  void TearDown() override { config::ResetSessionForTest(); }
};

TEST_F(TwoApps, EachAnswersFromItsOwnStore) {
  Counter north("North 7"), south("South 7");
  EXPECT_EQ(north.LabelOf7(), "North 7");
  EXPECT_EQ(south.LabelOf7(), "South 7");

  testing::internal::CaptureStdout();
  Reply kot = CallMethod(*north.app, "SubmitKot",
                         R"([{"order_details":{"table_id":7},"kot":[{"item_id":3,"item_name":"Water","item_price":20,"item_qty":1}]}, 2])");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(kot.Success()) << kot.raw;
  EXPECT_EQ(north.Invoices(), 1);
  EXPECT_EQ(south.Invoices(), 0);
  EXPECT_EQ(north.pushes->table.load(), 1);
  EXPECT_EQ(south.pushes->table.load(), 0);

  // One App's shutdown closes only its own store.
  north.app->Shutdown(nullptr);
  EXPECT_EQ(south.LabelOf7(), "South 7");
  EXPECT_EQ(north.store.handle()->Current(), nullptr);
  EXPECT_NE(south.store.handle()->Current(), nullptr);
}

// A store given whole is never reopened elsewhere: once its App has closed
// it, its methods answer that no store is open.
TEST_F(TwoApps, AClosedGivenStoreIsNotReopened) {
  Counter north("North 7");
  north.app->context().store->Close();
  Reply r = CallMethod(*north.app, "GetTables");
  EXPECT_FALSE(r.Success());
  EXPECT_EQ(r.Message(), "Failed to initialize database") << r.raw;
  EXPECT_EQ(north.store.handle()->Current(), nullptr);
}

// A store, a connectivity state or a runner App made up would not be the
// one its login and its LAN server share, an Env made up would probe the
// real internet and a spooler made up would print on whatever print server
// the machine has: a context without one, or with any member emptied, is
// refused when App is made, naming what is missing.
TEST(AppContext, AnIncompleteContextIsRefused) {
  auto store = std::make_shared<database::StoreHandle>();
  auto net = std::make_shared<services::Connectivity>();
  struct Case {
    std::function<void(AppContext&)> change;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {[](AppContext&) {}, nullptr},
      {[](AppContext& c) { c.followUps = nullptr; }, "App's context lacks: followUps"},
      {[](AppContext& c) { c.spooler = nullptr; }, "App's context lacks: spooler"},
      {[](AppContext& c) { c.store = nullptr; }, "App's context lacks: store"},
      {[](AppContext& c) { c.net = nullptr; }, "App's context lacks: net"},
      {[](AppContext& c) { c = AppContext{}; }, "App's context lacks: store, net, env, spooler, followUps"},
      {[](AppContext& c) {
         c.login = nullptr;
         c.companions = nullptr;
         c.events = nullptr;
       },
       "App's context lacks: login, companions, events"},
      {[](AppContext& c) {
         c.env = nullptr;
         c.session = nullptr;
       },
       "App's context lacks: env, session"},
  };
  for (const Case& c : cases) {
    AppContext ctx = WithPrinting(AppContext{.store = store, .net = net, .env = SystemEnvOf(*net)});
    c.change(ctx);
    if (!c.error) {
      EXPECT_NO_THROW(App app(ctx));
      continue;
    }
    try {
      App app(ctx);
      ADD_FAILURE() << "accepted; expected: " << c.error;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

}  // namespace
}  // namespace qd::app
