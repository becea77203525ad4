// The PDF layer read back through poppler: page size, where cells put their
// text, automatic page breaks with headers and footers, wrapping, images,
// and the first error that the writer keeps.
#include "backend/print_pdf/pdf_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "backend/print_pdf/pdf_fonts.h"
#include "tests/print_pdf/bill_images.h"
#include "tests/print_pdf/pdf_probe.h"
#include "tests/support/temp_dir.h"

namespace qd::print_pdf {
namespace {

using test::FindWord;
using test::kPtPerMM;

// Each test gets its own fixture, so files written by one test never meet those of another. The
// usual path is Writer, then drawing, then Write, and then the poppler tools on the path that
// Write returns. Positions given to the writer are in mm and those read back are in points, hence
// kPtPerMM in the comparisons.
class PdfWriterTest : public ::testing::Test {
 protected:
  // An A5 writer with the serif faces and margins 5, 10, 5.
  std::unique_ptr<PdfWriter> Writer() {
    auto pdf = std::make_unique<PdfWriter>(Orientation::Portrait, kPageA5);
    // Only the plain and the bold style are registered. Tests rely on "I" and "X" of this family
    // staying undefined.
    pdf->AddFontFromBytes("Serif", "", EmbeddedPdfFonts().Regular);
    pdf->AddFontFromBytes("Serif", "B", EmbeddedPdfFonts().Bold);
    // On the 148 mm wide page this leaves 138 mm between the margins, from 5 to 143, which is why
    // full-width cells below are 138 wide.
    pdf->SetMargins(5, 10, 5);
    return pdf;
  }
  std::string Write(PdfWriter& pdf, const std::string& name = "out.pdf") {
    const std::string path = (dir_.path() / name).string();
    // A failed Output does not stop the test here: the path is returned all the same, and a file
    // that the tools cannot read shows up as no pages and no words.
    Status s = pdf.Output(path);
    EXPECT_TRUE(s.ok()) << s.error().Text();
    return path;
  }

