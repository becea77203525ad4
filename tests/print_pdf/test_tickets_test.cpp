// The test and calibration tickets byte for byte, as the printers of a real
// private CUPS server receive them, and the sample A5 invoice; the rulers and
// capacity lines; every failure, and tickets printed at the same time.
//
// Expected tickets are spelled out here from the ESC/POS sequences, not
// produced by the code under test.
#include "backend/print_pdf/test_tickets.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "backend/config/session.h"
#include "backend/core/time.h"
#include "backend/print_pdf/esepos.h"
#include "backend/print_pdf/invoice_print.h"
#include "backend/print_pdf/pdf_fonts.h"
#include "tests/print_pdf/bill_images.h"
#include "tests/print_pdf/bill_store.h"
#include "tests/print_pdf/pdf_probe.h"
#include "tests/support/cups/private_cups.h"
#include "tests/support/scoped_zone.h"
#include "tests/support/temp_dir.h"

namespace qd::print_pdf {
namespace {

using test::BillStore;
using test::Has;

const std::string kAlignLeft("\x1B\x61\x00", 3);
const std::string kAlignCentre("\x1B\x61\x01", 3);
const std::string kMediumHead("\x1B\x21\x28\x1B\x45\x00", 6);
const std::string kLargeHead("\x1B\x21\x30\x1B\x45\x00", 6);
const std::string kRuler = "123456789012345678901234567890123456789012345678";
const std::string kDecades = "         1         2         3         4        ";

// A wide line ("[L]" or "[C]" and the text) and a normal line, each with the
// line end.
std::string WideLeft(const std::string& text) {
  return kAlignLeft + std::string(kWideMode) + text + std::string(kLineEnd);
}
std::string WideCentre(const std::string& text) {
  return kAlignCentre + std::string(kWideMode) + text + std::string(kLineEnd);
}
std::string NormalLeft(const std::string& text) {
  return std::string(kNormalMode) + kAlignLeft + text + std::string(kLineEnd);
}
std::string NormalCentre(const std::string& text) {
  return std::string(kNormalMode) + kAlignCentre + text + std::string(kLineEnd);
}
std::string DashRule() { return WideLeft("------------------------"); }

std::string Head(const std::string& printer, const std::string& time) {
  return std::string(kInitSequence) + WideCentre("TEST PRINT") + DashRule() + NormalLeft("Printer: " + printer) +
         NormalLeft("Time: " + time) + DashRule();
}

// GS v 0 with `row_bytes` bytes a row and the rows given, then the line end.
std::string Raster(int row_bytes, const std::vector<std::string>& rows) {
  std::string out("\x1D\x76\x30\x00", 4);
  out.push_back(static_cast<char>(row_bytes & 0xFF));
  out.push_back(static_cast<char>(row_bytes >> 8));
  out.push_back(static_cast<char>(rows.size() & 0xFF));
  out.push_back(static_cast<char>(rows.size() >> 8));
  for (const std::string& r : rows) out += r;
  return out + std::string(kLineEnd);
}
// The dot-width bar: 20 black rows with the byte holding the middle dot
// column as given.
std::string Bar(int row_bytes, int middle_byte, char middle) {
  std::string row(static_cast<size_t>(row_bytes), '\xFF');
  row[static_cast<size_t>(middle_byte)] = middle;
  return Raster(row_bytes, std::vector<std::string>(20, row));
}

// The time a ticket printed: 19 characters after "Time: ", checked to be now
// in India, whatever the machine's zone (the fixture's is New York's).
std::string TicketTime(const std::string& ticket) {
  const size_t at = ticket.find("Time: ");
  if (at == std::string::npos) return "";
  const std::string time = ticket.substr(at + 6, 19);
  std::smatch m;
  EXPECT_TRUE(std::regex_match(time, m, std::regex(R"((\d\d)-(\d\d)-(\d{4}) (\d\d:\d\d:\d\d))"))) << time;
  if (m.empty()) return time;
  auto printed = ParseWallClockIn(m.str(3) + "-" + m.str(2) + "-" + m.str(1) + " " + m.str(4), "UTC");
  auto now = ParseWallClockIn(IndiaNowText(), "UTC");
  EXPECT_TRUE(printed && now && std::chrono::abs(*now - *printed) < std::chrono::seconds(60)) << time;
  return time;
}

class TestTicketsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cups_.AddRawQueue("kitchen", kitchen_.port());
    cups_.AddRawQueue("counter", counter_.port());
  }

