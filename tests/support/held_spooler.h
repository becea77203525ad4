// A stand-in spooler that holds every job it is handed until the test lets
// the print server "come back" (Release), or until its own limit or the
// job's deadline, when the job fails as a hung server's does
// (rawprint::PrintTimedOutDetail); a job whose deadline has passed before
// it is handed over never reaches it. It
// records the jobs in the order they reached it and in the order they
// ended, so a test sees what waited on what. For tests without CUPS (those
// that also run under ThreadSanitizer) and tests that decide when the
// printer answers. Spooler() is what a test hands to the objects that print;
// the jobs still held when it goes are released.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/services/rawprint/spooler.h"

namespace qd::test {

class HeldSpooler {
 public:
  explicit HeldSpooler(std::chrono::milliseconds limit = std::chrono::seconds(20))
      : state_(std::make_shared<State>(limit)), front_(std::make_shared<Front>(state_)) {}
  ~HeldSpooler() { Release(); }
  HeldSpooler(const HeldSpooler&) = delete;
  HeldSpooler& operator=(const HeldSpooler&) = delete;

  // Every job held, and every later one, goes through.
  void Release() {
    {
      std::lock_guard lock(state_->mu);
      state_->released = true;
    }
    state_->cv.notify_all();
  }

  // From now on only the jobs for `printer` are held.
  void HoldOnly(std::string printer) {
    std::lock_guard lock(state_->mu);
    state_->only = std::move(printer);
  }

  std::shared_ptr<rawprint::Spooler> Spooler() const { return front_; }

  // "printer: bytes" of each job, as they reached the spooler / as they ended.
  std::vector<std::string> Arrived() const { return Copy(state_->arrived); }
  std::vector<std::string> Ended() const { return Copy(state_->ended); }
  // Both in the one order they happened in: "arrived printer: bytes" and
  // "ended printer: bytes", so that a test sees which job reached the
  // spooler only once another had ended.
  std::vector<std::string> Steps() const { return Copy(state_->steps); }

  // Whether `count` jobs had reached the spooler by then.
  bool WaitArrived(size_t count, std::chrono::milliseconds within = std::chrono::seconds(20)) const {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, within, [&] { return state_->arrived.size() >= count; });
  }
  bool WaitEnded(size_t count, std::chrono::milliseconds within = std::chrono::seconds(20)) const {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, within, [&] { return state_->ended.size() >= count; });
  }

 private:
  struct State {
    explicit State(std::chrono::milliseconds limit) : limit(limit) {}
    const std::chrono::milliseconds limit;
    mutable std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    std::optional<std::string> only;  // the one printer held
    std::vector<std::string> arrived, ended, steps;
  };

  class Front final : public rawprint::Spooler {
   public:
    using Clock = std::chrono::steady_clock;
    explicit Front(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Status PrintRaw(const std::string& printer, const std::string&, std::string_view data) override {
      return Hold(printer, std::string(data), Clock::time_point::max());
    }
    Status PrintPdf(const std::string& printer, const std::string& document, std::string_view) override {
      return Hold(printer, document, Clock::time_point::max());
    }
    Status PrintRawBy(const std::string& printer, const std::string&, std::string_view data,
                      Clock::time_point deadline) override {
      return Hold(printer, std::string(data), deadline);
    }
    Status PrintPdfBy(const std::string& printer, const std::string& document, std::string_view,
                      Clock::time_point deadline) override {
      return Hold(printer, document, deadline);
    }

   private:
    Status Hold(const std::string& printer, const std::string& what, Clock::time_point deadline) {
      if (Clock::now() >= deadline) return rawprint::WithdrawnJob();
      const std::string job = printer + ": " + what;
      std::unique_lock lock(state_->mu);
      state_->arrived.push_back(job);
      state_->steps.push_back("arrived " + job);
      state_->cv.notify_all();
      const Clock::time_point until = std::min(deadline, Clock::now() + state_->limit);
      const bool held = !state_->only || *state_->only == printer;
      const bool released =
          !held || state_->cv.wait_until(lock, until, [&] { return state_->released; });
      state_->ended.push_back(job);
      state_->steps.push_back("ended " + job);
      state_->cv.notify_all();
      if (released) return Ok();
      return Error::WithDetail("print server held did not answer within " + std::to_string(state_->limit.count()) +
                                   " ms",
                               rawprint::PrintTimedOutDetail{});
    }
    std::shared_ptr<State> state_;
  };

  std::vector<std::string> Copy(const std::vector<std::string>& v) const {
    std::lock_guard lock(state_->mu);
    return v;
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<rawprint::Spooler> front_;
};

}  // namespace qd::test
