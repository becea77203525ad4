// The login's eight pulls on their own tasks while other tasks read the
// session, the caches and their owner, as the network watcher and page calls
// do: run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/controllers/session_fixture.h"

namespace qd::controllers {
namespace {

class LoginUnderLoad : public SessionWorkflowTest {};

TEST_F(LoginUnderLoad, PullsAndReadersMeetOnlyInWholeValues) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&stop, this] {
      while (!stop) {
        auto s = config::CurrentSession();
        // A session is one restaurant's: its token never goes with another id.
        if (s->RestoID == 12) {
          EXPECT_EQ(s->APIToken, "tok-91c2-secret");
        }
        auto menu = api::MenuList.Get();
        if (menu) {
          EXPECT_LE(menu->size(), 1u);
        }
        (void)CachesClaimed();
        std::this_thread::yield();
      }
    });
  }
  for (int round = 0; round < 3; ++round) {
    FailPull("menu", round == 1);  // a failed download in the middle
    LoginOutcome out = Login();
    EXPECT_EQ(out.Status, round == 1 ? 0 : 1) << (out.Err ? out.Err->Text() : out.Message);
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_TRUE(CachesClaimed());
}

}  // namespace
}  // namespace qd::controllers
