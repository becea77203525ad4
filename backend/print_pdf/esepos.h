// The shared vocabulary of every thermal ticket: the ESC/POS sequences, the
// line markup ("[L]", "[C]", "[R]", "<b>", "</b>") and the line-layout helpers
// that append to a ticket buffer.
//
// A ticket buffer is a std::string of printer bytes owned by the function
// that builds the ticket; the helpers only append to it. Texts are written
// as their UTF-8 bytes unchanged; every width, pad and cut counts characters
// (code points, ticket_text.h) and never splits one. The helpers never write
// the line-end sequence themselves (invCheckStr writes it between its own
// lines only): the ticket builders write it after each line.
//
// Texts that come from outside (item, customer and table names, addresses,
// notes, instructions) go through QuoteTicketText before they reach a line,
// so that none of them can carry a printer command nor a markup tag: a "[C]"
// or "<b>" a guest typed prints as those characters. Every line reaches the
// buffer through one writer, WriteTicketLine, which expands only the
// layout's own markup and puts the quoted characters back; the helpers
// below are layouts over it.
//
// No line of a ticket goes to standard output: its lines hold guests'
// names, addresses and notes. Of these helpers only initPrinter prints
// there, "Init Printer".
//
// Stateless: tickets can be built on several threads at once, each with its
// own buffer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qd::print_pdf {

// ESC @ twice (reset), then ESC ! 0x10 (double height): the first bytes of
// every ticket.
inline constexpr std::string_view kInitSequence = std::string_view("\x1B\x40\x1B\x40\x1B\x21\x10", 7);
// ESC ! 0x28: double width and emphasised.
inline constexpr std::string_view kWideMode = std::string_view("\x1B\x21\x28", 3);
// ESC ! 0: the start of every normal-font line.
inline constexpr std::string_view kNormalMode = std::string_view("\x1B\x21\x00", 3);
// ESC ! 0x61, a NUL, then LF: written after each line by the ticket builders.
inline constexpr std::string_view kLineEnd = std::string_view("\x1B\x21\x61\x00\x0A", 5);
// GS V 0x41 0x30: feed and cut; the last bytes of every ticket.
inline constexpr std::string_view kCutSequence = std::string_view("\x1D\x56\x41\x30", 4);
// ESC E 1 and ESC E 0: emphasis on and off.
inline constexpr std::string_view kBoldOn = std::string_view("\x1B\x45\x01", 3);
inline constexpr std::string_view kBoldOff = std::string_view("\x1B\x45\x00", 3);

// A text from outside quoted for a ticket line: every control byte (0x00 to
// 0x1F and 0x7F) removed, and each "[" and "<" quoted (one byte for one, so
// its length and width stay) so that WriteTicketLine expands no tag in it
// and prints it as written. Only for ticket lines: the quoted bytes mean
// nothing to a printer until WriteTicketLine puts them back.
std::string QuoteTicketText(std::string_view text);

// Which of the layout's own markup a ticket line expands.
enum class LineMarkup {
  kWide,       // every tag, the alignment tags also switching to the wide mode
  kNormal,     // every tag, in the normal form
  kAlignment,  // "[L]", "[C]", "[R]" in the normal form; "<b>", "</b>" stay
  kNone,       // no tag: the line already holds the layout's printer bytes
};

// The one writer of ticket lines: appends `line` with the tags of `markup`
// expanded (in the order "[L]", "[C]", "[R]", "<b>", "</b>") and the quoted
// characters of outside texts put back as "[" and "<", so that they print as
// written; returns what it appended.
std::string WriteTicketLine(std::string& buf, std::string_view line, LineMarkup markup);

// Appends the initialisation sequence.
void initPrinter(std::string& buf);

// Appends the line with its markup expanded in the wide form (alignment tags
// also switch to the wide print mode); returns what was appended.
std::string wideFont(std::string& buf, std::string_view line);

// Appends the normal print mode and the line with its markup expanded in the
// normal form; returns what was appended.
std::string normalFont(std::string& buf, std::string_view line);

// Greedy word wrap at runs of white space. A word longer than `width` stands
// alone on its line, uncut; an empty text gives no lines.
std::vector<std::string> wrapText(std::string_view text, int width);

// Word wrap for item names that must fit a column: a word longer than the
// width is broken after its "/" and, failing that, cut hard. Every line is at
// most max(width, 1) characters; the result has at least one (possibly empty)
// line.
std::vector<std::string> wrapKotItemName(std::string_view text, int width);

// The text padded by `pad` spaces: split around it (the odd space on the
// right) when mode is "center", all in front otherwise. A pad of 0 or less
// returns the text.
std::string checkCenter(int pad, std::string_view text, std::string_view mode);

// The amount with exactly two decimals ("%0.2f").
std::string toMoney(double amount);

// Appends one normal-font line of three fields: left (a columns, cut to
// a - 4 characters and "..." when longer; a "<b>" in it makes the field bold),
// centre (b columns, centred) and right (c columns, right-aligned). Returns
// the bytes appended.
std::string checkStrLCR(std::string& buf, int a, std::string_view left, int b, std::string_view centre, int c,
                        std::string_view right);

// Appends "[L]" and the title framed by dashes in the wide form, filling
// cols / 2 wide characters.
void invCenteredTitleWithDashes(std::string& buf, std::string_view title, int cols);

// Appends a left / centre / right line of `cols` columns, normal form; a
// centre too long for a space on each side is cut first, then the line.
void invNewlineLCR(std::string& buf, std::string_view left, std::string_view centre, std::string_view right, int cols);

// Appends a left / right line of `cols` columns, normal form; when both do
// not fit, the left text is cut and the right one kept whole.
void invNewlineLR(std::string& buf, std::string_view left, std::string_view right, int cols);

// Appends an invoice item line: name (cols - 20 columns, wrapped; a leading
// serial "N." stays in front), quantity (3, centred), rate and amount (8
// each, right-aligned); continuation lines of the name follow, each after
// the line-end sequence. No line end after the last line. Returns the first
// line as appended.
std::string invCheckStr(std::string& buf, std::string_view item, std::string_view quantity, std::string_view rate,
                        std::string_view amount, int cols);

// The line writer of bills and test tickets: whole lines in the wide or the
// normal font, each ended by kLineEnd, dash rules and item lines, on paper
// of `cols` columns.
class LineWriter {
 public:
  explicit LineWriter(int cols = 48) : cols_(cols) {}

  void Wide(std::string_view line) {
    wideFont(buf_, line);
    buf_.append(kLineEnd);
  }
  void Normal(std::string_view line) {
    normalFont(buf_, line);
    buf_.append(kLineEnd);
  }
  // A wide rule of `dashes` dashes (each two columns wide).
  void Rule(int dashes) { Wide("[L]" + std::string(static_cast<size_t>(dashes > 0 ? dashes : 0), '-')); }
  // The full width's rule.
  void Rule() { Rule(cols_ / 2); }
  void Item(std::string_view item, std::string_view qty, std::string_view rate, std::string_view amount) {
    invCheckStr(buf_, item, qty, rate, amount, cols_);
    buf_.append(kLineEnd);
  }

  std::string& buf() { return buf_; }
  int cols() const { return cols_; }

 private:
  std::string buf_;
  int cols_;
};

}  // namespace qd::print_pdf
