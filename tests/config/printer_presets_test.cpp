/*
 * Checks the two lookups that turn a preset key into its row, one for invoices and one for KOTs.
 * Both return an optional, and the tests cover a match, a miss and the default row a caller can
 * fall back to.
 */
#include "backend/config/printer_presets.h"

#include <gtest/gtest.h>

namespace qd::config {
namespace {

// Matching is exact: another letter case or a trailing space finds nothing. The two A5 keys exist
// for invoices but not for KOTs.
TEST(PresetLookup, FindsExactKeysOnlyInItsOwnList) {
  struct Case {
    const char* key;
    bool invoice;  // found by InvoicePresetByKey
    bool kot;      // found by KotPresetByKey
  } cases[] = {
      {"epson80", true, true},   {"tvs80", true, true},     {"compact80", true, true},  {"hd80", true, true},
      {"std58", true, true},     {"wide58", true, true},    {"a5plain", true, false},   {"a5pre", true, false},
      {"EPSON80", false, false}, {"A5PLAIN", false, false}, {"epson80 ", false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    auto inv = InvoicePresetByKey(c.key);
    auto kot = KotPresetByKey(c.key);
    EXPECT_EQ(inv.has_value(), c.invoice) << c.key;
    EXPECT_EQ(kot.has_value(), c.kot) << c.key;
    // A miss falls back to a default preset whose Key is empty, so one comparison covers both
    // found and not found.
    EXPECT_EQ(inv.value_or(InvoicePrinterPreset{}).Key, c.invoice ? c.key : "");
    EXPECT_EQ(kot.value_or(InvoicePrinterPreset{}).Key, c.kot ? c.key : "");
  }
}

TEST(PresetLookup, GivesTheWholeRow) {
  auto p = KotPresetByKey("hd80");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Paper, "80mm");
  EXPECT_EQ(p->ColsA, 53);
  EXPECT_EQ(p->ColsB, 71);
  EXPECT_EQ(p->Dots, 640);
  EXPECT_EQ(p->Pipeline, "escpos");
  EXPECT_EQ(p->ColsDoubleWidth, 26);

  auto a5 = InvoicePresetByKey("a5pre");
  ASSERT_TRUE(a5);
  EXPECT_EQ(a5->Pipeline, "pdf");
  EXPECT_TRUE(a5->Preprinted);

  // A caller that goes on without a row gets the all-empty preset.
  auto none = InvoicePresetByKey("nope").value_or(InvoicePrinterPreset{});
  EXPECT_EQ(none.Key, "");
  EXPECT_EQ(none.ColsA, 0);
  EXPECT_FALSE(none.Preprinted);
}

}  // namespace
}  // namespace qd::config
