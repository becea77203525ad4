#include "backend/core/record.h"

#include <gtest/gtest.h>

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
  std::string Hidden;
  std::string Short;
};

}  // namespace
}  // namespace qd::record

template <>
struct qd::record::Describe<qd::record::Line> {
  using T = qd::record::Line;
  static constexpr std::string_view name = "Line";
  static constexpr auto fields = std::tuple{QD_FIELD(T, Id, "id", "id"), QD_FIELD(T, Name, "item_name", "")};
};

template <>
struct qd::record::Describe<qd::record::Order> {
  using T = qd::record::Order;
  static constexpr std::string_view name = "Order";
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
  EXPECT_EQ(ToJsonText(o), R"({"id":3,"note":null,"total":12,"lines":[{"id":1,"Name":"Tea"}]})");
  o.Paid = true;
  o.Note = "n";
  o.Lines.clear();
  EXPECT_EQ(ToJsonText(o), R"({"id":3,"note":"n","total":12,"paid":true,"lines":null})");
}

TEST(RecordJson, DecodesMatchingKeysAndReportsTheFirstMismatch) {
  Order o;
  o.Hidden = "kept";
  Status s = FromJsonText(R"({"ID": 4, "note": null, "total": "12", "lines": [{"id": 2, "name": "Dosa"}], "-": 1})", o);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "json: cannot unmarshal string into field Order.total of type float64");
  EXPECT_EQ(o.Id, 4);  // other fields still decode
  ASSERT_EQ(o.Lines.size(), 1u);
  EXPECT_EQ(o.Lines[0].Name, "Dosa");
  EXPECT_EQ(o.Hidden, "kept");

  Order p;
  EXPECT_FALSE(FromJsonText(R"({"id": 1.5})", p).ok());
  EXPECT_TRUE(FromJsonText(R"({"id": 2, "total": 3})", p).ok());
  EXPECT_EQ(p.Total, 3);
}

TEST(RecordKeys, MapKeyPrefersDbTagThenWholeJsonTagThenName) {
  std::vector<std::string> keys;
  ForEachField<Order>([&](const auto& f) { keys.emplace_back(MapKey(f)); });
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "note", "total", "paid,omitempty", "lines", "hidden",
                                            "short_name,omitempty"}));
}

}  // namespace
}  // namespace qd::record
