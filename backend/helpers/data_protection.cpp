/*
 * Encrypts texts with a secret key kept in a file of the current user, and decrypts them again.
 * Protect reads the key, making it on first use, and returns a marker followed by the Base64 of
 * nonce, MAC and ciphertext. Unprotect undoes this with the same key but does not make a missing
 * one, since a new key could not open an older value. Both initialise libsodium first and hold the
 * key in a KeyHolder that wipes it on every way out.
 */
#include "backend/helpers/data_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <vector>

#include "backend/core/synchronized.h"
#include "backend/utils/base64.h"
#include "backend/utils/files.h"
#include "backend/utils/user_dirs.h"

namespace qd::helpers {
namespace {

constexpr std::string_view kKeyDirName = "qorvel-dide";
constexpr std::string_view kKeyFileName = "data_protection.key";

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key from memory when it goes out of scope.
struct KeyHolder {
  Key key{};
  // sodium_memzero is used because the optimiser may drop a plain memset on an object about to be
  // destroyed.
  ~KeyHolder() { sodium_memzero(key.data(), key.size()); }
};

Synchronized<std::string>& KeyPathOverride() {
  static Synchronized<std::string> path;
  return path;
}

// Serialises key creation within the process; across processes the
// creation is made safe by link() refusing an existing name.
std::mutex& KeyCreationMutex() {
  static std::mutex mu;
  return mu;
}

std::string DefaultKeyPath() {
  const std::string dir = utils::UserConfigDir();
  // An empty path means there is no place for a key; Protect and Unprotect turn it into the
  // NoKeyLocation error.
  if (dir.empty()) return {};
  return dir + "/" + std::string(kKeyDirName) + "/" + std::string(kKeyFileName);
}

// Only Missing lets Protect make a key. A file that exists but cannot be used is Failed, so it is
// not replaced and values sealed with it are not orphaned.
enum class KeyRead { Found, Missing, Failed };

// Reads the key file, which must be a regular file of this user that no one
// else may read or write, holding exactly one key.
KeyRead ReadKey(const std::string& path, Key& key, std::string& why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return KeyRead::Missing;
    why = utils::OsErrorText("open", path, errno);
    return KeyRead::Failed;
  }
  struct stat st;
  // The checks use the open descriptor, not the path, so they hold for the very file that is read
  // even if the name is changed meanwhile.
  if (::fstat(fd, &st) != 0) {
    // Built before the close, which may overwrite errno.
    why = utils::OsErrorText("stat", path, errno);
    ::close(fd);
    return KeyRead::Failed;
  }
  // The mask 077 covers the group and other bits: 0600 & 077 is 0 and passes, 0640 & 077 is 040
  // and is refused.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    why = "the key file is not private to this user";
    return KeyRead::Failed;
  }
  if (st.st_size != static_cast<off_t>(key.size())) {
    ::close(fd);
    why = "the key file does not hold one key";
    return KeyRead::Failed;
  }
  size_t got = 0;
  while (got < key.size()) {
    ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // A read may give fewer bytes than asked, hence the loop; 0 here means the file shrank after
    // its size was checked.
    if (n <= 0) {
      why = n < 0 ? utils::OsErrorText("read", path, errno) : "the key file does not hold one key";
      ::close(fd);
      return KeyRead::Failed;
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return KeyRead::Found;
}

// Writes a new random key under `path` unless another writer got there
// first; either way the key in the file afterwards is the one returned.
Status CreateKey(const std::string& path, Key& key) {
  std::string dir = path.substr(0, path.rfind('/'));
  if (Status s = utils::MakeDirectories(dir, 0700); !s.ok()) return s;

  // The key is written and synced under a temporary name and only then linked to `path`, so a
  // reader finds no half-written key there.
  const std::string tmp = utils::TempNameFor(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error(utils::OsErrorText("open", tmp, errno));
  randombytes_buf(key.data(), key.size());
  // From here a failure is recorded instead of returned, so that the close and the unlink below
  // still run and the first error is the one reported.
  Status result = Ok();
  // The umask can take bits from the mode given to open; this sets exactly 0600.
  if (::fchmod(fd, 0600) != 0) result = Error(utils::OsErrorText("chmod", tmp, errno));
  size_t done = 0;
  while (result.ok() && done < key.size()) {
    ssize_t n = ::write(fd, key.data() + done, key.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = Error(utils::OsErrorText("write", tmp, errno));
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (result.ok() && ::fsync(fd) != 0) result = Error(utils::OsErrorText("sync", tmp, errno));
  if (::close(fd) != 0 && result.ok()) result = Error(utils::OsErrorText("close", tmp, errno));
  if (result.ok() && ::link(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    if (err != EEXIST) result = Error(utils::OsErrorText("link", path, err));
  } else if (result.ok()) {
    result = utils::SyncDirectoryOf(path);  // the new name survives a power cut
  }
  ::unlink(tmp.c_str());
  if (!result.ok()) return result;

  // Another process may have made the key in the meantime: use the file's.
  std::string why;
  // This also puts a key file made by another process through the same owner, mode and size
  // checks.
  switch (ReadKey(path, key, why)) {
    case KeyRead::Found: return Ok();
    case KeyRead::Missing: return Error(utils::OsErrorText("open", path, ENOENT));
    case KeyRead::Failed: return Error(why);
  }
  return Ok();
}

Status NoKeyLocation() { return Error("no home directory to keep the data protection key in"); }

}  // namespace

Status InitDataProtection() {
  // Runs once, by the first caller, and a failure lasts for the whole process. sodium_init gives 1
  // when the library was set up already, hence >= 0.
  static const bool ok = sodium_init() >= 0;
  if (!ok) return Error("failed to initialise libsodium");
  return Ok();
}

std::string DataProtectionKeyPath() {
  std::string path = KeyPathOverride().Get();
  return path.empty() ? DefaultKeyPath() : path;
}

void SetDataProtectionKeyPath(std::string path) { KeyPathOverride().Set(std::move(path)); }

// substr stops at the end of the text, so one shorter than the marker compares unequal.
bool IsProtected(std::string_view text) { return text.substr(0, kProtectedMarker.size()) == kProtectedMarker; }

Result<std::string> Protect(std::string_view plain) {
  if (Status s = InitDataProtection(); !s.ok()) return s.error();
  const std::string path = DataProtectionKeyPath();
  if (path.empty()) return NoKeyLocation().error();

  KeyHolder k;
  {
    // Held over both the read and the creation, so that two threads finding no key do not both
    // make one. Encryption needs only the local copy and runs outside the lock.
    std::lock_guard<std::mutex> lock(KeyCreationMutex());
    std::string why;
    switch (ReadKey(path, k.key, why)) {
      case KeyRead::Found: break;
      case KeyRead::Failed: return Error("failed to read data protection key " + path + ": " + why);
      case KeyRead::Missing:
        if (Status s = CreateKey(path, k.key); !s.ok()) {
          return Error("failed to create data protection key " + path + ": " + s.error().Text());
        }
        break;
    }
  }

  // The layout is nonce (24 bytes), MAC (16), ciphertext: a text of 10 bytes makes a box of 50.
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  unsigned char* nonce = box.data();
  // A nonce must not repeat under one key, so each call draws a new one. It is no secret and
  // travels in front; the same text protected twice gives different values.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, k.key.data());

  return std::string(kProtectedMarker) +
         utils::Base64Encode(std::string_view(reinterpret_cast<const char*>(box.data()), box.size()));
}

Result<std::string> Unprotect(std::string_view text) {
  if (Status s = InitDataProtection(); !s.ok()) return s.error();
  if (!IsProtected(text)) return Error("value is not protected");
  std::string_view b64 = text.substr(kProtectedMarker.size());

  std::vector<unsigned char> box(b64.size());
  size_t len = 0;
  if (sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return Error("protected value is malformed");
  }

  const std::string path = DataProtectionKeyPath();
  if (path.empty()) return NoKeyLocation().error();
  KeyHolder k;
  std::string why;
  // No lock is needed: link makes the key appear under its name complete.
  switch (ReadKey(path, k.key, why)) {
    case KeyRead::Found: break;
    case KeyRead::Missing: return Error("data protection key not found at " + path);
    case KeyRead::Failed: return Error("failed to read data protection key " + path + ": " + why);
  }

  // The length check above keeps both subtractions from wrapping below zero. A box of 50 bytes
  // gives 26 sealed and 10 plain; the shortest accepted, 40, gives an empty text.
  size_t sealed = len - crypto_secretbox_NONCEBYTES;
  std::string plain(sealed - crypto_secretbox_MACBYTES, '\0');
  // The MAC is checked first, so a different key and altered bytes fail alike and cannot be told
  // apart here.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box.data() + crypto_secretbox_NONCEBYTES,
                                 sealed, box.data(), k.key.data()) != 0) {
    return Error("protected value cannot be unprotected with this user's key");
  }
  return plain;
}

}  // namespace qd::helpers
