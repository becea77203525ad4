// Reads a PDF back with poppler's command-line tools (run from an argument
// vector): its page count and size, its text, and every word with its page
// and box in points (origin at the top left, y downwards).
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "backend/core/process.h"

namespace qd::test {

struct PdfWord {
  int page = 0;  // from 1
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string text;
};

inline constexpr double kPtPerMM = 72.0 / 25.4;

inline std::string RunTool(const std::vector<std::string>& argv) {
  auto out = process::Run(argv);
  if (!out.ok() || out->exit_code != 0) return "";
  return out->out;
}

struct PdfInfo {
  int pages = 0;
  double width = 0, height = 0;  // points
};

inline PdfInfo ReadPdfInfo(const std::string& path) {
  PdfInfo info;
  const std::string out = RunTool({"pdfinfo", path});
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(Pages:\s+(\d+))"))) info.pages = std::stoi(m[1]);
  if (std::regex_search(out, m, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)"))) {
    info.width = std::stod(m[1]);
    info.height = std::stod(m[2]);
  }
  return info;
}

// Whether the text (of a PDF, or a job's bytes) holds `part`.
inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The text in reading order, pages separated by form feeds.
inline std::string PdfText(const std::string& path) { return RunTool({"pdftotext", "-layout", path, "-"}); }

inline std::vector<PdfWord> PdfWords(const std::string& path) {
  const std::string html = RunTool({"pdftotext", "-bbox", path, "-"});
  std::vector<PdfWord> words;
  static const std::regex kItem(
      R"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  int page = 0;
  for (std::sregex_iterator it(html.begin(), html.end(), kItem), end; it != end; ++it) {
    const std::smatch& m = *it;
    if (m.str(0) == "<page ") {
      ++page;
      continue;
    }
    std::string text = m.str(5);
    for (auto [from, to] :
         {std::pair<std::string, std::string>{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}}) {
      for (size_t p; (p = text.find(from)) != std::string::npos;) text.replace(p, from.size(), to);
    }
    words.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), text});
  }
  return words;
}

// The first word with that text (on that page, when page > 0), or an empty
// word with page 0.
inline PdfWord FindWord(const std::vector<PdfWord>& words, const std::string& text, int page = 0) {
  for (const PdfWord& w : words) {
    if (w.text == text && (page == 0 || w.page == page)) return w;
  }
  return {};
}

inline int CountWords(const std::vector<PdfWord>& words, const std::string& text) {
  int n = 0;
  for (const PdfWord& w : words) n += w.text == text;
  return n;
}

}  // namespace qd::test
