// The thermal bill byte for byte on 80 mm (48 columns, 576 dots) and 58 mm
// (32 columns, 384 dots) paper: a paid bill with logo and QR, a pending bill
// of an unpaid tax-inclusive invoice without images, and a no-charge bill;
// then the rules that switch parts on and off, and the failures.
#include "backend/print_pdf/invoice_escpos.h"

#include <gtest/gtest.h>

#include <functional>

#include "backend/config/session.h"
#include "backend/core/json.h"
#include "backend/database/models/master_import.h"
#include "tests/print_pdf/bill_images.h"
#include "tests/print_pdf/bill_store.h"
#include "tests/print_pdf/escpos_bytes.h"
#include "tests/support/temp_dir.h"

namespace qd::print_pdf {
namespace {

using test::B;
using test::BillStore;

// The count must not be negative, because the cast to size_t would turn it into a huge length.
std::string Sp(int n) { return std::string(static_cast<size_t>(n), ' '); }

// These repeat the printer bytes as numbers instead of using the constants of the code under test,
// so an unintended change there shows up in the bills. E ends each printed line and also follows
// each raster image.
const std::string E = B({0x1B, 0x21, 0x61, 0x00, 0x0A});
const std::string kInit = B({0x1B, 0x40, 0x1B, 0x40, 0x1B, 0x21, 0x10});
const std::string kCut = B({0x1D, 0x56, 0x41, 0x30});
const std::string kWideL = B({0x1B, 0x61, 0x00, 0x1B, 0x21, 0x28});
const std::string kWideC = B({0x1B, 0x61, 0x01, 0x1B, 0x21, 0x28});
const std::string kWideR = B({0x1B, 0x61, 0x02, 0x1B, 0x21, 0x28});
const std::string kNorm = B({0x1B, 0x21, 0x00});
const std::string kL = B({0x1B, 0x61, 0x00});
const std::string kC = B({0x1B, 0x61, 0x01});
const std::string kR = B({0x1B, 0x61, 0x02});

// The order inside a line matters for the comparison: wide lines set the alignment first and the
// mode after it, normal lines the mode first. Each helper adds the line end, so the expected bills
// below are plain sums of lines.
std::string WideL(const std::string& t) { return kWideL + t + E; }
std::string WideC(const std::string& t) { return kWideC + t + E; }
std::string WideR(const std::string& t) { return kWideR + t + E; }
std::string NormL(const std::string& t) { return kNorm + kL + t + E; }
std::string NormC(const std::string& t) { return kNorm + kC + t + E; }
std::string NormR(const std::string& t) { return kNorm + kR + t + E; }
std::string Norm(const std::string& t) { return kNorm + t + E; }

// Rules are printed at double width, so 24 dashes fill 48 columns and 16 fill 32.
const std::string kRule48 = WideL(std::string(24, '-'));
const std::string kRule32 = WideL(std::string(16, '-'));

// The restaurant block of the fixture, down to the registration lines.
std::string Head(const std::string& rule) {
  // Only the rule depends on the paper; the other lines are the same at both widths. The values
  // must match what BillStore puts into its database.
  return WideC("Spice Route") + rule + NormC("MG Road") + NormC("Bengaluru-560001") + NormC("Contact : 9876543210") +
         rule + NormL("SAC Code : 996331") + NormL("FSSAI Lic No : FSSAI1234") + NormL("Gst No : 29ABCDE1234F1Z5");
}

// Googletest builds a new fixture for every test, so each one starts with its own BillStore, and
// settings or rows changed through it do not reach the next test.
class InvoiceEscPosTest : public ::testing::Test {
 protected:
  std::string Bill(const std::vector<models::TableKot>& kots, bool pending, const models::InvoiceMaster& inv) {
    // The check is an EXPECT because the ASSERT macros cannot be used in a function that returns a
    // value. After a failure the helper returns an empty string, so the comparison in the test
    // fails as well instead of reading a missing result.
    auto bytes = BuildInvoiceEscPos(bills_.db(), kots, pending, inv);
    EXPECT_TRUE(bytes.ok()) << bytes.error().Text();
    return bytes.ok() ? *bytes : std::string();
  }

