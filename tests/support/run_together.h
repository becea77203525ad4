// Starts `n` threads that call fn(i) all at the same moment (each waits for
// the others to exist), and joins them: for tests of callers that race.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace qd::test {

template <class F>
void RunTogether(int n, F fn) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      fn(i);
    });
  }
  go = true;
  for (auto& t : threads) t.join();
}

}  // namespace qd::test
