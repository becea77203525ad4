// KOT tickets byte for byte: both layouts, every font tier, 80 mm and 58 mm
// paper, with changed, new, removed and no-charge lines. The expected bytes
// are written out here from the ESC/POS constants.
#include "backend/print_pdf/kot_ticket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "backend/print_pdf/esepos.h"
#include "tests/print_pdf/escpos_bytes.h"
#include "tests/print_pdf/kot_store.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace qd::print_pdf {
namespace {

using test::KotLine;
using test::KotRow;
using test::Visible;
using ::testing::Contains;
using ::testing::StartsWith;

// A negative count would turn into a huge size_t and make std::string throw, so callers that
// compute a width must keep it at zero or above.
std::string S(int n) { return std::string(static_cast<size_t>(n), ' '); }

// These are built in the order they are written, and later ones join earlier ones (kSubBold is
// kNormal plus kOn, kBanner starts with kWideC), so a constant must stay below those it uses.
const std::string E(kLineEnd);
const std::string kInit(kInitSequence);
const std::string kCut(kCutSequence);
const std::string kNormal(kNormalMode);
const std::string kOn(kBoldOn);
const std::string kOff(kBoldOff);
// The length is passed because the sequence holds a zero byte: built from the literal alone, the
// string would stop after two bytes and the comparison would no longer cover the print mode. The
// same goes for the other literals with a length below.
const std::string kWideL("\x1B\x61\x00\x1B\x21\x28", 6);
const std::string kWideC("\x1B\x61\x01\x1B\x21\x28", 6);
const std::string kAlignL("\x1B\x61\x00", 3);
const std::string kAlignR("\x1B\x61\x02", 3);
// Item line heads of the tiers.
const std::string kLarge("\x1B\x21\x30\x1B\x45\x00", 6);
// Differs from kLarge in the print mode byte alone. The large and medium tiers share their column
// widths, so one set of expected lines serves both once this head is swapped in.
const std::string kMedium("\x1B\x21\x28\x1B\x45\x00", 6);
const std::string kSmall("\x1B\x21\x21\x1B\x45\x00", 6);
const std::string kSub = kNormal;
// Mode first, then bold. The date line also holds kNormal and kOn, but with text between them, so
// a search for this pair finds sub-lines and not the date.
const std::string kSubBold = kNormal + kOn;
const std::string kSizeNormal("\x1D\x21\x00", 3);
// Three blanks printed in reverse with two plain blanks between them: six 3-byte commands and five
// blanks make the 23 bytes. It is expected on edited and deleted KOTs, and fresh ones go without
// it.
const std::string kBanner =
    kWideC + std::string("\x1D\x42\x01 \x1D\x42\x00 \x1D\x42\x01 \x1D\x42\x00 \x1D\x42\x01 \x1D\x42\x00", 23);

// The dashes print in double width, so half the columns fill the paper: 24 dashes on 48 columns,
// 16 on 32.
std::string Rule(int cols) { return kWideL + std::string(static_cast<size_t>(cols / 2), '-') + E; }

// The date line of a KOT placed 2025-03-05 14:30 for 4 guests.
std::string DateLine(int cols) {
  // The visible part, "05-Mar 14:30", is 12 characters; the bold commands take bytes but no
  // columns. On 48 columns the line is three fields of 16: 12 + 4, 16 blanks, then 11 + 5 for the
  // guests.
  const std::string left = kNormal + "05-Mar " + kOn + "14:30" + kOff;
  if (cols == 48) return left + S(4) + S(16) + S(11) + "Pax:4" + E;
  return left + S(8) + S(5) + "Pax:4" + E;  // 32 columns: 12 + 8 + 10
}

// Three fields of a third of the paper, rounded down: 16 each on 48 columns (4 + 12, 16, 13 + 3)
// and 10 each on 32, which leaves two columns unused there.
std::string NameFirstHeads(int cols) {
  if (cols == 48) return kNormal + "Item" + S(12) + S(16) + S(13) + "Qty" + E + Rule(48);
  return kNormal + "Item" + S(6) + S(10) + S(7) + "Qty" + E + Rule(32);
}
// The heading text has no padding that depends on the paper, so cols matters for the rule below it
// alone.
std::string QtyFirstHeads(int cols) { return kNormal + kAlignL + "Qty" + S(1) + "Item" + E + Rule(cols); }

class KotTicketTest : public ::testing::Test {
 protected:
  // Invoice 41 is the default inv_id of KotRow, so a KOT added with defaults prints table T5 and
  // Pax:4. Tests that need another table or guest count add their own invoice and set inv_id.
  void SetUp() override { store_.AddInvoice(41, "T5", 4); }

  // The ticket file's bytes; the call must succeed.
  std::string Ticket(int64_t kot, int64_t option, const std::string& tier, int64_t cols_a, int64_t cdw,
                     const std::vector<int64_t>& categories = {}) {
    // An absolute path, so the result lands in the test's own directory whatever the working
    // directory is.
    const std::string file = (dir_.path() / "ticket.bin").string();
    Status s = FetchKOTAndGenerateTicket(store_.db(), kot, -1, option, tier, categories, file, cols_a, cdw);
    // ASSERT macros need a function that returns void; ADD_FAILURE records the error and lets the
    // helper go on to return a value.
    if (!s.ok()) ADD_FAILURE() << s.error().Text();
    std::string bytes = test::ReadFile(file);
    // Removing the file means a later call in the same test can't read back the bytes of an
    // earlier one and pass by mistake.
    std::filesystem::remove(file);
    return bytes;
  }

