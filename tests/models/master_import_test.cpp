/*
 * Runs the store functions for master data against a test database and reads the tables back with
 * plain SQL. Each test builds its input as values decoded from JSON, or as menu structs, passes a
 * pointer to a store function, then compares the returned status, the rows and in places the log.
 * Three outcomes recur: a good list replaces the earlier rows, a faulty one leaves them as they
 * were, and an absent one is either an error or a no-op, depending on the function. Expected texts
 * are compared exactly, so rewording a message in the store code breaks these tests.
 */
#include "backend/database/models/master_import.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/config/session.h"
#include "backend/core/json.h"
#include "backend/core/strings.h"
#include "tests/support/log_capture.h"
#include "tests/support/store.h"

namespace qd::models {
namespace {

// A value as it arrives from the back office (every number a double).
Value J(std::string_view text) {
  // A typing mistake in a fixture throws here, so it shows up as a broken fixture and not as a
  // wrong result of the function under test.
  auto doc = json::Parse(text);
  if (!doc.ok()) throw std::runtime_error("bad fixture JSON: " + std::string(text));
  return json::ToValue(*doc);
}
ValueMap M(std::string_view text) { return J(text).as_map(); }
ValueList L(std::string_view text) { return J(text).as_list(); }

// gtest builds a new fixture object for each test, so rows, triggers and session values set up in
// one test are not meant to reach the next.
class MasterImport : public ::testing::Test {
 protected:
  // The session is process-wide state: the first test sets LatestLisn to 1027, and without a reset
  // on both sides that value would leak into other tests run in the same process.
  void SetUp() override { config::ResetSessionForTest(); }
  void TearDown() override { config::ResetSessionForTest(); }

  // The rows of a query, each as its cells' JSON text joined by "|".
  std::vector<std::string> Rows(std::string_view sql) {
    // A failed query is recorded as a test failure and yields an empty list, so the caller's own
    // comparison still runs and no row is read from an error.
    auto rows = store_.db().Query(sql);
    EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : rows.error().Text());
    std::vector<std::string> out;
    if (!rows.ok()) return out;
    for (const auto& row : *rows) {
      std::string line;
      for (size_t i = 0; i < row.size(); ++i) {
        if (i > 0) line += "|";
        // Dumping as JSON keeps the stored type visible: the text 5.0 appears in quotes, the
        // number 5 without them, and SQL NULL as null. The expected strings rely on this to tell a
        // text column from a numeric one.
        line += json::Dump(row[i]);
      }
      out.push_back(line);
    }
    return out;
  }
  // gtest evaluates the streamed text only when the assertion fails, so error() is not called on a
  // status that is OK.
  static void ExpectOk(const Status& s) { EXPECT_TRUE(s.ok()) << s.error().Text(); }
  static void ExpectError(const Status& s, std::string_view text) {
    // ASSERT leaves only this helper, which keeps error() from being called on an OK status. The
    // calling test carries on with its next line.
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Text(), text);
  }

  test::TestStore store_;
};

using Strings = std::vector<std::string>;

// The template is sent with inv_no_start 1 but must be stored with 1027, the session's LatestLisn,
// while its prefix, suffix and tax rate are stored as sent.
TEST_F(MasterImport, InvoiceSettingsAndTemplatesNumberFromThisTerminalsSerial) {
  config::LatestLisn = 1027;
  ValueMap data = M(R"({"invoice_settings": {
      "inv_settings": {"id": 1, "def_inv_tmpl": 2, "en_token": 0, "fssi_lic_no": "F1", "inv_template": "classic",
                       "resto_gst_no": "GST", "resto_gst_type": "R", "sac_code": 996331},
      "invoice_templates": [{"id": 2, "cgst": "2.5", "igst": "0", "inv_foot_note": "Thanks", "inv_no_len": 5,
                             "inv_no_start": 1, "inv_prfx": "INV", "inv_sufx": null, "inv_template": "classic",
                             "inv_title": "Tax Invoice", "inv_top_note": "", "invoicing": 1, "pos_id": 3,
                             "pymt_qrc": "", "sgst": "2.5", "show_tip": 0}]}})");
  ExpectOk(StoreInoviceSettingsinDB(store_.db(), &data));
  // SELECT * also pins the column order of the table. The number 996331 went in as a double and
  // must come out as quoted digits.
  EXPECT_EQ(Rows("SELECT * FROM invoice_settings"), Strings{R"(1|2|0|"F1"|"classic"|"GST"|"R"|"996331")"});
  EXPECT_EQ(Rows("SELECT id, inv_no_start, inv_prfx, inv_sufx, sgst FROM invoice_templates"),
            Strings{R"(2|1027|"INV"|null|"2.5")"});
}

