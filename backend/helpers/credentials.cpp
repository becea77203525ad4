/*
 * Keeps a list of login entries in one file and checks a name and password against it. Both entry
 * points, StoreCredentials and FindLocalCredentials, hold one mutex while they read the whole
 * file, split it on "," and then on "~", and write the whole list back if an entry changed.
 * Storing looks for entries by restaurant and user; the lookup goes by user name and password
 * alone. Either one turns a plain password into a verifier when it matches, so older entries are
 * converted as they are used.
 */
#include "backend/helpers/credentials.h"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "backend/core/log.h"
#include "backend/core/strings.h"
#include "backend/core/time.h"
#include "backend/helpers/data_protection.h"
#include "backend/utils/base64.h"
#include "backend/utils/files.h"

namespace qd::helpers {

PasswordHashCost InteractivePasswordHashCost() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}
PasswordHashCost MinimumPasswordHashCost() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }


namespace {

const std::string kPath(kCredentialFile);

// One lock for every read-modify-write of the list in this process.
std::mutex& FileMutex() {
  static std::mutex mu;
  return mu;
}

// Missing is kept apart from OpenFailed because StoreCredentials goes on from it with an empty
// list, while the other two failures stop it.
enum class ReadOutcome { Ok, Missing, OpenFailed, ReadFailed };

struct FileRead {
  ReadOutcome outcome = ReadOutcome::Ok;
  std::string content;
  std::string error;  // "open PATH: reason" or "read PATH: reason"
};

// Neither ReadList nor WriteList locks: their callers hold FileMutex from the read to the write,
// and a std::mutex must not be locked twice by one thread.
FileRead ReadList() {
  auto text = utils::ReadWholeFile(kPath);
  if (text.ok()) return {ReadOutcome::Ok, std::move(*text), ""};
  // A failure of the read step, or one that is not clearly "not found", must not come out as
  // Missing: StoreCredentials would then write a list holding only its new entry over the existing
  // ones.
  const auto* cause = text.error().Find<utils::FileErrorDetail>();
  ReadOutcome outcome = ReadOutcome::OpenFailed;
  if (cause != nullptr && cause->Step == "read") {
    outcome = ReadOutcome::ReadFailed;
  } else if (utils::IsNotFound(text.error())) {
    outcome = ReadOutcome::Missing;
  }
  return {outcome, "", text.error().Text()};
}

// Replaces the whole list; the previous file stays when this fails.
Status WriteList(const std::string& content) {
  utils::AtomicFileWriter out(kPath, 0600);
  if (Status s = out.Open(); !s.ok()) return Error("failed to open file: " + s.error().Text());
  if (Status s = out.Write(content); !s.ok()) return Error("failed to write to file: " + s.error().Text());
  if (Status s = out.Commit(); !s.ok()) return Error("failed to write to file: " + s.error().Text());
  return Ok();
}

Result<std::string> NewEntry(int64_t restoID, std::string_view userName, std::string_view password,
                             const PasswordHashCost& cost) {
  auto verifier = MakePasswordVerifier(password, cost);
  if (!verifier.ok()) return verifier.error();
  return Join({std::to_string(restoID), std::string(userName), *verifier, LocalNowText()}, "~");
}

// Replaces a plain third field by its verifier; false when hashing failed.
bool HashPlainField(std::vector<std::string>& fields, const PasswordHashCost& cost) {
  // The field is assigned only after hashing succeeded, so on false the caller still has the plain
  // field, which goes on accepting the password.
  auto verifier = MakePasswordVerifier(fields[2], cost);
  if (!verifier.ok()) return false;
  fields[2] = *verifier;
  return true;
}

// An entry as the log may show it: the fields after the user name can hold
// a password, so they are never written out.
std::string LoggableEntry(std::string_view entry) {
  std::vector<std::string> f = Split(entry, "~");
  if (f.size() <= 2) return std::string(entry);
  return f[0] + "~" + f[1] + "~<hidden>";
}

}  // namespace

Result<std::string> MakePasswordVerifier(std::string_view password, const PasswordHashCost& cost) {
  if (Status s = InitDataProtection(); !s.ok()) return s.error();
  char hashed[crypto_pwhash_STRBYTES];
  // The salt is fresh at each call, so two verifiers of one password differ: compare through
  // FieldAcceptsPassword, not as text. The result ends in a zero byte, and only the text before it
  // is encoded, not the rest of the buffer.
  if (crypto_pwhash_str(hashed, password.data(), password.size(), cost.OpsLimit, cost.MemLimit) != 0) {
    return Error("failed to hash password");
  }
  return std::string(kVerifierMarker) + utils::Base64Encode(hashed);
}

bool IsPasswordVerifier(std::string_view field) { return StartsWith(field, kVerifierMarker); }

bool FieldAcceptsPassword(std::string_view field, std::string_view password) {
  if (!IsPasswordVerifier(field)) {
    // sodium_memcmp takes one length for both sides, so the sizes must be equal before it runs;
    // its time does not depend on where the bytes differ.
    return field.size() == password.size() && sodium_memcmp(field.data(), password.data(), field.size()) == 0;
  }
  if (!InitDataProtection().ok()) return false;
  std::string_view b64 = field.substr(kVerifierMarker.size());
  // Base64 text decodes to fewer bytes than it has characters, so its own length is room enough.
  // crypto_pwhash_STRBYTES counts the ending zero, hence a decoded length equal to it is already
  // too long.
  std::string hashed(b64.size() + 1, '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(hashed.data()), hashed.size() - 1, b64.data(), b64.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len == 0 || len >= crypto_pwhash_STRBYTES) {
    return false;
  }
  hashed.resize(len);
  // The verify call reads up to the first zero byte, so a zero inside would leave the rest of the
  // field unchecked.
  if (hashed.find('\0') != std::string::npos) return false;
  return crypto_pwhash_str_verify(hashed.c_str(), password.data(), password.size()) == 0;
}

