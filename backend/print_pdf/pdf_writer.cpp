/*
 * Draws PDF pages with cairo into a string in memory, which Output then writes to disk. Callers
 * work in millimetres; the constructor scales the context so that cairo gets points. The first
 * failure is stored and the later font and drawing calls return at once, so a caller can draw a
 * whole bill and look at the result of Close or Output. Text needs a font and a page first;
 * MultiCell wraps its text and passes the lines to Cell. The bytes are complete once Close has
 * ended the last page and finished the surface.
 */
#include "backend/print_pdf/pdf_writer.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <stb_image.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "backend/utils/content_type.h"
#include "backend/utils/files.h"

// Defined by the sources generated from the font files at build time.
namespace qd::print_pdf::embedded {
extern const unsigned char kMonoRegular[];
extern const std::size_t kMonoRegularSize;
extern const unsigned char kMonoBold[];
extern const std::size_t kMonoBoldSize;
}  // namespace qd::print_pdf::embedded

namespace qd::print_pdf {

namespace {

// There are 72 points and 25.4 mm to the inch, so 1 mm is about 2.835 points and a 210 mm wide
// page is about 595.3 points.
constexpr double kPointsPerMM = 72.0 / 25.4;

// The bytes of the built-in Courier face of a style, shared by every writer;
// null for a style it does not have.
std::shared_ptr<const std::string> BuiltinCourierBytes(const std::string& style) {
  static const auto regular = std::make_shared<const std::string>(
      reinterpret_cast<const char*>(embedded::kMonoRegular), embedded::kMonoRegularSize);
  static const auto bold = std::make_shared<const std::string>(reinterpret_cast<const char*>(embedded::kMonoBold),
                                                               embedded::kMonoBoldSize);
  // Expects a style already reduced by StripUnderline. Italic styles give null, which SetFont
  // reports as an undefined font.
  if (style.empty()) return regular;
  if (style == "B") return bold;
  return nullptr;
}

// FreeType's library object is shared by all writers; creating and freeing
// faces on it must not overlap. It lives as long as the process, because
// cairo may free a face it cached after any writer is gone.
struct FreeType {
  std::mutex mu;
  FT_Library lib = nullptr;
  FT_Error init_error = 0;
};
FreeType& SharedFreeType() {
  // A failed FT_Init_FreeType is remembered here rather than retried; AddFontFromBytes then
  // reports it for the font being added.
  static FreeType* ft = [] {
    auto* f = new FreeType;
    f->init_error = FT_Init_FreeType(&f->lib);
    return f;
  }();
  return *ft;
}

// Owned by cairo's font face: freed (with the bytes the face reads) when
// cairo lets go of the face.
struct FaceHolder {
  // FreeType reads a memory face straight from the caller's buffer without copying it, so the
  // bytes have to outlive the face.
  FT_Face face = nullptr;
  std::shared_ptr<const std::string> bytes;
};
// Cairo tells user data apart by the address of the key, not by its contents.
const cairo_user_data_key_t kFaceHolderKey{};

// Closes the face before the holder and its bytes go. It takes the FreeType lock itself and the
// mutex is not recursive, so nothing that may drop the last reference to a cairo face can run with
// that lock held.
void DestroyFaceHolder(void* p) {
  auto* holder = static_cast<FaceHolder*>(p);
  {
    FreeType& ft = SharedFreeType();
    std::lock_guard<std::mutex> lock(ft.mu);
    FT_Done_Face(holder->face);
  }
  delete holder;
}

// Cairo calls this as it produces output. The closure is the address of the writer's bytes_, which
// must therefore stay put for as long as the surface lives.
cairo_status_t AppendChunk(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD:
// cairo refuses such text and would stop drawing altogether. NUL bytes are
// dropped: cairo takes its text NUL-terminated, so one would end it there.
std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == 0) {
      ++i;
      continue;
    }
    // The lead byte gives the length; 0 marks a stray continuation byte or a byte that cannot
    // start a character. For C3 A9 the length is 2, and the code point grows from 3 to (3 << 6) |
    // 0x29 = 0xE9.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end of the text fails here, before the loop could read past the
    // end.
    bool ok = n > 0 && i + n <= s.size();
    uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; ok && k < n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
      static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      // kMin is indexed by the length: C0 80 decodes to 0, below the 0x80 a two-byte form must
      // reach, and is refused.
      ok = cp >= kMin[n] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      // Skipping just one byte lets decoding pick up again at the next good character: E2 82 41
      // becomes two replacement characters and then "A".
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// The length of the UTF-8 character starting at s[i] (1 for a stray byte).
size_t CharLen(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  // The lead byte alone decides, which is enough for MultiCell because its words have already been
  // through ValidUtf8.
  size_t n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return std::min(n, s.size() - i);
}

// Brings a style to the one form used in font keys: upper case, without U, and with "IB" turned
// into "BI". So "iub" gives "BI" with underline set, and finds the same face as "BI".
std::string StripUnderline(std::string_view style, bool& underline) {
  std::string out;
  underline = false;
  for (char c : style) {
    char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u == 'U') {
      underline = true;
    } else {
      out.push_back(u);
    }
  }
  if (out == "IB") out = "BI";
  return out;
}

bool Has(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

}  // namespace

// The destructor drops this writer's reference; cairo may keep the face longer in its caches. The
// underline defaults stay in force when the font states no em size.
struct PdfWriter::Face {
  cairo_font_face_t* face = nullptr;
  double underline_position = -0.1;  // of the em, negative below the baseline
  double underline_thickness = 0.05;
  ~Face() {
    if (face != nullptr) cairo_font_face_destroy(face);
  }
};

PdfWriter::PdfWriter(Orientation orientation, PageSize size) {
  // Landscape swaps the sides: a 210 by 297 page becomes 297 wide and 210 high.
  page_w_ = orientation == Orientation::Landscape ? size.Height : size.Width;
  page_h_ = orientation == Orientation::Landscape ? size.Width : size.Height;
  surface_ = cairo_pdf_surface_create_for_stream(AppendChunk, &bytes_, page_w_ * kPointsPerMM, page_h_ * kPointsPerMM);
  cr_ = cairo_create(surface_);
  // cairo_create does not return null on failure; it gives a context in an error state, which also
  // reflects a surface that could not be made.
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
    SetError(Error(std::string("pdf: cannot create the document: ") + cairo_status_to_string(cairo_status(cr_))));
    return;
  }
  cairo_scale(cr_, kPointsPerMM, kPointsPerMM);
  // Exact, unhinted advances: widths measured are the widths drawn.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr_, options);
  cairo_font_options_destroy(options);
}

