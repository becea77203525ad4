// A job's copies as the print server takes them: each copy taken is handed
// to the job's HandedOver with its job at the server, in the order taken,
// before the job ends; a copy the server refused is not.
#include "backend/print_pdf/print_jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/services/rawprint/spooler.h"
#include "tests/support/wait.h"

namespace qd::print_pdf {
namespace {

// Takes every copy as job 100, 101, ... but refuses the second; each taken
// one ends printed at once, after it was handed back.
class NumberingSpooler final : public rawprint::Spooler {
 public:
  Status PrintRaw(const std::string&, const std::string&, std::string_view) override { return Ok(); }
  Status PrintPdf(const std::string&, const std::string&, std::string_view) override { return Ok(); }
  std::optional<rawprint::ServerJob> Submit(const rawprint::JobRequest& job, Clock::time_point,
                                            rawprint::JobEnd ended) override {
    std::lock_guard lock(mu_);
    if (++asked_ == 2) {
      ended(Error("refused"));
      return std::nullopt;
    }
    const int id = 99 + asked_;
    later_.push_back(std::move(ended));
    return rawprint::ServerJob{job.Printer, id, "urn:uuid:" + std::to_string(id)};
  }
  // Ends the copies taken, printed.
  void EndAll() {
    std::vector<rawprint::JobEnd> ends;
    {
      std::lock_guard lock(mu_);
      ends.swap(later_);
    }
    for (auto& end : ends) end(Ok());
  }

 private:
  std::mutex mu_;
  int asked_ = 0;
  std::vector<rawprint::JobEnd> later_;
};

TEST(PrintJobs, EachCopyTheServerTookIsHandedOverInOrder) {
  auto spooler = std::make_shared<NumberingSpooler>();
  std::mutex mu;
  std::vector<std::string> seen;
  PrintJob job;
  job.Subject = {PrintKind::Kot, 7, "1", "T1", "Hot", "kitchen", ""};
  job.Document = "kot.bin";
  job.Bytes = "ticket";
  job.Copies = 3;
  job.HandedOver = [&](const rawprint::ServerJob& taken) {
    std::lock_guard lock(mu);
    seen.push_back(taken.Printer + " " + std::to_string(taken.Id) + " " + taken.Uuid);
  };
  job.Settled = [&] {
    std::lock_guard lock(mu);
    seen.push_back("settled");
  };
  auto count = [&] {
    std::lock_guard lock(mu);
    return seen.size();
  };
  PrintLanes lanes(spooler, {}, nullptr);
  EXPECT_FALSE(lanes.Send(job).has_value());
  ASSERT_TRUE(test::WaitUntil("two copies handed over", [&] { return count() >= 2; }));
  spooler->EndAll();
  ASSERT_TRUE(lanes.WaitIdle(Clock::now() + std::chrono::seconds(10)));
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"kitchen 100 urn:uuid:100", "kitchen 102 urn:uuid:102", "settled"}));
}

}  // namespace
}  // namespace qd::print_pdf
