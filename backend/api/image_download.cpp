/*
 * Fetches an image once and answers from disk afterwards. Both public functions only choose a file
 * name and share one routine, which builds the path, returns early if the file exists, and
 * otherwise downloads, checks and saves it. Since whatever is saved will be served from then on,
 * every check on the answer comes before the file is opened.
 */
#include "backend/api/image_download.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "backend/config/app_config.h"
#include "backend/config/session.h"
#include "backend/services/http_plain.h"
#include "backend/utils/files.h"

namespace qd::api {

Synchronized<std::chrono::milliseconds> ImageDownloadTimeout{std::chrono::seconds(30)};

namespace {

// The parts joined with "/" and cleaned, an absolute part included as it is
// (never replacing what comes before it).
std::string JoinPath(std::initializer_list<std::string_view> parts) {
  // Joined as text because the path library's own operator would let an absolute part discard what
  // precedes it. "/data", "/tmp/" and "x.png" give "/data//tmp//x.png", which is cleaned to
  // "/data/tmp/x.png".
  std::string joined;
  for (auto p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return std::filesystem::path(joined).lexically_normal().string();
}

Result<DownloadedImage> DownloadImage(std::string_view url, std::string file_name,
                                      std::optional<std::chrono::milliseconds> limit) {
  const config::DataPaths paths = config::DataPathsInstance.Get();
  // JoinPath skips empty parts, so without this check the image would land directly in the base
  // directory.
  if (paths.RestoTMPDir.empty()) return Error("data directory paths are not configured");
  DownloadedImage image{std::move(file_name), ""};
  image.FullPath = JoinPath({config::BaseDir.Get(), paths.RestoTMPDir, image.FileName});

  struct stat st;
  if (::stat(image.FullPath.c_str(), &st) == 0) return image;
  // Only "no such file" leads to a download. Any other failure, such as a denied permission,
  // leaves it unknown whether the file exists and is reported.
  if (errno != ENOENT) {
    return Error(fmt::format("failed to stat image path {}: {}", image.FullPath,
                             utils::OsErrorText("stat", image.FullPath, errno)));
  }
  Status dir = utils::MakeDirectories(std::filesystem::path(image.FullPath).parent_path().string(), 0755);
  if (!dir.ok()) return Error("failed to create image directory: " + dir.error().Text());

  auto answer = services::PlainGet(url, limit.value_or(ImageDownloadTimeout.Get()));
  if (!answer.ok()) return Error("failed to download image: " + answer.error().Text());
  // An error page or an empty body must not reach the disk, since the next call would find the
  // file and return it as the image.
  if (answer->StatusCode != 200) return Error(fmt::format("image request returned status {}", answer->StatusCode));
  if (!answer->BodyRead.ok()) return Error("failed to save image: " + answer->BodyRead.error().Text());
  if (answer->Body.empty()) return Error("downloaded image is empty");

  // Written whole, so an interrupted save never leaves a part of an image.
  utils::AtomicFileWriter file(image.FullPath, 0644);
  Status s = file.Open();
  if (!s.ok()) return Error("failed to create file: " + s.error().Text());
  s = file.Write(answer->Body);
  // The file is committed only after the whole body was written; a failed write skips that step
  // and is reported with the same prefix.
  if (s.ok()) s = file.Commit();
  if (!s.ok()) return Error("failed to save image: " + s.error().Text());
  return image;
}

}  // namespace

Result<DownloadedImage> DownloadUPIQRCImage(std::string_view url, std::optional<int64_t> resto_id,
                                            std::optional<std::chrono::milliseconds> limit) {
  // The id in the name keeps the images of different restaurants apart in one directory: 42 gives
  // "42_upi_qrc.png".
  return DownloadImage(url, fmt::format("{}_upi_qrc.png", resto_id.value_or(config::RestoID.load())), limit);
}

Result<DownloadedImage> DownloadRestoLogoImage(std::string_view url, std::optional<int64_t> resto_id,
                                               std::optional<std::chrono::milliseconds> limit) {
  // A different suffix keeps the logo beside the QR code of the same restaurant without either
  // replacing the other.
  return DownloadImage(url, fmt::format("{}_resto_logo.png", resto_id.value_or(config::RestoID.load())), limit);
}

}  // namespace qd::api
