// Bill print routing against a real private CUPS server: the settings gates,
// copies, both pipelines, the pending bill, failures, online invoices from
// the stand-in back office, and bills printed at the same time.
#include "backend/print_pdf/invoice_print.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/print_pdf/pdf_fonts.h"
#include "backend/services/http_request.h"
#include "backend/services/rawprint/spooler.h"
#include "tests/print_pdf/bill_store.h"
#include "tests/print_pdf/pdf_probe.h"
#include "tests/support/backoffice/backoffice_standin.h"
#include "tests/support/cups/private_cups.h"
#include "tests/support/temp_dir.h"

namespace qd::print_pdf {
namespace {

using test::BillStore;
using test::Has;

// The test is on the first four bytes, ESC @ sent twice. Calling rfind with position 0 tries that
// one place, so the same bytes further into a job do not count.
bool IsEscPos(const std::string& job) { return job.rfind(std::string("\x1B\x40\x1B\x40", 4), 0) == 0; }
bool IsPdf(const std::string& job) { return job.rfind("%PDF-", 0) == 0; }

// Each test prints through a private CUPS whose raw queue "billing" feeds a sink that keeps the
// job bytes. The sink is declared before the server and so outlives it, and the spooler is made
// after the server and goes first.
class InvoicePrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cups_.AddRawQueue("billing", printer_.port());
    auto inv = BillStore::Invoice();
    // Both totals agree with the one line of the order: 2 x 250 = 500.
    inv.ItemTotalAmt = 500;
    inv.InvTotalAmt = 500;
    bills_.Store(inv, {BillStore::Kot({BillStore::Item("Paneer Tikka", 2, 250)})});
  }

  // Waits until `count` jobs have arrived in all and the queue is idle, and
  // gives all jobs so far. A wait that runs out shows the print server's log,
  // which says where the jobs stood.
  std::vector<std::string> Jobs(size_t count) {
    // The arrival is awaited before the idle check, because a queue that has not been given its
    // job yet is idle too. The count runs from the start of the test, not from the last call.
    const bool arrived = printer_.WaitForJobs(count, std::chrono::seconds(20)).size() >= count;
    const bool idle = cups_.WaitUntilIdle("billing");
    // An ASSERT cannot be used in a function that returns a value, so this goes on after a
    // failure. Callers must check the size before they index the result.
    EXPECT_TRUE(arrived && idle) << "jobs arrived: " << arrived << ", queue idle: " << idle
                                 << "; the print server's log:\n" << cups_.ErrorLog();
    return printer_.Jobs();
  }
  // No job arrives (beyond those before).
  void ExpectNoNewJob(size_t before) {
    // Absence can't be waited for, so a stray job gets 300 ms to show itself, either still active
    // in the queue or already in the sink.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(cups_.ActiveJobs("billing"), 0);
    EXPECT_EQ(printer_.Jobs().size(), before);
  }
  std::string JobText(const std::string& job) {
    const std::string path = (bills_.dir() / "job.pdf").string();
    test::WriteFile(path, job);
    return test::PdfText(path);
  }

  // Must stay above cwd_, whose initializer calls dir() on it.
  BillStore bills_;
  test::ScopedCwd cwd_{bills_.dir()};  // "invoice.bin" lands in the test's folder
  test::JobSink printer_;
  test::PrivateCups cups_;
  // The test's print server, as main's.
  std::shared_ptr<rawprint::Spooler> spooler_ = rawprint::NewCupsSpooler();
};