  // The edited KOT 41_5_2 with one line of every kind.
  int64_t EditedKot() {
    // The rows are in printing order, and together they cover the markers: none, ** for changed,
    // ++ for new (is_edited 9) and XX for removed (is_edited -1 with soft_delete 1).
    KotRow row;
    row.instance = "41_5_2";
    row.is_edited = 1;
    row.updated_at = "2025-03-05 15:02:45";
    int64_t kot = store_.AddKot(row);
    store_.AddLine(kot, {.name = "paneer tikka", .qty = 2, .kit_cat = 3});
    // 5 is 1 + 4. SubLineRules shows 4 on its own highlighting the variant, which is why Half is
    // expected in bold with two dashes.
    store_.AddLine(kot, {.name = "Dal Makhani", .qty = 3, .kit_cat = 3, .is_edited = 5,
                         .vrnt_json = R"({"id":1,"name":"Half","price":90})"});
    // The second instruction is blank and must produce no line of its own.
    store_.AddLine(kot, {.name = "Jeera Rice", .qty = 1, .kit_cat = 5, .is_edited = 9,
                         .sp_inst = R"(["less salt","  "])"});
    store_.AddLine(kot, {.name = "Butter Naan", .qty = 4, .kit_cat = 5, .is_edited = -1, .soft_delete = 1});
    // A soft-deleted line without the -1 mark is left off the ticket, yet it still counts among
    // the 7 items the category filter logs as itemsBefore.
    store_.AddLine(kot, {.name = "Lassi", .qty = 1, .kit_cat = 5, .soft_delete = 1});  // removed earlier
    // kot_ncv 2 adds the (Complimentary) line after the add-ons, which are joined with a comma
    // into one line; their prices are not printed.
    store_.AddLine(kot, {.name = "Gulab Jamun", .qty = 2, .kit_cat = 8, .kot_ncv = 2,
                         .aoi_json = R"([{"id":1,"name":"Extra Syrup","price":10},)"
                                     R"({"id":2,"name":"Ice Cream","price":20}])"});
    // The outer blanks must be trimmed before the name is laid out, and the rest is long enough to
    // wrap in every case of the tier test, at a different word depending on the width.
    store_.AddLine(kot, {.name = " Chicken Tikka Butter Masala ", .qty = 1, .kit_cat = 8, .is_edited = 1});
    return kot;
  }