  BillStore bills_;
};

TEST_F(InvoiceEscPosTest, PaidBillOn80mmWithLogoAndQr) {
  // The images are tiny so that their raster can be written out by hand. The logo is 8 dots wide
  // and 2 high, which is one full byte per row; the QR is 16 by 1 with only its right half black,
  // which gives 00 FF and would reveal a mirrored or inverted row.
  test::Rgba logo(8, 2, test::kBlack);
  config::RestoLogoIMGPath.Set(test::WritePng(bills_.dir() / "logo.png", logo));
  test::Rgba qr(16, 1);
  qr.Fill(8, 0, 15, 0, test::kBlack);
  config::UPIQRCIMGPath.Set(test::WritePng(bills_.dir() / "qr.png", qr));

  // The amounts add up as on a real bill: 1000 - 100 + 22.30 + 22.30 + 0.40 = 945. Discount type 2
  // prints the percentage in its label. The receipt entry with acc_id 9 has no line in the
  // expected bill.
  auto inv = BillStore::Invoice();
  inv.CustMobile = "9000000001";
  inv.ItemTotalAmt = 1000;
  inv.InvDiscType = 2;
  inv.DiscountPercentage = 10;
  inv.InvDisc = 100;
  inv.InvTax = R"([{"tax":"CGST","tax_amt":"22.30","tax_id":1,"tax_rate":"2.50"},)"
               R"({"tax":"SGST","tax_amt":"22.30","tax_id":2,"tax_rate":"2.50"}])";
  inv.RoundOff = 0.4;
  inv.InvTotalAmt = 945;
  inv.Receipt = R"([{"acc_id":1,"amt":900},{"acc_id":3,"amt":45},{"acc_id":9,"amt":1}])";

  // The items cover the special cases of the list. Spaces around a name are trimmed, an add-on of
  // 30 on two portions amounts to 60.00, KotNcv 2 prints zero for rate and amount, a variant
  // follows the name in brackets, and a soft-deleted item is left out.
  auto paneer = BillStore::Item("  Paneer Tikka ", 2, 250);
  paneer.AoiJson = R"([{"name":"Cheese","price":30}])";
  auto water = BillStore::Item("Water", 1, 20);
  water.KotNcv = 2;
  water.VrntJson = R"({"id":4,"name":"Large"})";
  auto gone = BillStore::Item("Gone", 1, 99);
  gone.SoftDelete = 1;
  // The middle KOT is left out whole because of its second argument. Serial numbers count printed
  // items across all KOTs, so "Water" is 3 although it is the second item of the third KOT.
  std::vector<models::TableKot> kots = {
      BillStore::Kot({paneer, BillStore::Item("Butter Naan", 3, 40)}),
      BillStore::Kot({BillStore::Item("Ghost", 1, 10)}, 1),
      BillStore::Kot({gone, water, BillStore::Item("Chicken Tikka Masala With Extra Butter Gravy", 1, 350)}),
  };

  // The header gives 37 bytes per row and 2 rows. Centring 8 dots in 576 leaves 284 on the left,
  // which is 35.5 bytes and is rounded up to 36 blank ones. The QR needs (576 - 16) / 2 = 280
  // dots, exactly 35 bytes. Rows end with the image, with no padding on the right.
  const std::string logo_raster =
      B({0x1D, 0x76, 0x30, 0x00, 37, 0, 2, 0}) + std::string(36, '\0') + "\xFF" + std::string(36, '\0') + "\xFF" + E;
  const std::string qr_raster = B({0x1D, 0x76, 0x30, 0x00, 37, 0, 1, 0}) + std::string(35, '\0') + B({0x00, 0xFF}) + E;
  // Total prints the invoice's ItemTotalAmt, 1000.00, and is not summed from the item lines, which
  // come to 1030. The tax rate "2.50" is printed as 2.5, and amounts in the tax lines are padded
  // to six characters. The QR comes after the foot note, and the cut is last.
  const std::string want =
      kInit + E + logo_raster + E + WideC(". . .") + NormC("Welcome") + Head(kRule48) +
      WideL("------TAX INVOICE-------") + NormL("Inv No.INV-0042" + Sp(10) + "T5" + Sp(11) + "07-03-2025") +
      NormL("Asha" + Sp(36) + "06:05 PM") + NormL("9000000001") + NormL("Captain : RAJ") + kRule48 +
      Norm("Item" + Sp(24) + " Qty    Rate  Amount") + kRule48 +
      Norm("1. Paneer Tikka" + Sp(13) + "  2   250.00  500.00") +
      Norm("   - Cheese" + Sp(17) + "  1    30.00   60.00") + Norm("2. Butter Naan" + Sp(14) + "  3    40.00  120.00") +
      Norm("3. Water (Large)" + Sp(12) + "  1     0.00    0.00") +
      Norm("4. Chicken Tikka Masala With  1   350.00  350.00") + Norm("   Extra Butter Gravy") + kRule48 +
      NormR("Total : 1000.00") + kRule48 + NormR("Discount(10.00)% : -100.00") + NormR("CGST @ 2.5% :  22.30") +
      NormR("SGST @ 2.5% :  22.30") + NormR("Round Off : +0.40") + kRule48 + WideR("Grand Total : 945.00") + kRule48 +
      NormL("Receipt Details") + WideL("--------") + NormL("Cash - 900.00") + NormL("Card - 45.00") + kRule48 +
      NormC("Thank you") + NormC("Scan to Pay") + qr_raster + E + kCut;
  EXPECT_BYTES(Bill(kots, false, inv), want);
}

TEST_F(InvoiceEscPosTest, PendingBillOn58mmWithoutImages) {
  // The QR setting would allow a code on this bill, but the test sets no image path, so neither
  // the caption nor a raster is expected.
  BillStore::Printer p;
  p.preset = "std58";
  p.qr = "pending";
  p.captain = "false";
  bills_.SetPrinter(p);

  // The tax is already inside the prices, so it is not added: 620 - 20 = 600. One tax amount is a
  // JSON number and the other a string, and both must print as 14.29. Discount type 1 is a fixed
  // sum and shows no percentage.
  auto inv = BillStore::Invoice();
  inv.PymtStatus = 0;
  inv.Invoicing = 2;
  inv.CustName = " A ";
  inv.CustGstNo = "29XYZ";
  inv.ItemTotalAmt = 620;
  inv.InvDiscType = 1;
  inv.InvDisc = 20;
  inv.InvTax = R"([{"tax":"CGST","tax_amt":14.29,"tax_id":1,"tax_rate":"2.5"},)"
               R"({"tax":"SGST","tax_amt":"14.29","tax_id":2,"tax_rate":"2.5"}])";
  inv.InvTotalAmt = 600;
  inv.Receipt = "[]";
  auto paneer = BillStore::Item("Paneer Tikka", 2, 250);
  paneer.AoiJson = R"([{"name":"Cheese","price":30}])";
  std::vector<models::TableKot> kots = {BillStore::Kot({paneer, BillStore::Item("Butter Naan", 3, 40)})};

  // "Bill Preview" takes the place of the invoice number, and a name of one letter after trimming
  // prints as "-". The taxes are listed in their own block below the grand total. With 12 columns
  // for the name, "1. Paneer Tikka" wraps, and the add-on line just fits with its 11 characters.
  const std::string want =
      kInit + E + NormC("Welcome") + Head(kRule32) + WideL("--PENDING BILL--") +
      NormL("Bill Preview    T5    07-03-2025") + NormL("-" + Sp(23) + "06:05 PM") + NormL("Gst No : 29XYZ") + kRule32 +
      Norm("Item" + Sp(8) + " Qty    Rate  Amount") + kRule32 + Norm("1. Paneer   " + Sp(0) + "  2   250.00  500.00") +
      Norm("   Tikka") + Norm("   - Cheese   1    30.00   60.00") + Norm("2. Butter" + Sp(5) + "3    40.00  120.00") +
      Norm("   Naan") + kRule32 + NormR("Total : 620.00") + NormR("Discount : -20.00") + kRule32 +
      WideR("Grand Total : 600.00") + kRule32 + NormL("Tax Details") + WideL("--------") +
      NormL("CGST @ 2.5%:  14.29") + NormL("SGST @ 2.5%:  14.29") + kRule32 + NormC("Thank you") + kCut;
  EXPECT_BYTES(Bill(kots, true, inv), want);
}

TEST_F(InvoiceEscPosTest, NoChargeBillOn58mmWithQr) {
  BillStore::Printer p;
  p.preset = "std58";
  p.qr = "final";
  // The logo file exists but the setting switches it off, so no logo raster is expected, while the
  // line with the dots stays.
  p.logo = "false";
  bills_.SetPrinter(p);
  config::RestoLogoIMGPath.Set(test::WritePng(bills_.dir() / "logo.png", test::Rgba(8, 2, test::kBlack)));
  test::Rgba qr(16, 1);
  qr.Fill(8, 0, 15, 0, test::kBlack);
  config::UPIQRCIMGPath.Set(test::WritePng(bills_.dir() / "qr.png", qr));

  // A no-charge invoice still carries a discount, a tax and a receipt entry, to show that none of
  // them is printed. The empty ShortName makes the captain line fall back to InvBy.
  auto inv = BillStore::Invoice();
  inv.InvNo = "INV-0043";
  inv.InvNcv = 1;
  inv.ShortName = "";
  inv.InvBy = "MEENA";
  inv.ItemTotalAmt = 30;
  inv.InvDisc = 30;
  inv.InvTax = R"([{"tax":"CGST","tax_amt":"0.75","tax_id":1,"tax_rate":"2.5"}])";
  inv.InvTotalAmt = 0;
  inv.Receipt = R"([{"acc_id":1,"amt":0}])";
  std::vector<models::TableKot> kots = {BillStore::Kot({BillStore::Item("Tea", 2, 15)})};

  // On 384 dots the 16 dots of the code leave (384 - 16) / 2 = 184 on the left, so 23 blank bytes
  // and 2 image bytes make the 25 of the header.
  const std::string qr_raster = B({0x1D, 0x76, 0x30, 0x00, 25, 0, 1, 0}) + std::string(23, '\0') + B({0x00, 0xFF}) + E;
  // The item keeps its rate of 15.00 and only its amount becomes 0.00, unlike an item with KotNcv
  // 2 in the paid bill, where both are zero. After the items comes the grand total at once.
  const std::string want = kInit + E + WideC(". . .") + NormC("Welcome") + Head(kRule32) + WideL("---NO Charge----") +
                           NormL("Inv No.INV-0043  T5   07-03-2025") + NormL("Asha" + Sp(20) + "06:05 PM") +
                           NormL("Captain : MEENA") + kRule32 + Norm("Item" + Sp(8) + " Qty    Rate  Amount") +
                           kRule32 + Norm("1. Tea" + Sp(6) + "  2    15.00    0.00") + kRule32 +
                           WideR("Grand Total : 0.00") + kRule32 + NormC("Thank you") + NormC("Scan to Pay") +
                           qr_raster + E + kCut;
  EXPECT_BYTES(Bill(kots, false, inv), want);
}

TEST_F(InvoiceEscPosTest, QrTimingAndPaymentDecideTheQr) {
  config::UPIQRCIMGPath.Set(test::WritePng(bills_.dir() / "qr.png", test::Rgba(8, 8, test::kBlack)));
  // The setting is compared exactly: "Both" with a capital and the unknown "nope" act like "off".
  // "both" prints the code whether or not the bill is paid.
  struct Case {
    std::string timing;
    int64_t paid;
    bool pending;
    bool qr;
  } cases[] = {
      {"both", 0, false, true},  {"both", 1, false, true},   {"final", 1, false, true},
      {"final", 0, true, false}, {"pending", 0, true, true}, {"pending", 1, false, false},
      {"off", 0, false, false},  {"nope", 1, false, false},  {"Both", 1, false, false},
  };
  for (const auto& c : cases) {
    BillStore::Printer p;
    p.qr = c.timing;
    bills_.SetPrinter(p);
    auto inv = BillStore::Invoice();
    inv.PymtStatus = c.paid;
    std::string bytes = Bill({}, c.pending, inv);
    // Caption and image are checked separately, since one without the other would be a broken
    // bill. The test sets no logo, so a raster command found here is that of the QR. An empty KOT
    // list is enough, as the code does not depend on items.
    EXPECT_EQ(bytes.find("Scan to Pay") != std::string::npos, c.qr) << c.timing << " paid " << c.paid;
    EXPECT_EQ(bytes.find(B({0x1D, 0x76, 0x30})) != std::string::npos, c.qr) << c.timing;
  }
}

// The settings as the login imports them: the back office sends the SAC
// code as a JSON number.
TEST_F(InvoiceEscPosTest, ASacCodeSentAsANumberPrintsAsItsDigits) {
  // The number goes through the same import as a login, because its type could change on the way
  // from JSON to the database. Read as a floating-point value it might print as 996331.0.
  auto sent = json::Parse(R"({"invoice_settings": {
      "inv_settings": {"id": 1, "def_inv_tmpl": 7, "en_token": 0, "fssi_lic_no": "FSSAI1234", "inv_template": "std",
                       "resto_gst_no": "29ABCDE1234F1Z5", "resto_gst_type": "R", "sac_code": 996331},
      "invoice_templates": [{"id": 7, "cgst": "2.5", "igst": "0", "inv_foot_note": "Thank you", "inv_no_len": 4,
                             "inv_prfx": "INV-", "inv_sufx": "", "inv_template": "std", "inv_title": "TAX INVOICE",
                             "inv_top_note": "Welcome", "invoicing": 1, "pos_id": 3, "pymt_qrc": "", "sgst": "2.5",
                             "show_tip": 0}]}})");
  ASSERT_TRUE(sent.ok());
  const ValueMap data = json::ToValue(*sent).as_map();
  Status imported = models::StoreInoviceSettingsinDB(bills_.db(), &data);
  ASSERT_TRUE(imported.ok()) << imported.error().Text();
  std::string bytes = Bill({}, false, BillStore::Invoice());
  // The whole restaurant block is searched for, so the digits must stand on their own line among
  // the right neighbours; the check after it excludes the form with a decimal.
  EXPECT_NE(bytes.find(Head(kRule48)), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("996331.0"), std::string::npos);
}

