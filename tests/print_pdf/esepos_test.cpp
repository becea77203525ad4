// The ESC/POS vocabulary byte for byte, and the line layouts at the widths
// the presets use.
#include "backend/print_pdf/esepos.h"

#include <gtest/gtest.h>

#include <functional>

#include "backend/print_pdf/kot_ticket.h"
#include "backend/print_pdf/ticket_text.h"
#include "tests/print_pdf/escpos_bytes.h"

namespace qd::print_pdf {
namespace {

using test::B;
using test::Visible;

// The expected bytes are spelled out as numbers, not taken from the header under test, so a
// changed constant there fails the comparison instead of moving both sides of it. kEnd closes with
// LF, which is why a failure message shows one printed line per row.
const std::string kNormal = B({0x1B, 0x21, 0x00});
const std::string kEnd = B({0x1B, 0x21, 0x61, 0x00, 0x0A});

TEST(EscPosSequences, AreExactlyTheirBytes) {
  EXPECT_BYTES(std::string(kInitSequence), B({0x1B, 0x40, 0x1B, 0x40, 0x1B, 0x21, 0x10}));
  EXPECT_BYTES(std::string(kWideMode), B({0x1B, 0x21, 0x28}));
  EXPECT_BYTES(std::string(kNormalMode), kNormal);
  EXPECT_BYTES(std::string(kLineEnd), kEnd);
  EXPECT_BYTES(std::string(kCutSequence), B({0x1D, 0x56, 0x41, 0x30}));

  // The buffer starts with a byte in it to show that initPrinter appends: the "x" must still stand
  // in front of the seven command bytes.
  std::string buf = "x";
  initPrinter(buf);
  EXPECT_BYTES(buf, "x" + B({0x1B, 0x40, 0x1B, 0x40, 0x1B, 0x21, 0x10}));
}

TEST(EscPosMarkup, ExpandsEveryTagInBothForms) {
  // The two forms differ only at alignment tags. wideFont puts 1B 21 28 after each of them, while
  // normalFont sets its mode once, at the start of the line. So "a[R]b[R]" carries the mode change
  // twice in the wide form, and in the normal form has just the leading 1B 21 00.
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
  // Tags match exactly and in one pass. "[l]" and "<B>" stay text because case counts, and in
  // "[[L]L]" the inner tag expands while the "[" and "L]" left around it do not join into a second
  // tag.
  for (const auto& c : cases) {
    std::string buf = "ab";
    // The return value is what this call added, without the "ab" already there; the buffer must
    // hold the same bytes after its old content.
    EXPECT_BYTES(wideFont(buf, c.line), c.wide) << c.line;
    EXPECT_BYTES(buf, "ab" + c.wide) << c.line;
    // Resetting the buffer keeps the wide bytes of this case out of the normal comparison.
    buf = "ab";
    EXPECT_BYTES(normalFont(buf, c.line), kNormal + c.normal) << c.line;
    EXPECT_BYTES(buf, "ab" + kNormal + c.normal) << c.line;
  }
}

// What a quoted text prints as, on a line of its own with no markup.
std::string Printed(std::string_view quoted) {
  // With kNone no markup is expanded, so the result shows what the quoting alone does to a text.
  // The buffer is only there because the writer needs one to append to.
  std::string buf;
  return WriteTicketLine(buf, quoted, LineMarkup::kNone);
}

TEST(QuoteTicketText, RemovesEveryControlByteAndKeepsTheRest) {
  std::string all_controls;
  // Builds 0x00 to 0x1F as data, the NUL included, and 0x7F is added after the loop: 33 bytes that
  // must all vanish.
  for (int b = 0; b < 0x20; ++b) all_controls.push_back(static_cast<char>(b));
  all_controls.push_back('\x7F');
  // Removal takes single bytes, not whole commands. From 1D 56 41 30 only the 1D goes, and the
  // printable "VA0" stays in the text. A removed CR, LF or tab leaves no space behind, so
  // "two\ttab" becomes "twotab".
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
  for (const auto& c : cases) {
    // The length is checked on the quoted text itself, before printing, because the layouts
    // measure and pad quoted texts. If quoting changed the count, columns would shift even though
    // the printed characters were right.
    const std::string quoted = QuoteTicketText(c.in);
    EXPECT_EQ(Len(quoted), Len(c.out)) << Visible(c.in);
    EXPECT_BYTES(Printed(quoted), c.out) << Visible(c.in);
  }

  // Neither the injected command nor the tags of a cleaned text work: it
  // prints as the characters it holds.
  std::string buf;
  // Only the "[C]" outside the quoted text belongs to the layout, so one 1B 61 01 appears. The
  // quoted "[C]" and "<b>" print as characters, and 1B 69 loses its first byte and leaves the
  // letter "i".
  normalFont(buf, "[C]" + QuoteTicketText("[C]<b>Extra\x1B\x69 spicy</b>"));
  EXPECT_BYTES(buf, kNormal + B({0x1B, 0x61, 0x01}) + "[C]<b>Extrai spicy</b>");
}

// The one writer of ticket lines expands the markup its layout asks for,
// and only the layout's own: an outside text's tags print as written.
TEST(WriteTicketLine, ExpandsOnlyTheLayoutsMarkup) {
  // The guest text holds both kinds of tag, alignment and bold, so each markup mode below has
  // something it could wrongly expand.
  const std::string guest = QuoteTicketText("[C]<b>Ravi</b>[R]");
  const std::string as_written = "[C]<b>Ravi</b>[R]";
  // The modes differ in what they expand: kWide and kNormal alignment and bold, kAlignment
  // alignment only, so its "<b>" stays text, and kNone nothing. kNormal does not write 1B 21 00
  // here; that prefix comes from normalFont.
  struct Case {
    LineMarkup markup;
    std::string line;
    std::string printed;
  } cases[] = {
      {LineMarkup::kWide, "[C]" + guest, B({0x1B, 0x61, 0x01, 0x1B, 0x21, 0x28}) + as_written},
      {LineMarkup::kNormal, "[R]<b>" + guest + "</b>",
       B({0x1B, 0x61, 0x02, 0x1B, 0x45, 0x01}) + as_written + B({0x1B, 0x45, 0x00})},
      {LineMarkup::kAlignment, "[L]<b>" + guest, B({0x1B, 0x61, 0x00}) + "<b>" + as_written},
      {LineMarkup::kNone, "[L]" + guest + "<b>", "[L]" + as_written + "<b>"},
  };
  for (const Case& c : cases) {
    std::string buf = "ab";
    EXPECT_BYTES(WriteTicketLine(buf, c.line, c.markup), c.printed) << Visible(c.line);
    EXPECT_BYTES(buf, "ab" + c.printed) << Visible(c.line);
  }
}

// Texts from outside laid out by every line writer, against the same
// writer given a plain text of as many characters: the markup in them
// adds no printer command and each character prints as itself.
TEST(OutsideText, IsNeverMarkupInAnyLineWriter) {
  // These texts try tags alone, unbalanced, nested, next to control bytes and next to multibyte
  // characters. The fifth one needs its explicit length of 9, since the NUL inside would otherwise
  // end the string early.
  const std::string hostile[] = {
      "[C]<b>CENTRED BOLD [R]right </b>[L]left",
      "</b><b>",
      "[[L]L]",
      "\x1B[C]x",
      std::string("[\0C] <\nb>", 9),  // tags that a removed control byte would join
      "[R]",
      "Ravi <b>",
      "[L]CAF\xC3\x89 [C]\xF0\x9F\x98\x80",
  };
  const kotFontSpec spec = specForTier("medium", 48, 24);
  using Writer = std::function<void(std::string&, const std::string&)>;
  // Each entry puts the text where a real line would carry outside content, next to the layout's
  // own tags or fields. Several repeat it within one line, so that cutting and wrapping also
  // happen in the middle of quoted tags.
  const std::pair<const char*, Writer> writers[] = {
      {"wideFont", [](std::string& b, const std::string& t) { wideFont(b, "[C]" + t); }},
      {"normalFont", [](std::string& b, const std::string& t) { normalFont(b, "[L]Gst No : " + t); }},
      {"checkStrLCR", [](std::string& b, const std::string& t) { checkStrLCR(b, 16, t, 16, t, 16, t); }},
      {"invCenteredTitleWithDashes", [](std::string& b, const std::string& t) { invCenteredTitleWithDashes(b, t, 48); }},
      {"invNewlineLCR", [](std::string& b, const std::string& t) { invNewlineLCR(b, "Inv No." + t, t, t, 48); }},
      {"invNewlineLR", [](std::string& b, const std::string& t) { invNewlineLR(b, t, "05:30 PM", 48); }},
      {"invCheckStr",
       [](std::string& b, const std::string& t) { invCheckStr(b, "1. " + t + " " + t + " " + t, "2", "1.00", "2.00", 48); }},
      {"kotSubFont", [spec](std::string& b, const std::string& t) { kotSubFont(b, "[L]   - " + t, spec); }},
      {"kotSubFontBlack", [spec](std::string& b, const std::string& t) { kotSubFontBlack(b, "   - " + t, spec); }},
      {"itemQTY", [spec](std::string& b, const std::string& t) { itemQTY(b, "++ " + t, "2", spec); }},
      {"qtyDescriptionSuffixed",
       [spec](std::string& b, const std::string& t) { qtyDescriptionSuffixed(b, "2", t + " " + t, " **", spec); }},
  };
  // '#' and '~' stand for '[' and '<': no printer command holds them.
  auto plain = [](std::string s) {
    // One byte is swapped for one byte, so the text keeps its length and the writers pad, cut and
    // wrap it at the same places.
    for (char& c : s) c = c == '[' ? '#' : c == '<' ? '~' : c;
    return s;
  };
  for (const std::string& text : hostile) {
    // The reference must have as many characters as the text under test, so the control bytes are
    // taken out first. "\x1B[C]x" becomes "[C]x" here and "#C]x" once made plain.
    const std::string clean = Printed(QuoteTicketText(text));
    for (const auto& [name, write] : writers) {
      std::string got, want;
      write(got, QuoteTicketText(text));
      write(want, QuoteTicketText(plain(clean)));
      // The swap is applied to the finished line, not to its input. A tag printed as text turns
      // into the same "#" or "~" as in the reference, while a tag that was expanded has lost its
      // characters and gained command bytes, so the two sides differ.
      EXPECT_BYTES(plain(got), want) << name << ": " << Visible(text);
      // Neither 1E nor 1F may be left in a finished line, whichever writer made it.
      EXPECT_EQ(got.find('\x1E'), std::string::npos) << name;
      EXPECT_EQ(got.find('\x1F'), std::string::npos) << name;
    }
  }

  // As the waiter's note of the report printed on its KOT line.
  std::string buf;
  // The single 1B 45 01 is the bold of the line writer itself. The five characters of the prefix
  // and the 39 of the note stay together on one line.
  kotSubFontBlack(buf, "   - " + QuoteTicketText(hostile[0]), spec);
  EXPECT_BYTES(buf, kNormal + B({0x1B, 0x45, 0x01}) + "   - [C]<b>CENTRED BOLD [R]right </b>[L]left");
}

// Widths count characters, not bytes: a cut never falls inside one.
TEST(TicketWidths, CountCharactersAndCutBetweenThem) {
  // The samples take 2, 3 and 4 bytes in UTF-8 and count as one character each, so "Caf" with the
  // accented letter is 5 bytes but 4 characters.
  const std::string e_acute = "\xC3\xA9", rupee = "\xE2\x82\xB9", smile = "\xF0\x9F\x98\x80";
  EXPECT_EQ(Len("Caf" + e_acute), 4);
  EXPECT_EQ(Len(rupee + smile + "a"), 3);
  EXPECT_EQ(Len(""), 0);
  // The limit of 4 keeps 5 bytes here. A limit above the length returns the text unchanged, and
  // zero or a negative limit returns an empty text, so callers may pass a computed width without
  // checking it.
  EXPECT_EQ(Cut("Caf" + e_acute + "!", 4), "Caf" + e_acute);
  EXPECT_EQ(Cut(smile + smile, 1), smile);
  EXPECT_EQ(Cut("abc", 5), "abc");
  EXPECT_EQ(Cut("abc", 0), "");
  EXPECT_EQ(Cut("abc", -2), "");

  // Twelve characters at width 5 give lines of 5, 5 and 2. The first is 10 bytes long, which a
  // count in bytes would have split after two and a half characters.
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += e_acute;
  auto lines = wrapKotItemName(twelve, 5);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], twelve.substr(0, 10));
  EXPECT_EQ(lines[2], e_acute + e_acute);

