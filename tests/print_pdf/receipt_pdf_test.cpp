// The shareable receipt read back through poppler: its page size, its texts
// and where its columns stand, the file's name and folder, images and their
// absence, and the failures before and after drawing.
#include "backend/print_pdf/receipt_pdf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>

#include <fmt/format.h>

#include "backend/core/time.h"
#include "tests/print_pdf/bill_images.h"
#include "tests/print_pdf/bill_store.h"
#include "tests/print_pdf/pdf_probe.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace qd::print_pdf {
namespace {

using test::BillStore;
using test::Has;
using test::FindWord;
using test::kPtPerMM;

bool Logged(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& l : lines) {
    if (l.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

using test::ScopedEnv;

class ReceiptPdfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(downloads_);
    folder_ = downloads_.string();
  }

  static std::string Today() {
    const LocalTimeParts t = LocalNow();
    return fmt::format("{:04}{:02}{:02}", t.year, t.month, t.day);
  }

  std::string Receipt(const std::vector<models::TableKot>& kots, const models::InvoiceMaster& inv) {
    ReceiptPdf r = GenerateThermalReceiptPDF(bills_.db(), kots, inv, folder_);
    EXPECT_TRUE(r.Saved.ok()) << r.Saved.error().Text();
    EXPECT_TRUE(std::filesystem::exists(r.Path)) << r.Path;
    return r.Path;
  }
  std::string Text(const std::vector<models::TableKot>& kots, const models::InvoiceMaster& inv) {
    return test::PdfText(Receipt(kots, inv));
  }

  // A paid tax-exclusive invoice with one CGST line, paid in cash and card.
  static models::InvoiceMaster Exclusive() {
    auto inv = BillStore::Invoice();
    inv.ItemTotalAmt = 500;
    inv.InvTax = R"([{"tax":"CGST","tax_amt":"12.50","tax_id":1,"tax_rate":"2.5"}])";
    inv.InvTotalAmt = 512.5;
    inv.Receipt = R"([{"acc_id":1,"amt":500},{"acc_id":3,"amt":12.5},{"acc_id":9,"amt":1}])";
    return inv;
  }
  // Paneer Tikka with two add-ons, a removed line, then Lassi.
  static std::vector<models::TableKot> TwoItems() {
    auto paneer = BillStore::Item("  Paneer Tikka ", 2, 200);
    paneer.VrntJson = R"({"name":"Full"})";
    paneer.AoiJson = R"([{"name":"Cheese","price":30},{"name":"Mint Dip","price":5}])";
    auto gone = BillStore::Item("Ghost Curry", 1, 99);
    gone.SoftDelete = 1;
    return {BillStore::Kot({paneer, gone, BillStore::Item("Lassi", 1, 60)})};
  }

  // The words on the line of `word`, left to right.
  static std::vector<std::string> RowOf(const std::vector<test::PdfWord>& words, const std::string& word) {
    const auto at = FindWord(words, word);
    std::vector<std::string> row;
    for (const auto& w : words) {
      if (w.page == at.page && std::abs(w.y0 - at.y0) < 0.5) row.push_back(w.text);
    }
    return row;
  }

  BillStore bills_;
  std::filesystem::path downloads_ = bills_.dir() / "Downloads";
  // Where the receipts of a test go.
  std::string folder_;
};

TEST_F(ReceiptPdfTest, AnEightyMillimetreReceipt) {
  const std::string path = Receipt(TwoItems(), Exclusive());
  EXPECT_EQ(path, (downloads_ / ("Invoice-INV-0042-" + Today() + ".pdf")).string());
  EXPECT_EQ(std::filesystem::status(path).permissions() &
                (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);

  // One page 80 mm wide, as long as what it holds (below).
  test::PdfInfo info = test::ReadPdfInfo(path);
  EXPECT_EQ(info.pages, 1);
  EXPECT_NEAR(info.width, 80 * kPtPerMM, 0.01);
  EXPECT_TRUE(Has(test::RunTool({"pdffonts", path}), "LiberationMono-Bold"));
  EXPECT_TRUE(Has(test::RunTool({"pdffonts", path}), "LiberationMono "));  // the regular face

  const std::string text = test::PdfText(path);
  for (const char* part : {". . .",
                           "Welcome",
                           "Spice Route",
                           "MG Road",
                           "Bengaluru-560001",
                           "Contact : 9876543210",
                           "SAC Code : 996331",
                           "FSSAI Lic No : FSSAI1234",
                           "Gst No : 29ABCDE1234F1Z5",
                           "--TAX INVOICE--",
                           "Inv No:INV-0042",
                           "07-03-2025",
                           "Cust:Asha",
                           "06:05 PM",
                           "Captain : RAJ",
                           "1.Paneer Tikka",
                           "(Full)",
                           "- Cheese",
                           "- Mint Dip",
                           "2.Lassi",
                           "Total :",
                           "CGST @ 2.5% :",
                           "GRAND TOTAL :",
                           "512.50",
                           "Receipt Details",
                           "Cash : 500.00",
                           "Card : 12.50",
                           "Thank you"}) {
    EXPECT_TRUE(Has(text, part)) << part << "\n" << text;
  }
  EXPECT_FALSE(Has(text, "Ghost"));
  EXPECT_FALSE(Has(text, "Discount"));
  EXPECT_FALSE(Has(text, "Round Off"));
  EXPECT_FALSE(Has(text, "Tax Details"));
  EXPECT_FALSE(Has(text, "Scan to Pay"));
  EXPECT_TRUE(std::regex_search(text, std::regex(R"((^|\n)\s*: 1\.00)"))) << text;  // no channel 9

  auto words = test::PdfWords(path);
  // The name wraps in its 37 mm column; the numbers stand beside its first
  // line and the add-on rows follow below its last.
  EXPECT_EQ(RowOf(words, "1.Paneer"), (std::vector<std::string>{"1.Paneer", "Tikka", "2", "200.00", "400.00"}));
  EXPECT_EQ(RowOf(words, "(Full)"), (std::vector<std::string>{"(Full)"}));
  EXPECT_NEAR(FindWord(words, "(Full)").y0 - FindWord(words, "1.Paneer").y0, 4 * kPtPerMM, 0.3);
  EXPECT_NEAR(FindWord(words, "Cheese").y0 - FindWord(words, "(Full)").y0, 4 * kPtPerMM, 0.3);
  EXPECT_EQ(RowOf(words, "Cheese"), (std::vector<std::string>{"-", "Cheese", "1", "30.00", "60.00"}));
  EXPECT_EQ(RowOf(words, "2.Lassi"), (std::vector<std::string>{"2.Lassi", "1", "60.00", "60.00"}));
  // Columns: names from x 4 (text 1 mm in), amounts ending at 76 − 1 mm,
  // quantities centred in 41..48 mm.
  EXPECT_NEAR(FindWord(words, "2.Lassi").x0, 5 * kPtPerMM, 0.3);
  EXPECT_NEAR(FindWord(words, "Amt").x1, 75 * kPtPerMM, 0.3);
  EXPECT_NEAR(FindWord(words, "400.00").x1, 75 * kPtPerMM, 0.3);
  const auto qty = FindWord(words, "Qty");
  EXPECT_NEAR((qty.x0 + qty.x1) / 2, 44.5 * kPtPerMM, 0.3);
  // The grand total stands at the right edge of its 22 mm cell.
  EXPECT_NEAR(FindWord(words, "512.50").x1, 75 * kPtPerMM, 0.3);
}

TEST_F(ReceiptPdfTest, NoChargeInvoicesAndLines) {
  auto inv = Exclusive();
  inv.InvNcv = 2;
  inv.InvDisc = 10;
  inv.RoundOff = 0.5;
  const std::string text = Text(TwoItems(), inv);
  EXPECT_TRUE(Has(text, "--Complimentary--")) << text;
  EXPECT_TRUE(Has(text, "GRAND TOTAL :"));
  for (const char* gone : {"Total :", "Discount", "CGST", "Round Off", "Receipt Details", "Tax Details"}) {
    EXPECT_FALSE(Has(text, gone)) << gone << "\n" << text;
  }
  auto words = test::PdfWords(Receipt(TwoItems(), inv));
  EXPECT_EQ(RowOf(words, "2.Lassi"), (std::vector<std::string>{"2.Lassi", "1", "60.00", "0.00"}));
  // Add-ons keep their prices on a no-charge invoice.
  EXPECT_EQ(RowOf(words, "Cheese"), (std::vector<std::string>{"-", "Cheese", "1", "30.00", "60.00"}));

  // A no-charge line: rate and amount 0, its add-ons keep their prices.
  auto kots = TwoItems();
  kots[0].Item[0].KotNcv = 1;
  words = test::PdfWords(Receipt(kots, Exclusive()));
  EXPECT_EQ(RowOf(words, "1.Paneer"), (std::vector<std::string>{"1.Paneer", "Tikka", "2", "0.00", "0.00"}));
  EXPECT_EQ(RowOf(words, "Mint"), (std::vector<std::string>{"-", "Mint", "Dip", "1", "5.00", "10.00"}));
}

TEST_F(ReceiptPdfTest, TotalsFollowTheTaxMode) {
  auto inv = Exclusive();
  inv.InvDisc = 25;
  inv.InvDiscType = 1;
  inv.RoundOff = 0.4;
  auto words = test::PdfWords(Receipt(TwoItems(), inv));
  EXPECT_EQ(RowOf(words, "Discount"), (std::vector<std::string>{"Discount", ":", "-25.00"}));
  EXPECT_EQ(RowOf(words, "CGST"), (std::vector<std::string>{"CGST", "@", "2.5%", ":", "12.50"}));
  EXPECT_EQ(RowOf(words, "Round"), (std::vector<std::string>{"Round", "Off", ":", "+0.40"}));
  EXPECT_LT(FindWord(words, "Discount").y0, FindWord(words, "CGST").y0);
  EXPECT_LT(FindWord(words, "CGST").y0, FindWord(words, "Round").y0);

  // Taxes included in the prices: no tax rows among the totals, a "Tax
  // Details" block after the receipts with the stored amount.
  inv.Invoicing = 2;
  const std::string text = Text(TwoItems(), inv);
  EXPECT_TRUE(Has(text, "Tax Details")) << text;
  EXPECT_TRUE(Has(text, "CGST @ 2.5%: 12.50"));
  EXPECT_FALSE(Has(text, "CGST @ 2.5% :"));
  EXPECT_LT(text.find("Receipt Details"), text.find("Tax Details"));

  // A tax list that does not decode gives no tax rows.
  inv.InvTax = "{not json";
  EXPECT_FALSE(Has(Text(TwoItems(), inv), "Tax Details"));
  inv.Invoicing = 1;
  EXPECT_FALSE(Has(Text(TwoItems(), inv), "CGST"));
}

TEST_F(ReceiptPdfTest, OddFieldsPrintTheirFallbacks) {
  struct Case {
    const char* what;
    std::string cust_name;
    std::string created_at;
    std::optional<std::string> receipt;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"one-letter customer", " A ", "2025-03-07 00:30:00", std::nullopt, {"Cust:-", "12:30 AM"}, {"Cust: A"}},
      {"empty created_at", "Asha", "", std::nullopt, {"01-01-0001", "12:00 AM"}, {}},
      {"noon", "Asha", "2025-03-07 12:01:00", std::nullopt, {"12:01 PM"}, {}},
      {"empty receipt list", "Asha", "2025-03-07 18:05:09", "[]", {"GRAND TOTAL"}, {"Receipt Details"}},
      {"receipt that does not decode", "Asha", "2025-03-07 18:05:09", "[{oops", {"Receipt Details"}, {"Cash"}},
  };
  for (const auto& c : cases) {
    auto inv = Exclusive();
    inv.CustName = c.cust_name;
    inv.CreatedAt = c.created_at;
    inv.Receipt = c.receipt;
    const std::string text = Text(TwoItems(), inv);
    for (const auto& p : c.present) EXPECT_TRUE(Has(text, p)) << c.what << ": " << p << "\n" << text;
    for (const auto& a : c.absent) EXPECT_FALSE(Has(text, a)) << c.what << ": " << a;
  }
}

// The page is as long as what it holds: each item row adds its 4 mm, and
// the page ends 5 mm below the last line, with or without the payment QR
// at the foot (a receipt was 240 mm and 8 mm per line long, its lower half
// blank).
TEST_F(ReceiptPdfTest, ThePageIsAsLongAsWhatItHolds) {
  config::UPIQRCIMGPath.Set(test::WritePng(bills_.dir() / "qr.png", test::Rgba(25, 25, test::kBlack)));
  auto dishes = [](int n) {
    std::vector<models::OrderItem> items;
    for (int i = 1; i <= n; ++i) items.push_back(BillStore::Item("Dish" + std::to_string(i), 1, 10));
    return std::vector<models::TableKot>{BillStore::Kot(items)};
  };
  // The page's length in millimetres; without the QR, the foot note's text
  // is the lowest and the page ends the 5 mm margin below its cell.
  auto length = [&](int n, const std::string& qr_timing) {
    BillStore::Printer p;
    p.qr = qr_timing;
    bills_.SetPrinter(p);
    const std::string path = Receipt(dishes(n), Exclusive());
    const test::PdfInfo info = test::ReadPdfInfo(path);
    EXPECT_EQ(info.pages, 1) << n;
    if (qr_timing == "off") {
      double lowest = 0;
      for (const test::PdfWord& w : test::PdfWords(path)) lowest = std::max(lowest, w.y1 / kPtPerMM);
      EXPECT_NEAR(info.height / kPtPerMM - lowest, 5.5, 1) << n;
    }
    return info.height / kPtPerMM;
  };
  const double one = length(1, "off");
  EXPECT_NEAR(length(3, "off") - one, 2 * 4, 0.01);
  EXPECT_NEAR(length(12, "off") - one, 11 * 4, 0.01);
  // The QR: 2 mm, its caption's line, the 30 mm code and 2 mm under it.
  EXPECT_NEAR(length(1, "both"), one + 2 + 4 + 32, 0.01);
}

TEST_F(ReceiptPdfTest, LogoAndQrFollowTheSettings) {
  const std::string logo = test::WritePng(bills_.dir() / "logo.png", test::Rgba(60, 30, test::kBlack));
  const std::string qr = test::WritePng(bills_.dir() / "qr.png", test::Rgba(25, 25, test::kBlack));
  config::RestoLogoIMGPath.Set(logo);
  config::UPIQRCIMGPath.Set(qr);
  struct Case {
    std::string logo_setting, timing;
    int64_t paid;
    bool logo, qr;
  } cases[] = {
      {"true", "both", 0, true, true},    {"true", "final", 0, true, false}, {"true", "final", 1, true, true},
      {"false", "pending", 0, false, true}, {"true", "pending", 1, true, false}, {"true", "Both", 1, true, false},
      {"true", "off", 1, true, false},
  };
  for (const auto& c : cases) {
    BillStore::Printer p;
    p.logo = c.logo_setting;
    p.qr = c.timing;
    bills_.SetPrinter(p);
    auto inv = Exclusive();
    inv.PymtStatus = c.paid;
    test::LogCapture log;
    const std::string path = Receipt(TwoItems(), inv);
    const std::string list = test::RunTool({"pdfimages", "-list", path});
    SCOPED_TRACE(c.timing + " paid " + std::to_string(c.paid));
    EXPECT_EQ(Has(list, "60    30"), c.logo) << list;
    EXPECT_EQ(Has(list, "25    25"), c.qr) << list;
    EXPECT_EQ(Has(test::PdfText(path), "Scan to Pay"), c.qr);
    EXPECT_EQ(Logged(log.Lines(), "RestoLogoIMGPath: " + logo), c.logo);
    EXPECT_EQ(Logged(log.Lines(), "UPIQRCIMGPath: " + qr), c.qr);
    if (c.logo) {
      // 36 mm wide at x 22, 18 mm high (60 × 30 pixels); the next line 2 mm below.
      auto words = test::PdfWords(path);
      EXPECT_GT(FindWord(words, "Spice").y0, (5 + 18 + 2) * kPtPerMM);
    }
  }
}

TEST_F(ReceiptPdfTest, UnreadableImagesAreLeftOut) {
  const std::string logo = (bills_.dir() / "logo.png").string();
  test::WriteFile(logo, "no picture");
  config::RestoLogoIMGPath.Set(logo);
  config::UPIQRCIMGPath.Set((bills_.dir() / "missing-qr.png").string());
  test::LogCapture log;
  const std::string path = Receipt(TwoItems(), Exclusive());
  EXPECT_FALSE(Has(test::RunTool({"pdfimages", "-list", path}), "image"));
  const std::string text = test::PdfText(path);
  EXPECT_TRUE(Has(text, "Spice Route"));
  EXPECT_TRUE(Has(text, "Thank you"));
  EXPECT_FALSE(Has(text, "Scan to Pay"));
  EXPECT_TRUE(Logged(log.Lines(), "WARN: logo left out of the receipt PDF: "));
  EXPECT_TRUE(Logged(log.Lines(), "WARN: payment QR left out of the receipt PDF: open "));
}

TEST_F(ReceiptPdfTest, TheInvoiceNumberCannotLeaveTheDownloadsFolder) {
  struct Case {
    std::string number, part;
  } cases[] = {
      {"INV-0042", "INV-0042"},
      {"../../etc/passwd", "______etc_passwd"},
      {"..", "__"},
      {"A.B", "A.B"},
      {"A...B", "A___B"},
      {"C:\\bills\\7", "C:_bills_7"},
      {std::string("X\n\x1B\x7F", 4), "X___"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeReceiptFileNamePart(c.number), c.part) << c.number;

  auto inv = Exclusive();
  inv.InvNo = "../../escaped/..";
  const std::string path = Receipt(TwoItems(), inv);
  EXPECT_EQ(path, (downloads_ / ("Invoice-______escaped___-" + Today() + ".pdf")).string());
  EXPECT_FALSE(std::filesystem::exists(bills_.dir() / "escaped"));
  // The number itself still prints as it is.
  EXPECT_TRUE(Has(test::PdfText(path), "Inv No:../../escaped/.."));
}

TEST_F(ReceiptPdfTest, TheDownloadsFolder) {
  {
    ScopedEnv xdg("XDG_DOWNLOAD_DIR", "/srv/shared/downloads");
    EXPECT_EQ(ReceiptDownloadsDir(), "/srv/shared/downloads");
  }
  ScopedEnv xdg("XDG_DOWNLOAD_DIR", std::nullopt);
  {
    ScopedEnv home("HOME", "/home/cashier");
    EXPECT_EQ(ReceiptDownloadsDir(), "/home/cashier/Downloads");
  }
}

TEST_F(ReceiptPdfTest, ASecondReceiptOfTheDayReplacesTheFirst) {
  const std::string first = Receipt(TwoItems(), Exclusive());
  auto inv = Exclusive();
  inv.CustName = "Meera";
  const std::string second = Receipt(TwoItems(), inv);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(Has(test::PdfText(second), "Cust:Meera"));
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(downloads_)) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left behind
}

TEST_F(ReceiptPdfTest, Failures) {
  // The Downloads folder is missing (a fresh account): it is made.
  std::filesystem::remove_all(downloads_);
  folder_ = (downloads_ / "of" / "cashier").string();
  const std::string made = Receipt(TwoItems(), Exclusive());
  EXPECT_EQ(made, (downloads_ / "of" / "cashier" / ("Invoice-INV-0042-" + Today() + ".pdf")).string());
  // A file where the folder should be: the path comes back with the error.
  std::filesystem::remove_all(downloads_);
  test::WriteFile(downloads_, "not a folder");
  ReceiptPdf r = GenerateThermalReceiptPDF(bills_.db(), TwoItems(), Exclusive(), (downloads_ / "below").string());
  EXPECT_EQ(r.Path, (downloads_ / "below" / ("Invoice-INV-0042-" + Today() + ".pdf")).string());
  ASSERT_FALSE(r.Saved.ok());
  EXPECT_TRUE(Has(r.Saved.error().Text(), "not a directory")) << r.Saved.error().Text();
  std::filesystem::remove(downloads_);
  std::filesystem::create_directories(downloads_);
  folder_ = downloads_.string();

  // Printer settings that cannot be read only fall back (and are logged).
  bills_.store().Exec("DROP TABLE resto_printer_settings");
  {
    test::LogCapture log;
    EXPECT_TRUE(Has(Text(TwoItems(), Exclusive()), "Captain : RAJ"));
    EXPECT_TRUE(Logged(log.Lines(), "error fetching printer settings: "));
  }

  // Failures before drawing: no path, no file.
  struct Case {
    const char* sql;
    std::string error_prefix;
  } cases[] = {
      {"DELETE FROM pos_devices", "error fetching default invoice template: "},
      {"DELETE FROM invoice_settings", "error fetching invoice settings: sql: no rows in result set"},
      {"DELETE FROM resto_profile", "error fetching resto profile: sql: no rows in result set"},
  };
  std::filesystem::remove_all(downloads_);
  std::filesystem::create_directories(downloads_);
  for (const auto& c : cases) {
    bills_.store().Exec(c.sql);
    r = GenerateThermalReceiptPDF(bills_.db(), TwoItems(), Exclusive(), folder_);
    EXPECT_EQ(r.Path, "") << c.sql;
    ASSERT_FALSE(r.Saved.ok()) << c.sql;
    EXPECT_EQ(r.Saved.error().Text().rfind(c.error_prefix, 0), 0u) << r.Saved.error().Text();
  }
  EXPECT_TRUE(IsNoRows(r.Saved.error()));
  EXPECT_TRUE(std::filesystem::is_empty(downloads_));
}

}  // namespace
}  // namespace qd::print_pdf