TEST_F(InvoiceEscPosTest, OutsideTextsCarryNoPrinterCommands) {
  auto inv = BillStore::Invoice();
  // The lengths are given so that the strings are built from exactly these bytes. In the table
  // label the "5" is added separately, because "\x0C5" would be read as one hexadecimal escape
  // that swallows the digit.
  inv.CustName = std::string("Asha\x1B\x1B\x0A", 7);
  inv.TabLabel = std::string("T\x1D\x0C", 3) + "5";
  auto item = BillStore::Item(std::string("Tea\x1B\x07\x05", 6), 1, 10);
  std::string bytes = Bill({BillStore::Kot({item})}, false, inv);
  // The padding is that of the cleaned texts: 4 + 36 + 8 = 48 for the customer's line. Had the
  // removed bytes been counted, fewer spaces would stand here.
  EXPECT_NE(bytes.find(NormL("Asha" + Sp(36) + "06:05 PM")), std::string::npos);
  EXPECT_NE(bytes.find("Inv No.INV-0042" + Sp(10) + "T5" + Sp(11) + "07-03-2025"), std::string::npos);
  EXPECT_NE(bytes.find(Norm("1. Tea" + Sp(22) + "  1    10.00   10.00")), std::string::npos);
  EXPECT_EQ(bytes.find(B({0x1B, 0x1B})), std::string::npos);
  EXPECT_EQ(bytes.find(B({0x1B, 0x07})), std::string::npos);
  // find returns the first 1D of the bill, so when it lies four bytes before the end, no earlier
  // line holds one. That works because this bill has no image, whose raster command also starts
  // with 1D.
  EXPECT_EQ(bytes.find(B({0x1D})), bytes.size() - kCut.size());  // only the paper cut
}

