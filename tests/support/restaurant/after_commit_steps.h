// What the tests of the runner after an order write hand it and read back:
// a KOT ticket for one printer, a write's prints as one ordered step, and
// the page events the runner raised, as JSON texts.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "backend/controllers/after_commit.h"
#include "backend/core/json.h"

namespace qd::test {

inline print_pdf::PrintJob Ticket(int64_t kot, const std::string& printer, const std::string& bytes) {
  print_pdf::PrintJob job;
  job.Subject = {print_pdf::PrintKind::Kot, kot, "1", "T5", "Kitchen", printer, ""};
  job.Document = "kot.bin";
  job.Bytes = bytes;
  return job;
}

inline controllers::AfterCommit Prints(std::string order, std::vector<print_pdf::PrintJob> jobs) {
  controllers::AfterCommit after;
  after.Steps.push_back({std::move(order), std::move(jobs)});
  return after;
}

class PageEvents {
 public:
  controllers::EventFn Fn() {
    return [this](const std::string& name, const Value& payload) {
      std::lock_guard lock(mu_);
      seen_.push_back(name + " " + json::Dump(payload));
    };
  }
  std::vector<std::string> Seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
};

}  // namespace qd::test
