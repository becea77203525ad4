// The prints a write owes, on record from its transaction until each is on
// its printer or told; what an earlier run left is told once at the next
// login; and at the program's end the runner tells what never started while
// what is still at its printer stays owed; a record the store could not
// remove as its print settled goes once the store writes again. On a
// stand-in print server that holds its jobs until the test lets it answer.
#include "backend/controllers/owed_prints.h"
#include "backend/controllers/settled_prints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/json.h"
#include "backend/database/models/order_tx.h"
#include "backend/database/models/owed_prints.h"
#include "backend/database/models/kot_printer_profiles.h"
#include "backend/services/rawprint/spooler.h"
#include "tests/support/cups/private_cups.h"
#include "tests/support/held_spooler.h"
#include "tests/support/recording_spooler.h"
#include "tests/support/restaurant/after_commit_steps.h"
#include "tests/support/restaurant/kitchen_profile.h"
#include "tests/support/restaurant/kot_fixture.h"
#include "tests/support/store.h"
#include "tests/support/wait.h"

namespace qd::controllers {
namespace {

using namespace std::chrono_literals;
using print_pdf::PrintJob;
using print_pdf::PrintKind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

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
  // The KOT's order was billed: a reprint after the start finds it by its
  // bill once the bill has left this computer.
  PrintJob kot = Ticket(3, "kitchen", "a");
  kot.Subject.Bill = "INV0007";
  AfterCommit earlier = Prints(KotOrder(3), {kot});
  PrintJob bill = Ticket(4, "counter", "b");
  bill.Subject = {PrintKind::Bill, 4, "INV0001", "T2", "", "counter", "INV0001"};
  earlier.Steps[0].Prints.push_back(bill);
  ASSERT_TRUE(Owe(earlier).ok());
  store.Exec("UPDATE owed_prints SET run = 'the run before'");
  AfterCommit mine = Prints(KotOrder(5), {Ticket(5, "kitchen", "c")});
  ASSERT_TRUE(Owe(mine).ok());

