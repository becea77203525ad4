// Waits for an event that a test can see only as a state it reads (a count
// of pings, a line in the log, a row): polls until it holds, up to a
// deadline. The result fails with what was awaited, so a wait that runs out
// says what did not happen:
//
//   ASSERT_TRUE(test::WaitUntil("three pings", [&] { return app->Pings() >= 3; }));
//
// A test judges what it claims by the events it can see and their order (the
// answer came while the back office still held the request), never by how
// long something took. The few claims that are about a duration itself (a
// stop takes its deadline once, not once per app) live in suites whose name
// ends in "Timing", which CTest labels `timing` and CI runs alone after the
// others; they bound the duration with TookAtMost, which scales the bound by
// the slack factor QD_TEST_SLACK (1 by default; 2 on a machine twice as
// slow). The same factor scales CTest's time-out of every suite
// (tests/suite_timeout.cmake).
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

namespace qd::test {

template <class Check>
::testing::AssertionResult WaitUntil(std::string_view what, Check happened,
                                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!happened()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return ::testing::AssertionFailure() << "still waiting for " << what << " after " << limit.count() << " ms";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ::testing::AssertionSuccess();
}

// QD_TEST_SLACK as a factor of at least 1 (a value that is not a number
// counts as 1).
inline double Slack() {
  const char* text = std::getenv("QD_TEST_SLACK");
  if (text == nullptr) return 1.0;
  char* end = nullptr;
  const double factor = std::strtod(text, &end);
  return end != text && *end == '\0' && factor > 1.0 ? factor : 1.0;
}

// `bound` times the slack factor.
inline std::chrono::milliseconds Slackened(std::chrono::milliseconds bound) {
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(static_cast<double>(bound.count()) * Slack()));
}

// Whether `took` stayed within `bound` times the slack factor; only in a
// timing suite (the result fails elsewhere, so that no bound on a duration
// runs beside the parallel suites unnoticed):
//
//   EXPECT_TRUE(test::TookAtMost(Clock::now() - started, 1500ms, "the stop"));
inline ::testing::AssertionResult TookAtMost(std::chrono::steady_clock::duration took, std::chrono::milliseconds bound,
                                             std::string_view what) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string suite = test != nullptr ? test->test_suite_name() : "";
  // A typed suite's name ends in "/0", "/1" ...
  if (const size_t slash = suite.rfind('/');
      slash != std::string::npos && slash + 1 < suite.size() &&
      suite.find_first_not_of("0123456789", slash + 1) == std::string::npos) {
    suite.resize(slash);
  }
  constexpr std::string_view kTimingSuffix = "Timing";
  if (suite.size() < kTimingSuffix.size() || suite.compare(suite.size() - kTimingSuffix.size(), std::string::npos, kTimingSuffix) != 0) {
    return ::testing::AssertionFailure() << "a bound on how long " << what << " took belongs in a suite named ...Timing, not "
                                         << suite;
  }
  const auto limit = Slackened(bound);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took);
  if (ms <= limit) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << " took " << ms.count() << " ms, more than " << limit.count()
                                       << " ms (" << bound.count() << " ms with QD_TEST_SLACK " << Slack() << ")";
}

}  // namespace qd::test