  // Order matters: cwd_ is built from dir_, and members are destroyed in reverse, so cwd_ is gone
  // before the directory is. Tests that pass relative or empty file names rely on cwd_ to keep
  // their output in this directory.
  test::TempDir dir_;
  test::ScopedCwd cwd_{dir_.path()};
  test::KotStore store_;
};

// Sub-lines of the edited KOT's items in the name-first layout ...
const std::string kP1Variant = kSubBold + kAlignL + "   -- Half" + E;
const std::string kP1Instruction = kSubBold + "   -- less salt" + E;
const std::string kP1Extras =
    kSub + kAlignL + "   - Extra Syrup, Ice Cream" + E + kSub + kAlignL + "   (Complimentary)" + E;
// ... and in the quantity-first layout.
const std::string kP2Variant = kSubBold + kAlignL + S(10) + "-- Half" + E;
const std::string kP2Instruction = kSubBold + S(10) + "-- less salt" + E;
const std::string kP2Extras =
    kSub + kAlignL + S(8) + "- Extra Syrup, Ice Cream" + E + kSub + kAlignL + S(10) + "(Complimentary)" + E;

// One KOT is printed under nine settings. The frame around the items is built from the case's
// columns and layout, while the item lines come from a helper per set of widths that takes the
// tier's head, since the head is repeated on wrapped lines.
TEST_F(KotTicketTest, EditedKotInEveryTierLayoutAndPaperWidth) {
  const int64_t kot = EditedKot();
  struct Case {
    std::string what;
    std::string tier;
    int64_t option, cols_a, cdw;
    int cols;
    std::string items;
  };
  // The numbers are the full line, the name field and the quantity field. "** CHICKEN TIKKA" takes
  // 16 of 21 and BUTTER would make 23, so it wraps. A continuation line has no quantity and is
  // padded to the full 24: 3 + 13 + 8. The extra line end after each item is the blank line
  // between items.
  auto p1_wide = [](const std::string& h) {  // 24, 21, 3
    return h + "PANEER TIKKA" + S(9) + " 2 " + E + E +                              //
           h + "** DAL MAKHANI" + S(7) + " 3 " + E + kP1Variant + E +              //
           h + "++ JEERA RICE" + S(8) + " 1 " + E + kP1Instruction + E +           //
           h + "XX BUTTER NAAN" + S(7) + " X " + E + E +                           //
           h + "GULAB JAMUN" + S(10) + " 2 " + E + kP1Extras + E +                 //
           h + "** CHICKEN TIKKA" + S(5) + " 1 " + E + h + "   BUTTER MASALA" + S(8) + E + E;
  };
  // The wider field holds one more word: "** CHICKEN TIKKA BUTTER" is 23 characters, and MASALA
  // would make 30 against a limit of 29.
  auto p1_small80 = [](const std::string& h) {  // 32, 29, 3
    return h + "PANEER TIKKA" + S(17) + " 2 " + E + E +                             //
           h + "** DAL MAKHANI" + S(15) + " 3 " + E + kP1Variant + E +             //
           h + "++ JEERA RICE" + S(16) + " 1 " + E + kP1Instruction + E +          //
           h + "XX BUTTER NAAN" + S(15) + " X " + E + E +                          //
           h + "GULAB JAMUN" + S(18) + " 2 " + E + kP1Extras + E +                 //
           h + "** CHICKEN TIKKA BUTTER" + S(6) + " 1 " + E + h + "   MASALA" + S(23) + E + E;
  };
  // "** DAL MAKHANI" is exactly 14 and stays on one line without padding. Continuations wrap at 14
  // as well, though they are padded to 17: "   BUTTER MASALA" would be 16, so the two words go on
  // separate lines.
  auto p1_wide58 = [](const std::string& h) {  // 17, 14, 3
    return h + "PANEER TIKKA" + S(2) + " 2 " + E + E +                              //
           h + "** DAL MAKHANI" + " 3 " + E + kP1Variant + E +                     //
           h + "++ JEERA RICE" + S(1) + " 1 " + E + kP1Instruction + E +           //
           h + "XX BUTTER NAAN" + " X " + E + E +                                  //
           h + "GULAB JAMUN" + S(3) + " 2 " + E + kP1Extras + E +                  //
           h + "** CHICKEN" + S(4) + " 1 " + E + h + "   TIKKA" + S(9) + E + h + "   BUTTER" + S(8) + E + h +
           "   MASALA" + S(8) + E + E;
  };
  // The quantity field is 2 wide, so its value has one blank before it and none after. The 8
  // blanks after PANEER TIKKA are 7 of name padding (12 + 7 = 19) and that one.
  auto p1_small58 = [](const std::string& h) {  // 21, 19, 2
    return h + "PANEER TIKKA" + S(8) + "2" + E + E +                                //
           h + "** DAL MAKHANI" + S(6) + "3" + E + kP1Variant + E +                //
           h + "++ JEERA RICE" + S(7) + "1" + E + kP1Instruction + E +             //
           h + "XX BUTTER NAAN" + S(6) + "X" + E + E +                             //
           h + "GULAB JAMUN" + S(9) + "2" + E + kP1Extras + E +                    //
           h + "** CHICKEN TIKKA" + S(4) + "1" + E + h + "   BUTTER MASALA" + S(5) + E + E;
  };
  // w4 is the quantity field and w3 the name field. A marked name that fits has its marker pushed
  // to the right edge (11 + 6 + 3 = 20). One that wraps gets the marker one blank after its first
  // line, and unmarked names are not padded.
  auto p2_wide = [](const std::string& h) {  // w3 20, w4 4
    return h + "2" + S(3) + "PANEER TIKKA" + E + E +                                //
           h + "3" + S(3) + "DAL MAKHANI" + S(6) + " **" + E + kP2Variant + E +    //
           h + "1" + S(3) + "JEERA RICE" + S(7) + " ++" + E + kP2Instruction + E + //
           h + "X" + S(3) + "BUTTER NAAN" + S(6) + " XX" + E + E +                 //
           h + "2" + S(3) + "GULAB JAMUN" + E + kP2Extras + E +                    //
           h + "1" + S(3) + "CHICKEN TIKKA **" + E + h + S(4) + "BUTTER MASALA" + E + E;
  };
  // The marker and its blank take 3 of the 13 columns. JEERA RICE is 10 and just fits, DAL MAKHANI
  // is 11 and splits, and PANEER TIKKA, at 12, stays whole because it has no marker.
  auto p2_wide58 = [](const std::string& h) {  // w3 13, w4 4: marked names wrap at 10
    return h + "2" + S(3) + "PANEER TIKKA" + E + E +                                //
           h + "3" + S(3) + "DAL **" + E + h + S(4) + "MAKHANI" + E + kP2Variant + E +
           h + "1" + S(3) + "JEERA RICE ++" + E + kP2Instruction + E +             //
           h + "X" + S(3) + "BUTTER XX" + E + h + S(4) + "NAAN" + E + E +          //
           h + "2" + S(3) + "GULAB JAMUN" + E + kP2Extras + E +                    //
           h + "1" + S(3) + "CHICKEN **" + E + h + S(4) + "TIKKA" + E + h + S(4) + "BUTTER" + E + h + S(4) +
           "MASALA" + E + E;
  };
  // Marked names have 19 - 3 = 16 columns here, so DAL MAKHANI stays on one line again and the
  // long name needs two lines, not four.
  auto p2_small58 = [](const std::string& h) {  // w3 19, w4 3
    return h + "2" + S(2) + "PANEER TIKKA" + E + E +                                //
           h + "3" + S(2) + "DAL MAKHANI" + S(5) + " **" + E + kP2Variant + E +    //
           h + "1" + S(2) + "JEERA RICE" + S(6) + " ++" + E + kP2Instruction + E + //
           h + "X" + S(2) + "BUTTER NAAN" + S(5) + " XX" + E + E +                 //
           h + "2" + S(2) + "GULAB JAMUN" + E + kP2Extras + E +                    //
           h + "1" + S(2) + "CHICKEN TIKKA **" + E + h + S(3) + "BUTTER MASALA" + E + E;
  };
  // Option 0 is in the table to show that it gives the quantity-first layout just as 2 does; the
  // name-first layout is expected for 1.
  const Case cases[] = {
      {"epson80 large", "large", 1, 48, 24, 48, p1_wide(kLarge)},
      {"epson80 medium", "medium", 1, 48, 24, 48, p1_wide(kMedium)},
      {"epson80 normal", "normal", 1, 48, 24, 48, p1_small80(kSmall)},
      {"std58 large", "large", 1, 32, 17, 32, p1_wide58(kLarge)},
      {"std58 medium", "medium", 1, 32, 17, 32, p1_wide58(kMedium)},
      {"std58 normal", "normal", 1, 32, 17, 32, p1_small58(kSmall)},
      {"epson80 medium, quantity first", "medium", 2, 48, 24, 48, p2_wide(kMedium)},
      {"std58 large, quantity first", "large", 2, 32, 17, 32, p2_wide58(kLarge)},
      {"std58 normal, quantity first", "normal", 0, 32, 17, 32, p2_small58(kSmall)},
  };
  for (const Case& c : cases) {
    // The heading joins the table label, the KOT's number within the order (2, from 41_5_2) and
    // the waiter. The dots are expected on this second KOT; a first KOT is expected without them,
    // even when edited. The footer drops the seconds, so 15:02:45 prints as 15:02.
    const std::string want = kInit + kBanner + E + Rule(c.cols) + kWideC + "T5/2/RAJ..." + E + E +
                             DateLine(c.cols) + Rule(c.cols) +
                             (c.option == 1 ? NameFirstHeads(c.cols) : QtyFirstHeads(c.cols)) + c.items +
                             kSizeNormal + Rule(c.cols) + kNormal + kAlignR + "Edited: 05-Mar 15:02" + E + kCut;
    SCOPED_TRACE(c.what);
    EXPECT_BYTES(Ticket(kot, c.option, c.tier, c.cols_a, c.cdw), want);
  }
}

// Deletion of the whole KOT outranks the marks on its lines: the unchanged Tea and the new Milk
// both print XX and an X for the quantity. Milk's instruction keeps its two dashes, unlike the one
// on a line removed by itself in SubLineRules.
TEST_F(KotTicketTest, DeletedKotMarksEveryLineAndSaysWhoAndWhen) {
  KotRow row;
  row.short_name = "MGR";
  row.soft_delete = 1;
  row.soft_delete_at = "2025-03-05 16:45:10";
  row.is_edited = 1;  // the deletion, not the edit, is what the footer reports
  row.updated_at = "2025-03-05 15:02:45";
  int64_t kot = store_.AddKot(row);
  store_.AddLine(kot, {.name = "Tea", .qty = 2});
  store_.AddLine(kot, {.name = "Coffee", .soft_delete = 1});  // removed by an earlier edit: not shown
  store_.AddLine(kot, {.name = "Milk", .is_edited = 9, .sp_inst = R"(["hot"])"});

  // The waiter's name appears twice, in the deletion notice and in the usual heading. The notice
  // has a rule of its own, so the opening has three parts where an edited ticket has two.
  const std::string want = kInit + kBanner + E + Rule(48) + kWideC + "DELETED BY MGR" + E + Rule(48) + kWideC +
                           "T5/1/MGR" + E + E + DateLine(48) + Rule(48) + NameFirstHeads(48) +  //
                           kMedium + "XX TEA" + S(15) + " X " + E + E +                        //
                           kMedium + "XX MILK" + S(14) + " X " + E + kSubBold + "   -- hot" + E + E +
                           kSizeNormal + Rule(48) + kNormal + kAlignR + "Deleted: 05-Mar 16:45" + E + kCut;
  EXPECT_BYTES(Ticket(kot, 1, "medium", 48, 24), want);
}

// One line on a fresh KOT (41_5_1, not edited) in the name-first layout,
// epson80 medium: the ticket around it is fixed.
std::string FreshTicket(const std::string& items, const std::string& table = "T5", const std::string& pax = "Pax:4") {
  // A fresh KOT has neither the banner nor a footer, so the cut follows the last rule directly.
  // The guest count is right-aligned in 16 columns; a pax text longer than that would pass S a
  // negative count.
  return kInit + Rule(48) + kWideC + table + "/1/RAJ" + E + E + kNormal + "05-Mar " + kOn + "14:30" + kOff + S(4) +
         S(16) + S(16 - static_cast<int>(pax.size())) + pax + E + Rule(48) + NameFirstHeads(48) + items +
         kSizeNormal + Rule(48) + kCut;
}

// A note has 48 columns less its prefix. After "   - " that is 43, which "no  onions " and 32
// letters fill exactly; after "   -- " it is 42, so 50 letters split into 42 and 8. In is_edited,
// 2 marks the instruction, 4 the variant and 16 the add-ons; with 20, which is 16 + 4, the add-ons
// win.
TEST_F(KotTicketTest, SubLineRules) {
  struct Case {
    std::string what;
    KotLine line;
    std::string items;
  } cases[] = {
      {"add-ons changed: add-ons highlighted, variant not",
       {.name = "Pizza", .is_edited = 16, .vrnt_json = R"({"name":"Large"})",
        .aoi_json = R"([{"name":"Cheese"},{"name":"Olives"}])"},
       kMedium + "** PIZZA" + S(13) + " 1 " + E + kSub + kAlignL + "   - Large" + E + kSubBold + kAlignL +
           "   -- Cheese, Olives" + E + E},
      {"variant and add-ons changed: only the add-ons highlighted",
       {.name = "Pizza", .is_edited = 20, .vrnt_json = R"({"name":"Large"})", .aoi_json = R"([{"name":"Cheese"}])"},
       kMedium + "** PIZZA" + S(13) + " 1 " + E + kSub + kAlignL + "   - Large" + E + kSubBold + kAlignL +
           "   -- Cheese" + E + E},
      {"variant changed",
       {.name = "Pizza", .is_edited = 4, .vrnt_json = R"({"name":"Large"})", .aoi_json = R"([{"name":"Cheese"}])"},
       kMedium + "** PIZZA" + S(13) + " 1 " + E + kSubBold + kAlignL + "   -- Large" + E + kSub + kAlignL +
           "   - Cheese" + E + E},
      {"instruction changed: no marker",
       {.name = "Soup", .is_edited = 2, .sp_inst = R"(["  no salt ", "", "hot"])"},
       kMedium + "SOUP" + S(17) + " 1 " + E + kSubBold + "   -- no salt" + E + kSubBold + "   -- hot" + E + E},
      {"unchanged instruction",
       {.name = "Soup", .sp_inst = R"(["hot"])"},
       kMedium + "SOUP" + S(17) + " 1 " + E + kSubBold + "   - hot" + E + E},
      {"four add-ons of 12 characters: three on the first line",
       {.name = "Pizza",
        .aoi_json = R"([{"name":"Extra Cheese"},{"name":"Green Olives"},{"name":"Red Jalapeno"},)"
                    R"({"name":"Sweet Onions"}])"},
       kMedium + "PIZZA" + S(16) + " 1 " + E + kSub + kAlignL + "   - Extra Cheese, Green Olives, Red Jalapeno" + E +
           kSub + kAlignL + "   Sweet Onions" + E + E},
      {"no charge", {.name = "Tea", .kot_ncv = 1}, kMedium + "TEA" + S(18) + " 1 " + E + kSub + kAlignL +
                                                       "   (NO Charge)" + E + E},
      {"no-charge code without a label", {.name = "Tea", .kot_ncv = 7},
       kMedium + "TEA" + S(18) + " 1 " + E + kSub + kAlignL + "   ()" + E + E},
      {"variant and add-ons that do not decode are left out; a plain note is one instruction",
       {.name = "Tea", .vrnt_json = "{bad", .aoi_json = "not json", .sp_inst = " no sugar "},
       kMedium + "TEA" + S(18) + " 1 " + E + kSubBold + "   - no sugar" + E + E},
      {"a note sent as a JSON text is one instruction too",
       {.name = "Tea", .sp_inst = R"("less milk")"},
       kMedium + "TEA" + S(18) + " 1 " + E + kSubBold + "   - less milk" + E + E},
      {"empty forms are left out",
       {.name = "Tea", .vrnt_json = R"({"name":""})", .aoi_json = "[]", .sp_inst = "[]"},
       kMedium + "TEA" + S(18) + " 1 " + E + E},
      {"null forms are left out", {.name = "Tea", .vrnt_json = "null", .aoi_json = "null", .sp_inst = "null"},
       kMedium + "TEA" + S(18) + " 1 " + E + E},
      {"a removed line's changes are not highlighted",
       {.name = "Pizza", .is_edited = -1, .soft_delete = 1, .vrnt_json = R"({"name":"Large"})",
        .aoi_json = R"([{"name":"Cheese"}])", .sp_inst = R"(["hot"])"},
       kMedium + "XX PIZZA" + S(13) + " X " + E + kSub + kAlignL + "   - Large" + E + kSub + kAlignL + "   - Cheese" +
           E + kSubBold + "   - hot" + E + E},
      {"printer commands in outside texts are removed, markup prints as written",
       {.name = "Tea\x1B\x40\x1D\x56\x41", .vrnt_json = "{\"name\":\"Cup\\u001b\\u0064\\u0005[C]\"}",
        .aoi_json = "[{\"name\":\"[R]Sugar\\n\"}]", .sp_inst = "[\"\\u001d\\u0056\\u0041 hot\"]"},
       kMedium + "TEA@VA" + S(15) + " 1 " + E + kSub + kAlignL + "   - Cupd[C]" + E + kSub + kAlignL + "   - [R]Sugar" +
           E + kSubBold + "   - VA hot" + E + E},
      {"a waiter's note and an item name with markup print as written",
       {.name = "[c]<b>tea", .sp_inst = "[C]<b>CENTRED BOLD [R]right </b>[L]left"},
       kMedium + "[C]<B>TEA" + S(12) + " 1 " + E + kSubBold + "   - [C]<b>CENTRED BOLD [R]right </b>[L]left" + E + E},
      {"a note wider than the paper wraps under itself",
       {.name = "Tea", .sp_inst = R"(["no onions no garlic no chilli please keep it very mild for the kids"])"},
       kMedium + "TEA" + S(18) + " 1 " + E + kSubBold + "   - no onions no garlic no chilli please keep" + E +
           kSubBold + S(5) + "it very mild for the kids" + E + E},
      {"a note that just fits stays one line as it is, blanks and all",
       {.name = "Tea", .sp_inst = "no  onions " + std::string(32, 'x')},
       kMedium + "TEA" + S(18) + " 1 " + E + kSubBold + "   - no  onions " + std::string(32, 'x') + E + E},
      {"a word wider than the paper is cut",
       {.name = "Tea", .is_edited = 2, .sp_inst = "see " + std::string(50, 'y')},
       kMedium + "TEA" + S(18) + " 1 " + E + kSubBold + "   -- see" + E + kSubBold + S(6) + std::string(42, 'y') + E +
           kSubBold + S(6) + std::string(8, 'y') + E + E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Lines are tied to a KOT by kot_id. Emptying both tables keeps an earlier case's lines off
    // the new KOT even if it is given an id that was used before.
    store_.store().Exec("DELETE FROM order_items");
    store_.store().Exec("DELETE FROM table_kot");
    // The KOT itself stays unedited in each case, which shows that line markers depend on the
    // line's own is_edited while the banner and footer do not.
    int64_t kot = store_.AddKot({});
    store_.AddLine(kot, c.line);
    EXPECT_BYTES(Ticket(kot, 1, "medium", 48, 24), FreshTicket(c.items));
  }
}

// The table, the waiter and the item print as the characters they hold in
// the heading and in the quantity-first layout too.
TEST_F(KotTicketTest, OutsideTextsInTheHeadingPrintAsWritten) {
  // The KOT below keeps the default instance 41_5_1 but points to this invoice, so the label must
  // be found through inv_id. The heading keeps the case of its texts, whereas the item name is put
  // in capitals, markup included.
  store_.AddInvoice(60, "[C]T5<b>", 4);
  KotRow row;
  row.inv_id = 60;
  row.short_name = "</b>RAJ[R]";
  int64_t kot = store_.AddKot(row);
  store_.AddLine(kot, {.name = "[r]<b>tea", .sp_inst = "[L]hot"});
  EXPECT_BYTES(Ticket(kot, 2, "medium", 48, 24),
               kInit + Rule(48) + kWideC + "[C]T5<b>/1/</b>RAJ[R]" + E + E + DateLine(48) + Rule(48) +
                   QtyFirstHeads(48) + kMedium + "1" + S(3) + "[R]<B>TEA" + E + kSubBold + S(10) + "- [L]hot" + E +
                   E + kSizeNormal + Rule(48) + kCut);
}

// A 3,000-character note prints on lines that fit the paper, every word
// kept in order.
TEST_F(KotTicketTest, ALongNoteWrapsToThePaper) {
  // Each word carries its index, so a lost, repeated or swapped word shows in the comparison. The
  // zero to eight trailing letters vary the line breaks, and the longest word stays far below the
  // 36 columns of the narrower layout, so none is cut.
  std::string note;
  std::vector<std::string> words;
  for (int i = 0; note.size() < 3000; ++i) {
    words.push_back("word" + std::to_string(i) + std::string(static_cast<size_t>(i % 9), 'z'));
    note += (note.empty() ? "" : " ") + words.back();
  }
  int64_t kot = store_.AddKot({});
  store_.AddLine(kot, {.name = "Tea", .sp_inst = note});
  // The prefix is 5 characters in the name-first layout and 12 in the other, leaving 43 and 36
  // columns for the note.
  for (auto [option, prefix] : {std::pair<int64_t, std::string>{1, "   - "}, {2, S(10) + "- "}}) {
    SCOPED_TRACE(option);
    const std::string ticket = Ticket(kot, option, "medium", 48, 24);
    std::vector<std::string> printed;
    size_t lines = 0;
    // The item has no variant or add-ons, so the lines that start with kSubBold are the note's
    // lines.
    for (size_t at = 0; (at = ticket.find(kSubBold, at)) != std::string::npos;) {
      // Stepping past the match moves the next search on; without it the loop would find the same
      // line again without end.
      at += kSubBold.size();
      const size_t end = ticket.find(E, at);
      std::string line = ticket.substr(at, end - at);
      EXPECT_LE(line.size(), 48u) << line;
      // The first line has the dash and later ones blanks of the same width. This must be an
      // ASSERT, since the substr below throws when a line is shorter than the prefix.
      ASSERT_EQ(line.substr(0, prefix.size()), lines++ == 0 ? prefix : S(static_cast<int>(prefix.size())));
      std::istringstream in(line.substr(prefix.size()));
      for (std::string w; in >> w;) printed.push_back(w);
    }
    // A line uses up at most 43 characters and the blank dropped at the break, so 3,000 characters
    // need at least 69 lines even in the wider layout.
    EXPECT_GT(lines, 60u);
    EXPECT_EQ(printed, words);
  }
}

TEST_F(KotTicketTest, InstructionsAreLeftOutOnInvoiceTypesEightAndNine) {
  // The type is also worked into the invoice id and label, giving invoices 58 and 59 with tables
  // D8 and D9, so that the two rounds don't collide. Apart from the missing note the ticket is an
  // ordinary fresh one.
  for (int64_t type : {8, 9}) {
    store_.AddInvoice(50 + type, "D" + std::to_string(type), 2, type);
    KotRow row;
    row.inv_id = 50 + type;
    int64_t kot = store_.AddKot(row);
    store_.AddLine(kot, {.name = "Tea", .sp_inst = R"(["hot"])"});
    EXPECT_BYTES(Ticket(kot, 1, "medium", 48, 24),
                 FreshTicket(kMedium + "TEA" + S(18) + " 1 " + E + E, "D" + std::to_string(type), "Pax:2"));
  }
}

// The filter compares kit_cat. Ticket passes an empty list by default, which means no filter and
// not an empty ticket.
TEST_F(KotTicketTest, CategoryFilterKeepsOnlyItsItems) {
  const int64_t kot = EditedKot();
  test::LogCapture log;
  // No line has category 99, so the items are gone, but the heading, column heads and footer still
  // print and the call succeeds.
  std::string none = Ticket(kot, 1, "medium", 48, 24, {99});
  EXPECT_BYTES(none, kInit + kBanner + E + Rule(48) + kWideC + "T5/2/RAJ..." + E + E + DateLine(48) + Rule(48) +
                         NameFirstHeads(48) + kSizeNormal + Rule(48) + kNormal + kAlignR + "Edited: 05-Mar 15:02" + E +
                         kCut);
  EXPECT_THAT(log.Lines(), Contains("DEBUG FetchKOTAndGenerateTicket: kotId=" + std::to_string(kot) +
                                    " categoryFilter=[99] itemsBefore=7 itemsAfter=0 outFile=" +
                                    (dir_.path() / "ticket.bin").string()));

  // Both lines of category 8 remain, in their order. 4 matches nothing and does no harm: a line
  // needs to match one entry of the list.
  std::string eight = Ticket(kot, 2, "medium", 48, 24, {8, 4});
  EXPECT_BYTES(eight, kInit + kBanner + E + Rule(48) + kWideC + "T5/2/RAJ..." + E + E + DateLine(48) + Rule(48) +
                          QtyFirstHeads(48) + kMedium + "2" + S(3) + "GULAB JAMUN" + E + kP2Extras + E + kMedium +
                          "1" + S(3) + "CHICKEN TIKKA **" + E + kMedium + S(4) + "BUTTER MASALA" + E + E +
                          kSizeNormal + Rule(48) + kNormal + kAlignR + "Edited: 05-Mar 15:02" + E + kCut);
}

TEST_F(KotTicketTest, UnreadableInputsStillPrint) {
  // No invoice: no table label, one guest. Unreadable times: the zero time
  // on the date line and no footer.
  KotRow row;
  // No invoice has this id, so the heading starts directly with the slash.
  row.inv_id = 999;
  row.created_at = "yesterday";
  row.is_edited = 1;
  row.updated_at = "15:02";
  // The two control bytes are dropped and the printable exclamation mark between them stays,
  // giving A!Z.
  row.short_name = "A\x1B\x21\x08Z";
  int64_t kot = store_.AddKot(row);
  store_.AddLine(kot, {.name = "Tea"});
  // The edited mark still brings the banner although the edit time can't be read; just the footer
  // depends on that time.
  const std::string want = kInit + kBanner + E + Rule(48) + kWideC + "/1/A!Z" + E + E + kNormal + "01-Jan " + kOn +
                           "00:00" + kOff + S(4) + S(16) + S(11) + "Pax:1" + E + Rule(48) + NameFirstHeads(48) +
                           kMedium + "TEA" + S(18) + " 1 " + E + E + kSizeNormal + Rule(48) + kCut;
  EXPECT_BYTES(Ticket(kot, 1, "medium", 48, 24), want);

  // A NULL creation time reads as the zero time too.
  KotRow null_time;
  // The other fields keep their defaults, so invoice 41 is found and the time is the one thing
  // that differs from a fresh ticket. Visible is applied to both sides so that they are compared
  // in the same form.
  null_time.created_at = Value();
  int64_t other = store_.AddKot(null_time);
  EXPECT_THAT(Visible(Ticket(other, 1, "medium", 48, 24)), ::testing::HasSubstr(Visible("01-Jan " + kOn + "00:00")));
}

TEST_F(KotTicketTest, FileErrorsAndTheDefaultName) {
  int64_t kot = store_.AddKot({});
  store_.AddLine(kot, {.name = "Tea"});

  // Nothing is written when the KOT cannot be read: an earlier file stays.
  test::WriteFile(dir_.path() / "old.bin", "earlier ticket");
  // No KOT has id 777. The order matters to callers: the KOT is read before the file is opened,
  // since opening first would have emptied the earlier ticket.
  Status missing = FetchKOTAndGenerateTicket(store_.db(), 777, -1, 1, "medium", {}, "old.bin", 48, 24);
  ASSERT_FALSE(missing.ok());
  // Just the start is compared, because what follows is the database's own wording.
  EXPECT_THAT(missing.error().Text(), StartsWith("failed to fetch KOT: failed to scan table_kot: "));
  EXPECT_EQ(test::ReadFile(dir_.path() / "old.bin"), "earlier ticket");

  Status no_dir = FetchKOTAndGenerateTicket(store_.db(), kot, -1, 1, "medium", {}, "no/such/dir.bin", 48, 24);
  ASSERT_FALSE(no_dir.ok());
  EXPECT_EQ(no_dir.error().Text(), "error creating file: open no/such/dir.bin: No such file or directory");

  // An existing file is truncated, not appended to; an empty name is kot.bin.
  test::WriteFile(dir_.path() / "kot.bin", std::string(5000, 'x'));
  ASSERT_TRUE(FetchKOTAndGenerateTicket(store_.db(), kot, -1, 1, "medium", {}, "", 48, 24).ok());
  EXPECT_BYTES(test::ReadFile(dir_.path() / "kot.bin"), FreshTicket(kMedium + "TEA" + S(18) + " 1 " + E + E));
}

// A ticket's lines hold guests' notes and the names on the order: none of
// them goes to standard output, only the ids of the print and the
// printer's initialisation.
TEST_F(KotTicketTest, NothingOfTheTicketReachesStandardOutput) {
  // The names and notes here are distinct from the ids and fixed words expected on standard
  // output, so a leaked text can't be mistaken for them.
  store_.AddInvoice(61, "Meena's table", 2);
  KotRow row;
  row.inv_id = 61;
  row.instance = "61_5_1";
  row.short_name = "RAVI";
  const int64_t kot = store_.AddKot(row);
  store_.AddLine(kot, {.name = "Paneer Tikka", .vrnt_json = R"({"name":"Half"})",
                       .aoi_json = R"([{"name":"Mint Dip","price":10}])",
                       .sp_inst = R"(["no onions, Meena is allergic"])"});
  for (int64_t option : {1, 2}) {
    // Capture is started and read back around a single call, because a second capture can't begin
    // while one is still open.
    testing::internal::CaptureStdout();
    const std::string ticket = Ticket(kot, option, "medium", 48, 24);
    const std::string out = testing::internal::GetCapturedStdout();
    // Shows that the note really was on the ticket; otherwise silence on standard output would
    // prove nothing. At 28 characters it fits on one line in both layouts, so the search can find
    // it whole.
    EXPECT_NE(ticket.find("no onions, Meena is allergic"), std::string::npos) << "layout " << option;
    EXPECT_EQ(out, "Start KOT Print..... " + std::to_string(kot) + " -1 " + std::to_string(option) +
                       "\nInit Printer\n")
        << "layout " << option;
  }
}

// With a known double-width count, the big tiers take it less 3 for the name field and less 4 for
// the name in the other layout: 22 gives 19 and 18. Otherwise each width is scaled and rounded by
// itself, so sums may be off by one: 44 columns give 29, 27 and 3. Zero columns count as 48.
TEST(KotFontTiers, WidthsFollowThePreset) {
  struct Case {
    std::string tier;
    int cols, cdw;
    int w0, w1, w2, w3, w4;
  } cases[] = {
      // "large" and "medium" take the double-width columns of the preset.
      {"large", 48, 24, 24, 21, 3, 20, 4},  {"medium", 44, 22, 22, 19, 3, 18, 4},
      {"medium", 42, 21, 21, 18, 3, 17, 4}, {"large", 53, 26, 26, 23, 3, 22, 4},
      {"medium", 32, 17, 17, 14, 3, 13, 4}, {"large", 35, 18, 18, 15, 3, 14, 4},
      // The small tier scales from 48 columns.
      {"normal", 48, 24, 32, 29, 3, 28, 4}, {"normal", 44, 22, 29, 27, 3, 26, 4},
      {"normal", 42, 21, 28, 25, 3, 25, 4}, {"normal", 53, 26, 35, 32, 3, 31, 4},
      {"normal", 32, 17, 21, 19, 2, 19, 3}, {"normal", 35, 18, 23, 21, 2, 20, 3},
      // No known preset: the big tiers scale too.
      {"large", 44, 0, 22, 19, 3, 18, 4},   {"medium", 48, 0, 24, 21, 3, 20, 4},
      // Tiers are exact words: anything else is the small tier.
      {"Large", 48, 24, 32, 29, 3, 28, 4},  {"", 32, 17, 21, 19, 2, 19, 3},
      {"medium", 0, 0, 24, 21, 3, 20, 4},
  };
  for (const Case& c : cases) {
    kotFontSpec s = specForTier(c.tier, c.cols, c.cdw);
    std::string what = c.tier + " " + std::to_string(c.cols) + "/" + std::to_string(c.cdw);
    // The six widths are compared as one list, so a failure shows the whole set. The last is 1 in
    // each row.
    EXPECT_EQ(std::vector<int>({s.w0, s.w1, s.w2, s.w3, s.w4, s.w5}),
              std::vector<int>({c.w0, c.w1, c.w2, c.w3, c.w4, 1}))
        << what;
  }
  EXPECT_BYTES(specForTier("large", 48, 24).head, kLarge);
  EXPECT_BYTES(specForTier("medium", 48, 24).head, kMedium);
  EXPECT_BYTES(specForTier("normal", 48, 24).head, kSmall);
  EXPECT_BYTES(specForTier("normal", 48, 24).sub, kNormal);
  EXPECT_BYTES(specForTier("normal", 48, 24).subBold, kNormal + kOn);
}

// The fields are a third of the paper, but the 12-character date and time may not be cut. On 32
// columns a third is 10, so the left part runs over by 2 and the middle shrinks to 8; the guest
// count still ends at column 30.
TEST(KotDateLine, KeepsTheTimeOnNarrowPaper) {
  const auto t = std::chrono::sys_days{std::chrono::year{2025} / 3 / 5} + std::chrono::hours{9} +
                 std::chrono::minutes{7};
  const std::string left = kNormal + "05-Mar " + kOn + "09:07" + kOff;
  struct Case {
    int cols;
    std::string want;
  } cases[] = {
      {48, left + S(4) + S(16) + S(10) + "Pax:12"},
      {53, left + S(5) + S(17) + S(11) + "Pax:12"},
      {35, left + S(10) + S(5) + "Pax:12"},  // 12 + 10 + 11
      {32, left + S(8) + S(4) + "Pax:12"},   // 12 + 8 + 10
  };
  for (const Case& c : cases) {
    // A new buffer per case, so that the comparison covers this one line and nothing left from the
    // case before.
    std::string buf;
    generateKOTLine(buf, t, "", 12, c.cols);
    EXPECT_BYTES(buf, c.want + E) << c.cols;
  }
}

}  // namespace
}  // namespace qd::print_pdf
