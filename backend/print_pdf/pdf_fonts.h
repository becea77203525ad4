// The four serif faces of the PDF bills: regular, italic, bold and bold
// italic, metric-compatible with Times New Roman, embedded in the program at
// build time.
//
// The faces a bill is drawn with are an option of the call that draws it
// (by default the embedded ones); a face without bytes makes the drawing
// fail (the writer refuses it). The embedded set is made once, on its first
// use (start-up asks for it before any bill is drawn), and never changes, so
// any thread may read it.
#pragma once

#include <memory>
#include <string>

namespace qd::print_pdf {

using FontBytes = std::shared_ptr<const std::string>;

struct PdfFonts {
  FontBytes Regular;
  FontBytes Italic;
  FontBytes Bold;
  FontBytes BoldItalic;
};

const PdfFonts& EmbeddedPdfFonts();

}  // namespace qd::print_pdf
