// PDF jobs and the list of queues through a real, private CUPS server, and
// the time limit on a print server that stops answering.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "backend/services/rawprint/spooler.h"
#include "tests/support/cups/private_cups.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace qd::rawprint {
namespace {

using test::JobSink;
using test::PrivateCups;

const std::string kPdf = "%PDF-1.5\n1 0 obj << /Type /Catalog >> endobj\n" + std::string(4000, 'x') + "\n%%EOF\n";

TEST(CupsPdfJobs, EachCallIsOnePdfJobOfTheFileBytes) {
  test::TempDir dir;
  JobSink printer;
  PrivateCups cups;
  cups.AddRawQueue("a5-office", printer.port());
  const std::string path = (dir.path() / "invoice.pdf").string();
  test::WriteFile(path, kPdf);

  auto spooler = NewCupsSpooler();
  for (int copy = 0; copy < 2; ++copy) {
    Status s = PrintPdfFile(*spooler, "a5-office", path);
    ASSERT_TRUE(s.ok()) << s.error().Text();
  }
  printer.WaitForJobs(2);
  ASSERT_TRUE(cups.WaitUntilIdle("a5-office"));
  EXPECT_EQ(printer.Jobs(), (std::vector<std::string>{kPdf, kPdf}));

  cups_job_t* list = nullptr;
  int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &list, "a5-office", 0, CUPS_WHICHJOBS_ALL);
  ASSERT_EQ(n, 2);
  for (int i = 0; i < n; ++i) {
    EXPECT_STREQ(list[i].title, "invoice.pdf");
    EXPECT_STREQ(list[i].format, CUPS_FORMAT_PDF);
  }
  cupsFreeJobs(n, list);
}

TEST(CupsPdfJobs, RefusalsAreErrors) {
  test::TempDir dir;
  JobSink printer;
  PrivateCups cups;
  cups.AddRawQueue("paused", printer.port());
  cups.StopQueue("paused");
  const std::string path = (dir.path() / "invoice.pdf").string();
  test::WriteFile(path, kPdf);
  auto spooler = NewCupsSpooler();

  Status s = PrintPdfFile(*spooler, "nosuch", path);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().Is<PrinterNotFoundDetail>());
  s = PrintPdfFile(*spooler, "paused", path);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "printer paused is stopped");
  s = PrintPdfFile(*spooler, "paused", (dir.path() / "none.pdf").string());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text().rfind("failed to read print file ", 0), 0u);
  EXPECT_EQ(cups.ActiveJobs("paused"), 0);
}

TEST(CupsQueues, AreListedByName) {
  PrivateCups cups;
  auto spooler = NewCupsSpooler();
  auto none = spooler->InstalledPrinters();
  ASSERT_TRUE(none.ok()) << none.error().Text();
  EXPECT_TRUE(none->empty());

  JobSink printer;
  cups.AddRawQueue("kitchen", printer.port());
  cups.AddRawQueue("billing", printer.port());
  cups.AddRawQueue("bar", printer.port());
  cups.StopQueue("bar");  // stopped queues are still installed
  auto names = spooler->InstalledPrinters();
  ASSERT_TRUE(names.ok()) << names.error().Text();
  EXPECT_EQ(*names, (std::vector<std::string>{"bar", "billing", "kitchen"}));
}

// A listener that accepts connections and never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) {
      throw std::runtime_error("silent server");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Three calls on a server that never answers, each ended by the spooler's
// deadline of 800 ms: a bound on how long they took, so a timing suite.
TEST(CupsTimeLimitTiming, AServerThatStopsAnsweringEndsTheCall) {
  test::TempDir dir;
  const std::string path = (dir.path() / "t.bin").string();
  test::WriteFile(path, "ticket");
  SilentServer silent;
  const std::string server = "127.0.0.1:" + std::to_string(silent.port());
  ::setenv("CUPS_SERVER", server.c_str(), 1);
  cupsSetServer(nullptr);
  auto spooler = NewCupsSpooler({.Deadline = std::chrono::milliseconds(800)});
  const auto start = std::chrono::steady_clock::now();
  Status raw = PrintRawFile(*spooler, "kitchen", path);
  Status pdf = spooler->PrintPdf("kitchen", "invoice.pdf", kPdf);
  auto list = spooler->InstalledPrinters();
  const auto took = std::chrono::steady_clock::now() - start;

  ::unsetenv("CUPS_SERVER");
  cupsSetServer(nullptr);
  // In the cashier's words, the server's address left to the log.
  const std::string want = "not sent to printer kitchen: the print server is not answering";
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(raw.error().Text(), want);
  EXPECT_TRUE(raw.error().Is<PrintTimedOutDetail>());  // a hang, told apart from a refusal
  ASSERT_FALSE(pdf.ok());
  EXPECT_EQ(pdf.error().Text(), want);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().Text(), "the print server is not answering");
  EXPECT_TRUE(test::TookAtMost(took, std::chrono::seconds(6), "the three calls"));
}

TEST(SpoolerDefaults, SayWhatTheyCannotDo) {
  struct RawOnly : Spooler {
    Status PrintRaw(const std::string&, const std::string&, std::string_view) override { return Ok(); }
  } raw_only;
  EXPECT_EQ(raw_only.PrintPdf("p", "d", kPdf).error().Text(), "this spooler cannot print PDF documents");
  EXPECT_EQ(raw_only.InstalledPrinters().error().Text(), "this spooler cannot list printers");

  // A job handed over ends before Submit returns, with no server job; a job
  // of an earlier run cannot be asked about.
  std::vector<std::string> ends;
  auto record = [&](Status s) { ends.push_back(s.ok() ? "printed" : s.error().Text()); };
  EXPECT_FALSE(raw_only.Submit({"p", "d", "ticket", false}, Clock::now() + std::chrono::seconds(5), record));
  EXPECT_FALSE(raw_only.Submit({"p", "d", kPdf, true}, Clock::now() + std::chrono::seconds(5), record));
  EXPECT_FALSE(raw_only.Submit({"p", "d", "late", false}, Clock::now() - std::chrono::seconds(1), record));
  raw_only.Follow({"p", 12, "urn:uuid:x"}, Clock::now() + std::chrono::seconds(5), [&](Status s) {
    EXPECT_TRUE(s.error().Is<JobUnknownDetail>());
    record(s);
  });
  EXPECT_EQ(ends, (std::vector<std::string>{
                      "printed", "this spooler cannot print PDF documents",
                      "withdrawn: its time to print ran out before the print server took it",
                      "not confirmed printed by the print server: this spooler cannot ask it about job 12 on p"}));
}

}  // namespace
}  // namespace qd::rawprint