// The context goes first because it refers to the current font and the surface. Finishing the
// surface can still send output to AppendChunk, which works because bytes_ is destroyed only after
// this body.
PdfWriter::~PdfWriter() {
  if (cr_ != nullptr) cairo_destroy(cr_);
  face_.reset();
  faces_.clear();
  if (surface_ != nullptr) {
    cairo_surface_finish(surface_);
    cairo_surface_destroy(surface_);
  }
}

// The first error wins, since those after it tend to be consequences of it.
void PdfWriter::SetError(Error e) {
  if (!error_) error_ = std::move(e);
}

void PdfWriter::AddFontFromBytes(const std::string& family, const std::string& style,
                                 std::shared_ptr<const std::string> bytes) {
  if (!Ok()) return;
  bool underline = false;
  // The newline keeps family and style apart, so family "A" with style "B" cannot share a key with
  // family "AB" and no style.
  const std::string key = family + "\n" + StripUnderline(style, underline);
  if (!bytes || bytes->empty()) {
    SetError(Error(fmt::format("pdf: no font data for {} {}", family, style)));
    return;
  }
  FreeType& ft = SharedFreeType();
  auto holder = std::make_unique<FaceHolder>();
  holder->bytes = std::move(bytes);
  {
    std::lock_guard<std::mutex> lock(ft.mu);
    FT_Error err = ft.init_error;
    if (err == 0) {
      err = FT_New_Memory_Face(ft.lib, reinterpret_cast<const FT_Byte*>(holder->bytes->data()),
                               static_cast<FT_Long>(holder->bytes->size()), 0, &holder->face);
    }
    if (err != 0) {
      SetError(Error(fmt::format("pdf: cannot read the font {} {}: FreeType error {}", family, style, err)));
      return;
    }
  }
  auto face = std::make_shared<Face>();
  // Font units become fractions of the em, so Cell can multiply them by the font size in use.
  if (holder->face->units_per_EM > 0) {
    face->underline_position = static_cast<double>(holder->face->underline_position) / holder->face->units_per_EM;
    face->underline_thickness = static_cast<double>(holder->face->underline_thickness) / holder->face->units_per_EM;
  }
  // Cairo does not take ownership of the FreeType face. Attaching the holder as user data ties the
  // life of the face and its bytes to cairo's face object.
  face->face = cairo_ft_font_face_create_for_ft_face(holder->face, 0);
  FaceHolder* raw = holder.get();
  if (cairo_font_face_set_user_data(face->face, &kFaceHolderKey, raw, DestroyFaceHolder) != CAIRO_STATUS_SUCCESS) {
    // Cairo did not take the holder, so it is freed by hand after cairo's face. Clearing the
    // pointer keeps ~Face from destroying that face a second time, and release() keeps the
    // unique_ptr from deleting the holder again.
    cairo_font_face_destroy(face->face);
    face->face = nullptr;
    DestroyFaceHolder(holder.release());
    SetError(Error(fmt::format("pdf: cannot use the font {} {}", family, style)));
    return;
  }
  holder.release();  // cairo's face owns it now
  faces_[key] = std::move(face);
}

