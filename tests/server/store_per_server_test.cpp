// Two LAN servers in one process, each on the store of its own App (two
// restaurants' counters on one machine, or a test beside the program): a
// waiter app of each reads and writes its own store only.
#include "backend/database/store_handle.h"
#include "tests/server/waiter_fixture.h"
#include "tests/support/temp_dir.h"

namespace qd::server::test {
namespace {

class StorePerServer : public WaiterActions {
 protected:
  void SetUp() override {
    WaiterActions::SetUp();
    // The second restaurant: a copy of the first one's store, its tables
    // named apart.
    const std::string path = (copy_dir_.path() / "second.db").string();
    store_.Exec("VACUUM INTO ?", {path});
    second_store_ = std::make_shared<database::StoreHandle>(database::Pool::Create(path));
    Second("UPDATE tables SET tab_label = 'S' || id");

    ActionTable actions = DefaultActions();
    actions[1] = qd::test::StandInConnect;
    // A store of its own, a runner of its own.
    second_ = std::make_unique<LanServer>(second_store_, net_, qd::test::TestRunner(nullptr), ServerSettings{},
                                          std::move(actions));
    second_->Start(nullptr);
    ASSERT_NE(qd::test::WaitForListeningPort(*second_), 0);
  }
  void TearDown() override {
    second_.reset();
    WaiterActions::TearDown();
  }

  void Second(std::string_view sql) { ASSERT_TRUE(second_store_->Current()->Exec(sql).ok()) << sql; }
  int64_t SecondInt(std::string_view sql) {
    auto row = second_store_->Current()->QueryRow(sql);
    return row.ok() ? (*row)[0].as_int() : -1;
  }

  qd::test::TempDir copy_dir_;
  std::shared_ptr<database::StoreHandle> second_store_;
  std::unique_ptr<LanServer> second_;
};

TEST_F(StorePerServer, EachServerAnswersFromItsOwnStore) {
  App first = Connect(8);
  App second = Connect(8, kProductCaptain, "", second_->Port());
  EXPECT_EQ(Count("captain_master"), 1);
  EXPECT_EQ(SecondInt("SELECT COUNT(*) FROM captain_master"), 1);

  // A KOT on each server, on different tables.
  ASSERT_EQ(first.Ask(3, {{"table_id", 7}, {"kot", Json::array({KotLine(3, 20, 2)})}})["pa"], "3");
  ASSERT_EQ(second.Ask(3, {{"table_id", 9}, {"kot", Json::array({KotLine(3, 20)})}})["pa"], "3");
  EXPECT_EQ(Count("table_kot"), 1);
  EXPECT_EQ(Text("SELECT tab_label FROM invoice_master"), "T7");
  EXPECT_EQ(SecondInt("SELECT COUNT(*) FROM table_kot"), 1);
  EXPECT_EQ(SecondInt("SELECT COUNT(*) FROM invoice_master WHERE table_id = 9 AND tab_label = 'S9'"), 1);

  // Each waiter sees the tables of its own restaurant running.
  EXPECT_EQ(first.Ask(2)["pv"]["r"], "7");
  EXPECT_EQ(second.Ask(2)["pv"]["r"], "9");

  // A store closed under one server (its App's logout) leaves the other
  // serving from its own.
  second_store_->Close();
  ExpectRefusal(second.Ask(2), {"0", "You are not active at POS, Login Again"}, "second store closed");
  EXPECT_EQ(first.Ask(2)["pv"]["r"], "7");
}

}  // namespace
}  // namespace qd::server::test
