// Raster images byte for byte: the GS v 0 header, the centring pad, the
// darkness rule, and the files that print nothing.
#include "backend/print_pdf/raster.h"

#include <gtest/gtest.h>

#include "tests/print_pdf/bill_images.h"
#include "tests/print_pdf/escpos_bytes.h"
#include "tests/support/temp_dir.h"

namespace qd::print_pdf {
namespace {

using test::B;
using test::kBlack;
using test::kWhite;
using test::Rgba;

const std::string kEnd = B({0x1B, 0x21, 0x61, 0x00, 0x0A});

std::string Header(int row_bytes, int rows) {
  return B({0x1D, 0x76, 0x30, 0x00, row_bytes & 0xFF, row_bytes >> 8, rows & 0xFF, rows >> 8});
}

class RasterTest : public ::testing::Test {
 protected:
  std::string Png(const std::string& name, const Rgba& img) { return test::WritePng(dir_.path() / name, img); }
  std::string Print(const std::string& path, int dots = 576) {
    std::string buf;
    printESCImage(buf, path, 1, dots);
    return buf;
  }
  test::TempDir dir_;
};

TEST_F(RasterTest, CentresTheDarkContentByWholeBytes) {
  // A QR whose dark modules span columns 10 to 189: X = 198, pad 24 bytes.
  Rgba qr(200, 200);
  qr.Fill(10, 0, 189, 199, kBlack);
  std::string out = Print(Png("qr.png", qr));
  ASSERT_EQ(out.size(), 8 + 49u * 200 + kEnd.size());
  EXPECT_EQ(out.substr(0, 8), Header(49, 200));
  EXPECT_EQ(out.substr(8, 49), std::string(24, '\0') + B({0x00, 0x3F}) + std::string(21, '\xFF') + B({0xFC, 0x00}));
  EXPECT_EQ(out.substr(out.size() - kEnd.size()), kEnd);

  // All white, 100 wide: the whole width counts, pad (238 + 4) / 8 = 30.
  out = Print(Png("white.png", Rgba(100, 3)));
  EXPECT_EQ(out.substr(0, 8), Header(13 + 30, 3));
  EXPECT_EQ(out.substr(8, 43), std::string(43, '\0'));

  // Wider than the paper: no pad, rows of 88 bytes, not scaled.
  Rgba wide(700, 2);
  wide.Fill(0, 0, 699, 1, kBlack);
  out = Print(Png("wide.png", wide));
  EXPECT_EQ(out.substr(0, 8), Header(88, 2));
  EXPECT_EQ(out.substr(8, 88), std::string(87, '\xFF') + B({0xF0}));

  // Other papers centre within their own dots: 384 dots, 8 dark of 16.
  Rgba half(16, 1);
  half.Fill(8, 0, 15, 0, kBlack);
  out = Print(Png("half.png", half), 384);
  EXPECT_EQ(out, Header(25, 1) + std::string(23, '\0') + B({0x00, 0xFF}) + kEnd);
}

TEST_F(RasterTest, DarknessIsTheAverageOfPremultipliedComponents) {
  // Grey 127 is dark, grey 128 is not; a transparent pixel of any colour is
  // dark; a half-transparent white is dark too.
  Rgba img(13, 1, kWhite);
  img.Set(0, 0, 0x7F7F7FFF);
  img.Set(1, 0, 0x808080FF);
  img.Set(2, 0, 0xFFFFFF00);
  img.Set(3, 0, 0xFFFFFF7F);
  img.Set(12, 0, kBlack);
  std::string out = Print(Png("grey.png", img));
  // Columns 0 to 12 are dark from 0 to 12: content 13, X = 281, pad 35.
  // Width 13 gives 2 bytes a row; the bits of columns 13 to 15 stay 0.
  EXPECT_EQ(out, Header(2 + 35, 1) + std::string(35, '\0') + B({0xB0, 0x08}) + kEnd);
}

TEST_F(RasterTest, ReadsJpegAndTheFirstGifFrame) {
  std::string out = Print(test::WriteGifBlackWhite(dir_.path() / "bw.gif"));
  // One dark column at 0: X = 287, pad 36.
  EXPECT_EQ(out, Header(1 + 36, 1) + std::string(36, '\0') + B({0x80}) + kEnd);

  Rgba black(8, 8, kBlack);
  out = Print(test::WriteJpg(dir_.path() / "black.jpg", black));
  std::string row = std::string(36, '\0') + B({0xFF});
  std::string want = Header(37, 8);
  for (int i = 0; i < 8; ++i) want += row;
  EXPECT_EQ(out, want + kEnd);
}

TEST_F(RasterTest, FilesThatCannotBeReadPrintNothing) {
  const std::string text = (dir_.path() / "note.txt").string();
  test::WriteFile(text, "not an image at all");
  const std::string truncated = (dir_.path() / "cut.png").string();
  test::WriteFile(truncated, test::ReadFile(Png("whole.png", Rgba(20, 20, kBlack))).substr(0, 40));
  const std::string bmp = (dir_.path() / "pic.bmp").string();
  test::WriteFile(bmp, std::string("BM") + std::string(60, '\0'));
  for (const std::string& path : {(dir_.path() / "missing.png").string(), text, truncated, bmp, dir_.path().string()}) {
    std::string buf = "kept";
    printESCImage(buf, path, 1, 576);
    EXPECT_EQ(buf, "kept") << path;
  }
}

TEST(DotWidthTestBar, IsAsWideAsThePaperWithAWhiteMiddleColumn) {
  struct Case {
    int dots;
    int row_bytes;
    int white_byte;
    int white_value;
  } cases[] = {{384, 48, 24, 0x7F}, {576, 72, 36, 0x7F}, {640, 80, 40, 0x7F},
               {0, 72, 36, 0x7F},   {-5, 72, 36, 0x7F},  {100, 13, 6, 0xDF}};
  for (const auto& c : cases) {
    std::string buf;
    printDotWidthTestBar(buf, c.dots);
    std::string row(static_cast<size_t>(c.row_bytes), '\xFF');
    row[static_cast<size_t>(c.white_byte)] = static_cast<char>(c.white_value);
    std::string want = Header(c.row_bytes, 20);
    for (int i = 0; i < 20; ++i) want += row;
    EXPECT_EQ(buf, want + kEnd) << c.dots;
  }
}

}  // namespace
}  // namespace qd::print_pdf
