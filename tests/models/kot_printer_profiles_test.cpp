/*
 * Covers the stored list of KOT printer profiles: saving, reading, JSON form, and the migration of
 * older settings. A save replaces the whole list, keeps at most five entries and takes widths and
 * printer type from the preset key. A read may write first: it repairs old preset keys and, when
 * the table is empty, builds profiles from legacy settings and kitchen categories. Calling Read or
 * Names can therefore change the store, whereas Column looks at the rows as they are.
 */
#include "backend/database/models/kot_printer_profiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "backend/database/record_map.h"
#include "tests/support/store.h"

namespace qd::models {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A profile that passes the save as it stands, so a test changes just the field it is about.
// Widths stay unset because the save fills them from the preset.
KotPrinterProfile Profile(std::string name, std::string preset = "epson80") {
  KotPrinterProfile p;
  p.Name = std::move(name);
  p.PrinterName = p.Name + " queue";
  p.KOTPrintOption = 1;
  p.FontSize = "medium";
  p.PresetKey = std::move(preset);
  p.Copies = 1;
  p.AutoPrint = true;
  p.Enabled = true;
  p.CategoryScope = "all";
  return p;
}

class KotPrinterProfilesTest : public ::testing::Test {
 protected:
  // Throws on a failed read, which ends the test at once and reports the error text. Tests that
  // expect a failure call GetKotPrinterProfiles directly.
  std::vector<KotPrinterProfile> Read() {
    auto profiles = GetKotPrinterProfiles(store_.db());
    if (!profiles.ok()) throw std::runtime_error(profiles.error().Text());
    return *profiles;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& p : Read()) names.push_back(p.Name);
    return names;
  }
  // One stored column of the profile with that name, as text.
  std::string Column(const std::string& name, const std::string& column) {
    // A column name cannot be bound as a parameter, so it is spliced into the statement; the
    // profile name is bound. The cast leaves NULL as NULL, which is reported as "<null>" to keep
    // it apart from empty text.
    auto row = store_.db().QueryRow("SELECT CAST(" + column + " AS TEXT) FROM kot_printer_profiles WHERE name = ?",
                                    {Value(name)});
    if (!row.ok()) throw std::runtime_error(row.error().Text());
    return (*row)[0].is_nil() ? "<null>" : (*row)[0].as_string();
  }
  void Setting(const std::string& name, const std::string& value) {
    store_.Exec("INSERT INTO resto_printer_settings (setting_name, setting_value) VALUES (?, ?)",
                {Value(name), Value(value)});
  }

  test::TestStore store_;
};

TEST_F(KotPrinterProfilesTest, SaveKeepsTheFirstFiveInOrderWithNewIds) {
  std::vector<KotPrinterProfile> six;
  // Six profiles with ids 101 to 106 and the same SortOrder: the sixth must be dropped, and the
  // rest get positions 0 to 4.
  for (int i = 1; i <= 6; ++i) {
    six.push_back(Profile("P" + std::to_string(i)));
    six.back().SortOrder = 9;  // the position in the list decides, not the field
    six.back().Id = 100 + i;
  }
  ASSERT_TRUE(SaveKotPrinterProfiles(store_.db(), six).ok());
  auto first = Read();
  ASSERT_EQ(first.size(), 5u);
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].Name, "P" + std::to_string(i + 1));
    EXPECT_EQ(first[i].SortOrder, static_cast<int64_t>(i));
    // An id below 100 can only have been assigned by the store, so the ids passed in were ignored.
    EXPECT_LT(first[i].Id, 100);
  }

  // Every save replaces the rows: the ids change, the order is kept.
  ASSERT_TRUE(SaveKotPrinterProfiles(store_.db(), first).ok());
  auto second = Read();
  ASSERT_EQ(second.size(), 5u);
  for (size_t i = 0; i < second.size(); ++i) {
    EXPECT_EQ(second[i].Name, first[i].Name);
    EXPECT_NE(second[i].Id, first[i].Id);
  }
}

