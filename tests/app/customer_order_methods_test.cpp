// The customer order methods through the bridge: the look-back window, the
// orders from the stand-in back office and the count told to the waiter
// apps.
#include <gtest/gtest.h>

#include "backend/config/customer_orders.h"
#include "tests/app/office_methods_fixture.h"

namespace qd::app::officetest {
namespace {

// Calls the customer order methods by name with JSON arguments, compares whole reply texts, then
// checks what each call left behind: the window in config::custOrderMinutes, the requests the back
// office got, the pushes the waiter apps saw. A fetch parses its minute text, stores the window,
// asks the back office, then drops orders an invoice already holds. The window outlives a test, so
// TearDown puts it back to 90.
constexpr const char* kOrders = "/api/v2/get_cust_order_list";

class CustomerOrders : public OfficeMethods {
 protected:
  void TearDown() override {
    config::custOrderMinutes = 90;
    OfficeMethods::TearDown();
  }
};

TEST_F(CustomerOrders, TheWindowTakesAnyInteger) {
  // No range is enforced: 0 and -5 are stored just as 30 is.
  for (int64_t minutes : {30, 0, -5}) {
    EXPECT_EQ(Answer("UpdateCustOrderMinAgo", fmt::format("[{}]", minutes)),
              R"({"success":true,"message":"Succeffully update cutomer order Time"})");
    EXPECT_EQ(config::custOrderMinutes.load(), minutes);
  }
}

TEST_F(CustomerOrders, OrdersOfTheLastMinutes) {
  // An invoice keeps its order ids as a JSON array in text, so '[555]' takes order 555 and leaves
  // 556 in the answer.
  store.Exec("INSERT INTO invoice_master (inv_status, inv_flag, pre_order_id) VALUES (0, 0, '[555]')");
  office.Reply("POST", kOrders, 200,
               R"({"status":1,"data":[{"pre_order_id":555,"cust":"taken"},{"pre_order_id":556,"cust":"new","items":[]}]})");
  EXPECT_EQ(Answer("GetCustomerOrder", R"(["45"])"),
            R"({"success":true,"data":{"orders":[{"cust":"new","items":[],"pre_order_id":556}]},)"
            R"("message":"Successfully retrieved customer orders"})");
  EXPECT_EQ(config::custOrderMinutes.load(), 45);
  EXPECT_EQ(office.RequestsTo(kOrders).back().body, R"({"min":"45","section":"0","status":"0"})");

  // Every order already on an invoice.
  office.Reply("POST", kOrders, 200, R"({"status":1,"data":[{"pre_order_id":555}]})");
  // With 555 filtered out nothing is left, and the page gets null rather than an empty list.
  EXPECT_EQ(Answer("GetCustomerOrder", R"(["45"])"),
            R"({"success":true,"data":{"orders":null},"message":"Successfully retrieved customer orders"})");
}

TEST_F(CustomerOrders, AMinuteTextThatIsNoNumberChangesNothing) {
  // The whole text must be an integer: a fraction or a leading space is refused, and so are the
  // twenty nines, which exceed 64 bits.
  for (const char* text : {"abc", "", "3.5", " 30", "99999999999999999999"}) {
    EXPECT_EQ(Answer("GetCustomerOrder", fmt::format(R"(["{}"])", text)),
              R"({"success":false,"message":"Invalid minute parameter","error":{}})")
        << text;
  }
  EXPECT_EQ(config::custOrderMinutes.load(), 90);
  EXPECT_TRUE(office.RequestsTo(kOrders).empty());
}

TEST_F(CustomerOrders, AFailedFetchStillMovesTheWindow) {
  office.Drop("POST", kOrders);
  SetOnline(false, services::kModeOffline);
  EXPECT_EQ(Answer("GetCustomerOrder", R"(["30"])"),
            R"({"success":false,"message":"Failed to fetch customer orders","error":{}})");
  // The window is stored before the fetch and is not rolled back when that fails.
  EXPECT_EQ(config::custOrderMinutes.load(), 30);
}

TEST_F(CustomerOrders, TheCountReachesTheWaiterAppsOnlyWhileTheServerRuns) {
  EXPECT_EQ(Answer("NotifyCustomerOrder", "[3]"), R"({"success":true,"message":"Succeffully send notify"})");
  EXPECT_TRUE(companions->Seen().empty());
  companions->running = true;
  EXPECT_EQ(Answer("NotifyCustomerOrder", "[3]"), R"({"success":true,"message":"Succeffully send notify"})");
  // One entry for two calls: the count sent while the server was down was dropped, not kept for
  // later.
  EXPECT_EQ(companions->Seen(), (std::vector<std::string>{"customer orders 3"}));
}

}  // namespace
}  // namespace qd::app::officetest
