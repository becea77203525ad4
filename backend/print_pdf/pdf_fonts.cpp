#include "backend/print_pdf/pdf_fonts.h"

#include <cstddef>

// Defined by the sources generated from the font files at build time.
namespace qd::print_pdf::embedded {
extern const unsigned char kSerifRegular[];
extern const std::size_t kSerifRegularSize;
extern const unsigned char kSerifItalic[];
extern const std::size_t kSerifItalicSize;
extern const unsigned char kSerifBold[];
extern const std::size_t kSerifBoldSize;
extern const unsigned char kSerifBoldItalic[];
extern const std::size_t kSerifBoldItalicSize;
}  // namespace qd::print_pdf::embedded

namespace qd::print_pdf {

Synchronized<FontBytes> PdfFontRegular;
Synchronized<FontBytes> PdfFontItalic;
Synchronized<FontBytes> PdfFontBold;
Synchronized<FontBytes> PdfFontBoldItalic;

namespace {
FontBytes Bytes(const unsigned char* data, std::size_t size) {
  return std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
}
}  // namespace

void LoadEmbeddedPdfFonts() {
  PdfFontRegular.Set(Bytes(embedded::kSerifRegular, embedded::kSerifRegularSize));
  PdfFontItalic.Set(Bytes(embedded::kSerifItalic, embedded::kSerifItalicSize));
  PdfFontBold.Set(Bytes(embedded::kSerifBold, embedded::kSerifBoldSize));
  PdfFontBoldItalic.Set(Bytes(embedded::kSerifBoldItalic, embedded::kSerifBoldItalicSize));
}

}  // namespace qd::print_pdf
