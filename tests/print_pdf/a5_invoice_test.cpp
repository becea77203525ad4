// The A5 bill read back through poppler: its texts, its pages and where the
// totals table stands, on plain paper and on pre-printed stationery.
#include "backend/print_pdf/a5_invoice.h"

#include <gtest/gtest.h>

#include "backend/print_pdf/pdf_fonts.h"
#include "tests/print_pdf/bill_images.h"
#include "tests/print_pdf/bill_store.h"
#include "tests/print_pdf/pdf_probe.h"
#include "tests/support/log_capture.h"

namespace qd::print_pdf {
namespace {

using test::BillStore;
using test::Has;
using test::FindWord;
using test::kPtPerMM;

// The row height of the item rows: one line of 14 × 500 / 661 points + 2 mm.
const double kRow = 14 * 500.0 / 661.0 / kPtPerMM + 2;

class A5InvoiceTest : public ::testing::Test {
 protected:
  std::string Pdf(const std::vector<models::TableKot>& kots, bool preprinted, const models::InvoiceMaster& inv) {
    auto path = GenerateInvoicePdf(bills_.db(), kots, preprinted, inv);
    EXPECT_TRUE(path.ok()) << path.error().Text();
    return path.ok() ? *path : std::string();
  }

  static models::InvoiceMaster Exclusive() {
    auto inv = BillStore::Invoice();
    inv.ItemTotalAmt = 560;
    inv.InvAmtBfTax = 500;
    inv.InvTax = R"([{"tax":"CGST","tax_amt":"12.50","tax_id":1,"tax_rate":"2.5"},)"
                 R"({"tax":"SGST","tax_amt":"12.50","tax_id":2,"tax_rate":"2.5"}])";
    inv.InvTotalAmt = 525;
    return inv;
  }
  static std::vector<models::TableKot> Items(int n) {
    std::vector<models::OrderItem> items;
    for (int i = 1; i <= n; ++i) items.push_back(BillStore::Item("Dish" + std::to_string(i), 1, 10.0 * i));
    return {BillStore::Kot(items)};
  }

  // The vertical distance, in millimetres, from the first item row to the
  // totals table, measured between the text tops of "1" and "Total" (both
  // size 14, cell heights R and 6.5): the table's top minus the rows' top
  // plus 3.25 − R / 2.
  static double TotalsOffset(const std::vector<test::PdfWord>& words, int totals_page) {
    const auto first = FindWord(words, "Dish1", 1);
    const auto total = FindWord(words, "Total", totals_page);
    EXPECT_NE(first.page, 0);
    EXPECT_NE(total.page, 0);
    return (total.y0 - first.y0) / kPtPerMM - 3.25 + kRow / 2;
  }

