/*
 * Checks how invoice printer settings travel between name/value rows and the PrinterSettings
 * record. Loading fills gaps with defaults, understands rows of older installations and takes
 * paper columns, dots and pipeline from the preset rather than from the rows. Saving validates the
 * preset key, then writes its rows as a whole or not at all. The tests put raw rows in with Store,
 * go through Load or SavePrinterSettings, and look at the raw result with Rows.
 */
#include "backend/database/models/printer_settings.h"

#include <gtest/gtest.h>

#include <map>

#include "backend/config/printer_presets.h"
#include "tests/support/log_capture.h"
#include "tests/support/store.h"

namespace qd::models {
namespace {

using Stored = std::map<std::string, std::string>;

// Every test gets its own store. Store and Rows bypass the code under test, so rows can hold
// values a save would never write.
class PrinterSettingsTest : public ::testing::Test {
 protected:
  // Plain inserts without replacement, so tests that loop over cases empty the table first.
  void Store(const Stored& rows) {
    for (const auto& [name, value] : rows) {
      store_.Exec("INSERT INTO resto_printer_settings (setting_name, setting_value) VALUES (?, ?)", {name, value});
    }
  }
  // Being a map, the result would hide a name stored twice; a check for duplicates has to count
  // rows in SQL.
  Stored Rows() {
    auto rows = store_.db().Query("SELECT setting_name, setting_value FROM resto_printer_settings");
    EXPECT_TRUE(rows.ok());
    Stored out;
    for (const auto& r : *rows) out[r[0].as_string()] = r[1].as_string();
    return out;
  }
  // On failure the test is marked failed but goes on with a bare record, whose fields are not the
  // load defaults.
  PrinterSettings Load() {
    auto s = LoadPrinterSettings(store_.db());
    EXPECT_TRUE(s.ok()) << s.error().Text();
    return s.value_or(PrinterSettings{});
  }

