// The records of prints that settled while the store could not remove them
// (a full disk): App removes them on its timer and at a clean stop once the
// store writes again, so the next start tells no print that completed.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "backend/app/app.h"
#include "backend/controllers/after_commit.h"
#include "backend/controllers/owed_prints.h"
#include "backend/controllers/settled_prints.h"
#include "backend/database/models/order_tx.h"
#include "backend/database/models/owed_prints.h"
#include "tests/app/app_fixture.h"
#include "tests/support/recording_spooler.h"
#include "tests/support/restaurant/after_commit_steps.h"
#include "tests/support/store.h"
#include "tests/support/wait.h"

namespace qd::app {
namespace {

using namespace std::chrono_literals;

class SettledPrints : public testing::Test {
 protected:
  // Five KOTs' tickets, each owed from its write and printed by App's runner
  // while the store removes nothing; then the store writes again.
  void PrintFiveKotsOnAFullDisk(App& app) {
    store.FailOn("DELETE ON owed_prints");
    for (int64_t kot = 1; kot <= 5; ++kot) {
      controllers::AfterCommit after = test::Prints(
          "kot " + std::to_string(kot), {test::Ticket(kot, "kitchen", "k"), test::Ticket(kot, "bar", "b"),
                                         test::Ticket(kot, "grill", "g")});
      ASSERT_TRUE(models::WithOrderTx(store.db(), [&](models::OrderTx& tx) {
                    return controllers::OwePrints(tx, store.db(), after);
                  }).ok());
      RunAfterCommit(app.context(), std::move(after), store.pool());
    }
    ASSERT_TRUE(app.context().followUps->WaitIdle(std::chrono::steady_clock::now() + 60s));
    ASSERT_EQ(models::OwedPrints(store.db())->size(), 15u) << "the store removed nothing";
    store.HealStore();
  }
  size_t OnRecord() { return models::OwedPrints(store.db())->size(); }

  test::TestStore store;
};

TEST_F(SettledPrints, ACleanStopLeavesNoRecordOfAPrintThatCompleted) {
  AppContext context = TestContext(store.handle());
  context.SettledPrintRetry = 24h;  // the stop, not the timer
  App app(context);
  PrintFiveKotsOnAFullDisk(app);
  EXPECT_EQ(OnRecord(), 15u);

  app.Shutdown(nullptr);
  EXPECT_EQ(OnRecord(), 0u);
  controllers::EventFn none;
  test::RecordingSpooler printer;
  EXPECT_EQ(controllers::TellPrintsOwedBeforeThisStart(store.db(), printer, none), 0u);
}

TEST_F(SettledPrints, TheTimerClearsThemOnceTheStoreWritesAgain) {
  AppContext context = TestContext(store.handle());
  context.SettledPrintRetry = 5ms;
  App app(context);
  PrintFiveKotsOnAFullDisk(app);
  EXPECT_TRUE(test::WaitUntil("the records cleared", [&] { return OnRecord() == 0; }));
  EXPECT_EQ(store.db().Settled().size(), 0u);
}

// A stop while the store still cannot write leaves the records, which the
// next start tells: told when unsure, never lost.
TEST_F(SettledPrints, AStopOnAStoreStillFullLeavesThemToTheNextStart) {
  AppContext context = TestContext(store.handle());
  context.SettledPrintRetry = 24h;
  App app(context);
  PrintFiveKotsOnAFullDisk(app);
  store.FailOn("DELETE ON owed_prints");
  app.Shutdown(nullptr);
  EXPECT_EQ(OnRecord(), 15u);
}

}  // namespace
}  // namespace qd::app