// The bills print the SAC code as stored: a number the back office sends
// must not come back as "996331.0".
TEST_F(MasterImport, TheSacCodeIsStoredAsTheBackOfficesDigits) {
  struct Case {
    const char* sent;  // JSON
    const char* stored;
  };
  // A text is kept character for character, so "00996" keeps its zeros. A whole number loses its
  // decimal point, 99.5 keeps its fraction, and null stays NULL instead of turning into a text.
  const Case cases[] = {
      {"996331", R"("996331")"}, {R"("996331")", R"("996331")"}, {R"("00996")", R"("00996")"},
      {"0", R"("0")"},           {"99.5", R"("99.5")"},          {"null", "null"},
  };
  // The cases share one database and all send id 1, so each import also has to replace the row of
  // the case before it: the query expects exactly one value.
  for (const Case& c : cases) {
    ValueMap data = M(std::string(R"({"invoice_settings": {"inv_settings": {"id": 1, "sac_code": )") + c.sent +
                      R"(}, "invoice_templates": []}})");
    ExpectOk(StoreInoviceSettingsinDB(store_.db(), &data));
    EXPECT_EQ(Rows("SELECT sac_code FROM invoice_settings"), Strings{c.stored}) << c.sent;
  }
}

TEST_F(MasterImport, InvoiceSettingsNeedTheirObjectsAndList) {
  struct Case {
    const char* data;
    const char* error;
  };
  // The cases go from the outermost fault to the innermost: the section, its settings object, its
  // template list, one template, one field. Indexes in the messages count from 0, so the 7 after
  // the template with id 2 is index 1. In the last case cgst holds a list, which cannot be bound
  // to a column; $2 is its place among the bound values.
  const Case cases[] = {
      {R"({})", "invoice_settings data not found or not an object"},
      {R"({"invoice_settings": []})", "invoice_settings data not found or not an object"},
      {R"({"invoice_settings": {}})", "inv_settings data not found or not an object"},
      {R"({"invoice_settings": {"inv_settings": {"id": 1}}})", "invoice_templates data not found or not a list"},
      {R"({"invoice_settings": {"inv_settings": {"id": 1}, "invoice_templates": [{"id": 2}, 7]}})",
       "invoice template at index 1 is not an object"},
      {R"({"invoice_settings": {"inv_settings": {"id": 1}, "invoice_templates": [{"id": 2, "cgst": [1]}]}})",
       "failed to insert or replace into invoice_templates table: sql: converting argument $2 type: unsupported type "
       "list"},
  };
  // No case sends id 9, so finding only that id afterwards proves that the old rows were kept and
  // no new row was added. The last case fails at a template insert although its settings are
  // valid, and the settings table must still be unchanged: both tables change together or not at
  // all.
  store_.Exec("INSERT INTO invoice_settings (id, sac_code) VALUES (9, 'old')");
  store_.Exec("INSERT INTO invoice_templates (id, inv_prfx) VALUES (9, 'OLD')");
  for (const Case& c : cases) {
    ValueMap data = M(c.data);
    ExpectError(StoreInoviceSettingsinDB(store_.db(), &data), c.error);
    EXPECT_EQ(Rows("SELECT id FROM invoice_settings"), Strings{"9"}) << c.data;
    EXPECT_EQ(Rows("SELECT id FROM invoice_templates"), Strings{"9"}) << c.data;
  }
  // A null pointer gives the same error as a map without the section.
  ExpectError(StoreInoviceSettingsinDB(store_.db(), nullptr), "invoice_settings data not found or not an object");
}

