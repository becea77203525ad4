/*
 * Reads the file whole, settles its media type from content, then extension, then a default, and
 * returns the Base64 text. A failed read is the one error; an unknown type only warns, even when
 * the bare text is wanted.
 */
#include "backend/utils/image_base64.h"

#include "backend/core/log.h"
#include "backend/utils/base64.h"
#include "backend/utils/content_type.h"
#include "backend/utils/files.h"

namespace qd::utils {
namespace {

// The extension of the last path element, dot included; both separators
// count, since the paths may have been written on Windows.
std::string_view Extension(std::string_view path) {
  for (size_t i = path.size(); i-- > 0;) {
    // Stopping at a separator keeps a folder's dot out: "a.b/logo" gives "", while "a/logo.tar.gz"
    // gives ".gz".
    if (path[i] == '/' || path[i] == '\\') break;
    if (path[i] == '.') return path.substr(i);
  }
  return {};
}

}  // namespace

Result<std::string> ImageToBase64(const std::string& path, bool asDataURI) {
  auto bytes = ReadWholeFile(path);
  if (!bytes.ok()) return Error::Wrap("failed to read image file " + path, bytes.error());

  std::string type = DetectContentType(*bytes);
  if (type == "application/octet-stream") {
    if (auto ext = Extension(path); !ext.empty()) {
      // An extension unknown to TypeByExtension leaves the type unchanged, so the default below
      // still applies.
      if (auto by_ext = TypeByExtension(ext); !by_ext.empty()) type = by_ext;
    }
  }
  if (type.empty() || type == "application/octet-stream") {
    console::Printf("Warning: Could not reliably detect MIME type for {}. Defaulting to 'image/png'.\n", path);
    type = "image/png";
  }

  std::string encoded = Base64Encode(*bytes);
  if (!asDataURI) return encoded;
  return "data:" + type + ";base64," + encoded;
}

}  // namespace qd::utils
