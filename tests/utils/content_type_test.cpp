/*
 * Checks the two ways to a content type: DetectContentType judges by the leading bytes,
 * TypeByExtension by a file extension. The first test runs a table of signatures, near misses and
 * plain or binary data; the second looks up single extensions. They differ on unknown input:
 * unrecognised bytes still get a general type, while an unknown extension gives an empty string.
 */
#include "backend/utils/content_type.h"

#include <string>

#include <gtest/gtest.h>

#include "backend/utils/base64.h"

namespace qd::utils {
namespace {

using namespace std::string_literals;

// The s suffix keeps zero bytes, at which a plain literal would end. Literals are split where a
// letter that is also a hex digit follows an escape: "\x18ftyp" would read the f as part of the
// number.
TEST(DetectContentType, Signatures) {
  // The two mp4 rows differ only in their brands: mp42 is accepted, while isom with iso2 is not.
  // In the last two rows the zero byte is number 513, which is ignored, and number 512, which
  // makes the data binary.
  struct Case {
    std::string data;
    const char* type;
  } cases[] = {
      {"<!DOCTYPE html><p>", "text/html; charset=utf-8"},
      {" \t\r\n<HtMl>", "text/html; charset=utf-8"},
      {"<p class=x>", "text/html; charset=utf-8"},
      {"<!-- note -->", "text/html; charset=utf-8"},
      {"<htmlx>", "text/plain; charset=utf-8"},  // no tag terminator after the name
      {"<html", "text/plain; charset=utf-8"},    // ends before the terminator
      {"\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.4\n\x00\x01"s, "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xFE\xFF\x00\x41"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFE\x41\x00"s, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
      {"BM\x36\x00\x00\x00"s, "image/bmp"},
      {"GIF87a\x01\x00"s, "image/gif"},
      {"GIF89a\x01\x00"s, "image/gif"},
      {"RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png"},
      {"\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
      {".snd\x00\x00\x00\x18"s, "audio/basic"},
      {"FORM\x00\x00\x00\x10" "AIFF"s, "audio/aiff"},
      {"ID3\x03\x00"s, "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"RIFF\x24\x00\x00\x00" "AVI LIST"s, "video/avi"},
      {"RIFF\x24\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp42isom"s, "video/mp4"},
      {"\x00\x00\x00\x18" "ftypisom\x00\x00\x00\x00isomiso2"s, "application/octet-stream"},  // no mp4 brand
      {"\x1A\x45\xDF\xA3\x01"s, "video/webm"},
      {std::string(34, '\x07') + "LP\x00"s, "application/vnd.ms-fontobject"},
      {"\x00\x01\x00\x00\x00\x10"s, "font/ttf"},
      {"OTTO\x00\x10"s, "font/otf"},
      {"ttcf\x00\x01"s, "font/collection"},
      {"wOFF\x00\x01"s, "font/woff"},
      {"wOF2\x00\x01"s, "font/woff2"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00\x33"s, "application/x-rar-compressed"},
      {"\x00" "asm\x01\x00\x00\x00"s, "application/wasm"},
      {"plain words\n", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {"caf\xC3\xA9 \xFF", "text/plain; charset=utf-8"},  // high bytes are not binary
      {"\x00\x01\x02"s, "application/octet-stream"},
      {"abc\x1B[0m", "text/plain; charset=utf-8"},  // ESC is allowed in text
      {"abc\x0B", "application/octet-stream"},
      // Only the first 512 bytes count.
      {std::string(512, 'a') + "\x00"s, "text/plain; charset=utf-8"},
      {std::string(511, 'a') + "\x00"s, "application/octet-stream"},
  };
  for (const auto& c : cases) {
    // The input is printed as Base64 on a failure, because many rows hold zero or unprintable
    // bytes.
    EXPECT_EQ(DetectContentType(c.data), c.type) << Base64Encode(c.data);
  }
}

TEST(TypeByExtension, FixedTableLookedUpLowerCased) {
  EXPECT_EQ(TypeByExtension(".png"), "image/png");
  EXPECT_EQ(TypeByExtension(".JPG"), "image/jpeg");
  EXPECT_EQ(TypeByExtension(".Jpeg"), "image/jpeg");
  EXPECT_EQ(TypeByExtension(".webp"), "image/webp");
  EXPECT_EQ(TypeByExtension(".svg"), "image/svg+xml");
  EXPECT_EQ(TypeByExtension(".html"), "text/html; charset=utf-8");
  EXPECT_EQ(TypeByExtension("png"), "");  // the dot belongs to the extension
  // An extension outside the table gives an empty string, not a general type, so the caller can
  // tell that nothing was found.
  EXPECT_EQ(TypeByExtension(".xyz"), "");
  EXPECT_EQ(TypeByExtension(""), "");
}

}  // namespace
}  // namespace qd::utils
