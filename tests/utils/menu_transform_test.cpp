/*
 * Checks both directions of the menu conversion. TransformOMSMenuArray splits each compact item's
 * "~"-separated text into typed output fields, and ConvertToOutputMenuCategory rebuilds typed
 * categories from loosely typed values. Most inputs are built as structs in place, while one goes
 * through Decode to cover the JSON keys as well. Results are compared as JSON text where the full
 * set of fields matters, and field by field elsewhere.
 */
#include "backend/utils/menu_transform.h"

#include <gtest/gtest.h>

#include "backend/core/json.h"

namespace qd::utils {
namespace {

// Reads the compact JSON into the record types through their descriptions, so the short keys such
// as "cn" and "ic_id" are tested along with the transform.
CompactMenu Decode(std::string_view text) {
  auto j = json::Parse(text);
  EXPECT_TRUE(j.ok());
  CompactMenu menu;
  Status s = record::DecodeJson(*j, menu, "InputData");
  EXPECT_TRUE(s.ok()) << s.error().Text();
  return menu;
}

// Positions count from 0: 5 is the id, 20.50 at position 2 the price, 7 and 9 at positions 7 and 8
// the two tax template ids, and 10 at position 10 the delivery time. The price stays text, so its
// trailing zero survives.
TEST(TransformOMSMenuArray, ReadsTheTwelveFieldsAndTheOptionalTexts) {
  CompactMenu menu = Decode(R"([{"cn":"Drinks","ic_id":3,"items":[
      {"x":"5~Tea~20.50~0~3~2~1~7~9~1~10~0","p":"{\"1\":22}","z":"","v":"[]","a":"{}"}]}])");
  auto out = TransformOMSMenuArray(menu);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].CategoryName, "Drinks");
  EXPECT_EQ(out[0].ItemCatID, 3);
  ASSERT_EQ(out[0].Items.size(), 1u);
  // The item has "z" as an empty string and no key for the item tax. The first stays "" in
  // sp_inst, the second becomes the text "null" in item_tax, so present but empty differs from
  // absent.
  EXPECT_EQ(record::ToJsonText(out[0].Items[0]),
            R"({"id":5,"item_name":"Tea","item_price":"20.50","menu_type":1,"item_cat_id":3,"kitchen_cat_id":2,)"
            R"("is_nonveg":0,"sp_inst":"","vrnt":"[]","aoi":"{}","price_tmpl":"{\"1\":22}","is_fsi":1,)"
            R"("tax_tmpl_id":7,"item_tax":"null","tax_tmpl_mast_id":9,"delivery_time":10,"is_na":0})");
}

