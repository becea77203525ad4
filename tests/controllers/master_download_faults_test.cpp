// The login's download against a store that fails it: a process killed in
// the middle of the import, orders that cannot be counted, a store that
// cannot be used at all, a full disk. Whatever happens, the store holds the
// master data of before the login or of after it, whole, and keeps every
// order it had.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/controllers/master_download.h"
#include "backend/core/strings.h"
#include "tests/controllers/session_fixture.h"
#include "tests/support/file_access.h"
#include "tests/support/log_capture.h"

extern char** environ;

namespace qd::controllers {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class MasterDownloadFaults : public SessionWorkflowTest {
 protected:
  // The same restaurant after the back office changed its menu and tables.
  FakeRestaurant Changed() const {
    FakeRestaurant r = restaurant;
    r.menu_item = "Mango";
    r.table = "T9";
    return r;
  }
  static std::string StorePath() { return "data/12/database/resto_12.db"; }
};

// The rows of a query on a store this test opens and closes itself.
Strings RowsOf(const std::string& store, const std::string& sql) {
  auto pool = database::Pool::Create(store);
  auto rows = pool->Query(sql);
  if (!rows.ok()) return {"<error> " + rows.error().Text()};
  Strings out;
  for (const auto& row : *rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + json::Dump(row[i]);
    out.push_back(line);
  }
  return out;
}

// ---- a kill in the middle of the import --------------------------------------------

// The child process of master_import_child.cpp and the lines it writes.
class ImportChild {
 public:
  ImportChild(const std::string& store, const std::string& api_base) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string program = QD_IMPORT_CHILD;
    std::vector<char*> argv{program.data(), const_cast<char*>(store.c_str()), const_cast<char*>(api_base.c_str()),
                            const_cast<char*>("12"), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    reader_ = std::thread([this] { ReadLines(); });
  }
  ~ImportChild() {
    Kill();
    if (out_ >= 0) ::close(out_);
  }

  pid_t pid() const { return pid_; }

  // Waits (at most `limit`) for the `n`th line; the line, "" when none came.
  std::string Line(size_t n, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> l(mu_);
    changed_.wait_for(l, limit, [&] { return lines_.size() >= n || ended_; });
    return lines_.size() >= n ? lines_[n - 1].text : "";
  }
  std::chrono::steady_clock::time_point At(size_t n) {
    std::lock_guard<std::mutex> l(mu_);
    return lines_.at(n - 1).at;
  }

  void Kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
  }

 private:
  struct Seen {
    std::string text;
    std::chrono::steady_clock::time_point at;
  };

  void ReadLines() {
    std::string pending;
    char buf[512];
    for (;;) {
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const auto now = std::chrono::steady_clock::now();
      pending.append(buf, static_cast<size_t>(n));
      std::lock_guard<std::mutex> l(mu_);
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        lines_.push_back({pending.substr(0, end), now});
      }
      changed_.notify_all();
    }
    std::lock_guard<std::mutex> l(mu_);
    ended_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Seen> lines_;
  bool ended_ = false;
};

// A kill -9 at any moment of a download leaves a store the next shift can
// work with: the whole menu, the invoice template and the receipt channels
// (the point where a login once left items, templates, channels, devices and
// users all empty).
TEST_F(MasterDownloadFaults, AKillDuringTheImportLeavesTheMasterDataWhole) {
  FakeRestaurant big = restaurant;
  big.menu_items = 1000;  // an import of some 50 ms
  LogInOnline(big);
  store_->Close();
  const Strings whole = {"1000", "1", "1", "1", "1", "1"};
  const std::string counts =
      "SELECT COUNT(*) FROM items UNION ALL SELECT COUNT(*) FROM invoice_templates UNION ALL SELECT COUNT(*) FROM "
      "rcpt_channels UNION ALL SELECT COUNT(*) FROM pos_devices UNION ALL SELECT COUNT(*) FROM users UNION ALL "
      "SELECT COUNT(*) FROM invoice_settings";
  ASSERT_EQ(RowsOf(StorePath(), counts), whole);

  // Kills spread over one download (its pulls, then its import), each in a
  // process of its own on the same store.
  for (double at : {0.15, 0.3, 0.45, 0.6, 0.7, 0.8, 0.9, 0.97}) {
    SCOPED_TRACE(at);
    ImportChild child(StorePath(), office.URL(kApi));
    ASSERT_GT(child.pid(), 0) << "could not start " << QD_IMPORT_CHILD;
    // Two whole downloads give the length of one; the kill lands in the third.
    ASSERT_EQ(child.Line(4, std::chrono::seconds(60)), "done");
    const auto one = child.At(4) - child.At(3);
    ASSERT_EQ(child.Line(5, std::chrono::seconds(60)), "start");
    std::this_thread::sleep_until(child.At(5) + std::chrono::duration_cast<std::chrono::microseconds>(one * at));
    child.Kill();
    EXPECT_EQ(RowsOf(StorePath(), counts), whole);
  }
}

// ---- orders that cannot be counted ------------------------------------------------

// Overwrites the pages of a table and of its indexes as a failing disk
// would: the store still opens, every read of that table fails.
void DamageTable(const std::string& store, const std::string& table) {
  std::vector<int64_t> pages;
  int64_t page_size = 0;
  {
    auto pool = database::Pool::Create(store);
    auto roots = pool->Query("SELECT rootpage FROM sqlite_master WHERE tbl_name = ? AND rootpage > 0", {Value(table)});
    ASSERT_TRUE(roots.ok()) << roots.error().Text();
    for (const auto& row : *roots) pages.push_back(row[0].as_int());
    auto size = pool->QueryRow("PRAGMA page_size");
    ASSERT_TRUE(size.ok());
    page_size = (*size)[0].as_int();
    ASSERT_TRUE(pool->Query("PRAGMA wal_checkpoint(TRUNCATE)").ok());
  }
  std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.is_open());
  for (int64_t page : pages) {
    file.seekp((page - 1) * page_size);
    file.write(std::string(static_cast<size_t>(page_size), '\xA5').data(), page_size);
  }
}

