// What the billing workflows print, through a private CUPS server: the bill
// as the two print flags say, the quick-service KOT also when no bill is to
// print, and a printer failure that never undoes a bill.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/controllers/billing_workflow.h"
#include "backend/controllers/invoice_update.h"
#include "backend/controllers/quick_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/restaurant/billing_print_fixture.h"

namespace qd::controllers::billtest {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using BillingPrintTest = WithPrinters<BillingTest>;

TEST_F(BillingPrintTest, TheBillPrintsAsThePrintFlagsSay) {
  struct Case {
    const char* what;
    bool auto_print, force, if_enabled;
    size_t jobs;
  } cases[] = {
      {"as the settings say, automatic printing on", true, false, true, 1},
      {"no invoice printing asked", true, false, false, 0},
      {"as the settings say, automatic printing off", false, false, true, 0},
      {"always", false, true, false, 1},
  };
  size_t total = 0;
  int64_t table = 0;
  const int64_t tables[] = {7, 9, 12, 14};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InvoicePrinter(c.auto_print);
    const int64_t id = tables[table++];
    RunningTable(id, 40);
    auto bill = Followed(GenerateInvoice(db(), *net_, c.force, c.if_enabled, BillRequest(id, 40), models::SessionUser()));
    ASSERT_TRUE(bill.ok()) << bill.error().Text();
    total += c.jobs;
    EXPECT_EQ(JobsOf(bills_, total), total);
  }
  EXPECT_THAT(bills_.Jobs().front(), HasSubstr("INV"));
}

TEST_F(BillingPrintTest, AQuickOrderPrintsItsKotAlsoWhenNoBillIsToPrint) {
  InvoicePrinter(true);
  KitchenProfile(true);
  SubmitInvoiceRequest r;
  r.OrderDetails.TableID = 7;
  r.OrderDetails.TotalRcptAmount = 40;
  r.KotItems = {Line(3, "Water", 20, 2)};
  auto id = Followed(SubmitInvoice(db(), *net_, false, false, r));  // no invoice printing
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(JobsOf(kitchen_, 1), 1u);
  EXPECT_THAT(kitchen_.Jobs().front(), HasSubstr("WATER"));
  EXPECT_EQ(JobsOf(bills_, 0), 0u);

  // Forced: the KOT prints on a profile that does not print automatically.
  KitchenProfile(false);
  r.OrderDetails.TableID = 9;
  ASSERT_TRUE(Followed(SubmitInvoice(db(), *net_, true, false, r)).ok());
  EXPECT_EQ(JobsOf(kitchen_, 2), 2u);
  EXPECT_EQ(JobsOf(bills_, 1), 1u);
}

TEST_F(BillingPrintTest, APrinterThatRefusesTheBillNeverUndoesIt) {
  InvoicePrinter(true);
  cups_->RejectJobs("billing");
  test::LogCapture log;
  const int64_t inv = RunningTable(7, 40);
  auto bill = Followed(GenerateInvoice(db(), *net_, true, true, BillRequest(7, 40), models::SessionUser()));
  ASSERT_TRUE(bill.ok()) << bill.error().Text();
  EXPECT_THAT(log.Lines(), Contains(StartsWith("Error In printInvoice GenerateInvoice time:")));
  EXPECT_EQ(Invoice(inv).InvFlag, models::InvoiceBilled);
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);

  // The correction is kept too, and its reprint failure logged as its own.
  SubmitInvoiceRequest r;
  r.OrderDetails.OrderID = inv;
  r.OrderDetails.TotalRcptAmount = 40;
  auto corrected = Followed(UpdateInvoice(db(), true, true, r));
  ASSERT_TRUE(corrected.ok()) << corrected.error().Text();
  EXPECT_THAT(log.Lines(), Contains(StartsWith("print Invoice Time Error in UpdateInvoice: ")));
}

}  // namespace
}  // namespace qd::controllers::billtest