  // Waits for the queue's `count`-th job and gives all its jobs.
  std::vector<std::string> Jobs(test::JobSink& sink, const std::string& queue, size_t count) {
    auto jobs = sink.WaitForJobs(count);
    EXPECT_TRUE(cups_.WaitUntilIdle(queue));
    return jobs;
  }
  // No job arrives beyond the `before` ones.
  void ExpectNoNewJob(test::JobSink& sink, const std::string& queue, size_t before) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(cups_.ActiveJobs(queue), 0);
    EXPECT_EQ(sink.Jobs().size(), before);
  }
  std::string PdfJobText(const std::string& job) {
    const std::string path = (bills_.dir() / "job.pdf").string();
    test::WriteFile(path, job);
    return test::PdfText(path);
  }

  // A machine whose zone is not India's: the tickets still print India's time.
  test::ScopedZone zone_{"America/New_York"};
  BillStore bills_;
  test::ScopedCwd cwd_{bills_.dir()};  // the ticket files land in the test's folder
  test::JobSink kitchen_;
  test::JobSink counter_;
  test::PrivateCups cups_;
  // The test's print server, as main's.
  std::shared_ptr<rawprint::Spooler> spooler_ = rawprint::NewCupsSpooler();
};

TEST_F(TestTicketsTest, RulersAndCapacities) {
  EXPECT_EQ(calibrationRulerDecades(), kDecades);
  const std::vector<std::string> heading = {"FONT SIZE - ITEM NAME CHARS", "(before wrapping to next line)",
                                            "Size     Kot P1 / Kot P2"};
  struct Case {
    int64_t cols, cdw;
    std::vector<std::string> tiers;
  } cases[] = {
      {48, 24, {"normal   29 / 28", "medium   21 / 20", "large    21 / 20"}},  // epson80
      {0, 0, {"normal   29 / 28", "medium   21 / 20", "large    21 / 20"}},   // 48 columns, scaled
      {32, 17, {"normal   19 / 19", "medium   14 / 13", "large    14 / 13"}},  // std58
      {44, 0, {"normal   27 / 26", "medium   19 / 18", "large    19 / 18"}},  // no preset: all scaled
  };
  for (const auto& c : cases) {
    std::vector<std::string> want = heading;
    want.insert(want.end(), c.tiers.begin(), c.tiers.end());
    EXPECT_EQ(kotFontCapacityLines(c.cols, c.cdw), want) << c.cols << "/" << c.cdw;
  }
}

TEST_F(TestTicketsTest, TheTestTicketByteForByte) {
  ASSERT_TRUE(PrintTestTicket(*spooler_, "kitchen").ok());
  auto jobs = Jobs(kitchen_, "kitchen", 1);
  ASSERT_EQ(jobs.size(), 1u);
  const std::string want = Head("kitchen", TicketTime(jobs[0])) + NormalCentre("Qorvel Dide Print Management") +
                           std::string(kCutSequence);
  EXPECT_EQ(jobs[0], want);
  // The file stays in the working directory.
  EXPECT_EQ(test::ReadFile("test_print.bin"), want);
  EXPECT_TRUE(counter_.Jobs().empty());
}