TEST_F(KotPrinterProfilesTest, AnUnknownPresetFailsBeforeTheOldListIsTouched) {
  ASSERT_TRUE(SaveKotPrinterProfiles(store_.db(), {Profile("Kitchen")}).ok());
  // Since each save gives new ids, finding the same id afterwards proves that the old row was not
  // deleted and written again.
  const int64_t old_id = Read()[0].Id;
  // Preset keys are matched exactly: an unknown key, a known key in capitals and an empty key are
  // all refused, and the message quotes both profile and key.
  struct Case {
    std::string key;
    std::string error;
  } cases[] = {
      {"a5plain", R"(unknown KOT printer preset for "Bar": "a5plain")"},
      {"EPSON80", R"(unknown KOT printer preset for "Bar": "EPSON80")"},
      {"", R"(unknown KOT printer preset for "Bar": "")"},
  };
  for (const Case& c : cases) {
    // The valid profile comes first, so a save that checked entries while writing them would
    // already have replaced the old list when it reached "Bar".
    Status s = SaveKotPrinterProfiles(store_.db(), {Profile("Grill"), Profile("Bar", c.key)});
    ASSERT_FALSE(s.ok()) << c.key;
    EXPECT_EQ(s.error().Text(), c.error);
    auto now = Read();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].Id, old_id);
  }
}

TEST_F(KotPrinterProfilesTest, PresetFillsWidthsAndPrinterType) {
  struct Case {
    std::string preset;
    std::string printer_type;
    int64_t cols_a, cols_b, dots;
  } cases[] = {
      {"epson80", "esc_80", 48, 64, 576}, {"tvs80", "esc_80", 44, 57, 576}, {"compact80", "esc_80", 42, 56, 576},
      {"hd80", "esc_80", 53, 71, 640},    {"std58", "esc_58", 32, 42, 384}, {"wide58", "esc_58", 35, 46, 384},
  };
  // Each save replaces the previous case's profile, so the first row read is the one just written.
  for (const Case& c : cases) {
    KotPrinterProfile one = Profile(c.preset, c.preset);
    one.ColsA = 1;  // the record's own widths are not trusted
    one.ColsB = 2;
    one.Dots = 3;
    ASSERT_TRUE(SaveKotPrinterProfiles(store_.db(), {one}).ok());
    // The printer type is checked in the stored row: the preset decides it, as in std58 giving
    // esc_58.
    EXPECT_EQ(Column(c.preset, "printer_type"), c.printer_type) << c.preset;
    auto p = Read().at(0);
    EXPECT_EQ(p.PresetKey, c.preset);
    EXPECT_EQ(p.ColsA, c.cols_a) << c.preset;
    EXPECT_EQ(p.ColsB, c.cols_b) << c.preset;
    EXPECT_EQ(p.Dots, c.dots) << c.preset;
  }
}

TEST_F(KotPrinterProfilesTest, ScopeAndCategoryIdsRoundTrip) {
  // An empty scope is stored as "all", so a record that leaves it out applies to all categories.
  KotPrinterProfile empty_scope = Profile("Empty scope");
  empty_scope.CategoryScope = "";
  KotPrinterProfile scoped = Profile("Scoped");
  scoped.CategoryScope = "categories";
  scoped.CategoryIDs = {3, 7, 12};
  KotPrinterProfile stored_text = Profile("Stored text");  // a record read back, edited nowhere
  // Only the text is set and the id list is empty, so the text is stored unchanged, space
  // included, and parsed on the next read. For "Scoped" the list supplies the text: {3, 7, 12}
  // becomes "3,7,12".
  stored_text.CategoryIDsCSV = "5, 6";
  ASSERT_TRUE(SaveKotPrinterProfiles(store_.db(), {empty_scope, scoped, stored_text}).ok());

  EXPECT_EQ(Column("Empty scope", "category_scope"), "all");
  EXPECT_EQ(Column("Empty scope", "category_ids"), "");
  EXPECT_EQ(Column("Scoped", "category_ids"), "3,7,12");
  EXPECT_EQ(Column("Stored text", "category_ids"), "5, 6");

  auto read = Read();
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].CategoryScope, "all");
  EXPECT_THAT(read[0].CategoryIDs, IsEmpty());
  EXPECT_EQ(read[1].CategoryScope, "categories");
  EXPECT_THAT(read[1].CategoryIDs, ElementsAre(3, 7, 12));
  EXPECT_EQ(read[1].CategoryIDsCSV, "3,7,12");
  EXPECT_THAT(read[2].CategoryIDs, ElementsAre(5, 6));
}

