// A KOT's tickets show the order as its write committed it, in the order it
// was committed: an edit that another writer commits while the save's
// tickets are being laid out reaches none of them, on any profile (the first
// profile's ticket file is made a pipe, so that the save stops after writing
// that ticket until the test has read it back, and the test tries its edit
// right then); and a KOT saved at the counter and edited from a waiter's app
// has its tickets on one runner, the store's, in that order.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <memory>

#include "backend/app/companions.h"
#include "backend/controllers/kot_workflow.h"
#include "backend/database/models/kot_printer_profiles.h"
#include "backend/database/models/order_tx.h"
#include "backend/server/lan_server.h"
#include "backend/server/protocol.h"
#include "tests/app/order_fixture.h"
#include "tests/support/held_spooler.h"
#include "tests/support/lan_env.h"
#include "tests/support/restaurant/kitchen_profile.h"
#include "tests/support/restaurant/order_lines.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/ws_client/ws_client.h"

namespace qd::app {
namespace {

using namespace std::chrono_literals;

models::KotPrinterProfile Profile(const char* name, const char* printer) {
  models::KotPrinterProfile p = test::KitchenPrinterProfile(true);
  p.Name = name;
  p.PrinterName = printer;
  return p;
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

class CommittedTickets : public OrderMethods {
 protected:
  void SetUp() override {
    OrderMethods::SetUp();
    cwd_ = std::make_unique<test::ScopedCwd>(store_.dir());  // where the ticket files are laid out
    printer_.Release();
    ASSERT_TRUE(models::SaveKotPrinterProfiles(db(), {Profile("Kitchen", "kitchen"), Profile("Bar", "bar")}).ok());
  }
  void TearDown() override {
    counter_.reset();
    cwd_.reset();
    OrderMethods::TearDown();
  }

  // Whether the pipe held a ticket and its writer has closed it; what it
  // held is added to `out`.
  static bool WrittenAndClosed(int reader, std::string& out) {
    char buf[4096];
    const ssize_t n = ::read(reader, buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    return n == 0 && !out.empty();
  }
  // Gives the ticket back to the save reading its file, and waits until it
  // has read it all.
  static ::testing::AssertionResult HandBack(const std::string& fifo, const std::string& ticket) {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) return ::testing::AssertionFailure() << "cannot open the ticket pipe for writing";
    const bool written = ::write(writer, ticket.data(), ticket.size()) == static_cast<ssize_t>(ticket.size());
    auto read_back = test::WaitUntil("the save reading its ticket back", [&] {
      int left = -1;
      return ::ioctl(writer, FIONREAD, &left) == 0 && left == 0;
    });
    ::close(writer);
    if (!written) return ::testing::AssertionFailure() << "the ticket did not fit the pipe";
    return read_back;
  }
  // The KOT with a line of Dal added, committed on `tx`.
  void AddDal(models::OrderTx& tx, int64_t kot) {
    std::vector<models::OrderItem> lines = Lines(kot);
    lines.push_back(models::ordertest::Line(1, "Dal", 105));
    auto edited = controllers::EditKot(tx, kot, lines, 0, controllers::EmptiedInvoice::Keep);
    ASSERT_TRUE(edited.ok()) << edited.error().Text();
    ASSERT_TRUE(tx.Commit().ok());
  }

  std::unique_ptr<test::ScopedCwd> cwd_;
  test::HeldSpooler printer_;
  std::unique_ptr<App> counter_ = std::make_unique<App>(WithPrinting(
      AppContext{.companions = pushes_, .store = store_.handle(), .net = net_, .env = SystemEnvOf(*net_)},
      printer_.Spooler()));
};

TEST_F(CommittedTickets, AnEditCommittedWhileASavesTicketsAreLaidOutReachesNoneOfThem) {
  auto profiles = models::GetKotPrinterProfiles(db());
  ASSERT_TRUE(profiles.ok() && profiles->size() == 2u);
  const int64_t kot = Int("SELECT COALESCE(MAX(id), 0) + 1 FROM table_kot");
  const std::string fifo = fmt::format("kot_ticket_{}_{}.bin", kot, profiles->front().Id);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);

  auto save = std::async(std::launch::async,
                         [&] { return CallMethod(*counter_, "SubmitKot", fmt::format("[{}, 0]", KotJson(7))); });
  std::string first;
  const bool laid_out = test::WaitUntil("the first ticket written", [&] { return WrittenAndClosed(reader, first); });
  EXPECT_TRUE(laid_out);

  // The save now waits to read its first ticket back. An edit that can
  // commit at this moment must not reach the tickets still to be laid out;
  // one that cannot waits for the save's commit.
  bool edited_meanwhile = false;
  if (laid_out) {
    auto tx = models::OrderTx::Begin(db(), 100ms);
    if (tx.ok()) {
      AddDal(**tx, kot);
      edited_meanwhile = true;
    }
  }
  EXPECT_TRUE(HandBack(fifo, first));
  ::close(reader);
  Reply saved = save.get();
  ASSERT_TRUE(saved.Success()) << saved.raw;
  ASSERT_EQ(saved.Data()["kot_id"].get<int64_t>(), kot);
  if (!edited_meanwhile) {
    auto tx = models::OrderTx::Begin(db());
    ASSERT_TRUE(tx.ok());
    AddDal(**tx, kot);
  }
  ASSERT_TRUE(counter_->context().followUps->WaitIdle(std::chrono::steady_clock::now() + 10s));

  const std::vector<std::string> tickets = printer_.Arrived();
  ASSERT_EQ(tickets.size(), 2u);
  for (const std::string& ticket : tickets) {
    EXPECT_NE(Upper(ticket).find("WATER"), std::string::npos) << ticket;
    EXPECT_EQ(Upper(ticket).find("DAL"), std::string::npos) << "the edit reached the save's ticket: " << ticket;
  }
  EXPECT_EQ(Lines(kot).size(), 2u);  // the edit itself stands
}

// The store's one runner serves the counter and the LAN server: the edit a
// waiter makes of a KOT saved at the counter prints after the KOT's first
// ticket, which the print server still holds.
class OneRunnerPerStore : public OrderMethods {
 protected:
  void SetUp() override {
    OrderMethods::SetUp();
    cwd_ = std::make_unique<test::ScopedCwd>(store_.dir());
    ASSERT_TRUE(models::SaveKotPrinterProfiles(db(), {Profile("Kitchen", "kitchen")}).ok());
    test::UseLoopbackLanServer();
    server::ActionTable actions = server::DefaultActions();
    actions[1] = test::StandInConnect;
    server_ = std::make_shared<server::LanServer>(store_.handle(), net_, runner_, server::ServerSettings{}, actions);
    server_->Start([](const std::string&, const Value&) {});
    ASSERT_NE(test::WaitForListeningPort(*server_), 0);
    auto c = test::WsClient::Connect(server_->Port());
    ASSERT_TRUE(c.ok()) << c.error().Text();
    waiter_ = std::move(*c);
    ASSERT_TRUE(waiter_->SendJson({{"ca", 1}, {"pid", server::kProductCaptain}, {"ui", 9}, {"imei", "dev9"}}).ok());
    auto reply = waiter_->NextJson();
    ASSERT_TRUE(reply && (*reply)["pa"] == "1");
    sid_ = (*reply)["pv"]["sid"].get<int64_t>();
  }
  void TearDown() override {
    printer_.Release();
    waiter_.reset();
    server_.reset();
    counter_.reset();
    runner_.reset();
    cwd_.reset();
    OrderMethods::TearDown();
  }