// The cases pin the order of the gates. A printer that is not set up is silent unless the print is
// forced, and then it is an error. Force overrides both the automatic setting and the caller's
// if_enabled. The copies setting counts when automatic printing is on; a forced print with it off
// gives one job, even with copies at "3".
TEST_F(InvoicePrintTest, SettingsDecideWhetherAndHowOftenABillPrints) {
  constexpr int64_t kMissing = 999;  // gates that print nothing read no invoice
  struct Case {
    const char* what;
    std::string setup, auto_print, copies;
    int64_t inv;
    bool force, if_enabled;
    std::string error;
    size_t jobs;
  } cases[] = {
      {"not set up", "false", "true", "3", kMissing, false, true, "", 0},
      {"not set up, forced", "false", "true", "3", kMissing, true, true,
       "invoice printer is not set up — enable it in Print Management to configure one", 0},
      {"automatic printing off", "true", "false", "3", kMissing, false, true, "", 0},
      {"the page asked for no printing", "true", "true", "3", kMissing, false, false, "", 0},
      {"automatic printing, 3 copies", "true", "true", "3", 42, false, true, "", 3},
      {"forced with automatic printing off", "true", "false", "3", 42, true, true, "", 1},
      {"forced with automatic printing on", "true", "true", "2", 42, true, false, "", 2},
      {"no copies", "true", "true", "0", 42, false, true, "", 0},
      {"copies that are no number", "true", "true", "three", 42, true, true, "", 0},
  };
  // Jobs pile up in the sink over the cases, so the expected count does too: the three printing
  // cases bring it to 3, then 4, then 6.
  size_t total = 0;
  for (const auto& c : cases) {
    BillStore::Printer p;
    p.setup = c.setup;
    p.auto_print = c.auto_print;
    p.copies = c.copies;
    bills_.SetPrinter(p);
    // With the file of the case before gone, the bytes compared below can only have been written
    // by this case.
    std::filesystem::remove("invoice.bin");
    Status s = PrintInvoice(*spooler_, bills_.db(), c.inv, c.force, c.if_enabled);
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << c.what << ": " << s.error().Text();
    } else {
      ASSERT_FALSE(s.ok()) << c.what;
      EXPECT_EQ(s.error().Text(), c.error) << c.what;
    }
    if (c.jobs == 0) {
      ExpectNoNewJob(total);
      continue;
    }
    total += c.jobs;
    auto jobs = Jobs(total);
    ASSERT_EQ(jobs.size(), total) << c.what;
    const std::string file = test::ReadFile("invoice.bin");
    // Looks at this case's jobs alone: with a total of 6 and 2 jobs in the case, those are indexes
    // 4 and 5.
    for (size_t i = total - c.jobs; i < total; ++i) {
      EXPECT_EQ(jobs[i], file) << c.what;
      EXPECT_TRUE(IsEscPos(jobs[i])) << c.what;
      EXPECT_TRUE(Has(jobs[i], "Inv No.INV-0042")) << c.what;
    }
  }
}

TEST_F(InvoicePrintTest, A5PresetsPrintThePdfOncePerCopy) {
  BillStore::Printer p;
  p.preset = "a5pre";
  p.copies = "2";
  bills_.SetPrinter(p);
  Status s = PrintInvoice(*spooler_, bills_.db(), 42, false, true);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  auto jobs = Jobs(2);
  ASSERT_EQ(jobs.size(), 2u);
  // The PDF pipeline leaves its file in the store's temporary folder, not in the working directory
  // as the ESC/POS one does, and each copy must be that file byte for byte.
  const std::string file = test::ReadFile(bills_.TmpDir() + "/invoice.pdf");
  for (const auto& job : jobs) {
    EXPECT_TRUE(IsPdf(job));
    EXPECT_EQ(job, file);
  }
  std::string text = JobText(jobs[0]);
  EXPECT_TRUE(Has(text, "Invoice No: INV-0042")) << text;
  EXPECT_FALSE(Has(text, "Spice Route"));  // the stationery carries the letterhead

  p.preset = "a5plain";
  // With automatic printing off the forced print makes one job although copies is still "2", so
  // the sink goes from 2 jobs to 3, and to 4 with the next print.
  p.auto_print = "false";
  bills_.SetPrinter(p);
  s = PrintInvoice(*spooler_, bills_.db(), 42, true, true);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  jobs = Jobs(3);
  ASSERT_EQ(jobs.size(), 3u);
  text = JobText(jobs[2]);
  EXPECT_TRUE(Has(text, "Spice Route")) << text;
  EXPECT_TRUE(Has(text, "Paneer Tikka"));

  // A stored key that is no preset falls back to the 80 mm ESC/POS printer.
  p.preset = "A5PLAIN";
  // Preset keys are matched with their case, so the capitals alone turn "a5plain" into an unknown
  // key.
  bills_.SetPrinter(p);
  ASSERT_TRUE(PrintInvoice(*spooler_, bills_.db(), 42, true, true).ok());
  jobs = Jobs(4);
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_TRUE(IsEscPos(jobs[3]));
}

