// The waiter app's writing actions through a real connection: KOTs (3),
// closing (5), edits (6), logout (8), customer details (11) and billing (12).
#include <thread>

#include <gmock/gmock.h>

#include "backend/controllers/after_commit.h"
#include "backend/controllers/kot_workflow.h"
#include "backend/database/models/kds_settings.h"
#include "backend/database/models/kot_printer_profiles.h"
#include "tests/server/waiter_fixture.h"
#include "tests/support/held_spooler.h"
#include "tests/support/restaurant/kitchen_profile.h"
#include "tests/support/wait.h"

namespace qd::server::test {
namespace {

using models::ordertest::Line;

class WaiterWrites : public WaiterActions {
 protected:
  // A KOT of `lines` sent by `app` on the table; the reply.
  Json AddKot(App& app, int64_t table_id, Json lines, Json extra = Json::object()) {
    Json cv = {{"table_id", table_id}, {"kot", std::move(lines)}};
    for (auto& [k, v] : extra.items()) cv[k] = v;
    return app.Ask(3, cv);
  }
  // The lines of a KOT as the app sends them back for an edit.
  Json StoredLines(int64_t kot_id) {
    auto lines = models::GetOrderItemsByKotId(db(), kot_id);
    EXPECT_TRUE(lines.ok());
    Json out = Json::array();
    for (const models::OrderItem& l : *lines) {
      if (l.SoftDelete != 0) continue;
      Json j = KotLine(l.ItemId, l.KotNcv != 0 ? 0 : l.ItemPrice, l.ItemQty, l.KotNcv);
      j["id"] = l.Id;
      out.push_back(j);
    }
    return out;
  }
  // The kitchen printer, printing every KOT on its own.
  void KitchenPrinter() {
    ASSERT_TRUE(models::SaveKotPrinterProfiles(db(), {qd::test::KitchenPrinterProfile()}).ok());
  }
};

TEST_F(WaiterWrites, KotOpensTheTableThenTakesTheNextInstance) {
  App waiter = Connect(8);
  App kitchen = Connect(9, kProductKitchen);

  Json first = AddKot(waiter, 7, Json::array({KotLine(3, 20, 2)}), {{"cd", {{"cn", "Asha"}, {"nop", 3}}}});
  ASSERT_EQ(first["pa"], "3") << first.dump();
  EXPECT_EQ(first["ss"], true);
  EXPECT_EQ(first["pv"], nullptr);
  const int64_t inv = TableInvoice(7);
  ASSERT_GT(inv, 0);
  EXPECT_EQ(TableRow(7).TabStatus, models::TableRunning);
  EXPECT_EQ(Instance(LastKot()), std::to_string(inv) + "_7_1");
  EXPECT_EQ(Invoice(inv).CreatedBy, 8);  // the connection's user
  EXPECT_EQ(Int("SELECT created_by FROM table_kot WHERE id = ?", {LastKot()}), 8);
  EXPECT_EQ(Invoice(inv).CustName.value_or(""), "Asha");
  EXPECT_EQ(Invoice(inv).NoOfPpl, 3);
  EXPECT_DOUBLE_EQ(Invoice(inv).InvTotalAmt.value_or(0), 40);  // recalculated

  // Pushes follow: "100" to the waiter apps, "57" to the kitchen apps.
  auto to_waiter = waiter.NextPush();
  ASSERT_TRUE(to_waiter);
  EXPECT_EQ((*to_waiter)["pa"], "100");
  auto to_kitchen = kitchen.ws->NextJson(2s);
  ASSERT_TRUE(to_kitchen);
  EXPECT_EQ((*to_kitchen)["pa"], "57");
  EXPECT_TRUE(events_.WaitFor("3"));

  ASSERT_EQ(AddKot(waiter, 7, Json::array({KotLine(1, 105)}), {{"cd", {{"cn", ""}}}})["pa"], "3");
  EXPECT_EQ(Instance(LastKot()), std::to_string(inv) + "_7_2");
  EXPECT_EQ(TableInvoice(7), inv);
  EXPECT_EQ(Invoice(inv).CustName.value_or(""), "Asha");  // an empty name keeps the stored one

  // A closed table takes the KOT and stays closed.
  SetTableStatus(7, models::TableClosed);
  ASSERT_EQ(AddKot(waiter, 7, Json::array({KotLine(3, 20)}))["pa"], "3");
  EXPECT_EQ(Instance(LastKot()), std::to_string(inv) + "_7_3");
  EXPECT_EQ(TableRow(7).TabStatus, models::TableClosed);
}

TEST_F(WaiterWrites, NoChargeLinesAreMarkedOneByOne) {
  App waiter = Connect(8);
  struct Case {
    int64_t table;
    std::vector<int64_t> codes;
    int64_t kot_code;
  };
  const Case cases[] = {{7, {2, 2}, 2}, {9, {2, 0}, 0}, {12, {0, 3}, 0}};
  for (const Case& c : cases) {
    Json lines = Json::array();
    for (int64_t code : c.codes) lines.push_back(KotLine(1, 105, 2, code));
    ASSERT_EQ(AddKot(waiter, c.table, lines)["pa"], "3");
    const int64_t kot = LastKot();
    EXPECT_EQ(Int("SELECT kot_ncv FROM table_kot WHERE id = ?", {kot}), c.kot_code) << c.table;
    auto stored = models::GetOrderItemsByKotId(db(), kot);
    ASSERT_TRUE(stored.ok());
    ASSERT_EQ(stored->size(), c.codes.size());
    for (size_t i = 0; i < c.codes.size(); ++i) {
      const models::OrderItem& l = (*stored)[i];
      const bool free = c.codes[i] >= 1;
      EXPECT_EQ(l.KotNcv, c.codes[i]);
      EXPECT_DOUBLE_EQ(l.ItemPrice, 105);
      EXPECT_EQ(l.ItemDiscType, free ? models::DiscountNoCharge : models::DiscountNone) << c.table << " " << i;
      EXPECT_DOUBLE_EQ(l.ItemDiscPct, free ? 100 : 0);
      EXPECT_DOUBLE_EQ(l.ItemDiscAmt, free ? 210 : 0);
    }
  }
}

TEST_F(WaiterWrites, PreOrderIdsAreStoredOnlyWhenGiven) {
  App waiter = Connect(8);
  ASSERT_EQ(AddKot(waiter, 7, Json::array({KotLine(3, 20)}), {{"pre_order_id", R"(["41","42"])"}})["pa"], "3");
  const int64_t inv = TableInvoice(7);
  for (const char* none : {"0", ""}) {
    ASSERT_EQ(AddKot(waiter, 7, Json::array({KotLine(3, 20)}), {{"pre_order_id", none}})["pa"], "3");
    EXPECT_EQ(Invoice(inv).PreOrderId.value_or("<none>"), R"(["41","42"])") << none;
  }
}

TEST_F(WaiterWrites, RefusedKotsWriteNothing) {
  App waiter = Connect(8);
  SetTableStatus(9, models::TableReserved);
  // Table 12 billed and awaiting payment.
  SaveKot(12, {Line(3, 20)});
  store_.Exec("UPDATE invoice_master SET inv_flag = 9, inv_status = 9");
  SetTableStatus(12, models::TablePendingCollection);
  const int64_t kots_before = Count("table_kot"), invoices_before = Count("invoice_master");
  const std::string long_ago = "2000-01-01 00:00:00";
  store_.Exec("UPDATE captain_master SET last_sync = ? WHERE session_id = ?", {long_ago, waiter.sid});

  struct Case {
    std::string what;
    Json cv;
    Refusal want;
  };
  const Json one = Json::array({KotLine(3, 20)});
  const Case cases[] = {
      {"reserved", {{"table_id", 9}, {"kot", one}},
       {"99", "Table T9 is currently reserved. Orders cannot be placed at this time."}},
      {"pending collection", {{"table_id", 12}, {"kot", one}},
       {"99", "Table T12 is billed and awaiting payment. Orders cannot be placed at this time."}},
      {"no such table", {{"table_id", 404}, {"kot", one}}, {"99", "Server error fetching table details."}},
      {"no lines", {{"table_id", 7}, {"kot", Json::array()}}, {"99", "KOT has no items."}},
      {"a line of 0", {{"table_id", 7}, {"kot", Json::array({KotLine(1, 105), KotLine(3, 20, 0)})}},
       {"99", "Quantity of item 3 must be at least 1, not 0"}},
      {"a line of -2", {{"table_id", 7}, {"kot", Json::array({KotLine(3, 20, -2)})}},
       {"99", "Quantity of item 3 must be at least 1, not -2"}},
      // Two at 1e308 would bill a total of Infinity; a negative price a
      // negative bill.
      {"a price of 1e308", {{"table_id", 7}, {"kot", Json::array({KotLine(3, 1e308, 2)})}},
       {"99", "Price of item 3 must be an amount from 0 to 1000000000, not 1e+308"}},
      {"a negative price", {{"table_id", 7}, {"kot", Json::array({KotLine(1, 105), KotLine(3, -105)})}},
       {"99", "Price of item 3 must be an amount from 0 to 1000000000, not -105"}},
      {"session row gone", {{"table_id", 7}, {"kot", one}, {"sid", waiter.sid + 100}},
       {"0", "You are not active at POS, Login Again"}},
  };
  for (const Case& c : cases) ExpectRefusal(waiter.Ask(3, c.cv), c.want, c.what);
  // A line whose quantity is a text: the request is unreadable.
  Json bad = KotLine(3, 20);
  bad["qty"] = "2";
  Json unreadable = waiter.Ask(3, {{"table_id", 7}, {"kot", Json::array({bad})}});
  EXPECT_EQ(unreadable["pa"], "0");
  EXPECT_EQ(unreadable["pv"], Json({{"error", 1}, {"msg", "Error parsing JSON data"}}));
  EXPECT_EQ(Count("table_kot"), kots_before);
  EXPECT_EQ(Count("invoice_master"), invoices_before);
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);
  EXPECT_TRUE(waiter.pushes.empty());
  // The rolled-back refusals still stamp the session on their own.
  EXPECT_NE(Text("SELECT last_sync FROM captain_master WHERE session_id = ?", {waiter.sid}), long_ago);
}

TEST_F(WaiterWrites, AFailedKotLeavesNothingAndItsResendIsProcessed) {
  App waiter = Connect(8);
  const Json cv = {{"table_id", 7}, {"kot", Json::array({KotLine(3, 20)})}, {"cd", {{"cn", "Ravi"}}}};
  struct Case {
    std::string fault;
    Refusal want;
  };
  const Case cases[] = {
      // The opening of the free table's invoice fails: its row, or setting
      // its table running (the KOT would land on an invoice no table holds).
      {"INSERT ON invoice_master", {"99", "KOT not Submitted, Try Again!"}},
      {"UPDATE ON tables", {"99", "KOT not Submitted, Try Again!"}},
      {"INSERT ON order_items", {"99", "KOT not Submitted, Try Again!"}},
      {"UPDATE OF cust_name ON invoice_master", {"99", "Customer Details not Submitted, Try Again!"}},
      // The invoice's recalculation: a KOT stored without it would leave a
      // total its lines do not make.
      {"UPDATE OF inv_total_amt ON invoice_master", {"99", "KOT not Submitted, Try Again!"}},
      // The message id cannot be recorded: the KOT is not stored either, so
      // a crash can never leave a stored KOT whose resend stores another.
      {"INSERT ON ws_msg_dedupe", {"99", "KOT not Submitted, Try Again!"}},
  };
  for (const Case& c : cases) {
    FailOn(c.fault);
    ExpectRefusal(waiter.Ask(3, cv, "m-" + c.fault), c.want, c.fault);
    EXPECT_EQ(Count("table_kot"), 0) << c.fault;
    EXPECT_EQ(Count("order_items"), 0) << c.fault;
    EXPECT_EQ(Count("invoice_master"), 0) << c.fault;
    EXPECT_EQ(Count("ws_msg_dedupe"), 0) << c.fault;
    EXPECT_EQ(TableRow(7).TabStatus, models::TableFree) << c.fault;
    store_.HealStore();
  }
  // The app sends the last one again: it is processed now, once, and its
  // mark is stored with it.
  const std::string id = "m-" + cases[std::size(cases) - 1].fault;
  Json again = waiter.Ask(3, cv, id);
  EXPECT_EQ(again["pa"], "3");
  EXPECT_EQ(again["msgId"], id);
  EXPECT_EQ(waiter.Ask(3, cv, id)["pa"], "3");  // the duplicate is only acknowledged
  EXPECT_EQ(Count("table_kot"), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM ws_msg_dedupe WHERE msg_id = ?", {id}), 1);
}

TEST_F(WaiterWrites, AWaiterAndTheCounterSavingOnOneTableGetOneInvoice) {
  constexpr int kPerWriter = 6;
  App a = Connect(8, kProductCaptain, "a");
  App b = Connect(9, kProductCaptain, "b");
  std::vector<std::thread> writers;
  std::atomic<int> ok{0};
  for (App* app : {&a, &b}) {
    writers.emplace_back([&, app] {
      for (int i = 0; i < kPerWriter; ++i) {
        Json reply = app->Ask(3, {{"table_id", 7}, {"kot", Json::array({KotLine(3, 20)})}});
        ok += reply["pa"] == "3";
      }
    });
  }
  writers.emplace_back([&] {
    for (int i = 0; i < kPerWriter; ++i) {
      controllers::SubmitKotRequest req;
      req.OrderDetails.TableID = 7;
      req.KotItems = {Line(3, 20)};
      auto id = controllers::SubmitKot(db(), req);
      ok += id.ok();
    }
  });
  for (auto& t : writers) t.join();
  EXPECT_EQ(ok, 3 * kPerWriter);
  EXPECT_EQ(Count("invoice_master"), 1);
  const int64_t inv = TableInvoice(7);
  EXPECT_EQ(Int("SELECT COUNT(DISTINCT kot_instance_id) FROM table_kot WHERE inv_id = ?", {inv}), 3 * kPerWriter);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM table_kot WHERE inv_id <> ?", {inv}), 0);
  EXPECT_DOUBLE_EQ(Invoice(inv).InvTotalAmt.value_or(0), 20.0 * 3 * kPerWriter);
}

// The waiter's KOT is the counter's save: the same order saved on two
// running tables, one from each, leaves the same rows and the same totals
// (only who saved it differs).
TEST_F(WaiterWrites, TheWaitersAndTheCountersSavesOfAnOrderLeaveTheSameRows) {
  App waiter = Connect(8);
  for (int64_t table : {7, 9}) SaveKot(table, {Line(3, 20)});
  struct Sent {
    int64_t item;
    double price;
    int64_t qty, ncv;
    std::string notes, addons;
  };
  const Sent order[] = {
      {1, 105, 2, 2, "", "[]"},  // a leading no-charge line
      {4, 60, 1, 0, "Less ice", R"([{"id":7,"name":"Mint","price":10}])"},
      {3, 20, 3, 0, "", "[]"},
  };
  controllers::SubmitKotRequest counter;
  counter.OrderDetails.TableID = 7;
  Json app_lines = Json::array();
  for (const Sent& l : order) {
    models::OrderItem line = Line(l.item, "item " + std::to_string(l.item), l.price, l.qty);
    line.KotNcv = l.ncv;
    line.KitCat = 4;
    line.SpInst = l.notes;
    line.VariantJsonStr = "[]";
    line.AddonsData = l.addons;
    counter.KotItems.push_back(line);
    Json sent = KotLine(l.item, l.price, l.qty, l.ncv);
    sent["notes"] = l.notes;
    sent["addons_json"] = l.addons;
    app_lines.push_back(sent);
  }
  auto saved = controllers::SubmitKot(db(), counter);
  ASSERT_TRUE(saved.ok()) << saved.error().Text();
  const int64_t at_counter = saved->Value;
  ASSERT_EQ(AddKot(waiter, 9, app_lines)["pa"], "3");
  const int64_t from_app = LastKot();

  auto rows = [&](int64_t kot) {
    return Text("SELECT kot_ncv || '|' || order_instance || '|' || is_edited || '|' || soft_delete FROM table_kot "
                "WHERE id = ?",
                {kot}) +
           " / " +
           Text("SELECT group_concat(item_id || '|' || item_name || '|' || item_price || '|' || item_qty || '|' || "
                "kit_cat || '|' || kot_ncv || '|' || sp_inst || '|' || item_disc_type || '|' || item_disc_pct || '|' "
                "|| item_disc_amt || '|' || vrnt_json || '|' || aoi_json || '|' || addon_price || '|' || is_edited "
                "|| '|' || soft_delete, ' ; ') FROM (SELECT * FROM order_items WHERE kot_id = ? ORDER BY id)",
                {kot});
  };
  auto totals = [&](int64_t table) {
    return Text("SELECT inv_total_amt || '|' || item_total_amt || '|' || inv_tax_amt || '|' || inv_amt_bf_tax || '|' "
                "|| round_off || '|' || inv_tax FROM invoice_master WHERE id = ?",
                {TableInvoice(table)});
  };
  EXPECT_EQ(rows(from_app), rows(at_counter));
  EXPECT_THAT(rows(at_counter), ::testing::HasSubstr("|9|100|210|"));  // the no-charge line is marked
  EXPECT_EQ(totals(9), totals(7));
  EXPECT_EQ(TableRow(9).TabStatus, TableRow(7).TabStatus);
}

TEST_F(WaiterWrites, CloseOrderOnlyOnARunningTable) {
  App waiter = Connect(8);
  SaveKot(7, {Line(3, 20)});
  SaveKot(12, {Line(3, 20)});
  SetTableStatus(12, models::TableClosed);
  Json closed = waiter.Ask(5, {{"tab_id", 7}, {"cd", {{"cm", "98450"}}}});
  EXPECT_EQ(closed["pa"], "5");
  EXPECT_EQ(TableRow(7).TabStatus, models::TableClosed);
  EXPECT_EQ(Invoice(TableInvoice(7)).CustMobile.value_or(""), "98450");
  EXPECT_TRUE(events_.WaitFor("5"));

  ExpectRefusal(waiter.Ask(5, {{"tab_id", 9}}), {"98", "Table T9 Invoice already generated."}, "free");
  ExpectRefusal(waiter.Ask(5, {{"tab_id", 12}}),
                {"99", "Table T12 is not in running status. Please refresh table screen."}, "closed");
  ExpectRefusal(waiter.Ask(5, {{"tab_id", 404}}), {"99", "Server error fetching table details for close order."},
                "missing");
  // The customer details fail: the table is not closed either.
  SaveKot(9, {Line(3, 20)});
  FailOn("UPDATE OF cust_mobile ON invoice_master");
  ExpectRefusal(waiter.Ask(5, {{"tab_id", 9}, {"cd", {{"cm", "1"}}}}),
                {"99", "Customer Details not Submitted, Try Again!"}, "customer");
  EXPECT_EQ(TableRow(9).TabStatus, models::TableRunning);
}

TEST_F(WaiterWrites, EditChangesTheLinesOfTheTablesKot) {
  App waiter = Connect(8);
  ASSERT_EQ(AddKot(waiter, 7, Json::array({KotLine(3, 20, 1), KotLine(1, 105, 1, 2)}))["pa"], "3");
  const int64_t kot = LastKot();
  Json lines = StoredLines(kot);
  ASSERT_EQ(lines.size(), 2u);
  // A quantity of 0 is refused with the edit's own text, nothing changed.
  lines[0]["qty"] = 0;
  ExpectRefusal(waiter.Ask(6, {{"table_id", 7}, {"kot_id", kot}, {"kot", lines}}),
                {"0", "Quantity of item 3 must be at least 1, not 0"}, "zero");
  EXPECT_EQ(Int("SELECT COUNT(*) FROM order_items WHERE item_qty < 1 OR is_edited <> 0"), 0);

  lines[0]["qty"] = 3;  // Water 1 -> 3; the no-charge Dal unchanged (sent at price 0)
  Json reply = waiter.Ask(6, {{"table_id", 7}, {"kot_id", kot}, {"kot", lines}});
  ASSERT_EQ(reply["pa"], "6") << reply.dump();
  EXPECT_TRUE(events_.WaitFor("6"));

  auto stored = models::GetOrderItemsByKotId(db(), kot);
  ASSERT_TRUE(stored.ok());
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ((*stored)[0].ItemQty, 3);
  EXPECT_EQ((*stored)[0].IsEdited, controllers::EditQty);
  // The no-charge line keeps its price and marks, and counts as unchanged.
  const models::OrderItem& dal = (*stored)[1];
  EXPECT_DOUBLE_EQ(dal.ItemPrice, 105);
  EXPECT_EQ(dal.ItemDiscType, models::DiscountNoCharge);
  EXPECT_DOUBLE_EQ(dal.ItemDiscPct, 100);
  EXPECT_DOUBLE_EQ(dal.ItemDiscAmt, 105);
  EXPECT_EQ(dal.IsEdited, controllers::EditNone);
  EXPECT_EQ(Int("SELECT is_edited FROM table_kot WHERE id = ?", {kot}), models::KotEdited);
  EXPECT_DOUBLE_EQ(Invoice(TableInvoice(7)).InvTotalAmt.value_or(0), 60);
}

// An edit or a customer's details whose recalculation fails change nothing:
// a total that its lines do not make is never committed.
TEST_F(WaiterWrites, AFailedRecalculationFailsAnEditAndTheCustomersDetails) {
  App waiter = Connect(8);
  ASSERT_EQ(AddKot(waiter, 7, Json::array({KotLine(3, 20, 1)}), {{"cd", {{"cn", "Asha"}}}})["pa"], "3");
  const int64_t kot = LastKot(), inv = TableInvoice(7);
  Json lines = StoredLines(kot);
  lines[0]["qty"] = 3;
  FailOn("UPDATE OF inv_total_amt ON invoice_master");
  ExpectRefusal(waiter.Ask(6, {{"table_id", 7}, {"kot_id", kot}, {"kot", lines}}),
                {"0", "could not calculate invoice for table 1: error updating invoice_master for invId 1: injected fault"},
                "edit");
  EXPECT_EQ(Int("SELECT item_qty FROM order_items WHERE kot_id = ?", {kot}), 1);
  EXPECT_EQ(Int("SELECT is_edited FROM table_kot WHERE id = ?", {kot}), 0);
  ExpectRefusal(waiter.Ask(11, {{"table_id", 7}, {"cd", {{"cn", "Ravi"}}}}),
                {"99", "Customer Details not Submitted, Try Again!"}, "customer");
  EXPECT_EQ(Invoice(inv).CustName.value_or(""), "Asha");
  EXPECT_DOUBLE_EQ(Invoice(inv).InvTotalAmt.value_or(0), 20);
}

// A print server that hangs holds no reply: a KOT's edit answers while the
// server still holds the KOT's first ticket, and the edit's ticket reaches
// the printer only after that one.
TEST_F(WaiterWrites, AHungPrinterHoldsNoEditAndAKotsTicketsKeepTheirOrder) {
  KitchenPrinter();
  qd::test::HeldSpooler printer;
  ServeWith(printer.Spooler());
  App waiter = Connect(8);
  ASSERT_EQ(AddKot(waiter, 7, Json::array({KotLine(3, 20, 1)}))["pa"], "3");
  const int64_t kot = LastKot();
  ASSERT_TRUE(printer.WaitArrived(1));

  Json lines = StoredLines(kot);
  lines[0]["qty"] = 2;
  Json reply = waiter.Ask(6, {{"table_id", 7}, {"kot_id", kot}, {"kot", lines}});
  ASSERT_EQ(reply["pa"], "6") << reply.dump();
  EXPECT_TRUE(printer.Ended().empty()) << "the edit's answer waited for the held ticket";
  // The connection reads its next request once the edit is done, its
  // ticket handed to the runner included: it waits in the printer's lane.
  ASSERT_EQ(waiter.Ask(90)["pa"], "90");
  EXPECT_EQ(runner_->PrintsWaiting(), 1u) << "the edit's ticket does not wait behind the first";
  EXPECT_EQ(printer.Arrived().size(), 1u);

  printer.Release();
  ASSERT_TRUE(printer.WaitEnded(2));
  const std::vector<std::string> steps = printer.Steps();
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[1].rfind("ended ", 0), 0u) << "the edit's ticket went out while the KOT's first was held";
  const std::vector<std::string> tickets = printer.Arrived();
  ASSERT_EQ(tickets.size(), 2u);
  const std::string edited_banner("\x1D\x42\x01 \x1D\x42\x00", 7);
  EXPECT_EQ(tickets[0].find(edited_banner), std::string::npos);
  EXPECT_NE(tickets[1].find(edited_banner), std::string::npos);
}

// A KOT of the waiter app that did not print is told to the counter's pages.
TEST_F(WaiterWrites, AKotThatDidNotPrintIsToldToThePage) {
  KitchenPrinter();
  qd::test::HeldSpooler printer(200ms);  // never answers
  ServeWith(printer.Spooler());
  App waiter = Connect(8);
  ASSERT_EQ(AddKot(waiter, 7, Json::array({KotLine(3, 20, 1)}))["pa"], "3");
  std::vector<Value> lost = events_.WaitForNamed(controllers::kPrintFailedEvent, 1);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0]["kind"].as_string(), "kot");
  EXPECT_EQ(lost[0]["id"].as_int(), LastKot());
  EXPECT_EQ(lost[0]["table"].as_string(), "T7");
  EXPECT_EQ(lost[0]["printer"].as_string(), "kitchen");
  EXPECT_EQ(lost[0]["error"].as_string(), "print server held did not answer within 200 ms");
}