void PdfWriter::SetMargins(double left, double top, double right) {
  left_ = left;
  top_ = top;
  right_ = right;
  // Before the first page the position follows the margins. Later changes leave it alone and take
  // effect at the next return to the left margin or the next page.
  if (page_ == 0) {
    x_ = left_;
    y_ = top_;
  }
}

void PdfWriter::SetAutoPageBreak(bool on, double bottom_margin) {
  auto_break_ = on;
  bottom_ = bottom_margin;
}

void PdfWriter::SetHeaderFunc(std::function<void()> header) { header_ = std::move(header); }
void PdfWriter::SetFooterFunc(std::function<void()> footer) { footer_ = std::move(footer); }

// Captures what a header or footer may change: font, colours and line width. The position is not
// part of it.
PdfWriter::State PdfWriter::Save() const {
  State s;
  s.family = family_;
  s.style = style_;
  s.underline = underline_;
  s.size_pt = font_pt_;
  s.line_width = line_width_;
  std::copy(std::begin(text_rgb_), std::end(text_rgb_), s.text);
  std::copy(std::begin(draw_rgb_), std::end(draw_rgb_), s.draw);
  std::copy(std::begin(fill_rgb_), std::end(fill_rgb_), s.fill);
  return s;
}

void PdfWriter::Restore(const State& s) {
  line_width_ = s.line_width;
  std::copy(std::begin(s.text), std::end(s.text), text_rgb_);
  std::copy(std::begin(s.draw), std::end(s.draw), draw_rgb_);
  std::copy(std::begin(s.fill), std::end(s.fill), fill_rgb_);
  // SetFont splits underline off the style, so it is added back here. With no font set yet the
  // call is skipped, because an empty family would be recorded as an undefined font.
  if (!s.family.empty()) SetFont(s.family, s.style + (s.underline ? "U" : ""), s.size_pt);
}

void PdfWriter::EndPage() {
  if (footer_) {
    // The flag stops Cell from breaking the page for a footer drawn below the break limit;
    // otherwise AddPage would end the page again and run the footer again without end.
    in_footer_ = true;
    footer_();
    in_footer_ = false;
  }
  cairo_show_page(cr_);
}

void PdfWriter::AddPage() {
  if (!Ok()) return;
  if (closed_) {
    SetError(Error("pdf: the document is already written"));
    return;
  }
  // Saved before the old page's footer runs, so whatever the footer and header set does not leak
  // into the body that continues on the new page.
  const State saved = Save();
  if (page_ > 0) EndPage();
  // Counted after EndPage, so the footer still runs under the number of the page it belongs to.
  ++page_;
  x_ = left_;
  y_ = top_;
  Restore(saved);
  if (header_) {
    in_header_ = true;
    header_();
    in_header_ = false;
  }
  // Only font, colours and line width go back; x_ and y_ stay where the header left them, so the
  // body starts below it.
  Restore(saved);
}

