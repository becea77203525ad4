// Waits for an event that a test can see only as a state it reads (a count
// of pings, a line in the log, a row): polls until it holds, up to a
// deadline. The result fails with what was awaited, so a wait that runs out
// says what did not happen:
//
//   ASSERT_TRUE(test::WaitUntil("three pings", [&] { return app->Pings() >= 3; }));
#pragma once

#include <chrono>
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

}  // namespace qd::test