  test::TestStore store_;
};

// With no rows at all the preset falls back to epson80, and its 48 and 64 columns, 576 dots and
// escpos pipeline come along with it. The setup is off because no printer is named.
TEST_F(PrinterSettingsTest, AnEmptyTableLoadsTheDefaults) {
  PrinterSettings s = Load();
  EXPECT_FALSE(s.InvoiceSetupEnabled);
  EXPECT_EQ(s.InvoicePrinter, "");
  EXPECT_EQ(s.InvPresetKey, "epson80");
  EXPECT_EQ(s.InvColsA, 48);
  EXPECT_EQ(s.InvColsB, 64);
  EXPECT_EQ(s.InvDots, 576);
  EXPECT_EQ(s.InvPipeline, "escpos");
  EXPECT_EQ(s.InvoiceCopies, 1);
  EXPECT_FALSE(s.PrintInvoiceEnabled);
  EXPECT_TRUE(s.LogoOnInvoice);
  EXPECT_EQ(s.QrTiming, "both");
  EXPECT_TRUE(s.PrintCaptainName);
  EXPECT_FALSE(s.SavedSettings);
}

TEST_F(PrinterSettingsTest, ResolvesThePresetFromTheStoredKeyOrTheLegacyPaperCode) {
  // Two rules are tabulated. The preset is the stored key if there is one, else legacy code 1
  // gives a5plain, 3 gives a5pre and anything else epson80. The setup switch follows its own row
  // if there is one, with unreadable text meaning off; without a row it is on exactly when a
  // printer is named.
  struct Case {
    const char* what;
    Stored rows;
    const char* preset;
    bool setup;
  } cases[] = {
      {"older installation, no paper code", {{"SelectedInvoicePrinter", "POS-80"}}, "epson80", true},
      {"legacy code 1", {{"SelectedInvoicePrinter", "HP"}, {"SelectedInvoicePrintSize", "1"}}, "a5plain", true},
      {"legacy code 3", {{"SelectedInvoicePrinter", "HP"}, {"SelectedInvoicePrintSize", "3"}}, "a5pre", true},
      {"legacy code 2", {{"SelectedInvoicePrinter", "HP"}, {"SelectedInvoicePrintSize", "2"}}, "epson80", true},
      {"legacy code 13", {{"SelectedInvoicePrintSize", "13"}}, "epson80", false},
      {"legacy empty printer", {{"SelectedInvoicePrinter", ""}, {"SelectedInvoicePrintSize", "1"}}, "a5plain", false},
      {"stored key wins over the legacy code",
       {{"InvPresetKey", "std58"}, {"SelectedInvoicePrintSize", "1"}, {"InvColsA", "99"}, {"InvPipeline", "pdf"}},
       "std58",
       false},
      {"switch stored off beside a printer",
       {{"SelectedInvoicePrinter", "P"}, {"InvoiceSetupEnabled", "false"}},
       "epson80",
       false},
      {"switch unreadable", {{"SelectedInvoicePrinter", "P"}, {"InvoiceSetupEnabled", "yes"}}, "epson80", false},
      {"switch on without a printer", {{"InvoiceSetupEnabled", "1"}, {"InvPresetKey", "a5pre"}}, "a5pre", true},
  };
  for (const auto& c : cases) {
    store_.Exec("DELETE FROM resto_printer_settings");
    Store(c.rows);
    PrinterSettings s = Load();
    // The expected sizes come from the preset table, not from the case. In the std58 case the
    // stored 99 columns and "pdf" pipeline must therefore lose to the preset's values.
    auto preset = config::InvoicePresetByKey(c.preset);
    ASSERT_TRUE(preset);
    EXPECT_EQ(s.InvPresetKey, c.preset) << c.what;
    EXPECT_EQ(s.InvColsA, preset->ColsA) << c.what;
    EXPECT_EQ(s.InvColsB, preset->ColsB) << c.what;
    EXPECT_EQ(s.InvDots, preset->Dots) << c.what;
    EXPECT_EQ(s.InvPipeline, preset->Pipeline) << c.what;
    EXPECT_EQ(s.InvoiceSetupEnabled, c.setup) << c.what;
  }
}

TEST_F(PrinterSettingsTest, AnUnknownStoredKeyFallsBackWithAWarning) {
  // Keys are matched by exact case, so "A5PLAIN" is unknown although a5plain exists. Legacy code 1
  // would have led to a5plain, which makes the epson80 result telling.
  for (const char* key : {"A5PLAIN", ""}) {
    store_.Exec("DELETE FROM resto_printer_settings");
    // The legacy code does not apply once a key row exists, even an empty one.
    Store({{"InvPresetKey", key}, {"SelectedInvoicePrintSize", "1"}});
    test::LogCapture log;
    PrinterSettings s = Load();
    EXPECT_EQ(s.InvPresetKey, "epson80") << key;
    EXPECT_EQ(s.InvPipeline, "escpos") << key;
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"WARN: unknown stored InvPresetKey \"" + std::string(key) +
                                                    "\", falling back to default"});
  }
}