TEST_F(MasterDownloadFaults, OrdersThatCannotBeCountedKeepEverythingStored) {
  LogInOnline(restaurant);
  OpenInvoice(1);
  const Strings tables = Rows("SELECT tab_label, tab_status, inv_id FROM tables");
  const Strings sessions = Rows("SELECT * FROM user_info");
  store_->Close();
  DamageTable(StorePath(), "invoice_master");

  for (bool online : {true, false}) {
    SCOPED_TRACE(online ? "online" : "offline");
    Serve(Changed());
    if (online) {
      GoOnline();
    } else {
      GoOffline();
    }
    test::LogCapture log;
    LoginOutcome out = Login();
    EXPECT_EQ(out.Status, 0);
    EXPECT_TRUE(StartsWith(out.Message, "the store needs support (nothing in it was changed): error counting pending "
                                        "invoices: "))
        << out.Message;
    EXPECT_TRUE(out.Err);
    EXPECT_TRUE(Contains(log.Text(), "database disk image is malformed")) << log.Text();
    // The running table stays running, and nothing was re-imported.
    EXPECT_EQ(Rows("SELECT tab_label, tab_status, inv_id FROM tables"), tables);
    EXPECT_EQ(Rows("SELECT item_name FROM items"), Strings{R"("Lime")"});
    // Nor was the session row of the refused login written: nothing in the
    // store changed, as the message says.
    EXPECT_EQ(Rows("SELECT * FROM user_info"), sessions);
  }
}

// ---- a store that cannot be used --------------------------------------------------

TEST_F(MasterDownloadFaults, AStoreThatCannotBeUsedIsRefusedAsItIs) {
  LogInOnline(restaurant);
  store_->Close();
  const std::string store = StorePath();
  const std::string good = test::ReadFile(store);
  struct Case {
    const char* name;
    std::function<void()> spoil;
    const char* message;  // the answer's message begins so
  };
  const Case cases[] = {
      {"damaged",
       [&] {
         std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(100);  // the catalogue, after the file's header
         file.write(std::string(400, '\xA5').data(), 400);
       },
       "the store could not be opened: "},
      {"not a store", [&] { test::WriteFile(store, "ledger of 7 March, kept by hand\n"); },
       "the store could not be opened: "},
      {"read-only", [&] { fs::permissions(store, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read); },
       "the store could not be opened: "},
      {"unreadable", [&] { fs::permissions(store, fs::perms::none); }, "the store could not be opened: "},
  };
  for (const Case& c : cases) {
    for (bool online : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (online ? ", online" : ", offline"));
      store_->Close();
      fs::permissions(store, fs::perms::owner_read | fs::perms::owner_write);
      test::WriteFile(store, good);
      c.spoil();
      const std::string before = test::ReadFile(store);
      // The others' bits may go (the store is kept private), the owner's stay.
      const fs::perms mode = fs::status(store).permissions() & fs::perms::owner_all;
      if (online) {
        GoOnline();
      } else {
        GoOffline();
      }
      LoginOutcome out;
      {
        test::WithoutFileOverride as_the_cashier;
        out = Login();
      }
      EXPECT_EQ(out.Status, 0);
      EXPECT_TRUE(StartsWith(out.Message, c.message)) << out.Message;
      EXPECT_TRUE(out.Err);
      store_->Close();
      EXPECT_EQ(fs::status(store).permissions() & fs::perms::owner_all, mode);
      EXPECT_TRUE(test::ReadFile(store) == before) << "the store was changed";
    }
  }
  fs::permissions(store, fs::perms::owner_read | fs::perms::owner_write);
}

// ---- a full disk ------------------------------------------------------------------

// Every store connection opened meanwhile may not grow its store by a page:
// SQLite then refuses a write as on a full disk (SQLITE_FULL).
class FullDisk {
 public:
  FullDisk() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&NoNewPage)); }
  ~FullDisk() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&NoNewPage)); }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  // The limit never falls below the pages the store has: it stays readable
  // and writable in place.
  static int NoNewPage(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_exec(db, "PRAGMA max_page_count = 1", nullptr, nullptr, nullptr);
    return SQLITE_OK;
  }
};

TEST_F(MasterDownloadFaults, AFullDiskFailsTheLoginAndKeepsTheMasterData) {
  {
    SCOPED_TRACE("the first login of the restaurant");
    FullDisk full;
    LoginOutcome out = Login();
    EXPECT_EQ(out.Status, 0);
    EXPECT_EQ(out.Message, "the disk is full");
    EXPECT_TRUE(out.Err);
  }
  store_->Close();
  fs::remove_all("data/12/database");
  LogInOnline(restaurant);
  store_->Close();
  {
    SCOPED_TRACE("an import that outgrows the disk");
    FakeRestaurant bigger = Changed();
    bigger.menu_items = 500;
    Serve(bigger);
    FullDisk full;
    LoginOutcome out = Login();
    EXPECT_EQ(out.Status, 0);
    EXPECT_EQ(out.Message, "the disk is full");
    EXPECT_TRUE(out.Err);
  }
  EXPECT_EQ(Rows("SELECT item_name FROM items"), Strings{R"("Lime")"});
  EXPECT_EQ(Rows("SELECT tab_label FROM tables"), Strings{R"("T1")"});
  EXPECT_EQ(Rows("SELECT inv_prfx FROM invoice_templates"), Strings{R"("INV")"});
}

}  // namespace
}  // namespace qd::controllers