void PdfWriter::SetFont(const std::string& family, const std::string& style, double size_pt) {
  if (!Ok()) return;
  bool underline = false;
  const std::string plain = StripUnderline(style, underline);
  auto it = faces_.find(family + "\n" + plain);
  if (it == faces_.end() && family == kBuiltinCourier) {
    // Registered on first use, so that bills that never use it pay nothing.
    if (auto bytes = BuiltinCourierBytes(plain)) {
      AddFontFromBytes(family, plain, std::move(bytes));
      if (!Ok()) return;
      it = faces_.find(family + "\n" + plain);
    }
  }
  if (it == faces_.end()) {
    SetError(Error(fmt::format("pdf: undefined font: {} {}", family, style)));
    return;
  }
  // The members change only once a face is found, so a failed call leaves the previous font in
  // place.
  face_ = it->second;
  family_ = family;
  style_ = plain;
  underline_ = underline;
  font_pt_ = size_pt;
  ApplyFont();
}

void PdfWriter::ApplyFont() {
  if (!face_) return;
  cairo_set_font_face(cr_, face_->face);
  cairo_set_font_size(cr_, FontSizeMM());
}

// The context is scaled to millimetres, so the size has to be too: 12 pt is about 4.23 mm.
double PdfWriter::FontSizeMM() const { return font_pt_ / kPointsPerMM; }

double PdfWriter::GetStringWidth(std::string_view text) {
  if (!Ok()) return 0;
  if (!face_) {
    SetError(Error("pdf: no font is set"));
    return 0;
  }
  if (text.empty()) return 0;
  const std::string valid = ValidUtf8(text);
  cairo_text_extents_t ext;
  cairo_text_extents(cr_, valid.c_str(), &ext);
  // The advance counts leading and trailing blanks, which the ink width would leave out. It comes
  // out in millimetres.
  return ext.x_advance;
}

// The colour setters just store values from 0 to 255. Cairo has a single source for fills, lines
// and text, so the drawing calls select the right colour just before each use.
void PdfWriter::SetTextColor(int r, int g, int b) {
  text_rgb_[0] = r;
  text_rgb_[1] = g;
  text_rgb_[2] = b;
}
void PdfWriter::SetDrawColor(int r, int g, int b) {
  draw_rgb_[0] = r;
  draw_rgb_[1] = g;
  draw_rgb_[2] = b;
}
void PdfWriter::SetFillColor(int r, int g, int b) {
  fill_rgb_[0] = r;
  fill_rgb_[1] = g;
  fill_rgb_[2] = b;
}
void PdfWriter::SetLineWidth(double mm) { line_width_ = mm; }

namespace {
void SetSource(cairo_t* cr, const int rgb[3]) {
  cairo_set_source_rgb(cr, rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0);
}
}  // namespace

