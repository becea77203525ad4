// The restaurant's payment QR code and logo, downloaded once into a file
// cache for the bills and the payment QR screen.
//
// The files are BaseDir / RestoTMPDir / "<RestoID>_upi_qrc.png" and
// "<RestoID>_resto_logo.png", holding the bytes exactly as the server sent
// them (whatever their format). A file already there is used as it is,
// without any network access, even when the address has changed; a failed
// download leaves no file behind, so the next login tries again.
//
// The download is a plain GET (no header of ours, no bearer token) within
// ImageDownloadTimeout for the whole exchange, or within the shorter limit
// its caller gives (a login that has only so much time left).
//
// No lock: two downloads of one file at once each write the file whole, the
// later one winning.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/error.h"
#include "backend/core/synchronized.h"

namespace qd::api {

struct DownloadedImage {
  std::string FileName;
  std::string FullPath;
};

// The limit of one whole image download: 30 s. Tests shorten it.
extern Synchronized<std::chrono::milliseconds> ImageDownloadTimeout;

// Errors: "data directory paths are not configured", "failed to stat image
// path PATH: <cause>", "failed to create image directory: <cause>", "failed
// to download image: <cause>", "image request returned status N", "failed
// to create file: <cause>", "failed to save image: <cause>", "downloaded
// image is empty". `resto_id` names the restaurant whose file it is (by
// default the session's), for a login that has not published its session
// yet; `limit` replaces ImageDownloadTimeout for this download.
Result<DownloadedImage> DownloadUPIQRCImage(std::string_view url, std::optional<int64_t> resto_id = std::nullopt,
                                            std::optional<std::chrono::milliseconds> limit = std::nullopt);
Result<DownloadedImage> DownloadRestoLogoImage(std::string_view url, std::optional<int64_t> resto_id = std::nullopt,
                                               std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace qd::api