TEST_F(PrinterSettingsTest, ReadsCopiesSwitchesAndQrTimingLoosely) {
  // Copies: unreadable text gives 0, an empty or absent value 1, and a negative number is kept as
  // it is. Switches differ in their fallback: "yes" is not a readable boolean, so it leaves
  // printing off but the logo on. An empty QrTiming counts as "both".
  struct Case {
    Stored rows;
    int64_t copies;
    bool print, logo, captain, saved;
    const char* qr;
  } cases[] = {
      {{{"InvoiceCopies", "two"}}, 0, false, true, true, false, "both"},
      {{{"InvoiceCopies", ""}, {"QrTiming", ""}}, 1, false, true, true, false, "both"},
      {{{"InvoiceCopies", "-2"}, {"QrTiming", "off"}}, -2, false, true, true, false, "off"},
      {{{"InvoiceCopies", "3"}, {"isPrintInvoiceClicked", "True"}, {"SavedSettings", "t"}},
       3,
       true,
       true,
       true,
       true,
       "both"},
      {{{"isPrintInvoiceClicked", "yes"}, {"LogoOnInvoice", "yes"}, {"PrintCaptainName", ""}},
       1,
       false,
       true,
       true,
       false,
       "both"},
      {{{"LogoOnInvoice", "false"}, {"PrintCaptainName", "0"}, {"QrTiming", "final"}},
       1,
       false,
       false,
       false,
       false,
       "final"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    store_.Exec("DELETE FROM resto_printer_settings");
    Store(c.rows);
    PrinterSettings s = Load();
    EXPECT_EQ(s.InvoiceCopies, c.copies) << "case " << i;
    EXPECT_EQ(s.PrintInvoiceEnabled, c.print) << "case " << i;
    EXPECT_EQ(s.LogoOnInvoice, c.logo) << "case " << i;
    EXPECT_EQ(s.PrintCaptainName, c.captain) << "case " << i;
    EXPECT_EQ(s.SavedSettings, c.saved) << "case " << i;
    EXPECT_EQ(s.QrTiming, c.qr) << "case " << i;
  }
}

TEST_F(PrinterSettingsTest, SaveWritesTheThirteenRowsFromThePresetRow) {
  // Two rows that a save does not own, to show that it neither deletes nor changes them.
  Store({{"SelectedInvoicePrintSize", "1"}, {"SelectedKOTPrinter", "Kitchen"}});
  PrinterSettings s;
  s.InvoiceSetupEnabled = true;
  s.InvoicePrinter = "HP LaserJet";
  s.InvPresetKey = "a5pre";
  s.InvColsA = 48;  // stale copies of another preset: ignored
  s.InvColsB = 64;
  s.InvDots = 576;
  s.InvPipeline = "escpos";
  s.InvoiceCopies = -1;
  s.PrintInvoiceEnabled = true;
  s.LogoOnInvoice = false;
  // Empty on purpose: the save writes "both" in its place.
  s.QrTiming = "";
  s.PrintCaptainName = true;
  // Also overridden: a save always stores "true", since from then on settings have been saved.
  s.SavedSettings = false;
  Status st = SavePrinterSettings(store_.db(), s);
  ASSERT_TRUE(st.ok()) << st.error().Text();

  // The sizes are those of a5pre, 0 columns and 0 dots with the pdf pipeline, not the 48/64/576
  // set above.
  Stored expected = {
      {"InvoiceSetupEnabled", "true"},
      {"SelectedInvoicePrinter", "HP LaserJet"},
      {"InvPresetKey", "a5pre"},
      {"InvColsA", "0"},
      {"InvColsB", "0"},
      {"InvDots", "0"},
      {"InvPipeline", "pdf"},
      {"InvoiceCopies", "-1"},
      {"isPrintInvoiceClicked", "true"},
      {"LogoOnInvoice", "false"},
      {"QrTiming", "both"},
      {"PrintCaptainName", "true"},
      {"SavedSettings", "true"},
  };
  Stored names;
  // at() throws on a key that is not expected, and the comparison after it catches an expected row
  // that the key list lacks.
  for (auto key : PrinterSettingKeys) names[std::string(key)] = expected.at(std::string(key));
  EXPECT_EQ(names, expected);                  // PrinterSettingKeys names exactly the rows written
  expected["SelectedInvoicePrintSize"] = "1";  // legacy rows stay, ignored from now on
  expected["SelectedKOTPrinter"] = "Kitchen";
  EXPECT_EQ(Rows(), expected);

  PrinterSettings back = Load();
  EXPECT_TRUE(back.InvoiceSetupEnabled);
  EXPECT_EQ(back.InvoicePrinter, "HP LaserJet");
  EXPECT_EQ(back.InvPresetKey, "a5pre");
  EXPECT_EQ(back.InvPipeline, "pdf");
  EXPECT_EQ(back.InvoiceCopies, -1);
  EXPECT_FALSE(back.LogoOnInvoice);
  EXPECT_EQ(back.QrTiming, "both");
  EXPECT_TRUE(back.SavedSettings);

  // A second save updates the same rows in place.
  s.InvPresetKey = "tvs80";
  s.QrTiming = "pending";
  ASSERT_TRUE(SavePrinterSettings(store_.db(), s).ok());
  Stored after = Rows();
  // Thirteen rows of the save plus the two legacy ones, unchanged in number by the second save.
  EXPECT_EQ(after.size(), 15u);
  EXPECT_EQ(after["InvColsA"], "44");
  EXPECT_EQ(after["InvPipeline"], "escpos");
  EXPECT_EQ(after["QrTiming"], "pending");
  // Counted in SQL because the map from Rows would fold duplicate names into one.
  auto count = store_.db().QueryRow("SELECT COUNT(*) FROM resto_printer_settings");
  ASSERT_TRUE(count.ok());
  EXPECT_EQ((*count)[0].as_int(), 15);
}

TEST_F(PrinterSettingsTest, SaveRefusesAnUnknownPresetAndWritesNothing) {
  PrinterSettings s;
  // Loading forgives an unknown key and falls back; saving refuses it, before a single row is
  // written.
  s.InvPresetKey = "A5PRE";
  Status st = SavePrinterSettings(store_.db(), s);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Text(), "unknown invoice printer preset: \"A5PRE\"");
  EXPECT_TRUE(Rows().empty());
}