// A pending bill has no force flag: it needs the printer set up and automatic printing on, and
// refuses with an error otherwise, where an unforced invoice print is silently skipped.
TEST_F(InvoicePrintTest, PendingBillIsOneEscPosCopy) {
  BillStore::Printer p;
  p.auto_print = "false";
  bills_.SetPrinter(p);
  Status s = PrintPendingBill(*spooler_, bills_.db(), 42);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "invoice printing is disabled in Print Management settings");
  // Both switches are off now, and the setup message wins, which shows that setup is checked
  // first.
  p.setup = "false";
  bills_.SetPrinter(p);
  EXPECT_EQ(PrintPendingBill(*spooler_, bills_.db(), 42).error().Text(),
            "invoice printer is not set up — enable it in Print Management to configure one");

  // Back to the store's default printer, with a PDF preset and three copies that the pending bill
  // must both ignore.
  p = {};
  p.preset = "a5plain";
  p.copies = "3";
  bills_.SetPrinter(p);
  s = PrintPendingBill(*spooler_, bills_.db(), 42);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  auto jobs = Jobs(1);
  // The wait above ends at the first job; this catches a second or third copy that comes late.
  ExpectNoNewJob(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(IsEscPos(jobs[0]));
  EXPECT_TRUE(Has(jobs[0], "PENDING BILL"));
  EXPECT_TRUE(Has(jobs[0], "Bill Preview"));

  EXPECT_EQ(PrintPendingBill(*spooler_, bills_.db(), 999).error().Text(), "error GetInvoiceByID time: sql: no rows in result set");
}

TEST_F(InvoicePrintTest, FailuresAreReturnedAndSendNoOlderBill) {
  // The leftover file would be sent if a failed print went on to the printer with whatever lies in
  // the working directory.
  test::WriteFile("invoice.bin", "an older bill");
  EXPECT_EQ(PrintInvoice(*spooler_, bills_.db(), 999, true, true).error().Text(),
            "error GetInvoiceByID time :  sql: no rows in result set");

  BillStore::Printer p;
  p.printer = "nosuchprinter";
  bills_.SetPrinter(p);
  EXPECT_EQ(PrintInvoice(*spooler_, bills_.db(), 42, true, true).error().Text(),
            "error while printing thermal: Couldn't find printer: printerName");
  // The same unknown printer fails in each pipeline with its own prefix, so the text tells which
  // path ran. The pending bill keeps to its own path despite the A5 preset.
  p.preset = "a5plain";
  bills_.SetPrinter(p);
  EXPECT_EQ(PrintInvoice(*spooler_, bills_.db(), 42, true, true).error().Text(),
            "error while printing Dcument: printer command failed: Couldn't find printer: printerName");
  EXPECT_EQ(PrintPendingBill(*spooler_, bills_.db(), 42).error().Text(),
            "error while printing pending bill: Couldn't find printer: printerName");

  // A layout that fails sends nothing, neither now nor the file of before.
  bills_.SetPrinter({});
  // The attempts above failed at the printer, after their layout, so the old file is planted
  // afresh for the comparison at the end.
  test::WriteFile("invoice.bin", "an older bill");
  // The invoice and the printer settings can still be read without this row, so the failure comes
  // from the layout step and not from the lookups before it.
  bills_.store().Exec("DELETE FROM resto_profile");
  EXPECT_EQ(PrintInvoice(*spooler_, bills_.db(), 42, true, true).error().Text(), "failed to query: sql: no rows in result set");
  EXPECT_EQ(PrintPendingBill(*spooler_, bills_.db(), 42).error().Text(), "failed to query: sql: no rows in result set");
  p = {};
  p.preset = "a5plain";
  bills_.SetPrinter(p);
  EXPECT_EQ(PrintInvoice(*spooler_, bills_.db(), 42, true, true).error().Text(),
            "faild to GenerateInvoicePdf: failed to query: sql: no rows in result set");
  ExpectNoNewJob(0);
  EXPECT_EQ(test::ReadFile("invoice.bin"), "an older bill");

  // Comes last, since no print can read its settings afterwards. Only the start of the message is
  // compared; the rest is the database's own wording.
  bills_.store().Exec("DROP TABLE resto_printer_settings");
  EXPECT_EQ(PrintInvoice(*spooler_, bills_.db(), 42, true, true).error().Text().rfind("error get Printer Settings : ", 0), 0u);
  EXPECT_EQ(PrintPendingBill(*spooler_, bills_.db(), 42).error().Text().rfind("error get Printer Settings: ", 0), 0u);
}