TEST(KotPrinterProfileIds, ParseAndFormat) {
  // Parts are trimmed, and whatever is not a whole integer is dropped without an error: " 4 ,x,,9"
  // gives 4 and 9, "7.5" and "1 2" give nothing, "+8" gives 8. Duplicates and negative numbers are
  // kept.
  struct Case {
    std::string text;
    std::vector<int64_t> ids;
  } cases[] = {
      {"3,7,12", {3, 7, 12}}, {" 4 ,x,,9", {4, 9}}, {"", {}},      {",,", {}},
      {"2,2", {2, 2}},        {"7.5,+8,-1", {8, -1}}, {"1 2,3", {3}}, {"\t5\n", {5}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseCategoryIDsCSV(c.text), c.ids) << c.text;
  EXPECT_EQ(formatCategoryIDsCSV({3, 7, 12}), "3,7,12");
  EXPECT_EQ(formatCategoryIDsCSV({}), "");
  EXPECT_EQ(formatCategoryIDsCSV({-4}), "-4");
}

TEST(KotPrinterProfileJson, KeysAreTheColumnNamesAndIdsAList) {
  KotPrinterProfile p = Profile("Kitchen", "std58");
  p.Id = 4;
  p.ColsA = 32;
  p.ColsB = 42;
  p.Dots = 384;
  p.AutoPrint = false;
  p.CategoryScope = "categories";
  p.CategoryIDs = {3, 5};
  p.CategoryIDsCSV = "3,5";
  p.SortOrder = 2;
  // The JSON has the ids as a list under category_ids; the text form in CategoryIDsCSV does not
  // appear as a key of its own.
  EXPECT_EQ(record::ToJsonText(p),
            R"({"id":4,"name":"Kitchen","printer_name":"Kitchen queue","kot_print_option":1,"font_size":"medium",)"
            R"("preset_key":"std58","cols_a":32,"cols_b":42,"dots":384,"copies":1,"auto_print":false,)"
            R"("enabled":true,"category_scope":"categories","category_ids":[3,5],"sort_order":2})");
  // CategoryIDsCSV still holds "3,5" here, so the null shows that the JSON is built from the list
  // alone, and that an empty list is written as null.
  p.CategoryIDs.clear();
  EXPECT_THAT(record::ToJsonText(p), ::testing::HasSubstr(R"("category_ids":null)"));

  // Keys missing from the input, such as widths and sort_order, do not make decoding fail, and the
  // text form stays empty until something fills it.
  KotPrinterProfile from_screen;
  ASSERT_TRUE(record::FromJsonText(R"({"id":0,"name":"Bar","printer_name":"BarQ","kot_print_option":2,)"
                                   R"("font_size":"large","preset_key":"tvs80","copies":2,"auto_print":true,)"
                                   R"("enabled":false,"category_scope":"categories","category_ids":[8,9]})",
                                   from_screen)
                  .ok());
  EXPECT_EQ(from_screen.Name, "Bar");
  EXPECT_EQ(from_screen.KOTPrintOption, 2);
  EXPECT_TRUE(from_screen.AutoPrint);
  EXPECT_FALSE(from_screen.Enabled);
  EXPECT_THAT(from_screen.CategoryIDs, ElementsAre(8, 9));
  EXPECT_EQ(from_screen.CategoryIDsCSV, "");
}

TEST_F(KotPrinterProfilesTest, OldFiftyEightMillimetreRowsGetTheStd58Preset) {
  // Rows of earlier versions: the schema's 80 mm defaults under a 58 mm type.
  store_.Exec(
      "INSERT INTO kot_printer_profiles (name, printer_name, printer_type, preset_key, sort_order) VALUES "
      "('a', 'q', 'esc_58', 'epson80', 0), ('b', 'q', 'esc_58', NULL, 1), ('c', 'q', 'esc_58', '', 2), "
      "('d', 'q', 'esc_58', 'tvs80', 3), ('e', 'q', 'esc_80', 'epson80', 4)");
  auto read = Read();
  ASSERT_EQ(read.size(), 5u);  // the NULL key of row b is migrated before the rows are read
  // Under esc_58, rows a, b and c hold epson80, NULL and an empty key, and all become std58 with
  // its widths. Row d has another preset and keeps it together with its stored widths of 48 and
  // 64, so a read does not refill widths from the key. Row e is an esc_80 row and stays as it is.
  struct Want {
    std::string key;
    int64_t cols_a, cols_b, dots;
  } want[] = {{"std58", 32, 42, 384}, {"std58", 32, 42, 384}, {"std58", 32, 42, 384},
              {"tvs80", 48, 64, 576}, {"epson80", 48, 64, 576}};
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].PresetKey, want[i].key) << read[i].Name;
    EXPECT_EQ(read[i].ColsA, want[i].cols_a) << read[i].Name;
    EXPECT_EQ(read[i].ColsB, want[i].cols_b) << read[i].Name;
    EXPECT_EQ(read[i].Dots, want[i].dots) << read[i].Name;
    // Columns the schema defaults: a new profile of earlier versions.
    EXPECT_EQ(read[i].KOTPrintOption, 1);
    EXPECT_EQ(read[i].FontSize, "medium");
    EXPECT_EQ(read[i].Copies, 1);
    EXPECT_TRUE(read[i].AutoPrint);
    EXPECT_TRUE(read[i].Enabled);
    EXPECT_EQ(read[i].CategoryScope, "all");
  }
}

