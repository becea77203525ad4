#include "backend/print_pdf/esepos.h"

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>

#include "backend/core/log.h"
#include "backend/print_pdf/ticket_text.h"

namespace qd::print_pdf {

namespace {

// The markup tags, in the order they are replaced, with their bytes in the
// wide and in the normal form.
struct Tag {
  std::string_view tag;
  std::string_view wide;
  std::string_view normal;
};
constexpr Tag kTags[] = {
    {"[L]", std::string_view("\x1B\x61\x00\x1B\x21\x28", 6), std::string_view("\x1B\x61\x00", 3)},
    {"[C]", std::string_view("\x1B\x61\x01\x1B\x21\x28", 6), std::string_view("\x1B\x61\x01", 3)},
    {"[R]", std::string_view("\x1B\x61\x02\x1B\x21\x28", 6), std::string_view("\x1B\x61\x02", 3)},
    {"<b>", kBoldOn, kBoldOn},
    {"</b>", kBoldOff, kBoldOff},
};

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = s.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(s.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(s.substr(pos));
  return out;
}

// The two characters every tag starts with, and the byte each stands as in
// a text from outside until its line is written. Control bytes never
// survive QuoteTicketText, and no layout puts these two into a line of its
// own, so a quoted character cannot be mistaken for anything else.
constexpr char kTagOpeners[] = {'[', '<'};
constexpr char kQuotedOpeners[] = {'\x1E', '\x1F'};

void Unquote(std::string& line) {
  for (char& c : line) {
    if (c == kQuotedOpeners[0]) c = kTagOpeners[0];
    if (c == kQuotedOpeners[1]) c = kTagOpeners[1];
  }
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// The pieces of a word, each ending after one of its "/" (the last one
// possibly without); empty pieces are left out.
std::vector<std::string_view> SplitAfterSlash(std::string_view word) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start < word.size()) {
    size_t slash = word.find('/', start);
    size_t end = slash == std::string_view::npos ? word.size() : slash + 1;
    pieces.push_back(word.substr(start, end - start));
    start = end;
  }
  return pieces;
}

}  // namespace

std::string QuoteTicketText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) continue;
    if (c == kTagOpeners[0]) c = kQuotedOpeners[0];
    if (c == kTagOpeners[1]) c = kQuotedOpeners[1];
    out.push_back(c);
  }
  return out;
}

std::string WriteTicketLine(std::string& buf, std::string_view line, LineMarkup markup) {
  std::string out(line);
  if (markup != LineMarkup::kNone) {
    const bool wide = markup == LineMarkup::kWide;
    for (const Tag& t : kTags) {
      const bool alignment = t.tag.front() == '[';
      if (markup == LineMarkup::kAlignment && !alignment) continue;
      out = ReplaceAll(out, t.tag, wide ? t.wide : t.normal);
    }
  }
  Unquote(out);
  buf.append(out);
  return out;
}

void initPrinter(std::string& buf) {
  console::Print("Init Printer\n");
  buf.append(kInitSequence);
}

std::string wideFont(std::string& buf, std::string_view line) { return WriteTicketLine(buf, line, LineMarkup::kWide); }

std::string normalFont(std::string& buf, std::string_view line) {
  return WriteTicketLine(buf, std::string(kNormalMode) + std::string(line), LineMarkup::kNormal);
}