  std::string buf;
  // The left field has 11 characters for 8 columns, so it keeps 8 - 4 = 4 of them, the emoji among
  // them, then three dots and one space. The two empty fields add 2 + 2 spaces.
  checkStrLCR(buf, 8, smile + "abcdefghij", 2, "", 2, "");
  EXPECT_BYTES(buf, kNormal + smile + "abc..." + " " + "    ");
}

// Runs of spaces, tabs and newlines separate words and are not kept, so a blank text gives no
// lines at all. At width 9 "two spaces" would need 10 columns and breaks, while "and tabs" needs 8
// and stays together. A word longer than the width gets its own line uncut.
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

// Unlike wrapText, this one returns a single empty line for a blank name and cuts what does not
// fit. A width below 1 works as 1. In "A B/CDEFGHIJKL/M" at 6, "B/" joins "A", the next piece is
// cut to "CDEFGH", and its rest "IJKL/" still has room for "M".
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
    // No line may exceed the width, with 1 as the floor for zero and negative widths. Comparing
    // bytes is enough because the names above are plain ASCII.
    for (const auto& l : lines) EXPECT_LE(static_cast<int>(l.size()), std::max(1, c.width)) << c.text;
  }
}

// The number is how many spaces to add, not the width of the field: 5 with "center" puts 2 in
// front and 3 behind, the odd one going to the back. Zero and negative counts add nothing.
TEST(CheckCenterAndMoney, PadAndFormat) {
  EXPECT_EQ(checkCenter(5, "ab", "center"), "  ab   ");
  EXPECT_EQ(checkCenter(5, "ab", "right"), "     ab");
  EXPECT_EQ(checkCenter(5, "ab", "left"), "     ab");
  EXPECT_EQ(checkCenter(4, "ab", "center"), "  ab  ");
  EXPECT_EQ(checkCenter(0, "ab", "center"), "ab");
  EXPECT_EQ(checkCenter(-3, "ab", "right"), "ab");

  // Rounding follows the binary value of the double. 0.125 is stored exactly and goes to the even
  // digit, 0.12; 2.675 is stored slightly below and gives 2.67; 1234.005 is stored slightly above
  // and gives 1234.01.
  struct Case {
    double amount;
    const char* text;
  } cases[] = {{12.5, "12.50"}, {0, "0.00"},         {0.125, "0.12"},       {2.675, "2.67"},
               {-3, "-3.00"},   {1e6, "1000000.00"}, {1234.005, "1234.01"}, {99.999, "100.00"}};
  for (const auto& c : cases) EXPECT_EQ(toMoney(c.amount), c.text) << c.amount;
}