TEST_F(KotPrinterProfilesTest, LegacySingleKotPrinterAndKitchenCategoryPrintersBecomeProfiles) {
  // The legacy values are text: "2" becomes print option 2, the empty copy count falls back to 1,
  // and "true" turns automatic printing on.
  Setting("SelectedKOTPrinter", "Kitchen Epson");
  Setting("SelectedKOTPrintOption", "2");
  Setting("KOTCopies", "");
  Setting("isPrintKOTClicked", "true");
  Setting("SelectedInvoicePrinter", "Counter");  // not a KOT setting
  store_.Exec(
      "INSERT INTO kitchen_category (id, kitchen_cat_name, printer_name) VALUES "
      "(4, 'Tandoor', 'Grill Printer'), (2, 'Bar', NULL), (6, NULL, 'Grill Printer'), (7, 'Desserts', '')");

  auto read = Read();
  // Categories 4 and 6 share a printer and are merged into one profile with both ids, although one
  // has no name. Categories 2 and 7 have a NULL and an empty printer and give no profile.
  ASSERT_EQ(read.size(), 2u);
  const KotPrinterProfile& single = read[0];
  EXPECT_EQ(single.Name, "KOT Printer");
  EXPECT_EQ(single.PrinterName, "Kitchen Epson");
  EXPECT_EQ(single.KOTPrintOption, 2);
  EXPECT_EQ(single.FontSize, "medium");
  EXPECT_EQ(single.PresetKey, "epson80");
  EXPECT_EQ(single.ColsA, 48);
  EXPECT_EQ(single.Copies, 1);
  EXPECT_TRUE(single.AutoPrint);
  EXPECT_TRUE(single.Enabled);
  EXPECT_EQ(single.CategoryScope, "all");
  EXPECT_THAT(single.CategoryIDs, IsEmpty());
  EXPECT_EQ(single.SortOrder, 0);

  const KotPrinterProfile& grill = read[1];
  EXPECT_EQ(grill.Name, "Grill Printer (migrated)");
  EXPECT_EQ(grill.PrinterName, "Grill Printer");
  EXPECT_EQ(grill.KOTPrintOption, 1);
  EXPECT_EQ(grill.FontSize, "medium");
  EXPECT_EQ(grill.Copies, 1);
  EXPECT_TRUE(grill.AutoPrint);
  EXPECT_TRUE(grill.Enabled);
  EXPECT_EQ(grill.CategoryScope, "categories");
  EXPECT_THAT(grill.CategoryIDs, ElementsAre(4, 6));
  // Positions run on across both sources: the single printer has 0, and the first category printer
  // follows with 1.
  EXPECT_EQ(grill.SortOrder, 1);

  // Migrated once: later reads give the same rows.
  auto again = Read();
  ASSERT_EQ(again.size(), 2u);
  // The legacy rows remain in the store, so equal ids show that the existing profiles keep the
  // migration from running again.
  EXPECT_EQ(again[0].Id, single.Id);
  EXPECT_EQ(again[1].Id, grill.Id);
}

