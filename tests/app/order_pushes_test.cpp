// The pushes that follow the order methods, as the companion apps receive
// them: a waiter app and a kitchen display connected over loopback to the
// real LAN server, linked to App as in the program.
#include <memory>

#include "backend/app/companions.h"
#include "backend/server/lan_server.h"
#include "backend/server/protocol.h"
#include "tests/app/order_fixture.h"
#include "tests/support/lan_env.h"
#include "tests/support/ws_client/ws_client.h"

namespace qd::app {
namespace {

using namespace std::chrono_literals;
using test::WsClient;

class OrderPushes : public OrderMethods {
 protected:
  void SetUp() override {
    OrderMethods::SetUp();
    test::UseLoopbackLanServer();
    server::ActionTable actions;
    actions[1] = test::StandInConnect;
    server_ = std::make_shared<server::LanServer>(store_.handle(), net_, app_->context().followUps,
                                                  server::ServerSettings{}, actions);
    pushes_->also = LinkLanServer(server_);  // the server's broadcasts, as main links them
    server_->Start([](const std::string&, const Value&) {});
    ASSERT_NE(test::WaitForListeningPort(*server_), 0);
    waiter_ = Connect(server::kProductCaptain);
    kitchen_ = Connect(server::kProductKitchen);
    ASSERT_TRUE(waiter_ && kitchen_);
  }
  void TearDown() override {
    waiter_.reset();
    kitchen_.reset();
    pushes_->also.reset();
    server_.reset();  // stops the server and ends its threads
    OrderMethods::TearDown();
  }

  std::unique_ptr<WsClient> Connect(int64_t product) {
    auto c = WsClient::Connect(server_->Port());
    if (!c.ok()) return nullptr;
    if (!(*c)->SendJson({{"ca", 1}, {"pid", product}, {"ui", 9}, {"imei", "dev" + std::to_string(product)}}).ok()) {
      return nullptr;
    }
    auto reply = (*c)->NextJson();
    if (!reply || (*reply)["pa"] != "1") return nullptr;
    return std::move(*c);
  }
  // The code of the next push the app receives, "" when none comes soon.
  static std::string NextPush(WsClient& app, std::chrono::milliseconds limit = 3s) {
    auto frame = app.NextJson(limit);
    return frame ? (*frame)["pa"].get<std::string>() : "";
  }

  std::shared_ptr<server::LanServer> server_;
  std::unique_ptr<WsClient> waiter_;
  std::unique_ptr<WsClient> kitchen_;
};

TEST_F(OrderPushes, WaiterAppsAndKitchenDisplaysHearOfWhatConcernsThem) {
  PageKot(7, 2);
  EXPECT_EQ(NextPush(*waiter_), "100");
  EXPECT_EQ(NextPush(*kitchen_), "57");

  ASSERT_TRUE(Call("MoveTable", "[7, 9, 0]").Success());
  EXPECT_EQ(NextPush(*waiter_), "100");

  // Refused for the kitchen's undelivered lines: nobody hears anything.
  KitchenNotices(true);
  Reply refused = Call("GenerateInvoice", "[" + BillJson(9, 40) + ", 0, 2]");
  ASSERT_EQ(refused.Message(), "Pending KOT items found") << refused.raw;

  // Billed with the lines marked delivered: both hear of it.
  KitchenNotices(false);
  ASSERT_TRUE(Call("GenerateInvoice", "[" + BillJson(9, 40) + ", 0, 2]").Success());
  EXPECT_EQ(NextPush(*kitchen_), "57");  // the kitchen heard nothing of the move and the refusal
  EXPECT_EQ(NextPush(*waiter_), "100");
  EXPECT_EQ(NextPush(*waiter_, 300ms), "");
  EXPECT_EQ(NextPush(*kitchen_, 300ms), "");
}

}  // namespace
}  // namespace qd::app
