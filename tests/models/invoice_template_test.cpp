/*
 * Reads invoice templates and invoice settings back from a test store, in two forms. The record
 * readers return one typed row and fail when there is none or when a plain column is NULL; the
 * JSON readers return the rows of a table as maps by column name, with an empty list for an empty
 * table and nulls kept. Each test opens a store of its own and fills it with raw inserts.
 */
#include "backend/database/models/invoice_template.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/store.h"

namespace qd::models {
namespace {

using ::testing::HasSubstr;

// The values are bound by position: id first, then the other fifteen columns in alphabetical
// order. Value() binds NULL.
constexpr const char* kAddTemplate =
    "INSERT INTO invoice_templates (id, cgst, igst, inv_foot_note, inv_no_len, inv_no_start, inv_prfx, inv_sufx, "
    "inv_template, inv_title, inv_top_note, invoicing, pos_id, pymt_qrc, sgst, show_tip) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

TEST(InvoiceTemplate, ReadAndJsonFormWithNullTexts) {
  test::TestStore store;
  store.Exec(kAddTemplate, {7, "2.5", "0", Value(), 5, 101, Value(), "/A", "Counter", Value(), "Welcome", 2, 3,
                            Value(), "2.5", 1});
  auto t = GetInvoiceTemplateById(store.db(), 7);
  ASSERT_TRUE(t.ok()) << t.error().Text();
  EXPECT_FALSE(t->InvPrfx.has_value());
  EXPECT_EQ(t->InvSufx, "/A");
  EXPECT_EQ(t->InvNoStart, 101);
  // Comparing the whole text pins the key order too: the six nullable texts come first. The absent
  // prefix, an empty optional above, is written as an empty string.
  EXPECT_EQ(json::Dump(ToJson(*t)),
            R"({"inv_foot_note":"","inv_prfx":"","inv_sufx":"/A","inv_title":"","inv_top_note":"Welcome",)"
            R"("pymt_qrc":"","id":7,"inv_no_len":5,"inv_no_start":101,"inv_template":"Counter","invoicing":2,)"
            R"("pos_id":3,"cgst":"2.5","igst":"0","sgst":"2.5","show_tip":1})");
}

TEST(InvoiceTemplate, MissingRowAndNullPlainColumns) {
  test::TestStore store;
  auto none = GetInvoiceTemplateById(store.db(), 1);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(IsNoRows(none.error()));

  // Each plain column NULL makes the template unreadable.
  const char* plain[] = {"cgst", "igst", "sgst", "inv_template", "inv_no_len", "inv_no_start", "invoicing", "pos_id",
                         "show_tip"};
  int64_t id = 100;
  for (const char* col : plain) {
    ++id;
    // The row goes in complete and then loses one column, so the error can be due to that column
    // alone. A new id each round keeps the earlier damaged rows out of the way.
    store.Exec(kAddTemplate, {id, "0", "0", Value(), 4, 1, "A", Value(), "T", Value(), Value(), 1, 1, Value(), "0", 0});
    store.Exec(std::string("UPDATE invoice_templates SET ") + col + " = NULL WHERE id = ?", {id});
    auto t = GetInvoiceTemplateById(store.db(), id);
    ASSERT_FALSE(t.ok()) << col;
    EXPECT_THAT(t.error().Text(), HasSubstr(std::string("\"") + col + "\": converting NULL")) << col;
    // A damaged row must not look like a missing one to a caller that tests IsNoRows.
    EXPECT_FALSE(IsNoRows(t.error()));
  }
}

TEST(InvoiceSettings, FirstRowNoRowsAndWrappedFailure) {
  test::TestStore store;
  auto none = GetInvoiceSettings(store.db());
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(IsNoRows(none.error()));
  EXPECT_EQ(none.error().Text(), ErrNoRows().Text());  // not wrapped

  store.Exec("INSERT INTO invoice_settings VALUES (2, 7, 1, 'FSSAI-1', 'Counter', '29ABC', 'Regular', '996331')");
  store.Exec("INSERT INTO invoice_settings VALUES (5, 8, 0, NULL, NULL, NULL, NULL, NULL)");
  auto s = GetInvoiceSettings(store.db());
  ASSERT_TRUE(s.ok()) << s.error().Text();
  // With rows 2 and 5 stored, the one with the lower id is returned.
  EXPECT_EQ(s->Id, 2);
  EXPECT_EQ(s->DefInvTmpl, 7);
  EXPECT_EQ(s->RestoGstNo, "29ABC");

  store.Exec("UPDATE invoice_settings SET def_inv_tmpl = NULL WHERE id = 2");
  auto bad = GetInvoiceSettings(store.db());
  ASSERT_FALSE(bad.ok());
  // A read failure gets the function's name as prefix, unlike the missing row above, and still
  // names the column. The call does not go on to row 5.
  EXPECT_THAT(bad.error().Text(), ::testing::StartsWith("GetInvoiceSettings query failed: "));
  EXPECT_THAT(bad.error().Text(), HasSubstr("def_inv_tmpl"));
}

TEST(InvoiceSettingsAndTemplatesJSON, RowsAsColumnMapsAndEmptyTables) {
  test::TestStore store;
  auto no_settings = GetInvoiceSettingsJSON(store.db());
  auto no_templates = GetInvoiceTemplatesJSON(store.db());
  ASSERT_TRUE(no_settings.ok());
  ASSERT_TRUE(no_templates.ok());
  EXPECT_TRUE(no_settings->empty());
  EXPECT_TRUE(no_templates->empty());

  store.Exec("INSERT INTO invoice_settings VALUES (2, 7, 1, NULL, 'Counter', '29ABC', 'Regular', '996331')");
  store.Exec(kAddTemplate, {7, "2.5", "0", Value(), 5, 101, "INV/", Value(), "Counter", Value(), Value(), 2, 3,
                            Value(), "2.5", 1});
  auto settings = GetInvoiceSettingsJSON(store.db());
  ASSERT_TRUE(settings.ok());
  ASSERT_EQ(settings->size(), 1u);
  const ValueMap& sm = (*settings)[0].as_map();
  EXPECT_EQ(sm.size(), 8u);
  EXPECT_TRUE(sm.at("fssi_lic_no").is_nil());
  EXPECT_EQ(sm.at("sac_code"), Value("996331"));

  auto templates = GetInvoiceTemplatesJSON(store.db());
  ASSERT_TRUE(templates.ok());
  ASSERT_EQ(templates->size(), 1u);
  const ValueMap& tm = (*templates)[0].as_map();
  // One entry for each of the sixteen columns in kAddTemplate. A NULL suffix stays nil here,
  // though the template's own JSON form writes NULL texts as empty strings.
  EXPECT_EQ(tm.size(), 16u);
  EXPECT_EQ(tm.at("inv_prfx"), Value("INV/"));
  EXPECT_TRUE(tm.at("inv_sufx").is_nil());
  EXPECT_EQ(tm.at("inv_no_len").as_int(), 5);
}

}  // namespace
}  // namespace qd::models
