#include "backend/api/value_text.h"

#include <gtest/gtest.h>

namespace qd::api {
namespace {

// Every call that reports a refused reply prints its message through here,
// so a number reads the same in each of them.
TEST(ValueText, RepliesPrintAsTheMessagesShowThem) {
  const struct {
    Value v;
    const char* want;
  } cases[] = {
      {Value(), "<nil>"},
      {Value("expired"), "expired"},
      {Value(true), "true"},
      {Value(7.0), "7"},
      {Value(12.5), "12.5"},
      {Value(1e6), "1e+06"},
      {Value(0.00001), "1e-05"},
      {Value(ValueList{Value(1.0), Value("a")}), R"([1,"a"])"},
      {Value(ValueMap{{"b", Value(2.0)}, {"a", Value()}}), R"({"a":null,"b":2})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValueText(c.v), c.want);
    EXPECT_EQ(StatusNotOne(ValueMap{{"message", c.v}}).Text(),
              std::string("response status is not 1, message: ") + c.want);
  }
  EXPECT_EQ(StatusNotOne(ValueMap{}).Text(), "response status is not 1, message: <nil>");
}

TEST(ValueText, OnlyTheJsonNumberCounts) {
  EXPECT_TRUE(IsNumber(Value(1.0), 1));
  for (const Value& v : {Value(2.0), Value("1"), Value(true), Value(), Value(1)}) EXPECT_FALSE(IsNumber(v, 1));
}

}  // namespace
}  // namespace qd::api
