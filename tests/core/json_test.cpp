/*
 * Pins down the JSON text the program writes and the way it reads JSON back. Numbers and whole
 * documents are compared with exact strings, so a change in spacing, key order or escaping shows
 * up here. The later tests carry parsed documents over to the program's own values and dump them
 * again. Broken input must come back as an error result and not as an exception.
 */
#include "backend/core/json.h"

#include <cmath>

#include <gtest/gtest.h>

namespace qd::json {
namespace {

TEST(FormatNumber, WritesShortestTextWithoutSpuriousFraction) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {43, "43"},          {-7, "-7"},        {0, "0"},          {12.5, "12.5"},
      {0.1, "0.1"},        {1e20, "100000000000000000000"},   {1e21, "1e+21"},
      {1e-7, "1e-7"},      {0.000001, "0.000001"}, {123456789.25, "123456789.25"},
      {2.675, "2.675"},    {-0.5, "-0.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.in), c.out) << c.in;
}

TEST(Dump, SortedMapsAndOrderedRecords) {
  Json sorted = {{"b", 1.0}, {"a", true}, {"c", nullptr}};
  EXPECT_EQ(Dump(sorted), R"({"a":true,"b":1,"c":null})");
  OrderedJson ordered;
  ordered["z"] = 2.5;
  ordered["a"] = "x";
  EXPECT_EQ(Dump(ordered), R"({"z":2.5,"a":"x"})");
}

TEST(Dump, IndentsByLevel) {
  Json j = {{"lisn", 5.0}, {"lisn_used", true}, {"empty", Json::object()}, {"list", Json::array()}};
  // The keys come out sorted, not in the order written above, and empty containers stay on one
  // line at any indent.
  EXPECT_EQ(Dump(j, 4), "{\n    \"empty\": {},\n    \"lisn\": 5,\n    \"lisn_used\": true,\n    \"list\": []\n}");
}

TEST(Dump, ReplacesInvalidUtf8AndEscapesControls) {
  OrderedJson j = std::string("ok\xff\xc3\xa9\x01\"\\\n");
  // The lone ff byte becomes one replacement character, while c3 a9 is valid and passes through
  // unchanged.
  EXPECT_EQ(Dump(j), "\"ok\xef\xbf\xbd\xc3\xa9\\u0001\\\"\\\\\\n\"");
  // A truncated multi-byte sequence at the end.
  EXPECT_EQ(Dump(OrderedJson(std::string("a\xe2\x82"))), "\"a\xef\xbf\xbd\xef\xbf\xbd\"");
}

TEST(Marshal, RejectsNonFiniteNumbers) {
  OrderedJson j = {{"x", std::nan("")}};
  EXPECT_FALSE(Marshal(j).ok());
  // Marshal refuses the document, but Dump still gives a text, with null in place of the number.
  EXPECT_EQ(Dump(j), R"({"x":null})");
}

TEST(Parse, BadDocumentsAreErrorsNotExceptions) {
  EXPECT_FALSE(Parse("{").ok());
  EXPECT_FALSE(Parse("").ok());
  EXPECT_FALSE(Parse("[1] x").ok());
  ASSERT_TRUE(Parse(" {\"a\": [1, 2]} ").ok());
}

TEST(ValueBridge, EveryJsonNumberIsADouble) {
  auto j = Parse(R"({"i": 7, "f": 1.5, "s": "t", "l": [true, null], "m": {"k": 1}})");
  ASSERT_TRUE(j.ok());
  Value v = ToValue(*j);
  // The text says 7 without a fraction, yet the kind is Double; code that expects an integer kind
  // after parsing would miss it.
  EXPECT_EQ(v["i"].kind(), Kind::Double);
  EXPECT_EQ(v["i"].as_double(), 7.0);
  EXPECT_EQ(v["s"].as_string(), "t");
  EXPECT_EQ(v["l"].as_list().size(), 2u);
  EXPECT_TRUE(v["l"].as_list()[1].is_nil());
  EXPECT_EQ(v["m"]["k"].kind(), Kind::Double);
  EXPECT_TRUE(v["missing"].is_nil());
  EXPECT_EQ(Dump(v), R"({"f":1.5,"i":7,"l":[true,null],"m":{"k":1},"s":"t"})");
}

TEST(ValueBridge, RecordsInAMapKeepTheirFieldOrder) {
  OrderedJson rec;
  rec["z"] = 1;
  rec["a"] = 2.0;
  ValueMap data{{"invoice", Value::Json(rec)}, {"count", Value(3)}};
  // The outer map sorts its keys, so count comes before invoice, while the record inside keeps z
  // before a.
  EXPECT_EQ(Dump(Value(data)), R"({"count":3,"invoice":{"z":1,"a":2}})");
}

TEST(ParseObject, AnyOtherDocumentIsTheMapDecodingError) {
  auto obj = ParseObject(R"({"lisn": 4})");
  ASSERT_TRUE(obj.ok());
  EXPECT_EQ((*obj)["lisn"], 4);

  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[1]", "json: cannot unmarshal array into value of type map"},
      {"null", "json: cannot unmarshal null into value of type map"},
      {"\"t\"", "json: cannot unmarshal string into value of type map"},
      {"{oops", "invalid JSON document"},
  };
  for (const auto& c : cases) {
    auto r = ParseObject(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().Text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace qd::json
