/*
 * Turns the font arrays compiled into the program into shared strings and hands them out as one
 * set built on first use.
 */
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

namespace {
// The length is passed explicitly, so zero bytes inside a font are kept; the string holds its own
// copy.
FontBytes Bytes(const unsigned char* data, std::size_t size) {
  return std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
}
}  // namespace

const PdfFonts& EmbeddedPdfFonts() {
  // The initialisers follow the field order of PdfFonts, so reordering its fields would silently
  // swap faces.
  static const PdfFonts fonts{Bytes(embedded::kSerifRegular, embedded::kSerifRegularSize),
                              Bytes(embedded::kSerifItalic, embedded::kSerifItalicSize),
                              Bytes(embedded::kSerifBold, embedded::kSerifBoldSize),
                              Bytes(embedded::kSerifBoldItalic, embedded::kSerifBoldItalicSize)};
  return fonts;
}

}  // namespace qd::print_pdf