TEST_F(MasterImport, PriceTemplatesAreReplacedLooselyOrLeftWhenNotSent) {
  store_.Exec("INSERT INTO price_templates (id, pt_name) VALUES (9, 'Withdrawn')");
  // Unlike the invoice settings, a missing price template list is no error: both a map without the
  // key and a null pointer return OK and leave row 9 in place.
  ValueMap none = M(R"({"rcpt_channels": []})");
  ExpectOk(StorePriceTemplatesInDatabase(store_.db(), &none));
  ExpectOk(StorePriceTemplatesInDatabase(store_.db(), nullptr));
  EXPECT_EQ(Rows("SELECT * FROM price_templates"), Strings{R"(9|"Withdrawn")"});

  // Loose reading, element by element: the text "3" becomes id 3, the bare 5 is passed over
  // without an error, the id 1.9 is cut to 1, and the name 4.5 is written with two decimals as
  // "4.50". Row 9 is gone because a list was sent this time.
  ValueMap data = M(R"({"price_templates": [{"pt_id": "3", "price_template": "Happy"}, 5,
                                            {"pt_id": 1.9, "price_template": 4.5}]})");
  ExpectOk(StorePriceTemplatesInDatabase(store_.db(), &data));
  // The outer parentheses are needed as soon as the braced list holds a comma between strings; the
  // preprocessor would otherwise split it into extra macro arguments.
  EXPECT_EQ(Rows("SELECT * FROM price_templates ORDER BY id"), (Strings{R"(1|"4.50")", R"(3|"Happy")"}));
}

TEST_F(MasterImport, OmsUsersReceiptChannelsAndTheirFaults) {
  ValueMap data = M(R"({"oms_user": [{"user_id": 4, "role_name": "Owner", "name": "Boss", "role_id": 1,
                                      "short_name": "BO", "user_name": "boss"}],
                        "rcpt_channels": [{"id": 1, "is_show": 1, "rcpt_ch": "Cash"}, {"id": 2, "is_show": 0, "rcpt_ch": "Card"}]})");
  // This success message goes to standard output, so it is caught with gtest's own capture and not
  // with LogCapture. GetCapturedStdout also ends the capture, which has to happen before another
  // one can start.
  testing::internal::CaptureStdout();
  ExpectOk(StoreOmsUserInDatabase(store_.db(), &data));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("OMS user data successfully stored in database"),
            std::string::npos);
  ExpectOk(StoreRcptChannelsInDatabase(store_.db(), &data));
  EXPECT_EQ(Rows("SELECT * FROM oms_user"), Strings{R"(4|"Owner"|"Boss"|1|"BO"|"boss")"});
  EXPECT_EQ(Rows("SELECT * FROM rcpt_channels ORDER BY id"), (Strings{R"(1|1|"Cash")", R"(2|0|"Card")"}));

  // The two functions report faults differently: oms_user has one message for both an absent and a
  // wrongly typed list, while rcpt_channels tells the two apart.
  ValueMap empty = M("{}");
  ExpectError(StoreOmsUserInDatabase(store_.db(), &empty), "oms_user data not found or not a list");
  ExpectError(StoreRcptChannelsInDatabase(store_.db(), &empty), "rcpt_channels data not found");
  ValueMap bad = M(R"({"rcpt_channels": {"id": 1}})");
  ExpectError(StoreRcptChannelsInDatabase(store_.db(), &bad), "rcpt_channels data is not a list");
  // The valid channel 3 stands before the faulty element, so the final query shows that it was not
  // left behind and that channels 1 and 2 from the good import survived.
  ValueMap bad_row = M(R"({"rcpt_channels": [{"id": 3, "rcpt_ch": "UPI"}, "x"]})");
  ExpectError(StoreRcptChannelsInDatabase(store_.db(), &bad_row), "rcpt channel at index 1 is not an object");
  EXPECT_EQ(Rows("SELECT id FROM rcpt_channels ORDER BY id"), (Strings{"1", "2"}));
}

