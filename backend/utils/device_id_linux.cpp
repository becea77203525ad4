// The Linux layer of device_id.h: the DMI product UUID and the machine id as
// the identifier sources, /proc/self/exe for the executable, the desktop's
// file manager over D-Bus (xdg-open of the folder as the fallback).
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "backend/core/process.h"
#include "backend/utils/device_id.h"
#include "backend/utils/files.h"
#include "backend/utils/user_dirs.h"

namespace qd::utils {

namespace internal {

std::vector<IdentifierSource> PlatformIdentifierSources(const DeviceSettings& settings) {
  return {
      {settings.ProductUUIDFile, "WARN: DMI product UUID lookup failed, falling back to the machine id"},
      {settings.MachineIDFile, "WARN: machine id lookup also failed, falling back to a locally generated device id"},
  };
}

std::string DefaultUserDataDir() {
  const std::string dir = UserDataDir();
  return dir.empty() ? "" : dir + "/qorvel-dide";
}

}  // namespace internal

namespace {

// A file: URI of an absolute path; everything but the unreserved characters
// and "/" is percent-encoded, so no "," can split dbus-send's array.
std::string FileURI(const std::string& path) {
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// The run error as it comes: not started, timed out, or a failure status.
Status RunTool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, bool capture) {
  process::Options options;
  options.timeout = timeout;
  options.capture_output = capture;
  auto run = process::Run(argv, options);
  if (!run.ok()) return run.error();
  if (run->exit_code != 0) return Error(fmt::format("exit status {}", run->exit_code));
  return Ok();
}

}  // namespace

Result<std::string> GetAppExecutableDir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return Error::Wrap("failed to get executable path", Error(OsErrorText("readlink", "/proc/self/exe", ec.value())));
  }
  return exe.parent_path().string();
}

Status ShareInvoiceNative(std::string_view path, const DeviceSettings& settings) {
  std::error_code ec;
  // Absolute, so that neither program can take the path for an option.
  std::filesystem::path file = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return Error(fmt::format("absolute {}: {}", path, ec.message()));

  const long reply_ms = static_cast<long>(settings.ToolTimeout.count());
  Status shown = RunTool({settings.FileManagerBusProgram, "--session", "--print-reply",
                          fmt::format("--reply-timeout={}", reply_ms), "--dest=org.freedesktop.FileManager1",
                          "--type=method_call", "/org/freedesktop/FileManager1",
                          "org.freedesktop.FileManager1.ShowItems", "array:string:" + FileURI(file.string()),
                          "string:"},
                         settings.ToolTimeout, true);
  if (shown.ok()) return shown;
  // A launcher's children may keep its output open: it is not captured.
  return RunTool({settings.OpenFolderProgram, file.parent_path().string()}, settings.ToolTimeout, false);
}

}  // namespace qd::utils
