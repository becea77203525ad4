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
#include "backend/database/models/kot_printer_profiles.h"
#include "backend/print_pdf/pdf_fonts.h"
#include "tests/controllers/billing_fixture.h"
#include "tests/support/cups/private_cups.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace qd::controllers::billtest {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class BillingPrintTest : public BillingTest {
 protected:
  void SetUp() override {
    BillingTest::SetUp();
    print_pdf::LoadEmbeddedPdfFonts();
    store_.Exec(
        "INSERT INTO resto_profile (id, resto_type, resto_name, resto_cp_mobile, resto_add, resto_cp, resto_pin, "
        "resto_city) VALUES (1, 1, 'Spice Route', '9876543210', 'MG Road', 'Ravi', '560001', 'Bengaluru')");
    cwd_ = std::make_unique<test::ScopedCwd>(store_.dir());  // bill and ticket files land here
    cups_ = std::make_unique<test::PrivateCups>();
    cups_->AddRawQueue("billing", bills_.port());
    cups_->AddRawQueue("kitchen", kitchen_.port());
  }
  void TearDown() override {
    cups_.reset();
    cwd_.reset();
    BillingTest::TearDown();
  }

  // The invoice printer: ESC/POS on "billing", one copy, printing
  // automatically when `auto_print`.
  void InvoicePrinter(bool auto_print) {
    store_.Exec("DELETE FROM resto_printer_settings");
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"InvoiceSetupEnabled", "true"}, {"SelectedInvoicePrinter", "billing"}, {"InvPresetKey", "epson80"},
        {"InvoiceCopies", "1"},          {"isPrintInvoiceClicked", auto_print ? "true" : "false"},
        {"LogoOnInvoice", "false"},      {"QrTiming", "none"},                 {"SavedSettings", "true"}};
    for (const auto& [name, value] : rows) {
      store_.Exec("INSERT INTO resto_printer_settings (setting_name, setting_value) VALUES (?, ?)", {name, value});
    }
  }
  // One KOT profile on "kitchen".
  void KitchenProfile(bool auto_print) {
    models::KotPrinterProfile p;
    p.Name = "Kitchen";
    p.PrinterName = "kitchen";
    p.KOTPrintOption = 1;
    p.FontSize = "medium";
    p.PresetKey = "epson80";
    p.Copies = 1;
    p.AutoPrint = auto_print;
    p.Enabled = true;
    p.CategoryScope = "all";
    ASSERT_TRUE(models::SaveKotPrinterProfiles(db(), {p}).ok());
  }
  // The jobs of a sink once `count` arrived, or after a short wait when none
  // is expected.
  static size_t JobsOf(const test::JobSink& sink, size_t count) {
    if (count == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return sink.Jobs().size();
    }
    return sink.WaitForJobs(count).size();
  }

  test::JobSink bills_;
  test::JobSink kitchen_;
  std::unique_ptr<test::PrivateCups> cups_;
  std::unique_ptr<test::ScopedCwd> cwd_;
};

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
    auto bill = GenerateInvoice(db(), c.force, c.if_enabled, BillRequest(id, 40));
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
  auto id = SubmitInvoice(db(), false, false, r);  // no invoice printing
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(JobsOf(kitchen_, 1), 1u);
  EXPECT_THAT(kitchen_.Jobs().front(), HasSubstr("WATER"));
  EXPECT_EQ(JobsOf(bills_, 0), 0u);

  // Forced: the KOT prints on a profile that does not print automatically.
  KitchenProfile(false);
  r.OrderDetails.TableID = 9;
  ASSERT_TRUE(SubmitInvoice(db(), true, false, r).ok());
  EXPECT_EQ(JobsOf(kitchen_, 2), 2u);
  EXPECT_EQ(JobsOf(bills_, 1), 1u);
}

TEST_F(BillingPrintTest, APrinterThatRefusesTheBillNeverUndoesIt) {
  InvoicePrinter(true);
  cups_->RejectJobs("billing");
  test::LogCapture log;
  const int64_t inv = RunningTable(7, 40);
  auto bill = GenerateInvoice(db(), true, true, BillRequest(7, 40));
  ASSERT_TRUE(bill.ok()) << bill.error().Text();
  EXPECT_THAT(log.Lines(), Contains(StartsWith("Error In printInvoice GenerateInvoice time:")));
  EXPECT_EQ(Invoice(inv).InvFlag, models::InvoiceBilled);
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);

  // The correction is kept too, and its reprint failure logged as its own.
  SubmitInvoiceRequest r;
  r.OrderDetails.OrderID = inv;
  r.OrderDetails.TotalRcptAmount = 40;
  auto corrected = UpdateInvoice(db(), true, true, r);
  ASSERT_TRUE(corrected.ok()) << corrected.error().Text();
  EXPECT_THAT(log.Lines(), Contains(StartsWith("print Invoice Time Error in UpdateInvoice: ")));
}

}  // namespace
}  // namespace qd::controllers::billtest