TEST_F(MasterImport, KitchenCategoriesAlwaysEndWithOther) {
  // Even an empty list is a full replacement, after which the row with id 0 named Other is
  // present, without a printer.
  ValueMap empty = M(R"({"item_kitchen_cat": []})");
  ExpectOk(StoreKichenCategoryInDatabase(store_.db(), &empty));
  EXPECT_EQ(Rows("SELECT id, kitchen_cat_name, printer_name FROM kitchen_category"), Strings{R"(0|"Other"|null)"});

  // Id 0 belongs to Other: the sent category Bar uses the same id and must not survive, whereas
  // Tandoor with id 4 is stored as sent.
  ValueMap data = M(R"({"item_kitchen_cat": [{"id": 0, "item_kitchen_cat": "Bar"}, {"id": 4, "item_kitchen_cat": "Tandoor"}]})");
  ExpectOk(StoreKichenCategoryInDatabase(store_.db(), &data));
  EXPECT_EQ(Rows("SELECT id, kitchen_cat_name FROM kitchen_category ORDER BY id"),
            (Strings{R"(0|"Other")", R"(4|"Tandoor")"}));

  // A missing list is an error, unlike an empty one, and leaves both stored categories alone.
  ValueMap missing = M("{}");
  ExpectError(StoreKichenCategoryInDatabase(store_.db(), &missing), "kitchen category data not found");
  EXPECT_EQ(Rows("SELECT id FROM kitchen_category ORDER BY id"), (Strings{"0", "4"}));
}

TEST_F(MasterImport, ProfileValuesAreBoundAsDecoded) {
  // The pin is sent as the number 5, arrives as a double and is stored in a text column as "5.0",
  // in contrast to the SAC code, which is turned into plain digits first. The id goes through the
  // same decoding but reads back as the integer 50.
  ValueMap data = M(R"({"resto_profile": {"id": 50, "resto_type": 2, "resto_name": "Spice", "resto_cp_mobile": "98",
                                           "resto_add": null, "resto_cp": "Asha", "resto_pin": 5, "resto_city": "Pune"}})");
  ExpectOk(StoreRestoProfileInDatabase(store_.db(), &data));
  EXPECT_EQ(Rows("SELECT * FROM resto_profile"), Strings{R"(50|2|"Spice"|"98"|null|"Asha"|"5.0"|"Pune")"});

  // The second profile has another id, so a mere insert-or-replace by id would leave two rows; the
  // old profile has to be deleted.
  ValueMap other = M(R"({"resto_profile": {"id": 51, "resto_name": "Other"}})");
  ExpectOk(StoreRestoProfileInDatabase(store_.db(), &other));
  EXPECT_EQ(Rows("SELECT id FROM resto_profile"), Strings{"51"}) << "the profile is replaced whole";

  // A profile that is a text and not an object is reported as not found, and the stored profile 51
  // stays.
  ValueMap missing = M(R"({"resto_profile": "x"})");
  ExpectError(StoreRestoProfileInDatabase(store_.db(), &missing), "resto_profile data not found");
  EXPECT_EQ(Rows("SELECT id FROM resto_profile"), Strings{"51"});
}

utils::OutputMenuCategory Category(std::string name, int64_t id, std::vector<utils::OutputMenuItem> items) {
  return {std::move(name), id, std::move(items)};
}
// The item's own category is a separate argument so that a test can make it disagree with the
// category that contains the item. Fields not set here keep the struct's defaults.
utils::OutputMenuItem Item(int64_t id, int64_t own_category, std::string price = "120.50") {
  utils::OutputMenuItem i;
  i.ID = id;
  i.ItemName = "item " + std::to_string(id);
  i.ItemPrice = std::move(price);
  i.ItemCatID = own_category;
  i.IsFsi = 1;
  i.Vrnt = "null";
  i.ItemTax = R"([{"tax_id":1}])";
  return i;
}