TEST_F(WaiterWrites, EditOnlyALiveKotOfTheTablesOrder) {
  App waiter = Connect(8);
  const int64_t own = SaveKot(7, {Line(3, 20)});
  const int64_t other = SaveKot(9, {Line(3, 20)});
  const int64_t gone = SaveKot(7, {Line(3, 20)});
  store_.Exec("UPDATE table_kot SET soft_delete = 1 WHERE id = ?", {gone});
  SaveKot(12, {Line(3, 20)});
  SetTableStatus(12, models::TableClosed);
  const int64_t twelve = LastKot();
  // Table 9 was billed and freed, and its next order has begun: the KOT of
  // the billed order is still on a stale screen.
  store_.Exec("UPDATE invoice_master SET inv_flag = 9, inv_status = 9 WHERE id = ?", {TableInvoice(9)});
  store_.Exec("UPDATE tables SET tab_status = 1, inv_id = -1 WHERE id = 9");
  SaveKot(9, {Line(1, 105)});

  const std::string stale = "This KOT is no longer part of the table's order. Please refresh table screen.";
  struct Case {
    std::string what;
    int64_t table, kot;
    Refusal want;
  };
  const Case cases[] = {
      {"another table's KOT", 7, other, {"0", stale}},
      {"the table's billed order", 9, other, {"0", stale}},
      {"a deleted KOT", 7, gone, {"0", stale}},
      {"no such KOT", 7, 999, {"0", stale}},
      {"closed table", 12, twelve, {"0", "Invalid table status"}},
      {"no such table", 14, own, {"99", "Server error fetching table details."}},
  };
  const std::string before = Text("SELECT group_concat(id || ':' || item_qty || ':' || soft_delete) FROM order_items");
  for (const Case& c : cases) {
    // The edit would remove every line.
    ExpectRefusal(waiter.Ask(6, {{"table_id", c.table}, {"kot_id", c.kot}, {"kot", Json::array()}}), c.want, c.what);
  }
  EXPECT_EQ(Text("SELECT group_concat(id || ':' || item_qty || ':' || soft_delete) FROM order_items"), before);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM table_kot WHERE is_edited <> 0 OR soft_delete <> 0"), 1);  // `gone` only
  EXPECT_EQ(Count("invoice_master"), 4);
}

