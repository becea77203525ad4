// The store shared with another process and killed mid-write: a writer
// process (store_writer) writes through the pool while this process reads
// the same file with the plain sqlite3 library, opening and closing its
// connection as the sqlite3 shell or a backup would. Every row the writer
// acknowledged must be visible to each read begun after the acknowledgement,
// the writer must never write into a deleted write-ahead log, and after
// kill -9 every acknowledged row must still be in the store.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace qd::database {
namespace {

// The writer process, its acknowledged ids read from its standard output.
class Writer {
 public:
  explicit Writer(const std::string& store) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string program = QD_STORE_WRITER;
    std::vector<char*> argv{program.data(), const_cast<char*>(store.c_str()), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    reader_ = std::thread([this] { ReadAcks(); });
  }

  ~Writer() {
    Kill();
    if (reader_.joinable()) reader_.join();
    if (out_ >= 0) ::close(out_);
  }

  pid_t pid() const { return pid_; }

  // Waits (at most `limit`) until the writer has created its table.
  bool WaitReady(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> l(mu_);
    return changed_.wait_for(l, limit, [&] { return ready_ || ended_; }) && ready_;
  }

  std::set<int64_t> Acknowledged() {
    std::lock_guard<std::mutex> l(mu_);
    return acked_;
  }

  // kill -9, then every line it had written is read.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
  }

 private:
  void ReadAcks() {
    std::string pending;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      size_t end;
      std::lock_guard<std::mutex> l(mu_);
      while ((end = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line == "ready") {
          ready_ = true;
        } else {
          acked_.insert(std::stoll(line));
        }
      }
      changed_.notify_all();
    }
    // A line cut by the kill was never acknowledged.
    std::lock_guard<std::mutex> l(mu_);
    ended_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool ended_ = false;
  std::set<int64_t> acked_;
};

// The ids in the store, read through a connection of this process that is
// opened for the read and closed after it. Empty with `error` set when the
// read fails.
std::set<int64_t> ReadIds(const std::string& store, std::string& error) {
  std::set<int64_t> ids;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    error = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return ids;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT id FROM acks", -1, &st, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
  } else {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) ids.insert(sqlite3_column_int64(st, 0));
    if (rc != SQLITE_DONE) error = sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ids;
}

// The writer's open files that are a deleted write-ahead log or index.
std::vector<std::string> DeletedStoreFiles(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    std::string target = std::filesystem::read_symlink(fd.path(), link_ec).string();
    if (target.find("(deleted)") != std::string::npos &&
        (target.find("-wal") != std::string::npos || target.find("-shm") != std::string::npos)) {
      out.push_back(target);
    }
  }
  return out;
}

TEST(StoreSharedWithAnotherProcess, AcknowledgedRowsStayVisibleAndSurviveKill) {
  test::TempDir dir;
  const std::string store = (dir.path() / "resto_1.db").string();
  Writer writer(store);
  ASSERT_GT(writer.pid(), 0) << "could not start " << QD_STORE_WRITER;
  ASSERT_TRUE(writer.WaitReady(std::chrono::seconds(30)));

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int reads = 0;
  size_t acked_at_first_read = 0;
  while (std::chrono::steady_clock::now() < until) {
    const std::set<int64_t> acked = writer.Acknowledged();
    std::string error;
    const std::set<int64_t> seen = ReadIds(store, error);
    ASSERT_EQ(error, "");
    if (++reads == 1) acked_at_first_read = acked.size();
    std::vector<int64_t> missing;
    for (int64_t id : acked) {
      if (!seen.count(id)) missing.push_back(id);
    }
    ASSERT_TRUE(missing.empty()) << missing.size() << " of " << acked.size()
                                 << " acknowledged rows not visible to read " << reads << ", first " << missing.front();
    const std::vector<std::string> deleted = DeletedStoreFiles(writer.pid());
    ASSERT_TRUE(deleted.empty()) << "the writer writes into " << deleted.front();
  }
  // The run proved something only if the writer kept acknowledging while
  // this process read.
  ASSERT_GT(reads, 1);

  writer.Kill();
  const std::set<int64_t> acked = writer.Acknowledged();
  ASSERT_GT(acked.size(), acked_at_first_read);
  std::string error;
  const std::set<int64_t> kept = ReadIds(store, error);
  ASSERT_EQ(error, "");
  size_t lost = 0;
  for (int64_t id : acked) lost += kept.count(id) ? 0 : 1;
  EXPECT_EQ(lost, 0u) << "of " << acked.size() << " acknowledged rows after kill -9";
}

}  // namespace
}  // namespace qd::database