TEST_F(MasterImport, MenuItemsFollowTheirCategory) {
  store_.Exec("INSERT INTO items (id, item_name) VALUES (99, 'withdrawn')");
  // Item 11 claims category 7 but sits in category 1, and must be stored under 1. The two
  // categories share a name, and only the later one, id 2, remains in item_category, while items
  // 10 and 11 still point to 1.
  std::vector<utils::OutputMenuCategory> menu = {
      Category("Starters", 1, {Item(10, 1), Item(11, 7)}),
      Category("Starters", 2, {Item(12, 2, "abc")}),
  };
  ExpectOk(StoreMenuInDatabase(store_.db(), &menu));
  EXPECT_EQ(Rows("SELECT * FROM item_category"), Strings{R"(2|"Starters")"});
  // The price text "120.50" reads back as the number 120.5, while "abc" cannot be converted and
  // stays a text without failing the import. The variants and taxes are stored as the texts they
  // came as.
  EXPECT_EQ(Rows("SELECT id, item_cat_id, item_price, is_fsi, vrnt, item_tax, tax_ids, is_na FROM items ORDER BY id"),
            (Strings{R"(10|1|120.5|1|"null"|"[{\"tax_id\":1}]"|""|0)", R"(11|1|120.5|1|"null"|"[{\"tax_id\":1}]"|""|0)",
                     R"(12|2|"abc"|1|"null"|"[{\"tax_id\":1}]"|""|0)"}));

  ExpectOk(StoreMenuInDatabase(store_.db(), nullptr));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM items"), Strings{"3"}) << "an absent menu changes nothing";
  // An empty menu differs from an absent one: it is a valid replacement with nothing in it, so all
  // three items are removed.
  std::vector<utils::OutputMenuCategory> none;
  ExpectOk(StoreMenuInDatabase(store_.db(), &none));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM items"), Strings{"0"});
}

TEST_F(MasterImport, AFailingMenuItemKeepsThePreviousMenu) {
  std::vector<utils::OutputMenuCategory> menu = {Category("Main", 1, {Item(10, 1)})};
  ExpectOk(StoreMenuInDatabase(store_.db(), &menu));
  // The trigger makes the database refuse item 12 only. Item 11 comes before it in the same
  // category, so the failure strikes after the import has begun to write, and its text "bad item"
  // must reach the caller behind the store function's prefix.
  store_.Exec("CREATE TRIGGER no_twelve BEFORE INSERT ON items WHEN NEW.id = 12 BEGIN SELECT RAISE(ABORT, 'bad item'); END");
  std::vector<utils::OutputMenuCategory> next = {Category("Drinks", 2, {Item(11, 2), Item(12, 2)})};
  ExpectError(StoreMenuInDatabase(store_.db(), &next), "failed to insert items table: bad item");
  // Both tables must still show the first menu: the old rows removed, the new category and item 11
  // are all undone together.
  EXPECT_EQ(Rows("SELECT id FROM items"), Strings{"10"});
  EXPECT_EQ(Rows("SELECT id FROM item_category"), Strings{"1"});
}

TEST_F(MasterImport, TablesComeBackFreeAndSectionsAreStored) {
  // Table 7 starts out occupied, with status 2, invoice 41 and oiid 5012. The import brings it
  // back with 1, -1 and 0, the same values table 8 has here, although the sent data names none of
  // these columns.
  store_.Exec("INSERT INTO tables (id, tab_label, tab_status, inv_id, oiid) VALUES (7, 'T7', 2, 41, 5012), (8, 'gone', 1, -1, 0)");
  // The id 9.7 is cut to 9, table 8 is dropped because it is not sent, and the unknown key "extra"
  // is ignored.
  ValueMap data = M(R"({"tables": [{"id": 7, "tab_label": "T7", "tab_type": 1, "seating": 4, "section_id": 1, "order_type": 1},
                                   {"id": 9.7, "tab_label": "T9", "tab_type": 1, "seating": 2, "section_id": 1, "order_type": 1}],
                        "tab_sections": [{"id": 1, "section": "Hall", "order_type": 1, "tab_type": 1, "pt_id": 0, "disp_order": 2}],
                        "extra": 1})");
  ExpectOk(StoreNewTablesInDatabase(store_.db(), &data));
  EXPECT_EQ(Rows("SELECT * FROM tables ORDER BY id"),
            (Strings{R"(7|"T7"|1|1|4|1|1|-1|0)", R"(9|"T9"|1|1|2|1|1|-1|0)"}));
  EXPECT_EQ(Rows("SELECT * FROM table_section"), Strings{R"(1|"Hall"|1|1|0|2)"});
}

TEST_F(MasterImport, AFaultyTableOrSectionKeepsThePreviousTables) {
  store_.Exec("INSERT INTO tables (id, tab_label, tab_status) VALUES (1, 'Old', 1)");
  store_.Exec("INSERT INTO table_section (id, section) VALUES (1, 'Old hall')");
  // These two entries are valid, so a refused import can be blamed on the one bad entry that a
  // case adds behind them.
  const std::string good_table = R"({"id": 2, "tab_label": "T2", "tab_type": 1, "seating": 4, "section_id": 1, "order_type": 1})";
  const std::string good_section = R"({"id": 2, "section": "S", "order_type": 1, "tab_type": 1, "pt_id": 0, "disp_order": 1})";
  struct Case {
    std::string data;
    const char* error;
  };
  // The other list is kept valid and the bad entry comes last, so by the time it is reached there
  // is good data that could wrongly have been written.
  auto with_table = [&](const std::string& bad) {
    return R"({"tab_sections": [)" + good_section + R"(], "tables": [)" + good_table + "," + bad + "]}";
  };
  auto with_section = [&](const std::string& bad) {
    return R"({"tables": [)" + good_table + R"(], "tab_sections": [)" + good_section + "," + bad + "]}";
  };
  // Each case supplies one more valid field than the one before, which pins the order of the
  // checks: id, label, type, seating, section and order type for tables, and id, section, order
  // type, table type, pt_id and display order for sections. The type named in the message varies
  // between fields and is part of the expected text. Texts such as "3" are not converted to
  // numbers here, unlike for price templates.
  const Case cases[] = {
      {"{}", "tables data not found or not a list"},
      {R"({"tables": [], "tab_sections": {}})", "tab_sections data not found or not a list"},
      {with_table("3"), "unexpected data format"},
      {with_table(R"({"id": "3"})"), "failed to parse id as float64"},
      {with_table(R"({"id": 3, "tab_label": 3})"), "failed to parse tab_label as string"},
      {with_table(R"({"id": 3, "tab_label": "T3"})"), "failed to parse tab_type as float64"},
      {with_table(R"({"id": 3, "tab_label": "T3", "tab_type": 1, "seating": "4"})"), "failed to parse seating as int"},
      {with_table(R"({"id": 3, "tab_label": "T3", "tab_type": 1, "seating": 4})"), "failed to parse section_id as int"},
      {with_table(R"({"id": 3, "tab_label": "T3", "tab_type": 1, "seating": 4, "section_id": 1, "order_type": null})"),
       "failed to parse order_type as int"},
      {with_section("[]"), "unexpected data format"},
      {with_section(R"({"id": true})"), "failed to parse id as number"},
      {with_section(R"({"id": 3})"), "failed to parse section as string"},
      {with_section(R"({"id": 3, "section": "S3"})"), "failed to parse order_type as number"},
      {with_section(R"({"id": 3, "section": "S3", "order_type": 1})"), "failed to parse tab_type as number"},
      {with_section(R"({"id": 3, "section": "S3", "order_type": 1, "tab_type": 1})"), "failed to parse pt_id as number"},
      {with_section(R"({"id": 3, "section": "S3", "order_type": 1, "tab_type": 1, "pt_id": 0})"),
       "failed to parse disp_order as number"},
  };
  for (const Case& c : cases) {
    ValueMap data = M(c.data);
    ExpectError(StoreNewTablesInDatabase(store_.db(), &data), c.error);
    // Both tables are checked in each case, because a faulty section must also hold back tables
    // that were themselves valid.
    EXPECT_EQ(Rows("SELECT id, tab_label FROM tables"), Strings{R"(1|"Old")"}) << c.data;
    EXPECT_EQ(Rows("SELECT id FROM table_section"), Strings{"1"}) << c.data;
  }
}

TEST_F(MasterImport, CaptainVersionsSkipIncompleteElements) {
  // Of the four elements two are stored. The first is complete and its list of messages becomes
  // JSON text. The second has no download link and is skipped. The third has an unusable "forced",
  // read as 0, and an unusable message, read as empty, but has its link. The last is not an object
  // and is skipped.
  ValueList versions = L(R"([
      {"ver_name": "2.1", "ver_date": "2025-03-01", "ver_code": "21", "product_id": 4, "forced": 1,
       "dwn_link": "https://example.invalid/a.apk", "ver_msg": ["Faster", "Fixes"]},
      {"ver_name": "2.0", "ver_date": "2025-02-01", "ver_code": "20", "product_id": 4, "ver_msg": "Plain"},
      {"ver_name": "1.9", "ver_date": "2025-01-01", "ver_code": "19", "product_id": 4.0, "forced": "yes",
       "dwn_link": "https://example.invalid/c.apk", "ver_msg": 7},
      "junk"])");
  test::LogCapture log;
  ExpectOk(StoreCaptainVersionInDatabase(store_.db(), &versions));
  EXPECT_EQ(Rows("SELECT ver_name, ver_date, ver_code, product_id, forced, dwn_link, ver_msg FROM cap_version ORDER BY id"),
            (Strings{R"(2.1|"2025-03-01"|21|4|1|"https://example.invalid/a.apk"|"[\"Faster\",\"Fixes\"]")",
                     R"(1.9|"2025-01-01"|19|4|0|"https://example.invalid/c.apk"|"")"}))
      << "STRING and string columns have numeric affinity";
  // Skipping is reported but is not an error. Index 1 logs two lines because "forced" is defaulted
  // before the missing link rules the element out, so the order of the checks is part of what is
  // tested.
  EXPECT_EQ(log.Lines(),
            (Strings{"WARNING: Missing or invalid 'forced' for item at index 1. Defaulting to 0.",
                     "WARNING: Missing or invalid 'dwn_link' for item at index 1. Skipping.",
                     "WARNING: Missing or invalid 'forced' for item at index 2. Defaulting to 0.",
                     "WARNING: Missing or invalid 'ver_msg' for item at index 2. Defaulting to empty string.",
                     "WARNING: Item at index 3 is not an object. Skipping.",
                     "Captain version data inserted/updated successfully into 'cap_version' table."}));

  // A second import replaces the list instead of adding to it.
  ExpectOk(StoreCaptainVersionInDatabase(store_.db(), &versions));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM cap_version"), Strings{"2"});
}

TEST_F(MasterImport, CaptainVersionsAbsentEmptyOrFailing) {
  ValueList one = L(R"([{"ver_name": "2.1", "ver_date": "d", "ver_code": "21", "product_id": 4, "forced": 0,
                         "dwn_link": "l", "ver_msg": ""}])");
  ExpectOk(StoreCaptainVersionInDatabase(store_.db(), &one));
  {
    // The inner block ends this capture before the next one starts, so the later log comparison
    // sees only the lines of the failing import.
    test::LogCapture log;
    ExpectOk(StoreCaptainVersionInDatabase(store_.db(), nullptr));
    EXPECT_EQ(log.Lines(), Strings{"INFO: No Captain version data provided to store. Skipping."});
  }
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM cap_version"), Strings{"1"});

  // The trigger is added after the first import, since it refuses any insert into the table. The
  // import that follows must then put back the version it had removed.
  store_.Exec("CREATE TRIGGER no_versions BEFORE INSERT ON cap_version BEGIN SELECT RAISE(ABORT, 'refused'); END");
  test::LogCapture log;
  ExpectError(StoreCaptainVersionInDatabase(store_.db(), &one), "failed to insert Captain version: refused");
  EXPECT_EQ(log.Lines(), Strings{"ERROR: Failed to insert/replace Captain version for '2.1' (index 0): refused"});
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM cap_version"), Strings{"1"}) << "the failed import is undone whole";

  // This works with the trigger still in place because an empty list only deletes and inserts
  // nothing.
  ValueList empty;
  ExpectOk(StoreCaptainVersionInDatabase(store_.db(), &empty));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM cap_version"), Strings{"0"});
}

TEST_F(MasterImport, PosDevicesAreValidated) {
  // Here a null list is an error, whereas the menu, price templates, captain versions and
  // promotions accept null and change nothing.
  ExpectError(StorePOSDevicesInDatabase(store_.db(), nullptr), "no pos devices in database");
  ValueList devices = L(R"([{"def_inv_tmpl_id": 2, "en": 1, "id": 3, "pos_device_id": "D3", "pos_name": "Counter"}])");
  ExpectOk(StorePOSDevicesInDatabase(store_.db(), &devices));
  EXPECT_EQ(Rows("SELECT * FROM pos_devices"), Strings{R"(2|1|3|"D3"|"Counter")"});

  struct Case {
    const char* element;
    const char* error;
  };
  // As with the tables, each case gets one field further than the last. Types are strict: the text
  // "2" is no number, and the number 4 is no device id text. Device 3 has to survive each attempt.
  const Case cases[] = {
      {"1", "pos device entry at index 0 is not an object"},
      {R"({"def_inv_tmpl_id": "2"})", "failed to assert def_inv_tmpl_id as float64"},
      {R"({"def_inv_tmpl_id": 2})", "failed to assert en as float64"},
      {R"({"def_inv_tmpl_id": 2, "en": 1})", "failed to assert id as float64"},
      {R"({"def_inv_tmpl_id": 2, "en": 1, "id": 4, "pos_device_id": 4})", "failed to assert pos_device_id as string"},
      {R"({"def_inv_tmpl_id": 2, "en": 1, "id": 4, "pos_device_id": "D4"})", "failed to assert pos_name as string"},
  };
  for (const Case& c : cases) {
    ValueList bad = L("[" + std::string(c.element) + "]");
    ExpectError(StorePOSDevicesInDatabase(store_.db(), &bad), c.error);
    EXPECT_EQ(Rows("SELECT id FROM pos_devices"), Strings{"3"});
  }
  // An empty list is valid and clears the table, unlike the null pointer above.
  ValueList empty;
  ExpectOk(StorePOSDevicesInDatabase(store_.db(), &empty));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM pos_devices"), Strings{"0"});
}

TEST_F(MasterImport, PromotionsReadNumbersAndTextsLoosely) {
  // Numbers are read from texts ("12.5" gives 12.5) and cut to whole ones where needed (1.9 gives
  // 1). Texts are made from other types: true gives "true", 1000000 gives "1e+06", and lists and
  // objects give JSON with sorted keys. Null and absent fields become an empty text or 0, and so
  // does the list sent as disc_value in the second promotion.
  ValueList promos = L(R"([
      {"id": 1, "promo_name": "Happy", "promo_code": "HAPPY", "disc_mode": 2, "disc_value": "12.5",
       "max_disc_amt": 100, "min_bill_amt": "0", "valid_from": "2025-01-01", "valid_to": null, "excl_days": 1000000,
       "promo_type": 1.9, "short_desc": true, "tnc": ["a", "b"], "is_link": null, "status": "1"},
      {"id": "2", "promo_name": 7.5, "tnc": {"z": 1, "a": [2]}, "disc_value": [1], "status": 1}])");
  ExpectOk(StorePromoDiscInDatabase(store_.db(), &promos));
  EXPECT_EQ(Rows("SELECT * FROM disc_promo_master ORDER BY id"),
            (Strings{R"(1|"Happy"|"HAPPY"|2|12.5|100|0|"2025-01-01"|""|"1e+06"|1|"true"|"[\"a\",\"b\"]"|""|0|1)",
                     R"(2|"7.5"|""|0|0|0|0|""|""|""|0|""|"{\"a\":[2],\"z\":1}"|""|0|1)"}));
}

TEST_F(MasterImport, PromotionsAreReplacedWholeOrKeptOnAFault) {
  ValueList first = L(R"([{"id": 1, "promo_name": "Old"}, {"id": 2, "promo_name": "Withdrawn"}])");
  ExpectOk(StorePromoDiscInDatabase(store_.db(), &first));

  // Loose reading has a limit: a text that is not a number fails the import, although a list in
  // the same field counts as 0. The valid promotion 3 before it must not be stored either.
  ValueList bad = L(R"([{"id": 3, "promo_name": "New"}, {"id": 4, "disc_value": "abc"}])");
  ExpectError(StorePromoDiscInDatabase(store_.db(), &bad),
              R"(failed to get disc_value: strconv.ParseFloat: parsing "abc": invalid syntax)");
  ValueList not_object = L(R"([{"id": 3}, []])");
  ExpectError(StorePromoDiscInDatabase(store_.db(), &not_object), "promotion entry at index 1 is not an object");
  EXPECT_EQ(Rows("SELECT id FROM disc_promo_master ORDER BY id"), (Strings{"1", "2"}));

  // Sending only id 1 must remove id 2, so the table mirrors the latest list and does not
  // accumulate.
  ValueList next = L(R"([{"id": 1, "promo_name": "Old"}])");
  ExpectOk(StorePromoDiscInDatabase(store_.db(), &next));
  EXPECT_EQ(Rows("SELECT id FROM disc_promo_master"), Strings{"1"}) << "a withdrawn promotion is gone";

  {
    // A null list is logged and keeps the one stored promotion; the empty list further down
    // removes it.
    test::LogCapture log;
    ExpectOk(StorePromoDiscInDatabase(store_.db(), nullptr));
    EXPECT_EQ(log.Lines(), Strings{"promo_disc: No data in promo disc to store."});
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM disc_promo_master"), Strings{"1"});
  }
  ValueList none;
  ExpectOk(StorePromoDiscInDatabase(store_.db(), &none));
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM disc_promo_master"), Strings{"0"});
}

}  // namespace
}  // namespace qd::models
