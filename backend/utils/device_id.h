// The identifier the back office knows this computer by, the directory of
// the running executable, and showing a saved file in the desktop's file
// manager so that the user can pass it on.
//
// GetDeviceId never fails and caches nothing. It gives the first of these
// that has the form of an identifier (a UUID of 8-4-4-4-12 hexadecimal
// digits in either case, or 32 hexadecimal digits, trimmed) and is not the
// all-zero or all-F placeholder:
//  1. the machine's product UUID (DMI), 2. the installation's machine id,
//  3. the fallback file "data/device_id.txt" beside the executable, then the
//     copy "device_id.txt" in the user's data directory,
//  4. a new random UUID, kept in the first of those two files that can be
//     written, so that the next call gives it again.
// Each fallback step is logged.
//
// The platform layer (where the sources are read, how the file manager is
// reached) lives in device_id_<platform>.cpp behind the same functions.
//
// Thread-safe; two concurrent first calls on a computer without an
// identifier of its own may each write the fallback file, the later one
// winning.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/error.h"

namespace qd::utils {

// Where the identifier is read and kept and which programs show a file: an
// option of each call. Production uses the defaults; tests point them at
// fixtures.
struct DeviceSettings {
  std::string ProductUUIDFile = "/sys/class/dmi/id/product_uuid";
  std::string MachineIDFile = "/etc/machine-id";
  // "" is the running executable's directory.
  std::string ExecutableDir;
  // "" is "qorvel-dide" in the user's data folder (UserDataDir).
  std::string UserDataDir;
  // Asks the desktop's file manager over D-Bus to show a file.
  std::string FileManagerBusProgram = "dbus-send";
  // Opens a folder when no file manager answers.
  std::string OpenFolderProgram = "xdg-open";
  std::chrono::milliseconds ToolTimeout{10000};  // limit of each program run
};

std::string GetDeviceId(const DeviceSettings& settings = {});

// The directory part of the running executable's path; failure "failed to
// get executable path: <cause>".
Result<std::string> GetAppExecutableDir();

// Shows the file selected in the file manager (ShowItems of
// org.freedesktop.FileManager1), else opens its folder. The error is the
// last program's as it comes: it could not be started, timed out, or ended
// with "exit status N".
Status ShareInvoiceNative(std::string_view path, const DeviceSettings& settings = {});

namespace internal {

// One source of the machine's own identifier, read on this platform.
struct IdentifierSource {
  std::string path;
  std::string warning;  // logged when it gives no identifier
};
std::vector<IdentifierSource> PlatformIdentifierSources(const DeviceSettings& settings);

// The user's data directory for this program, "" when none can be named.
std::string DefaultUserDataDir();

// Whether the trimmed text has the form of a device identifier.
bool IsDeviceIdentifier(std::string_view text);

}  // namespace internal

}  // namespace qd::utils
