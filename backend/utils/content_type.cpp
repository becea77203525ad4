/*
 * Names a media type either from the first bytes of some data or from a file extension. For data,
 * the input is cut to a fixed window, the end of its leading white space is found once, and both
 * views go to the entries of kSignatures in turn; the rule of an entry selects the comparison and
 * the first match ends the search. For an extension, a second table is scanned, at most twice. The
 * two paths share no state, and both return copies of constant texts.
 */
#include "backend/utils/content_type.h"

#include <array>
#include <cstdint>

namespace qd::utils {
namespace {

// White space counts toward this window: a tag behind 512 blanks goes unseen, and the data passes
// as plain text.
constexpr size_t kSniffLen = 512;

bool IsWhiteSpace(unsigned char b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }
// Without this check "<B" would also match "<BASE>". A tab or line break after the tag does not
// end it.
bool IsTagTerminator(unsigned char b) { return b == ' ' || b == '>'; }

unsigned char At(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

// The rule kinds of the standard's pattern tables.
enum class Rule {
  kExact,   // the data begins with the pattern
  kMasked,  // the data, masked byte by byte, begins with the pattern
  kHtml,    // after leading white space: the pattern, letters in any case, then a blank or ">"
  kMp4,     // an ISO base media file whose "ftyp" box names an "mp4" brand
  kText,    // after leading white space: no binary byte
};

struct Signature {
  Rule rule;
  // For kHtml its letters must be capitals, because the data is folded to capitals before
  // comparing. A pattern holding a zero byte needs the sv suffix, or it would end at that byte.
  std::string_view pattern;
  // 0xFF compares a byte and 0x00 ignores it; the pattern must hold zero at ignored places, since
  // only the data is masked.
  std::string_view mask;  // kMasked only; as long as the pattern
  bool skip_white_space;  // kMasked only
  std::string_view type;
};

using namespace std::string_view_literals;

constexpr std::string_view kHtmlType = "text/html; charset=utf-8";

// In the standard's order: the first matching rule decides.
const Signature kSignatures[] = {
    {Rule::kHtml, "<!DOCTYPE HTML", {}, false, kHtmlType},
    {Rule::kHtml, "<HTML", {}, false, kHtmlType},
    {Rule::kHtml, "<HEAD", {}, false, kHtmlType},
    {Rule::kHtml, "<SCRIPT", {}, false, kHtmlType},
    {Rule::kHtml, "<IFRAME", {}, false, kHtmlType},
    {Rule::kHtml, "<H1", {}, false, kHtmlType},
    {Rule::kHtml, "<DIV", {}, false, kHtmlType},
    {Rule::kHtml, "<FONT", {}, false, kHtmlType},
    {Rule::kHtml, "<TABLE", {}, false, kHtmlType},
    {Rule::kHtml, "<A", {}, false, kHtmlType},
    {Rule::kHtml, "<STYLE", {}, false, kHtmlType},
    {Rule::kHtml, "<TITLE", {}, false, kHtmlType},
    {Rule::kHtml, "<B", {}, false, kHtmlType},
    {Rule::kHtml, "<BODY", {}, false, kHtmlType},
    {Rule::kHtml, "<BR", {}, false, kHtmlType},
    {Rule::kHtml, "<P", {}, false, kHtmlType},
    {Rule::kHtml, "<!--", {}, false, kHtmlType},
    {Rule::kMasked, "<?xml", "\xFF\xFF\xFF\xFF\xFF", true, "text/xml; charset=utf-8"},
    {Rule::kExact, "%PDF-", {}, false, "application/pdf"},
    {Rule::kExact, "%!PS-Adobe-", {}, false, "application/postscript"},

    // Byte order marks.
    {Rule::kMasked, "\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"},
    {Rule::kMasked, "\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16le"},
    {Rule::kMasked, "\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false, "text/plain; charset=utf-8"},

    // Images.
    {Rule::kExact, "\x00\x00\x01\x00"sv, {}, false, "image/x-icon"},
    {Rule::kExact, "\x00\x00\x02\x00"sv, {}, false, "image/x-icon"},
    {Rule::kExact, "BM", {}, false, "image/bmp"},
    {Rule::kExact, "GIF87a", {}, false, "image/gif"},
    {Rule::kExact, "GIF89a", {}, false, "image/gif"},
    {Rule::kMasked, "RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false,
     "image/webp"},
    {Rule::kExact, "\x89PNG\x0D\x0A\x1A\x0A", {}, false, "image/png"},
    {Rule::kExact, "\xFF\xD8\xFF", {}, false, "image/jpeg"},

    // Audio and video.
    {Rule::kMasked, ".snd", "\xFF\xFF\xFF\xFF", false, "audio/basic"},
    {Rule::kMasked, "FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "audio/aiff"},
    {Rule::kMasked, "ID3", "\xFF\xFF\xFF", false, "audio/mpeg"},
    {Rule::kMasked, "OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF", false, "application/ogg"},
    {Rule::kMasked, "MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false, "audio/midi"},
    {Rule::kMasked, "RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "video/avi"},
    {Rule::kMasked, "RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "audio/wave"},
    {Rule::kMp4, {}, {}, false, "video/mp4"},
    {Rule::kExact, "\x1A\x45\xDF\xA3", {}, false, "video/webm"},

    // Fonts: the embedded OpenType signature is 34 bytes of anything, then "LP".
    {Rule::kMasked, "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     false, "application/vnd.ms-fontobject"},
    {Rule::kExact, "\x00\x01\x00\x00"sv, {}, false, "font/ttf"},
    {Rule::kExact, "OTTO", {}, false, "font/otf"},
    {Rule::kExact, "ttcf", {}, false, "font/collection"},
    {Rule::kExact, "wOFF", {}, false, "font/woff"},
    {Rule::kExact, "wOF2", {}, false, "font/woff2"},

    // Archives. RAR as its makers define the signatures (v1.5 to 4, then v5).
    {Rule::kExact, "\x1F\x8B\x08", {}, false, "application/x-gzip"},
    {Rule::kExact, "PK\x03\x04", {}, false, "application/zip"},
    {Rule::kExact, "Rar!\x1A\x07\x00"sv, {}, false, "application/x-rar-compressed"},
    {Rule::kExact, "Rar!\x1A\x07\x01\x00"sv, {}, false, "application/x-rar-compressed"},
    {Rule::kExact, "\x00\x61\x73\x6D"sv, {}, false, "application/wasm"},

    {Rule::kText, {}, {}, false, "text/plain; charset=utf-8"},
};

bool MatchesMasked(std::string_view data, const Signature& s) {
  if (s.pattern.size() != s.mask.size() || data.size() < s.pattern.size()) return false;
  for (size_t i = 0; i < s.pattern.size(); ++i) {
    // In a WebP file the four length bytes after "RIFF" become 0 under the mask and equal the
    // pattern's zeros, whatever the length.
    if ((At(data, i) & At(s.mask, i)) != At(s.pattern, i)) return false;
  }
  return true;
}

bool MatchesHtml(std::string_view data, std::string_view tag) {
  // One byte more than the tag, for its terminator: data that is just "<html" fails here and ends
  // up as plain text.
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    unsigned char want = At(tag, i);
    unsigned char got = At(data, i);
    // Clearing bit 0x20 turns 'h' (0x68) into 'H' (0x48). Limited to letters, as it would turn the
    // '1' of "<H1" (0x31) into 0x11.
    if (want >= 'A' && want <= 'Z') got &= 0xDF;  // letters match in either case
    if (got != want) return false;
  }
  return IsTagTerminator(At(data, tag.size()));
}

uint32_t BigEndian32(std::string_view s, size_t at) {
  return uint32_t{At(s, at)} << 24 | uint32_t{At(s, at + 1)} << 16 | uint32_t{At(s, at + 2)} << 8 |
         uint32_t{At(s, at + 3)};
}

bool MatchesMp4(std::string_view data) {
  if (data.size() < 12) return false;
  uint32_t box = BigEndian32(data, 0);
  // The whole box must lie within the data, already cut to 512 bytes, and a multiple of 4 keeps
  // every brand read below inside it.
  if (data.size() < box || box % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // With a box of 24 the brands at 8, 16 and 20 are tried. A box of 8 or less passes the size
  // check but leaves nothing to try.
  for (size_t at = 8; at < box; at += 4) {
    if (at == 12) continue;  // the version of the major brand
    // Three letters suffice, so "mp41" and "mp42" both count.
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

bool HasBinaryByte(std::string_view data) {
  for (unsigned char b : data) {
    // Tab, line feed, form feed, carriage return and escape (0x1B) are let through, as is
    // everything from 0x20 up, so UTF-8 and other 8-bit texts count as text.
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return true;
  }
  return false;
}

bool Matches(std::string_view data, std::string_view after_white_space, const Signature& s) {
  switch (s.rule) {
    case Rule::kExact: return data.substr(0, s.pattern.size()) == s.pattern;
    case Rule::kMasked: return MatchesMasked(s.skip_white_space ? after_white_space : data, s);
    case Rule::kHtml: return MatchesHtml(after_white_space, s.pattern);
    case Rule::kMp4: return MatchesMp4(data);
    case Rule::kText: return !HasBinaryByte(after_white_space);
  }
  return false;
}

struct Extension {
  std::string_view ext;
  std::string_view type;
};

const Extension kExtensions[] = {
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
};

// An empty result means unknown, which works because every table entry has a type. The views point
// at string literals and outlive the ext passed in.
std::string_view Lookup(std::string_view ext) {
  for (const auto& e : kExtensions) {
    if (e.ext == ext) return e.type;
  }
  return {};
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  data = data.substr(0, kSniffLen);
  size_t first = 0;
  while (first < data.size() && IsWhiteSpace(At(data, first))) ++first;
  // Empty or all-blank data gives an empty view here, which holds no binary byte and so ends as
  // plain text.
  std::string_view after_white_space = data.substr(first);
  for (const auto& s : kSignatures) {
    if (Matches(data, after_white_space, s)) return std::string(s.type);
  }
  // Reached only when a binary byte follows the white space, since the last table entry takes
  // everything else.
  return "application/octet-stream";
}

std::string TypeByExtension(std::string_view ext) {
  if (auto t = Lookup(ext); !t.empty()) return std::string(t);
  std::string lower(ext);
  for (char& c : lower) {
    // Only A to Z change, independent of the locale: ".PNG" misses at first and is found as
    // ".png".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::string(Lookup(lower));
}

}  // namespace qd::utils