TEST_F(TestTicketsTest, CalibrationTicketsByteForByte) {
  test::Rgba logo(8, 2, test::kBlack);
  const std::string logo_path = test::WritePng(bills_.dir() / "logo.png", logo);
  const std::string logo_dots_576 = Raster(37, {std::string(36, '\0') + "\xFF", std::string(36, '\0') + "\xFF"});

  auto kot_rulers = [&] {
    std::string out;
    for (auto [tier, upper, head] : {std::tuple{"medium", "MEDIUM", kMediumHead}, {"large", "LARGE", kLargeHead}}) {
      out += DashRule() + NormalLeft(std::string(upper) + " FONT RULER - last visible") +
             NormalLeft(std::string("number = printer's ") + tier + "-font columns") + kAlignLeft + head + kRuler +
             std::string(kLineEnd) + kAlignLeft + head + kDecades + std::string(kLineEnd);
    }
    return out;
  };
  auto capacities = [&](const std::vector<std::string>& tiers) {
    std::string out = DashRule() + NormalLeft("FONT SIZE - ITEM NAME CHARS") +
                      NormalLeft("(before wrapping to next line)") + NormalLeft("Size     Kot P1 / Kot P2");
    for (const auto& t : tiers) out += NormalLeft(t);
    return out;
  };
  const std::string bar_intro =
      DashRule() + NormalLeft("DOT-WIDTH BAR - should touch") + NormalLeft("right edge; gap marks center");

  struct Case {
    const char* what;
    std::string logo_path;
    int64_t dots, cols, cdw;
    bool with_logo, with_kot_fonts;
    std::string body;  // everything after the head and the column rulers
  } cases[] = {
      {"kitchen printer, epson80", logo_path, 576, 48, 24, false, true,
       kot_rulers() + bar_intro + Bar(72, 36, '\x7F') +
           capacities({"normal   29 / 28", "medium   21 / 20", "large    21 / 20"})},
      {"invoice printer with logo, no dots set", logo_path, 0, 48, 24, true, false,
       bar_intro + Bar(72, 36, '\x7F') + NormalLeft("LOGO - should be centered") + logo_dots_576 +
           std::string(kLineEnd)},
      {"logo asked for, none in the session, std58", "", 384, 32, 17, true, false,
       bar_intro + Bar(48, 24, '\x7F')},
      {"kitchen printer, std58", "", 384, 32, 17, false, true,
       kot_rulers() + bar_intro + Bar(48, 24, '\x7F') +
           capacities({"normal   19 / 19", "medium   14 / 13", "large    14 / 13"})},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    config::RestoLogoIMGPath.Set(c.logo_path);
    Status s = TestPrintInvoiceESCPOS(*spooler_, "counter", c.dots, c.cols, c.cdw, c.with_logo, c.with_kot_fonts);
    ASSERT_TRUE(s.ok()) << c.what << ": " << s.error().Text();
    auto jobs = Jobs(counter_, "counter", ++n);
    ASSERT_EQ(jobs.size(), n) << c.what;
    const std::string& job = jobs.back();
    const std::string want = Head("counter", TicketTime(job)) + NormalLeft("CALIBRATION RULER - last visible") +
                             NormalLeft("number = your printer's columns") + NormalLeft(kRuler) +
                             NormalLeft(kDecades) + c.body + std::string(kCutSequence);
    EXPECT_EQ(job, want) << c.what;
    EXPECT_EQ(test::ReadFile("invoice_test_print.bin"), want) << c.what;
  }
  EXPECT_TRUE(kitchen_.Jobs().empty());
}

TEST_F(TestTicketsTest, FailuresOfTheEscPosTickets) {
  using Print = std::function<Status(const std::string&)>;
  const std::pair<const char*, Print> tickets[] = {
      {"test_print.bin", [this](const std::string& p) { return PrintTestTicket(*spooler_, p); }},
      {"invoice_test_print.bin",
       [this](const std::string& p) { return TestPrintInvoiceESCPOS(*spooler_, p, 576, 48, 24, true, true); }},
  };
  for (const auto& [file, print] : tickets) {
    SCOPED_TRACE(file);
    // No printer chosen: nothing written, nothing sent.
    Status s = print("");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Text(), "no printer selected");
    EXPECT_FALSE(std::filesystem::exists(file));

    // A printer the spooler does not know: the ticket is written, with the
    // name's control bytes removed, and the spooler's error returned.
    s = print(std::string("Bad\x1B@Name\n", 10));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Text(), "Couldn't find printer: printerName");
    const std::string written = test::ReadFile(file);
    EXPECT_TRUE(Has(written, NormalLeft("Printer: Bad@Name"))) << written;
    EXPECT_FALSE(Has(written, "\x1B@N"));

    // A queue that refuses jobs: an error, not a success.
    cups_.RejectJobs("kitchen");
    s = print("kitchen");
    EXPECT_FALSE(s.ok());

    // The ticket file cannot be created or written: no job.
    std::filesystem::create_directories("gone");
    {
      test::ScopedCwd in_gone("gone");
      std::filesystem::remove(std::filesystem::current_path());
      s = print("counter");
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().Text(), std::string("error creating test ticket file: open ") + file +
                                      ": no such file or directory");
    }
    std::filesystem::remove(file);
    std::filesystem::create_directories(std::filesystem::path(file) / "busy");
    s = print("counter");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Text().rfind("error writing test ticket file: rename ", 0), 0u) << s.error().Text();
    std::filesystem::remove_all(file);
  }
  ExpectNoNewJob(kitchen_, "kitchen", 0);
  ExpectNoNewJob(counter_, "counter", 0);
}

