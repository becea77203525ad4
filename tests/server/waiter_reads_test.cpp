// The waiter app's reading actions through a real connection: table states
// (2), a table's order (4), its bill (7), its customer (9) and the online
// customer orders (10).
#include "tests/server/waiter_fixture.h"

namespace qd::server::test {
namespace {

using models::ordertest::Line;

// Adds a way to see whether an action stamped the session: AgeSession puts last_sync far back, the
// test asks, and LastSync must then differ. Without the ageing, a stamp made in the same second as
// an earlier one could not be told from it.
class WaiterReads : public WaiterActions {
 protected:
  std::string LastSync(int64_t sid) {
    return Text("SELECT last_sync FROM captain_master WHERE session_id = ?", {sid});
  }
  void AgeSession(int64_t sid) {
    store_.Exec("UPDATE captain_master SET last_sync = '2000-01-01 00:00:00' WHERE session_id = ?", {sid});
  }
};

TEST_F(WaiterReads, TableStatesAsIdTexts) {
  App waiter = Connect(8);
  // No table holds an order yet, so the six lists come as empty texts, not as null or as missing
  // keys.
  Json empty = waiter.Ask(2);
  EXPECT_EQ(empty["pa"], "2");
  EXPECT_EQ(empty["ss"], true);
  EXPECT_EQ(empty["pv"], Json({{"a", ""}, {"c", ""}, {"p", ""}, {"r", ""}, {"t", ""}, {"u", ""}}));

  SaveKot(7, {Line(3, 20)});  // opened by the counter's user
  SaveKot(9, {Line(3, 20)});
  SaveKot(12, {Line(3, 20)});
  SetTableStatus(12, models::TableClosed);
  // Of the three invoices this one alone is given to user 8, so "u" must hold 9 and leave out 7,
  // which is running too.
  store_.Exec("UPDATE invoice_master SET created_by = 8 WHERE id = ?", {TableInvoice(9)});
  // Has to come after the connect and before the ask whose stamp is checked.
  AgeSession(waiter.sid);
  Json reply = waiter.Ask(2);
  EXPECT_EQ(reply["pv"]["r"], "7,9");
  EXPECT_EQ(reply["pv"]["c"], "12");
  EXPECT_EQ(reply["pv"]["u"], "9");
  EXPECT_NE(LastSync(waiter.sid), "2000-01-01 00:00:00");
}

TEST_F(WaiterReads, OrderOfAFreeTableIsEmpty) {
  App waiter = Connect(8);
  Json reply = waiter.Ask(4, {{"tab_id", 7}});
  // A free table is no error for this action: the reply succeeds with its three parts null.
  EXPECT_EQ(reply, Json::parse(R"({"msgId":"","pa":"4","pv":{"cd":null,"inv_d":null,"od":null},"ss":true,"rat":0})"));
}

TEST_F(WaiterReads, OrderOfAClosedTableWithItsKotsCustomerAndAmounts) {
  App waiter = Connect(8);
  const int64_t kot = SaveKot(7, {Line(3, 20, 2)});
  const int64_t inv = TableInvoice(7);
  // The checks below read these values back. The address is stored although "ca" must come out
  // empty, and the NULL receipt must come out as "".
  store_.Exec("UPDATE invoice_master SET cust_name = 'Asha', no_of_ppl = 3, cust_add = 'Lane 4', "
              "inv_total_amt = 40, inv_tax = '[]', receipt = NULL WHERE id = ?",
              {inv});
  SetTableStatus(7, models::TableClosed);
  AgeSession(waiter.sid);
  Json reply = waiter.Ask(4, {{"tab_id", 7}});
  ASSERT_EQ(reply["pa"], "4") << reply.dump();
  const Json& pv = reply["pv"];
  // The number of persons is sent as text, and the stored address is held back.
  EXPECT_EQ(pv["cd"], Json({{"ca", ""}, {"cgn", ""}, {"cm", ""}, {"cn", "Asha"}, {"nop", "3"}}));
  EXPECT_EQ(pv["od"]["order"]["tab_status"], models::TableClosed);
  ASSERT_EQ(pv["od"]["order"]["kot_instance"].size(), 1u);
  EXPECT_EQ(pv["od"]["order"]["kot_instance"][0]["kot_id"], kot);
  // The line's amount is text, 2 x 20 = "40.0", while the invoice total below is a number.
  EXPECT_EQ(pv["od"]["order"]["kot_instance"][0]["item"][0]["item_amt"], "40.0");
  // An order carries 14 fields of the invoice; the bill sends it with 49.
  EXPECT_EQ(pv["inv_d"].size(), 14u);
  EXPECT_EQ(pv["inv_d"]["inv_total_amt"], 40);
  EXPECT_EQ(pv["inv_d"]["receipt"], "");
  EXPECT_EQ(pv["inv_d"]["inv_disc_code_id"], 0);
  EXPECT_NE(LastSync(waiter.sid), "2000-01-01 00:00:00");
}

TEST_F(WaiterReads, BillOnlyOfATableAwaitingPayment) {
  App waiter = Connect(8);
  SaveKot(7, {Line(3, 20)});
  ExpectRefusal(waiter.Ask(7, {{"tab_id", 7}}), {"0", "The bill for the table did not generate."}, "running");
  // No WHERE is needed, as table 7's invoice is the single row. The invoice is marked billed here
  // and the table moved on in the next step, both by hand instead of through the billing action.
  store_.Exec("UPDATE invoice_master SET inv_flag = 9, inv_status = 9, inv_no = 'INV00001'");
  SetTableStatus(7, models::TablePendingCollection);
  Json reply = waiter.Ask(7, {{"tab_id", 7}});
  ASSERT_EQ(reply["pa"], "7") << reply.dump();
  EXPECT_EQ(reply["ss"], true);
  ASSERT_TRUE(reply["pv"]["inv"].is_array());
  ASSERT_EQ(reply["pv"]["inv"].size(), 1u);
  EXPECT_EQ(reply["pv"]["inv"][0]["inv_no"], "INV00001");
  EXPECT_EQ(reply["pv"]["inv"][0].size(), 49u);
  EXPECT_EQ(reply["pv"]["od"]["order"]["table_id"], 7);
  EXPECT_EQ(reply["pv"]["cd"]["nop"], "1");
}

TEST_F(WaiterReads, CustomerDetailsOfTheTablesInvoice) {
  App waiter = Connect(8);
  // Unlike the order action, which answers a free table with nulls, this one refuses it.
  ExpectRefusal(waiter.Ask(9, {{"tab_id", 7}}), {"0", "Server error fetching customer details."}, "free table");
  SaveKot(7, {Line(3, 20)});
  store_.Exec("UPDATE invoice_master SET cust_name = 'Ravi', cust_gst_no = '29ABC', cust_add = 'kept back'");
  Json reply = waiter.Ask(9, {{"tab_id", 7}});
  EXPECT_EQ(reply["pa"], "9");
  EXPECT_EQ(reply["ss"], false);  // the app goes by "pa"
  EXPECT_EQ(reply["pv"]["cd"], Json({{"ca", ""}, {"cgn", "29ABC"}, {"cm", ""}, {"cn", "Ravi"}, {"nop", "1"}}));
}

TEST_F(WaiterReads, OnlineCustomerOrdersOfTheWindow) {
  App waiter = Connect(8);
  const std::string route = "/api/v2/get_cust_order_list";
  // With nothing to show, "coo" is null, and a back office answer without success counts as
  // nothing. A failed request gives "pa" 0 and a bare message as "pv", not the usual object with
  // error and msg.
  struct Case {
    std::string what;
    int status;
    std::string body;
    std::string pa;
    Json pv;
  };
  const Case cases[] = {
      {"none", 200, R"({"status":1,"data":[]})", "10", {{"coo", nullptr}}},
      {"no success", 200, R"({"status":0,"message":"x"})", "10", {{"coo", nullptr}}},
      {"two, one already on an invoice", 200,
       R"({"status":1,"data":[{"pre_order_id":"41","name":"A"},{"pre_order_id":"42","name":"B"}]})", "10",
       {{"coo", Json::array({{{"name", "B"}, {"pre_order_id", "42"}}})}}},
      {"back office down", 500, "oops", "0", "Server error fetching customer details."},
  };
  SaveKot(7, {Line(3, 20)});
  // The ids are stored as a JSON array in text. With 41 on table 7's invoice, the answer holding
  // 41 and 42 is cut down to 42.
  store_.Exec(R"(UPDATE invoice_master SET pre_order_id = '["41"]')");
  // Set as a number here and expected at the end as the text "30" in the request's "min".
  config::custOrderMinutes = 30;
  for (const Case& c : cases) {
    // The answer is set before the ask, since the action fetches from this route while it handles
    // the request.
    office_.Reply("POST", route, c.status, c.body);
    Json reply = waiter.Ask(10);
    EXPECT_EQ(reply["pa"], c.pa) << c.what << ": " << reply.dump();
    EXPECT_EQ(reply["pv"], c.pv) << c.what;
    EXPECT_EQ(reply["ss"], false) << c.what;
  }
  // The window is the same for the four cases, so checking the last request is enough.
  auto sent = office_.RequestsTo(route);
  ASSERT_FALSE(sent.empty());
  auto body = sent.back().JsonBody();
  ASSERT_TRUE(body.ok());
  EXPECT_EQ((*body)["min"], "30");
}

TEST_F(WaiterReads, EveryReadRefusesAGoneSessionOrTable) {
  App waiter = Connect(8);
  struct Case {
    int64_t ca;
    Json cv;
    Refusal want;
  };
  const std::string table_failed = "Server error fetching table details.";
  const Case missing_table[] = {
      {4, {{"tab_id", 404}}, {"0", table_failed}},
      {7, {{"tab_id", 404}}, {"0", table_failed}},
      {9, {{"tab_id", 404}}, {"0", table_failed}},
  };
  // These cases need a live session, so they run before the session rows are deleted; after that
  // the session refusal is the answer.
  for (const Case& c : missing_table) ExpectRefusal(waiter.Ask(c.ca, c.cv), c.want, std::to_string(c.ca));

  // The session row is gone (the point of sale disconnected the app).
  store_.Exec("DELETE FROM captain_master");
  // Table 7 exists, so the refusal comes from the missing session and not from the table.
  for (int64_t ca : {2, 4, 7, 9, 10}) {
    ExpectRefusal(waiter.Ask(ca, {{"tab_id", 7}}), {"0", "You are not active at POS, Login Again"},
                  std::to_string(ca));
  }
  // The session is checked before the back office is asked: the refused action 10 sent no request.
  EXPECT_TRUE(office_.RequestsTo("/api/v2/get_cust_order_list").empty());
}

}  // namespace
}  // namespace qd::server::test
