// The ESC/POS vocabulary byte for byte, and the line layouts at the widths
// the presets use.
#include "backend/print_pdf/esepos.h"

#include <gtest/gtest.h>

#include "tests/print_pdf/escpos_bytes.h"

namespace qd::print_pdf {
namespace {

using test::B;
using test::Visible;

const std::string kNormal = B({0x1B, 0x21, 0x00});
const std::string kEnd = B({0x1B, 0x21, 0x61, 0x00, 0x0A});

TEST(EscPosSequences, AreExactlyTheirBytes) {
  EXPECT_BYTES(std::string(kInitSequence), B({0x1B, 0x40, 0x1B, 0x40, 0x1B, 0x21, 0x10}));
  EXPECT_BYTES(std::string(kWideMode), B({0x1B, 0x21, 0x28}));
  EXPECT_BYTES(std::string(kNormalMode), kNormal);
  EXPECT_BYTES(std::string(kLineEnd), kEnd);
  EXPECT_BYTES(std::string(kCutSequence), B({0x1D, 0x56, 0x41, 0x30}));

  std::string buf = "x";
  initPrinter(buf);
  EXPECT_BYTES(buf, "x" + B({0x1B, 0x40, 0x1B, 0x40, 0x1B, 0x21, 0x10}));
}

TEST(EscPosMarkup, ExpandsEveryTagInBothForms) {
  struct Case {
    std::string line;
    std::string wide;    // what wideFont appends
    std::string normal;  // what normalFont appends after 1B 21 00
  } cases[] = {
      {"[L]", B({0x1B, 0x61, 0x00, 0x1B, 0x21, 0x28}), B({0x1B, 0x61, 0x00})},
      {"[C]", B({0x1B, 0x61, 0x01, 0x1B, 0x21, 0x28}), B({0x1B, 0x61, 0x01})},
      {"[R]", B({0x1B, 0x61, 0x02, 0x1B, 0x21, 0x28}), B({0x1B, 0x61, 0x02})},
      {"<b>", B({0x1B, 0x45, 0x01}), B({0x1B, 0x45, 0x01})},
      {"</b>", B({0x1B, 0x45, 0x00}), B({0x1B, 0x45, 0x00})},
      {"[C]Total", B({0x1B, 0x61, 0x01, 0x1B, 0x21, 0x28}) + "Total", B({0x1B, 0x61, 0x01}) + "Total"},
      {"[L]----", B({0x1B, 0x61, 0x00, 0x1B, 0x21, 0x28}) + "----", B({0x1B, 0x61, 0x00}) + "----"},
      {"a[R]b[R]", "a" + B({0x1B, 0x61, 0x02, 0x1B, 0x21, 0x28}) + "b" + B({0x1B, 0x61, 0x02, 0x1B, 0x21, 0x28}),
       "a" + B({0x1B, 0x61, 0x02}) + "b" + B({0x1B, 0x61, 0x02})},
      {"<b>x</b>", B({0x1B, 0x45, 0x01}) + "x" + B({0x1B, 0x45, 0x00}),
       B({0x1B, 0x45, 0x01}) + "x" + B({0x1B, 0x45, 0x00})},
      // No alignment tag: no print-mode change in the wide form.
      {"plain text", "plain text", "plain text"},
      {"[l] [B] <B>", "[l] [B] <B>", "[l] [B] <B>"},
      {"[[L]L]", "[" + B({0x1B, 0x61, 0x00, 0x1B, 0x21, 0x28}) + "L]", "[" + B({0x1B, 0x61, 0x00}) + "L]"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::string buf = "ab";
    EXPECT_BYTES(wideFont(buf, c.line), c.wide) << c.line;
    EXPECT_BYTES(buf, "ab" + c.wide) << c.line;
    buf = "ab";
    EXPECT_BYTES(normalFont(buf, c.line), kNormal + c.normal) << c.line;
    EXPECT_BYTES(buf, "ab" + kNormal + c.normal) << c.line;
  }
}

TEST(SanitizeTicketText, RemovesEveryControlByteAndKeepsTheRest) {
  std::string all_controls;
  for (int b = 0; b < 0x20; ++b) all_controls.push_back(static_cast<char>(b));
  all_controls.push_back('\x7F');
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {all_controls, ""},
      {"Paneer" + B({0x1D, 0x56, 0x41, 0x30}) + " Tikka", "PaneerVA0 Tikka"},  // a cut command loses its GS
      {"Table\x1B\x40 5", "Table@ 5"},
      {std::string("no\0te", 5), "note"},
      {"line one\r\nline two\ttab", "line oneline twotab"},
      {" !~ keeps printable ASCII", " !~ keeps printable ASCII"},
      {"Caf\xC3\xA9 \xE2\x82\xB9 \x80\xFF", "Caf\xC3\xA9 \xE2\x82\xB9 \x80\xFF"},  // bytes from 0x80 up stay
      {"[C]<b>Note</b>", "[C]<b>Note</b>"},
  };
  for (const auto& c : cases) EXPECT_BYTES(SanitizeTicketText(c.in), c.out) << Visible(c.in);

  // The tags of a cleaned text still work; the injected command does not.
  std::string buf;
  normalFont(buf, SanitizeTicketText("[C]<b>Extra\x1B\x69 spicy</b>"));
  EXPECT_BYTES(buf, kNormal + B({0x1B, 0x61, 0x01, 0x1B, 0x45, 0x01}) + "Extrai spicy" + B({0x1B, 0x45, 0x00}));
}

TEST(WrapText, WrapsGreedilyAndNeverCuts) {
  struct Case {
    const char* text;
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      {"a b c", 3, {"a b", "c"}},
      {"", 10, {}},
      {"   \t ", 10, {}},
      {"Supercalifragilistic is long", 5, {"Supercalifragilistic", "is", "long"}},
      {"  two  spaces\tand\ntabs  ", 9, {"two", "spaces", "and tabs"}},
      {"exactly ten", 11, {"exactly ten"}},
      {"exactly ten", 10, {"exactly", "ten"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapText(c.text, c.width), c.lines) << c.text << " @" << c.width;
}

TEST(WrapKotItemName, BreaksAfterSlashesThenCutsHard) {
  struct Case {
    const char* text;
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      {"CHICKEN/MUTTON/PRAWN BIRYANI", 10, {"CHICKEN/", "MUTTON/", "PRAWN", "BIRYANI"}},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", 10, {"ABCDEFGHIJ", "KLMNOPQRST", "UVWXY"}},
      {"", 10, {""}},
      {"   ", 10, {""}},
      {"abc", 0, {"a", "b", "c"}},
      {"ab c", -3, {"a", "b", "c"}},
      {"Veg Fried Rice", 10, {"Veg Fried", "Rice"}},
      // The first piece of a long word joins the line with a space, later
      // pieces without one.
      {"Hot TEA/COFFEE/MILK", 10, {"Hot TEA/", "COFFEE/", "MILK"}},
      {"A B/CDEFGHIJKL/M", 6, {"A B/", "CDEFGH", "IJKL/M"}},
      // A piece longer than the width is cut; its rest continues the line.
      {"X ABCDEFGHIJKLM/NO", 5, {"X", "ABCDE", "FGHIJ", "KLM/", "NO"}},
      {"a//b", 2, {"a/", "/b"}},
  };
  for (const auto& c : cases) {
    auto lines = wrapKotItemName(c.text, c.width);
    EXPECT_EQ(lines, c.lines) << c.text << " @" << c.width;
    for (const auto& l : lines) EXPECT_LE(static_cast<int>(l.size()), std::max(1, c.width)) << c.text;
  }
}

TEST(CheckCenterAndMoney, PadAndFormat) {
  EXPECT_EQ(checkCenter(5, "ab", "center"), "  ab   ");
  EXPECT_EQ(checkCenter(5, "ab", "right"), "     ab");
  EXPECT_EQ(checkCenter(5, "ab", "left"), "     ab");
  EXPECT_EQ(checkCenter(4, "ab", "center"), "  ab  ");
  EXPECT_EQ(checkCenter(0, "ab", "center"), "ab");
  EXPECT_EQ(checkCenter(-3, "ab", "right"), "ab");

  struct Case {
    double amount;
    const char* text;
  } cases[] = {{12.5, "12.50"}, {0, "0.00"},         {0.125, "0.12"},       {2.675, "2.67"},
               {-3, "-3.00"},   {1e6, "1000000.00"}, {1234.005, "1234.01"}, {99.999, "100.00"}};
  for (const auto& c : cases) EXPECT_EQ(toMoney(c.amount), c.text) << c.amount;
}

TEST(CheckStrLCR, LaysOutThreeFields) {
  struct Case {
    const char* what;
    int a, b, c;
    std::string left, centre, right;
    std::string line;  // after 1B 21 00
  } cases[] = {
      {"bold second word", 16, 16, 16, "07-Mar <b>18:05", "", "Table",
       "07-Mar " + B({0x1B, 0x45, 0x01}) + "18:05" + B({0x1B, 0x45, 0x00}) + std::string(4 + 16 + 11, ' ') + "Table"},
      {"cut left field", 16, 16, 16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "", "",
       "ABCDEFGHIJKL..." + std::string(1 + 16 + 16, ' ')},
      {"bold whole field", 16, 8, 8, "<b>Rahul K S", "C1", "12",
       B({0x1B, 0x45, 0x01}) + "Rahul K S" + B({0x1B, 0x45, 0x00}) + std::string(7, ' ') + "   C1   " + "      12"},
      {"bold single word", 8, 4, 4, "<b>Bold", "x", "y",
       B({0x1B, 0x45, 0x01}) + "Bold" + B({0x1B, 0x45, 0x00}) + "    " + " x  " + "   y"},
      {"long centre and right written whole", 4, 2, 2, "ab", "centre", "right", "ab  centreright"},
      {"plain", 10, 10, 10, "Guests: 4", "KOT 12", "Dine In", "Guests: 4 " + std::string("  KOT 12  ") + "   Dine In"},
  };
  for (const auto& c : cases) {
    std::string buf = "z";
    std::string written = checkStrLCR(buf, c.a, c.left, c.b, c.centre, c.c, c.right);
    EXPECT_BYTES(written, kNormal + c.line) << c.what;
    EXPECT_BYTES(buf, "z" + kNormal + c.line) << c.what;
  }
}

TEST(InvoiceLines, TitleAndLeftCentreRightLines) {
  const std::string wide_left = B({0x1B, 0x61, 0x00, 0x1B, 0x21, 0x28});
  const std::string normal_left = kNormal + B({0x1B, 0x61, 0x00});

  std::string buf;
  invCenteredTitleWithDashes(buf, "INVOICE", 48);
  EXPECT_BYTES(buf, wide_left + std::string(8, '-') + "INVOICE" + std::string(9, '-'));
  buf.clear();
  invCenteredTitleWithDashes(buf, "A TITLE LONGER THAN HALF A LINE", 48);
  EXPECT_BYTES(buf, wide_left + "A TITLE LONGER THAN HALF A LINE");
  buf.clear();
  invCenteredTitleWithDashes(buf, "BILL", 32);
  EXPECT_BYTES(buf, wide_left + "------BILL------");

  struct LCR {
    const char* l;
    const char* c;
    const char* r;
    int cols;
    std::string line;
  } lcr[] = {
      {"A", "B", "C", 10, "A   B    C"},
      {"Sub", "Total", "120.00", 32, "Sub" + std::string(9, ' ') + "Total" + std::string(9, ' ') + "120.00"},
      {"LEFT-TEXT", "CENTRE", "RIGHT", 16, "LEFT-TEXT CENTRE"},  // at least one space each side, then cut
      {"", "", "", 4, "    "},
  };
  for (const auto& c : lcr) {
    buf.clear();
    invNewlineLCR(buf, c.l, c.c, c.r, c.cols);
    EXPECT_BYTES(buf, normal_left + c.line) << c.l << "|" << c.c << "|" << c.r;
  }

  struct LR {
    std::string l;
    std::string r;
    int cols;
    std::string line;
  } lr[] = {
      {"Total", "1234.50", 48, "Total" + std::string(36, ' ') + "1234.50"},
      {std::string(41, 'x'), "1234567", 48, std::string(41, 'x') + "1234567"},
      {std::string(40, 'x'), "1234567", 48, std::string(40, 'x') + " 1234567"},
      {std::string(45, 'x'), "ABCDEFG", 48, std::string(45, 'x') + "ABC"},
  };
  for (const auto& c : lr) {
    buf.clear();
    invNewlineLR(buf, c.l, c.r, c.cols);
    EXPECT_BYTES(buf, normal_left + c.line) << c.l << "|" << c.r;
  }
}

TEST(InvCheckStr, WritesTheItemLineAndItsContinuations) {
  struct Case {
    const char* what;
    std::string item, qty, rate, amount;
    int cols;
    std::string bytes;  // everything appended
  } cases[] = {
      {"serial and a wrapped name", "1. Paneer Butter Masala Dosa Extra Cheese", "2", "120.00", "240.00", 48,
       kNormal + "1. Paneer Butter Masala Dosa" + " " + " 2 " + "  120.00" + "  240.00" + kEnd + kNormal +
           "   Extra Cheese"},
      {"four-digit quantity written whole", "Tea", "1000", "10.00", "10000.00", 48,
       kNormal + "Tea" + std::string(25, ' ') + " " + "1000" + "   10.00" + "10000.00"},
      {"leading spaces and a spaced serial stay in front", "  12.  Lassi", "1", "60.00", "60.00", 32,
       kNormal + "  12.  Lassi" + " " + " 1 " + "   60.00" + "   60.00"},
      {"digits without a dot are part of the name", "7UP Bottle", "3", "20.00", "60.00", 32,
       kNormal + "7UP Bottle  " + " " + " 3 " + "   20.00" + "   60.00"},
      {"a name wider than its column is cut", "ABCDEFGHIJKLMNOPQRSTU", "1", "1.00", "1.00", 32,
       kNormal + "ABCDEFGHIJKL" + " " + " 1 " + "    1.00" + "    1.00" + kEnd + kNormal + "   MNOPQRSTU"},
      {"tiny column count", "Soup", "1", "5.00", "5.00", 10,
       kNormal + "S" + " " + " 1 " + "    5.00" + "    5.00" + kEnd + kNormal + "   o" + kEnd + kNormal + "   u" +
           kEnd + kNormal + "   p"},
  };
  for (const auto& c : cases) {
    std::string buf = "q";
    std::string first = invCheckStr(buf, c.item, c.qty, c.rate, c.amount, c.cols);
    EXPECT_BYTES(buf, "q" + c.bytes) << c.what;
    EXPECT_BYTES(first, c.bytes.substr(0, c.bytes.find(kEnd))) << c.what;
  }
}

}  // namespace
}  // namespace qd::print_pdf