// Names, addresses and notes as the back office or a guest wrote them:
// the markup in them prints as its characters, exactly where the same
// characters without markup would.
TEST_F(InvoiceEscPosTest, OutsideTextsPrintAsWrittenNeverAsMarkup) {
  // '#' and '~' in place of '[' and '<': the texts without any markup.
  auto plain = [](std::string s) {
    for (char& c : s) c = c == '[' ? '#' : c == '<' ? '~' : c;
    return s;
  };
  // Builds the same bill with each outside text passed through the given function. The updates
  // overwrite the same columns on every call, so the second bill keeps nothing of the first.
  auto bill = [&](const std::function<std::string(std::string)>& as) {
    bills_.store().Exec("UPDATE resto_profile SET resto_name = ?, resto_add = ?, resto_city = ?",
                        {Value(as("Spice [L]Route")), Value(as("[R]MG <b>Road")), Value(as("</b>Bengaluru"))});
    bills_.store().Exec("UPDATE invoice_templates SET inv_title = ?, inv_top_note = ?, inv_foot_note = ?",
                        {Value(as("TAX [R]INVOICE")), Value(as("<b>Welcome")), Value(as("Thank </b>you[C]"))});
    auto inv = BillStore::Invoice();
    inv.CustName = as("[C]<b>Asha</b>");
    inv.CustMobile = as("[R]98765");
    inv.TabLabel = as("[R]T5");
    auto item = BillStore::Item(as("<b>Tea[C]"), 1, 10);
    // Variant and add-on names are stored as JSON, so their markup has to survive being encoded
    // and decoded before it reaches the line.
    item.VrntJson = json::Dump(json::Json{{"name", as("[L]Cup")}});
    item.AoiJson = json::Dump(json::Json::array({{{"name", as("</b>Honey")}, {"price", 5}}}));
    return Bill({BillStore::Kot({item})}, false, inv);
  };
  const std::string written = bill([](std::string s) { return s; });
  // Replacing the signs after printing must give the bill that was printed from texts already
  // replaced. An expanded tag would have turned into command bytes, and a tag counted with the
  // wrong width would have moved the padding.
  EXPECT_BYTES(plain(written), bill(plain));
  // The comparison above would also hold if both bills dropped a text, so two lines are checked
  // literally. The name counts with its tags: 14 + 26 + 8 = 48.
  EXPECT_NE(written.find(NormL("[C]<b>Asha</b>" + Sp(26) + "06:05 PM")), std::string::npos);
  EXPECT_NE(written.find(NormC("[R]MG <b>Road")), std::string::npos);
}