std::vector<std::string> wrapText(std::string_view text, int width) {
  std::vector<std::string> lines;
  std::string current;
  for (std::string_view word : Words(text)) {
    if (!current.empty() && width < Len(current) + 1 + Len(word)) {
      lines.push_back(std::move(current));
      current.assign(word);
    } else {
      if (!current.empty()) current.push_back(' ');
      current.append(word);
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

std::vector<std::string> wrapKotItemName(std::string_view text, int width) {
  const int b = width > 0 ? width : 1;
  std::vector<std::string> lines;
  std::string current;
  auto close = [&] {
    if (!current.empty()) lines.push_back(std::move(current));
    current.clear();
  };
  // Joins a piece to the current line, with `sep` between them when the
  // line already holds something, closing the line first when it would
  // grow past the width.
  auto join = [&](std::string_view piece, std::string_view sep) {
    if (current.empty()) {
      current.assign(piece);
      return;
    }
    if (b < Len(current) + Len(sep) + Len(piece)) {
      close();
      current.assign(piece);
      return;
    }
    current.append(sep);
    current.append(piece);
  };

  for (std::string_view word : Words(text)) {
    if (Len(word) <= b) {
      join(word, " ");
      continue;
    }
    bool first = true;
    bool cut = false;
    for (std::string_view piece : SplitAfterSlash(word)) {
      while (Len(piece) > b) {
        close();
        std::string_view head = Cut(piece, b);
        lines.emplace_back(head);
        piece.remove_prefix(head.size());
        cut = true;
      }
      if (!piece.empty()) join(piece, first && !cut ? " " : "");
      first = false;
    }
  }
  close();
  if (lines.empty()) lines.emplace_back();
  return lines;
}

std::string checkCenter(int pad, std::string_view text, std::string_view mode) {
  if (pad <= 0) return std::string(text);
  if (mode == "center") {
    int left = pad / 2;
    return Spaces(left) + std::string(text) + Spaces(pad - left);
  }
  return Spaces(pad) + std::string(text);
}

std::string toMoney(double amount) { return fmt::format("{:.2f}", amount); }

std::string checkStrLCR(std::string& buf, int a, std::string_view left, int b, std::string_view centre, int c,
                        std::string_view right) {
  std::string text(left);
  const bool bold = text.find("<b>") != std::string::npos;
  if (bold) text = ReplaceAll(text, "<b>", "");
  if (Len(text) > a) text = std::string(Cut(text, a - 4)) + "...";
  const int visible = Len(text);

  if (bold) {
    size_t space = text.find(' ');
    bool two_parts = space != std::string::npos && text.find(' ', space + 1) == std::string::npos;
    if (two_parts) {
      text = text.substr(0, space + 1) + std::string(kBoldOn) + text.substr(space + 1) + std::string(kBoldOff);
    } else {
      text = std::string(kBoldOn) + text + std::string(kBoldOff);
    }
  }

  std::string out(kNormalMode);
  out += text;
  out += Spaces(a - visible);
  out += checkCenter(b - Len(centre), centre, "center");
  out += checkCenter(c - Len(right), right, "right");
  return WriteTicketLine(buf, out, LineMarkup::kNone);
}

void invCenteredTitleWithDashes(std::string& buf, std::string_view title, int cols) {
  int gap = std::max(0, cols / 2 - Len(title));
  wideFont(buf, "[L]" + std::string(static_cast<size_t>(gap / 2), '-') + std::string(title) +
                    std::string(static_cast<size_t>((gap + 1) / 2), '-'));
}

void invNewlineLCR(std::string& buf, std::string_view left, std::string_view centre, std::string_view right, int cols) {
  // A centre too long for a space on each side gives way, so the right
  // field (the bill's date) is not cut off the line.
  if (cols - Len(left) - Len(centre) - Len(right) < 2) centre = Cut(centre, cols - Len(left) - Len(right) - 2);
  int free = cols - Len(left) - Len(centre) - Len(right);
  int half = free / 2;
  std::string line = std::string(left) + Spaces(std::max(1, half)) + std::string(centre) +
                     Spaces(std::max(1, free - half)) + std::string(right);
  if (Len(line) > cols) line = std::string(Cut(line, cols));
  normalFont(buf, "[L]" + line);
}

void invNewlineLR(std::string& buf, std::string_view left, std::string_view right, int cols) {
  std::string line;
  if (Len(left) + Len(right) < cols) {
    line = std::string(left) + Spaces(cols - Len(left) - Len(right)) + std::string(right);
  } else {
    // The left text (a customer's name) gives way: the right one (the time)
    // stays whole, one space after the cut name.
    right = Cut(right, cols);
    const int room = cols - Len(right) - 1;
    line = room > 0 ? std::string(Cut(left, room)) + " " + std::string(right) : std::string(right);
  }
  normalFont(buf, "[L]" + line);
}

std::string invCheckStr(std::string& buf, std::string_view item, std::string_view quantity, std::string_view rate,
                        std::string_view amount, int cols) {
  // Leading spaces, then a serial prefix "12." with the spaces after it.
  size_t i = 0;
  while (i < item.size() && item[i] == ' ') ++i;
  size_t digits_end = i;
  while (digits_end < item.size() && item[digits_end] >= '0' && item[digits_end] <= '9') ++digits_end;
  size_t lead_end = i;
  if (digits_end > i && digits_end < item.size() && item[digits_end] == '.') {
    lead_end = digits_end + 1;
    while (lead_end < item.size() && item[lead_end] == ' ') ++lead_end;
  }
  const std::string_view lead = item.substr(0, lead_end);
  const std::string_view name = item.substr(lead_end);
  const int w = std::max(1, cols - 20);

  std::vector<std::string> pieces = wrapKotItemName(name, w - Len(lead));
  std::string first = std::string(lead) + pieces[0];
  first += Spaces(w - Len(first));
  first += " ";
  first += checkCenter(3 - Len(quantity), quantity, "center");
  first += checkCenter(8 - Len(rate), rate, "right");
  first += checkCenter(8 - Len(amount), amount, "right");

  std::string first_line = WriteTicketLine(buf, std::string(kNormalMode) + first, LineMarkup::kNone);
  for (size_t p = 1; p < pieces.size(); ++p) {
    buf.append(kLineEnd);
    normalFont(buf, "   " + pieces[p]);
  }
  return first_line;
}

}  // namespace qd::print_pdf
