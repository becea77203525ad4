/*
 * Checks how the stored menu is read back: GetOMSMenuJSON builds the category list with its items,
 * normalizeJSONToArray reshapes the JSON texts kept in item columns, and GetTaxMenuItem with
 * QuotedFloat decodes an item's tax lines. Rows are written with plain SQL, so the reading side is
 * tested apart from the import. Malformed text is treated differently by each reader: variants and
 * price templates fall back to an empty value, while tax text gives an error.
 */
#include "backend/database/models/menu.h"

#include <gtest/gtest.h>

#include "backend/core/json.h"
#include "backend/core/strings.h"
#include "backend/database/models/item_tax.h"
#include "tests/support/log_capture.h"
#include "tests/support/store.h"

namespace qd::models {
namespace {

class MenuTest : public ::testing::Test {
 protected:
  // The bound values follow the question marks in the SQL and not the parameter order: fsi comes
  // first after cat in the signature but is bound last. The other columns get fixed non-null
  // values, because a NULL can make the whole read fail.
  void AddItem(int id, int cat, int fsi, const char* name = "Tea", const char* vrnt = "null",
               const char* price_tmpl = "null") {
    store_.Exec(
        "INSERT INTO items (id, item_cat_id, is_nonveg, item_name, item_price, kitchen_cat_id, menu_type, sp_inst, "
        "vrnt, aoi, price_tmpl, is_fsi, item_tax, tax_ids, tax_tmpl_id, tax_tmpl_mast_id, delivery_time, is_na) "
        "VALUES (?, ?, 0, ?, '20.50', 2, 1, 'null', ?, 'null', ?, ?, '[]', '', 7, 9, 10, 0)",
        {Value(id), Value(cat), Value(name), Value(vrnt), Value(price_tmpl), Value(fsi)});
  }
  void AddCategory(int id, const char* name) {
    store_.Exec("INSERT INTO item_category (id, category_name) VALUES (?, ?)", {Value(id), Value(name)});
  }
  // "name:id[item ids]" for each category of the menu.
  std::string Outline(const ValueList& menu) {
    // Each id and each closing bracket is followed by a space, and the expected strings contain
    // those spaces.
    std::string out;
    for (const auto& cat : menu) {
      out += cat["category_name"].as_string() + ":" + std::to_string(cat["item_cat_id"].as_int()) + "[";
      for (const auto& item : cat["items"].as_list()) out += std::to_string(item["id"].as_int()) + " ";
      out += "] ";
    }
    return out;
  }
  test::TestStore store_;
};

TEST_F(MenuTest, CategoriesInIdOrderLedByFrequentlySoldItems) {
  AddCategory(2, "Drinks");
  AddCategory(5, "Mains");
  AddCategory(8, "Desserts");  // no items: not listed
  AddItem(11, 5, 0);
  AddItem(12, 2, 1);
  AddItem(13, 5, 1);
  AddItem(14, 6, 0);  // a category the store does not name

  auto menu = GetOMSMenuJSON(store_.db());
  ASSERT_TRUE(menu.ok()) << menu.error().Text();
  // Items 12 and 13 appear twice, once in the leading group with id -1 and again in their own
  // category. Category 6 has an item but no name, so it is listed with an empty one.
  EXPECT_EQ(Outline(*menu), "Frequently Sold Items:-1[12 13 ] Drinks:2[12 ] Mains:5[11 13 ] :6[14 ] ");
}

TEST_F(MenuTest, WithoutFrequentlySoldItemsTheLowestCategoryComesFirst) {
  AddCategory(2, "Drinks");
  AddCategory(5, "Mains");
  AddItem(11, 5, 0);
  AddItem(12, 2, 0);
  auto menu = GetOMSMenuJSON(store_.db());
  ASSERT_TRUE(menu.ok());
  EXPECT_EQ(Outline(*menu), "Drinks:2[12 ] Mains:5[11 ] ");

  // The categories are still stored, but without items the result is an empty list and not an
  // error.
  store_.Exec("DELETE FROM items");
  menu = GetOMSMenuJSON(store_.db());
  ASSERT_TRUE(menu.ok());
  EXPECT_TRUE(menu->empty());
}

TEST_F(MenuTest, ItemMapHoldsThePagesFields) {
  AddCategory(2, "Drinks");
  // The variants are keyed "1" and "0" in that order, so the expected list shows that they are
  // sorted by key, Small before Large. The aoi column's text "null" becomes an empty list, while
  // sp_inst and item_tax are passed on as the texts they are.
  AddItem(12, 2, 0, "Tea", R"({"1":{"n":"Large"},"0":{"n":"Small"}})", R"({"3":25.5})");
  auto menu = GetOMSMenuJSON(store_.db());
  ASSERT_TRUE(menu.ok());
  const Value& item = (*menu)[0]["items"].as_list()[0];
  EXPECT_EQ(json::Dump(item),
            R"({"aoi":[],"delivery_time":10,"id":12,"is_na":0,"is_nonveg":0,"item_cat_id":2,"item_name":"Tea",)"
            R"("item_price":20.5,"item_tax":"[]","kitchen_cat_id":2,"menu_type":1,"pt_prices":{"3":25.5},)"
            R"("sp_inst":"null","tax_tmpl_id":7,"tax_tmpl_mast_id":9,"vrnt":[{"n":"Small"},{"n":"Large"}]})");
}

// An object is kept with its value types, so 25.5 stays a number and "30" a text. The text null
// gives null; a list, an empty text or broken JSON gives an empty object.
TEST_F(MenuTest, PriceTemplatePrices) {
  struct Case {
    const char* stored;
    const char* pt_prices;
  } cases[] = {
      {R"({"3":25.5,"4":"30"})", R"({"3":25.5,"4":"30"})"},
      {"null", "null"},
      {"not json", "{}"},
      {"[1,2]", "{}"},
      {"", "{}"},
  };
  AddCategory(2, "Drinks");
  int id = 1;
  // Ids rise with the case index and the items come back in that order, which lets the loop below
  // compare items[i] with cases[i].
  for (const auto& c : cases) AddItem(id++, 2, 0, "Tea", "null", c.stored);
  auto menu = GetOMSMenuJSON(store_.db());
  ASSERT_TRUE(menu.ok());
  const ValueList& items = (*menu)[0]["items"].as_list();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(json::Dump(items[i]["pt_prices"]), cases[i].pt_prices) << cases[i].stored;
  }
}

TEST_F(MenuTest, ANullColumnEndsTheRead) {
  AddItem(12, 2, 0);
  // One NULL in one item fails the whole menu, not just that item. The column index in the message
  // counts from 0.
  store_.Exec("UPDATE items SET aoi = NULL");
  auto menu = GetOMSMenuJSON(store_.db());
  ASSERT_FALSE(menu.ok());
  EXPECT_EQ(menu.error().Text(),
            "sql: Scan error on column index 9, name \"aoi\": converting NULL to string is unsupported");

  // The item is repaired first, so the NULL category name is the only cause left for the second
  // failure.
  store_.Exec("UPDATE items SET aoi = 'null'");
  store_.Exec("INSERT INTO item_category (id, category_name) VALUES (2, NULL)");
  EXPECT_FALSE(GetOMSMenuJSON(store_.db()).ok());
}

TEST(NormalizeJSONToArray, Cases) {
  // An object becomes a list only if it has keys and they are all integers, signs allowed; the
  // order is numeric, so "10" follows "2". One other key, such as "a" or "1.5", leaves the object
  // as it is. The rule applies at every depth. An empty list turns into null, yet an empty text or
  // "null" gives an empty list.
  struct Case {
    const char* stored;
    const char* value;
  } cases[] = {
      {"", "[]"},
      {"null", "[]"},
      {"[]", "null"},
      {"{}", "{}"},
      {R"({"1":"b","0":"a"})", R"(["a","b"])"},
      {R"({"2":"two","10":"ten","1":"one"})", R"(["one","two","ten"])"},
      {R"({"-1":"neg","+2":"pos","0":"zero"})", R"(["neg","zero","pos"])"},
      {R"({"1":"x","a":"y"})", R"({"1":"x","a":"y"})"},
      {R"({"1.5":"x"})", R"({"1.5":"x"})"},
      {R"({"g":{"1":{"p":[]},"0":{"p":[1]}}})", R"({"g":[{"p":[1]},{"p":null}]})"},
      {R"([[],{"0":5}])", R"([null,[5]])"},
      {"5", "5"},
      {R"("text")", R"("text")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::Dump(normalizeJSONToArray(c.stored)), c.value) << c.stored;
}

TEST(NormalizeJSONToArray, TextThatIsNoJsonIsLoggedAndGivesAnEmptyList) {
  test::LogCapture log;
  EXPECT_EQ(json::Dump(normalizeJSONToArray("{not json")), "[]");
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(qd::StartsWith(lines[0], "JSON Parse Error: ")) << lines[0];
}

class ItemTaxTest : public MenuTest {
 protected:
  // Each call inserts item 12 again, which is why RefusedTexts empties the table before calling it
  // in a loop.
  void SetTax(const char* item_tax) {
    AddItem(12, 2, 0);
    store_.Exec("UPDATE items SET item_tax = ? WHERE id = 12", {item_tax ? Value(item_tax) : Value()});
  }
};

TEST_F(ItemTaxTest, RateIsANumberWrittenAsText) {
  SetTax(R"([{"tax_id":1,"tax":"SGST","tax_rate":"2.5"},{"tax_id":2,"tax":"CGST","tax_rate":"2.5"}])");
  auto taxes = GetTaxMenuItem(store_.db(), 12);
  ASSERT_TRUE(taxes.ok()) << taxes.error().Text();
  ASSERT_EQ(taxes->size(), 2u);
  EXPECT_EQ((*taxes)[0].TaxID, 1);
  EXPECT_EQ((*taxes)[0].Name, "SGST");
  EXPECT_EQ((*taxes)[0].Rate.Number, 2.5);
  // Writing the line out again gives the rate as a quoted text, the same form it was read from.
  EXPECT_EQ(record::ToJsonText((*taxes)[1]), R"({"tax_id":2,"tax":"CGST","tax_rate":"2.5"})");
}

// The rate must be a text holding nothing but a number: a bare 2.5, a leading space or a percent
// sign is refused. The whole must be a list, so a single object, an empty text and broken JSON
// fail too. Only the start of the message is compared, as the rest depends on the fault.
TEST_F(ItemTaxTest, RefusedTexts) {
  struct Case {
    const char* item_tax;
  } cases[] = {
      {R"([{"tax_id":1,"tax":"SGST","tax_rate":2.5}])"},
      {R"([{"tax_id":1,"tax":"SGST","tax_rate":" 2.5"}])"},
      {R"([{"tax_id":1,"tax":"SGST","tax_rate":"2.5%"}])"},
      {R"({"tax_id":1})"},
      {""},
      {"not json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item_tax);
    store_.Exec("DELETE FROM items");
    SetTax(c.item_tax);
    auto taxes = GetTaxMenuItem(store_.db(), 12);
    ASSERT_FALSE(taxes.ok());
    EXPECT_TRUE(qd::StartsWith(taxes.error().Text(), "unable to parse itemTax JSON: ")) << taxes.error().Text();
  }
}

// Callers can tell three cases apart: the text "null" is a valid empty list, an unknown id gives
// an error that IsNoRows recognizes, and an SQL NULL fails while the column is read, before any
// parsing.
TEST_F(ItemTaxTest, NullTextGivesNoLinesWhileAMissingItemOrNullColumnFails) {
  SetTax("null");
  auto none = GetTaxMenuItem(store_.db(), 12);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  auto missing = GetTaxMenuItem(store_.db(), 99);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNoRows(missing.error()));

  store_.Exec("UPDATE items SET item_tax = NULL");
  auto null_column = GetTaxMenuItem(store_.db(), 12);
  ASSERT_FALSE(null_column.ok());
  EXPECT_FALSE(qd::StartsWith(null_column.error().Text(), "unable to parse"));
}

TEST(QuotedFloat, DecodesOnlyANumberLiteralInAText) {
  struct Case {
    const char* json;
    bool ok;
    double number;
  } cases[] = {
      {R"("2.5")", true, 2.5}, {R"("18")", true, 18},      {R"("-1e1")", true, -10}, {"null", true, 7},
      {R"("null")", true, 7},  {"2.5", false, 7},          {R"("")", false, 7},      {R"("+2")", false, 7},
      {R"("2.5 ")", false, 7}, {R"("abc")", false, 7},     {"true", false, 7},
  };
  for (const auto& c : cases) {
    // Starting from 7 shows whether the number was touched: null and "null" succeed without
    // changing it, and a refused value must leave it at 7 as well.
    QuotedFloat q{7};
    auto j = json::Parse(c.json);
    ASSERT_TRUE(j.ok());
    EXPECT_EQ(q.FromJson(*j).ok(), c.ok) << c.json;
    EXPECT_EQ(q.Number, c.number) << c.json;
  }
}

}  // namespace
}  // namespace qd::models
