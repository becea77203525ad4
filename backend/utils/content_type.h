// Media types of file contents and of file names.
//
// DetectContentType follows the "identify an unknown MIME type" rules of the
// WHATWG MIME Sniffing Standard, as browsers apply them: at most the first
// 512 bytes are examined; HTML, XML, PDF, PostScript and text with a byte
// order mark, the image signatures (ICO/CUR, BMP, GIF, WebP, PNG, JPEG), the
// common audio, video, font and archive signatures give their types; other
// content without binary bytes is "text/plain; charset=utf-8"; everything
// else is "application/octet-stream".
//
// TypeByExtension looks an extension (".png", dot included) up in a fixed
// table of our own, first as given and then lower-cased; "" when unknown.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace qd::utils {

std::string DetectContentType(std::string_view data);

std::string TypeByExtension(std::string_view ext);

}  // namespace qd::utils