// Paints background, border and text in that order, so that the later ones lie on top, then moves
// the position. Text is not cut to the width of the cell.
void PdfWriter::Cell(double w, double h, std::string_view text, std::string_view border, int ln, std::string_view align,
                     bool fill) {
  if (!Ok()) return;
  if (page_ == 0) {
    SetError(Error("pdf: no page has been added"));
    return;
  }
  if (auto_break_ && !in_header_ && !in_footer_ && y_ + h > PageBreakTrigger()) {
    // AddPage returns x_ to the left margin, so it is put back to keep a row in its column. The
    // limit is tested once, so a cell taller than a page is still drawn on the new one.
    const double x = x_;
    AddPage();
    if (!Ok()) return;
    x_ = x;
  }
  // A zero width reaches to the right margin: on a 210 mm page with a right margin of 10 and x_ at
  // 60 it is 140.
  if (w == 0) w = page_w_ - right_ - x_;

  const bool frame = border == "1";
  if (fill) {
    SetSource(cr_, fill_rgb_);
    cairo_rectangle(cr_, x_, y_, w, h);
    cairo_fill(cr_);
  }
  if (frame || Has(border, 'L') || Has(border, 'T') || Has(border, 'R') || Has(border, 'B')) {
    SetSource(cr_, draw_rgb_);
    cairo_set_line_width(cr_, line_width_);
    if (frame) {
      cairo_rectangle(cr_, x_, y_, w, h);
    } else {
      if (Has(border, 'L')) {
        cairo_move_to(cr_, x_, y_);
        cairo_line_to(cr_, x_, y_ + h);
      }
      if (Has(border, 'T')) {
        cairo_move_to(cr_, x_, y_);
        cairo_line_to(cr_, x_ + w, y_);
      }
      if (Has(border, 'R')) {
        cairo_move_to(cr_, x_ + w, y_);
        cairo_line_to(cr_, x_ + w, y_ + h);
      }
      if (Has(border, 'B')) {
        cairo_move_to(cr_, x_, y_ + h);
        cairo_line_to(cr_, x_ + w, y_ + h);
      }
    }
    cairo_stroke(cr_);
  }
  if (!text.empty()) {
    if (!face_) {
      SetError(Error("pdf: no font is set"));
      return;
    }
    const std::string valid = ValidUtf8(text);
    const double tw = GetStringWidth(valid);
    // Left is the default, and R wins over C. With w 50, a cell margin of 1 and text 20 wide, R
    // starts the text at 29 and C at 15.
    double dx = cell_margin_;
    if (Has(align, 'R')) {
      dx = w - cell_margin_ - tw;
    } else if (Has(align, 'C')) {
      dx = (w - tw) / 2;
    }
    // Centres the text by eye: for h 5 and a 4 mm font the baseline lies 2.5 + 1.2 = 3.7 below the
    // top of the cell.
    const double baseline = y_ + 0.5 * h + 0.3 * FontSizeMM();
    SetSource(cr_, text_rgb_);
    cairo_move_to(cr_, x_ + dx, baseline);
    cairo_show_text(cr_, valid.c_str());
    if (underline_) {
      const double size = FontSizeMM();
      const double thickness = face_->underline_thickness * size;
      // The position is negative below the baseline, so subtracting it moves down. At -0.1 and
      // 0.05 of a 4 mm font, the bar starts 0.3 under the baseline and is 0.2 thick.
      cairo_rectangle(cr_, x_ + dx, baseline - face_->underline_position * size - thickness / 2, tw, thickness);
      cairo_fill(cr_);
    }
  }
  // Errors stick to a cairo context, so one check here covers the calls above.
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
    SetError(Error(std::string("pdf: drawing failed: ") + cairo_status_to_string(cairo_status(cr_))));
    return;
  }
  last_h_ = h;
  // 0 continues to the right of the cell, 1 goes to the start of the next line, and any other
  // positive value goes straight below with x_ kept, as MultiCell needs.
  if (ln > 0) {
    y_ += h;
    if (ln == 1) x_ = left_;
  } else {
    x_ += w;
  }
}

// Wraps the whole text before drawing anything, because the bottom border belongs to the last line
// and the number of lines must be known for that.
void PdfWriter::MultiCell(double w, double h, std::string_view text, std::string_view border, std::string_view align,
                          bool fill) {
  if (!Ok()) return;
  if (!face_) {
    SetError(Error("pdf: no font is set"));
    return;
  }
  if (w == 0) w = page_w_ - right_ - x_;
  // Cell keeps a margin beside the text, so the room for a line is the width less one margin on
  // either side.
  const double wmax = w - 2 * cell_margin_;
  const std::string valid = ValidUtf8(text);

  // Greedy wrap at blanks, paragraph by paragraph; a word wider than a line
  // is broken between characters.
  std::vector<std::string> lines;
  // An empty paragraph counts too: "a\n\nb" gives three, and a newline at the end adds an empty
  // last one.
  for (const std::string& para : [&] {
         std::vector<std::string> paras;
         size_t start = 0;
         for (size_t nl; (nl = valid.find('\n', start)) != std::string::npos; start = nl + 1) {
           paras.push_back(valid.substr(start, nl - start));
         }
         paras.push_back(valid.substr(start));
         return paras;
       }()) {
    // Blanks inside a line stay as they are (leading ones included); a
    // blank where a line breaks is dropped.
    std::string current;
    bool started = false;  // the current line holds at least one word
    auto fits = [&](const std::string& s) { return GetStringWidth(s) <= wmax; };
    size_t i = 0;
    bool any = false;
    // The bound includes para.size() so that an empty paragraph, or the end of one with a trailing
    // blank, still yields an empty word. "ab " gives "ab" and "", joined again as "ab ".
    while (i <= para.size()) {
      size_t sp = para.find(' ', i);
      std::string word = para.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
      i = sp == std::string::npos ? para.size() + 1 : sp + 1;
      // Testing started rather than an empty current keeps leading blanks: " a" yields "" and then
      // "a", joined as " a".
      std::string joined = started ? current + " " + word : word;
      if (fits(joined)) {
        current = std::move(joined);
        started = true;
        continue;
      }
      if (started && !current.empty()) {
        lines.push_back(std::move(current));
        any = true;
        current.clear();
      }
      // The word alone: break it between characters while it is too wide.
      std::string piece;
      // A piece takes at least one character even if that is too wide, so the loop moves on. If
      // four equal characters fit, "ab cdefghij" becomes "ab", "cdef" and "ghij", the last staying
      // open for more words.
      for (size_t k = 0; k < word.size();) {
        size_t n = CharLen(word, k);
        std::string next = piece + word.substr(k, n);
        if (!piece.empty() && !fits(next)) {
          lines.push_back(std::move(piece));
          any = true;
          piece = word.substr(k, n);
        } else {
          piece = std::move(next);
        }
        k += n;
      }
      current = std::move(piece);
      started = true;
    }
    // A paragraph that produced no line still gets one, so blank lines keep their height; an empty
    // remainder after other lines adds none.
    if (!current.empty() || !any) lines.push_back(std::move(current));
  }

  const bool frame = border == "1";
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string b;
    // A frame is spread over the lines: three lines get LRT, LR and LRB, while a single one gets
    // all four sides. Where a page break falls between lines, no horizontal edge is drawn.
    if (frame) {
      b = "LR";
      if (n == 0) b += "T";
      if (n + 1 == lines.size()) b += "B";
    } else {
      for (char c : {'L', 'R'}) {
        if (Has(border, c)) b.push_back(c);
      }
      if (n == 0 && Has(border, 'T')) b += "T";
      if (n + 1 == lines.size() && Has(border, 'B')) b += "B";
    }
    Cell(w, h, lines[n], b, 2, align, fill);
    if (!Ok()) return;
  }
  x_ = left_;
}