TEST_F(TestTicketsTest, TicketsPrintedAtTheSameTimeKeepTheirOwnFile) {
  constexpr int kEach = 3;
  std::vector<std::thread> threads;
  std::vector<Status> results(2 * kEach);
  for (int i = 0; i < 2 * kEach; ++i) {
    threads.emplace_back([&, i] {
      const std::string printer = i % 2 == 0 ? "kitchen" : "counter";
      results[static_cast<size_t>(i)] = i < kEach ? PrintTestTicket(*spooler_, printer)
                                                  : TestPrintInvoiceESCPOS(*spooler_, printer, 576, 48, 24, false, true);
    });
  }
  for (auto& t : threads) t.join();
  for (const Status& s : results) EXPECT_TRUE(s.ok()) << s.error().Text();
  for (auto [sink, queue] : {std::pair{&kitchen_, "kitchen"}, {&counter_, "counter"}}) {
    auto jobs = Jobs(*sink, queue, kEach);
    ASSERT_EQ(jobs.size(), static_cast<size_t>(kEach)) << queue;
    for (const std::string& job : jobs) EXPECT_TRUE(Has(job, NormalLeft(std::string("Printer: ") + queue))) << queue;
  }
}

TEST_F(TestTicketsTest, TheSampleInvoiceGoesThroughThePdfPath) {
  Status s = TestPrintInvoicePDF(*spooler_, bills_.db(), "", false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "no printer selected");
  EXPECT_FALSE(std::filesystem::exists(bills_.TmpDir() + "/invoice.pdf"));

  size_t n = 0;
  for (bool preprinted : {false, true}) {
    SCOPED_TRACE(preprinted);
    s = TestPrintInvoicePDF(*spooler_, bills_.db(), "counter", preprinted);
    ASSERT_TRUE(s.ok()) << s.error().Text();
    auto jobs = Jobs(counter_, "counter", ++n);
    ASSERT_EQ(jobs.size(), n);
    ASSERT_EQ(jobs.back().rfind("%PDF-", 0), 0u);
    EXPECT_EQ(jobs.back(), test::ReadFile(bills_.TmpDir() + "/invoice.pdf"));
    const std::string text = PdfJobText(jobs.back());
    for (const char* part : {"Invoice No: TEST", "Table: TEST", "Total Amount", "Grand Total", "0.00"}) {
      EXPECT_TRUE(Has(text, part)) << part << "\n" << text;
    }
    EXPECT_EQ(Has(text, "Spice Route"), !preprinted);  // the letterhead is on the stationery
    EXPECT_FALSE(Has(text, "Dish"));
  }

  // The bills' lock is taken: the sample waits for a bill being printed.
  std::unique_lock<std::mutex> bill(BillFilesLock());
  std::thread sample([&] { s = TestPrintInvoicePDF(*spooler_, bills_.db(), "kitchen", false); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(kitchen_.Jobs().empty());
  bill.unlock();
  sample.join();
  EXPECT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(Jobs(kitchen_, "kitchen", 1).size(), 1u);

  // No fonts, no sample; an unknown printer is PrintDocument's error.
  PdfFonts faceless = EmbeddedPdfFonts();
  faceless.Regular = nullptr;
  s = TestPrintInvoicePDF(*spooler_, bills_.db(), "counter", false, faceless);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(),
            "failed to generate test invoice PDF: faild create pdf file: pdf: no font data for TimesNewRoman ");
  s = TestPrintInvoicePDF(*spooler_, bills_.db(), "nowhere", false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text().rfind("printer command failed: ", 0), 0u) << s.error().Text();
  ExpectNoNewJob(counter_, "counter", 2);
}

}  // namespace
}  // namespace qd::print_pdf
