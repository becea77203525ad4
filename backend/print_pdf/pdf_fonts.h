// The four serif faces of the PDF bills: regular, italic, bold and bold
// italic, metric-compatible with Times New Roman, embedded in the program at
// build time.
//
// The process-wide byte lists start empty; start-up fills them once with
// LoadEmbeddedPdfFonts, before any bill is drawn. A PDF drawn while a list is
// still empty fails (the writer refuses a face without bytes). Each list is
// replaced whole and read whole, so it is safe for concurrent use.
#pragma once

#include <memory>
#include <string>

#include "backend/core/synchronized.h"

namespace qd::print_pdf {

using FontBytes = std::shared_ptr<const std::string>;

extern Synchronized<FontBytes> PdfFontRegular;
extern Synchronized<FontBytes> PdfFontItalic;
extern Synchronized<FontBytes> PdfFontBold;
extern Synchronized<FontBytes> PdfFontBoldItalic;

// Fills the four lists from the embedded font files.
void LoadEmbeddedPdfFonts();

}  // namespace qd::print_pdf
