// The program's main path end to end, as a counter uses it: the page host
// up, a login against the back office, a KOT, a bill, and a SIGTERM that
// ends it with status 0. Short, so that CI runs it once more against the
// optimised release program (the smoke test preset names that program in
// QD_PROGRAM), where faults show that a debug build hides.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>

#include "backend/core/json.h"
#include "tests/shell/bridge_client.h"
#include "tests/shell/program.h"
#include "tests/support/backoffice/backoffice_standin.h"
#include "tests/support/backoffice/restaurant_office.h"
#include "tests/support/temp_dir.h"

namespace qd::shell {
namespace {

TEST(ProgramSmoke, LogsInTakesAnOrderBillsItAndEndsOnSigterm) {
  test::BackOfficeStandIn office;
  const test::FakeRestaurant restaurant;
  test::ServeRestaurant(office, restaurant);
  office.Reply("POST", "/api/v2/chk_app_version_neo", 200, R"({"status":1,"new_ver":0})");
  office.Reply("HEAD", "/probe", 204, "");
  test::TempDir dir;
  test::WriteFile(dir.path() / "pos.ini", "ep=" + office.URL("/api/v2/") + "\nls=" + office.BaseURL() +
                                              "\nPort=" + std::to_string(FreePort()) + "\n");
  // Its keys and device id in the working directory, its internet probe
  // to the stand-in: an online login without leaving the machine.
  const std::string home = dir.path().string();
  Program program(dir.path(), {},
                  {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/share",
                   "QD_PROBE_URLS=" + office.URL("/probe")});
  ASSERT_NE(program.port, 0) << "no address printed by " << ProgramPath();

  // One page call; its result, or a failure naming the call.
  int id = 0;
  auto call = [&](const std::string& method, const std::string& args) -> json::Json {
    test::HTTPReply r = test::Send(program.port, "POST", "/__bridge/call",
                                   R"({"id":)" + std::to_string(++id) + R"(,"method":")" + method + R"(","args":)" + args + "}",
                                   {{"X-Bridge-Token", program.token}});
    auto reply = json::ParseObject(r.body);
    if (!reply.ok() || !reply->value("ok", false)) {
      ADD_FAILURE() << method << ": " << r.status << " " << r.body;
      return json::Json::object();
    }
    json::Json result = (*reply)["result"];
    if (!result.value("success", false)) ADD_FAILURE() << method << ": " << r.body;
    return result;
  };

  json::Json login = call("QorvelLogin", R"([")" + restaurant.user + R"(",")" + restaurant.password + R"("])");
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(login["data"]["resto_name"], restaurant.name) << login.dump();
  ASSERT_EQ(office.RequestsTo("/api/v2/pos_login").size(), 1u) << "the login did not reach the back office";

  json::Json kot = call(
      "SubmitKot",
      R"([{"order_details":{"table_id":1},"kot":[{"item_id":11,"item_name":"Lime","item_price":40,"item_qty":2}]}, 2])");
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(kot["data"]["kot_id"].is_number_integer()) << kot.dump();
  // The kitchen serves the line (the first of a fresh store): only then
  // does the table bill.
  call("UpdateDeliveryItemStatus", "[[1], 1]");
  ASSERT_FALSE(HasFailure());

  json::Json bill = call("GenerateInvoice",
                         R"([{"order_details":{"inv_id":0,"table_id":1,"total_rcpt_amount":0},"rcpt_data":[]}, 0, 2])");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(bill["data"]["inv_id"].is_number_integer()) << bill.dump();
  const int64_t inv_id = bill["data"]["inv_id"].get<int64_t>();
  json::Json invoice = call("GetInvoiceByInvId", "[" + std::to_string(inv_id) + "]");
  // Numbered after the last serial the login reported (41), two Limes at 40.
  EXPECT_EQ(invoice["data"]["invoice_details"]["inv_no"], "INV00042") << invoice.dump();
  EXPECT_EQ(invoice["data"]["invoice_details"]["inv_total_amt"], 80) << invoice.dump();

  program.Signal(SIGTERM);
  ASSERT_EQ(program.Wait(), 0);
  const std::vector<std::string> lines = LogLines(dir.path());
  EXPECT_GE(IndexOf(lines, "INFO: SIGTERM received, shutting down"), 0);
  EXPECT_GT(IndexOf(lines, "Application is shutting down, database connection closed."),
            IndexOf(lines, "INFO: SIGTERM received, shutting down"));
}

}  // namespace
}  // namespace qd::shell