  // The waiter's reply to an edit of the KOT on table 7 to `qty` Water.
  std::string WaiterEdit(int64_t kot, int64_t qty) {
    json::Json line = {{"id", Lines(kot).front().Id}, {"item_id", 3}, {"item_name", "Water"}, {"item_price", 20},
                       {"qty", qty}, {"kot_ncv", 0}, {"kitchen_cat_id", 4}, {"notes", ""}, {"variant_json", "[]"},
                       {"addons_json", "[]"}, {"soft_delete", 0}};
    json::Json cv = {{"sid", sid_}, {"table_id", 7}, {"kot_id", kot}, {"kot", json::Json::array({line})}};
    EXPECT_TRUE(waiter_->SendJson({{"ca", 6}, {"ui", 9}, {"cv", cv}}).ok());
    for (;;) {
      auto m = waiter_->NextJson();
      if (!m) return "no reply";
      const std::string pa = (*m)["pa"].get<std::string>();
      if (pa != "100" && pa != "57" && pa != "101") return pa;  // not a push
    }
  }

  std::unique_ptr<test::ScopedCwd> cwd_;
  test::HeldSpooler printer_;
  std::shared_ptr<EventBus> events_ = std::make_shared<EventBus>();
  std::shared_ptr<controllers::FollowUpRunner> runner_ = NewFollowUpRunner(events_, printer_.Spooler());
  std::unique_ptr<App> counter_ = std::make_unique<App>(
      AppContext{.companions = pushes_, .store = store_.handle(), .net = net_, .env = SystemEnvOf(*net_),
                 .events = events_, .followUps = runner_, .spooler = printer_.Spooler()});
  std::shared_ptr<server::LanServer> server_;
  std::unique_ptr<test::WsClient> waiter_;
  int64_t sid_ = 0;
};

TEST_F(OneRunnerPerStore, TheCountersAndTheWaitersTicketsOfAKotKeepTheirOrder) {
  Reply saved = CallMethod(*counter_, "SubmitKot", fmt::format("[{}, 0]", KotJson(7)));
  ASSERT_TRUE(saved.Success()) << saved.raw;
  const int64_t kot = saved.Data()["kot_id"].get<int64_t>();
  ASSERT_TRUE(printer_.WaitArrived(1));  // and held there

  ASSERT_EQ(WaiterEdit(kot, 2), "6");
  // The connection reads its next request once the edit is done, its
  // tickets handed to the runner included: they wait in the printer's lane
  // behind the KOT's.
  ASSERT_TRUE(waiter_->SendJson({{"ca", 90}}).ok());
  auto alive = waiter_->NextJson();
  while (alive && (*alive)["pa"] != "90") alive = waiter_->NextJson();  // the pushes after the edit
  ASSERT_TRUE(alive.has_value());
  EXPECT_EQ(runner_->PrintsWaiting(), 1u) << "the edit's ticket does not wait for the KOT's first";

  printer_.Release();
  ASSERT_TRUE(printer_.WaitEnded(2));
  // The edit's ticket reached the printer only once the first had ended.
  const std::vector<std::string> steps = printer_.Steps();
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[1].rfind("ended ", 0), 0u) << "the edit's ticket went out while the KOT's first was held";
  const std::vector<std::string> tickets = printer_.Ended();
  ASSERT_EQ(tickets.size(), 2u);
  const std::string edited_banner("\x1D\x42\x01 \x1D\x42\x00", 7);
  EXPECT_EQ(tickets[0].find(edited_banner), std::string::npos);
  EXPECT_NE(tickets[1].find(edited_banner), std::string::npos);
}

}  // namespace
}  // namespace qd::app