// Fewer than twelve fields drop the item, and fields past the twelfth are ignored. A number that
// can't be read whole becomes 0 without dropping the item: "yes", "5.0" and " 1" with its leading
// blank all give 0, while "+6" gives 6 and "-1" gives -1.
TEST(TransformOMSMenuArray, FieldCases) {
  struct Case {
    const char* name;
    const char* x;
    bool kept;
    int64_t id, is_nonveg, is_na;
    const char* item_name;
  } cases[] = {
      {"twelve fields", "5~Tea~20.50~0~3~2~1~7~9~1~10~0", true, 5, 0, 0, "Tea"},
      {"eleven fields", "5~Tea~20.50~0~3~2~1~7~9~1~10", false, 0, 0, 0, ""},
      {"empty", "", false, 0, 0, 0, ""},
      {"thirteen fields", "5~Tea~20.50~1~3~2~1~7~9~1~10~1~extra", true, 5, 1, 1, "Tea"},
      {"non-numeric is_nonveg", "5~Tea~20.50~yes~3~2~1~7~9~1~10~0", true, 5, 0, 0, "Tea"},
      {"signed and spaced numbers", "+6~Tea~20~-1~3~2~1~7~9~1~10~ 1", true, 6, -1, 0, "Tea"},
      {"fraction in an integer", "5.0~Tea~20~0~3~2~1~7~9~1~10~0", true, 0, 0, 0, "Tea"},
      {"empty fields", "~~~~~~~~~~~", true, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty braces leave the optional texts unset, which is why SpInst and Vrnt are expected
    // to be "null" below.
    CompactMenu menu{{"Drinks", 3, {{c.x, {}, {}, {}, {}, {}}}}};
    auto out = TransformOMSMenuArray(menu);
    ASSERT_EQ(out.size(), 1u);  // the category stays either way
    ASSERT_EQ(out[0].Items.size(), c.kept ? 1u : 0u);
    if (!c.kept) continue;
    const auto& item = out[0].Items[0];
    EXPECT_EQ(item.ID, c.id);
    EXPECT_EQ(item.IsNonVeg, c.is_nonveg);
    EXPECT_EQ(item.IsNotAvailable, c.is_na);
    EXPECT_EQ(item.ItemName, c.item_name);
    EXPECT_EQ(item.SpInst, "null");
    EXPECT_EQ(item.Vrnt, "null");
  }
}

// Item ids run 2, 1 and category ids 9, 1, so sorting by id at either level would fail here. A
// category without items is kept too.
TEST(TransformOMSMenuArray, KeepsCategoryAndItemOrder) {
  CompactMenu menu{
      {"Mains", 9, {{"2~B~1~0~9~0~0~0~0~0~0~0", {}, {}, {}, {}, {}}, {"1~A~1~0~9~0~0~0~0~0~0~0", {}, {}, {}, {}, {}}}},
      {"Empty", 1, {}},
  };
  auto out = TransformOMSMenuArray(menu);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].CategoryName, "Mains");
  ASSERT_EQ(out[0].Items.size(), 2u);
  EXPECT_EQ(out[0].Items[0].ID, 2);
  EXPECT_EQ(out[0].Items[1].ID, 1);
  EXPECT_EQ(out[1].CategoryName, "Empty");
  EXPECT_TRUE(out[1].Items.empty());
  EXPECT_TRUE(TransformOMSMenuArray({}).empty());
}

TEST(ConvertToOutputMenuCategory, TakesBackTheJsonFormOfCategories) {
  CompactMenu menu{{"Drinks", 3, {{"5~Tea~20.50~0~3~2~1~7~9~1~10~0", "[]", {}, {}, {}, {}}}}, {"Mains", 4, {}}};
  auto cats = TransformOMSMenuArray(menu);
  ValueList loose;
  for (const auto& c : cats) loose.push_back(json::ToValue(record::ToJson(c)));
  auto back = ConvertToOutputMenuCategory(loose);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  ASSERT_EQ(back->size(), 2u);
  // Comparing JSON text covers the described fields in one step. The size check above keeps the
  // index within both lists.
  for (size_t i = 0; i < cats.size(); ++i) EXPECT_EQ(record::ToJsonText((*back)[i]), record::ToJsonText(cats[i]));
}

TEST(ConvertToOutputMenuCategory, NamesTheFirstElementThatIsNoCategory) {
  // A null "items" is accepted: the first and third rows begin with this value, yet the error
  // names a later index.
  ValueMap good{{"category_name", Value("Drinks")}, {"item_cat_id", Value(3.0)}, {"items", Value()}};
  ValueMap wrong_type{{"category_name", Value("Mains")}, {"item_cat_id", Value("four")}};
  struct Case {
    ValueList in;
    const char* error;
  } cases[] = {
      {{Value(good), Value("text")}, "failed to convert item at index 1 to OutputMenuCategory"},
      {{Value(wrong_type), Value(good)}, "failed to convert item at index 0 to OutputMenuCategory"},
      {{Value(good), Value(good), Value(ValueList{})}, "failed to convert item at index 2 to OutputMenuCategory"},
  };
  for (const auto& c : cases) {
    auto out = ConvertToOutputMenuCategory(c.in);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().Text(), c.error);
  }
  // An empty list is a success with no categories, not an error.
  auto empty = ConvertToOutputMenuCategory({});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace qd::utils
