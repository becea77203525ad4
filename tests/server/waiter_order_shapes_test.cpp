/*
 * Checks the JSON built from a table's KOTs and from its invoice, down to key names, number or
 * text type, and null against empty. Rows are written through the order fixture, read back by way
 * of the table's current invoice, converted and compared with literals; two tests also build KOTs
 * in memory. A KOT has to be saved before its table is read, because the table row supplies the
 * invoice id and the status that the shapes carry.
 */
#include "backend/server/waiter_order_shapes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/core/json.h"
#include "tests/support/log_capture.h"
#include "tests/support/restaurant/order_fixture.h"

namespace qd::server {
namespace {

using ::testing::ElementsAreArray;
using models::ordertest::Line;

class OrderShapes : public models::ordertest::OrderStore {
 protected:
  // Takes the line by value, so the stamps set here stay out of the caller's copy. The fixed time
  // is used when the caller gave none, while CreatedBy becomes 8 in either case. A failed insert
  // is recorded as a test failure and yields 0, and the test runs on.
  int64_t AddLine(int64_t kot_id, models::OrderItem line) {
    line.KotId = kot_id;
    if (!line.CreatedAt) line.CreatedAt = "2025-03-07 18:05:09";
    line.CreatedBy = 8;
    auto id = models::InsertOrderItem(db(), line);
    EXPECT_TRUE(id.ok()) << id.error().Text();
    return id.ok() ? *id : 0;
  }
  // Finds the KOTs through the table's current invoice, so a KOT must have been saved on the table
  // first. A failed read gives an empty list, which the caller's size check has to catch before it
  // indexes.
  std::vector<models::TableKot> Kots(int64_t table_id) {
    auto kots = models::GetKotsByInvId(db(), TableInvoice(table_id), false);
    EXPECT_TRUE(kots.ok()) << kots.error().Text();
    return kots.ok() ? *kots : std::vector<models::TableKot>{};
  }
};

TEST_F(OrderShapes, OrderOfATableWithItsKotsAndLines) {
  // Saved without lines, so that AddLine can store lines with fields of their own, in the order in
  // which they are checked below.
  int64_t kot = SaveKot(7, {});
  models::OrderItem dal = Line(1, 33.5, 3);
  dal.KitCat = 4;
  dal.SpInst = R"(["less oil"])";
  dal.VrntJson = R"([{"name":"Full"}])";
  dal.AoiJson = "[]";
  dal.AddonPrice = 0;
  int64_t dal_id = AddLine(kot, dal);
  models::OrderItem removed = Line(2, "Wine", 40, 3, 1);
  removed.SoftDeleteAt = "2025-03-07 18:10:00";
  removed.SoftDeleteBy = 9;
  removed.IsEdited = 3;
  AddLine(kot, removed);
  // Two at a stored price of 0 with a discount of 40: subtracting the discount would give -40, so
  // the amount checked below shows that it is left out.
  models::OrderItem free_water = Line(3, 0, 2, models::NcvNoCharge);
  free_water.ItemDiscType = models::DiscountNoCharge;
  free_water.ItemDiscPct = 100;
  free_water.ItemDiscAmt = 40;
  free_water.IsDelivered = 1;
  free_water.DeliveredAt = 6;
  free_water.DeliveredBy = 9;
  AddLine(kot, free_water);

  std::vector<models::TableKot> kots = Kots(7);
  ASSERT_EQ(kots.size(), 1u);
  const models::Table table = TableRow(7);
  json::Json order = ConvertKotDetailsToOrder(kots, table);

  const json::Json& o = order["order"];
  // Compared as dumped text because that also pins the type: a status sent as a string would dump
  // with quotes.
  EXPECT_EQ(json::Dump(o["tab_status"]), "2");
  EXPECT_EQ(o["table_id"], 7);
  EXPECT_EQ(o["table_name"], "T7");
  EXPECT_EQ(o["table_type"], 1);

  const json::Json& k = o["kot_instance"][0];
  // The key list is compared whole and in order, so a key added, dropped or renamed fails here
  // even if no value check mentions it.
  std::vector<std::string> kot_keys;
  for (const auto& [key, value] : k.items()) kot_keys.push_back(key);
  EXPECT_THAT(kot_keys, ElementsAreArray({"instance", "item", "kitchenName", "kot_id", "kot_instance_id",
                                          "kot_order_date", "orderId", "short_name", "soft_delete"}));
  EXPECT_EQ(k["instance"], 1);
  EXPECT_EQ(k["kitchenName"], "");
  EXPECT_EQ(k["kot_id"], kot);
  // Joins invoice id, table id and instance number; invoice 15 would give 15_7_1.
  EXPECT_EQ(k["kot_instance_id"], fmt::format("{}_7_1", table.InvId));
  EXPECT_EQ(k["kot_order_date"], kots[0].OrderDate);
  EXPECT_EQ(k["orderId"], table.InvId);
  EXPECT_EQ(k["short_name"], "CSH");
  EXPECT_EQ(k["soft_delete"], 0);
  // Stops the test before indexes 0 to 2 are used, and shows that the removed line is counted with
  // the live ones.
  ASSERT_EQ(k["item"].size(), 3u);

  // The literal doubles its braces since fmt reads single ones as placeholders; the two left
  // single take the line id and the KOT id. The amount is text, 3 x 33.5 = "100.5", while
  // item_price stays a number, and order_date repeats the line's creation time.
  EXPECT_EQ(json::Dump(k["item"][0]),
            fmt::format(R"({{"addon_price":0,"addons_json":"[]","created_at":"2025-03-07 18:05:09","dlvr_by":0,"dtd":0,)"
                        R"("id":{},"is_edited":0,"isd":0,"item_amt":"100.5","item_disc_amt":0,"item_disc_pct":0,)"
                        R"("item_disc_type":0,"item_id":1,"item_name":"item 1","item_price":33.5,"kitchen_cat_id":4,)"
                        R"("kot_id":{},"kot_ncv":0,"order_date":"2025-03-07 18:05:09","qty":3,"short_name":"CSH",)"
                        R"("soft_delete":0,"soft_delete_at":{{"String":"","Valid":false}},)"
                        R"("soft_delete_by":{{"Int64":0,"Valid":false}},"sp_inst":"[\"less oil\"]",)"
                        R"("variant_json":"[{{\"name\":\"Full\"}}]"}})",
                        dal_id, kot));

  // A removed line stays in its KOT with its removal marks.
  const json::Json& r = k["item"][1];
  EXPECT_EQ(r["soft_delete"], 1);
  // The stored 2025-03-07 18:10:00 comes out in the form with T and Z, unlike created_at above,
  // which keeps its space.
  EXPECT_EQ(json::Dump(r["soft_delete_at"]), R"({"String":"2025-03-07T18:10:00Z","Valid":true})");
  EXPECT_EQ(json::Dump(r["soft_delete_by"]), R"({"Int64":9,"Valid":true})");
  EXPECT_EQ(r["item_amt"], "120.0");

  // A no-charge line goes as stored; its amount is quantity x stored price.
  const json::Json& w = k["item"][2];
  EXPECT_EQ(w["kot_ncv"], 1);
  EXPECT_EQ(w["item_disc_type"], 9);
  EXPECT_EQ(json::Dump(w["item_disc_amt"]), "40");
  EXPECT_EQ(w["item_amt"], "0.0");
  EXPECT_EQ(w["isd"], 1);
  EXPECT_EQ(w["dtd"], 6);
  EXPECT_EQ(w["dlvr_by"], 9);
}

// The amount is text with one decimal. 0.25 is exact in binary, so it lies midway between 0.2 and
// 0.3, and the expected result is the even digit, 0.2.
TEST_F(OrderShapes, ItemAmountUsesQuantityAndPriceOnly) {
  struct Case {
    int64_t qty;
    double price;
    const char* amt;
  } cases[] = {{3, 33.5, "100.5"}, {3, 40, "120.0"}, {1, 0.25, "0.2"}, {2, 0, "0.0"}, {0, 99, "0.0"}};
  for (const Case& c : cases) {
    models::TableKot kot;
    models::OrderItem line = Line(1, c.price, c.qty);
    // The add-on price and the discount are set in each case to prove that they stay out: if
    // either counted, 3 x 33.5 would not come to 100.5.
    line.AddonPrice = 50;
    line.ItemDiscAmt = 10;
    line.CreatedAt = "2025-03-07T18:05:09Z";
    kot.Item.push_back(line);
    json::Json order = ConvertKotDetailsToOrder({kot}, models::Table{});
    EXPECT_EQ(order["order"]["kot_instance"][0]["item"][0]["item_amt"], c.amt) << c.qty << " x " << c.price;
  }
}

TEST_F(OrderShapes, EmptyListsAreNullAndMissingTimesTheZeroDate) {
  SaveKot(9, {Line(1, 10)});
  models::Table table = TableRow(9);
  // A list without KOTs gives null, not an empty array. The status is 2 because the KOT saved
  // above set the table running.
  EXPECT_EQ(json::Dump(ConvertKotDetailsToOrder({}, table)),
            R"({"order":{"kot_instance":null,"tab_status":2,"table_id":9,"table_name":"T9","table_type":1}})");

  models::TableKot kot;
  kot.Id = 5;
  kot.ShortName = "--";
  models::OrderItem no_time = Line(1, 10);
  no_time.Id = 41;
  kot.Item.push_back(no_time);
  models::TableKot empty;
  // Must exist before the conversion, since the missing time is logged while the lines are
  // converted.
  qd::test::LogCapture log;
  json::Json order = ConvertKotDetailsToOrder({kot, empty}, table);
  const json::Json& item = order["order"]["kot_instance"][0]["item"][0];
  EXPECT_EQ(item["order_date"], "0001-01-01 00:00:00");
  EXPECT_EQ(item["created_at"], "0001-01-01 00:00:00");
  // Two fields fall back to the zero date, yet the missing time is logged once.
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(order["order"]["kot_instance"][1]["item"].is_null());
  // A KOT read without its invoice id takes the table's.
  EXPECT_EQ(order["order"]["kot_instance"][1]["orderId"], table.InvId);
}

TEST_F(OrderShapes, InvoiceAsOneObjectOfPlainValues) {
  SaveKot(7, {Line(1, 105, 2)});
  models::InvoiceMaster invoice = Invoice(TableInvoice(7));
  json::Json shape = ConvertInvoiceDetailsToJSON(invoice);
  ASSERT_TRUE(shape.is_array());
  ASSERT_EQ(shape.size(), 1u);
  const json::Json& o = shape[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : o.items()) keys.push_back(key);
  // These are 49 keys, the number the bill action's test expects too, so a change of the shape has
  // to be made in both places.
  EXPECT_THAT(keys,
              ElementsAreArray({"created_at",     "created_by",      "cust_add",        "cust_cat_id",
                                "cust_gst_no",    "cust_mobile",     "cust_name",       "discount_percentage",
                                "id",             "inv_amt_bf_tax",  "inv_by",          "inv_by_id",
                                "inv_date",       "inv_disc",        "inv_disc_code_id", "inv_disc_type",
                                "inv_flag",       "inv_id",          "inv_ncv",         "inv_no",
                                "inv_sr_no",      "inv_status",      "inv_tax",         "inv_tax_amt",
                                "inv_tmpl_id",    "inv_total_amt",   "inv_type",        "invoicing",
                                "item_total_amt", "last_instance",   "no_of_ppl",       "oms_date",
                                "oms_date_id",    "order_closed",    "order_closed_by", "promo_meta",
                                "pymt_rcvd_by",   "pymt_rcvd_by_id", "pymt_status",     "rcpt_amt",
                                "receipt",        "round_off",       "short_name",      "tab_label",
                                "table_id",       "updated",         "updated_at",      "updated_by",
                                "user_id"}));
  EXPECT_EQ(o["id"], invoice.Id);
  EXPECT_EQ(o["table_id"], 7);
  // An invoice without customer or discount data gives "" and 0, not null or the String and Valid
  // pair that a line's removal time has.
  EXPECT_EQ(o["cust_name"], "");
  EXPECT_EQ(o["inv_disc_code_id"], 0);
  EXPECT_EQ(o["last_instance"], invoice.LastInstance);
  EXPECT_EQ(o["inv_total_amt"], invoice.InvTotalAmt.value_or(0));
}

}  // namespace
}  // namespace qd::server