TEST_F(InvoicePrintTest, OnlineInvoicesPrintFromTheBackOffice) {
  ASSERT_TRUE(services::InitHTTPClient().ok());
  test::BackOfficeStandIn office;
  // The configuration is shared by the whole process, so the test keeps the old one and puts it
  // back at the end.
  const config::AppConfig saved = config::AppConfigInstance.Get();
  config::AppConfig cfg = saved;
  cfg.APIBaseURL = office.URL("/api/v2/");
  config::AppConfigInstance.Set(cfg);
  office.Reply("POST", "/api/v2/get_inv_details", 200,
               R"({"status":1,"data":{"inv_details":{"id":77,"inv_no":"INV-0077","tab_label":"T9","invoicing":1,)"
               R"("inv_date":"2025-03-01 20:15:44","apc":"90","inv_amt":"90.00","pymt_status":1,"inv_by":"RAJ"},)"
               R"("order_details":[{"kot_instance":1,"kot_by":"RAJ","kot_time":"19:05","kots":[)"
               R"({"id":5,"item_id":1,"item_name":"Masala Dosa","qty":"1","price":"90.00"}]}]}})");

  BillStore::Printer p;
  p.setup = "false";
  bills_.SetPrinter(p);
  // The invoice could be fetched here, so the request count, not the status, proves that the gate
  // stopped the print.
  EXPECT_TRUE(PrintOnlineInvoice(*spooler_, bills_.db(), 77, false, true).ok());
  EXPECT_EQ(office.RequestCount(), 0u);  // the gate comes first

  bills_.SetPrinter({});
  Status s = PrintOnlineInvoice(*spooler_, bills_.db(), 77, false, true);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  auto jobs = Jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(Has(jobs[0], "Inv No.INV-0077"));
  EXPECT_TRUE(Has(jobs[0], "1. Masala Dosa"));
  // The back office sends 2025-03-01 and the bill shows the day first.
  EXPECT_TRUE(Has(jobs[0], "01-03-2025"));

  // The HTTP status is 200, so the failure has to be read from "status":0 in the body, whose
  // message ends up in the error.
  office.Reply("POST", "/api/v2/get_inv_details", 200, R"({"status":0,"message":"no such invoice"})");
  EXPECT_EQ(PrintOnlineInvoice(*spooler_, bills_.db(), 78, true, true).error().Text(),
            "error fetching online invoice details: api failed: no such invoice");
  ExpectNoNewJob(1);
  config::AppConfigInstance.Set(saved);
}