// A bill's lines hold the guest's name, number and address: none of them
// goes to standard output.
TEST_F(InvoiceEscPosTest, NothingOfTheBillReachesStandardOutput) {
  auto inv = BillStore::Invoice();
  inv.CustName = "Meena Iyer";
  inv.CustMobile = "9000000001";
  inv.CustGstNo = "29MEENA1234F1Z5";
  // Capturing has to start before the bill is built and end before the checks, so that output
  // written while building is caught and failure messages still reach the console.
  testing::internal::CaptureStdout();
  const std::string bytes = Bill({BillStore::Kot({BillStore::Item("Paneer Tikka", 1, 250)})}, false, inv);
  const std::string out = testing::internal::GetCapturedStdout();
  for (const char* text : {"Meena Iyer", "9000000001", "29MEENA1234F1Z5", "Paneer Tikka", "Spice Route", "MG Road"}) {
    // The text must be on the bill first; otherwise its absence from standard output would prove
    // nothing.
    EXPECT_NE(bytes.find(text), std::string::npos) << text;
    EXPECT_EQ(out.find(text), std::string::npos) << text << " in:\n" << out;
  }
}

// The customer's line is measured in characters, and a name too long for
// it is cut, never the time.
TEST_F(InvoiceEscPosTest, TheCustomersLineAlwaysKeepsTheTime) {
  const std::string smile = "\xF0\x9F\x98\x80";
  // Of 48 columns the time takes 8 and the space before it 1, which leaves 39 for the name. A name
  // of 39 fits exactly and one of 40 loses its last character. The first name has 38 characters in
  // 44 bytes, so counting bytes would wrongly cut it.
  struct Case {
    std::string name;
    std::string line;
  } cases[] = {
      {std::string(36, 'x') + smile + smile, std::string(36, 'x') + smile + smile + Sp(2) + "06:05 PM"},
      {std::string(60, 'n'), std::string(39, 'n') + " 06:05 PM"},
      {std::string(40, 'n'), std::string(39, 'n') + " 06:05 PM"},
      {std::string(39, 'n'), std::string(39, 'n') + " 06:05 PM"},
  };
  for (const Case& c : cases) {
    auto inv = BillStore::Invoice();
    inv.CustName = c.name;
    const std::string bytes = Bill({BillStore::Kot({BillStore::Item("Tea", 1, 10)})}, false, inv);
    EXPECT_NE(bytes.find(NormL(c.line)), std::string::npos) << c.name << "\n" << test::Visible(bytes);
  }
}