TEST_F(PrinterSettingsTest, AFailedSaveKeepsTheOldSettingsWhole) {
  PrinterSettings s;
  s.InvoicePrinter = "Old";
  s.InvPresetKey = "epson80";
  ASSERT_TRUE(SavePrinterSettings(store_.db(), s).ok());
  const Stored before = Rows();
  // Makes the second save fail at one particular row, with the others acceptable, so a partial
  // write would be visible.
  store_.Exec(
      "CREATE TRIGGER reject_qr BEFORE INSERT ON resto_printer_settings WHEN NEW.setting_name = 'QrTiming' "
      "BEGIN SELECT RAISE(ABORT, 'qr rejected'); END");

  s.InvoicePrinter = "New";
  s.InvPresetKey = "a5plain";
  test::LogCapture log;
  Status st = SavePrinterSettings(store_.db(), s);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().Text().find("qr rejected"), std::string::npos) << st.error().Text();
  auto lines = log.Lines();
  // One line only: the save stops at the first row that fails.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Failed to save printer setting [QrTiming]: ", 0), 0u) << lines[0];
  // Neither the new printer nor the new preset remains, so rows written ahead of the failure were
  // rolled back.
  EXPECT_EQ(Rows(), before);
}

TEST_F(PrinterSettingsTest, LoadFailuresAreLoggedAndReturned) {
  // A NULL value makes reading the row fail although the query itself works. Dropping the table
  // further down makes the query fail, which is logged under a different prefix.
  store_.Exec("INSERT INTO resto_printer_settings (setting_name, setting_value) VALUES ('QrTiming', NULL)");
  {
    // Each half has its own capture, so each expects exactly one line.
    test::LogCapture log;
    auto s = LoadPrinterSettings(store_.db());
    ASSERT_FALSE(s.ok());
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Failed to read printer setting: " + s.error().Text());
  }
  store_.Exec("DROP TABLE resto_printer_settings");
  {
    test::LogCapture log;
    auto s = LoadPrinterSettings(store_.db());
    ASSERT_FALSE(s.ok());
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Failed to load printer settings: " + s.error().Text());
    EXPECT_NE(lines[0].find("no such table"), std::string::npos) << lines[0];
  }
}

TEST(PrinterSettingsRecord, JsonFormAndBooleanTexts) {
  // A bare record, not a loaded one: fields left unset come out as false, 0 or empty text, where
  // loading an empty table would give escpos and a printed captain name.
  PrinterSettings s;
  s.InvoicePrinter = "P";
  s.InvPresetKey = "std58";
  s.InvColsA = 32;
  s.InvoiceCopies = 2;
  s.LogoOnInvoice = true;
  s.QrTiming = "both";
  EXPECT_EQ(record::ToJsonText(s),
            R"({"invoice_setup_enabled":false,"invoice_printer":"P","inv_preset_key":"std58","inv_cols_a":32,)"
            R"("inv_cols_b":0,"inv_dots":0,"inv_pipeline":"","invoice_copies":2,"print_invoice_enabled":false,)"
            R"("logo_on_invoice":true,"qr_timing":"both","print_captain_name":false,"saved_settings":false})");

  // Anything that is not a readable false counts as true, including empty text, "2" and "yes".
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True", "yes", "", "on", "2"}) {
    EXPECT_TRUE(parseBoolDefaultTrue(t)) << t;
  }
  // These six spellings turn such a switch off; they are the counterparts of the first six above.
  for (const char* t : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(parseBoolDefaultTrue(t)) << t;
}

}  // namespace
}  // namespace qd::models
