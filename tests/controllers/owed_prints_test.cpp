// The prints a write owes, on record from its transaction until each is on
// its printer or told; what an earlier run left is told once at the next
// login; and at the program's end the runner tells what never started while
// what is still at its printer stays owed. On a stand-in print server that
// holds its jobs until the test lets it answer.
#include "backend/controllers/owed_prints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "backend/core/json.h"
#include "backend/database/models/order_tx.h"
#include "backend/database/models/owed_prints.h"
#include "backend/database/models/kot_printer_profiles.h"
#include "tests/support/held_spooler.h"
#include "tests/support/restaurant/after_commit_steps.h"
#include "tests/support/restaurant/kitchen_profile.h"
#include "tests/support/restaurant/kot_fixture.h"
#include "tests/support/store.h"

namespace qd::controllers {
namespace {

using namespace std::chrono_literals;
using print_pdf::PrintJob;
using print_pdf::PrintKind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using test::PageEvents;
using test::Prints;
using test::Ticket;

class OwedPrints : public testing::Test {
 protected:
  // Records `after`'s prints in a write's own transaction, committed or
  // rolled back as `commit` says.
  Status Owe(AfterCommit& after, bool commit = true) {
    return models::WithOrderTx(store.db(), [&](models::OrderTx& tx) -> Status {
      if (Status s = OwePrints(tx, store.db(), after); !s.ok()) return s;
      return commit ? Ok() : Status(Error("the write failed"));
    });
  }
  std::vector<std::string> OnRecord() {
    std::vector<std::string> out;
    for (const models::OwedPrint& p : *models::OwedPrints(store.db())) {
      out.push_back(p.Kind + " " + std::to_string(p.SubjectId) + " " + p.Printer);
    }
    return out;
  }
  test::TestStore store;
};

TEST_F(OwedPrints, OnRecordWithTheWriteUntilPrintedOrTold) {
  AfterCommit undone = Prints(KotOrder(9), {Ticket(9, "kitchen", "never")});
  EXPECT_FALSE(Owe(undone, false).ok());
  EXPECT_TRUE(OnRecord().empty()) << "a write rolled back owes nothing";

  test::HeldSpooler printer(200ms);
  AfterCommit after = Prints(KotOrder(1), {Ticket(1, "kitchen", "a"), Ticket(1, "bar", "b")});
  std::atomic<int> then{0};
  after.Steps[0].Prints[1].Settled = [&] { ++then; };
  ASSERT_TRUE(Owe(after).ok());
  EXPECT_EQ(OnRecord(), (std::vector<std::string>{"kot 1 kitchen", "kot 1 bar"}));

  // Out of time on a server that does not answer: told, then cleared, and a
  // hook the job had still runs.
  PageEvents events;
  RunHere(*printer.Spooler(), std::move(after), events.Fn());
  EXPECT_EQ(events.Seen().size(), 2u);
  EXPECT_TRUE(OnRecord().empty());
  EXPECT_EQ(then.load(), 1);

  // Printed: cleared, nothing told.
  printer.Release();
  AfterCommit printed = Prints(KotOrder(2), {Ticket(2, "kitchen", "c")});
  ASSERT_TRUE(Owe(printed).ok());
  RunHere(*printer.Spooler(), std::move(printed), events.Fn());
  EXPECT_TRUE(OnRecord().empty());
  EXPECT_EQ(events.Seen().size(), 2u);
}

TEST_F(OwedPrints, AnEarlierRunsPrintsAreToldOnceAndThisRunsAreLeft) {
  AfterCommit earlier = Prints(KotOrder(3), {Ticket(3, "kitchen", "a")});
  PrintJob bill = Ticket(4, "counter", "b");
  bill.Subject = {PrintKind::Bill, 4, "INV0001", "T2", "", "counter"};
  earlier.Steps[0].Prints.push_back(bill);
  ASSERT_TRUE(Owe(earlier).ok());
  store.Exec("UPDATE owed_prints SET run = 'the run before'");
  AfterCommit mine = Prints(KotOrder(5), {Ticket(5, "kitchen", "c")});
  ASSERT_TRUE(Owe(mine).ok());

  PageEvents events;
  EXPECT_EQ(TellPrintsOwedBeforeThisStart(store.db(), events.Fn()), 2u);
  const std::string lost = std::string(R"("error":")") + kLostAtStopError + R"(")";
  EXPECT_THAT(events.Seen(),
              ElementsAre("printFailed {" + lost + R"(,"id":3,"kind":"kot","number":"1","printer":"kitchen","profile":"Kitchen","table":"T5"})",
                          "printFailed {" + lost + R"(,"id":4,"kind":"bill","number":"INV0001","printer":"counter","profile":"","table":"T2"})"));
  EXPECT_EQ(OnRecord(), (std::vector<std::string>{"kot 5 kitchen"})) << "this run's print is on its way";
  EXPECT_EQ(TellPrintsOwedBeforeThisStart(store.db(), events.Fn()), 0u);
  EXPECT_EQ(events.Seen().size(), 2u);
}

// At the end: a ticket that has not started is told and cleared; the one at
// its printer is not settled whatever its end, nor is a print posted after.
TEST_F(OwedPrints, AWithdrawnRunnerTellsWhatNeverStartedAndLeavesTheRestOwed) {
  test::HeldSpooler printer;
  PageEvents events;
  FollowUpRunner runner("the test", {.Spooler = printer.Spooler()}, events.Fn());
  AfterCommit first = Prints(KotOrder(1), {Ticket(1, "kitchen", "first")});
  AfterCommit edit = Prints(KotOrder(1), {Ticket(1, "kitchen", "edit")});
  AfterCommit other = Prints(KotOrder(2), {Ticket(2, "bar", "other")});
  ASSERT_TRUE(Owe(first).ok() && Owe(edit).ok() && Owe(other).ok());
  ASSERT_TRUE(runner.Post(std::move(first)));
  ASSERT_TRUE(runner.Post(std::move(edit)));
  ASSERT_TRUE(printer.WaitArrived(1));
  ASSERT_FALSE(runner.WaitIdle(std::chrono::steady_clock::now() + 50ms));

  EXPECT_EQ(runner.Withdraw("not sent: the program is shutting down"), 1u);
  EXPECT_THAT(events.Seen(), ElementsAre(HasSubstr(R"("error":"not sent: the program is shutting down")")));
  EXPECT_EQ(OnRecord(), (std::vector<std::string>{"kot 1 kitchen", "kot 2 bar"}));
  EXPECT_FALSE(runner.Post(std::move(other)));

  printer.Release();
  ASSERT_TRUE(runner.WaitIdle(std::chrono::steady_clock::now() + 20s));
  EXPECT_EQ(printer.Ended(), (std::vector<std::string>{"kitchen: first"}));
  EXPECT_EQ(OnRecord(), (std::vector<std::string>{"kot 1 kitchen", "kot 2 bar"}));
  EXPECT_EQ(events.Seen().size(), 1u);
}

// A KOT saved with its tickets: they are owed from the KOT's own
// transaction, with what they name, and cleared once printed; a refused KOT
// owes nothing.
class OwedKotTickets : public kottest::KotStore {};

TEST_F(OwedKotTickets, OwedWithTheKotsOwnWriteAndClearedOncePrinted) {
  models::KotPrinterProfile hot = test::KitchenPrinterProfile();
  hot.Name = "Hot";
  hot.PrinterName = "Kitchen";
  ASSERT_TRUE(models::SaveKotPrinterProfiles(db(), {hot}).ok());
  SubmitKotRequest refused = kottest::KotRequest(7, {});
  EXPECT_FALSE(SubmitKot(db(), refused, true, false).ok());
  EXPECT_TRUE(models::OwedPrints(db())->empty());

  SubmitKotRequest request = kottest::KotRequest(7, {kottest::Line(1, 105, 2)});
  auto kot = SubmitKot(db(), request, true, false);
  ASSERT_TRUE(kot.ok()) << kot.error().Text();
  auto owed = models::OwedPrints(db());
  ASSERT_EQ(owed->size(), 1u);
  EXPECT_EQ((*owed)[0].Kind, "kot");
  EXPECT_EQ((*owed)[0].SubjectId, kot->Value);
  EXPECT_EQ((*owed)[0].TabLabel, "T7");
  EXPECT_EQ((*owed)[0].Profile, "Hot");
  EXPECT_EQ((*owed)[0].Printer, "Kitchen");

  test::HeldSpooler printer;
  printer.Release();
  RunHere(*printer.Spooler(), std::move(kot->After), nullptr);
  EXPECT_EQ(printer.Ended().size(), 1u);
  EXPECT_TRUE(models::OwedPrints(db())->empty());
}

}  // namespace
}  // namespace qd::controllers