// One thread prints the final bill 42 while another prints the pending bill 43. Table, number and
// dish differ between the two, so a job made of both can be told from a whole one.
TEST_F(InvoicePrintTest, BillsPrintedAtTheSameTimeNeverMix) {
  auto other = BillStore::Invoice();
  other.Id = 43;
  other.InvId = 43;
  other.InvNo = "INV-0043";
  other.TabLabel = "T7";
  bills_.Store(other, {BillStore::Kot({BillStore::Item("Masala Dosa", 4, 90)})});

  // Each bill once, alone, gives the bytes it must always have.
  ASSERT_TRUE(PrintInvoice(*spooler_, bills_.db(), 42, true, true).ok());
  ASSERT_TRUE(PrintInvoice(*spooler_, bills_.db(), 43, true, true).ok());
  auto jobs = Jobs(2);
  ASSERT_EQ(jobs.size(), 2u);
  const std::string bill42 = jobs[0];
  const std::string bill43 = jobs[1];
  // If the two bills were alike, the comparison below could not notice one printed in place of the
  // other.
  ASSERT_NE(bill42, bill43);

  constexpr int kEach = 4;
  // One slot for each thread, so the threads write their errors without a lock.
  std::vector<std::string> errors(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // The thread number is captured by value because the loop changes it; the rest may be
    // references, as the threads are joined before those go out of scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Status s = t == 0 ? PrintInvoice(*spooler_, bills_.db(), 42, true, true) : PrintPendingBill(*spooler_, bills_.db(), 43);
        if (!s.ok()) errors[static_cast<size_t>(t)] += s.error().Text() + "; ";
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(errors, (std::vector<std::string>{"", ""}));
  jobs = Jobs(2 + 2 * kEach);
  ASSERT_EQ(jobs.size(), 2u + 2 * kEach);
  int finals = 0, pendings = 0;
  // Jobs of the two threads arrive in no fixed order, so each is sorted by its content. The first
  // two are the reference bills, and 2 x 4 more follow. A mixed job counts as neither kind and
  // leaves one of the sums below 4.
  for (size_t i = 2; i < jobs.size(); ++i) {
    if (jobs[i] == bill42) {
      ++finals;
    } else if (Has(jobs[i], "PENDING BILL") && Has(jobs[i], "Masala Dosa") && !Has(jobs[i], "Paneer")) {
      ++pendings;
    }
  }
  EXPECT_EQ(finals, kEach);
  EXPECT_EQ(pendings, kEach);
}

// A printer that never answers holds only its own bill: the bill files are
// free again as soon as the bill is laid out and read back.
class StuckSpooler : public rawprint::Spooler {
 public:
  // Reports that it was entered, then blocks until Release. Waiting gives up the mutex, which lets
  // the test's thread get at the flags meanwhile.
  Status PrintRaw(const std::string&, const std::string&, std::string_view) override {
    std::unique_lock<std::mutex> l(mu_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(l, [&] { return released_; });
    return Ok();
  }
  // Gives false after 20 seconds. The flag is checked before waiting, so an entry that happened
  // earlier is not missed.
  bool WaitEntered() {
    std::unique_lock<std::mutex> l(mu_);
    return changed_.wait_for(l, std::chrono::seconds(20), [&] { return entered_; });
  }
  // The flag stays set, so a print that comes after the release passes straight through.
  void Release() {
    std::lock_guard<std::mutex> l(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool entered_ = false, released_ = false;
};

TEST_F(InvoicePrintTest, AStuckPrinterDoesNotHoldTheBillFiles) {
  auto stuck = std::make_shared<StuckSpooler>();
  // Starts as an error, so the last check passes only if the print really returned success. The
  // thread writes it, and it is read after the join.
  Status printed = Error("not run");
  std::thread bill([&] { printed = PrintPendingBill(*stuck, bills_.db(), 42); });
  ASSERT_TRUE(stuck->WaitEntered());
  // Tried while the other thread is held inside PrintRaw. try_lock returns at once where lock
  // would hang the test if the print still had the files.
  const bool free = BillFilesLock().try_lock();
  if (free) BillFilesLock().unlock();
  // The printer is let go and the thread joined before the result is checked, so a failed
  // expectation leaves no thread blocked.
  stuck->Release();
  bill.join();
  EXPECT_TRUE(free);
  EXPECT_TRUE(printed.ok()) << printed.error().Text();
}

}  // namespace
}  // namespace qd::print_pdf