// Takes absolute page positions, leaves x_ and y_ alone and never starts a new page.
void PdfWriter::Line(double x1, double y1, double x2, double y2) {
  if (!Ok()) return;
  if (page_ == 0) {
    SetError(Error("pdf: no page has been added"));
    return;
  }
  SetSource(cr_, draw_rgb_);
  cairo_set_line_width(cr_, line_width_);
  cairo_move_to(cr_, x1, y1);
  cairo_line_to(cr_, x2, y2);
  cairo_stroke(cr_);
}

// Uses nothing of the writer's state, so an image can be decoded once and passed to DrawImage many
// times. The format comes from the file's contents; type merely has to agree, with "jpeg" read as
// JPG and an empty type accepting any of the three.
Result<PdfImage> PdfWriter::LoadImage(const std::string& path, std::string_view type) {
  auto data = utils::ReadWholeFile(path);
  if (!data.ok()) return data.error();
  const std::string content = utils::DetectContentType(*data);
  std::string kind;
  if (content == "image/png") kind = "PNG";
  if (content == "image/jpeg") kind = "JPG";
  if (content == "image/gif") kind = "GIF";
  if (kind.empty()) return Error("pdf: unsupported image format in " + path);
  std::string wanted;
  for (char c : type) wanted.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (wanted == "JPEG") wanted = "JPG";
  if (!wanted.empty() && wanted != kind) {
    return Error(fmt::format("pdf: {} is not a {} image", path, std::string(type)));
  }

  int w = 0, h = 0, comp = 0;
  const auto* bytes = reinterpret_cast<const stbi_uc*>(data->data());
  // Asking for 4 channels gives RGBA whatever the file holds, with alpha 255 where it has none, so
  // the copy loop needs one case only.
  std::unique_ptr<stbi_uc, void (*)(void*)> px(
      stbi_load_from_memory(bytes, static_cast<int>(data->size()), &w, &h, &comp, 4), stbi_image_free);
  if (!px) return Error(fmt::format("pdf: cannot decode image {}: {}", path, stbi_failure_reason()));

  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  std::shared_ptr<cairo_surface_t> surface(s, cairo_surface_destroy);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    return Error(fmt::format("pdf: cannot hold image {}: {}", path, cairo_status_to_string(cairo_surface_status(s))));
  }
  // Cairo requires a flush before its pixels are written directly and mark_dirty afterwards, or it
  // may draw from stale data.
  cairo_surface_flush(s);
  unsigned char* dst = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    // Rows in cairo's buffer are stride bytes apart, while stb_image packs them at w * 4.
    auto* row = reinterpret_cast<uint32_t*>(dst + static_cast<ptrdiff_t>(y) * stride);
    const stbi_uc* src = px.get() + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
    for (int x = 0; x < w; ++x) {
      const uint32_t r = src[0], g = src[1], b = src[2], a = src[3];
      // Cairo holds premultiplied ARGB in native byte order.
      row[x] = (a << 24) | ((r * a + 127) / 255 << 16) | ((g * a + 127) / 255 << 8) | ((b * a + 127) / 255);
      src += 4;
    }
  }
  cairo_surface_mark_dirty(s);

  PdfImage image;
  image.surface_ = std::move(surface);
  image.width_ = w;
  image.height_ = h;
  return image;
}

