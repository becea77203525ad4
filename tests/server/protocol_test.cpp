/*
 * Pins down the wire format between the server and its clients in both directions, with no socket
 * or store involved. Request text goes through ReadRequest, which gives either a filled message or
 * an error. Replies and pushes go through EncodeMessage, whose exact bytes are compared, and
 * PrintedForm gives the same message as log text. The tests share no state, so they can run in any
 * order.
 */
#include "backend/server/protocol.h"

#include <gtest/gtest.h>

namespace qd::server {
namespace {

// Keys match whatever their letter case, so "CA" fills Ca and "NOP" fills Nop. Unknown keys such
// as "extra" are skipped, even with nested values, and a null string reads as empty.
TEST(ReadRequest, FieldsAndLooseKeys) {
  auto m = ReadRequest(R"({"CA": 3, "Ui": 7, "imei": "A1", "di": null, "msgid": "m-1", "extra": [1, {"x": 2}],
                           "cv": {"SID": 12, "table_id": 4, "cd": {"cn": "Ravi", "NOP": 2},
                                  "kot": [{"item_id": 5, "qty": 2, "item_price": 10.5, "notes": "less oil"}, null],
                                  "rcpt_data": [{"acc_id": 1, "amt": 99}], "total_rcpt_amount": 99,
                                  "kot_ids": "12,13", "lst": 1700000000000}})");
  ASSERT_TRUE(m.ok()) << m.error().Text();
  EXPECT_EQ(m->Ca, 3);
  EXPECT_EQ(m->Ui, 7);
  EXPECT_EQ(m->Imei, "A1");
  EXPECT_EQ(m->Di, "");
  EXPECT_EQ(m->MsgID, "m-1");
  EXPECT_EQ(m->Cv.Sid, 12);
  EXPECT_EQ(m->Cv.TableID, 4);
  EXPECT_EQ(m->Cv.Cd.Cn, "Ravi");
  EXPECT_EQ(m->Cv.Cd.Nop, 2);
  // The size is asserted, not just expected, because the lines below index into the list.
  ASSERT_EQ(m->Cv.Kot.size(), 2u);
  EXPECT_EQ(m->Cv.Kot[0].ItemID, 5);
  EXPECT_EQ(m->Cv.Kot[0].Qty, 2);
  EXPECT_DOUBLE_EQ(m->Cv.Kot[0].ItemPrice, 10.5);
  EXPECT_EQ(m->Cv.Kot[0].Notes, "less oil");
  EXPECT_EQ(m->Cv.Kot[1].ItemID, 0);  // a null line reads as an empty one
  ASSERT_EQ(m->Cv.RcptData.size(), 1u);
  EXPECT_EQ(m->Cv.RcptData[0].AccId, 1);
  EXPECT_DOUBLE_EQ(m->Cv.TotalRcptAmount, 99);
  EXPECT_EQ(m->Cv.KotIDs, "12,13");
  // This value does not fit in 32 bits, so the field has to stay 64 bits wide.
  EXPECT_EQ(m->Cv.Lst, 1700000000000);
}

TEST(ReadRequest, WhatMakesAMessageUnreadable) {
  struct Case {
    const char* text;
    bool readable;
  };
  // Null is accepted at every level tried here, but a wrong type is not converted: "90" is no
  // integer. Integer fields also refuse 1.0 and 1e2, while an amount takes 1.5e2. The largest
  // 64-bit value, 9223372036854775807, passes and one more fails instead of wrapping.
  const Case cases[] = {
      {R"({"ca": 90})", true},
      {"null", true},  // reads as an empty request
      {R"({"ca": null, "cv": null, "msgId": null})", true},
      {R"({"ca": -0})", true},
      {R"({"cv": {"kot": null, "rcpt_data": null}})", true},
      {R"({"ca": 9223372036854775807})", true},
      {R"({"cv": {"total_rcpt_amount": 1.5e2}})", true},
      {"not json", false},
      {"", false},
      {R"({"ca": 90} trailing)", false},
      {R"({"ca": "90"})", false},
      {R"({"ca": 1.0})", false},
      {R"({"ca": 1e2})", false},
      {R"({"ca": 9223372036854775808})", false},
      {R"({"ca": 99999999999999999999999})", false},
      {R"({"ca": true})", false},
      {R"({"msgId": 5})", false},
      {R"({"cv": "x"})", false},
      {R"({"cv": {"kot": {}}})", false},
      {R"({"cv": {"kot": [1]}})", false},
      {R"({"cv": {"cd": {"nop": "2"}}})", false},
      {R"({"cv": {"rcpt_data": [{"amt": "5"}]}})", false},
      {"[1, 2]", false},
      {"42", false},
      {R"("text")", false},
  };
  for (const auto& c : cases) {
    auto m = ReadRequest(c.text);
    EXPECT_EQ(m.ok(), c.readable) << c.text;
  }
}

// Both spellings name one field, so the later 5 replaces the 3.
TEST(ReadRequest, LastOfRepeatedKeysDecides) {
  auto m = ReadRequest(R"({"ca": 3, "CA": 5})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->Ca, 5);
}

TEST(EncodeMessage, FixedEnvelopeOrderSortedMapsRecordsInFieldOrder) {
  struct Case {
    OutgoingMessage m;
    const char* want;
  };
  // ordered_json keeps insertion order, so "success" stays ahead of "message"; a sorting object
  // would swap them.
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["success"] = true;
  record["message"] = "m";
  // In the second case "z" is given before "a" but is written after it, because map keys come out
  // sorted.
  const Case cases[] = {
      {{"", "90", Value(), true, 0}, R"({"msgId":"","pa":"90","pv":null,"ss":true,"rat":0})"},
      {{"id-1", "3", Value(ValueMap{{"z", Value(1)}, {"a", Value("x")}}), true, 1700000000123},
       R"({"msgId":"id-1","pa":"3","pv":{"a":"x","z":1},"ss":true,"rat":1700000000123})"},
      {{"", "1", Value::Json(record), false, 0},
       R"({"msgId":"","pa":"1","pv":{"success":true,"message":"m"},"ss":false,"rat":0})"},
      {{"", "0", Value("You are not active at POS, Login Again"), false, 0},
       R"({"msgId":"","pa":"0","pv":"You are not active at POS, Login Again","ss":false,"rat":0})"},
  };
  for (const auto& c : cases) {
    auto text = EncodeMessage(c.m);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, c.want);
  }
  // JSON has no NaN, so encoding must report failure rather than send a substitute such as null.
  EXPECT_FALSE(EncodeMessage({"", "3", Value(std::numeric_limits<double>::quiet_NaN()), true, 0}).ok());
}

TEST(PrintedForm, AsTheLogLinesShowIt) {
  // Values are separated by single spaces without names, so the empty message id leaves the space
  // after the brace.
  EXPECT_EQ(PrintedForm({"", "100", Value(), true, 0}), "{ 100 <nil> true 0}");
  EXPECT_EQ(PrintedForm({"", "101", Value(ValueMap{{"count_co", Value(3)}}), true, 0}), "{ 101 map[count_co:3] true 0}");
}

}  // namespace
}  // namespace qd::server
