#include "backend/utils/device_id.h"

#include <cctype>
#include <filesystem>

#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/utils/files.h"
#include "backend/utils/uuid.h"

namespace qd::utils {

namespace internal {

bool IsDeviceIdentifier(std::string_view text) {
  const bool dashed = text.size() == 36;
  if (!dashed && text.size() != 32) return false;
  bool all_zero = true, all_f = true;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (dashed && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') return false;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    all_zero = all_zero && c == '0';
    all_f = all_f && (c == 'f' || c == 'F');
  }
  // Firmware without a real identifier reports one of these placeholders.
  return !all_zero && !all_f;
}

}  // namespace internal

namespace {

// The identifier the file holds, "" when it cannot be read or holds none.
std::string ReadIdentifier(const std::string& path) {
  auto text = ReadWholeFile(path);
  if (!text.ok()) return "";
  std::string id(TrimSpace(*text));
  return internal::IsDeviceIdentifier(id) ? id : "";
}

// Writes the identifier as the whole content of the file, readable by all.
bool KeepIdentifier(const std::string& path, const std::string& id) {
  Status dir = MakeDirectories(std::filesystem::path(path).parent_path().string(), 0755);
  if (!dir.ok()) {
    log::Printf("Error creating fallback device id directory: {}", dir.error().Text());
    return false;
  }
  AtomicFileWriter file(path, 0644);
  Status s = file.Open();
  if (s.ok()) s = file.Write(id);
  if (s.ok()) s = file.Commit();
  if (!s.ok()) {
    log::Printf("Error persisting fallback device id: {}", s.error().Text());
    return false;
  }
  return true;
}

}  // namespace

std::string GetDeviceId(const DeviceSettings& settings) {
  for (const auto& source : internal::PlatformIdentifierSources(settings)) {
    std::string id = ReadIdentifier(source.path);
    if (!id.empty()) return id;
    log::Write(source.warning);
  }

  // Where a generated identifier is kept: beside the executable, else in the
  // user's data directory when the program's folder cannot be written.
  std::vector<std::string> files;
  std::string exe_dir = settings.ExecutableDir;
  if (exe_dir.empty()) {
    auto dir = GetAppExecutableDir();
    if (dir.ok()) {
      exe_dir = *dir;
    } else {
      log::Printf("Error resolving executable dir for fallback device id: {}", dir.error().Text());
    }
  }
  if (!exe_dir.empty()) files.push_back((std::filesystem::path(exe_dir) / "data" / "device_id.txt").string());
  std::string user_dir = settings.UserDataDir.empty() ? internal::DefaultUserDataDir() : settings.UserDataDir;
  if (!user_dir.empty()) files.push_back((std::filesystem::path(user_dir) / "device_id.txt").string());

  for (const auto& f : files) {
    std::string id = ReadIdentifier(f);
    if (!id.empty()) return id;
  }
  std::string id = NewUUID();
  for (const auto& f : files) {
    if (KeepIdentifier(f, id)) break;
  }
  return id;
}

}  // namespace qd::utils
