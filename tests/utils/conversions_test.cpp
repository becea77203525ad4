/*
 * Checks how Values of different kinds become integers, floating-point numbers and text, where
 * input that does not convert gives 0 or an empty string instead of an error. The tests run tables
 * and print a failing input as JSON.
 */
#include "backend/utils/conversions.h"

#include <cmath>

#include <gtest/gtest.h>

#include "backend/core/json.h"

namespace qd::utils {
namespace {

// Doubles are cut towards zero, so -2.9 gives -2. Text must be a whole integer with an optional
// sign: "7.0", " 7" and a number too big for int64 give 0.
TEST(Conversions, ToInt) {
  struct Case {
    Value in;
    int64_t out;
  } cases[] = {
      {Value(7.0), 7},      {Value(2.9), 2},        {Value(-2.9), -2},     {Value("7"), 7},
      {Value("+7"), 7},     {Value("-7"), -7},      {Value("7.0"), 0},     {Value(" 7"), 0},
      {Value(""), 0},       {Value("abc"), 0},      {Value("99999999999999999999"), 0},
      {Value(true), 0},     {Value(), 0},           {Value(5), 5},
      {Value::Fixed(Kind::Int8, 5), 5},             {Value::Fixed(Kind::Int32, 5), 5},
      {Value::Fixed(Kind::Int64, -5), -5},          {Value::Unsigned(5), 0},
      {Value(ValueList{Value(1)}), 0},              {Value(std::nan("")), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ToInt(c.in), c.out) << json::Dump(c.in);
}

// Integers are not widened: Value(5) gives 0, though the text "-2" gives -2. "1e400" exceeds a
// double and gives 0, not infinity.
TEST(Conversions, ToFloat) {
  struct Case {
    Value in;
    double out;
  } cases[] = {
      {Value(2.5), 2.5},  {Value("12.5"), 12.5}, {Value("-2"), -2},      {Value("1e3"), 1000},
      {Value("abc"), 0},  {Value(""), 0},        {Value("1e400"), 0},    {Value::Fixed(Kind::Int64, 5), 0},
      {Value(5), 0},      {Value(true), 0},      {Value(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ToFloat(c.in), c.out) << json::Dump(c.in);
  EXPECT_TRUE(std::isinf(ToFloat(Value("inf"))));
  // NaN equals nothing, itself included, so it cannot be a row of the table.
  EXPECT_TRUE(std::isnan(ToFloat(Value("NaN"))));
}

// Doubles get two decimals. 0.125 is exact in binary, and its tie goes to the even digit: "0.12".
TEST(Conversions, ToString) {
  struct Case {
    Value in;
    const char* out;
  } cases[] = {
      {Value(5), "5"},          {Value(-7), "-7"},       {Value("tok-123"), "tok-123"},
      {Value(5.0), "5.00"},     {Value(0.125), "0.12"},  {Value(12.0), "12.00"},
      {Value::Fixed(Kind::Int64, 5), ""},                {Value::Fixed(Kind::Int32, 5), ""},
      {Value(true), ""},        {Value(), ""},           {Value(ValueMap{}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ToString(c.in), c.out) << json::Dump(c.in);
}

}  // namespace
}  // namespace qd::utils