  test::TempDir dir_;
};

TEST_F(PdfWriterTest, CellsPlaceTheirTextByAlignment) {
  auto pdf = Writer();
  pdf->AddPage();
  pdf->SetFont("Serif", "", 12);
  pdf->Cell(138, 10, "LEFT", "", 1, "L");
  pdf->Cell(138, 10, "RIGHT", "", 1, "R");
  pdf->Cell(138, 10, "MIDDLE", "", 1, "C");
  pdf->SetXY(40, 60);
  // From x = 40 the cell is 143 - 40 = 103 mm wide. The 0 after the border leaves the position at
  // the cell's right end on the same row, where the 1 of the cells above moves to the next row.
  pdf->Cell(0, 10, "TOEDGE", "1", 0, "R");  // width 0: to the right margin
  EXPECT_NEAR(pdf->GetX(), 143, 1e-9);
  EXPECT_NEAR(pdf->GetY(), 60, 1e-9);
  pdf->Ln(20);
  EXPECT_NEAR(pdf->GetX(), 5, 1e-9);
  EXPECT_NEAR(pdf->GetY(), 80, 1e-9);
  // Measured while the 12 pt face is still current, since the width depends on the selected font
  // and size.
  const double width_mm = pdf->GetStringWidth("MIDDLE");
  const std::string path = Write(*pdf);

  test::PdfInfo info = test::ReadPdfInfo(path);
  EXPECT_EQ(info.pages, 1);
  EXPECT_NEAR(info.width, 148 * kPtPerMM, 0.01);
  EXPECT_NEAR(info.height, 210 * kPtPerMM, 0.01);

  auto words = test::PdfWords(path);
  const auto left = FindWord(words, "LEFT");
  const auto right = FindWord(words, "RIGHT");
  const auto middle = FindWord(words, "MIDDLE");
  const auto edge = FindWord(words, "TOEDGE");
  EXPECT_NEAR(left.x0, 6 * kPtPerMM, 0.3);  // 1 mm inside the cell
  EXPECT_NEAR(right.x1, 142 * kPtPerMM, 0.3);
  // The cell runs from 5 to 143, so its middle is 5 + 138 / 2 = 74 mm.
  EXPECT_NEAR((middle.x0 + middle.x1) / 2, 74 * kPtPerMM, 0.3);
  EXPECT_NEAR(middle.x1 - middle.x0, width_mm * kPtPerMM, 0.3);
  EXPECT_NEAR(edge.x1, 142 * kPtPerMM, 0.3);
  // Rows of the same font lie exactly their cell heights apart.
  EXPECT_NEAR(right.y0 - left.y0, 10 * kPtPerMM, 0.05);
  EXPECT_NEAR(edge.y0 - left.y0, 50 * kPtPerMM, 0.05);
}

TEST_F(PdfWriterTest, TextWidthsAddUpAndScaleWithTheSize) {
  auto pdf = Writer();
  pdf->SetFont("Serif", "", 10);
  const double a = pdf->GetStringWidth("Total");
  // The blank belongs to this part, so that both parts joined are exactly the string measured
  // next.
  const double b = pdf->GetStringWidth(" Amount");
  EXPECT_GT(a, 0);
  EXPECT_NEAR(pdf->GetStringWidth("Total Amount"), a + b, 1e-6);
  pdf->SetFont("Serif", "", 20);
  EXPECT_NEAR(pdf->GetStringWidth("Total"), 2 * a, 1e-6);
  EXPECT_NEAR(pdf->FontSizeMM(), 20 / kPtPerMM, 1e-9);
  // Times-compatible widths: "Total" in 10 pt is 21.11 pt wide in Times.
  pdf->SetFont("Serif", "", 10);
  EXPECT_NEAR(a * kPtPerMM, 21.11, 0.02);
}

TEST_F(PdfWriterTest, TheBuiltInCourierNeedsNoRegistration) {
  // A writer without any registered face.
  PdfWriter pdf(Orientation::Portrait, PageSize{80, 100});
  pdf.AddPage();
  pdf.SetFont(kBuiltinCourier, "", 10);
  // Courier's metrics: every character 0.6 em wide.
  const double em = 10 / kPtPerMM;
  // The narrowest and the widest letters measure alike only in a fixed-pitch face.
  EXPECT_DOUBLE_EQ(pdf.GetStringWidth("iiii"), pdf.GetStringWidth("WWWW"));
  // At 10 pt an em is about 3.528 mm, so four characters take about 8.467 mm.
  EXPECT_NEAR(pdf.GetStringWidth("WWWW"), 4 * 0.6 * em, 0.005);
  pdf.Cell(60, 5, "regular", "", 1, "L");
  pdf.SetFont(kBuiltinCourier, "B", 10);
  EXPECT_NEAR(pdf.GetStringWidth("MM"), 2 * 0.6 * em, 0.005);
  pdf.Cell(60, 5, "bold", "", 1, "L");
  ASSERT_TRUE(pdf.Ok());
  const std::string path = Write(pdf);
  const std::string fonts = test::RunTool({"pdffonts", path});
  // The blank after the name keeps the bold face's entry from matching here, so both faces must be
  // listed.
  EXPECT_NE(fonts.find("LiberationMono "), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("LiberationMono-Bold"), std::string::npos) << fonts;
  EXPECT_NE(test::PdfText(path).find("bold"), std::string::npos);

  // It has no italic face; other families still need registering.
  PdfWriter italic(Orientation::Portrait, kPageA5);
  italic.SetFont(kBuiltinCourier, "I", 10);
  ASSERT_FALSE(italic.Ok());
  EXPECT_EQ(italic.Err()->Text(), "pdf: undefined font: Courier I");
  PdfWriter other(Orientation::Portrait, kPageA5);
  // The lower-case name is not taken for the built-in family, so it counts as an unregistered one.
  other.SetFont("courier", "", 10);
  EXPECT_FALSE(other.Ok());
}

TEST_F(PdfWriterTest, PagesBreakAboveTheBottomMarginWithHeaderAndFooter) {
  auto pdf = Writer();
  std::vector<int> headers, footers;
  // Both callbacks must be set before AddPage, which already draws the first header. They hold
  // references to the local vectors and the writer, so the file has to be written while these are
  // alive.
  pdf->SetHeaderFunc([&] {
    headers.push_back(pdf->PageNo());
    pdf->SetFont("Serif", "B", 14);  // the page's font comes back afterwards
    pdf->Cell(138, 8, "HEAD" + std::to_string(pdf->PageNo()), "", 1, "C");
  });
  pdf->SetFooterFunc([&] {
    footers.push_back(pdf->PageNo());
    pdf->SetY(195);
    pdf->Cell(138, 10, "FOOT" + std::to_string(pdf->PageNo()), "", 1, "C");  // never breaks
  });
  pdf->SetFont("Serif", "", 12);
  pdf->AddPage();
  // The header's 8 mm cell starts at the top margin of 10 and ends at 18, where the page's own
  // content begins.
  EXPECT_NEAR(pdf->GetY(), 18, 1e-9);
  EXPECT_NEAR(pdf->FontSizePt(), 12, 1e-9);
  // Rows of 10 mm from 18: the row at 178 ends at 188 and stays, the next
  // would end at 198, past 190, and starts page 2 at the same x.
  for (int i = 0; i < 18; ++i) {
    // Needed in every round, because a cell that ends its row puts x back to the left margin.
    pdf->SetX(30);
    pdf->Cell(50, 10, "row" + std::to_string(i), "", 1, "L");
  }
  EXPECT_EQ(pdf->PageNo(), 2);
  const std::string path = Write(*pdf);
  // Compared after Write, because the last page's footer need not have run before the output.
  EXPECT_EQ(headers, (std::vector<int>{1, 2}));
  EXPECT_EQ(footers, (std::vector<int>{1, 2}));

  auto words = test::PdfWords(path);
  EXPECT_EQ(test::ReadPdfInfo(path).pages, 2);
  EXPECT_EQ(FindWord(words, "row16").page, 1);
  const auto moved = FindWord(words, "row17");
  EXPECT_EQ(moved.page, 2);
  EXPECT_NEAR(moved.x0, 31 * kPtPerMM, 0.3);
  EXPECT_NEAR(moved.y0 - FindWord(words, "row0").y0, 0, 0.05);  // below page 2's header, as row0 on page 1
  EXPECT_EQ(FindWord(words, "HEAD2").page, 2);
  EXPECT_EQ(FindWord(words, "FOOT1").page, 1);
  EXPECT_EQ(FindWord(words, "FOOT2").page, 2);
}

TEST_F(PdfWriterTest, MultiCellWrapsWithinItsWidth) {
  auto pdf = Writer();
  pdf->AddPage();
  pdf->SetFont("Serif", "", 12);
  pdf->SetX(20);
  pdf->MultiCell(40, 5,
                 "    + Addons: Cheese, Mint, Extra Onion, Jalapeno, Olives SUPERCALIFRAGILISTICEXPIALIDOCIOUSLY");
  // The position returns to the left margin, not to the 20 where the block began.
  EXPECT_NEAR(pdf->GetX(), 5, 1e-9);
  const double end_y = pdf->GetY();
  const std::string path = Write(*pdf);

  auto words = test::PdfWords(path);
  std::set<long> rows;
  for (const auto& w : words) {
    EXPECT_GE(w.x0, 21 * kPtPerMM - 0.3) << w.text;
    EXPECT_LE(w.x1, 59 * kPtPerMM + 0.3) << w.text;
    rows.insert(std::lround(w.y0 * 10));
  }
  EXPECT_GE(rows.size(), 4u);
  // The block starts at the top margin and grows by 5 mm a line, so four lines would end at 10 +
  // 20 = 30.
  EXPECT_NEAR(end_y, 10 + 5.0 * static_cast<double>(rows.size()), 1e-9);
  // Leading blanks stay in the first line.
  EXPECT_GT(FindWord(words, "+").x0, 21 * kPtPerMM + 2);
  // The long word is cut between letters and keeps all of them.
  std::string joined;
  // Collects the pieces in the order read, from the one that begins with SUPER, until at least 34
  // letters are there. The long word is last in the text, so no other word can follow its pieces.
  for (const auto& w : words) {
    if (w.text.find("SUPER") == 0 || (!joined.empty() && joined.size() < 34)) joined += w.text;
  }
  EXPECT_EQ(joined, "SUPERCALIFRAGILISTICEXPIALIDOCIOUSLY");
}

TEST_F(PdfWriterTest, ImagesAreDrawnAtTheirSizeOrInProportion) {
  test::Rgba img(60, 30, test::kWhite);
  img.Fill(0, 0, 29, 29, test::kBlack);
  const std::string png = test::WritePng(dir_.path() / "a.png", img);
  const std::string jpg = test::WriteJpg(dir_.path() / "b.jpg", test::Rgba(10, 20, test::kBlack));
  const std::string gif = test::WriteGifBlackWhite(dir_.path() / "c.gif");

  auto image = PdfWriter::LoadImage(png, "PNG");
  ASSERT_TRUE(image.ok()) << image.error().Text();
  EXPECT_EQ(image->PixelWidth(), 60);
  EXPECT_EQ(image->PixelHeight(), 30);
  EXPECT_FALSE(PdfWriter::LoadImage(png, "GIF").ok());  // a kind that the content contradicts

  auto pdf = Writer();
  pdf->AddPage();
  // Height 0 follows from the proportions: 30 mm wide at 60 by 30 pixels gives 15 mm. The JPEG
  // below has width 0 instead, and 20 mm high at 10 by 20 pixels gives 10 mm.
  pdf->DrawImage(*image, 59, 5, 30, 0);
  pdf->Image(jpg, 10, 50, 0, 20, "");
  pdf->Image(gif, 10, 80, 10, 5, "GIF");
  const std::string path = Write(*pdf);
  // The list shows pixel dimensions, so the checks hold that each picture is embedded with its own
  // pixels, whatever size in mm it is drawn at.
  const std::string list = test::RunTool({"pdfimages", "-list", path});
  EXPECT_NE(list.find("60    30"), std::string::npos) << list;
  EXPECT_NE(list.find("10    20"), std::string::npos) << list;
  EXPECT_NE(list.find(" 2     1"), std::string::npos) << list;
}

// Every case causes one fault in an otherwise working writer and expects that exact text from
// Output. Messages name a font as family, blank, style, so an empty style leaves a blank after the
// family.
TEST_F(PdfWriterTest, KeepsItsFirstErrorAndWritesNothing) {
  struct Case {
    const char* what;
    std::function<void(PdfWriter&)> act;
    std::string error;
  } cases[] = {
      {"undefined face", [](PdfWriter& p) { p.SetFont("Serif", "I", 12); }, "pdf: undefined font: Serif I"},
      {"face without bytes",
       [](PdfWriter& p) { p.AddFontFromBytes("Empty", "", std::make_shared<const std::string>()); },
       "pdf: no font data for Empty "},
      {"bytes that are no font",
       [](PdfWriter& p) { p.AddFontFromBytes("Bad", "", std::make_shared<const std::string>("not a font")); },
       "pdf: cannot read the font Bad : FreeType error 85"},
      {"missing image", [&](PdfWriter& p) { p.Image((dir_.path() / "none.png").string(), 0, 0, 10, 10); },
       "open " + (dir_.path() / "none.png").string() + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    // A fresh writer for each case, because a kept error would hide the next one.
    auto pdf = Writer();
    pdf->AddPage();
    pdf->SetFont("Serif", "", 12);
    c.act(*pdf);
    pdf->SetFont("Serif", "X", 12);  // a second fault does not replace the first
    // Drawing after a fault must neither crash nor clear the error.
    pdf->Cell(50, 10, "after", "", 1, "L");
    const std::string path = (dir_.path() / "failed.pdf").string();
    Status s = pdf->Output(path);
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_EQ(s.error().Text(), c.error) << c.what;
    // All cases share this path, so a file left by one would fail the later ones as well.
    EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
  }
}

TEST_F(PdfWriterTest, TextThatIsNotUtf8IsDrawnWithReplacementCharacters) {
  auto pdf = Writer();
  pdf->AddPage();
  pdf->SetFont("Serif", "", 12);
  // In UTF-8 the byte E9 opens a sequence of three bytes, but a blank follows, so it is invalid.
  // Only that byte may be replaced; the blank and "ok" must survive.
  pdf->Cell(100, 10, std::string("Caf\xE9 ok"), "", 1, "L");
  pdf->Cell(100, 10, "Café ₹250", "", 1, "L");
  const std::string path = Write(*pdf);
  const std::string text = test::PdfText(path);
  // EF BF BD is the replacement character U+FFFD in UTF-8.
  EXPECT_NE(text.find("Caf\xEF\xBF\xBD ok"), std::string::npos) << text;
  EXPECT_NE(text.find("Café ₹250"), std::string::npos) << text;
}

}  // namespace
}  // namespace qd::print_pdf
