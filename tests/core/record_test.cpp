/*
 * Tests how plain structs become JSON, are filled from it and get their map keys, all driven by a
 * Describe specialisation that lists each struct's fields and tags. The structs come first, then
 * their descriptions, then the tests that use both. There are two ways to write a record, straight
 * to text or through a JSON value, and the tests hold them to the same bytes. Decoding is checked
 * for what it still fills in after a field of the wrong type.
 */
#include "backend/core/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qd::record {
namespace {

struct Line {
  int64_t Id = 0;
  std::string Name;
};

struct Order {
  int64_t Id = 0;
  std::optional<std::string> Note;
  double Total = 0;
  bool Paid = false;
  std::vector<Line> Lines;
  // Its JSON tag is a dash, so it must neither be written to JSON nor filled from it.
  std::string Hidden;
  std::string Short;
};

// A value with a JSON form of its own.
struct Cents {
  // Written by ToJson above any field list: Cents has no Describe, so its own two methods are what
  // the record code can use.
  int64_t N = 0;
  json::OrderedJson ToJson() const { return json::OrderedJson{{"cents", N}}; }
  Status FromJson(const json::Json&) { return Ok(); }
};

// Every kind of member the text is written for.
struct Every {
  bool B = false;
  int32_t I = 0;
  int64_t L = 0;
  uint64_t U = 0;
  uint8_t Small = 0;
  double D = 0;
  std::string S;
  std::optional<std::string> Maybe;
  std::optional<double> MaybeD;
  std::vector<Line> Lines;
  std::vector<int64_t> Ids;
  std::vector<std::string> Empty;
  Line One;
  Cents C;
  Value V;
  ValueMap M;
  json::Json J;
  std::string Omitted;
};

// A form of its own: the name first, then the id as a text.
struct NameFirst {
  // Calls put once for each key in the order wanted, giving the key, the value and the field
  // flags, here none. The id is turned into text first, so 1 is written as "1" in quotes.
  template <class R, class Put>
  static void Members(const R& r, Put&& put) {
    put("name", r.Name, 0u);
    put("id", std::to_string(r.Id), 0u);
  }
};
struct Dish {
  int64_t Id = 0;
  std::string Name;
};
struct Menu {
  std::vector<Dish> Dishes;
  // Together with the list above, this puts a Dish in the two places where its own form could be
  // missed: as a list element and inside an optional.
  std::optional<Dish> Special;
};

}  // namespace
}  // namespace qd::record

// The descriptions stand at global scope because a specialisation may not be declared inside the
// unnamed namespace. Each must be seen before the code that first uses it, so they come ahead of
// the tests.
template <>
struct qd::record::Describe<qd::record::Every> {
  using T = qd::record::Every;
  static constexpr std::string_view name = "Every";
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, B, "", "b"),
      QD_FIELD(T, I, "", "i"),
      QD_FIELD(T, L, "", "l"),
      QD_FIELD(T, U, "", "u"),
      QD_FIELD(T, Small, "", "small"),
      QD_FIELD(T, D, "", "d"),
      QD_FIELD(T, S, "", "s"),
      QD_FIELD(T, Maybe, "", "maybe"),
      QD_FIELD(T, MaybeD, "", "maybe_d"),
      QD_FIELD(T, Lines, "", "lines"),
      QD_FIELD(T, Ids, "", "ids", qd::record::kEmptyListAsArray),
      QD_FIELD(T, Empty, "", "empty"),
      QD_FIELD(T, One, "", "one"),
      QD_FIELD(T, C, "", "c"),
      QD_FIELD(T, V, "", "v"),
      QD_FIELD(T, M, "", "m"),
      QD_FIELD(T, J, "", "j"),
      QD_FIELD(T, Omitted, "", "omitted,omitempty"),
  };
};

template <>
struct qd::record::Describe<qd::record::Dish> {
  using T = qd::record::Dish;
  static constexpr std::string_view name = "Dish";
  using JsonForm = qd::record::NameFirst;
  static constexpr auto fields = std::tuple{QD_FIELD(T, Id, "id", "id"), QD_FIELD(T, Name, "name", "name")};
};

template <>
struct qd::record::Describe<qd::record::Menu> {
  using T = qd::record::Menu;
  static constexpr std::string_view name = "Menu";
  static constexpr auto fields = std::tuple{QD_FIELD(T, Dishes, "", "dishes"), QD_FIELD(T, Special, "", "special")};
};

template <>
struct qd::record::Describe<qd::record::Line> {
  using T = qd::record::Line;
  static constexpr std::string_view name = "Line";
  // Name has an empty JSON tag, so its JSON key is the member name itself, "Name".
  static constexpr auto fields = std::tuple{QD_FIELD(T, Id, "id", "id"), QD_FIELD(T, Name, "item_name", "")};
};

template <>
struct qd::record::Describe<qd::record::Order> {
  using T = qd::record::Order;
  static constexpr std::string_view name = "Order";
  // The tags differ on purpose: a dash or an empty text as the first tag sends the map key to the
  // JSON tag, and omitempty drops a false or empty member from the JSON.
  static constexpr auto fields = std::tuple{
      QD_FIELD(T, Id, "id", "id"),
      QD_FIELD(T, Note, "note", "note"),
      QD_FIELD(T, Total, "total", "total"),
      QD_FIELD(T, Paid, "", "paid,omitempty"),
      QD_FIELD(T, Lines, "-", "lines"),
      QD_FIELD(T, Hidden, "hidden", "-"),
      QD_FIELD(T, Short, "", "short_name,omitempty"),
  };
};