void PdfWriter::DrawImage(const PdfImage& image, double x, double y, double w, double h) {
  if (!Ok()) return;
  if (page_ == 0) {
    SetError(Error("pdf: no page has been added"));
    return;
  }
  if (!image.surface_ || image.width_ <= 0 || image.height_ <= 0) {
    SetError(Error("pdf: empty image"));
    return;
  }
  const double pw = image.width_, ph = image.height_;
  // With no size given, one pixel is one point, so 144 pixels are 50.8 mm. With one side given,
  // the other keeps the proportions: 200 by 100 pixels at h 20 is 40 wide.
  if (w == 0 && h == 0) {
    w = pw / kPointsPerMM;
    h = ph / kPointsPerMM;
  } else if (w == 0) {
    w = h * pw / ph;
  } else if (h == 0) {
    h = w * ph / pw;
  }
  // The scale maps image pixels to the wanted size. Without the save and restore, it and the image
  // source would carry over into later drawing.
  cairo_save(cr_);
  cairo_translate(cr_, x, y);
  cairo_scale(cr_, w / pw, h / ph);
  cairo_set_source_surface(cr_, image.surface_.get(), 0, 0);
  cairo_paint(cr_);
  cairo_restore(cr_);
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
    SetError(Error(std::string("pdf: drawing an image failed: ") + cairo_status_to_string(cairo_status(cr_))));
  }
}

// Reads and decodes the file on each call; LoadImage with DrawImage avoids that for a repeated
// picture.
void PdfWriter::Image(const std::string& path, double x, double y, double w, double h, std::string_view type) {
  if (!Ok()) return;
  auto image = LoadImage(path, type);
  if (!image.ok()) {
    SetError(image.error());
    return;
  }
  DrawImage(*image, x, y, w, h);
}

// Also returns x_ to the left margin, so an x position has to be set after this call, or together
// with y through SetXY.
void PdfWriter::SetY(double y) {
  x_ = left_;
  y_ = y;
}

void PdfWriter::SetXY(double x, double y) {
  y_ = y;
  x_ = x;
}

void PdfWriter::Ln(double h) {
  x_ = left_;
  y_ += h;
}

// Ends the last page, footer included, and gives a document without pages one empty page. A second
// call skips all this and returns the same bytes, or the first error.
Result<std::string> PdfWriter::Close() {
  if (Ok() && !closed_) {
    if (page_ == 0) AddPage();
    if (Ok()) {
      EndPage();
      closed_ = true;
      // Finishing makes cairo send the rest of the document through AppendChunk, so bytes_ is not
      // a whole PDF before this, and the surface status is worth reading only after it.
      cairo_surface_finish(surface_);
      cairo_status_t st = cairo_surface_status(surface_);
      if (st == CAIRO_STATUS_SUCCESS) st = cairo_status(cr_);
      if (st != CAIRO_STATUS_SUCCESS) {
        SetError(Error(std::string("pdf: writing the document failed: ") + cairo_status_to_string(st)));
      }
    }
  }
  if (!Ok()) return *error_;
  return bytes_;
}

Status PdfWriter::Output(const std::string& path) {
  // The document is completed before the file is opened, so a drawing error returns without
  // touching the path.
  auto bytes = Close();
  if (!bytes.ok()) return bytes.error();
  // Bills carry customer details: readable by this user only.
  utils::AtomicFileWriter file(path, 0600);
  if (Status s = file.Open(); !s.ok()) return s;
  if (Status s = file.Write(*bytes); !s.ok()) return s;
  return file.Commit();
}

}  // namespace qd::print_pdf