TEST_F(KotPrinterProfilesTest, LegacySettingValues) {
  // Unusable values fall back to defaults and raise no error. An option of "abc", "0" or " 2"
  // becomes 1, and copies of "0" or "2.0" become 1, since the text must be a plain positive
  // integer. Printing is automatic for "1" and for "true" in the spellings tried; "yes", "false"
  // and a missing setting leave it off.
  struct Case {
    std::vector<std::pair<std::string, std::string>> settings;
    int64_t option;
    std::string font;
    int64_t copies;
    bool auto_print;
  } cases[] = {
      {{}, 1, "medium", 1, false},
      {{{"SelectedKOTPrintOption", "abc"}, {"KOTCopies", "0"}, {"isPrintKOTClicked", "yes"}}, 1, "medium", 1, false},
      {{{"SelectedKOTPrintOption", "0"}, {"KOTCopies", "3"}, {"isPrintKOTClicked", "1"}}, 1, "medium", 3, true},
      {{{"SelectedKOTPrintOption", " 2"}, {"KOTCopies", "2.0"}, {"isPrintKOTClicked", "True"}}, 1, "medium", 1, true},
      {{{"SelectedKOTFontSize", "large"}, {"isPrintKOTClicked", "TRUE"}}, 1, "large", 1, true},
      {{{"SelectedKOTFontSize", ""}, {"isPrintKOTClicked", "false"}}, 1, "medium", 1, false},
  };
  for (const Case& c : cases) {
    store_.Exec("DELETE FROM resto_printer_settings");
    Setting("SelectedKOTPrinter", "Kitchen");
    for (const auto& [k, v] : c.settings) Setting(k, v);
    // Called directly because GetKotPrinterProfiles would store the first case's profile, and the
    // later cases would then find a filled table and skip migration.
    auto p = legacyKOTPrinterSettings(store_.db());
    ASSERT_TRUE(p.ok()) << p.error().Text();
    ASSERT_TRUE(p->has_value());
    EXPECT_EQ((*p)->KOTPrintOption, c.option);
    EXPECT_EQ((*p)->FontSize, c.font);
    EXPECT_EQ((*p)->Copies, c.copies);
    EXPECT_EQ((*p)->AutoPrint, c.auto_print);
  }

  store_.Exec("DELETE FROM resto_printer_settings");
  // An empty printer name means that there is nothing to migrate; that is a success without a
  // profile.
  Setting("SelectedKOTPrinter", "");
  auto none = legacyKOTPrinterSettings(store_.db());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  // A NULL value, unlike an empty one, is an error, and the profile read passes it on with a
  // prefix instead of returning an empty list.
  store_.Exec("UPDATE resto_printer_settings SET setting_value = NULL");
  EXPECT_FALSE(legacyKOTPrinterSettings(store_.db()).ok());
  auto failed = GetKotPrinterProfiles(store_.db());
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().Text(), StartsWith("failed to migrate legacy printer settings: "));
}

TEST_F(KotPrinterProfilesTest, NothingToMigrateStoresNothingAndTriesAgainLater) {
  store_.Exec("INSERT INTO kitchen_category (id, kitchen_cat_name, printer_name) VALUES (1, 'Main', NULL)");
  // Two empty reads in a row leave no mark of a finished migration, so the setting added below is
  // still picked up by the third.
  EXPECT_THAT(Read(), IsEmpty());
  EXPECT_THAT(Read(), IsEmpty());

  Setting("SelectedKOTPrinter", "Kitchen");
  EXPECT_THAT(Names(), ElementsAre("KOT Printer"));

  // Saving an empty list empties the table; the old settings come back.
  ASSERT_TRUE(SaveKotPrinterProfiles(store_.db(), {}).ok());
  EXPECT_THAT(Names(), ElementsAre("KOT Printer"));
}

