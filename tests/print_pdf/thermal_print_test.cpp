// printWindowsThermal over a recording spooler: one job per call with the
// file's bytes, and every failure returned and logged.
#include "backend/print_pdf/thermal_print.h"

#include <gtest/gtest.h>

#include "backend/services/rawprint/spooler.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace qd::print_pdf {
namespace {

struct Job {
  std::string printer;
  std::string document;
  std::string data;
  bool operator==(const Job&) const = default;
};

class RecordingSpooler : public rawprint::Spooler {
 public:
  Status PrintRaw(const std::string& printer, const std::string& document, std::string_view data) override {
    ++calls;
    if (!answer.ok()) return answer;
    jobs.push_back({printer, document, std::string(data)});
    return Ok();
  }
  Status answer = Ok();
  int calls = 0;
  std::vector<Job> jobs;
};

class ThermalPrintTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  std::shared_ptr<RecordingSpooler> spooler_ = std::make_shared<RecordingSpooler>();
};

TEST_F(ThermalPrintTest, EachCallIsOneJobOfTheFileBytes) {
  const std::string bytes = std::string("\x1B\x40\x00\xFF", 4) + "KOT" + std::string("\x1D\x56\x41\x30", 4);
  std::filesystem::create_directories(dir_.path() / "spool");
  const std::string path = (dir_.path() / "spool/kot_ticket_4_1.bin").string();
  test::WriteFile(path, bytes);

  test::LogCapture log;
  ASSERT_TRUE(printWindowsThermal(*spooler_, "Kitchen", path).ok());
  ASSERT_TRUE(printWindowsThermal(*spooler_, "Kitchen", path).ok());  // a second copy
  Job want{"Kitchen", "kot_ticket_4_1.bin", bytes};
  EXPECT_EQ(spooler_->jobs, (std::vector<Job>{want, want}));
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ThermalPrintTest, FailuresAreReturnedAndLogged) {
  const std::string path = (dir_.path() / "invoice.bin").string();
  test::WriteFile(path, "bill");
  struct Case {
    const char* what;
    Status answer;
    std::string path;
    std::string error;
    std::string log;
    int calls;
  } cases[] = {
      {"unknown printer", Error::WithDetail("Couldn't find printer: printerName", rawprint::PrinterNotFoundDetail{}),
       path, "Couldn't find printer: printerName", "Error in opening printer: Couldn't find printer: printerName", 1},
      {"stopped queue", Error("printer Kitchen is stopped"), path, "printer Kitchen is stopped",
       "during the func sendToPrinter, there was an error", 1},
      {"missing file", Ok(), (dir_.path() / "missing.bin").string(),
       "failed to read print file " + (dir_.path() / "missing.bin").string() + ": No such file or directory",
       "during the func sendToPrinter, there was an error", 0},
  };
  for (const auto& c : cases) {
    spooler_->answer = c.answer;
    spooler_->calls = 0;
    test::LogCapture log;
    Status s = printWindowsThermal(*spooler_, "Kitchen", c.path);
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_EQ(s.error().Text(), c.error) << c.what;
    EXPECT_EQ(log.Lines(), std::vector<std::string>{c.log}) << c.what;
    EXPECT_EQ(spooler_->calls, c.calls) << c.what;
  }
  EXPECT_TRUE(spooler_->jobs.empty());
}

}  // namespace
}  // namespace qd::print_pdf