  PageEvents events;
  test::HeldSpooler printer;
  EXPECT_EQ(TellPrintsOwedBeforeThisStart(store.db(), *printer.Spooler(), events.Fn()), 2u);
  const std::string lost = std::string(R"("error":")") + kLostAtStopError + R"(")";
  EXPECT_THAT(events.Seen(),
              ElementsAre(R"(printFailed {"bill":"INV0007",)" + lost + R"(,"id":3,"kind":"kot","number":"1","printer":"kitchen","profile":"Kitchen","table":"T5"})",
                          R"(printFailed {"bill":"INV0001",)" + lost + R"(,"id":4,"kind":"bill","number":"INV0001","printer":"counter","profile":"","table":"T2"})"));
  EXPECT_EQ(OnRecord(), (std::vector<std::string>{"kot 5 kitchen"})) << "this run's print is on its way";
  EXPECT_EQ(TellPrintsOwedBeforeThisStart(store.db(), *printer.Spooler(), events.Fn()), 0u);
  EXPECT_EQ(events.Seen().size(), 2u);
  EXPECT_TRUE(printer.Arrived().empty()) << "a print owed before is never sent again";
}

// Each copy the print server takes is noted on the print's record, in the
// order taken; a record already cleared takes no note and is no error.
TEST_F(OwedPrints, EachJobThePrintServerTookIsNotedOnTheRecord) {
  AfterCommit after = Prints(KotOrder(1), {Ticket(1, "kitchen", "a"), Ticket(1, "bar", "b")});
  ASSERT_TRUE(Owe(after).ok());
  std::vector<PrintJob>& jobs = after.Steps[0].Prints;
  ASSERT_TRUE(jobs[0].HandedOver && jobs[1].HandedOver);
  jobs[0].HandedOver({"kitchen", 41, "urn:uuid:first"});
  jobs[0].HandedOver({"kitchen", 43, "urn:uuid:second"});
  auto owed = models::OwedPrints(store.db());
  ASSERT_TRUE(owed.ok());
  ASSERT_EQ(owed->size(), 2u);
  EXPECT_EQ((*owed)[0].ServerJobs,
            (std::vector<models::OwedServerJob>{{41, "urn:uuid:first"}, {43, "urn:uuid:second"}}));
  EXPECT_TRUE((*owed)[1].ServerJobs.empty());

  jobs[1].Settled();
  jobs[1].HandedOver({"bar", 44, "urn:uuid:late"});
  EXPECT_EQ(OnRecord(), (std::vector<std::string>{"kot 1 kitchen"}));
}

// Told at a login while the store cannot write: the earlier run's record
// goes once it can, so the next login does not tell it a second time.
TEST_F(OwedPrints, AnEarlierRunsPrintToldOnAFullDiskIsNotToldAgain) {
  AfterCommit earlier = Prints(KotOrder(3), {Ticket(3, "kitchen", "a")});
  ASSERT_TRUE(Owe(earlier).ok());
  store.Exec("UPDATE owed_prints SET run = 'the run before'");
  store.FailOn("DELETE ON owed_prints");
  PageEvents events;
  test::RecordingSpooler printer;
  EXPECT_EQ(TellPrintsOwedBeforeThisStart(store.db(), printer, events.Fn()), 1u);
  EXPECT_EQ(OnRecord(), (std::vector<std::string>{"kot 3 kitchen"}));

  store.HealStore();
  EXPECT_EQ(ClearSettledPrints(store.db()), 1u);
  EXPECT_EQ(TellPrintsOwedBeforeThisStart(store.db(), printer, events.Fn()), 0u);
  EXPECT_EQ(events.Seen().size(), 1u);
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

// A full disk as prints settle (one printed, one told): their records stay
// while the store cannot remove them, and go with the next print that
// settles once it can, so the next start tells none of them.
TEST_F(OwedPrints, RecordsTheStoreCouldNotClearGoWithTheNextPrint) {
  test::HeldSpooler printer(200ms);
  PageEvents events;
  store.FailOn("DELETE ON owed_prints");
  AfterCommit unanswered = Prints(KotOrder(1), {Ticket(1, "kitchen", "a")});
  ASSERT_TRUE(Owe(unanswered).ok());
  RunHere(*printer.Spooler(), std::move(unanswered), events.Fn());
  printer.Release();
  AfterCommit printed = Prints(KotOrder(2), {Ticket(2, "bar", "b")});
  ASSERT_TRUE(Owe(printed).ok());
  RunHere(*printer.Spooler(), std::move(printed), events.Fn());
  EXPECT_EQ(events.Seen().size(), 1u) << "the unanswered ticket is told";
  EXPECT_EQ(OnRecord(), (std::vector<std::string>{"kot 1 kitchen", "kot 2 bar"})) << "the store removes nothing";

  store.HealStore();
  AfterCommit next = Prints(KotOrder(3), {Ticket(3, "kitchen", "c")});
  ASSERT_TRUE(Owe(next).ok());
  RunHere(*printer.Spooler(), std::move(next), events.Fn());
  EXPECT_TRUE(OnRecord().empty());
  EXPECT_EQ(store.db().Settled().size(), 0u);

  // Had the process ended there, the next start would have nothing to tell.
  EXPECT_EQ(TellPrintsOwedBeforeThisStart(store.db(), *printer.Spooler(), events.Fn()), 0u);
  EXPECT_EQ(events.Seen().size(), 1u);
}

// Kept by store file: a logout and a login (a new pool of the same file)
// still clears what the earlier pool could not.
TEST_F(OwedPrints, RecordsLeftUnclearedOutliveALogout) {
  test::HeldSpooler printer;
  printer.Release();
  store.FailOn("DELETE ON owed_prints");
  AfterCommit printed = Prints(KotOrder(1), {Ticket(1, "kitchen", "a")});
  ASSERT_TRUE(Owe(printed).ok());
  RunHere(*printer.Spooler(), std::move(printed), nullptr);
  store.HealStore();
  store.OpenAgain();
  EXPECT_EQ(OnRecord(), (std::vector<std::string>{"kot 1 kitchen"}));
  EXPECT_EQ(ClearSettledPrints(store.db()), 1u);
  EXPECT_TRUE(OnRecord().empty());
  EXPECT_EQ(ClearSettledPrints(store.db()), 0u);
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

// What an earlier run left with the print server, asked after at this
// start: on a private CUPS whose "kitchen" prints, whose "bar" takes the
// connection and never reads (a printer that hangs), and whose "held"
// printer takes the connection and reads nothing until the test releases
// it.
class OwedPrintsAtTheServer : public OwedPrints {
 protected:
  OwedPrintsAtTheServer() {
    cups.AddRawQueue("kitchen", kitchen.port());
    cups.AddRawQueue("bar", bar.port());
    cups.AddRawQueue("held", held.port());
    held.Hold();
  }
  // A KOT `kot`'s ticket owed and handed to the print server by the run
  // before, as it noted it; the server's job.
  rawprint::ServerJob HandedBefore(int64_t kot, const std::string& printer) {
    AfterCommit after = Prints(KotOrder(kot), {Ticket(kot, printer, "ticket " + std::to_string(kot))});
    EXPECT_TRUE(Owe(after).ok());
    const PrintJob& job = after.Steps[0].Prints[0];
    std::optional<rawprint::ServerJob> taken = before->Submit({printer, job.Document, job.Bytes, false},
                                                               std::chrono::steady_clock::now() + 60s, nullptr);
    EXPECT_TRUE(taken.has_value());
    if (taken) job.HandedOver(*taken);
    return taken.value_or(rawprint::ServerJob{});
  }
  // The events told of KOT `kot`.
  std::vector<std::string> ToldOf(const PageEvents& events, int64_t kot) {
    std::vector<std::string> out;
    for (const std::string& e : events.Seen()) {
      if (e.find(R"("id":)" + std::to_string(kot) + ",") != std::string::npos) out.push_back(e);
    }
    return out;
  }

  test::PrivateCups cups;
  test::JobSink kitchen, held;
  test::HungPrinter bar;
  std::shared_ptr<rawprint::Spooler> before = rawprint::NewCupsSpooler();
};

TEST_F(OwedPrintsAtTheServer, OnlyWhatDidNotPrintIsTold) {
  const rawprint::ServerJob printed = HandedBefore(1, "kitchen");
  HandedBefore(2, "bar");
  HandedBefore(3, "held");
  AfterCommit forgotten = Prints(KotOrder(4), {Ticket(4, "kitchen", "forgotten")});
  ASSERT_TRUE(Owe(forgotten).ok());
  forgotten.Steps[0].Prints[0].HandedOver({"kitchen", printed.Id + 1000, "urn:uuid:unknown"});
  AfterCommit another = Prints(KotOrder(5), {Ticket(5, "kitchen", "another's")});
  ASSERT_TRUE(Owe(another).ok());
  another.Steps[0].Prints[0].HandedOver({"kitchen", printed.Id, "urn:uuid:not-this-one"});
  AfterCommit never = Prints(KotOrder(6), {Ticket(6, "kitchen", "never taken")});
  ASSERT_TRUE(Owe(never).ok());
  ASSERT_EQ(kitchen.WaitForJobs(1), std::vector<std::string>{"ticket 1"});
  ASSERT_TRUE(cups.WaitUntilIdle("kitchen"));
  ASSERT_TRUE(cups.WaitUntilPrinting("bar"));
  ASSERT_TRUE(held.WaitHolding());
  // The run ends as a crash does: its spooler forgets what it followed.
  before.reset();
  store.Exec("UPDATE owed_prints SET run = 'the run before'");

  PageEvents events;
  std::shared_ptr<rawprint::Spooler> now = rawprint::NewCupsSpooler();
  EXPECT_EQ(TellPrintsOwedBeforeThisStart(store.db(), *now, events.Fn(), 3s), 6u);
  // The one the server never took is told at once; the printer held goes
  // on and prints its ticket.
  EXPECT_THAT(ToldOf(events, 6), ElementsAre(HasSubstr(kLostAtStopError)));
  held.Release();
  EXPECT_EQ(held.WaitForJobs(1), std::vector<std::string>{"ticket 3"});

  ASSERT_TRUE(test::WaitUntil("every print owed before ended", [&] { return OnRecord().empty(); }));
  EXPECT_THAT(ToldOf(events, 1), IsEmpty()) << "printed before the restart";
  EXPECT_THAT(ToldOf(events, 3), IsEmpty()) << "printed once its queue went on";
  EXPECT_THAT(ToldOf(events, 2), ElementsAre(HasSubstr("not confirmed printed by the print server")));
  EXPECT_THAT(ToldOf(events, 4), ElementsAre(HasSubstr(kLostAtStopError))) << "a job the server does not know";
  EXPECT_THAT(ToldOf(events, 5), ElementsAre(HasSubstr(kLostAtStopError))) << "another job's id";
  EXPECT_EQ(events.Seen().size(), 4u);
  EXPECT_EQ(cups.ActiveJobs("bar"), 0) << "a ticket left to print once the printer is back";
  EXPECT_EQ(kitchen.Jobs().size(), 1u) << "nothing is sent again";
}

}  // namespace
}  // namespace qd::controllers
