// A small PDF writer of our own on cairo and FreeType, for the bill layouts.
//
// Units are millimetres, the origin is the top-left corner of the page and y
// grows downwards. Text is drawn with TrueType faces registered from bytes
// under a family and a style ("", "B", "I", "BI"; a "U" in the style given
// to SetFont underlines with the face of the other letters). The family
// kBuiltinCourier, in the styles "" and "B", needs no registration: it is a
// monospaced face with Courier's widths (Liberation Mono) embedded in the
// program. A cell is a box
// of a given width and height with its text aligned left, centred or right
// inside an inner margin of 1 mm, optional border sides and fill; the writer
// keeps a current position that a cell moves to its right, to the start of
// the next line or below it. Pages have a header and a footer callback and
// break automatically: a cell that would reach below the bottom margin
// (20 mm unless changed) first starts a new page, whose header is drawn and
// where the cell keeps its x position. Headers and footers never break.
// Texts are UTF-8: a sequence that is not draws as U+FFFD, and a NUL byte
// is left out (the rest of the text still draws).
//
// The writer keeps its first error: every later drawing call does nothing,
// and writing the document reports that error. Nothing is written to disk
// before Output, which writes the whole file or nothing.
//
// One writer belongs to one thread; different writers may work at the same
// time (FreeType faces are created and freed under a process-wide lock).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/error.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_font_face cairo_font_face_t;

namespace qd::print_pdf {

struct PageSize {
  double Width = 0;   // mm
  double Height = 0;  // mm
};
inline constexpr PageSize kPageA5{148, 210};

enum class Orientation { Portrait, Landscape };

// The built-in monospaced family, always available in regular and bold.
inline constexpr const char* kBuiltinCourier = "Courier";

// A decoded picture ready to be drawn, any number of times.
class PdfImage {
 public:
  int PixelWidth() const { return width_; }
  int PixelHeight() const { return height_; }

 private:
  friend class PdfWriter;
  std::shared_ptr<cairo_surface_t> surface_;
  int width_ = 0;
  int height_ = 0;
};

class PdfWriter {
 public:
  // Pages of `size`; Landscape swaps its sides. Margins 10 mm left, top and
  // right, automatic page breaks 20 mm above the bottom, black text and
  // lines 0.2 mm wide.
  PdfWriter(Orientation orientation, PageSize size);
  ~PdfWriter();
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;

  // Registers a TrueType (or OpenType) face from its file bytes. Empty or
  // unreadable bytes are an error of the writer.
  void AddFontFromBytes(const std::string& family, const std::string& style, std::shared_ptr<const std::string> bytes);

  void SetMargins(double left, double top, double right);
  void SetAutoPageBreak(bool on, double bottom_margin);
  // Called at the start of every page (after the page is added) and at the
  // end of every page (before the next one is added, and when the document
  // is written). They may be replaced at any time.
  void SetHeaderFunc(std::function<void()> header);
  void SetFooterFunc(std::function<void()> footer);

  void AddPage();
  int PageNo() const { return page_; }

  // Selects a registered face (or the built-in Courier); the size is in
  // points. Undefined faces are an error of the writer.
  void SetFont(const std::string& family, const std::string& style, double size_pt);
  double FontSizePt() const { return font_pt_; }
  // The current font size in millimetres: the height of one line of it.
  double FontSizeMM() const;
  // The width of the text in the current font, in millimetres.
  double GetStringWidth(std::string_view text);

  void SetTextColor(int r, int g, int b);
  void SetDrawColor(int r, int g, int b);
  void SetFillColor(int r, int g, int b);
  void SetLineWidth(double mm);

  // A cell `w` wide (0: to the right margin) and `h` high. `border` is "" or
  // "0" for none, "1" for a frame, or any of "L", "T", "R", "B". `ln` 0 moves
  // to the cell's right, 1 to the left margin of the next line, 2 below the
  // cell. `align` "L", "C" or "R" places the text horizontally, vertically
  // centred.
  void Cell(double w, double h, std::string_view text, std::string_view border = "", int ln = 0,
            std::string_view align = "L", bool fill = false);
  // Text wrapped at blanks (and inside words too long for a line) into lines
  // of cells `w` wide and `h` high, one below the other; afterwards the
  // position is at the left margin below the last line.
  void MultiCell(double w, double h, std::string_view text, std::string_view border = "", std::string_view align = "L",
                 bool fill = false);
  void Line(double x1, double y1, double x2, double y2);

  // Decodes a PNG, JPEG or GIF file (first frame). `type` "PNG", "JPG",
  // "JPEG" or "GIF" must match the content; "" lets the content decide.
  // The failure is returned and does not touch the writer's state.
  static Result<PdfImage> LoadImage(const std::string& path, std::string_view type = "");
  // Draws the picture with its top-left corner at (x, y); a width or height
  // of 0 keeps the proportions (both 0: 72 pixels per inch).
  void DrawImage(const PdfImage& image, double x, double y, double w, double h);
  // LoadImage and DrawImage; a picture that cannot be loaded is an error of
  // the writer.
  void Image(const std::string& path, double x, double y, double w, double h, std::string_view type = "");

  double GetX() const { return x_; }
  double GetY() const { return y_; }
  void SetX(double x) { x_ = x; }
  // Also moves x back to the left margin.
  void SetY(double y);
  void SetXY(double x, double y);
  // To the left margin, `h` lower.
  void Ln(double h);

  double PageWidth() const { return page_w_; }
  double PageHeight() const { return page_h_; }
  double LeftMargin() const { return left_; }
  double RightMargin() const { return right_; }
  // The y from which a cell starts a new page.
  double PageBreakTrigger() const { return page_h_ - bottom_; }

  bool Ok() const { return !error_.has_value(); }
  const std::optional<Error>& Err() const { return error_; }
  // Puts the writer into its error state unless it already is.
  void SetError(Error e);

  // Ends the last page (its footer is drawn) and gives the document's bytes,
  // or the writer's first error.
  Result<std::string> Close();
  // Close, then writes the file whole (a temporary file renamed over it).
  Status Output(const std::string& path);

 private:
  struct Face;
  struct State {
    std::string family;
    std::string style;  // without "U"
    bool underline = false;
    double size_pt = 0;
    double line_width = 0;
    int text[3] = {0, 0, 0};
    int draw[3] = {0, 0, 0};
    int fill[3] = {0, 0, 0};
  };
  State Save() const;
  void Restore(const State& s);
  void ApplyFont();
  void EndPage();

  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  std::string bytes_;                                   // what cairo has written so far
  std::map<std::string, std::shared_ptr<Face>> faces_;  // family + "\n" + style
  std::shared_ptr<Face> face_;                          // the current face, if any
  std::string family_;
  std::string style_;
  bool underline_ = false;
  double font_pt_ = 0;
  double line_width_ = 0.2;
  int text_rgb_[3] = {0, 0, 0};
  int draw_rgb_[3] = {0, 0, 0};
  int fill_rgb_[3] = {0, 0, 0};

  double page_w_ = 0, page_h_ = 0;
  double left_ = 10, top_ = 10, right_ = 10, bottom_ = 20;
  double cell_margin_ = 1;
  bool auto_break_ = true;
  double x_ = 0, y_ = 0, last_h_ = 0;
  int page_ = 0;
  bool in_header_ = false, in_footer_ = false, closed_ = false;
  std::function<void()> header_, footer_;
  std::optional<Error> error_;
};

}  // namespace qd::print_pdf
