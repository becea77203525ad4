// The round-off on every bill layout (the thermal bill, the A5 PDF and the
// shareable receipt) with the sign that makes the printed lines add up to
// the grand total, whichever way the total was rounded.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "backend/print_pdf/a5_invoice.h"
#include "backend/print_pdf/bill_data.h"
#include "backend/print_pdf/invoice_escpos.h"
#include "backend/print_pdf/receipt_pdf.h"
#include "tests/print_pdf/bill_store.h"
#include "tests/print_pdf/pdf_probe.h"

namespace qd::print_pdf {
namespace {

using test::BillStore;

TEST(SignedMoney, SignsEveryAmountButZero) {
  const std::pair<double, std::string> cases[] = {
      {0.25, "+0.25"}, {-0.35, "-0.35"}, {0, "0.00"}, {-0.001, "0.00"}, {0.004, "0.00"}, {1234.5, "+1234.50"},
  };
  for (const auto& [amount, text] : cases) EXPECT_EQ(SignedMoney(amount), text) << amount;
}

// The last word of the first line of `text` that holds `label`; "" when no
// line does.
std::string ValueAfter(const std::string& text, const std::string& label) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(label) == std::string::npos) continue;
    std::istringstream words(line);
    std::string word, last;
    while (words >> word) last = word;
    return last;
  }
  return "";
}

class RoundOffTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(downloads_); }

  // The round-off each layout prints for the invoice, "" for none.
  struct Printed {
    std::string thermal, a5, receipt;
  };
  Printed PrintedRoundOff(const models::InvoiceMaster& inv) {
    const std::vector<models::TableKot> kots = {BillStore::Kot({BillStore::Item("Thali", 1, 200)})};
    Printed p;
    auto bytes = BuildInvoiceEscPos(bills_.db(), kots, false, inv);
    EXPECT_TRUE(bytes.ok());
    if (bytes.ok()) {
      // The line's text runs from the label to the next printer command.
      const size_t at = bytes->find("Round Off : ");
      if (at != std::string::npos) {
        const size_t from = at + std::string("Round Off : ").size();
        p.thermal = bytes->substr(from, bytes->find('\x1B', from) - from);
      }
    }
    auto a5 = GenerateInvoicePdf(bills_.db(), kots, false, inv);
    EXPECT_TRUE(a5.ok());
    if (a5.ok()) p.a5 = ValueAfter(test::PdfText(*a5), "Round off");
    ReceiptPdf receipt = GenerateThermalReceiptPDF(bills_.db(), kots, inv, downloads_.string());
    EXPECT_TRUE(receipt.Saved.ok());
    p.receipt = ValueAfter(test::PdfText(receipt.Path), "Round Off :");
    return p;
  }

  BillStore bills_;
  std::filesystem::path downloads_ = bills_.dir() / "Downloads";
};

TEST_F(RoundOffTest, EveryLayoutPrintsItWithTheSignThatAddsUp) {
  struct Case {
    const char* what;
    std::optional<double> before_tax;
    std::string tax_amt;  // of each of CGST and SGST
    std::optional<double> taxes;
    double round_off;  // as stored
    double total;
    std::string printed;
  } cases[] = {
      // 207.00 + 5.15 + 5.15 = 217.30, billed 217.00.
      {"rounded down", 207, "5.15", 10.30, 0.30, 217, "-0.30"},
      // 200.00 + 5.35 + 5.35 = 210.70, billed 211.00.
      {"rounded up", 200, "5.35", 10.70, 0.30, 211, "+0.30"},
      {"a whole total", 200, "5.00", 10, 0, 210, ""},
      {"less than a paisa", 200, "5.00", 10.001, 0.001, 210, ""},
      // The back office's edit may hand the round-off over signed already.
      {"signed by the back office", 207, "5.15", 10.30, -0.30, 217, "-0.30"},
      // Nothing to tell the direction by: the stored value as it is.
      {"without the amounts it is made of", std::nullopt, "5.35", std::nullopt, 0.30, 211, "+0.30"},
  };
  for (const Case& c : cases) {
    auto inv = BillStore::Invoice();
    inv.ItemTotalAmt = c.before_tax.value_or(200);
    inv.InvAmtBfTax = c.before_tax;
    inv.InvTax = fmt::format(R"([{{"tax":"CGST","tax_amt":"{0}","tax_id":1,"tax_rate":"2.5"}},)"
                             R"({{"tax":"SGST","tax_amt":"{0}","tax_id":2,"tax_rate":"2.5"}}])",
                             c.tax_amt);
    inv.InvTaxAmt = c.taxes;
    inv.RoundOff = c.round_off;
    inv.InvTotalAmt = c.total;
    const Printed p = PrintedRoundOff(inv);
    EXPECT_EQ(p.thermal, c.printed) << c.what << ": thermal bill";
    EXPECT_EQ(p.a5, c.printed) << c.what << ": A5 bill";
    EXPECT_EQ(p.receipt, c.printed) << c.what << ": receipt";
  }
}

}  // namespace
}  // namespace qd::print_pdf