namespace qd::record {
namespace {

TEST(RecordJson, FieldsInDeclarationOrderWithTheirTags) {
  Order o;
  o.Id = 3;
  o.Total = 12;
  o.Lines = {{1, "Tea"}};
  o.Hidden = "x";
  // Paid is false and Short is empty, so both are left out, while the empty Note has no omitempty
  // and is written as null.
  EXPECT_EQ(ToJsonText(o), R"({"id":3,"note":null,"total":12,"lines":[{"id":1,"Name":"Tea"}]})");
  o.Paid = true;
  o.Note = "n";
  o.Lines.clear();
  // An empty list is written as null unless its field carries kEmptyListAsArray.
  EXPECT_EQ(ToJsonText(o), R"({"id":3,"note":"n","total":12,"paid":true,"lines":null})");
}

TEST(RecordJson, DecodesMatchingKeysAndReportsTheFirstMismatch) {
  Order o;
  o.Hidden = "kept";
  // Keys match without regard to case: "ID" fills Id and "name" fills Name. The "-" key must not
  // reach Hidden, whose tag is that same dash.
  Status s = FromJsonText(R"({"ID": 4, "note": null, "total": "12", "lines": [{"id": 2, "name": "Dosa"}], "-": 1})", o);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "json: cannot unmarshal string into field Order.total of type float64");
  EXPECT_EQ(o.Id, 4);  // other fields still decode
  ASSERT_EQ(o.Lines.size(), 1u);
  EXPECT_EQ(o.Lines[0].Name, "Dosa");
  EXPECT_EQ(o.Hidden, "kept");

  Order p;
  // A number with a fraction is refused for an integer field, not cut down to 1.
  EXPECT_FALSE(FromJsonText(R"({"id": 1.5})", p).ok());
  EXPECT_TRUE(FromJsonText(R"({"id": 2, "total": 3})", p).ok());
  EXPECT_EQ(p.Total, 3);
}

// The text written straight from a record is what its JSON value dumps to,
// byte for byte: numbers, escapes and broken UTF-8, nulls, empty lists.
TEST(RecordJson, TheTextIsWhatItsJsonValueDumpsTo) {
  // Left at its defaults, this one covers the empty side of each member: nulls, empty lists, and
  // the omitted text.
  Every plain;
  Every full;
  full.B = true;
  full.I = -7;
  full.L = std::numeric_limits<int64_t>::min();
  full.U = std::numeric_limits<uint64_t>::max();
  full.Small = 200;
  full.S = std::string("a \"quoted\"\\ line\n\ttab \x01\x7f \u00f1 \u20ac ") + "\xff\xc3" + " end" + std::string(300, 'x');
  full.Maybe = "";
  full.MaybeD = 1e-7;
  full.Lines = {{1, "Tea"}, {2, ""}};
  full.Ids = {3, 4};
  full.One = {9, "Dosa"};
  full.C = {1050};
  full.V = Value(ValueMap{{"k", 1.5}});
  full.M = {{"z", "last"}, {"a", Value()}};
  full.J = json::Json::parse(R"({"b":[1,2.5],"a":null})");
  full.Omitted = "shown";
  // The last values have a negative zero, an infinity and a NaN; no fixed text is expected for
  // them, just that both ways of writing agree.
  for (double d : {43.0, 0.1, 110.25, -0.25, 1e21, 123456789.125, -0.0, std::numeric_limits<double>::infinity(),
                   std::nan("")}) {
    full.D = d;
    for (const Every* e : {&plain, &full}) {
      SCOPED_TRACE(json::Dump(ToJson(*e)));
      EXPECT_EQ(ToJsonText(*e), json::Dump(ToJson(*e)));
    }
  }
  std::string out = "[";
  // The text is added after what the string already holds, so the opening bracket must survive.
  AppendJsonText(out, full.One);
  EXPECT_EQ(out, R"([{"id":9,"Name":"Dosa"})");
}

// A description that names a form of its own has it in its value, its text
// and inside other records alike.
TEST(RecordJson, AFormOfItsOwnHoldsWhereverTheRecordIsWritten) {
  Menu m;
  m.Dishes = {{1, "Idli"}, {2, "Vada"}};
  m.Special = Dish{3, "Pongal"};
  const std::string want =
      R"({"dishes":[{"name":"Idli","id":"1"},{"name":"Vada","id":"2"}],"special":{"name":"Pongal","id":"3"}})";
  EXPECT_EQ(ToJsonText(m), want);
  EXPECT_EQ(json::Dump(ToJson(m)), want);
  EXPECT_EQ(json::Dump(EncodeJson(m.Dishes)), R"([{"name":"Idli","id":"1"},{"name":"Vada","id":"2"}])");
}

TEST(RecordKeys, MapKeyPrefersDbTagThenWholeJsonTagThenName) {
  std::vector<std::string> keys;
  ForEachField<Order>([&](const auto& f) { keys.emplace_back(MapKey(f)); });
  // Paid has no first tag, so its key is the whole JSON tag, option included: "paid,omitempty" and
  // not "paid". Lines has a dash there and falls back to "lines", while Hidden uses its first tag
  // although JSON skips it.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "note", "total", "paid,omitempty", "lines", "hidden",
                                            "short_name,omitempty"}));
}

}  // namespace
}  // namespace qd::record