Status StoreCredentials(std::string_view userName, std::string_view password, int64_t restoID,
                        const PasswordHashCost& cost) {
  // The restaurant id is written in digits and the password only as its
  // verifier; the name goes in as typed, so a separator in it could end its
  // entry and plant another user's.
  if (userName.find_first_of(kReservedCharacters) != std::string_view::npos) {
    return Error("user name holds a character the credential list reserves (\",\", \"~\" or a line end)");
  }
  std::lock_guard<std::mutex> lock(FileMutex());
  FileRead file = ReadList();
  // Missing passes with empty content and starts a new list. After the other failures nothing is
  // written, as a rewrite would drop the entries that could not be read.
  if (file.outcome == ReadOutcome::OpenFailed || file.outcome == ReadOutcome::ReadFailed) {
    return Error("failed to read file: " + file.error);
  }

  std::vector<std::string> entries = Split(file.content, ",");
  const std::string id = std::to_string(restoID);
  std::vector<size_t> same;  // entries of this restaurant and user, in file order
  for (size_t i = 0; i < entries.size(); ++i) {
    std::vector<std::string> f = Split(entries[i], "~");
    // Entries of the same user at another restaurant are left alone. The size check also covers
    // the use of fields[2] below.
    if (f.size() >= 3 && f[0] == id && f[1] == userName) same.push_back(i);
  }

  if (same.empty()) {
    auto entry = NewEntry(restoID, userName, password, cost);
    if (!entry.ok()) return entry.error();
    // An empty file takes the entry alone, since a leading "," would put an empty entry in front
    // of it.
    return WriteList(file.content.empty() ? *entry : file.content + "," + *entry);
  }

  const size_t first = same.front();
  std::vector<std::string> fields = Split(entries[first], "~");
  // Only the first entry is tested. If it refuses the password it is replaced, even when a later
  // duplicate would have accepted it.
  const bool accepted = FieldAcceptsPassword(fields[2], password);
  bool changed = same.size() > 1;
  // When hashing fails, neither branch runs: the entry stays plain, and without duplicates the
  // file is not written.
  if (accepted && !IsPasswordVerifier(fields[2]) && HashPlainField(fields, cost)) {
    entries[first] = Join(fields, "~");
    changed = true;
  } else if (!accepted) {
    auto entry = NewEntry(restoID, userName, password, cost);
    if (!entry.ok()) return entry.error();
    entries[first] = *entry;
    changed = true;
  }
  if (!changed) return Ok();

  std::vector<std::string> kept;
  // Drops the later duplicates and keeps the order. With five entries and same = {1, 3}, first is
  // 1, so 0, 1, 2 and 4 are kept and 3 goes.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i == first || std::find(same.begin(), same.end(), i) == same.end()) kept.push_back(entries[i]);
  }
  Status written = WriteList(Join(kept, ","));
  // With the password unchanged the old entry still serves; with a new one
  // the old password must stop passing, so that failure is reported.
  if (accepted) return Ok();
  return written;
}

CredentialLookup FindLocalCredentials(std::string_view userName, std::string_view password,
                                      const PasswordHashCost& cost) {
  std::lock_guard<std::mutex> lock(FileMutex());
  CredentialLookup out;
  FileRead file = ReadList();
  switch (file.outcome) {
    case ReadOutcome::Ok: break;
    case ReadOutcome::Missing:
      log::Printf("Error: JSRT file not found at {}: {}", kPath, file.error);
      out.Message = "Local credential file not found.";
      out.Err = Error(file.error);
      return out;
    case ReadOutcome::OpenFailed:
      log::Printf("Error opening JSRT file at {}: {}", kPath, file.error);
      out.Message = "Failed to open local credential file: " + file.error;
      out.Err = Error(file.error);
      return out;
    case ReadOutcome::ReadFailed:
      log::Printf("Error reading JSRT file: {}", file.error);
      out.Message = "Failed to read local credential file: " + file.error;
      out.Err = Error(file.error);
      return out;
  }

  std::vector<std::string> entries = Split(file.content, ",");
  for (size_t i = 0; i < entries.size(); ++i) {
    std::vector<std::string> f = Split(entries[i], "~");
    if (f.size() != 4) {
      log::Printf("Skipping malformed credential entry: '{}' (expected 4 parts, got {})", LoggableEntry(entries[i]),
                  f.size());
      continue;
    }
    // The name is compared first, so the costly Argon2id check runs only for entries of this user.
    if (f[1] != userName || !FieldAcceptsPassword(f[2], password)) continue;

    if (!IsPasswordVerifier(f[2]) && HashPlainField(f, cost)) {
      // The other entries go back as they were read, malformed ones included.
      entries[i] = Join(f, "~");
      (void)WriteList(Join(entries, ","));
    }
    // For an entry that was plain, f[2] is the new verifier by now, even if the write failed; it
    // is still the plain password only when hashing failed.
    out.Match = CredentialRecord{f[0], f[1], f[2], f[3]};
    return out;
  }
  out.Message = "Credentials not found or not valid in local file.";
  return out;
}

}  // namespace qd::helpers