  BillStore bills_;
};

TEST_F(A5InvoiceTest, PlainPaperBill) {
  auto kots = Items(3);
  kots[0].Item[0].VrntJson = R"({"name":"Large"})";
  kots[0].Item[0].AoiJson = R"([{"name":"Cheese","price":30},{"name":"Mint","price":5}])";
  kots.push_back(BillStore::Kot({BillStore::Item("Ghost", 1, 99)}, 1));
  BillStore::Printer p;
  p.captain = "false";
  bills_.SetPrinter(p);
  const std::string path = Pdf(kots, false, Exclusive());
  EXPECT_EQ(path, bills_.TmpDir() + "/invoice.pdf");
  EXPECT_EQ(std::filesystem::status(path).permissions() &
                (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);

  test::PdfInfo info = test::ReadPdfInfo(path);
  EXPECT_EQ(info.pages, 1);
  EXPECT_NEAR(info.width, 148 * kPtPerMM, 0.01);
  EXPECT_NEAR(info.height, 210 * kPtPerMM, 0.01);
  const std::string text = test::PdfText(path);
  for (const char* part : {"Welcome",
                           "Mob: 9876543210",
                           "Spice Route",
                           "MG Road - Bengaluru - 560001",
                           "TAX INVOICE",
                           "Invoice No: INV-0042",
                           "Date: 07-03-2025 18:05",
                           "Name: Asha",
                           "Table: T5",
                           "Sr",
                           "Item Name",
                           "Qty",
                           "Rate",
                           "Amount",
                           "Dish1",
                           "- Variant: Large",
                           "+ Addons: Cheese, Mint",
                           "Dish3",
                           "Total Amount",
                           "560.00",
                           "Total Before TAX",
                           "500.00",
                           "CGST @ 2.5%",
                           "12.50",
                           "SGST @ 2.5%",
                           "Grand Total",
                           "525.00",
                           "GST No.: 29ABCDE1234F1Z5",
                           "Fssai Lic No.: FSSAI1234",
                           "SAC code: 996331",
                           "Thank you"}) {
    EXPECT_TRUE(Has(text, part)) << part << "\n" << text;
  }
  EXPECT_FALSE(Has(text, "Ghost"));
  EXPECT_FALSE(Has(text, "Continue"));
  EXPECT_FALSE(Has(text, "Discount"));
  EXPECT_FALSE(Has(text, "Round off"));
  EXPECT_FALSE(Has(text, "Tax Details"));
  EXPECT_FALSE(Has(text, "Scan to Pay"));  // no QR image set

  auto words = test::PdfWords(path);
  // 6 lines counted, within the budget of 17: the table stands at W + 17 R.
  EXPECT_NEAR(TotalsOffset(words, 1), 17 * kRow, 0.2);
  // The date and the amounts end at the right edge of the content.
  EXPECT_NEAR(FindWord(words, "18:05").x1, 142 * kPtPerMM, 0.3);
  EXPECT_NEAR(FindWord(words, "Amount").x1, 142 * kPtPerMM, 0.3);
  EXPECT_NEAR(FindWord(words, "525.00").x1, 142 * kPtPerMM, 0.3);

  // With the captain's line the block no longer fits its place: it moves up
  // just enough to keep the line on the page.
  bills_.SetPrinter({});
  const std::string with_captain = Pdf(kots, false, Exclusive());
  EXPECT_EQ(test::ReadPdfInfo(with_captain).pages, 1);
  words = test::PdfWords(with_captain);
  EXPECT_EQ(FindWord(words, "RAJ").page, 1);
  EXPECT_LT(TotalsOffset(words, 1), 17 * kRow);
  EXPECT_LT(FindWord(words, "RAJ").y1, 190 * kPtPerMM);
}

// A NUL byte in a text leaves out only itself: the name and the item are
// drawn whole.
TEST_F(A5InvoiceTest, ANulByteDoesNotEndAText) {
  auto inv = Exclusive();
  inv.CustName = std::string("Asha\0Rao", 8);
  const std::string text =
      test::PdfText(Pdf({BillStore::Kot({BillStore::Item(std::string("Dal\0Fry", 7), 1, 100)})}, false, inv));
  EXPECT_TRUE(Has(text, "Name: AshaRao")) << text;
  EXPECT_TRUE(Has(text, "DalFry")) << text;
}

TEST_F(A5InvoiceTest, TaxRowsShowTheStoredAmounts) {
  auto inv = Exclusive();
  // Items taxed 5 % and 12 %: amounts on one rate of the whole bill would be
  // 25.00 and 60.00.
  inv.InvTax = R"([{"tax":"GST5","tax_amt":"10.00","tax_id":1,"tax_rate":"5"},)"
               R"({"tax":"GST12","tax_amt":30,"tax_id":2,"tax_rate":"12"},)"
               R"({"tax":"Cess","tax_amt":"1.25","tax_id":3,"tax_rate":"one"}])";
  test::LogCapture log;
  const std::vector<models::TableKot> kots = {BillStore::Kot({BillStore::Item("Dish1", 1, 200)})};
  const std::string path = Pdf(kots, false, inv);
  const std::string text = test::PdfText(path);
  EXPECT_TRUE(Has(text, "GST5 @ 5.0%")) << text;
  EXPECT_TRUE(Has(text, "GST12 @ 12.0%"));
  EXPECT_TRUE(Has(text, "Cess @ 0.0%"));
  auto words = test::PdfWords(path);
  for (const char* amount : {"10.00", "30.00", "1.25"}) EXPECT_EQ(test::CountWords(words, amount), 1) << amount;
  for (const char* amount : {"25.00", "60.00"}) EXPECT_EQ(test::CountWords(words, amount), 0) << amount;
  bool logged = false;
  for (const auto& l : log.Lines()) logged |= l.rfind("Error parsing tax rate 'one': ", 0) == 0;
  EXPECT_TRUE(logged);

  // Tax-inclusive: no tax rows in the table, a "Tax Details" block below it.
  inv.Invoicing = 2;
  const std::string inclusive = test::PdfText(Pdf(kots, false, inv));
  EXPECT_FALSE(Has(inclusive, "Total Before TAX"));
  EXPECT_TRUE(Has(inclusive, "Tax Details"));
  EXPECT_TRUE(Has(inclusive, "GST5 @ 5.00% - 10.00")) << inclusive;
  EXPECT_TRUE(Has(inclusive, "GST12 @ 12.00% - 30.00"));
  EXPECT_FALSE(Has(inclusive, "GST5 @ 5.0%"));
}

TEST_F(A5InvoiceTest, PrePrintedStationeryLeavesTheHeadBlank) {
  test::Rgba logo(40, 20, test::kBlack);
  config::RestoLogoIMGPath.Set(test::WritePng(bills_.dir() / "logo.png", logo));
  config::UPIQRCIMGPath.Set(test::WritePng(bills_.dir() / "qr.png", test::Rgba(20, 20, test::kBlack)));
  auto inv = Exclusive();
  inv.InvDisc = 25;
  inv.RoundOff = 0.4;
  // 7 items: 14 lines above the budget of 13 − 2 = 11... and within the
  // page capacity of 19, so the totals go to page 2, at W + 11 R.
  const std::string path = Pdf(Items(7), true, inv);
  EXPECT_EQ(test::ReadPdfInfo(path).pages, 2);
  const std::string text = test::PdfText(path);
  for (const char* gone : {"Mob:", "Spice Route", "Welcome", "Captain", "Scan to Pay", "Thank you", "Continued"}) {
    EXPECT_FALSE(Has(text, gone)) << gone;
  }
  EXPECT_TRUE(Has(text, "Discount"));
  EXPECT_TRUE(Has(text, "25.00"));
  EXPECT_TRUE(Has(text, "Round off"));
  EXPECT_TRUE(Has(text, "0.40"));
  EXPECT_TRUE(Has(test::RunTool({"pdfimages", "-list", path}), "image") == false);

  auto words = test::PdfWords(path);
  EXPECT_EQ(FindWord(words, "Continue...").page, 1);
  EXPECT_EQ(test::CountWords(words, "Continue..."), 1);
  EXPECT_EQ(test::CountWords(words, "INVOICE"), 2);  // the head repeats on every page
  // 26 mm blank below the top margin: nothing above 36 mm.
  for (const auto& w : words) EXPECT_GT(w.y0, 36 * kPtPerMM) << w.text;
  EXPECT_EQ(FindWord(words, "Total").page, 2);
  EXPECT_NEAR(TotalsOffset(words, 2), 11 * kRow, 0.2);
}

TEST_F(A5InvoiceTest, TheTotalsNeverOverlapTheItemRows) {
  struct Case {
    int items;
    int64_t invoicing;
    int totals_page;
  } cases[] = {
      {15, 1, 1},  // rows end below the usual place: the table follows them on the page
      {19, 1, 2},  // the table no longer fits below them: a page of its own
      {30, 2, 2},  // rows over two pages, then the table and the tax details
  };
  for (const auto& c : cases) {
    auto inv = BillStore::Invoice();
    inv.Invoicing = c.invoicing;
    inv.InvTax = R"([{"tax":"CGST","tax_amt":"5.00","tax_id":1,"tax_rate":"2.5"}])";
    const std::string path = Pdf(Items(c.items), false, inv);
    auto words = test::PdfWords(path);
    const auto last = FindWord(words, "Dish" + std::to_string(c.items));
    const auto total = FindWord(words, "Total");
    const auto grand = FindWord(words, "Grand");
    SCOPED_TRACE(c.items);
    EXPECT_EQ(total.page, c.totals_page);
    EXPECT_EQ(grand.page, c.totals_page);
    if (total.page == last.page) {
      EXPECT_GT(total.y0, last.y1);
    }
    EXPECT_LT(grand.y1, 190 * kPtPerMM);
    // Every page but the last ends in "Continue..."; later pages begin
    // with "Continued...".
    const int pages = test::ReadPdfInfo(path).pages;
    EXPECT_EQ(test::CountWords(words, "Continue..."), pages - 1);
    EXPECT_EQ(test::CountWords(words, "Continued..."), pages - 1);
    EXPECT_EQ(FindWord(words, "Thank").page, pages);
    if (c.invoicing == 2) {
      EXPECT_EQ(FindWord(words, "Details").page, c.totals_page);
    }
  }
}

TEST_F(A5InvoiceTest, NoChargeAndDeletedLines) {
  auto inv = Exclusive();
  inv.InvNcv = 1;
  auto water = BillStore::Item("Water", 2, 20);
  water.KotNcv = 2;
  auto gone = BillStore::Item("Gone", 1, 99);
  gone.SoftDelete = 1;
  auto words = test::PdfWords(Pdf({BillStore::Kot({BillStore::Item("Tea", 3, 15), gone, water})}, false, inv));
  // Rates stay the prices unless the line is no-charge; amounts are all 0.
  const auto tea = FindWord(words, "Tea");
  const auto water_row = FindWord(words, "Water");
  std::vector<std::string> tea_cells, water_cells;
  for (const auto& w : words) {
    if (w.page == tea.page && std::abs(w.y0 - tea.y0) < 0.5) tea_cells.push_back(w.text);
    if (w.page == water_row.page && std::abs(w.y0 - water_row.y0) < 0.5) water_cells.push_back(w.text);
  }
  EXPECT_EQ(tea_cells, (std::vector<std::string>{"1", "Tea", "3", "15.00", "0.00"}));
  EXPECT_EQ(water_cells, (std::vector<std::string>{"2", "Water", "2", "0.00", "0.00"}));
  EXPECT_EQ(FindWord(words, "Gone").page, 0);
}

TEST_F(A5InvoiceTest, LogoAndQrOrTheirAbsence) {
  auto inv = Exclusive();
  inv.InvDate = "07/03/2025 6 PM";
  const std::string logo = test::WritePng(bills_.dir() / "logo.png", test::Rgba(60, 30, test::kBlack));
  const std::string qr = test::WritePng(bills_.dir() / "qr.png", test::Rgba(25, 25, test::kBlack));
  config::RestoLogoIMGPath.Set(logo);
  config::UPIQRCIMGPath.Set(qr);
  std::string path = Pdf(Items(2), false, inv);
  std::string list = test::RunTool({"pdfimages", "-list", path});
  EXPECT_TRUE(Has(list, "60    30")) << list;
  EXPECT_TRUE(Has(list, "25    25")) << list;
  std::string text = test::PdfText(path);
  EXPECT_TRUE(Has(text, "Scan to Pay"));
  EXPECT_TRUE(Has(text, "Date: 07/03/2025 6 PM")) << text;  // as stored

  // Files that cannot be read are left out; the bill still prints.
  test::WriteFile(logo, "no picture");
  std::filesystem::remove(qr);
  test::LogCapture log;
  path = Pdf(Items(2), false, inv);
  ASSERT_FALSE(path.empty());
  list = test::RunTool({"pdfimages", "-list", path});
  EXPECT_FALSE(Has(list, "image")) << list;
  text = test::PdfText(path);
  EXPECT_TRUE(Has(text, "Spice Route"));
  EXPECT_FALSE(Has(text, "Scan to Pay"));
  auto lines = log.Lines();
  auto logged = [&](const std::string& prefix) {
    for (const auto& l : lines) {
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(logged("WARN: logo left out of the invoice PDF: "));
  EXPECT_TRUE(logged("WARN: payment QR left out of the invoice PDF: open " + qr));

  // The settings switch them off, and the QR follows its timing.
  test::WritePng(logo, test::Rgba(60, 30, test::kBlack));
  test::WritePng(qr, test::Rgba(25, 25, test::kBlack));
  BillStore::Printer p;
  p.logo = "false";
  p.qr = "pending";
  p.captain = "false";
  bills_.SetPrinter(p);
  path = Pdf(Items(2), false, inv);  // a paid invoice
  EXPECT_FALSE(Has(test::RunTool({"pdfimages", "-list", path}), "image"));
  text = test::PdfText(path);
  EXPECT_FALSE(Has(text, "Scan to Pay"));
  EXPECT_FALSE(Has(text, "Captain"));
}

TEST_F(A5InvoiceTest, FailuresNameTheirStep) {
  auto inv = Exclusive();
  // A face without bytes: no document.
  PdfFonts faceless = EmbeddedPdfFonts();
  faceless.Regular = nullptr;
  auto r = GenerateInvoicePdf(bills_.db(), Items(1), false, inv, faceless);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "faild create pdf file: pdf: no font data for TimesNewRoman ");
  EXPECT_FALSE(std::filesystem::exists(bills_.TmpDir() + "/invoice.pdf"));

  // Printer settings that cannot be read only fall back.
  bills_.store().Exec("DROP TABLE resto_printer_settings");
  EXPECT_TRUE(GenerateInvoicePdf(bills_.db(), Items(1), false, inv).ok());

  bills_.store().Exec("DELETE FROM pos_devices");
  r = GenerateInvoicePdf(bills_.db(), Items(1), false, inv);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().rfind("failed to fetch Default Invoice Template: failed to fetch POS Device: ", 0), 0u)
      << r.error().Text();

  bills_.store().Exec("DELETE FROM invoice_settings");
  r = GenerateInvoicePdf(bills_.db(), Items(1), false, inv);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "error in fetching invoice settings: sql: no rows in result set");

  bills_.store().Exec("DELETE FROM resto_profile");
  r = GenerateInvoicePdf(bills_.db(), Items(1), false, inv);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "failed to query: sql: no rows in result set");
}

}  // namespace
}  // namespace qd::print_pdf