TEST_F(InvoiceEscPosTest, SettingsThatCannotBeReadFallBack) {
  // No printer settings table: 48 columns, 576 dots, logo on, captain on.
  bills_.store().Exec("DROP TABLE resto_printer_settings");
  // Without the invoice settings, the notes, the title and the registration lines have no text.
  // The top note and the registration lines are then left out, while the title line is filled with
  // 24 dashes.
  bills_.store().Exec("DELETE FROM invoice_settings");
  bills_.store().Exec("DELETE FROM pos_devices");
  config::RestoLogoIMGPath.Set(test::WritePng(bills_.dir() / "logo.png", test::Rgba(8, 2, test::kBlack)));
  auto inv = BillStore::Invoice();
  // The date is not in the layout the bill expects, and the line then shows the zero time,
  // 01-01-0001 and 12:00 AM, instead of stopping the bill.
  inv.CreatedAt = "07/03/2025 18:05";
  std::string bytes = Bill({}, false, inv);
  const std::string want_head = kInit + E + B({0x1D, 0x76, 0x30, 0x00, 37, 0, 2, 0}) + std::string(36, '\0') + "\xFF" +
                                std::string(36, '\0') + "\xFF" + E + E + WideC(". . .") + WideC("Spice Route") +
                                kRule48 + NormC("MG Road") + NormC("Bengaluru-560001") + NormC("Contact : 9876543210") +
                                kRule48 + WideL("------------------------") +
                                NormL("Inv No.INV-0042" + Sp(10) + "T5" + Sp(11) + "01-01-0001") +
                                NormL("Asha" + Sp(36) + "12:00 AM") + NormL("Captain : RAJ");
  // Only the beginning is compared, as far as the captain line, because the fallbacks show up
  // there.
  EXPECT_BYTES(bytes.substr(0, want_head.size()), want_head);
  EXPECT_NE(bytes.find(NormC("") + kCut), std::string::npos);  // an empty foot note still prints its line
}