// A KOT print reads the profiles: once they are migrated, a read must not
// write, so it never waits behind a writer holding the store: it ends, and
// without a busy wait, while the writer still holds it.
TEST_F(KotPrinterProfilesTest, AReadOfMigratedProfilesTakesNoWriteLock) {
  Setting("SelectedKOTPrinter", "Kitchen");
  store_.Exec("INSERT INTO kot_printer_profiles (name, printer_name, printer_type, preset_key) "
              "VALUES ('Bar', 'bar', 'esc_58', 'epson80')");
  // Just "Bar" is returned although a legacy printer is set: legacy settings are used only while
  // the table has no rows.
  EXPECT_THAT(Names(), ElementsAre("Bar"));  // the first read migrates the old preset key
  EXPECT_EQ(Column("Bar", "preset_key"), "std58");

  auto writer = store_.db().Begin(database::TxMode::Immediate);  // holds the order lock and the store
  ASSERT_TRUE(writer.ok());
  std::atomic<bool> read_ok{false};
  // The reader must finish while this thread still holds the write transaction. If the read wrote
  // anything, it would have to wait for a writer that is itself waiting in join.
  std::thread reader([&] { read_ok = GetKotPrinterProfiles(store_.db()).ok(); });
  reader.join();
  EXPECT_TRUE(read_ok.load());
  // Shows that the read did not succeed merely by retrying until the lock became free.
  EXPECT_EQ(store_.db().BusyWaits(), 0);
}

TEST_F(KotPrinterProfilesTest, MigrationKeepsAtMostFiveProfiles) {
  // The single printer takes the first of the five places, which leaves four for the six category
  // printers; P5 and P6 are dropped.
  Setting("SelectedKOTPrinter", "Kitchen");
  for (int i = 1; i <= 6; ++i) {
    store_.Exec("INSERT INTO kitchen_category (id, kitchen_cat_name, printer_name) VALUES (?, 'c', ?)",
                {Value(i), Value("P" + std::to_string(i))});
  }
  EXPECT_THAT(Names(), ElementsAre("KOT Printer", "P1 (migrated)", "P2 (migrated)", "P3 (migrated)",
                                   "P4 (migrated)"));
}

TEST_F(KotPrinterProfilesTest, StoreFailuresLeaveTheOldList) {
  ASSERT_TRUE(SaveKotPrinterProfiles(store_.db(), {Profile("Kitchen")}).ok());
  store_.Exec(
      "CREATE TRIGGER refuse_boom BEFORE INSERT ON kot_printer_profiles WHEN NEW.name = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // "Grill" passes the trigger and "boom" does not. That "Kitchen" is still the only name
  // afterwards means the replacement of the list is undone as a whole.
  Status s = SaveKotPrinterProfiles(store_.db(), {Profile("Grill"), Profile("boom")});
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().Text(), StartsWith(R"(failed to insert profile "boom": )"));
  EXPECT_THAT(Names(), ElementsAre("Kitchen"));
}

TEST_F(KotPrinterProfilesTest, AnUnreadableRowFailsTheRead) {
  ASSERT_TRUE(SaveKotPrinterProfiles(store_.db(), {Profile("Kitchen")}).ok());
  // One row that cannot be read fails the entire call; it is not skipped, so a caller does not get
  // a shortened list.
  store_.Exec("UPDATE kot_printer_profiles SET printer_name = NULL");
  auto read = GetKotPrinterProfiles(store_.db());
  EXPECT_FALSE(read.ok());
}

TEST_F(KotPrinterProfilesTest, ConcurrentFirstReadsMigrateOnce) {
  Setting("SelectedKOTPrinter", "Kitchen");
  store_.Exec("INSERT INTO kitchen_category (id, kitchen_cat_name, printer_name) VALUES (1, 'c', 'Grill')");
  // Six readers find the table empty at about the same moment. Unless the migration is serialized
  // and checks again for rows, the profiles could be stored twice, which the list of names below
  // would reveal.
  std::vector<std::thread> readers;
  // Atomic because the reader threads increment it concurrently.
  std::atomic<int> failures{0};
  for (int i = 0; i < 6; ++i) {
    readers.emplace_back([&] {
      if (!GetKotPrinterProfiles(store_.db()).ok()) ++failures;
    });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_THAT(Names(), ElementsAre("KOT Printer", "Grill (migrated)"));
}

}  // namespace
}  // namespace qd::models
