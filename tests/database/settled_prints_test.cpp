// The settled prints whose record is still to remove: each kept once, oldest
// first, within the bound, and shared by the pools of one store file.
#include "backend/database/settled_prints.h"

#include <gtest/gtest.h>

#include "backend/database/db.h"
#include "tests/support/temp_dir.h"

namespace qd::database {
namespace {

TEST(SettledPrints, KeptOnceOldestFirstUntilCleared) {
  SettledPrints kept;
  kept.Keep(7);
  kept.Keep(3);
  kept.Keep(7);
  EXPECT_EQ(kept.Kept(), (std::vector<int64_t>{7, 3}));
  kept.Cleared(7);
  kept.Cleared(9);
  EXPECT_EQ(kept.Kept(), (std::vector<int64_t>{3}));
  EXPECT_EQ(kept.size(), 1u);
}

TEST(SettledPrints, PastItsBoundTheOldestGoes) {
  SettledPrints kept(2);
  kept.Keep(1);
  kept.Keep(2);
  kept.Keep(3);
  EXPECT_EQ(kept.Kept(), (std::vector<int64_t>{2, 3}));
}

TEST(SettledPrints, OnePerStoreFile) {
  test::TempDir dir;
  auto one = Pool::Create((dir.path() / "a.db").string());
  auto again = Pool::Create((dir.path() / "a.db").string());
  auto other = Pool::Create((dir.path() / "b.db").string());
  one->Settled().Keep(5);
  EXPECT_EQ(again->Settled().Kept(), (std::vector<int64_t>{5}));
  EXPECT_EQ(other->Settled().size(), 0u);
}

}  // namespace
}  // namespace qd::database
