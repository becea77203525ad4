// A stand-in spooler that takes every job at once and keeps it: what the
// objects that print are handed in tests that do not look at a print server
// (the real CUPS one would reach whatever server the machine has). It
// records "printer: bytes" of each raw job and "printer: document" of each
// PDF job, in the order they came; every job succeeds.
//
// Thread-safety: any number of jobs at once; Jobs() from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backend/services/rawprint/spooler.h"

namespace qd::test {

class RecordingSpooler final : public rawprint::Spooler {
 public:
  Status PrintRaw(const std::string& printer, const std::string&, std::string_view data) override {
    return Keep(printer + ": " + std::string(data));
  }
  Status PrintPdf(const std::string& printer, const std::string& document, std::string_view) override {
    return Keep(printer + ": " + document);
  }
  Result<std::vector<std::string>> InstalledPrinters() override { return std::vector<std::string>{}; }

  std::vector<std::string> Jobs() const {
    std::lock_guard lock(mu_);
    return jobs_;
  }

 private:
  Status Keep(std::string job) {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    return Ok();
  }

  mutable std::mutex mu_;
  std::vector<std::string> jobs_;
};

}  // namespace qd::test