// Tags take no columns: "07-Mar <b>18:05" shows 12 characters and gets 4 spaces in a field of 16.
// Bold is closed right after the text, before the padding, though the text has no closing tag. A
// left field that is too long is cut to its width, but centre and right are written whole and push
// the line wider.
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
  // 1B 21 28 prints characters at double width, so a title line has half the column count to fill.
  // At 48 columns that is 24: INVOICE takes 7, and the other 17 become 8 dashes before and 9
  // after. A title longer than the half gets no dashes and is not cut.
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

  // The free columns are split with the odd one on the right: 10 - 3 = 7 gives 3 and 4. When space
  // is short, the centre gets what is left after both sides and two spaces: 48 - 14 - 10 - 2 = 22
  // characters, here ending in a space, hence the double space before the date.
  struct LCR {
    const char* l;
    const char* c;
    const char* r;
    int cols;
    std::string line;
  } lcr[] = {
      {"A", "B", "C", 10, "A   B    C"},
      {"Sub", "Total", "120.00", 32, "Sub" + std::string(9, ' ') + "Total" + std::string(9, ' ') + "120.00"},
      // The centre gives way to keep a space on each side and the right
      // field whole; then the line is cut.
      {"LEFT-TEXT", "CENTRE", "RIGHT", 16, "LEFT-TEXT  RIGHT"},
      {"Inv No.INV0001", "A TABLE FROM THE BACK OFFICE", "07-03-2025", 48,
       "Inv No.INV0001 A TABLE FROM THE BACK  07-03-2025"},
      {"LEFT-TEXT-IS-LONG", "C", "RIGHT", 16, "LEFT-TEXT-IS-LON"},
      {"", "", "", 4, "    "},
  };
  for (const auto& c : lcr) {
    buf.clear();
    invNewlineLCR(buf, c.l, c.c, c.r, c.cols);
    EXPECT_BYTES(buf, normal_left + c.line) << c.l << "|" << c.c << "|" << c.r;
  }

  // The left text may use the width less the right text and one space: 48 - 8 - 1 = 39 for a time.
  // A right text wider than the line takes all of it, cut to 48, and the left one disappears.
  struct LR {
    std::string l;
    std::string r;
    int cols;
    std::string line;
  } lr[] = {
      {"Total", "1234.50", 48, "Total" + std::string(36, ' ') + "1234.50"},
      {std::string(40, 'x'), "1234567", 48, std::string(40, 'x') + " 1234567"},
      // A left text that leaves no room is cut, and the right one stays
      // whole after one space.
      {std::string(41, 'x'), "1234567", 48, std::string(40, 'x') + " 1234567"},
      {std::string(60, 'x'), "05:30 PM", 48, std::string(39, 'x') + " 05:30 PM"},
      {"Name", std::string(50, 'r'), 48, std::string(48, 'r')},
      // A customer's name with an emoji takes one column for it.
      {std::string(37, 'x') + "\xF0\x9F\x98\x80", "05:30 PM", 48,
       std::string(37, 'x') + "\xF0\x9F\x98\x80" + "  05:30 PM"},
  };
  for (const auto& c : lr) {
    buf.clear();
    invNewlineLR(buf, c.l, c.r, c.cols);
    EXPECT_BYTES(buf, normal_left + c.line) << c.l << "|" << c.r;
  }
}

// Space, quantity, rate and amount take 1 + 3 + 8 + 8 = 20 columns, so the name gets 28 of 48 or
// 12 of 32, and at least 1 when nothing is left. Further lines are indented by three spaces. A
// quantity of four digits is not cut and moves the amounts one column right.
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
    // The return value is the first line only, while the buffer also gets the continuations. Line
    // ends stand between lines and not after the last one, which the caller has to close. Without
    // a continuation the find yields npos and the whole text is expected.
    EXPECT_BYTES(first, c.bytes.substr(0, c.bytes.find(kEnd))) << c.what;
  }
}

}  // namespace
}  // namespace qd::print_pdf
