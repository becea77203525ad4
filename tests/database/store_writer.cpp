// A writer process for the crash test of the store: it writes rows through
// the store's pool the way the program does (immediate transactions from a
// few threads, each reading on the pool while its transaction is open, so
// the pool opens several connections) and prints the id of every row on a
// line of its own once its commit has returned: an acknowledged row.
//
// Usage: store_writer STORE_PATH. It runs until it is killed, and ends by
// itself after a minute so that a test that lost it leaves nothing behind.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "backend/database/db.h"

namespace {

constexpr int kThreads = 3;
constexpr auto kLifetime = std::chrono::seconds(60);

bool WriteLine(const std::string& line) {
  // One write of a short line: whole on the pipe, never mixed with another
  // thread's.
  return ::write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qd::database;
  if (argc != 2) {
    std::fprintf(stderr, "usage: store_writer STORE_PATH\n");
    return 2;
  }
  auto pool = Pool::Create(argv[1]);
  if (!pool->Exec("CREATE TABLE IF NOT EXISTS acks (id INTEGER PRIMARY KEY, body TEXT NOT NULL)").ok()) return 1;
  if (!WriteLine("ready\n")) return 1;

  const auto until = std::chrono::steady_clock::now() + kLifetime;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (std::chrono::steady_clock::now() < until) {
        auto tx = pool->Begin(TxMode::Immediate);
        if (!tx.ok()) continue;
        auto inserted = (*tx)->Exec("INSERT INTO acks (body) VALUES (?)", {"kot from thread " + std::to_string(t)});
        if (!inserted.ok()) continue;
        // A read on the pool while the transaction holds its connection.
        (void)pool->Query("SELECT COUNT(*) FROM acks");
        if (!(*tx)->Commit().ok()) continue;
        if (!WriteLine(std::to_string(inserted->LastInsertId) + "\n")) return;
      }
    });
  }
  for (auto& t : threads) t.join();
  return 0;
}