TEST_F(WaiterWrites, RemovingEveryLineOfTheOnlyKotFreesTheTable) {
  App waiter = Connect(8);
  ASSERT_EQ(AddKot(waiter, 7, Json::array({KotLine(3, 20)}))["pa"], "3");
  const int64_t kot = LastKot(), inv = TableInvoice(7);
  Json reply = waiter.Ask(6, {{"table_id", 7}, {"kot_id", kot}, {"kot", Json::array()}});
  EXPECT_EQ(reply["pa"], "6") << reply.dump();
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);
  EXPECT_EQ(TableInvoice(7), -1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master WHERE id = ?", {inv}), 0);
  EXPECT_EQ(Count("table_kot"), 0);
}

// The clean-up of the invoice an edit emptied commits with the edit: when
// it fails the reply's refusal is the truth (the KOT is as it was, no ticket
// goes to the kitchen), and the waiter's retry applies the edit once.
TEST_F(WaiterWrites, AnEditWhoseCleanUpFailsChangesNothingAndItsRetryEditsOnce) {
  KitchenPrinter();
  qd::test::HeldSpooler printer;
  printer.Release();
  ServeWith(printer.Spooler());
  App waiter = Connect(8);
  ASSERT_EQ(AddKot(waiter, 7, Json::array({KotLine(3, 20)}))["pa"], "3");
  const int64_t kot = LastKot(), inv = TableInvoice(7);
  store_.Exec(
      "CREATE TRIGGER keep_invoice BEFORE DELETE ON invoice_master BEGIN SELECT RAISE(ABORT, 'injected fault'); END");

  const Json remove_all = {{"table_id", 7}, {"kot_id", kot}, {"kot", Json::array()}};
  Json refused = waiter.Ask(6, remove_all);
  EXPECT_EQ(refused["pa"], "0") << refused.dump();
  EXPECT_EQ(refused["ss"], false);
  EXPECT_EQ(Int("SELECT soft_delete FROM table_kot WHERE id = ?", {kot}), 0);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM order_items WHERE kot_id = ? AND soft_delete = 0", {kot}), 1);
  EXPECT_EQ(TableRow(7).TabStatus, models::TableRunning);

  store_.Exec("DROP TRIGGER keep_invoice");
  Json retried = waiter.Ask(6, remove_all);
  EXPECT_EQ(retried["pa"], "6") << retried.dump();
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master WHERE id = ?", {inv}), 0);

  // The tickets are posted to the runner as the answers go out, so an
  // answer can come before its ticket is on a lane: the second ticket's end
  // is waited for, then nothing more is left on the runner.
  ASSERT_TRUE(printer.WaitEnded(2));
  ASSERT_TRUE(runner_->WaitIdle(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  EXPECT_EQ(printer.Ended().size(), 2u);  // the KOT's and the retry's cancelled one
}

TEST_F(WaiterWrites, CustomerDetailsAreWrittenAsSent) {
  App waiter = Connect(8);
  ASSERT_EQ(AddKot(waiter, 7, Json::array({KotLine(3, 20)}), {{"cd", {{"cn", "Asha"}, {"cm", "111"}, {"nop", 4}}}})["pa"],
            "3");
  const int64_t inv = TableInvoice(7);
  Json reply = waiter.Ask(11, {{"table_id", 7}, {"cd", {{"cn", ""}, {"cm", "222"}, {"nop", 0}}}});
  EXPECT_EQ(reply["pa"], "11");
  EXPECT_EQ(Invoice(inv).CustName.value_or("<null>"), "");  // cleared
  EXPECT_EQ(Invoice(inv).CustMobile.value_or(""), "222");
  EXPECT_EQ(Invoice(inv).NoOfPpl, 4);  // 0 persons keeps the number
  EXPECT_TRUE(events_.WaitFor("11"));

  SetTableStatus(7, models::TableClosed);
  ExpectRefusal(waiter.Ask(11, {{"table_id", 7}, {"cd", {{"cn", "X"}}}}), {"0", "Invalid table status"}, "closed");
  ExpectRefusal(waiter.Ask(11, {{"table_id", 404}}), {"99", "Server error fetching table details."}, "missing");
}

TEST_F(WaiterWrites, LogoutEndsTheSessionAndKeepsTheConnection) {
  App waiter = Connect(8);
  Json reply = waiter.Ask(8);
  EXPECT_EQ(reply["pa"], "8");
  EXPECT_EQ(reply["ss"], true);
  ASSERT_TRUE(events_.WaitFor("8"));
  EXPECT_EQ(Count("captain_master"), 0);
  EXPECT_EQ(Server().Registry().GetClient(waiter.sid), nullptr);
  bool with_user = false;
  for (const Value& p : events_.Payloads()) with_user = with_user || (p["action"] == Value("8") && p["user_id"] == Value("8"));
  EXPECT_TRUE(with_user);
  ExpectRefusal(waiter.Ask(2), {"0", "You are not active at POS, Login Again"}, "after logout");
}

// ---- Billing ---------------------------------------------------------------

class WaiterBilling : public WaiterWrites {
 protected:
  void SetUp() override {
    WaiterWrites::SetUp();
    waiter_ = Connect(8);
    ASSERT_EQ(AddKot(waiter_, 7, Json::array({KotLine(3, 20, 1), KotLine(3, 20, 1)}))["pa"], "3");
    inv_ = TableInvoice(7);
  }
  Json Bill(int64_t ui, double received = 40, const std::string& msg_id = "") {
    Json request = {{"ca", 12},
                    {"msgId", msg_id},
                    {"ui", ui},
                    {"cv",
                     {{"sid", waiter_.sid},
                      {"tab_id", 7},
                      {"total_rcpt_amount", received},
                      {"rcpt_data", Json::array({{{"acc_id", 1}, {"amt", received}}})},
                      {"cd", {{"cn", "Meera"}}}}}};
    EXPECT_TRUE(waiter_.ws->SendJson(request).ok());
    while (auto m = waiter_.ws->NextJson()) {
      if ((*m)["pa"] != "100" && (*m)["pa"] != "57") return *m;
    }
    return Json();
  }
  bool Billed() { return Invoice(inv_).InvFlag == models::InvoiceBilled; }

  App waiter_;
  int64_t inv_ = 0;
};

TEST_F(WaiterBilling, OnlyTheSessionsUserWithTheRightBills) {
  GrantBilling(9);
  struct Case {
    std::string what;
    int64_t ui;
    Refusal want;
  };
  const Case cases[] = {
      {"no billing right", 8, {"98", "You do not have permission to generate invoices."}},
      {"another user than the session's", 9, {"98", "You do not have permission to generate invoices."}},
      {"unknown user", 77, {"99", "Server error checking billing permission."}},
  };
  for (const Case& c : cases) ExpectRefusal(Bill(c.ui), c.want, c.what);
  EXPECT_FALSE(Billed());
}

TEST_F(WaiterBilling, PendingKitchenItemsStopTheBillWhileNoticesAreOn) {
  GrantBilling(8);
  Json reply = Bill(8);
  EXPECT_EQ(reply["pa"], "97") << reply.dump();
  EXPECT_EQ(reply["ss"], false);
  ASSERT_EQ(reply["pv"]["pending_items"].size(), 2u);
  EXPECT_EQ(reply["pv"]["pending_items"][0]["item_id"], 3);
  EXPECT_FALSE(Billed());
  EXPECT_EQ(TableRow(7).TabStatus, models::TableRunning);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM order_items WHERE isd <> 0"), 0);
}

TEST_F(WaiterBilling, WithoutNoticesTheWaiterDeliversAndTheTableIsBilledInTheirName) {
  GrantBilling(8);
  ASSERT_TRUE(models::SaveKDSSettings(db(), {.EnableKds = true, .ShowKDSScreen = true, .ShowKDSNoti = false}).ok());
  Json reply = Bill(8);
  ASSERT_EQ(reply["pa"], "12") << reply.dump();
  EXPECT_EQ(reply["pv"]["inv_id"], inv_);
  EXPECT_TRUE(Billed());
  EXPECT_EQ(Invoice(inv_).CustName.value_or(""), "Meera");
  EXPECT_EQ(Invoice(inv_).InvDiscType.value_or(0), 0);
  EXPECT_EQ(TableRow(7).TabStatus, models::TableFree);  // 40 received covers 40
  // The waiter who billed delivered the lines and received the payment, not
  // the user logged in at the counter (9). The delivery state depends on
  // the clock: the stamps are India wall clock, the test runs in UTC.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM order_items WHERE isd <> 0 AND dlvr_by = 8"), 2);
  EXPECT_EQ(Invoice(inv_).PymtStatus, models::PaymentPaid);
  EXPECT_EQ(Invoice(inv_).PymtRcvdById, 8);
  EXPECT_EQ(Invoice(inv_).PymtRcvdBy, "WTR");
  EXPECT_TRUE(events_.WaitFor("12"));
}

TEST_F(WaiterBilling, AKitchenStepThatCannotReadAnswersInTheAppsWords) {
  GrantBilling(8);
  struct Case {
    const char* breakage;
    const char* repair;
    Refusal want;
  } cases[] = {
      {"ALTER TABLE order_items RENAME TO order_items_gone", "ALTER TABLE order_items_gone RENAME TO order_items",
       {"99", "Server error checking pending kitchen items."}},
      {"ALTER TABLE resto_kds_settings RENAME TO kds_gone", "ALTER TABLE kds_gone RENAME TO resto_kds_settings",
       {"99", "Server error loading KDS settings."}},
  };
  for (const auto& c : cases) {
    store_.Exec(c.breakage);
    Json reply = Bill(8);
    store_.Exec(c.repair);
    ExpectRefusal(reply, c.want, c.breakage);
  }
  EXPECT_FALSE(Billed());
}

// The bill, last_sync and the message id are one commit: a mark that fails
// leaves none of them written.
TEST_F(WaiterBilling, AFailedMarkLeavesTheTableUnbilledAndItsResendBillsOnce) {
  GrantBilling(8);
  ASSERT_TRUE(models::SaveKDSSettings(db(), {.EnableKds = false}).ok());
  const std::string aged = "2000-01-01 00:00:00";
  store_.Exec("UPDATE captain_master SET last_sync = ? WHERE session_id = ?", {aged, waiter_.sid});
  auto lastSync = [&] { return Text("SELECT last_sync FROM captain_master WHERE session_id = ?", {waiter_.sid}); };
  FailOn("INSERT ON ws_msg_dedupe");
  ExpectRefusal(Bill(8, 40, "bill-7"), {"99", "Failed to generate invoice, please try again."}, "mark fails");
  EXPECT_FALSE(Billed());
  EXPECT_EQ(TableRow(7).TabStatus, models::TableRunning);
  EXPECT_EQ(lastSync(), aged);
  store_.HealStore();
  ASSERT_EQ(Bill(8, 40, "bill-7")["pa"], "12");
  EXPECT_TRUE(Billed());
  EXPECT_NE(lastSync(), aged);
  EXPECT_EQ(Bill(8, 40, "bill-7")["pv"], nullptr);  // the resend is only acknowledged
  EXPECT_EQ(Int("SELECT COUNT(*) FROM invoice_master WHERE inv_flag = ?", {models::InvoiceBilled}), 1);
}

TEST_F(WaiterBilling, TheBillAnswersOnceCommittedAndItsUploadFollows) {
  GrantBilling(8);
  ASSERT_TRUE(models::SaveKDSSettings(db(), {.EnableKds = false}).ok());
  net_->Hasnet = true;
  net_->ModeStatus = services::kModeOnline;
  office_.Reply("POST", "/api/v2/gen_inv", 200, R"({"status":1,"data":[]})");
  office_.Stall("POST", "/api/v2/gen_inv", std::chrono::minutes(10));  // a back office that takes its time
  Json reply = Bill(8);
  ASSERT_EQ(reply["pa"], "12") << reply.dump();
  EXPECT_TRUE(Billed());
  EXPECT_EQ(office_.AnswersTo("/api/v2/gen_inv"), 0u) << "the bill's answer waited for its upload";
  ASSERT_TRUE(qd::test::WaitUntil("the bill's upload", [&] { return !office_.RequestsTo("/api/v2/gen_inv").empty(); }));
  EXPECT_EQ(office_.RequestsTo("/api/v2/gen_inv").size(), 1u);
  office_.Stop();  // the upload ends unanswered
}

TEST_F(WaiterBilling, APaymentNoBillCanHoldIsRefusedInTheAppsWords) {
  GrantBilling(8);
  ASSERT_TRUE(models::SaveKDSSettings(db(), {.EnableKds = false}).ok());
  ExpectRefusal(Bill(8, -40), {"99", "Payment amount must be an amount from 0 to 1000000000, not -40"}, "negative");
  EXPECT_FALSE(Billed());
  EXPECT_EQ(TableRow(7).TabStatus, models::TableRunning);
}

TEST_F(WaiterBilling, OnlyARunningTableIsBilled) {
  GrantBilling(8);
  ASSERT_TRUE(models::SaveKDSSettings(db(), {.EnableKds = false}).ok());
  SetTableStatus(7, models::TableClosed);
  ExpectRefusal(Bill(8), {"99", "Table T7 is not ready for billing. Please refresh table screen."}, "closed");
  EXPECT_FALSE(Billed());
  SetTableStatus(7, models::TableRunning);
  // Part payment: billed, the table waits for the rest.
  ASSERT_EQ(Bill(8, 15)["pa"], "12");
  EXPECT_EQ(TableRow(7).TabStatus, models::TablePendingCollection);
}

}  // namespace
}  // namespace qd::server::test
