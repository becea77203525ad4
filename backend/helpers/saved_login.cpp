/*
 * Writes the login reply to disk with its token sealed, and reads it back with the token opened
 * again. Both directions work on a map of their own, so the sealed form stays between this code
 * and the file. On either side a failure to seal or unseal ends the call with an error.
 */
#include "backend/helpers/saved_login.h"

#include <string>

#include "backend/config/app_config.h"
#include "backend/core/json.h"
#include "backend/helpers/data_protection.h"
#include "backend/utils/files.h"

namespace qd::helpers {

Status SaveResponseBody(const ValueMap& data) {
  ValueMap saved = data;
  // Only the copy loses the pin; the caller's map stays whole.
  saved.erase("pin");
  if (auto it = saved.find("token"); it != saved.end() && !it->second.is_nil()) {
    // A token that is not text comes back as text after a round trip: true is read back as "true".
    // A nil token is stored as it is, unsealed.
    std::string plain = it->second.is_string() ? it->second.as_string() : json::Dump(it->second);
    auto sealed = Protect(plain);
    if (!sealed.ok()) return sealed.error();
    it->second = Value(std::move(*sealed));
  }
  // Sealing and encoding both finish before the file is opened, so a failure in either leaves the
  // previous reply in place.
  auto text = json::Marshal(json::FromValue(Value(std::move(saved))), 4);
  if (!text.ok()) return text.error();

  const std::string path = config::DataPathsInstance.Get().RestoTMPDir + "/" + std::string(kResponseBodyFile);
  utils::AtomicFileWriter out(path, 0600);
  if (Status s = out.Open(); !s.ok()) return s;
  if (Status s = out.Write(*text); !s.ok()) return s;
  return out.Commit();
}

Result<ValueMap> GetLocalSavedLoginResponse(std::string_view fileName) {
  const std::string dir = config::DataPathsInstance.Get().RestoTMPDir;
  // Without this check an empty directory would give a path at the root of the file system.
  if (dir.empty()) return Error("tmp dir not configured (RestoTMPDir is empty) " + dir);
  const std::string path = dir + "/" + std::string(fileName);

  auto text = utils::ReadWholeFile(path);
  if (!text.ok()) {
    if (utils::IsNotFound(text.error())) return Error("login data not found at " + path);
    return Error::Wrap("unable to read login file " + path, text.error());
  }

  auto doc = json::ParseObject(*text);
  if (!doc.ok()) return Error::Wrap("invalid JSON in login file " + path, doc.error());
  ValueMap saved = json::ToValue(*doc).as_map();

  if (auto it = saved.find("token"); it != saved.end() && it->second.is_string() && IsProtected(it->second.as_string())) {
    auto plain = Unprotect(it->second.as_string());
    if (!plain.ok()) return Error::Wrap("unable to unprotect token in login file " + path, plain.error());
    it->second = Value(std::move(*plain));
  }
  return saved;
}

}  // namespace qd::helpers
