// An image file as Base64 text, optionally as a data URI
// ("data:image/png;base64,...") for the pages and the bill layouts.
//
// The media type comes from the file's content (DetectContentType); when the
// content says only "application/octet-stream", from the file's extension;
// when that fails too, a warning is printed on the console and "image/png"
// is assumed.
//
// Safe from any thread.
#pragma once

#include <string>

#include "backend/core/error.h"

namespace qd::utils {

// Failure: "failed to read image file PATH: CAUSE".
Result<std::string> ImageToBase64(const std::string& path, bool asDataURI);

}  // namespace qd::utils