TEST_F(InvoiceEscPosTest, GenerateInvoiceWritesTheFileOrNothing) {
  // The bill is written to a relative path, so the working directory is moved into the temporary
  // folder of the test first.
  test::ScopedCwd cwd(bills_.dir());
  auto inv = BillStore::Invoice();
  ASSERT_TRUE(GenerateInvoice(bills_.db(), {}, false, inv).ok());
  // The file must hold the same bytes that the builder returns for the same input, with nothing
  // added on the way to disk.
  auto bytes = BuildInvoiceEscPos(bills_.db(), {}, false, inv);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(test::ReadFile("invoice.bin"), *bytes);
  const auto perms = std::filesystem::status("invoice.bin").permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);  // customer details: this user only

  // A receipt that does not decode stops the bill; the older file stays.
  auto bad = inv;
  bad.Receipt = "[{\"acc_id\":\"one\"}]";
  Status s = GenerateInvoice(bills_.db(), {}, false, bad);
  ASSERT_FALSE(s.ok());
  // The error names the field that failed to decode, so the message tells which part of the stored
  // receipt is at fault.
  EXPECT_NE(s.error().Text().find("acc_id"), std::string::npos) << s.error().Text();
  // The earlier bill is still complete, which needs the new one to be built in full before the
  // file is touched. Writing while building would leave a partial bill here.
  EXPECT_EQ(test::ReadFile("invoice.bin"), *bytes);

  // No restaurant profile: no bill at all.
  bills_.store().Exec("DELETE FROM resto_profile");
  s = GenerateInvoice(bills_.db(), {}, false, inv);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "failed to query: sql: no rows in result set");
  // After the second kind of failure the file still holds the first bill. A caller therefore has
  // to look at the returned status, since the file alone does not show that it belongs to an older
  // call.
  EXPECT_EQ(test::ReadFile("invoice.bin"), *bytes);
}

}  // namespace
}  // namespace qd::print_pdf
